// The gpucompiler-cache command, run as a script runs it (no shell) on directories a KernelCache
// filled: its lines, its exit status, and the directories it refuses.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "compile_test_support.hpp"
#include "gpucompiler/kernels/kernel_cache.hpp"
#include "kernels/system/process.hpp"

namespace {

namespace fs = std::filesystem;
namespace gk = gpucompiler::kernels;
using compile_test::Environment;

// The program path goes in twice, as the file to run and as the first element of its argument
// vector, so `arguments` holds only what follows it. Each element reaches the command as one
// argument, and a path with spaces needs no quoting.
gk::detail::ProcessResult runCommand(const std::vector<std::string>& arguments) {
  std::vector<std::string> all = {GPUCOMPILER_CACHE_COMMAND};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return gk::detail::runProcess(GPUCOMPILER_CACHE_COMMAND, all);
}

// Binary mode keeps the bytes as they are. A file that cannot be opened yields "" rather than an
// error.
std::string readText(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  std::stringstream text;
  text << stream.rdbuf();
  return text.str();
}

std::vector<char> chars(const std::string& text) { return {text.begin(), text.end()}; }

// An entry on disk, found by the source it was made from.
struct OnDisk {
  std::string name;
  std::uintmax_t size = 0;  // of its two files
  fs::path kernel;
};

// Keys the entries by their source text, so the tests need not know how the cache names its files
// or nests its directories. Two entries with the same source would collapse into the one visited
// last. The iterator throws if `directory` does not exist.
std::map<std::string, OnDisk> entriesBySource(const fs::path& directory) {
  std::map<std::string, OnDisk> found;
  for (const auto& file : fs::recursive_directory_iterator(directory)) {
    if (file.path().extension() != ".kernel") continue;
    fs::path source = file.path();
    source.replace_extension(".source");
    OnDisk& entry = found[readText(source)];
    entry.name = file.path().stem().string();
    // Counts the kernel and its source together, because the sizes the command prints are compared
    // with this sum. A kernel without its source file makes file_size throw, which fails the test.
    entry.size = fs::file_size(file.path()) + fs::file_size(source);
    entry.kernel = file.path();
  }
  return found;
}

// Writers of new entries into one directory (tests/kernels/kernel_cache_writer.cpp), killed when
// this goes.
class Writers {
 public:
  Writers(int count, const fs::path& directory, std::uint64_t limit, std::size_t entrySize) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> arguments = {KERNEL_CACHE_WRITER, directory.string(),
                                          std::to_string(limit), std::to_string(entrySize)};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    for (int i = 0; i < count; ++i) {
      pid_t pid = -1;
      if (::posix_spawn(&pid, KERNEL_CACHE_WRITER, &actions, nullptr, argv.data(), environ) == 0)
        pids_.push_back(pid);
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Writers() {
    for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }
  Writers(const Writers&) = delete;
  Writers& operator=(const Writers&) = delete;

  std::size_t running() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};

// The "name value" lines of the command's output, in order; a value that is not a number of
// digits is -1.
std::vector<std::pair<std::string, long long>> facts(const std::string& output) {
  std::vector<std::pair<std::string, long long>> found;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t space = line.find(' ');
    const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
    const bool number =
        !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
    found.emplace_back(line.substr(0, space), number ? std::stoll(value) : -1);
  }
  return found;
}

// The number on the line "name N" of the command's output; -1 when there is none.
long long lineValue(const std::string& output, const std::string& name) {
  for (const auto& [fact, value] : facts(output))
    if (fact == name) return value;
  return -1;
}

class CacheCommandTest : public ::testing::Test {
 protected:
  gk::detail::PrivateDirectory scratch{"cache-command-test"};
  // Must be declared after `scratch`, whose path initializes it. The fixture only forms this path
  // and creates nothing there.
  fs::path directory = scratch.path() / "cache";
  // Commands started during a test inherit this limit: 1M is 1024 * 1024 = 1048576, the number the
  // tests expect on the "limit" line.
  Environment environment{{"GPUCOMPILER_CACHE_MAX_SIZE", "1M"}};
};

TEST_F(CacheCommandTest, WrongCommandLinesExitWithTwo) {
  const struct {
    std::vector<std::string> arguments;
    const char* message;
  } cases[] = {
      {{}, "no action given"},
      {{"--frobnicate"}, "unknown argument '--frobnicate'"},
      {{"-s"}, "unknown argument '-s'"},
      {{"--trim"}, "--trim needs a value"},
      {{"--trim", "lots"}, "--trim: 'lots' is not a size"},
      {{"--trim=1.5G"}, "--trim: '1.5G' is not a size"},
      {{"--stats", "--list"}, "one action at a time, not --stats and --list"},
      {{"--clear", "--trim", "1M"}, "one action at a time, not --clear and --trim"},
      {{"--stats=yes"}, "--stats takes no value"},
      {{"--stats", "--dir"}, "--dir needs a value"},
      {{"--dir=", "--stats"}, "--dir needs a directory"},
      {{"--dir", "a", "--dir=b", "--stats"}, "--dir given twice"},
  };
  for (const auto& c : cases) {
    gk::detail::ProcessResult result = runCommand(c.arguments);
    EXPECT_EQ("exit status 2", result.describe()) << c.message;
    // The whole output is compared, so an extra line fails as surely as a wrong message.
    EXPECT_EQ(
        std::string("gpucompiler-cache: ") + c.message + "\nTry 'gpucompiler-cache --help'.\n",
        result.output);
  }
}

TEST_F(CacheCommandTest, HelpAndVersion) {
  for (const char* help : {"--help", "-h"}) {
    // The action comes first to show that a help option wins over it: the output has to begin with
    // the usage text, not with statistics.
    gk::detail::ProcessResult result = runCommand({"--stats", help});
    EXPECT_TRUE(result.succeeded()) << help;
    EXPECT_EQ(0U, result.output.find("usage: gpucompiler-cache [--dir DIR] ACTION\n")) << help;
    // The newline and two spaces tie each match to the start of an indented line, so a mention in
    // the usage line does not count.
    for (const char* action : {"--stats", "--list", "--trim SIZE", "--clear", "--dir DIR"})
      EXPECT_NE(std::string::npos, result.output.find("\n  " + std::string(action))) << action;
    // Shifting right by 20 turns bytes into whole units of 1048576, so the expected text follows
    // the library's constant if that changes.
    const std::string limit = std::to_string(gk::KernelCache::defaultMaxSize >> 20U) + "M.";
    EXPECT_NE(std::string::npos, result.output.find("the library's default of " + limit));
  }
  gk::detail::ProcessResult version = runCommand({"--version"});
  EXPECT_TRUE(version.succeeded());
  EXPECT_EQ("gpucompiler-cache " GPUCOMPILER_VERSION_STRING "\n", version.output);
}

// Three entries written by one cache, one of them read by another: the counters, the entries in
// the order they would go, and trimming and clearing them.
TEST_F(CacheCommandTest, StatsListTrimAndClear) {
  {
    gk::KernelCache cache(directory);
    for (const char* key : {"a", "b", "c"})
      cache.bytes(key, std::string("source ") + key, [key] {
        // Gives a, b and c 100, 200 and 300 bytes, so the entries differ in size and removing the
        // wrong one would show in the totals.
        return chars(std::string(100U * static_cast<unsigned>(key[0] - 'a' + 1), *key));
      });
  }
  {
    gk::KernelCache reader(directory);
    // A new cache object has nothing in memory, so this request must be served from disk. The
    // callback would run only if the entry were not found.
    reader.bytes("a", "source a", [] { return chars("made again"); });
    EXPECT_EQ(1U, reader.stats().diskHits);
  }
  // Used last at known times, a first.
  std::map<std::string, OnDisk> entries = entriesBySource(directory);
  // Stops here unless all three entries exist, since operator[] below would silently insert an
  // empty one for a missing source. The references stay valid because map nodes do not move.
  ASSERT_EQ(3U, entries.size());
  const OnDisk& a = entries["source a"];
  const OnDisk& b = entries["source b"];
  const OnDisk& c = entries["source c"];
  std::int64_t second = 1704067201;  // 2024-01-01T00:00:01Z
  for (const OnDisk* entry : {&a, &b, &c}) {
    // Sets access and modification time alike, in whole seconds. Entries written moments apart
    // would otherwise have no predictable times to compare with the listing.
    const timespec times[2] = {{second, 0}, {second, 0}};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, entry->kernel.c_str(), times, 0));
    ++second;
  }
  const std::string dir = directory.string();
  const auto line = [](const OnDisk& entry, const char* time) {
    return entry.name + " " + std::to_string(entry.size) + " " + time + "\n";
  };

  gk::detail::ProcessResult list = runCommand({"--dir", dir, "--list"});
  EXPECT_TRUE(list.succeeded());
  EXPECT_EQ(line(a, "2024-01-01T00:00:01Z") + line(b, "2024-01-01T00:00:02Z") +
                line(c, "2024-01-01T00:00:03Z"),
            list.output);

  gk::detail::ProcessResult stats = runCommand({"--stats", "--dir", dir});
  EXPECT_TRUE(stats.succeeded());
  // The three misses come from the first cache and the hit from the reader, so the counters
  // outlive the objects that counted them.
  EXPECT_EQ("directory " + dir + "\nentries 3\nsize " + std::to_string(a.size + b.size + c.size) +
                "\nlimit 1048576\nhits 1\nmisses 3\nrejected 0\n",
            stats.output);

  // The target is exactly what b and c occupy. Removing a, the one used longest ago, reaches it,
  // and a cache exactly at its limit loses nothing more.
  gk::detail::ProcessResult trim =
      runCommand({"--dir=" + dir, "--trim", std::to_string(b.size + c.size)});
  EXPECT_TRUE(trim.succeeded());
  EXPECT_EQ("removed 1\nfreed " + std::to_string(a.size) + "\nentries 2\nsize " +
                std::to_string(b.size + c.size) + "\n",
            trim.output);
  // The unchanged times also show that listing, counting and trimming do not mark an entry as
  // used.
  EXPECT_EQ(line(b, "2024-01-01T00:00:02Z") + line(c, "2024-01-01T00:00:03Z"),
            runCommand({"--dir", dir, "--list"}).output);

  gk::detail::ProcessResult clear = runCommand({"--dir", dir, "--clear"});
  EXPECT_TRUE(clear.succeeded());
  EXPECT_EQ("removed 2\nfreed " + std::to_string(b.size + c.size) + "\nentries 0\nsize 0\n",
            clear.output);
  EXPECT_EQ("", runCommand({"--dir", dir, "--list"}).output);
  EXPECT_TRUE(entriesBySource(directory).empty());

  // A cache after the clear makes its entry again and counts the miss.
  {
    gk::KernelCache after(directory);
    after.bytes("a", "source a", [] { return chars("made again"); });
    EXPECT_EQ(1U, after.stats().compiles);
  }
  // Three misses from before the clear plus one after it make 4: clearing removes entries but
  // keeps the counters.
  EXPECT_NE(std::string::npos, runCommand({"--dir", dir, "--stats"}).output.find("\nmisses 4\n"));
}

