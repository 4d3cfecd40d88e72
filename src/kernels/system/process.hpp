// Internal: starting programs without a shell, and private temporary directories.
//
//   gpucompiler::kernels::detail::PrivateDirectory work("gpucompiler-cxx");
//   auto result = runProcess(findProgram("c++"), {"c++", "--version"});
//   if (result.succeeded()) use(result.output);
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace gpucompiler::kernels::detail {

// A directory made with mkdtemp (mode 0700) under $TMPDIR, else /tmp, removed with everything in
// it when the object goes. Only the current user (and root) can create or replace files in it;
// $TMPDIR is passed over when another user could rename the directory and put another in its
// place (a directory writable by others without the sticky bit).
class PrivateDirectory {
 public:
  // Throws std::system_error when the directory cannot be made.
  explicit PrivateDirectory(std::string_view prefix);
  ~PrivateDirectory();
  PrivateDirectory(const PrivateDirectory&) = delete;
  PrivateDirectory& operator=(const PrivateDirectory&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
};

struct ProcessResult {
  bool exited = false;  // ended by exit, not by a signal
  int status = 0;       // the exit status, or the signal's number
  std::string output;   // standard output and standard error, interleaved as written

  bool succeeded() const noexcept { return exited && status == 0; }
  // "exit status 1" or "signal 11".
  std::string describe() const;
};

// The program a name stands for: a name with a '/' as it is (made absolute), else the first
// executable regular file of that name in the absolute directories of $PATH (relative entries are
// skipped). Empty when there is none.
std::string findProgram(const std::string& name);

// Runs `program` with the argument vector `arguments` (arguments[0] included) and the process's
// environment, standard input from /dev/null, and waits for it. Throws std::system_error when the
// program cannot be started. Output beyond 4 MiB is dropped and marked as cut.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments);

// Writes `text` to a new file `path` that must not exist (O_EXCL, mode 0600). Throws
// std::system_error.
void writeNewFile(const std::filesystem::path& path, std::string_view text);

}  // namespace gpucompiler::kernels::detail
