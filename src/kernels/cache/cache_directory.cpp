#include "kernels/cache/cache_directory.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>

#include "gpucompiler/kernels/kernel_cache.hpp"
#include "kernels/system/directory_names.hpp"
#include "kernels/system/owned_paths.hpp"
#include "kernels/system/shown_text.hpp"
#include "kernels/system/trusted_files.hpp"
#include "kernels/system/writer_tag.hpp"

namespace gpucompiler::kernels::detail {

namespace {

constexpr std::int64_t kNanoseconds = 1000000000;
// A leftover whose writer cannot be told (an older library's pid without its namespace, another
// pid namespace's, the earlier mkstemp names) is gone when an hour old: no write takes as long.
constexpr std::int64_t kOldLeftoverAge = 3600 * kNanoseconds;
constexpr std::uint64_t kUnknownSize = std::numeric_limits<std::uint64_t>::max();
constexpr std::string_view kStatsMagic = "gpucompiler cache stats 1";
constexpr const char* kStatsFile = "stats";

std::string errorText(int error) { return std::strerror(error); }  // NOLINT(concurrency-mt-unsafe)

std::int64_t nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * kNanoseconds + time.tv_nsec;
}

std::int64_t now() {
  timespec time{};
  ::clock_gettime(CLOCK_REALTIME, &time);
  return nanoseconds(time);
}

// Sets the file's times to now from the fine clock: the file system's own stamps are as coarse as
// a scheduler tick, and entries written within one tick must still be told apart.
void markUsed(int fd) {
  timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[1] = times[0];
  ::futimens(fd, times);
}

bool isFolderName(std::string_view name) {
  const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  return name.size() == 2 && hex(name[0]) && hex(name[1]);
}

int openDirectoryAt(int at, const char* name) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): openat is variadic
  return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// A new file `.<file>.<writer tag>.<n>` in the folder, open for writing with mode 0600.
FileDescriptor createTemporary(int folder, std::string_view file, std::string& name) {
  static std::atomic<std::uint64_t> counter{0};
  const std::string writer = writerTag();
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = temporaryName(file, writer, counter.fetch_add(1));
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): openat takes its mode as a vararg
    FileDescriptor fd(::openat(folder, name.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                               S_IRUSR | S_IWUSR));
    if (fd || errno != EEXIST) return fd;
  }
  return {};
}