// A directory that is missing is an empty cache, and is not made; one the library would refuse
// is refused with its reason and exit status 1.
TEST_F(CacheCommandTest, DirectoriesItCannotUse) {
  const fs::path missing = scratch.path() / "missing" / "cache";
  gk::detail::ProcessResult empty = runCommand({"--dir", missing.string(), "--stats"});
  EXPECT_TRUE(empty.succeeded());
  EXPECT_EQ("directory " + missing.string() +
                "\nentries 0\nsize 0\nlimit 1048576\nhits 0\nmisses 0\nrejected 0\n",
            empty.output);
  // Checks the parent, so that creating even part of the path would be noticed.
  EXPECT_FALSE(fs::exists(scratch.path() / "missing"));
  gk::detail::ProcessResult cleared = runCommand({"--dir", missing.string(), "--clear"});
  EXPECT_TRUE(cleared.succeeded());
  EXPECT_EQ("removed 0\nfreed 0\nentries 0\nsize 0\n", cleared.output);

  const fs::path open = scratch.path() / "open";
  fs::create_directory(open);
  // Set separately because the umask would strip the write bits from a mode given at creation.
  fs::permissions(open, fs::perms::all);
  const fs::path real = scratch.path() / "real";
  fs::create_directory(real);
  // The link leads to an existing directory, so the refusal is for the link itself and not for a
  // missing target.
  fs::create_symlink(real, scratch.path() / "link");
  std::ofstream(scratch.path() / "file") << "a file";
  const struct {
    fs::path given;
    const char* reason;
  } refused[] = {
      {open, ": writable by group or others"},
      {scratch.path() / "link", ": a symbolic link"},
      {scratch.path() / "file", ": not a directory"},
  };
  for (const auto& c : refused) {
    for (const char* action : {"--stats", "--list", "--clear"}) {
      gk::detail::ProcessResult result = runCommand({"--dir", c.given.string(), action});
      EXPECT_EQ("exit status 1", result.describe()) << c.given << " " << action;
      EXPECT_EQ("gpucompiler-cache: " + c.given.string() + c.reason + "\n", result.output);
    }
  }
}

