#include "kernels/system/trusted_files.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "kernels/system/owned_paths.hpp"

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
  switch (ownershipOf(status, rootMayOwn)) {
    case Ownership::held:
      return FileVerdict::trusted;
    case Ownership::foreignOwner:
      return FileVerdict::foreignOwner;
    case Ownership::othersWrite:
      return FileVerdict::writableByOthers;
  }
  return FileVerdict::unreadable;
}

FileVerdict openTrustedFileAt(int directory, const char* name, bool rootMayOwn,
                              FileDescriptor& file) {
  // O_NONBLOCK: opening a FIFO planted under the name must not hang; regular files ignore it.
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): openat is variadic
  FileDescriptor opened(::openat(directory, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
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

// Loads and unloads are one at a time: the objects a load brings in are told apart by comparing
// the loaded objects before and after it.
std::mutex& loadingMutex() {
  static std::mutex loading;
  return loading;
}

// dlopen of `name`, with the loading mutex held. The libraries the object brings in stay loaded
// when it goes: one may have started threads that outlive it (OpenMP's thread pool does), and
// unloading a library under its threads crashes. Null with `error` set when it does not load.
void* openSharedObject(const std::string& name, std::string& error) {
  std::set<std::string> before = loadedObjects();
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* message = ::dlerror();
    error = message != nullptr ? message : "dlopen failed";
    return nullptr;
  }
  for (const std::string& loaded : loadedObjects()) {
    if (loaded != name && before.count(loaded) == 0)
      ::dlopen(loaded.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  }
  return handle;
}

}  // namespace

namespace {

// dlopen of the open file as /proc/self/fd/N. The handle is closed with the last copy; the loader
// finds an object by its name before it opens anything, so while the object stays loaded (one
// with unique symbols is never unloaded) its descriptor stays open and the name never comes to
// stand for another file. Null with `error` set when it does not load.
std::shared_ptr<void> loadThroughDescriptor(FileDescriptor file, std::string& error) {
  const std::string name = "/proc/self/fd/" + std::to_string(file.get());
  std::lock_guard<std::mutex> lock(loadingMutex());
  void* handle = openSharedObject(name, error);
  if (handle == nullptr) return {};
  const int fd = file.release();
  return {handle, [fd, name](void* loaded) {
            std::lock_guard<std::mutex> unloading(loadingMutex());
            ::dlclose(loaded);
            if (void* still = ::dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD); still != nullptr) {
              ::dlclose(still);
              return;
            }
            ::close(fd);
          }};
}

}  // namespace

TrustedFile readTrustedFileAt(int directory, const std::string& name) {
  TrustedFile result;
  FileDescriptor file;
  result.verdict = openTrustedFileAt(directory, name.c_str(), false, file);
  if (result.verdict == FileVerdict::trusted && !readAll(file.get(), result.bytes)) {
    result.verdict = FileVerdict::unreadable;
    result.bytes.clear();
  }
  return result;
}

std::shared_ptr<void> loadPrivateSharedObject(int directory, const std::string& name) {
  FileDescriptor file;
  FileVerdict verdict = openTrustedFileAt(directory, name.c_str(), false, file);
  if (verdict != FileVerdict::trusted)
    throw std::runtime_error("refusing to load " + name + ": " + describe(verdict));
  std::string error;
  std::shared_ptr<void> library = loadThroughDescriptor(std::move(file), error);
  if (!library) throw std::runtime_error("cannot load " + name + ": " + error);
  return library;
}

std::shared_ptr<void> loadSharedObjectFromMemory(std::string_view bytes, std::string& reason) {
  FileDescriptor file(::memfd_create("gpucompiler-kernel", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!file) {
    reason = std::string("memfd_create: ") + std::strerror(errno);
    return {};
  }
  // Sealed before it is loaded: from here on no one can change the bytes or the size.
  constexpr int kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): fcntl is variadic
  if (!writeAll(file.get(), bytes) || ::fcntl(file.get(), F_ADD_SEALS, kSeals) != 0) {
    reason = std::string("cannot fill a memory file: ") + std::strerror(errno);
    return {};
  }
  return loadThroughDescriptor(std::move(file), reason);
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
  // The file and every directory above it, walked from "/" under the ownership rule; the file
  // itself is then checked as a regular file of the user or root.
  WalkOptions options;
  options.lastFlags = O_RDONLY | O_NONBLOCK;
  options.followLastLink = false;
  OpenedPath walked = openHeldPath(path, options);
  FileDescriptor file = std::move(walked.fd);
  if (!file) {
    // The file's own refusal in the verdict's words; a directory above it by its reason.
    switch (walked.last ? walked.refusal : Refusal::none) {
      case Refusal::missing:
        reason = describe(FileVerdict::missing);
        break;
      case Refusal::foreignOwner:
        reason = describe(FileVerdict::foreignOwner);
        break;
      case Refusal::othersWrite:
        reason = describe(FileVerdict::writableByOthers);
        break;
      case Refusal::link:
      case Refusal::cannotOpen:
      case Refusal::notAbsolute:
        reason = describe(FileVerdict::unreadable);
        break;
      default:
        reason = walked.problem;
    }
    return nullptr;
  }
  if (FileVerdict verdict = checkOpenFile(file.get(), true); verdict != FileVerdict::trusted) {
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