// A file being written in a folder: removed when it goes, unless it was renamed into place.
class PendingFile {
 public:
  PendingFile(int folder, std::string_view file) : folder_(folder), file_(file) {}
  ~PendingFile() {
    if (!name_.empty()) ::unlinkat(folder_, name_.c_str(), 0);
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Writes the pieces to a new temporary file; with `used`, marks it as used now.
  bool write(std::initializer_list<std::string_view> pieces, bool used) {
    FileDescriptor fd = createTemporary(folder_, file_, name_);
    if (!fd) {
      name_.clear();
      return false;
    }
    bool written = true;
    for (std::string_view piece : pieces) {
      written = written && writeAll(fd.get(), piece);
      size_ += piece.size();
    }
    if (written && used) markUsed(fd.get());
    return fd.close() && written;
  }
  bool rename() {
    if (::renameat(folder_, name_.c_str(), folder_, file_.c_str()) != 0) return false;
    name_.clear();
    return true;
  }
  std::uint64_t size() const noexcept { return size_; }

 private:
  int folder_;
  std::string file_;
  std::string name_;
  std::uint64_t size_ = 0;
};

// Whether the writer of a file being written is gone: by its process where its tag names one of
// this pid namespace, else by the file's age.
bool writerGone(const Temporary& temporary, const struct stat& status, std::int64_t time) {
  if (temporary.form == Temporary::tagged) {
    const WriterState state = writerState(temporary.writer);
    if (state != WriterState::unknown) return state == WriterState::gone;
  }
  // A bare pid may be a running writer's of another container sharing the cache.
  return time - nanoseconds(status.st_mtim) > kOldLeftoverAge;
}

// Removes what writers that are gone left in the open folder; adds the sizes of the files still
// being written to `pending`.
void sweep(int folder, std::uint64_t& pending) {
  const std::int64_t time = now();
  forEachName(folder, [&](const std::string& name) {
    const Temporary temporary = parseTemporaryName(name);
    struct stat status {};
    if (temporary.form == Temporary::none ||
        ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
      return;
    if (writerGone(temporary, status, time))
      ::unlinkat(folder, name.c_str(), 0);
    else if (S_ISREG(status.st_mode))
      pending += static_cast<std::uint64_t>(status.st_size);
  });
}

// "<path>: <what>".
std::string problemText(const std::filesystem::path& path, const std::string& what) {
  return path.string() + ": " + what;
}

std::filesystem::path homeDirectory() {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): read only
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/')
    return found->pw_dir;
  return {};
}

// The counters' file: one "name value" line each, values in 20 digits, so that it always has one
// length and one pwrite replaces it whole.
std::string countersText(const CacheCounters& counters) {
  std::string text(kStatsMagic);
  text += '\n';
  const std::pair<const char*, std::uint64_t> lines[] = {{"hits", counters.hits},
                                                         {"misses", counters.misses},
                                                         {"rejected", counters.rejected},
                                                         {"size", counters.size}};
  for (const auto& [name, value] : lines) {
    std::string digits = std::to_string(value);
    ((text += name) += ' ') += std::string(20 - digits.size(), '0') + digits;
    text += '\n';
  }
  return text;
}

bool parseCounters(std::string_view text, CacheCounters& counters) {
  const auto line = [&text](std::string_view name, std::uint64_t& value) {
    if (text.substr(0, name.size()) != name || text.size() < name.size() + 22 ||
        text[name.size()] != ' ' || text[name.size() + 21] != '\n')
      return false;
    const char* begin = text.data() + name.size() + 1;
    auto [end, error] = std::from_chars(begin, begin + 20, value);
    text.remove_prefix(name.size() + 22);
    return error == std::errc() && end == begin + 20;
  };
  if (text.substr(0, kStatsMagic.size() + 1) != std::string(kStatsMagic) + "\n") return false;
  text.remove_prefix(kStatsMagic.size() + 1);
  return line("hits", counters.hits) && line("misses", counters.misses) &&
         line("rejected", counters.rejected) && line("size", counters.size) && text.empty();
}

// Why the walk to the directory stopped, in the cache's words: the component is named when it is
// on the way, and the rule's details are left to the walk's own message.
std::string walkProblem(const OpenedPath& walk) {
  const std::string onTheWay = walk.last ? std::string() : walk.component + " on the way is ";
  switch (walk.refusal) {
    case Refusal::missing:
      return "does not exist";
    case Refusal::notDirectory:
      return walk.last ? "not a directory" : onTheWay + "not a directory";
    case Refusal::cannotOpen:
      return "cannot be opened: " + errorText(walk.error);
    case Refusal::cannotMake:
      return "cannot be made: " + errorText(walk.error);
    case Refusal::foreignOwner:
      return onTheWay + "owned by another user";
    case Refusal::othersWrite:
      return onTheWay + "writable by group or others";
    case Refusal::link:
      return "a symbolic link";
    case Refusal::linkOfOthers:
      return "reached through a symbolic link (" + walk.component +
             ") that another user can change";
    case Refusal::unreadableLink:
    case Refusal::tooManyLinks:
      return "a symbolic link on the way (" + walk.component + ") cannot be followed";
    case Refusal::none:
    case Refusal::notAbsolute:
      break;
  }
  return walk.problem;
}

// Whether the open directory is the user's own and, with `create`, can be written. False with
// `problem` set otherwise.
bool checkOwn(int directory, bool create, std::string& problem) {
  struct stat status {};
  if (::fstat(directory, &status) != 0) {
    problem = "cannot be opened: " + errorText(errno);
    return false;
  }
  // The user's alone: not root's, and no one else may add to it, even with the sticky bit.
  switch (ownershipOf(status, false, false)) {
    case Ownership::held:
      break;
    case Ownership::foreignOwner:
      problem = "owned by another user";
      return false;
    case Ownership::othersWrite:
      problem = "writable by group or others";
      return false;
  }
  if (!create) return true;
  // Permission bits do not bind root, and a file system may be read-only: a file made and
  // removed is the one sure test of writing.
  std::string probe;
  if (!createTemporary(directory, "probe", probe)) {
    problem = "cannot be written: " + errorText(errno);
    return false;
  }
  ::unlinkat(directory, probe.c_str(), 0);
  return true;
}

}  // namespace

