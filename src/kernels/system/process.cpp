#include "kernels/system/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>

#include "kernels/system/directory_names.hpp"
#include "kernels/system/file_descriptor.hpp"
#include "kernels/system/owned_paths.hpp"
#include "kernels/system/writer_tag.hpp"

// POSIX declares it in no header.
// NOLINTNEXTLINE(readability-redundant-declaration,cppcoreguidelines-avoid-non-const-global-variables)
extern char** environ;

namespace gpucompiler::kernels::detail {

namespace {

constexpr std::size_t kOutputLimit = std::size_t{4} << 20U;
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::system_error systemError(int error, const std::string& what) {
  return {error, std::generic_category(), what};
}

// A directory to make private directories in, open and checked.
struct TemporaryRoot {
  std::filesystem::path path;
  FileDescriptor fd;
};

// $TMPDIR when every component of it passes the ownership rule (openHeldPath) and programs can
// be loaded from it (not mounted noexec), then /tmp on the same terms; the reason of each one
// passed over is added to `passedOver`.
std::vector<TemporaryRoot> temporaryRoots(std::string& passedOver) {
  std::vector<TemporaryRoot> roots;
  const char* tmpdir = std::getenv("TMPDIR");  // NOLINT(concurrency-mt-unsafe): read only
  std::vector<std::pair<std::string, std::filesystem::path>> wanted;
  if (tmpdir != nullptr && tmpdir[0] != '\0' && std::string_view(tmpdir) != "/tmp")
    wanted.emplace_back("$TMPDIR", tmpdir);
  wanted.emplace_back("/tmp", "/tmp");
  for (const auto& [what, path] : wanted) {
    OpenedPath root = openHeldPath(path);
    struct statvfs mount {};
    std::string problem = root.problem;
    if (root && ::fstatvfs(root.fd.get(), &mount) == 0 && (mount.f_flag & ST_NOEXEC) != 0)
      problem = "mounted noexec";
    if (problem.empty()) {
      roots.push_back({path, std::move(root.fd)});
    } else {
      ((passedOver += what == "/tmp" ? what : what + " " + path.string()) += " passed over: ") +=
          problem;
      passedOver += '\n';
    }
  }
  return roots;
}

// The writer of a name <prefix>-<pid namespace>-<pid>-XXXXXX, when it is one.
std::optional<WriterTag> writerOf(std::string_view name, std::string_view prefix) {
  constexpr std::size_t kSuffix = 7;  // "-" and mkdtemp's six characters
  if (name.size() <= prefix.size() + 1 + kSuffix || name.substr(0, prefix.size()) != prefix ||
      name[prefix.size()] != '-' || name[name.size() - kSuffix] != '-')
    return std::nullopt;
  return parseWriterTag(name.substr(prefix.size() + 1, name.size() - prefix.size() - 1 - kSuffix));
}

// Removes `name` of the open directory `at` with everything in it, links not followed. A stack
// of open directories instead of recursion: a killed compile's directory may be deep. Gives up
// on what it cannot remove.
void removeTreeAt(int at, const std::string& name) {
  if (::unlinkat(at, name.c_str(), 0) == 0 || errno != EISDIR) return;
  struct Level {
    FileDescriptor fd;
    std::string name;  // in the level below, or in `at`
  };
  std::vector<Level> stack;
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): openat is variadic
  stack.push_back({FileDescriptor(::openat(at, name.c_str(), kDirectoryFlags)), name});
  while (!stack.empty() && stack.back().fd) {
    Level& top = stack.back();
    std::string inner;  // a directory found in it
    forEachName(top.fd.get(), [&](const std::string& entry) {
      if (inner.empty() && ::unlinkat(top.fd.get(), entry.c_str(), 0) != 0 && errno == EISDIR)
        inner = entry;
    });
    if (!inner.empty()) {
      // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): openat is variadic
      FileDescriptor fd(::openat(top.fd.get(), inner.c_str(), kDirectoryFlags));
      if (!fd) return;
      stack.push_back({std::move(fd), inner});
      continue;
    }
    const int holder = stack.size() > 1 ? stack[stack.size() - 2].fd.get() : at;
    if (::unlinkat(holder, top.name.c_str(), AT_REMOVEDIR) != 0) return;
    stack.pop_back();
  }
}

// Removes the directories of `prefix` in `root` whose process has ended (writerState), once per
// process, root and prefix; only the user's own.
void sweepDeadDirectories(const TemporaryRoot& root, std::string_view prefix) {
  static std::mutex mutex;
  static std::set<std::string> swept;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!swept.insert((root.path / prefix).string()).second) return;
  }
  std::vector<std::string> dead;
  forEachName(root.fd.get(), [&](const std::string& name) {
    const std::optional<WriterTag> writer = writerOf(name, prefix);
    struct stat status {};
    if (!writer || writerState(*writer) != WriterState::gone ||
        ::fstatat(root.fd.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(status.st_mode) || ownershipOf(status, false) == Ownership::foreignOwner)
      return;
    dead.push_back(name);
  });
  for (const std::string& name : dead) removeTreeAt(root.fd.get(), name);
}

