// Internal: starting programs without a shell, and private temporary directories.
//
//   gpucompiler::kernels::detail::PrivateDirectory work("gpucompiler-cxx");
//   RunOptions options{compilerEnvironment(work.path()), work.path(), std::chrono::minutes(10)};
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

namespace gpucompiler::kernels::detail {

// A directory made with mkdtemp (mode 0700) under $TMPDIR, else /tmp, removed with everything in
// it when the object goes. Only the current user (and root) can create or replace files in it.
// $TMPDIR is passed over when another user could rename the directory and put another in its
// place (a directory writable by others without the sticky bit), when it is mounted noexec (a
// compiled kernel could not be loaded from it) and when no directory can be made in it.
//
// The name is <prefix>-<pid namespace>-<pid>-XXXXXX. The first directory of a prefix that a
// process makes in a root first removes those of the same prefix whose process has ended (killed
// before it could clean up): directories of the current user only, of processes of the same pid
// namespace only, so that what killed processes leave does not pile up.
class PrivateDirectory {
 public:
  // Throws std::system_error when no directory can be made.
  explicit PrivateDirectory(std::string_view prefix);
  ~PrivateDirectory();
  PrivateDirectory(const PrivateDirectory&) = delete;
  PrivateDirectory& operator=(const PrivateDirectory&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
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
  // Asked before the child starts and every few milliseconds while it runs; when it returns true
  // the child and its process group are killed at once (or it is never started) and the result
  // says cancelled. Empty: never cancelled.
  std::function<bool()> cancelled{};
};

// The program a name stands for: a name with a '/' as it is (made absolute), else the first
// executable regular file of that name in the absolute directories of $PATH (relative entries are
// skipped). Empty when there is none.
std::string findProgram(const std::string& name);

// The environment a compiler starts with: PATH of the absolute entries of $PATH (/usr/bin:/bin
// when there is none), LD_LIBRARY_PATH of the absolute entries of $LD_LIBRARY_PATH when there are
// any, TMPDIR `temporary` and LC_ALL=C. Nothing else of this process's environment is passed on:
// compilers read many variables that change what they run or read (COMPILER_PATH,
// GCC_EXEC_PREFIX, CPATH, DEPENDENCIES_OUTPUT, ...), and a list of them would miss the next one.
std::vector<std::string> compilerEnvironment(const std::filesystem::path& temporary);

// Runs `program` with the argument vector `arguments` (arguments[0] included) in a process group
// of its own, standard input from /dev/null, and waits for it (at most options.timeLimit). The
// wait ends when the program itself ends, not at the end of its output: what it started and left
// running is then killed with its process group, and the output is what the pipe holds. Throws
// std::system_error when the program cannot be started. Output beyond 4 MiB is dropped and marked
// as cut.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const RunOptions& options = {});

// Writes `text` to a new file `path` that must not exist (O_EXCL, mode 0600). Throws
// std::system_error.
void writeNewFile(const std::filesystem::path& path, std::string_view text);

}  // namespace gpucompiler::kernels::detail