std::optional<std::uint64_t> parseSize(std::string_view text, std::string* problem) {
  const auto fail = [problem](const char* why) -> std::optional<std::uint64_t> {
    if (problem != nullptr) *problem = why;
    return std::nullopt;
  };
  constexpr const char* kNotASize = "not a size (digits, then optionally K, M, G, T, P or E)";
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) return fail("2^64 bytes or more");
  if (error != std::errc() || end == text.data()) return fail(kNotASize);
  std::string_view unit = text.substr(static_cast<std::size_t>(end - text.data()));
  unsigned shift = 0;
  if (!unit.empty()) {
    const std::string_view units = "KMGTPE";
    const char letter =
        static_cast<char>(unit[0] >= 'a' && unit[0] <= 'z' ? unit[0] - 32 : unit[0]);
    if (const std::size_t at = units.find(letter); at != std::string_view::npos) {
      shift = 10 * static_cast<unsigned>(at + 1);
      unit.remove_prefix(1);
      if (unit == "iB") unit = {};
    }
    if (unit == "B") unit = {};
    if (!unit.empty()) return fail(kNotASize);
  }
  if (shift > 0 && value > (std::numeric_limits<std::uint64_t>::max() >> shift))
    return fail("2^64 bytes or more");
  return value << shift;
}

ConfiguredSize configuredMaxSize() {
  ConfiguredSize limit{KernelCache::defaultMaxSize, {}};
  // NOLINTNEXTLINE(concurrency-mt-unsafe): read only
  const char* wanted = std::getenv("GPUCOMPILER_CACHE_MAX_SIZE");
  if (wanted == nullptr || wanted[0] == '\0') return limit;
  std::string problem;
  const std::optional<std::uint64_t> size = parseSize(wanted, &problem);
  if (size && *size > 0) {
    limit.bytes = *size;
    return limit;
  }
  if (size) problem = "not a size above 0";
  limit.problem = "GPUCOMPILER_CACHE_MAX_SIZE '" + shownText(wanted) + "': " + problem +
                  "; the default " + std::to_string(KernelCache::defaultMaxSize >> 20U) +
                  "M is used";
  return limit;
}

std::filesystem::path defaultCacheDirectory() {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): read only
  if (const char* wanted = std::getenv("GPUCOMPILER_CACHE_DIR");
      wanted != nullptr && wanted[0] != '\0')
    return wanted;
  // NOLINTNEXTLINE(concurrency-mt-unsafe): read only
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && cache[0] == '/')
    return std::filesystem::path(cache) / "gpucompiler";
  std::filesystem::path home = homeDirectory();
  return home.empty() ? home : home / ".cache" / "gpucompiler";
}

// The mutex between threads and the lock of the counters' file between processes.
class CacheDirectory::Locked {
 public:
  explicit Locked(const CacheDirectory& directory)
      : lock_(directory.mutex_), fd_(directory.stats_.get()) {
    while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~Locked() {
    if (fd_ >= 0) ::flock(fd_, LOCK_UN);
  }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  std::lock_guard<std::mutex> lock_;
  int fd_;
};

struct CacheDirectory::Scan {
  std::vector<CacheEntryInfo> entries;  // least recently used first
  std::uint64_t bytes = 0;              // of the entries
  std::uint64_t pending = 0;            // of files being written
};

CacheDirectory::CacheDirectory(const std::filesystem::path& path, bool create) {
  if (path.empty()) return;
  std::error_code error;
  path_ = std::filesystem::absolute(path, error).lexically_normal();
  if (error) {
    path_ = path;
    problem_ = problemText(path, "cannot be made absolute: " + error.message());
    return;
  }
  if (!path_.has_filename() && path_.has_parent_path() && path_ != path_.root_path())
    path_ = path_.parent_path();
  WalkOptions options;
  options.followLastLink = false;
  options.create = create;
  OpenedPath walk = openHeldPath(path_, options);
  missing_ = walk.missing;
  std::string problem;
  FileDescriptor opened = std::move(walk.fd);
  if (!opened) {
    problem_ = problemText(path_, walkProblem(walk));
    return;
  }
  if (!checkOwn(opened.get(), create, problem)) {
    problem_ = problemText(path_, problem);
    return;
  }
  for (int attempt = 0; attempt < 2 && !stats_; ++attempt) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): openat takes its mode as a vararg
    stats_ = FileDescriptor(::openat(opened.get(), kStatsFile,
                                     O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                                     S_IRUSR | S_IWUSR));
    // Only the user could have put another file there; it is replaced.
    if (stats_ && checkOpenFile(stats_.get(), false) != FileVerdict::trusted) {
      stats_.reset();
      ::unlinkat(opened.get(), kStatsFile, 0);
    }
  }
  if (!stats_ && create) {
    problem_ = problemText(path_, "its counters cannot be kept: " + errorText(errno));
    return;
  }
  std::uint64_t pending = 0;
  sweep(opened.get(), pending);
  directory_ = std::move(opened);
}