// --stats shows the limit the library takes, and says on standard error why a limit that is not
// a size was passed over.
TEST_F(CacheCommandTest, StatsSayWhyTheLimitIsTheDefault) {
  const std::string dir = directory.string();
  const std::string lines =
      "directory " + dir + "\nentries 0\nsize 0\nlimit 268435456\nhits 0\nmisses 0\nrejected 0\n";
  const struct {
    const char* value;
    std::string expected;
  } cases[] = {
      {"1e9",
       "gpucompiler-cache: GPUCOMPILER_CACHE_MAX_SIZE '1e9': not a size (digits, then optionally "
       "K, M, G, T, P or E); the default 256M is used\n" +
           lines},
      {"16E",
       "gpucompiler-cache: GPUCOMPILER_CACHE_MAX_SIZE '16E': 2^64 bytes or more; the default "
       "256M is used\n" +
           lines},
      {"256M", lines},
      {"", lines},
  };
  for (const auto& c : cases) {
    Environment variable({{"GPUCOMPILER_CACHE_MAX_SIZE", c.value}});
    gk::detail::ProcessResult result = runCommand({"--dir", dir, "--stats"});
    EXPECT_TRUE(result.succeeded()) << c.value;
    EXPECT_EQ(c.expected, result.output) << c.value;
  }
}

