#include "kernels/system/process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <system_error>

#include "kernels/system/file_descriptor.hpp"

// POSIX declares it in no header.
// NOLINTNEXTLINE(readability-redundant-declaration,cppcoreguidelines-avoid-non-const-global-variables)
extern char** environ;

namespace gpucompiler::kernels::detail {

namespace {

constexpr std::size_t kOutputLimit = std::size_t{4} << 20U;

std::system_error systemError(int error, const std::string& what) {
  return {error, std::generic_category(), what};
}

// $TMPDIR when no other user can move a directory out of it and put another in its place: it is
// the user's or root's, and writable by group or others only with the sticky bit (as /tmp is).
// Else /tmp.
std::filesystem::path temporaryRoot() {
  const char* tmpdir = std::getenv("TMPDIR");  // NOLINT(concurrency-mt-unsafe): read only
  struct stat status {};
  if (tmpdir != nullptr && tmpdir[0] == '/' && ::stat(tmpdir, &status) == 0 &&
      S_ISDIR(status.st_mode) && (status.st_uid == ::geteuid() || status.st_uid == 0) &&
      ((status.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (status.st_mode & S_ISVTX) != 0))
    return tmpdir;
  return "/tmp";
}

bool isExecutableFile(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// The file actions and attributes of posix_spawn, released on every path out.
class SpawnSetup {
 public:
  SpawnSetup() {
    if (int error = ::posix_spawn_file_actions_init(&actions_); error != 0)
      throw systemError(error, "posix_spawn_file_actions_init");
    if (int error = ::posix_spawnattr_init(&attributes_); error != 0) {
      ::posix_spawn_file_actions_destroy(&actions_);
      throw systemError(error, "posix_spawnattr_init");
    }
  }
  ~SpawnSetup() {
    ::posix_spawnattr_destroy(&attributes_);
    ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attributes() { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
};

}  // namespace

bool readAll(int fd, std::vector<char>& bytes) {
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

PrivateDirectory::PrivateDirectory(std::string_view prefix) {
  std::string pattern = (temporaryRoot() / prefix).string() + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr)
    throw systemError(errno, "cannot make a private directory " + pattern);
  path_ = pattern;
}

PrivateDirectory::~PrivateDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ProcessResult::describe() const {
  return (exited ? "exit status " : "signal ") + std::to_string(status);
}

std::string findProgram(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) {
    std::error_code error;
    std::string path = std::filesystem::absolute(name, error).string();
    return !error && isExecutableFile(path) ? path : std::string();
  }
  const char* variable = std::getenv("PATH");  // NOLINT(concurrency-mt-unsafe): read only
  std::string search = variable != nullptr ? variable : "/usr/bin:/bin";
  std::size_t begin = 0;
  while (begin <= search.size()) {
    std::size_t end = search.find(':', begin);
    if (end == std::string::npos) end = search.size();
    std::string directory = search.substr(begin, end - begin);
    begin = end + 1;
    // An empty or relative entry names the working directory, which may hold anything.
    if (directory.empty() || directory[0] != '/') continue;
    std::string candidate = directory;
    (candidate += '/') += name;
    if (isExecutableFile(candidate)) return candidate;
  }
  return {};
}

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments) {
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) throw systemError(errno, "pipe2");
  FileDescriptor readEnd(pipeEnds[0]);
  FileDescriptor writeEnd(pipeEnds[1]);

  SpawnSetup setup;
  // The child's descriptors 0, 1 and 2 only; every other descriptor of this process is opened
  // close-on-exec, so a compiler started by another thread never holds this pipe open.
  int error = ::posix_spawn_file_actions_addopen(setup.actions(), 0, "/dev/null", O_RDONLY, 0);
  if (error == 0) error = ::posix_spawn_file_actions_adddup2(setup.actions(), writeEnd.get(), 1);
  if (error == 0) error = ::posix_spawn_file_actions_adddup2(setup.actions(), writeEnd.get(), 2);
  // The child starts with the default signal dispositions and an empty signal mask, whatever the
  // host has set for itself.
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  if (error == 0) error = ::posix_spawnattr_setsigmask(setup.attributes(), &none);
  if (error == 0) error = ::posix_spawnattr_setsigdefault(setup.attributes(), &all);
  if (error == 0)
    error = ::posix_spawnattr_setflags(setup.attributes(),
                                       POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (error != 0) throw systemError(error, "posix_spawn setup");

  // posix_spawn takes the arguments as mutable strings.
  std::vector<std::string> copies = arguments;
  std::vector<char*> argv;
  argv.reserve(copies.size() + 1);
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  error = ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attributes(), argv.data(),
                        environ);
  if (error != 0) throw systemError(error, "cannot start " + program);
  writeEnd.reset();

  ProcessResult result;
  std::vector<char> output;
  bool cut = false;
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(readEnd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    auto count = static_cast<std::size_t>(got);
    if (output.size() + count > kOutputLimit) {
      count = kOutputLimit - output.size();
      cut = true;
    }
    output.insert(output.end(), buffer, buffer + count);
  }
  result.output.assign(output.begin(), output.end());
  if (cut) result.output += "\n[output cut at 4 MiB]\n";

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw systemError(errno, "waitpid for " + program);
  }
  result.exited = WIFEXITED(status);
  result.status = result.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  return result;
}

void writeNewFile(const std::filesystem::path& path, std::string_view text) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): open takes its mode as a variadic argument
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             S_IRUSR | S_IWUSR));
  if (!file) throw systemError(errno, "cannot create " + path.string());
  if (!writeAll(file.get(), text)) throw systemError(errno, "cannot write " + path.string());
  if (!file.close()) throw systemError(errno, "cannot write " + path.string());
}

}  // namespace gpucompiler::kernels::detail
