// Internal: reading files and loading shared objects only when no other user could have written
// them.
//
// A file is trusted when it is a regular file that passes the ownership rule (owned_paths.hpp):
// owned by the current user (or, for libraries of the system, by root) and not writable by group
// or others. The check is made with fstat on the descriptor that is then read, so what is checked
// is what is used; a name that is a symbolic link is refused (O_NOFOLLOW). Files are named in a
// directory already held open; a library of the system is reached by the walk from "/".
//
//   auto file = readTrustedFileAt(folder.get(), "entry.kernel");
//   if (file.verdict == FileVerdict::trusted) use(file.bytes);
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kernels/system/file_descriptor.hpp"

namespace gpucompiler::kernels::detail {

enum class FileVerdict {
  trusted,
  missing,           // no such file
  unreadable,        // cannot be opened or read (also a symbolic link)
  notRegular,        // a directory, a device, ...
  foreignOwner,      // owned by another user
  writableByOthers,  // writable by group or others
};

// "owned by another user", ...
const char* describe(FileVerdict verdict);

// Checks the open file `fd`. With `rootMayOwn`, a file of root is trusted too.
FileVerdict checkOpenFile(int fd, bool rootMayOwn);

// Opens `name` in the open directory `directory` (O_NOFOLLOW) and checks it; the descriptor is
// open only when trusted.
FileVerdict openTrustedFileAt(int directory, const char* name, bool rootMayOwn,
                              FileDescriptor& file);

struct TrustedFile {
  FileVerdict verdict = FileVerdict::missing;
  std::vector<char> bytes;  // the contents when trusted
};

// The contents of the file `name` of the current user in the open directory `directory`.
TrustedFile readTrustedFileAt(int directory, const std::string& name);

// dlopen (RTLD_NOW | RTLD_LOCAL) of the trusted file `name` of the current user in the open
// directory `directory`, which only this user can reach (a PrivateDirectory's fd()): loaded
// through /proc/self/fd/N of the descriptor that was checked, so nothing can be swapped in
// between. The handle is closed with the last copy. Throws std::runtime_error with the reason
// when the file is not trusted or does not load.
std::shared_ptr<void> loadPrivateSharedObject(int directory, const std::string& name);

// dlopen (RTLD_NOW | RTLD_LOCAL) of a shared object's bytes through a sealed memory file
// (memfd_create, loaded as /proc/self/fd/N): the bytes checked are the bytes loaded, nothing can
// write them, and nothing is left on disk when the process is killed. The handle is closed with
// the last copy. Returns null with `reason` set when there are no memory files here or the
// object does not load from one.
std::shared_ptr<void> loadSharedObjectFromMemory(std::string_view bytes, std::string& reason);

// Where libraries of the system are looked for: the absolute directories of $LD_LIBRARY_PATH
// (a relative one names the working directory, which may hold anything), then the system's
// library directories.
std::vector<std::filesystem::path> libraryDirectories();

// dlopen of a library of the system or of the user, an absolute path reached from "/" by
// openHeldPath (every directory above it passes the ownership rule; the file itself is no
// symbolic link) and trusted with rootMayOwn, through the descriptor that was checked
// (/proc/self/fd/N): nothing can be swapped in between. The library and its descriptor stay for
// the life of the process, so that no later load can reuse the name. Returns null with `reason`
// set when the file is missing, not trusted or does not load: the verdict's words for the file
// ("owned by another user"), the walk's problem for a directory above it ("/opt/lib: writable by
// group or others (mode 0777)").
void* loadSystemLibrary(const std::filesystem::path& path, std::string& reason);

}  // namespace gpucompiler::kernels::detail
