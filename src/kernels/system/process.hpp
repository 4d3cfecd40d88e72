// Internal: starting programs without a shell, and private temporary directories.
//
//   gpucompiler::kernels::detail::PrivateDirectory work("gpucompiler-cxx");
//   RunOptions options{compilerEnvironment("."), {}, std::chrono::minutes(10), work.fd()};
//   auto result = runProcess(findProgram("c++"), {"c++", "--version"}, options);
//   if (result.succeeded()) use(result.output);
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernels/system/file_descriptor.hpp"

namespace gpucompiler::kernels::detail {

// A directory of mode 0700 with a random name under $TMPDIR, else /tmp, removed with everything
// in it when the object goes. Only the current user (and root) can create or replace files in it.
// The root is opened with openHeldPath and held: the directory is made, checked and reached
// through descriptors (fd(), and the root's for its removal), never again by name, so renaming a
// component of the path afterwards changes nothing. $TMPDIR is passed over, with its reason in
// passedOver(), when a component of it fails the ownership rule (owned by another user, writable
// by others without the sticky bit, a symbolic link another user owns), when it is mounted noexec
// (a compiled kernel could not be loaded from it) and when no directory can be made in it.
//
// The name is <prefix>-<writer tag>-XXXXXX, the tag <pid namespace>-<pid> (writer_tag.hpp). The
// first directory of a prefix that a process makes in a root first removes those of the same
// prefix whose process has ended (killed before it could clean up): directories of the current
// user only, of processes of the same pid namespace only (none where /proc does not say which it
// is), so that what killed processes leave does not pile up.
class PrivateDirectory {
 public:
  // Throws std::system_error, with each root's reason, when no directory can be made.
  explicit PrivateDirectory(std::string_view prefix);
  ~PrivateDirectory();
  PrivateDirectory(const PrivateDirectory&) = delete;
  PrivateDirectory& operator=(const PrivateDirectory&) = delete;

  // The directory, open: everything in it is reached relative to this descriptor.
  int fd() const noexcept { return directory_.get(); }
  // Its path when it was made, for messages (and for tests, which own what they put there).
  const std::filesystem::path& path() const noexcept { return path_; }
  // The roots passed over, one line each: "$TMPDIR /x passed over: /x: owned by another user
  // (uid 65534)"; empty when $TMPDIR was used or is not set.
  const std::string& passedOver() const noexcept { return passedOver_; }

 private:
  FileDescriptor root_;       // the temporary directory it is in
  std::string name_;          // its name there
  FileDescriptor directory_;  // the directory itself
  std::filesystem::path path_;
  std::string passedOver_;
};

struct ProcessResult {
  bool exited = false;     // ended by exit, not by a signal
  int status = 0;          // the exit status, or the signal's number
  bool timedOut = false;   // killed when the time limit passed
  bool cancelled = false;  // killed (or never started) when RunOptions::cancelled said so
  std::chrono::milliseconds limit{0};  // the time limit it ran under (zero: none)
  std::string output;                  // standard output and standard error, as written

  bool succeeded() const noexcept { return exited && status == 0; }
  // "exit status 1", "signal 11", "killed at its time limit of 2.5 s" or "cancelled".
  std::string describe() const;
};

struct RunOptions {
  // The child's whole environment as NAME=value entries; none: this process's environment.
  std::optional<std::vector<std::string>> environment;
  // The child's working directory; empty: this process's.
  std::filesystem::path directory;
  // How long the child may run; past it the child and every process it started (its process
  // group) are killed. Zero: no limit.
  std::chrono::milliseconds timeLimit{0};
  // The child's working directory as an open directory (fchdir in the child, before the program
  // starts), in place of `directory`; -1: none.
  int directoryFd = -1;
  // Asked before the child starts and every few milliseconds while it runs; when it returns true
  // the child and its process group are killed at once (or it is never started) and the result
  // says cancelled. Empty: never cancelled.
  std::function<bool()> cancelled{};
};

// The program a name stands for, when no other user could have written it or could replace it: the
// file and every directory above it pass the ownership rule (openHeldPath, symbolic links followed
// under the same rule) and it is an executable regular file. A name with a '/' is taken as it is
// (made absolute); else the directories of `search` (absolute entries only, default $PATH, else
// /usr/bin:/bin) are tried in order. Empty when there is none. A directory or file that fails the
// rule is passed over with a line added to `passedOver` ("$PATH directory /x passed over: /x:
// writable by group or others (mode 0777)"); a name with a '/' that fails gives its reason there.
std::string findProgram(const std::string& name, std::string* passedOver = nullptr,
                        const char* search = nullptr);

// The absolute entries of a search path such as $PATH (an empty or relative entry names the
// working directory, which may hold anything) whose directory passes the ownership rule (see
// findProgram), joined by ':'.
std::string heldEntries(const char* search);

// The environment a compiler starts with: PATH of the held entries of $PATH (/usr/bin:/bin when
// there is none), LD_LIBRARY_PATH of the held entries of $LD_LIBRARY_PATH when there are any,
// TMPDIR `temporary` and LC_ALL=C. Nothing else of this process's environment is passed on:
// compilers read many variables that change what they run or read (COMPILER_PATH,
// GCC_EXEC_PREFIX, CPATH, DEPENDENCIES_OUTPUT, ...), and a list of them would miss the next one.
// `temporary` "." with the compiler started in a private directory by descriptor keeps the
// compiler's own temporary files there, under names that go through no other directory.
std::vector<std::string> compilerEnvironment(const std::filesystem::path& temporary);

// Runs `program` with the argument vector `arguments` (arguments[0] included) in a process group
// of its own, standard input from /dev/null, and waits for it (at most options.timeLimit). The
// wait ends when the program itself ends, not at the end of its output: what it started and left
// running is then killed with its process group, and the output is what the pipe holds. Throws
// std::system_error when the program cannot be started. Output beyond 4 MiB is dropped and marked
// as cut.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const RunOptions& options = {});

// Writes `text` to a new file `path` that must not exist (O_EXCL, O_NOFOLLOW, mode 0600). Throws
// std::system_error.
void writeNewFile(const std::filesystem::path& path, std::string_view text);
// The same for `name` in the open directory `directory`.
void writeNewFileAt(int directory, const std::string& name, std::string_view text);

}  // namespace gpucompiler::kernels::detail