// Six letters or digits from the kernel's random source, as mkdtemp puts in its names.
std::string randomSuffix() {
  static constexpr std::string_view kLetters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6] = {};
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw systemError(errno, "getrandom");
    got += static_cast<std::size_t>(n);
  }
  std::string suffix;
  for (unsigned char byte : bytes) suffix += kLetters[byte % kLetters.size()];
  return suffix;
}

// Makes a directory <head><six random characters> of mode 0700 in `root` and opens it; checks
// that it is the user's and no one else's. Empty with `problem` set when it cannot.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): two results, the name, then the problem
FileDescriptor makePrivateDirectory(int root, const std::string& head, std::string& name,
                                    std::string& problem) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = head + randomSuffix();
    if (::mkdirat(root, name.c_str(), S_IRWXU) != 0) {
      if (errno == EEXIST) continue;
      problem = std::string("cannot make a directory in it: ") + std::strerror(errno);
      return {};
    }
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): openat is variadic
    FileDescriptor made(::openat(root, name.c_str(), kDirectoryFlags));
    struct stat status {};
    // The umask may have taken bits the owner needs; no one else gets any.
    if (made && ::fchmod(made.get(), S_IRWXU) == 0 && ::fstat(made.get(), &status) == 0 &&
        ownershipOf(status, false, false) == Ownership::held &&
        (status.st_mode & 07777U) == S_IRWXU)
      return made;
    problem = "the directory made in it is not the user's alone";
    removeTreeAt(root, name);
    return {};
  }
  problem = "no free name for a directory in it";
  return {};
}

// The absolute entries of a search path such as $PATH: an empty or relative entry names the
// working directory, which may hold anything.
std::vector<std::string> absoluteEntries(const char* variable) {
  std::vector<std::string> kept;
  std::string_view rest = variable != nullptr ? variable : "";
  while (!rest.empty()) {
    std::string_view entry = rest.substr(0, rest.find(':'));
    rest.remove_prefix(std::min(rest.size(), entry.size() + 1));
    if (!entry.empty() && entry[0] == '/') kept.emplace_back(entry);
  }
  return kept;
}