// Trims while six writers keep adding entries of 160 KB and trimming to their own limit of 1 MiB:
// each trim removes what it chose when it looked and succeeds, whatever was written after; what
// remains is printed, the writers' new entries with it. Once the writers stop, a trim holds the
// directory to its size.
TEST_F(CacheCommandTest, TrimSucceedsWhileWritersAddEntries) {
  const std::string dir = directory.string();
  long long made = 0;
  long long removed = 0;
  {
    Writers writers(6, directory, std::uint64_t{1} << 20U, 131072);
    ASSERT_EQ(6U, writers.running());
    // Every writer has begun once the directory has made several entries per writer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (lineValue(runCommand({"--dir", dir, "--stats"}).output, "misses") < 60) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the writers wrote nothing";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    made = lineValue(runCommand({"--dir", dir, "--stats"}).output, "misses");
    for (int round = 0; round < 60; ++round) {
      gk::detail::ProcessResult trim = runCommand({"--dir", dir, "--trim", "100K"});
      EXPECT_EQ("exit status 0", trim.describe()) << "round " << round << ": " << trim.output;
      const auto lines = facts(trim.output);
      ASSERT_EQ(4U, lines.size()) << trim.output;
      const char* const names[] = {"removed", "freed", "entries", "size"};
      for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(names[i], lines[i].first) << trim.output;
        EXPECT_LE(0, lines[i].second) << trim.output;
      }
      removed += std::max(0LL, lineValue(trim.output, "removed"));
    }
    made = lineValue(runCommand({"--dir", dir, "--stats"}).output, "misses") - made;
  }
  EXPECT_LT(0, made) << "the writers stopped before the trims";
  EXPECT_LT(0, removed);
  gk::detail::ProcessResult last = runCommand({"--dir", dir, "--trim", "100K"});
  EXPECT_TRUE(last.succeeded()) << last.output;
  EXPECT_LE(0, lineValue(last.output, "size"));
  EXPECT_GE(100 * 1024, lineValue(last.output, "size")) << last.output;
}

