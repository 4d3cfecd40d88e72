#include "kernels/system/trusted_files.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace gpucompiler::kernels::detail {

const char* describe(FileVerdict verdict) {
  switch (verdict) {
    case FileVerdict::trusted:
      return "trusted";
    case FileVerdict::missing:
      return "not found";
    case FileVerdict::unreadable:
      return "cannot be opened (or is a symbolic link)";
    case FileVerdict::notRegular:
      return "not a regular file";
    case FileVerdict::foreignOwner:
      return "owned by another user";
    case FileVerdict::writableByOthers:
      return "writable by group or others";
  }
  return "unknown";
}

FileVerdict checkOpenFile(int fd, bool rootMayOwn) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return FileVerdict::unreadable;
  if (!S_ISREG(status.st_mode)) return FileVerdict::notRegular;
  if (status.st_uid != ::geteuid() && !(rootMayOwn && status.st_uid == 0))
    return FileVerdict::foreignOwner;
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) return FileVerdict::writableByOthers;
  return FileVerdict::trusted;
}

FileVerdict openTrustedFile(const std::filesystem::path& path, bool rootMayOwn,
                            FileDescriptor& file) {
  // O_NONBLOCK: opening a FIFO planted under the name must not hang; regular files ignore it.
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): open is variadic
  FileDescriptor opened(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!opened) return errno == ENOENT ? FileVerdict::missing : FileVerdict::unreadable;
  FileVerdict verdict = checkOpenFile(opened.get(), rootMayOwn);
  if (verdict == FileVerdict::trusted) file = std::move(opened);
  return verdict;
}

namespace {

std::set<std::string> loadedObjects() {
  std::set<std::string> names;
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0')
          static_cast<std::set<std::string>*>(data)->insert(info->dlpi_name);
        return 0;
      },
      &names);
  return names;
}

}  // namespace

TrustedFile readTrustedFile(const std::filesystem::path& path) {
  TrustedFile result;
  FileDescriptor file;
  result.verdict = openTrustedFile(path, false, file);
  if (result.verdict == FileVerdict::trusted && !readAll(file.get(), result.bytes)) {
    result.verdict = FileVerdict::unreadable;
    result.bytes.clear();
  }
  return result;
}

std::shared_ptr<void> loadPrivateSharedObject(const std::filesystem::path& path) {
  FileDescriptor file;
  FileVerdict verdict = openTrustedFile(path, false, file);
  if (verdict != FileVerdict::trusted)
    throw std::runtime_error("refusing to load " + path.string() + ": " + describe(verdict));
  // The libraries the object brings in stay loaded when it goes: one may have started threads that
  // outlive it (OpenMP's thread pool does), and unloading a library under its threads crashes.
  static std::mutex loading;
  std::lock_guard<std::mutex> lock(loading);
  std::set<std::string> before = loadedObjects();
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = ::dlerror();
    throw std::runtime_error("cannot load " + path.string() + ": " +
                             (error != nullptr ? error : "dlopen failed"));
  }
  for (const std::string& name : loadedObjects()) {
    if (name != path.string() && before.count(name) == 0)
      ::dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  }
  return {handle, [](void* loaded) { ::dlclose(loaded); }};
}

std::vector<std::filesystem::path> libraryDirectories() {
  std::vector<std::filesystem::path> path;
  // NOLINTNEXTLINE(concurrency-mt-unsafe): read only
  if (const char* search = std::getenv("LD_LIBRARY_PATH"); search != nullptr) {
    std::string_view rest = search;
    while (!rest.empty()) {
      std::string_view entry = rest.substr(0, rest.find(':'));
      rest.remove_prefix(std::min(rest.size(), entry.size() + 1));
      if (!entry.empty() && entry[0] == '/') path.emplace_back(entry);
    }
  }
#if defined(__x86_64__)
  path.emplace_back("/usr/lib/x86_64-linux-gnu");
#elif defined(__aarch64__)
  path.emplace_back("/usr/lib/aarch64-linux-gnu");
#endif
  path.emplace_back("/usr/lib64");
  path.emplace_back("/usr/lib");
  return path;
}

void* loadSystemLibrary(const std::filesystem::path& path, std::string& reason) {
  FileDescriptor file;
  FileVerdict verdict = openTrustedFile(path, true, file);
  if (verdict != FileVerdict::trusted) {
    reason = describe(verdict);
    return nullptr;
  }
  std::string name = "/proc/self/fd/" + std::to_string(file.get());
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = ::dlerror();
    reason = error != nullptr ? error : "dlopen failed";
    return nullptr;
  }
  // The loader knows the library by the descriptor's name: the descriptor stays open (it is never
  // released) so that the name cannot come to stand for another file.
  static_cast<void>(file.release());
  return handle;
}

}  // namespace gpucompiler::kernels::detail