// The executable regular file `path` when it and everything above it pass the ownership rule;
// else empty, with the reason in `problem` (empty when it does not exist).
std::string heldProgram(const std::filesystem::path& path, std::string& problem) {
  WalkOptions options;
  options.lastFlags = O_PATH;
  OpenedPath file = openHeldPath(path, options);
  struct stat status {};
  if (!file) {
    if (!file.missing) problem = file.problem;
    return {};
  }
  if (::fstat(file.fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    problem = path.string() + ": not a regular file";
    return {};
  }
  // Every directory on the way is held, so the name still leads to the file checked.
  if (::access(path.c_str(), X_OK) != 0) {
    problem = path.string() + ": not executable";
    return {};
  }
  return path.string();
}

// The file actions and attributes of posix_spawn, released on every path out.
class SpawnSetup {
 public:
  // The child's standard input from /dev/null, its output and errors to `output`, its working
  // directory options.directoryFd, else options.directory (empty: this process's).
  SpawnSetup(int output, const RunOptions& options) {
    if (int error = ::posix_spawn_file_actions_init(&actions_); error != 0)
      throw systemError(error, "posix_spawn_file_actions_init");
    if (int error = ::posix_spawnattr_init(&attributes_); error != 0) {
      ::posix_spawn_file_actions_destroy(&actions_);
      throw systemError(error, "posix_spawnattr_init");
    }
    // The child's descriptors 0, 1 and 2 only; every other descriptor of this process is opened
    // close-on-exec, so a compiler started by another thread never holds this pipe open.
    int error = ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    if (error == 0) error = ::posix_spawn_file_actions_adddup2(&actions_, output, 1);
    if (error == 0) error = ::posix_spawn_file_actions_adddup2(&actions_, output, 2);
    // The descriptor is close-on-exec: the child enters the directory and the program never
    // holds it.
    if (error == 0 && options.directoryFd >= 0)
      error = ::posix_spawn_file_actions_addfchdir_np(&actions_, options.directoryFd);
    else if (error == 0 && !options.directory.empty())
      error = ::posix_spawn_file_actions_addchdir_np(&actions_, options.directory.c_str());
    // The child starts with the default signal dispositions and an empty signal mask, whatever
    // the host has set for itself, and leads a process group of its own, which the time limit
    // kills.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    if (error == 0) error = ::posix_spawnattr_setsigmask(&attributes_, &none);
    if (error == 0) error = ::posix_spawnattr_setsigdefault(&attributes_, &all);
    if (error == 0) error = ::posix_spawnattr_setpgroup(&attributes_, 0);
    if (error == 0)
      error = ::posix_spawnattr_setflags(
          &attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    if (error != 0) {
      ::posix_spawnattr_destroy(&attributes_);
      ::posix_spawn_file_actions_destroy(&actions_);
      throw systemError(error, "posix_spawn setup");
    }
  }
  ~SpawnSetup() {
    ::posix_spawnattr_destroy(&attributes_);
    ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
};

// posix_spawn takes the arguments and the environment as mutable, null-terminated strings.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (std::string& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The child's output as it is read: the first 4 MiB kept, the rest read and dropped, so that a
// child writing more never blocks on a full pipe.
class Output {
 public:
  // One read of `fd` (non-blocking), so that the waits between reads stay short; false at its
  // end (every writer closed it) or on an error.
  bool readSome(int fd) {
    char buffer[65536];
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
    if (got == 0) return false;
    keep(buffer, static_cast<std::size_t>(got));
    return true;
  }

  // After the child's end: what the pipe already holds, at most one more limit's worth, since a
  // process that left the child's group may hold the pipe open and go on writing.
  void drain(int fd) {
    char buffer[65536];
    std::size_t taken = 0;
    while (taken <= kOutputLimit) {
      ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return;
      taken += static_cast<std::size_t>(got);
      keep(buffer, static_cast<std::size_t>(got));
    }
  }

  std::string text() const {
    std::string text(bytes_.begin(), bytes_.end());
    if (cut_) text += "\n[output cut at 4 MiB]\n";
    return text;
  }

 private:
  void keep(const char* bytes, std::size_t count) {
    if (bytes_.size() + count > kOutputLimit) {
      count = kOutputLimit - bytes_.size();
      cut_ = true;
    }
    bytes_.insert(bytes_.end(), bytes, bytes + count);
  }

  std::vector<char> bytes_;
  bool cut_ = false;
};

// A started child, killed with its process group and waited for when it is left unfinished (an
// exception).
class Child {
 public:
  explicit Child(pid_t pid) noexcept : pid_(pid) {}
  ~Child() {
    if (pid_ > 0) {
      kill();
      reap();
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The group is the child's own (POSIX_SPAWN_SETPGROUP): a compiler's own children, such as
  // cc1plus, as and ld, go with it. Only called before the child is reaped, while its pid cannot
  // stand for another process.
  void kill() const noexcept { ::kill(-pid_, SIGKILL); }

  // Whether the child has ended (it stays unreaped, so that its pid and group stay its own).
  bool ended() const {
    for (;;) {
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | WNOHANG) == 0)
        return info.si_pid == pid_;
      if (errno != EINTR) throw systemError(errno, "waitid");
    }
  }

  pid_t pid() const noexcept { return pid_; }

  // Waits for the child and returns its wait status.
  int reap() noexcept {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = 0;
    return status;
  }

 private:
  pid_t pid_;
};

enum class Ending { exited, timedOut, cancelled };

// How often RunOptions::cancelled is asked while the child runs.
constexpr std::chrono::milliseconds kCancelInterval{5};

// How long one wait for the child may last: to the deadline (`limited`), to the next ask of the
// cancel hook (`cancellable`), to the next waitid (`pause`, where there is no pidfd); none: until
// the output or the child's end wakes it.
std::optional<timespec> waitLength(bool limited, std::chrono::steady_clock::time_point deadline,
                                   bool cancellable,
                                   std::optional<std::chrono::nanoseconds> pause) {
  std::optional<std::chrono::nanoseconds> wait = pause;
  if (limited) {
    const auto left =
        std::max(std::chrono::nanoseconds(0), deadline - std::chrono::steady_clock::now());
    wait = std::min(wait.value_or(left), left);
  }
  if (cancellable)
    wait = std::min<std::chrono::nanoseconds>(wait.value_or(kCancelInterval), kCancelInterval);
  if (!wait) return std::nullopt;
  return timespec{static_cast<time_t>(wait->count() / 1000000000),
                  static_cast<long>(wait->count() % 1000000000)};
}

// Reads the child's output until the child itself ends, its time limit passes or it is
// cancelled, and leaves it unreaped. The end of the output is not waited for: a process the child
// started and left running may hold it open long after. The child's end is seen through a pidfd
// polled with the output; where the kernel has none, waitid is asked at growing intervals.
Ending awaitChild(const Child& child, int output, const RunOptions& options,
                  std::chrono::steady_clock::time_point deadline, Output& text) {
  const bool limited = options.timeLimit.count() > 0;
  // By the system call: glibc 2.36's <sys/pidfd.h> declares pidfd_open without C linkage.
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): syscall takes its arguments so
  const FileDescriptor exit(static_cast<int>(::syscall(SYS_pidfd_open, child.pid(), 0U)));
  std::optional<std::chrono::nanoseconds> pause;
  if (!exit) pause = std::chrono::microseconds(50);
  bool open = true;
  for (;;) {
    if (options.cancelled && options.cancelled()) return Ending::cancelled;
    const std::optional<timespec> wait =
        waitLength(limited, deadline, static_cast<bool>(options.cancelled), pause);
    if (pause)
      pause = std::min<std::chrono::nanoseconds>(*pause * 2, std::chrono::milliseconds(10));
    pollfd ready[2] = {{open ? output : -1, POLLIN, 0}, {exit.get(), POLLIN, 0}};
    const int polled = ::ppoll(ready, 2, wait ? &*wait : nullptr, nullptr);
    if (polled < 0 && errno != EINTR) throw systemError(errno, "ppoll");
    if (open && polled > 0 && ready[0].revents != 0) open = text.readSome(output);
    const bool ended = exit ? polled > 0 && (ready[1].revents & POLLIN) != 0 : child.ended();
    if (ended) return Ending::exited;
    if (limited && std::chrono::steady_clock::now() >= deadline) return Ending::timedOut;
  }
}

std::string durationText(std::chrono::milliseconds duration) {
  const auto ms = duration.count();
  if (ms < 1000) return std::to_string(ms) + " ms";
  std::string text = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
    while (fraction.back() == '0') fraction.pop_back();
    (text += '.') += fraction;
  }
  return text + " s";
}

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
  const std::string head = std::string(prefix) + "-" + writerTag() + "-";
  int error = EACCES;  // every root refused
  for (TemporaryRoot& root : temporaryRoots(passedOver_)) {
    sweepDeadDirectories(root, prefix);
    std::string problem;
    directory_ = makePrivateDirectory(root.fd.get(), head, name_, problem);
    if (directory_) {
      root_ = std::move(root.fd);
      path_ = root.path / name_;
      if (!passedOver_.empty()) passedOver_.pop_back();  // the last line's '\n'
      return;
    }
    error = errno != 0 ? errno : EACCES;
    ((passedOver_ += root.path.string()) += " passed over: ") += problem + "\n";
  }
  if (!passedOver_.empty()) passedOver_.pop_back();
  throw systemError(error, "cannot make a private directory: " + passedOver_);
}

