// Internal: the names in an open directory, through a descriptor of its own.
//
//   forEachName(directoryFd, [&](const std::string& name) { removeIfStale(directoryFd, name); });
#pragma once

#include <dirent.h>
#include <fcntl.h>

#include <memory>
#include <string>
#include <string_view>

#include "kernels/system/file_descriptor.hpp"

namespace gpucompiler::kernels::detail {

// Calls visit(name) for every name in the open directory but "." and "..", through a descriptor
// of its own (readdir moves the offset of the description it reads).
template <class Visit>
void forEachName(int directory, const Visit& visit) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): openat is variadic
  FileDescriptor own(::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!own) return;
  std::unique_ptr<DIR, int (*)(DIR*)> stream(::fdopendir(own.get()), ::closedir);
  if (!stream) return;
  static_cast<void>(own.release());
  while (const dirent* entry = ::readdir(stream.get())) {  // NOLINT(concurrency-mt-unsafe)
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") visit(std::string(name));
  }
}

}  // namespace gpucompiler::kernels::detail