FileDescriptor CacheDirectory::openFolder(const std::string& folder, bool create) const {
  if (create) ::mkdirat(directory_.get(), folder.c_str(), S_IRWXU);
  FileDescriptor fd(openDirectoryAt(directory_.get(), folder.c_str()));
  struct stat status {};
  // As the directory itself: the user's alone.
  if (fd &&
      (::fstat(fd.get(), &status) != 0 || ownershipOf(status, false, false) != Ownership::held)) {
    fd.reset();
    errno = EPERM;
  }
  return fd;
}

CacheEntry CacheDirectory::read(const std::string& name, const std::string& sourceDigest) const {
  CacheEntry entry;
  if (!directory_) return entry;
  FileDescriptor folder = openFolder(name.substr(0, 2), false);
  if (!folder) {
    if (errno != ENOENT) entry.state = CacheEntry::rejected;
    return entry;
  }
  FileDescriptor file;
  const std::string kernel = name + ".kernel";
  const FileVerdict verdict = openTrustedFileAt(folder.get(), kernel.c_str(), false, file);
  if (verdict == FileVerdict::missing) return entry;
  std::vector<char> contents;
  if (verdict != FileVerdict::trusted || !readAll(file.get(), contents)) {
    entry.state = CacheEntry::rejected;
    return entry;
  }
  entry = parseEntry(std::move(contents), name, sourceDigest);
  if (entry.state == CacheEntry::found) markUsed(file.get());
  return entry;
}

void CacheDirectory::write(const std::string& name, const std::vector<char>& bytes,
                           const std::string& source, const std::string& sourceDigest,
                           std::uint64_t maxSize) noexcept {
  try {
    if (!directory_) return;
    FileDescriptor folder = openFolder(name.substr(0, 2), true);
    if (!folder) return;
    std::uint64_t pending = 0;
    sweep(folder.get(), pending);
    const std::string_view payload(bytes.data(), bytes.size());
    // Both files whole before either is in place, and counted before they are: a writer killed
    // in between leaves the count too high, which the next trim corrects, never too low.
    PendingFile sourceFile(folder.get(), name + ".source");
    PendingFile kernelFile(folder.get(), name + ".kernel");
    if (!sourceFile.write({source}, false) ||
        !kernelFile.write({entryHeader(name, payload, sourceDigest), payload}, true))
      return;
    {
      Locked locked(*this);
      CacheCounters counters = readCounters();
      const std::uint64_t added = sourceFile.size() + kernelFile.size();
      if (counters.size == kUnknownSize || counters.size > maxSize ||
          added > maxSize - counters.size) {
        // Down to 90%, so that the next writes do not each trim again.
        trimLocked(maxSize - maxSize / 10, counters.size);
      } else {
        counters.size += added;
      }
      writeCounters(counters);
    }
    // The source first: an entry that is in place always has its source beside it.
    if (sourceFile.rename()) kernelFile.rename();
  } catch (...) {  // NOLINT(bugprone-empty-catch): a failed write leaves the entry in memory only
  }
}

CacheEntry CacheDirectory::readRecord(const std::string& name) const {
  CacheEntry record;
  if (!directory_) return record;
  FileDescriptor file;
  const std::string fileName = name + ".compiler";
  const FileVerdict verdict = openTrustedFileAt(directory_.get(), fileName.c_str(), false, file);
  if (verdict == FileVerdict::missing) return record;
  std::vector<char> contents;
  if (verdict != FileVerdict::trusted || !readAll(file.get(), contents)) {
    record.state = CacheEntry::rejected;
    return record;
  }
  return parseRecord(std::move(contents), name);
}

void CacheDirectory::writeRecord(const std::string& name, std::string_view bytes) noexcept {
  try {
    if (!directory_) return;
    PendingFile file(directory_.get(), name + ".compiler");
    if (file.write({recordHeader(name, bytes), bytes}, false)) file.rename();
  } catch (...) {  // NOLINT(bugprone-empty-catch): a record not kept is made again next time
  }
}

void CacheDirectory::count(CacheEvent event) noexcept {
  try {
    if (!stats_) return;
    Locked locked(*this);
    CacheCounters counters = readCounters();
    if (event == CacheEvent::hit) ++counters.hits;
    if (event != CacheEvent::hit) ++counters.misses;
    if (event == CacheEvent::rejected) ++counters.rejected;
    writeCounters(counters);
  } catch (...) {  // NOLINT(bugprone-empty-catch): the counters are not worth a failed call
  }
}