PrivateDirectory::~PrivateDirectory() { removeTreeAt(root_.get(), name_); }

std::string ProcessResult::describe() const {
  if (cancelled) return "cancelled";
  if (timedOut) return "killed at its time limit of " + durationText(limit);
  return (exited ? "exit status " : "signal ") + std::to_string(status);
}

std::string findProgram(const std::string& name, std::string* passedOver, const char* search) {
  if (name.empty()) return {};
  std::string problem;
  if (name.find('/') != std::string::npos) {
    std::error_code error;
    std::filesystem::path path = std::filesystem::absolute(name, error);
    std::string found = error ? std::string() : heldProgram(path, problem);
    if (!problem.empty() && passedOver != nullptr) (*passedOver += problem) += '\n';
    return found;
  }
  // NOLINTNEXTLINE(concurrency-mt-unsafe): read only
  const char* variable = search != nullptr ? search : std::getenv("PATH");
  for (const std::string& directory :
       absoluteEntries(variable != nullptr ? variable : "/usr/bin:/bin")) {
    // The directory first: one that fails is passed over whether or not it has the program.
    problem.clear();
    if (OpenedPath held = openHeldPath(directory); !held) {
      if (!held.missing && passedOver != nullptr)
        (((*passedOver += "$PATH directory ") += directory) += " passed over: ") +=
            held.problem + "\n";
      continue;
    }
    std::string found = heldProgram(std::filesystem::path(directory) / name, problem);
    if (!found.empty()) return found;
    if (!problem.empty() && passedOver != nullptr)
      (((*passedOver += "$PATH directory ") += directory) += " passed over: ") += problem + "\n";
  }
  return {};
}