// An entry put in place while a clear removes the others, as a writer renames its files into
// place (without the directory's lock): the clear removes the entries it found and succeeds, and
// the new entry stays and is counted in what remains. The rename follows the clear's first
// removal, and its 2000 entries take it far longer to remove than the rename.
TEST_F(CacheCommandTest, EntryPutInPlaceDuringAClearIsNoFailure) {
  { gk::KernelCache made(directory); }
  const fs::path old = directory / "00";
  const fs::path other = directory / "ff";
  fs::create_directory(old);
  fs::create_directory(other);
  constexpr int kOld = 2000;
  for (int i = 0; i < kOld; ++i) {
    char name[40];
    std::snprintf(name, sizeof name, "00%030x", i);
    std::ofstream(old / (std::string(name) + ".source")) << "source";
    std::ofstream(old / (std::string(name) + ".kernel")) << "kernel";
  }
  const std::string name = "ff" + std::string(30, '1');
  std::ofstream(other / "staged.source") << std::string(400, 's');
  std::ofstream(other / "staged.kernel") << std::string(1600, 'k');

  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_LE(0, watch);
  ASSERT_LE(0, ::inotify_add_watch(watch, old.c_str(), IN_DELETE));
  std::atomic<bool> done{false};
  std::atomic<bool> renamed{false};
  std::thread writer([&] {
    pollfd ready{watch, POLLIN, 0};
    while (!done && ::poll(&ready, 1, 50) == 0) {
    }
    if (done) return;
    renamed =
        ::rename((other / "staged.source").c_str(), (other / (name + ".source")).c_str()) == 0 &&
        ::rename((other / "staged.kernel").c_str(), (other / (name + ".kernel")).c_str()) == 0;
  });
  gk::detail::ProcessResult clear = runCommand({"--dir", directory.string(), "--clear"});
  done = true;
  writer.join();
  ::close(watch);
  ASSERT_TRUE(renamed);
  EXPECT_EQ("exit status 0", clear.describe()) << clear.output;
  EXPECT_EQ("removed 2000\nfreed 24000\nentries 1\nsize 2000\n", clear.output);
  EXPECT_TRUE(fs::exists(other / (name + ".kernel")));
  EXPECT_EQ(std::vector<std::string>{name + " 2000"}, [&] {
    std::vector<std::string> names;
    std::istringstream list(runCommand({"--dir", directory.string(), "--list"}).output);
    for (std::string line; std::getline(list, line);)
      names.push_back(line.substr(0, line.rfind(' ')));
    return names;
  }());
}

// An entry the trim chose and could not remove is a failure: here its source is a directory,
// which no unlink removes, even as root.
TEST_F(CacheCommandTest, TrimThatCannotRemoveAnEntryExitsWithOne) {
  {
    gk::KernelCache cache(directory);
    cache.bytes("a", "source a", [] { return chars(std::string(100, 'a')); });
  }
  const OnDisk entry = entriesBySource(directory).at("source a");
  fs::path source = entry.kernel;
  source.replace_extension(".source");
  fs::remove(source);
  fs::create_directory(source);
  const std::string dir = directory.string();
  gk::detail::ProcessResult clear = runCommand({"--dir", dir, "--clear"});
  EXPECT_EQ("exit status 1", clear.describe());
  EXPECT_EQ("removed 0\nfreed 0\nentries 0\nsize 0\ngpucompiler-cache: " + dir +
                ": 1 entry could not be removed\n",
            clear.output);
}

TEST_F(CacheCommandTest, DefaultDirectoryFollowsTheEnvironment) {
  const fs::path home = scratch.path() / "home";
  const struct {
    const char* cacheDir;
    const char* xdg;
    fs::path expected;
  } cases[] = {
      {directory.c_str(), nullptr, directory},
      {nullptr, scratch.path().c_str(), scratch.path() / "gpucompiler"},
      {nullptr, nullptr, home / ".cache" / "gpucompiler"},
  };
  for (const auto& c : cases) {
    // A null clears the variable, so settings of the surrounding shell cannot leak in. HOME is set
    // in every row, which makes the first two rows show that their variable takes precedence over
    // it. Only GPUCOMPILER_CACHE_DIR is used as given; the other two get a subdirectory appended.
    Environment variables(
        {{"GPUCOMPILER_CACHE_DIR", c.cacheDir}, {"XDG_CACHE_HOME", c.xdg}, {"HOME", home.c_str()}});
    gk::detail::ProcessResult result = runCommand({"--stats"});
    EXPECT_TRUE(result.succeeded()) << result.output;
    EXPECT_EQ(0U, result.output.find("directory " + c.expected.string() + "\n")) << result.output;
  }
}

}  // namespace