CacheCounters CacheDirectory::counters() const {
  if (!stats_) return {};
  Locked locked(*this);
  return readCounters();
}

std::vector<CacheEntryInfo> CacheDirectory::entries() {
  if (!directory_) return {};
  Locked locked(*this);
  return scan().entries;
}

CacheRemoved CacheDirectory::trim(std::uint64_t size) {
  if (!directory_) return {};
  Locked locked(*this);
  CacheCounters counters = readCounters();
  CacheRemoved removed = trimLocked(size, counters.size);
  if (stats_) writeCounters(counters);
  return removed;
}

CacheDirectory::Scan CacheDirectory::scan() const {
  // Keyed by folder and name, so that an entry's two files meet and the order is fixed.
  std::map<std::pair<std::string, std::string>, CacheEntryInfo> found;
  Scan result;
  const auto visitFolder = [&](int fd, const std::string& folder) {
    forEachName(fd, [&](const std::string& file) {
      std::string name;
      struct stat status {};
      if (!isEntryFile(file, name) ||
          ::fstatat(fd, file.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
          !S_ISREG(status.st_mode))
        return;
      CacheEntryInfo& entry = found[{folder, name}];
      entry.name = name;
      entry.folder = folder;
      entry.size += static_cast<std::uint64_t>(status.st_size);
      // The kernel file is what a read marks; a source alone is what a killed writer left.
      const bool kernel = file.compare(file.size() - 7, 7, ".kernel") == 0;
      if (kernel || entry.lastUse == 0) entry.lastUse = nanoseconds(status.st_mtim);
    });
    sweep(fd, result.pending);
  };
  visitFolder(directory_.get(), "");
  forEachName(directory_.get(), [&](const std::string& name) {
    if (!isFolderName(name)) return;
    FileDescriptor folder(openDirectoryAt(directory_.get(), name.c_str()));
    if (folder) visitFolder(folder.get(), name);
  });
  for (auto& [where, entry] : found) {
    result.bytes += entry.size;
    result.entries.push_back(std::move(entry));
  }
  std::stable_sort(
      result.entries.begin(), result.entries.end(),
      [](const CacheEntryInfo& a, const CacheEntryInfo& b) { return a.lastUse < b.lastUse; });
  return result;
}

CacheRemoved CacheDirectory::trimLocked(std::uint64_t size, std::uint64_t& remaining) const {
  Scan found = scan();
  std::uint64_t total = found.bytes + found.pending;
  CacheRemoved removed;
  for (const CacheEntryInfo& entry : found.entries) {
    if (total <= size) break;
    FileDescriptor folder;
    if (!entry.folder.empty()) {
      folder = FileDescriptor(openDirectoryAt(directory_.get(), entry.folder.c_str()));
      if (!folder) {
        if (errno != ENOENT) ++removed.failed;
        continue;
      }
    }
    const int at = entry.folder.empty() ? directory_.get() : folder.get();
    // The kernel first: an entry in place always has its source beside it.
    const bool kernelGone =
        ::unlinkat(at, (entry.name + ".kernel").c_str(), 0) == 0 || errno == ENOENT;
    const bool sourceGone =
        ::unlinkat(at, (entry.name + ".source").c_str(), 0) == 0 || errno == ENOENT;
    if (!kernelGone || !sourceGone) {
      ++removed.failed;
      continue;
    }
    total -= entry.size;
    ++removed.entries;
    removed.bytes += entry.size;
  }
  remaining = total;
  return removed;
}

CacheCounters CacheDirectory::readCounters() const {
  CacheCounters counters;
  if (!stats_) return counters;
  char buffer[256];
  const ssize_t got = ::pread(stats_.get(), buffer, sizeof buffer, 0);
  // A new or damaged file: the counts start again, and the size is counted at the next write.
  if (got <= 0 ||
      !parseCounters(std::string_view(buffer, static_cast<std::size_t>(got)), counters)) {
    counters = CacheCounters{};
    counters.size = kUnknownSize;
  }
  return counters;
}

void CacheDirectory::writeCounters(const CacheCounters& counters) const {
  if (!stats_) return;
  const std::string text = countersText(counters);
  struct stat status {};
  if (::pwrite(stats_.get(), text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()) &&
      ::fstat(stats_.get(), &status) == 0 &&
      static_cast<std::size_t>(status.st_size) != text.size())
    ::ftruncate(stats_.get(), static_cast<off_t>(text.size()));
}

}  // namespace gpucompiler::kernels::detail