std::string heldEntries(const char* search) {
  std::string kept;
  for (const std::string& directory : absoluteEntries(search)) {
    if (!openHeldPath(directory)) continue;
    if (!kept.empty()) kept += ':';
    kept += directory;
  }
  return kept;
}

std::vector<std::string> compilerEnvironment(const std::filesystem::path& temporary) {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): read only
  std::string path = heldEntries(std::getenv("PATH"));
  // NOLINTNEXTLINE(concurrency-mt-unsafe): read only
  std::string libraries = heldEntries(std::getenv("LD_LIBRARY_PATH"));
  std::vector<std::string> environment = {
      "PATH=" + (path.empty() ? std::string("/usr/bin:/bin") : path),
      "TMPDIR=" + temporary.string(), "LC_ALL=C"};
  if (!libraries.empty()) environment.push_back("LD_LIBRARY_PATH=" + libraries);
  return environment;
}

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const RunOptions& options) {
  ProcessResult result;
  result.limit = options.timeLimit;
  if (options.cancelled && options.cancelled()) {
    result.cancelled = true;
    return result;
  }
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) throw systemError(errno, "pipe2");
  FileDescriptor readEnd(pipeEnds[0]);
  FileDescriptor writeEnd(pipeEnds[1]);
  // Only this process's end: the child writes to a blocking pipe.
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): fcntl takes its argument so
  if (::fcntl(readEnd.get(), F_SETFL, O_NONBLOCK) != 0) throw systemError(errno, "fcntl");
  const SpawnSetup setup(writeEnd.get(), options);

  std::vector<std::string> copies = arguments;
  std::vector<char*> argv = pointersTo(copies);
  std::vector<std::string> variables = options.environment.value_or(std::vector<std::string>());
  std::vector<char*> envp = pointersTo(variables);

  const auto deadline = std::chrono::steady_clock::now() + options.timeLimit;
  pid_t pid = 0;
  int error = ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attributes(), argv.data(),
                            options.environment ? envp.data() : environ);
  if (error != 0) throw systemError(error, "cannot start " + program);
  Child child(pid);
  writeEnd.reset();

  Output output;
  const Ending ending = awaitChild(child, readEnd.get(), options, deadline, output);
  // On time out or cancel the child and its own children; after its end, what it started and
  // left running (which could hold its files or its output open). Then what the pipe holds.
  child.kill();
  output.drain(readEnd.get());
  const int status = child.reap();
  result.output = output.text();
  if (ending != Ending::exited) {
    result.timedOut = ending == Ending::timedOut;
    result.cancelled = ending == Ending::cancelled;
    return result;
  }
  result.exited = WIFEXITED(status);
  result.status = result.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  return result;
}

void writeNewFile(const std::filesystem::path& path, std::string_view text) {
  writeNewFileAt(AT_FDCWD, path.string(), text);
}

void writeNewFileAt(int directory, const std::string& name, std::string_view text) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): openat takes its mode as a vararg
  FileDescriptor file(::openat(directory, name.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                               S_IRUSR | S_IWUSR));
  if (!file) throw systemError(errno, "cannot create " + name);
  if (!writeAll(file.get(), text)) throw systemError(errno, "cannot write " + name);
  if (!file.close()) throw systemError(errno, "cannot write " + name);
}

}  // namespace gpucompiler::kernels::detail
