// KernelCache with the real C++ compiler and NVRTC in temporary directories: hits in memory and on
// disk, other processes, damaged and untrusted entries, directories that cannot be written or are
// not the user's own, edited texts, the size limit, writers killed halfway, and waits that could
// never end.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <time.h>
#include <unistd.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "compile_expect.hpp"
#include "compile_test_support.hpp"
#include "gpucompiler/kernels/byte_store.hpp"
#include "gpucompiler/kernels/kernel_cache.hpp"
#include "kernels/system/process.hpp"
#include "kernels/system/writer_tag.hpp"
#include "support/expect.hpp"

namespace {

namespace fs = std::filesystem;
namespace gk = gpucompiler::kernels;
using compile_test::affineKernel;
using compile_test::affineMismatches;
using compile_test::Environment;
using Stats = gk::KernelCache::Stats;
using namespace std::chrono_literals;

// environ is declared by no header.
extern "C" char** environ;  // NOLINT(readability-redundant-declaration)

std::string readText(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  std::stringstream text;
  text << stream.rdbuf();
  return text.str();
}

void writeText(const fs::path& path, const std::string& text) {
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  stream << text;
}

std::vector<char> chars(const std::string& text) { return {text.begin(), text.end()}; }

std::string statsText(const Stats& s) {
  return "memoryHits=" + std::to_string(s.memoryHits) + " diskHits=" + std::to_string(s.diskHits) +
         " compiles=" + std::to_string(s.compiles) + " rejected=" + std::to_string(s.rejected);
}

// The files of the cache directory (its folders included) with a suffix.
std::vector<fs::path> filesEndingIn(const fs::path& directory, const std::string& suffix) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(directory)) {
    std::string name = entry.path().filename().string();
    if (name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      found.push_back(entry.path());
  }
  return found;
}

// The files of the cache directory whose names begin with a dot: files being written.
std::vector<fs::path> dotFiles(const fs::path& directory) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(directory))
    if (entry.path().filename().string()[0] == '.') found.push_back(entry.path());
  return found;
}

// The bytes of the entries' files (not the counters' file).
std::uintmax_t entryBytes(const fs::path& directory) {
  std::uintmax_t total = 0;
  for (const std::string suffix : {".kernel", ".source"})
    for (const fs::path& file : filesEndingIn(directory, suffix)) total += fs::file_size(file);
  return total;
}

// The one entry of the directory (fails the test when there is not exactly one).
fs::path onlyEntry(const fs::path& directory) {
  std::vector<fs::path> entries = filesEndingIn(directory, ".kernel");
  EXPECT_EQ(1U, entries.size());
  return entries.empty() ? fs::path() : entries.front();
}

struct ClientRun {
  gk::detail::ProcessResult result;
  std::string stats;  // "memoryHits=... rejected=R"
  std::string directory;
};

ClientRun runClient(const fs::path& directory, int threads, const char* kernel = "affine",
                    const std::string& user = "") {
  std::vector<std::string> arguments = {KERNEL_CACHE_CLIENT, directory.string(),
                                        std::to_string(threads), kernel};
  if (!user.empty()) arguments.push_back(user);
  ClientRun run;
  run.result = gk::detail::runProcess(KERNEL_CACHE_CLIENT, arguments);
  std::string& out = run.result.output;
  std::size_t begin = out.find("memoryHits=");
  std::size_t split = out.find(" directory=", begin);
  if (begin != std::string::npos && split != std::string::npos) {
    run.stats = out.substr(begin, split - begin);
    std::size_t end = out.find('\n', split);
    run.directory = out.substr(split + 11, end - split - 11);
  }
  return run;
}

// A program started without a shell and left running, its standard output read line by line.
class RunningChild {
 public:
  explicit RunningChild(std::vector<std::string> arguments) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    output_ = ::fdopen(ends[0], "r");
  }
  ~RunningChild() {
    kill();
    if (output_ != nullptr) std::fclose(output_);
  }
  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;

  pid_t pid() const { return pid_; }
  // The next line without its '\n'; empty at the end.
  std::string readLine() {
    std::string line;
    for (int c = 0; output_ != nullptr && (c = std::fgetc(output_)) != EOF && c != '\n';)
      line += static_cast<char>(c);
    return line;
  }
  // Waits for the program to end.
  void wait() {
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Ends it with SIGKILL, wherever it is.
  void kill() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    wait();
  }

 private:
  pid_t pid_ = -1;
  std::FILE* output_ = nullptr;
};

// The number of a process that has ended.
pid_t goneProcess() {
  RunningChild child({"/bin/true"});
  const pid_t pid = child.pid();
  child.wait();
  return pid;
}

gk::detail::ProcessResult runCommand(const std::vector<std::string>& arguments) {
  std::vector<std::string> all = {GPUCOMPILER_CACHE_COMMAND};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return gk::detail::runProcess(GPUCOMPILER_CACHE_COMMAND, all);
}

class KernelCacheTest : public ::testing::Test {
 protected:
  gk::detail::PrivateDirectory scratch{"kernel-cache-test"};
  fs::path directory = scratch.path() / "cache";
};

TEST_F(KernelCacheTest, EightThreadsCompileOnceAndShareTheKernel) {
  gk::KernelCache cache(directory);
  EXPECT_EQ(directory, cache.directory());
  const gk::KernelSource source = affineKernel();
  std::atomic<int> ready{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      ready.fetch_add(1);
      while (ready.load() < 8) std::this_thread::yield();
      if (affineMismatches(cache.hostKernel(source)) != 0) wrong.fetch_add(1);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, wrong.load());
  EXPECT_EQ("memoryHits=7 diskHits=0 compiles=1 rejected=0", statsText(cache.stats()));

  // On disk: the entry and its source beside it, in a directory only this user can enter, in the
  // folder named by the entry's first two digits.
  fs::path entry = onlyEntry(directory);
  EXPECT_EQ(entry.filename().string().substr(0, 2), entry.parent_path().filename().string());
  EXPECT_EQ(directory, entry.parent_path().parent_path());
  fs::path sourceFile = entry;
  sourceFile.replace_extension(".source");
  EXPECT_EQ(source.text, readText(sourceFile));
  struct stat status {};
  ASSERT_EQ(0, ::stat(directory.c_str(), &status));
  EXPECT_EQ(0700U, status.st_mode & 0777U);
  ASSERT_EQ(0, ::stat(entry.c_str(), &status));
  EXPECT_EQ(0U, status.st_mode & 0077U);
  EXPECT_TRUE(filesEndingIn(directory, ".tmp").empty());
  EXPECT_TRUE(dotFiles(directory).empty());
}

// The fused kernel of writeKernel, its tree built anew in the second process: same key, one entry.
TEST_F(KernelCacheTest, SecondProcessHitsTheDisk) {
  {
    gk::KernelCache cache(directory);
    compile_test::FusedKernel fused = compile_test::fusedKernel(gk::Target::cpp);
    EXPECT_EQ(0U, compile_test::fusedMismatches(fused, cache.hostKernel(fused.source)));
    EXPECT_EQ("memoryHits=0 diskHits=0 compiles=1 rejected=0", statsText(cache.stats()));
  }
  ClientRun second = runClient(directory, 1, "fused");
  ASSERT_TRUE(second.result.succeeded()) << second.result.output;
  EXPECT_EQ("memoryHits=0 diskHits=1 compiles=0 rejected=0", second.stats);
}

TEST_F(KernelCacheTest, TwoProcessesOfEightThreadsFillOneEntry) {
  ClientRun runs[2];
  std::thread other([&] { runs[1] = runClient(directory, 8); });
  runs[0] = runClient(directory, 8);
  other.join();
  for (const ClientRun& run : runs) {
    ASSERT_TRUE(run.result.succeeded()) << run.result.output;
    // Each process compiled the kernel or found it on disk, once; its other threads waited.
    EXPECT_TRUE(run.stats == "memoryHits=7 diskHits=0 compiles=1 rejected=0" ||
                run.stats == "memoryHits=7 diskHits=1 compiles=0 rejected=0")
        << run.stats;
  }
  gk::KernelCache third(directory);
  EXPECT_EQ(0U, affineMismatches(third.hostKernel(affineKernel())));
  EXPECT_EQ("memoryHits=0 diskHits=1 compiles=0 rejected=0", statsText(third.stats()));
  onlyEntry(directory);
}

// Damage done to an entry on disk; each is found, counted, compiled again and replaced.
struct Damage {
  const char* name;
  void (*apply)(const fs::path& entry);
};

const Damage kDamages[] = {
    {"truncated", [](const fs::path& entry) { fs::resize_file(entry, fs::file_size(entry) / 2); }},
    {"empty", [](const fs::path& entry) { fs::resize_file(entry, 0); }},
    {"last byte changed",
     [](const fs::path& entry) {
       std::string text = readText(entry);
       text.back() = static_cast<char>(text.back() ^ 0x20);
       writeText(entry, text);
     }},
    {"header of another entry",
     [](const fs::path& entry) {
       std::string text = readText(entry);
       std::size_t line = text.find('\n') + 1;
       text[line] = text[line] == '0' ? '1' : '0';
       writeText(entry, text);
     }},
    {"longer than its header says",
     [](const fs::path& entry) { writeText(entry, readText(entry) + "x"); }},
    {"not an entry",
     [](const fs::path& entry) {
       writeText(entry,
                 "\x7f"
                 "ELF garbage\n");
     }},
    {"made from another source",
     [](const fs::path& entry) {
       std::string text = readText(entry);
       std::size_t line = text.find('\n', text.find('\n', text.find('\n') + 1) + 1) + 1;
       text[line] = text[line] == '0' ? '1' : '0';
       writeText(entry, text);
     }},
    {"symbolic link to a good copy",
     [](const fs::path& entry) {
       fs::path copy = entry.parent_path().parent_path().parent_path() / "copy.kernel";
       fs::copy_file(entry, copy);
       fs::remove(entry);
       fs::create_symlink(copy, entry);
     }},
    {"writable by group",
     [](const fs::path& entry) {
       fs::permissions(entry, fs::perms::group_write, fs::perm_options::add);
     }},
    {"writable by others",
     [](const fs::path& entry) {
       fs::permissions(entry, fs::perms::others_write, fs::perm_options::add);
     }},
};

TEST_F(KernelCacheTest, DamagedOrUntrustedBytesAreMadeAgainAndReplaced) {
  int produced = 0;
  auto produce = [&] {
    ++produced;
    return chars("the bytes");
  };
  for (const Damage& damage : kDamages) {
    SCOPED_TRACE(damage.name);
    fs::remove_all(directory);
    fs::remove(scratch.path() / "copy.kernel");
    { gk::KernelCache(directory).bytes("key", "the source", produce); }
    damage.apply(onlyEntry(directory));

    produced = 0;
    gk::KernelCache second(directory);
    EXPECT_EQ(chars("the bytes"), second.bytes("key", "the source", produce));
    EXPECT_EQ(1, produced);
    EXPECT_EQ("memoryHits=0 diskHits=0 compiles=1 rejected=1", statsText(second.stats()));

    gk::KernelCache third(directory);
    EXPECT_EQ(chars("the bytes"), third.bytes("key", "the source", produce));
    EXPECT_EQ("memoryHits=0 diskHits=1 compiles=0 rejected=0", statsText(third.stats()));
  }
}

// The same for shared objects, where loading a damaged or foreign one would crash or run another
// user's code.
TEST_F(KernelCacheTest, DamagedOrGroupWritableSharedObjectsAreCompiledAgain) {
  for (const Damage& damage : {kDamages[0], kDamages[8]}) {
    SCOPED_TRACE(damage.name);
    fs::remove_all(directory);
    { gk::KernelCache(directory).hostKernel(affineKernel()); }
    damage.apply(onlyEntry(directory));

    gk::KernelCache second(directory);
    EXPECT_EQ(0U, affineMismatches(second.hostKernel(affineKernel())));
    EXPECT_EQ("memoryHits=0 diskHits=0 compiles=1 rejected=1", statsText(second.stats()));
    struct stat status {};
    ASSERT_EQ(0, ::stat(onlyEntry(directory).c_str(), &status));
    EXPECT_EQ(0U, status.st_mode & 0077U) << "the fresh entry is the cache's own";
  }
}

TEST_F(KernelCacheTest, SharedObjectOfAnotherUserIsNeverLoaded) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file owned by another user";
  { gk::KernelCache(directory).hostKernel(affineKernel()); }
  fs::path entry = onlyEntry(directory);
  ASSERT_EQ(0, ::chown(entry.c_str(), 65534, 65534));

  gk::KernelCache second(directory);
  EXPECT_EQ(0U, affineMismatches(second.hostKernel(affineKernel())));
  EXPECT_EQ("memoryHits=0 diskHits=0 compiles=1 rejected=1", statsText(second.stats()));
  struct stat status {};
  ASSERT_EQ(0, ::stat(onlyEntry(directory).c_str(), &status));
  EXPECT_EQ(::geteuid(), status.st_uid) << "replaced by a fresh entry";
}

TEST_F(KernelCacheTest, DirectoryThatCannotBeMadeKeepsTheCacheInMemory) {
  writeText(scratch.path() / "file", "a file, not a directory");
  int produced = 0;
  auto produce = [&] {
    ++produced;
    return chars("bytes");
  };
  gk::KernelCache cache(scratch.path() / "file" / "cache");
  EXPECT_EQ(fs::path(), cache.directory());
  EXPECT_EQ((scratch.path() / "file" / "cache").string() + ": file on the way is not a directory",
            cache.memoryOnlyReason());
  EXPECT_EQ(chars("bytes"), cache.bytes("key", "source", produce));
  EXPECT_EQ(chars("bytes"), cache.bytes("key", "source", produce));
  EXPECT_EQ(1, produced);
  EXPECT_EQ("memoryHits=1 diskHits=0 compiles=1 rejected=0", statsText(cache.stats()));
}

// A directory of the user that the user cannot write, as a read-only home directory. Root writes
// anywhere, so as root the test runs the cache in a process of another user.
TEST_F(KernelCacheTest, ReadOnlyDirectoryKeepsTheCacheInMemory) {
  fs::create_directory(directory);
  if (::geteuid() == 0) {
    ASSERT_EQ(0, ::chown(scratch.path().c_str(), 65534, 65534));
    ASSERT_EQ(0, ::chown(directory.c_str(), 65534, 65534));
  }
  fs::permissions(directory, fs::perms::owner_read | fs::perms::owner_exec);
  if (::geteuid() == 0) {
    ClientRun run = runClient(directory, 2, "affine", "65534");
    ASSERT_TRUE(run.result.succeeded()) << run.result.output;
    EXPECT_EQ("memoryHits=1 diskHits=0 compiles=1 rejected=0", run.stats);
    EXPECT_EQ("", run.directory);
  } else {
    gk::KernelCache cache(directory);
    EXPECT_EQ(fs::path(), cache.directory());
    EXPECT_EQ(0U, affineMismatches(cache.hostKernel(affineKernel())));
    EXPECT_EQ(0U, affineMismatches(cache.hostKernel(affineKernel())));
    EXPECT_EQ("memoryHits=1 diskHits=0 compiles=1 rejected=0", statsText(cache.stats()));
  }
  EXPECT_TRUE(fs::is_empty(directory));
}

// The compiler's flags and identity are part of the key: a cache with other flags or another
// compiler program compiles anew and gets the code of its own flags, never the stale one.
TEST_F(KernelCacheTest, FlagsAndCompilerAreInTheKey) {
  gk::KernelSource source = affineKernel("offset_kernel");
  {
    gk::KernelCache cache(directory, {"", {"-DOFFSET=1"}});
    EXPECT_EQ(0U, affineMismatches(cache.hostKernel(source), 1));
  }
  {
    gk::KernelCache cache(directory, {"", {"-DOFFSET=7"}});
    EXPECT_EQ(0U, affineMismatches(cache.hostKernel(source), 7));
    EXPECT_EQ("memoryHits=0 diskHits=0 compiles=1 rejected=0", statsText(cache.stats()));
  }
  {
    gk::KernelCache cache(directory, {"", {"-DOFFSET=1"}});
    EXPECT_EQ(0U, affineMismatches(cache.hostKernel(source), 1));
    EXPECT_EQ("memoryHits=0 diskHits=1 compiles=0 rejected=0", statsText(cache.stats()));
  }
  // Another program: a link to the same compiler under another name resolves to the same file
  // and --version text, so it shares the entries; a wrapper is another compiler.
  fs::path wrapper = scratch.path() / "wrapped-c++";
  writeText(wrapper, "#!/bin/sh\nexec '" + gk::HostCompiler().program() + "' \"$@\"\n");
  fs::permissions(wrapper, fs::perms::owner_all);
  {
    gk::KernelCache cache(directory, {wrapper.string(), {"-DOFFSET=1"}});
    EXPECT_EQ(0U, affineMismatches(cache.hostKernel(source), 1));
    EXPECT_EQ("memoryHits=0 diskHits=0 compiles=1 rejected=0", statsText(cache.stats()));
  }
  EXPECT_EQ(3U, filesEndingIn(directory, ".kernel").size());
}

// The flags' effect on the key, held against HostCompiler::flags: one source under each choice
// of options and OpenMP is a new entry exactly when its flags are new, options that change no
// flag (a time limit) share the entry, and every entry gives the values of its own flags, from
// memory, from a new cache on the directory, and after the others.
TEST_F(KernelCacheTest, SourcesOfOtherFlagsAreOtherEntriesAndEqualFlagsShareOne) {
  gk::HostCompilerOptions portable;
  portable.portable = true;
  gk::HostCompilerOptions slow;
  slow.timeLimit = std::chrono::minutes(20);
  struct Case {
    const char* what;
    gk::HostCompilerOptions options;
    bool openmp;
    double offset;  // what the kernel adds
  };
  const std::vector<Case> cases = {
      {"the library's", {}, false, 2},
      {"with OpenMP", {}, true, 2},
      {"the caller's", {"", {"-DOFFSET=5"}}, false, 5},
      {"the caller's with OpenMP", {"", {"-DOFFSET=5"}}, true, 5},
      {"portable", portable, false, 2},
      {"a longer time limit", slow, false, 2},
  };
  for (int pass = 0; pass < 2; ++pass) {
    std::set<std::vector<std::string>> seen;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (pass == 0 ? ", first pass" : ", second pass"));
      gk::KernelSource source = affineKernel();
      source.openmp = c.openmp;
      const bool newFlags = seen.insert(gk::HostCompiler(c.options).flags(source)).second;
      gk::KernelCache cache(directory, c.options);
      gk::CompiledKernel kernel;
      try {
        kernel = cache.hostKernel(source);
      } catch (const gk::CompileError& error) {
        if (c.openmp && error.log().find("omp") != std::string::npos)
          GTEST_SKIP() << "the C++ compiler cannot build OpenMP code: " << error.what();
        throw;
      }
      EXPECT_EQ(0U, affineMismatches(kernel, c.offset));
      EXPECT_EQ(0U, affineMismatches(cache.hostKernel(source), c.offset));
      const bool compiled = pass == 0 && newFlags;
      EXPECT_EQ(compiled ? "memoryHits=1 diskHits=0 compiles=1 rejected=0"
                         : "memoryHits=1 diskHits=1 compiles=0 rejected=0",
                statsText(cache.stats()));
    }
    EXPECT_EQ(5U, seen.size());
  }
  EXPECT_EQ(5U, filesEndingIn(directory, ".kernel").size());
}

// Two machines of different processors sharing a directory: the same compiler program and flags
// resolve to different targets, which are different entries; each machine finds its own again.
// A wrapper reports the target named in a file (as -### would on each machine) and compiles with
// the real compiler. Each machine has a compiler file of its own: the wrapper is put in place
// anew (another inode) for each, so that the probe one machine's directory remembers is not
// taken for the other's.
TEST_F(KernelCacheTest, TwoResolvedTargetsAreTwoEntries) {
  const fs::path processor = scratch.path() / "processor";
  const fs::path wrapper = scratch.path() / "machine-c++";
  const fs::path written = scratch.path() / "machine-c++.new";
  const std::string program = gk::HostCompiler().program();
  const gk::KernelSource source = affineKernel();
  struct Case {
    const char* processor;
    const char* expected;
  };
  const Case cases[] = {
      {"cpu-one", "memoryHits=0 diskHits=0 compiles=1 rejected=0"},
      {"cpu-two", "memoryHits=0 diskHits=0 compiles=1 rejected=0"},
      {"cpu-one", "memoryHits=0 diskHits=1 compiles=0 rejected=0"},
      {"cpu-two", "memoryHits=0 diskHits=1 compiles=0 rejected=0"},
  };
  for (const Case& c : cases) {
    writeText(processor, c.processor);
    writeText(written,
              "#!/bin/sh\ncase \" $* \" in *' -### '*)\n  printf ' cc1plus -march=%s "
              "-mtune=%s\\n' \"$(cat '" +
                  processor.string() + "')\" \"$(cat '" + processor.string() +
                  "')\"; exit 0;;\nesac\nexec '" + program + "' \"$@\"\n");
    fs::permissions(written, fs::perms::owner_all);
    fs::rename(written, wrapper);
    gk::KernelCache cache(directory, {wrapper.string(), {}});
    EXPECT_EQ(0U, affineMismatches(cache.hostKernel(source)));
    EXPECT_EQ(c.expected, statsText(cache.stats())) << c.processor;
  }
  EXPECT_EQ(2U, filesEndingIn(directory, ".kernel").size());
}

// Sources made by hand without a key are told apart by their texts.
TEST_F(KernelCacheTest, SourcesWithoutAKeyAreKeyedByTheirText) {
  gk::KernelCache cache(directory);
  for (double offset : {3.0, 4.0}) {
    gk::KernelSource source = affineKernel();
    source.key.clear();
    source.text = "#define OFFSET " + std::to_string(offset) + "\n" + source.text;
    EXPECT_EQ(0U, affineMismatches(cache.hostKernel(source), offset));
  }
  EXPECT_EQ("memoryHits=0 diskHits=0 compiles=2 rejected=0", statsText(cache.stats()));
}

TEST_F(KernelCacheTest, LeastRecentlyUsedEntriesLeaveMemory) {
  std::vector<std::string> made;
  auto producer = [&](const std::string& key) {
    return [&made, key] {
      made.push_back(key);
      return chars("bytes of " + key);
    };
  };
  gk::KernelCache cache(directory, {}, 2);
  for (const char* key : {"a", "b", "a", "c", "a", "b"}) {
    EXPECT_EQ(chars(std::string("bytes of ") + key), cache.bytes(key, "", producer(key)));
  }
  // a b | a hit | c evicts b | a hit | b from disk, evicting c.
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), made);
  EXPECT_EQ("memoryHits=2 diskHits=1 compiles=3 rejected=0", statsText(cache.stats()));

  gk::KernelCache none({}, {}, 0);
  none.bytes("a", "", producer("a"));
  none.bytes("a", "", producer("a"));
  EXPECT_EQ("memoryHits=0 diskHits=0 compiles=2 rejected=0", statsText(none.stats()));
}

TEST_F(KernelCacheTest, FailuresAreNotCached) {
  gk::KernelCache cache(directory);
  gk::KernelSource broken = compile_test::hostSource("broken_kernel", "  undeclared_name = 1;\n");
  for (int attempt = 0; attempt < 2; ++attempt)
    EXPECT_THROW(cache.hostKernel(broken), gk::CompileError);
  EXPECT_EQ("memoryHits=0 diskHits=0 compiles=2 rejected=0", statsText(cache.stats()));
  EXPECT_THROW(
      cache.bytes("key", "", []() -> std::vector<char> { throw std::runtime_error("no"); }),
      std::runtime_error);
  EXPECT_EQ(chars("yes"), cache.bytes("key", "", [] { return chars("yes"); }));
  EXPECT_TRUE(filesEndingIn(directory, ".kernel").size() == 1);
  test_support::expectInvalidArgument(
      [&] { cache.hostKernel(compile_test::cudaSource("cuda_kernel")); }, "not a C++ kernel");
  test_support::expectInvalidArgument([&] { cache.ptx(affineKernel(), "sm_80"); },
                                      "kernel 'affine_kernel' is not a CUDA kernel");
}

// A `produce` that asks for its own entry would wait for itself: it is refused on the producing
// thread, the entry stays unmade, and other nesting still works.
TEST_F(KernelCacheTest, ProducerAskingForItsOwnEntryIsRefused) {
  gk::KernelCache cache(directory);
  gk::KernelCache other("");
  const struct {
    gk::KernelCache* inner;
    const char* outerKey;
    const char* innerKey;
    bool refused;
  } cases[] = {{&cache, "a", "a", true},
               {&cache, "b", "c", false},
               {&other, "d", "d", false},  // another cache's entry of the same key
               {&cache, "a", "a", true}};  // the refusal left nothing pending
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outerKey);
    const auto produce = [&] {
      std::vector<char> inner = c.inner->bytes(c.innerKey, "", [] { return chars("in"); });
      inner.push_back('!');
      return inner;
    };
    if (c.refused) {
      EXPECT_THROW(cache.bytes(c.outerKey, "", produce), std::logic_error);
    } else {
      EXPECT_EQ(chars("in!"), cache.bytes(c.outerKey, "", produce));
    }
  }
  EXPECT_EQ(chars("made"), cache.bytes("a", "", [] { return chars("made"); }));
}

// A cache given to a compiler as its store is the cache's bytes(): the same entries, in memory and
// on disk. No cache is no store, which makes the bytes on every call.
TEST_F(KernelCacheTest, CacheAsACompilersStoreKeepsItsOwnEntries) {
  int made = 0;
  const auto produce = [&made] { return chars("made " + std::to_string(++made)); };
  {
    gk::KernelCache cache(directory);
    const gk::ByteStore store = &cache;
    ASSERT_TRUE(store);
    EXPECT_EQ(chars("made 1"), store.bytes("program", "text", produce));
    EXPECT_EQ(chars("made 1"), cache.bytes("program", "text", produce));
    EXPECT_EQ(chars("made 1"), store.bytes("program", "text", produce));
    EXPECT_EQ("memoryHits=2 diskHits=0 compiles=1 rejected=0", statsText(cache.stats()));
  }
  {
    gk::KernelCache cache(directory);
    EXPECT_EQ(chars("made 1"), gk::ByteStore(&cache).bytes("program", "text", produce));
    EXPECT_EQ("memoryHits=0 diskHits=1 compiles=0 rejected=0", statsText(cache.stats()));
  }
  const gk::ByteStore none = static_cast<gk::KernelCache*>(nullptr);
  EXPECT_FALSE(none);
  EXPECT_EQ(chars("made 2"), none.bytes("program", "text", produce));
  EXPECT_EQ(chars("made 3"), gk::ByteStore().bytes("program", "text", produce));
}

// What a host edited in a source, or left out of a call, is refused before anything is compiled
// or loaded: no entry is written, and a library function named as the entry is never called.
TEST_F(KernelCacheTest, RefusesSourcesAndCallsItCannotServe) {
  gk::KernelCache cache(directory);
  for (const compile_test::InvalidName& c : compile_test::invalidNames()) {
    SCOPED_TRACE(c.name);
    gk::KernelSource source = affineKernel();
    source.name = c.name;
    test_support::expectInvalidArgument([&] { cache.hostKernel(source); }, c.expected);
  }
  gk::KernelSource foreign = compile_test::fusedKernel(gk::Target::cpp).source;
  foreign.name = "abort";
  for (int attempt = 0; attempt < 2; ++attempt)
    EXPECT_THROW(cache.hostKernel(foreign), gk::CompileError);
  test_support::expectInvalidArgument([&] { cache.bytes("key", "", {}); },
                                      "KernelCache::bytes: `produce` is empty");
  EXPECT_EQ("memoryHits=0 diskHits=0 compiles=2 rejected=0", statsText(cache.stats()));
  EXPECT_TRUE(filesEndingIn(directory, ".kernel").empty());
}

TEST_F(KernelCacheTest, PtxAndCubinAreEntriesOfTheirOwn) {
  if (!gk::NvrtcCompiler::available())
    GTEST_SKIP() << "NVRTC is not installed, the CUDA entries are not tested";
  gk::KernelSource source = compile_test::cudaSource("cached_cuda_kernel");
  std::string ptx;
  {
    gk::KernelCache cache(directory);
    ptx = cache.ptx(source, "sm_80");
    EXPECT_NE(std::string::npos, ptx.find(".entry cached_cuda_kernel"));
    EXPECT_EQ(ptx, cache.ptx(source, "sm_80"));
    std::vector<char> cubin = cache.cubin(source, "sm_80");
    EXPECT_EQ(
        "\x7f"
        "ELF",
        std::string(cubin.data(), 4));
    EXPECT_NE(ptx, cache.ptx(source, "sm_75"));
    EXPECT_EQ("memoryHits=1 diskHits=0 compiles=3 rejected=0", statsText(cache.stats()));
  }
  gk::KernelCache fresh(directory);
  EXPECT_EQ(ptx, fresh.ptx(source, "sm_80"));
  EXPECT_EQ("memoryHits=0 diskHits=1 compiles=0 rejected=0", statsText(fresh.stats()));
}

TEST_F(KernelCacheTest, DefaultDirectoryFollowsTheEnvironment) {
  struct Case {
    const char* cacheDir;
    const char* xdg;
    const char* home;
    const char* expected;
  };
  const Case cases[] = {
      {"/a/cache", "/xdg", "/home/u", "/a/cache"},
      {"", "/xdg", "/home/u", "/xdg/gpucompiler"},
      {nullptr, "relative/xdg", "/home/u", "/home/u/.cache/gpucompiler"},
      {nullptr, nullptr, "/home/u", "/home/u/.cache/gpucompiler"},
  };
  for (const Case& c : cases) {
    Environment environment(
        {{"GPUCOMPILER_CACHE_DIR", c.cacheDir}, {"XDG_CACHE_HOME", c.xdg}, {"HOME", c.home}});
    EXPECT_EQ(fs::path(c.expected), gk::KernelCache::defaultDirectory()) << c.expected;
  }
  // Made with mode 0700, missing parents too.
  fs::path nested = scratch.path() / "a" / "b";
  Environment environment({{"GPUCOMPILER_CACHE_DIR", nested.c_str()}});
  gk::KernelCache cache;
  EXPECT_EQ(nested, cache.directory());
  for (const fs::path& made : {scratch.path() / "a", nested}) {
    struct stat status {};
    ASSERT_EQ(0, ::stat(made.c_str(), &status));
    EXPECT_EQ(0700U, status.st_mode & 0777U) << made;
  }
}

// A directory another user could have a hand in keeps the cache in memory, and says why: nothing
// is written in it, nor through a symbolic link into the directory it names, nor below a
// directory on the way that another user could change. A link on the way that only the user (or
// root) could have made is followed.
struct DirectoryCase {
  const char* name;
  bool needsRoot;
  fs::path (*make)(const fs::path& base);  // makes what the cache is given, returns its path
  const char* reason;                      // what memoryOnlyReason() ends with; "" when used
};

fs::path madeDirectory(const fs::path& path, fs::perms mode) {
  fs::create_directories(path);
  fs::permissions(path, mode);
  return path;
}

// A directory of another user (65534).
fs::path othersDirectory(const fs::path& path, fs::perms mode) {
  madeDirectory(path, mode);
  EXPECT_EQ(0, ::chown(path.c_str(), 65534, 65534));
  return path;
}

// `link`, a symbolic link to <base>/real, the user's own directory of mode 0700.
fs::path linkedDirectory(const fs::path& base, const fs::path& link) {
  fs::create_directory_symlink(madeDirectory(base / "real", fs::perms::owner_all), link);
  return link;
}

constexpr fs::perms kOwnerGroup = fs::perms::owner_all | fs::perms::group_all;
constexpr fs::perms kSticky = fs::perms::all | fs::perms::sticky_bit;
constexpr const char* kOtherUsersLink =
    ": reached through a symbolic link (link) that another user can change";

const DirectoryCase kDirectoryCases[] = {
    {"our own directory open to all", false,
     [](const fs::path& b) { return madeDirectory(b / "cache", fs::perms::all); },
     ": writable by group or others"},
    {"our own directory open to the group", false,
     [](const fs::path& b) { return madeDirectory(b / "cache", kOwnerGroup); },
     ": writable by group or others"},
    {"another user's directory open to all", true,
     [](const fs::path& b) { return othersDirectory(b / "cache", fs::perms::all); },
     ": owned by another user"},
    {"another user's closed directory", true,
     [](const fs::path& b) { return othersDirectory(b / "cache", fs::perms::owner_all); },
     ": owned by another user"},
    {"a symbolic link to our own directory", false,
     [](const fs::path& b) { return linkedDirectory(b, b / "cache"); }, ": a symbolic link"},
    {"another user's symbolic link on the way", true,
     [](const fs::path& b) {
       const fs::path link = linkedDirectory(b, b / "link");
       EXPECT_EQ(0, ::lchown(link.c_str(), 65534, 65534));
       return link / "cache";
     },
     kOtherUsersLink},
    {"our symbolic link in a directory others can write", false,
     [](const fs::path& b) {
       return linkedDirectory(b, madeDirectory(b / "open", fs::perms::all) / "link") / "cache";
     },
     ": open on the way is writable by group or others"},
    {"a directory others can write on the way", false,
     [](const fs::path& b) {
       madeDirectory(b / "open", fs::perms::all);
       return madeDirectory(b / "open" / "cache", fs::perms::owner_all);
     },
     ": open on the way is writable by group or others"},
    {"another user's directory on the way", true,
     [](const fs::path& b) {
       othersDirectory(b / "theirs", fs::perms::owner_all | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read |
                                         fs::perms::others_exec);
       return madeDirectory(b / "theirs" / "cache", fs::perms::owner_all);
     },
     ": theirs on the way is owned by another user"},
    {"our own sticky directory open to all", false,
     [](const fs::path& b) { return madeDirectory(b / "cache", kSticky); },
     ": writable by group or others"},
    {"our symbolic link in a sticky directory of another user", true,
     [](const fs::path& b) {
       return linkedDirectory(b, othersDirectory(b / "sticky", kSticky) / "link") / "cache";
     },
     ": sticky on the way is owned by another user"},
    {"our symbolic link in our own directory", false,
     [](const fs::path& b) { return linkedDirectory(b, b / "link") / "cache"; }, ""},
    {"our symbolic link in a sticky directory open to all, as /tmp is", false,
     [](const fs::path& b) {
       return linkedDirectory(b, madeDirectory(b / "sticky", kSticky) / "link") / "cache";
     },
     ""},
};

TEST_F(KernelCacheTest, DirectoriesOthersCouldChangeKeepTheCacheInMemory) {
  int index = 0;
  for (const DirectoryCase& c : kDirectoryCases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && ::geteuid() != 0) continue;  // a file of another user needs root
    const fs::path base = scratch.path() / ("case" + std::to_string(index++));
    fs::create_directory(base);
    const fs::path given = c.make(base);
    gk::KernelCache cache(given);
    EXPECT_EQ(chars("bytes"), cache.bytes("key", "source", [] { return chars("bytes"); }));
    EXPECT_EQ(chars("bytes"), cache.bytes("key", "source", [] { return chars("bytes"); }));
    EXPECT_EQ("memoryHits=1 diskHits=0 compiles=1 rejected=0", statsText(cache.stats()));
    std::size_t written = 0;
    for (const auto& entry : fs::recursive_directory_iterator(base))
      if (entry.is_regular_file() && !entry.is_symlink()) ++written;
    if (c.reason[0] == '\0') {
      EXPECT_EQ(given, cache.directory());
      EXPECT_EQ("", cache.memoryOnlyReason());
      EXPECT_EQ(3U, written) << "the entry, its source and the counters";
    } else {
      EXPECT_EQ(fs::path(), cache.directory());
      EXPECT_EQ(given.string() + c.reason, cache.memoryOnlyReason());
      EXPECT_EQ(0U, written);
    }
  }
}

// A source whose text was edited under the key it had is another entry, in memory and on disk:
// neither gets the other's kernel, and a later process asking for the first text gets its own.
TEST_F(KernelCacheTest, EditedTextUnderTheSameKeyGetsItsOwnKernel) {
  const gk::KernelSource genuine = affineKernel();
  gk::KernelSource edited = genuine;
  edited.text = "#define OFFSET 5\n" + genuine.text;
  {
    gk::KernelCache cache(directory);
    EXPECT_EQ(0U, affineMismatches(cache.hostKernel(edited), 5));
    EXPECT_EQ(0U, affineMismatches(cache.hostKernel(genuine), 2));
    EXPECT_EQ(0U, affineMismatches(cache.hostKernel(edited), 5));
    EXPECT_EQ("memoryHits=1 diskHits=0 compiles=2 rejected=0", statsText(cache.stats()));
  }
  const fs::path other = scratch.path() / "other";
  { EXPECT_EQ(0U, affineMismatches(gk::KernelCache(other).hostKernel(edited), 5)); }
  // The client asks for the genuine kernel and checks its values.
  ClientRun later = runClient(other, 1);
  ASSERT_TRUE(later.result.succeeded()) << later.result.output;
  EXPECT_EQ("memoryHits=0 diskHits=0 compiles=1 rejected=0", later.stats);
  gk::KernelCache third(other);
  EXPECT_EQ(0U, affineMismatches(third.hostKernel(edited), 5));
  EXPECT_EQ(0U, affineMismatches(third.hostKernel(genuine), 2));
  EXPECT_EQ("memoryHits=0 diskHits=2 compiles=0 rejected=0", statsText(third.stats()));
  // Bytes under one key with two sources are two entries too.
  EXPECT_EQ(chars("one"), third.bytes("key", "source one", [] { return chars("one"); }));
  EXPECT_EQ(chars("two"), third.bytes("key", "source two", [] { return chars("two"); }));
}

// New entries past the limit push out the least recently used ones, written or read: the entries
// never take more than the limit, the newest and the one kept in use stay, and they are spread
// over folders named by their first two digits.
TEST_F(KernelCacheTest, SizeLimitHoldsUnderAStreamOfNewKernels) {
  constexpr std::uint64_t kLimit = 64U << 10U;  // about 20 entries of 3 KB
  const std::string source(1000, 's');
  int produced = 0;
  const auto produce = [&produced](int n) {
    return [&produced, n] {
      ++produced;
      return chars(std::string(2000, static_cast<char>('a' + n % 26)));
    };
  };
  const auto key = [](int n) { return "kernel " + std::to_string(n); };
  gk::KernelCache cache(directory, {}, 0, kLimit);
  EXPECT_EQ(kLimit, cache.maxSize());
  for (int n = 0; n < 200; ++n) {
    cache.bytes(key(n), source, produce(n));
    ASSERT_LE(entryBytes(directory), kLimit) << "after entry " << n;
    if (n % 10 == 0) {
      gk::KernelCache reader(directory, {}, 0, kLimit);
      reader.bytes(key(0), source, produce(0));
      EXPECT_EQ(1U, reader.stats().diskHits) << "entry 0 is still there after entry " << n;
    }
  }
  EXPECT_LT(kLimit - kLimit / 4, entryBytes(directory)) << "the limit is used, not far undercut";

  gk::KernelCache later(directory, {}, 0, kLimit);
  produced = 0;
  for (int n : {0, 199, 198, 190}) later.bytes(key(n), source, produce(n));
  EXPECT_EQ(0, produced);
  later.bytes(key(1), source, produce(1));
  EXPECT_EQ(1, produced) << "the oldest entry not in use is gone";

  std::set<std::string> folders;
  for (const fs::path& entry : filesEndingIn(directory, ".kernel")) {
    EXPECT_EQ(entry.filename().string().substr(0, 2), entry.parent_path().filename().string());
    folders.insert(entry.parent_path().filename().string());
  }
  EXPECT_LT(8U, folders.size());
}

// A value that is not a size keeps the default, and maxSizeReason() says so: what was given and
// what is wrong with it.
TEST_F(KernelCacheTest, SizeLimitFollowsTheEnvironmentUnlessGiven) {
  constexpr std::uint64_t kDefault = gk::KernelCache::defaultMaxSize;
  EXPECT_EQ(std::uint64_t{256} << 20U, kDefault);
  constexpr const char* kNotASize = "not a size (digits, then optionally K, M, G, T, P or E)";
  constexpr const char* kTooLarge = "2^64 bytes or more";
  const struct {
    const char* value;
    std::uint64_t expected;
    const char* problem;  // "" when the value is taken or there is none
  } cases[] = {
      {"300M", std::uint64_t{300} << 20U, ""},
      {"2G", std::uint64_t{2} << 30U, ""},
      {"64KiB", 65536, ""},
      {"65536", 65536, ""},
      {"1t", std::uint64_t{1} << 40U, ""},
      {"2GB", std::uint64_t{2} << 30U, ""},
      {"3P", std::uint64_t{3} << 50U, ""},
      {"15EiB", std::uint64_t{15} << 60U, ""},
      {"18446744073709551615", 18446744073709551615U, ""},
      {"1.5G", kDefault, kNotASize},
      {"1e9", kDefault, kNotASize},
      {"-1", kDefault, kNotASize},
      {"-5M", kDefault, kNotASize},
      {" 5M", kDefault, kNotASize},
      {"5M ", kDefault, kNotASize},
      {"+5M", kDefault, kNotASize},
      {"lots", kDefault, kNotASize},
      {"5MM", kDefault, kNotASize},
      {"0", kDefault, "not a size above 0"},
      {"0G", kDefault, "not a size above 0"},
      {"16E", kDefault, kTooLarge},
      {"20000000000T", kDefault, kTooLarge},
      {"18446744073709551616", kDefault, kTooLarge},
      {"", kDefault, ""},
      {nullptr, kDefault, ""},
  };
  for (const auto& c : cases) {
    Environment environment({{"GPUCOMPILER_CACHE_MAX_SIZE", c.value}});
    const gk::KernelCache cache("");
    const char* shown = c.value != nullptr ? c.value : "(unset)";
    EXPECT_EQ(c.expected, cache.maxSize()) << shown;
    const std::string reason = *c.problem == '\0'
                                   ? std::string()
                                   : std::string("GPUCOMPILER_CACHE_MAX_SIZE '") + c.value +
                                         "': " + c.problem + "; the default 256M is used";
    EXPECT_EQ(reason, cache.maxSizeReason()) << shown;
  }
  // Control characters are shown, not written to the terminal.
  {
    Environment environment({{"GPUCOMPILER_CACHE_MAX_SIZE", "5\x1b[2J"}});
    EXPECT_EQ(std::string("GPUCOMPILER_CACHE_MAX_SIZE '5\\x1b[2J': ") + kNotASize +
                  "; the default 256M is used",
              gk::KernelCache("").maxSizeReason());
  }
  // A size given to the constructor is taken, and the variable is not read.
  for (const char* value : {"300M", "1.5G"}) {
    Environment environment({{"GPUCOMPILER_CACHE_MAX_SIZE", value}});
    const gk::KernelCache cache("", {}, 1, 4096);
    EXPECT_EQ(4096U, cache.maxSize()) << value;
    EXPECT_EQ("", cache.maxSizeReason()) << value;
  }
}

// What a writer leaves when it is killed halfway is removed once its process is gone: by the next
// write to the same folder, and by every look over the whole directory (a write past the limit,
// gpucompiler-cache). Files of running writers and names the cache does not write stay; a file
// whose writer cannot be told (another pid namespace, an older library's bare pid) stays until
// it is an hour old.
TEST_F(KernelCacheTest, FilesOfGoneWritersAreRemoved) {
  const auto produce = [] { return chars("the bytes"); };
  { gk::KernelCache(directory).bytes("key", "source", produce); }
  const fs::path kernel = onlyEntry(directory);
  const fs::path folder = kernel.parent_path();
  const std::string name = kernel.stem().string();
  const fs::path otherFolder = directory / (folder.filename() == "00" ? "01" : "00");
  fs::create_directory(otherFolder);
  fs::permissions(otherFolder, fs::perms::owner_all);

  // Writers are named by their tag, <pid namespace>-<pid>.
  const std::string bareGone = std::to_string(goneProcess());
  const std::string ours = gk::detail::pidNamespace();
  const std::string gone = ours + "-" + bareGone;
  const std::string running = gk::detail::writerTag();
  // The same pid in another pid namespace, where it may be a running writer of another container.
  const std::string elsewhere = std::to_string(std::stoull(ours) + 1) + "-" + bareGone;
  const struct {
    fs::path file;
    bool old;           // last written two hours ago
    bool afterWrite;    // still there after a write to `folder`
    bool afterCommand;  // still there after gpucompiler-cache --stats
  } planted[] = {
      {folder / ("." + name + ".kernel." + gone + ".0"), false, false, false},
      {folder / ("." + name + ".source." + gone + ".1"), false, false, false},
      {folder / ("." + name + ".kernel." + running + ".999"), false, true, true},
      {folder / ("." + name + ".kernel." + elsewhere + ".2"), false, true, true},
      {folder / ("." + name + ".source." + elsewhere + ".3"), true, false, false},
      // An older library's bare pid names no namespace: judged by age, as mkstemp's names are.
      {folder / ("." + name + ".kernel." + bareGone + ".4"), false, true, true},
      {folder / ("." + name + ".source." + bareGone + ".5"), true, false, false},
      {folder / ("." + name + ".kernel.Ab12Cd"), false, true, true},  // mkstemp's, fresh
      {folder / ("." + name + ".source.Xy34Zw"), true, false, false},
      {folder / ".notes", true, true, true},
      {otherFolder / ("." + name + ".kernel." + gone + ".0"), false, true, false},
      {directory / (".probe." + gone + ".0"), false, false, false},
      {directory / ".keep", true, true, true},
  };
  for (const auto& p : planted) {
    writeText(p.file, std::string(1000, 'x'));
    if (p.old)
      fs::last_write_time(p.file, fs::file_time_type::clock::now() - std::chrono::hours(2));
  }
  fs::remove(kernel);  // so that the next cache writes the entry again
  {
    gk::KernelCache cache(directory);
    cache.bytes("key", "source", produce);
    EXPECT_EQ("memoryHits=0 diskHits=0 compiles=1 rejected=0", statsText(cache.stats()));
  }
  for (const auto& p : planted) EXPECT_EQ(p.afterWrite, fs::exists(p.file)) << p.file;
  gk::detail::ProcessResult stats = runCommand({"--dir", directory.string(), "--stats"});
  EXPECT_TRUE(stats.succeeded()) << stats.output;
  for (const auto& p : planted) EXPECT_EQ(p.afterCommand, fs::exists(p.file)) << p.file;
}

// Writers killed at random points of writing 2.5 MB entries, past a limit of 8 MB: what each one
// left is removed by the next, so the files being written never pile up, and the entries stay
// within the limit.
TEST_F(KernelCacheTest, WritersKilledHalfwayLeaveNothingThatGrows) {
  constexpr std::uint64_t kLimit = 8U << 20U;
  std::mt19937 random(20);
  for (int round = 0; round < 12; ++round) {
    RunningChild writer(
        {KERNEL_CACHE_WRITER, directory.string(), std::to_string(kLimit), "2097152"});
    ASSERT_EQ("wrote 0", writer.readLine()) << "round " << round;
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    writer.kill();
    // Its first write went past the limit and looked over the directory: what remains being
    // written is its own last write.
    if (round >= 3) {
      EXPECT_GE(2U, dotFiles(directory).size()) << "round " << round;
    }
    EXPECT_GE(kLimit, entryBytes(directory)) << "round " << round;
  }
  gk::detail::ProcessResult stats = runCommand({"--dir", directory.string(), "--stats"});
  EXPECT_TRUE(stats.succeeded()) << stats.output;
  EXPECT_TRUE(dotFiles(directory).empty());
}

// A probe record half written by a process that is gone is removed when a cache opens the
// directory; one of a running writer is left to it.
TEST_F(KernelCacheTest, ProbeRecordsOfKilledWritersAreRemoved) {
  gk::KernelCache(directory).hostKernel(affineKernel());
  const std::vector<fs::path> records = filesEndingIn(directory, ".compiler");
  ASSERT_EQ(1U, records.size());
  const std::string name = records.front().filename().string();
  const gk::detail::ProcessResult gone =
      gk::detail::runProcess("/bin/sh", {"/bin/sh", "-c", "echo $$"});
  ASSERT_TRUE(gone.succeeded()) << gone.output;
  const fs::path dead = directory / ("." + name + "." + gk::detail::pidNamespace() + "-" +
                                     std::to_string(std::stoi(gone.output)) + ".0");
  const fs::path running = directory / ("." + name + "." + gk::detail::writerTag() + ".999");
  writeText(dead, "gpucompiler compiler record 1\n");
  writeText(running, "gpucompiler compiler record 1\n");
  gk::KernelCache cache(directory);
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(running));
  fs::remove(running);
}

// A disk hit loads the shared object from a sealed memory file: it makes nothing in $TMPDIR, so a
// process killed during one leaves nothing there.
TEST_F(KernelCacheTest, DiskHitsLeaveNoFilesBehind) {
  const fs::path temporary = madeDirectory(scratch.path() / "tmp", fs::perms::owner_all);
  Environment environment({{"TMPDIR", temporary.c_str()}});
  const gk::KernelSource first = affineKernel("first_kernel");
  const gk::KernelSource second = affineKernel("second_kernel");
  {
    gk::KernelCache cache(directory);
    cache.hostKernel(first);
    cache.hostKernel(second);
  }
  gk::KernelCache cache(directory);
  EXPECT_EQ(0U, affineMismatches(cache.hostKernel(first)));  // finds the compiler too
  const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, temporary.c_str(), past, 0));
  EXPECT_EQ(0U, affineMismatches(cache.hostKernel(second)));
  EXPECT_EQ("memoryHits=0 diskHits=2 compiles=0 rejected=0", statsText(cache.stats()));
  struct stat status {};
  ASSERT_EQ(0, ::stat(temporary.c_str(), &status));
  EXPECT_EQ(1000000000, status.st_mtim.tv_sec) << "something was made and removed in $TMPDIR";
  EXPECT_TRUE(fs::is_empty(temporary));
}

// Ends the test process with a message when it is not dismissed in time: a test of a wait that
// must end fails instead of hanging.
class Watchdog {
 public:
  explicit Watchdog(const char* what)
      : thread_([this, what] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!done_.wait_for(lock, 120s, [this] { return dismissed_; })) {
            std::fprintf(stderr, "the test hung: %s\n", what);
            std::_Exit(1);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      dismissed_ = true;
    }
    done_.notify_one();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool dismissed_ = false;
  std::thread thread_;
};

// Threads whose `produce` each ask for the entry the next one is making, in a ring, would wait
// for each other for ever: the wait that closes the ring is refused, and each of them fails.
TEST_F(KernelCacheTest, ProducersOnThreadsAskingForEachOthersEntriesAreRefused) {
  gk::KernelCache cache(directory);
  for (int ring : {2, 3}) {
    SCOPED_TRACE(ring);
    Watchdog watchdog("the producers wait for each other");
    std::atomic<int> producing{0};
    std::vector<std::string> outcomes(static_cast<std::size_t>(ring));
    std::vector<std::thread> threads;
    for (int t = 0; t < ring; ++t) {
      threads.emplace_back([&, t] {
        const std::string mine = std::to_string(ring) + "-" + std::to_string(t);
        const std::string next = std::to_string(ring) + "-" + std::to_string((t + 1) % ring);
        try {
          cache.bytes(mine, "", [&] {
            producing.fetch_add(1);
            while (producing.load() < ring) std::this_thread::yield();
            return cache.bytes(next, "", [] { return chars("never made"); });
          });
          outcomes[static_cast<std::size_t>(t)] = "made";
        } catch (const std::logic_error& error) {
          outcomes[static_cast<std::size_t>(t)] =
              std::string(error.what()).find("the wait would never end") != std::string::npos
                  ? "refused"
                  : error.what();
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(std::vector<std::string>(static_cast<std::size_t>(ring), "refused"), outcomes);
  }
  // Nothing is left pending: the entries can be made.
  EXPECT_EQ(chars("made"), cache.bytes("2-0", "", [] { return chars("made"); }));
  EXPECT_EQ(chars("made"), cache.bytes("2-1", "", [] { return chars("made"); }));
}

// The threads that wait for a compile past its time limit get its error.
TEST_F(KernelCacheTest, CompilePastItsTimeLimitFailsForEveryWaitingThread) {
  const fs::path wrapper = scratch.path() / "slow-c++";
  compile_test::writeProgram(
      wrapper, "#!/bin/sh\n[ \"$1\" = --version ] && { echo slow 1.0; exit 0; }\nexec sleep 30\n");
  gk::HostCompilerOptions options{wrapper.string(), {}};
  options.timeLimit = 1s;
  gk::KernelCache cache(directory, options);
  const gk::KernelSource source = affineKernel("slow_cached_kernel");
  std::atomic<int> ready{0};
  std::vector<std::string> errors(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < errors.size(); ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < 8) std::this_thread::yield();
      errors[t] = compile_test::compileErrorOf([&] { cache.hostKernel(source); });
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_NE(std::string::npos,
            errors[0].find("on kernel 'slow_cached_kernel' was killed at its time limit of 1 s"))
      << errors[0];
  EXPECT_EQ(std::vector<std::string>(errors.size(), errors[0]), errors);
  EXPECT_EQ("memoryHits=0 diskHits=0 compiles=1 rejected=0", statsText(cache.stats()));
  EXPECT_TRUE(filesEndingIn(directory, ".kernel").empty());
}

// A compile cancelled while eight threads wait for it: every one gets CompileCancelled at once,
// nothing is kept in memory or on disk, and the next request compiles. The wrapper sleeps before
// compiling while the file `slow` exists.
TEST_F(KernelCacheTest, CancelledCompileFailsForEveryWaitingThreadAndIsNotKept) {
  const fs::path slow = scratch.path() / "slow";
  const fs::path started = scratch.path() / "started";
  const fs::path wrapper = scratch.path() / "sleepy-c++";
  const std::string real = gk::HostCompiler().program();
  compile_test::writeProgram(
      wrapper, "#!/bin/sh\ncase \" $* \" in *' --version '*|*' -### '*) exec '" + real +
                   "' \"$@\";; esac\n[ -e '" + slow.string() + "' ] && { : > '" + started.string() +
                   "'; sleep 30; }\nexec '" + real + "' \"$@\"\n");
  std::atomic<bool> cancel{false};
  gk::HostCompilerOptions options{wrapper.string(), {}};
  options.cancelled = [&] { return cancel.load(); };
  gk::KernelCache cache(directory, options);
  const gk::KernelSource source = affineKernel("cancelled_cached_kernel");
  // The compiler's probes and a first kernel, before the threads.
  EXPECT_EQ(0U, affineMismatches(cache.hostKernel(affineKernel("first_kernel"))));
  writeText(slow, "");

  std::atomic<int> ready{0};
  std::vector<std::string> errors(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < errors.size(); ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < 8) std::this_thread::yield();
      errors[t] = compile_test::cancelledErrorOf([&] { cache.hostKernel(source); });
    });
  }
  for (int i = 0; i < 3000 && !fs::exists(started); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(started)) << "the compile did not start";
  std::this_thread::sleep_for(100ms);  // the other threads are waiting by now
  const auto cancelledAt = std::chrono::steady_clock::now();
  cancel = true;
  for (std::thread& thread : threads) thread.join();
  EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, 10s)
      << "the waits outlasted the cancel";
  EXPECT_NE(std::string::npos, errors[0].find("on kernel 'cancelled_cached_kernel' was cancelled "
                                              "(HostCompilerOptions::cancelled)"))
      << errors[0];
  EXPECT_EQ(std::vector<std::string>(errors.size(), errors[0]), errors);
  EXPECT_EQ("memoryHits=0 diskHits=0 compiles=2 rejected=0", statsText(cache.stats()));
  EXPECT_EQ(1U, filesEndingIn(directory, ".kernel").size());

  // Neither in memory nor on disk: compiled again.
  cancel = false;
  fs::remove(slow);
  EXPECT_EQ(0U, affineMismatches(cache.hostKernel(source)));
  EXPECT_EQ("memoryHits=0 diskHits=0 compiles=3 rejected=0", statsText(cache.stats()));
  EXPECT_EQ(2U, filesEndingIn(directory, ".kernel").size());
}

// The CUDA entries refuse the names NVRTC refuses, also where an entry of that name could be on
// disk: the name is checked before anything is looked up.
TEST_F(KernelCacheTest, PtxAndCubinRefuseEntryNamesThatAreNotCIdentifiers) {
  gk::KernelCache cache(directory);
  struct Case {
    std::string name;
    std::string expected;
  };
  const Case cases[] = {
      {"", "gpucompiler::kernels::KernelCache: the kernel has no name"},
      {"../../tmp/x",
       "gpucompiler::kernels::KernelCache: kernel '../../tmp/x': the name is not a C identifier"},
      {"$(id)",
       "gpucompiler::kernels::KernelCache: kernel '$(id)': the name is not a C identifier"},
      {"a b", "kernel 'a b': the name is not a C identifier"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gk::KernelSource source = compile_test::cudaSource("cuda_kernel");
    source.name = c.name;
    test_support::expectInvalidArgument([&] { cache.ptx(source, "sm_80"); }, c.expected);
    test_support::expectInvalidArgument([&] { cache.cubin(source, "sm_80"); }, c.expected);
  }
  EXPECT_EQ("memoryHits=0 diskHits=0 compiles=0 rejected=0", statsText(cache.stats()));
}

// The private directories of the compiles in $TMPDIR.
std::vector<fs::path> compileDirectories(const fs::path& tmpdir) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(tmpdir))
    if (entry.path().filename().string().rfind("gpucompiler-cxx-", 0) == 0)
      found.push_back(entry.path());
  return found;
}

// Processes killed while they compile leave their private directories behind; the next process
// that compiles removes them, so that they never pile up.
TEST_F(KernelCacheTest, ProcessesKilledDuringCompilesLeaveNothingThatGrows) {
  const fs::path tmpdir = scratch.path() / "tmp";
  fs::create_directory(tmpdir);
  fs::permissions(tmpdir, fs::perms::owner_all);
  // A compiler that says where it runs and sleeps, so that the client is killed mid-compile.
  const fs::path started = scratch.path() / "started";
  const fs::path wrapper = scratch.path() / "sleeping-c++";
  compile_test::writeProgram(wrapper,
                             "#!/bin/sh\n[ \"$1\" = --version ] && { echo sleepy 1.0; exit 0; }\n"
                             "echo $$ >> '" +
                                 started.string() + "'\nexec sleep 30\n");
  Environment environment({{"TMPDIR", tmpdir.c_str()}, {"CXX", wrapper.c_str()}});
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    fs::remove(started);
    std::string program = KERNEL_CACHE_CLIENT;
    std::vector<std::string> arguments = {program, "", "1", "affine"};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t client = 0;
    ASSERT_EQ(0, ::posix_spawn(&client, program.c_str(), nullptr, nullptr, argv.data(), environ));
    for (int i = 0; i < 3000 && readText(started).empty(); ++i) std::this_thread::sleep_for(10ms);
    const std::string compiler = readText(started);
    ::kill(client, SIGKILL);
    int status = 0;
    ASSERT_EQ(client, ::waitpid(client, &status, 0));
    ASSERT_FALSE(compiler.empty()) << "the client never started its compiler";
    ::kill(std::stoi(compiler), SIGKILL);
    // The killed client's directory, at most: the earlier ones are gone.
    EXPECT_GE(1U, compileDirectories(tmpdir).size());
  }
  Environment realCompiler({{"CXX", nullptr}});
  ClientRun last = runClient("", 1);
  ASSERT_TRUE(last.result.succeeded()) << last.result.output;
  EXPECT_EQ(std::vector<fs::path>(), compileDirectories(tmpdir));
}

// A compiler that notes each of its runs in a file, one word a line (version, target, compile),
// and compiles with the real compiler.
class CountingCompiler {
 public:
  explicit CountingCompiler(const fs::path& folder)
      : program_(folder / "counting-c++"), runs_(folder / "runs") {
    write(program_);
  }

  const fs::path& program() const { return program_; }
  // The runs noted since the last call, one word each.
  std::string newRuns() {
    const std::string all = readText(runs_);
    std::string fresh = all.substr(std::min(seen_, all.size()));
    seen_ = all.size();
    for (char& c : fresh) c = c == '\n' ? ' ' : c;
    return fresh;
  }
  // Puts the same program in place anew: another file (inode and times) of the same text.
  void replace() const {
    const fs::path next = program_.string() + ".new";
    write(next);
    fs::rename(next, program_);
    settle();
  }
  // Sets its times to now, as touch does.
  void touch() const {
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, program_.c_str(), nullptr, 0));
    settle();
  }
  // Waits until the file's change time is older than the clock's tick: only then does a cache
  // remember its probe (a later change of the file could not keep its times).
  void settle() const {
    for (;;) {
      struct stat status {};
      timespec now{};
      ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
      ASSERT_EQ(0, ::stat(program_.c_str(), &status));
      ASSERT_NE(0, status.st_ctim.tv_nsec) << "a file system of whole seconds";
      if (status.st_ctim.tv_sec < now.tv_sec ||
          (status.st_ctim.tv_sec == now.tv_sec && status.st_ctim.tv_nsec < now.tv_nsec))
        return;
      std::this_thread::sleep_for(1ms);
    }
  }

 private:
  void write(const fs::path& path) const {
    compile_test::writeProgram(path,
                               "#!/bin/sh\ncase \" $* \" in\n"
                               "  *' --version '*) echo version >> '" +
                                   runs_.string() +
                                   "';;\n"
                                   "  *' -### '*) echo target >> '" +
                                   runs_.string() +
                                   "';;\n"
                                   "  *) echo compile >> '" +
                                   runs_.string() + "';;\nesac\nexec '" + real_ + "' \"$@\"\n");
  }

  std::string real_ = gk::HostCompiler().program();
  fs::path program_;
  fs::path runs_;
  std::size_t seen_ = 0;
};

// A second cache over the same directory takes what the compiler said of itself from there: it
// does not run the compiler to find its kernel on disk. A cache in memory only asks it anew.
TEST_F(KernelCacheTest, RememberedProbeSparesTheCompilerRuns) {
  CountingCompiler compiler(scratch.path());
  compiler.settle();
  const gk::HostCompilerOptions options{compiler.program().string(), {}};
  {
    gk::KernelCache cache(directory, options);
    EXPECT_EQ(0U, affineMismatches(cache.hostKernel(affineKernel())));
  }
  EXPECT_EQ("version target compile ", compiler.newRuns());
  EXPECT_EQ(1U, filesEndingIn(directory, ".compiler").size());
  for (int round = 0; round < 2; ++round) {
    gk::KernelCache cache(directory, options);
    EXPECT_EQ(0U, affineMismatches(cache.hostKernel(affineKernel())));
    EXPECT_EQ("memoryHits=0 diskHits=1 compiles=0 rejected=0", statsText(cache.stats()));
    EXPECT_EQ("", compiler.newRuns()) << round;
  }
  gk::KernelCache memoryOnly({}, options);
  EXPECT_EQ(0U, affineMismatches(memoryOnly.hostKernel(affineKernel())));
  EXPECT_EQ("version target compile ", compiler.newRuns());
}

// The compiler is asked again when its file is touched or replaced, or the flags change; what it
// says then is remembered in turn.
TEST_F(KernelCacheTest, ProbeIsMadeAgainWhenTheCompilerFileOrTheFlagsChange) {
  CountingCompiler compiler(scratch.path());
  compiler.settle();
  struct Row {
    const char* change;
    std::vector<std::string> flags;
    const char* firstRuns;  // of the first cache after the change
    const char* stats;      // of that cache
  };
  const Row rows[] = {
      {"none", {}, "version target compile ", "memoryHits=0 diskHits=0 compiles=1 rejected=0"},
      {"touched", {}, "version target ", "memoryHits=0 diskHits=1 compiles=0 rejected=0"},
      {"replaced", {}, "version target ", "memoryHits=0 diskHits=1 compiles=0 rejected=0"},
      {"other flags",
       {"-DOFFSET=2"},
       "version target compile ",
       "memoryHits=0 diskHits=0 compiles=1 rejected=0"},
      {"back to the first flags", {}, "", "memoryHits=0 diskHits=1 compiles=0 rejected=0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.change);
    if (std::string(row.change) == "touched") compiler.touch();
    if (std::string(row.change) == "replaced") compiler.replace();
    const gk::HostCompilerOptions options{compiler.program().string(), row.flags};
    {
      gk::KernelCache cache(directory, options);
      EXPECT_EQ(0U, affineMismatches(cache.hostKernel(affineKernel())));
      EXPECT_EQ(row.stats, statsText(cache.stats()));
    }
    EXPECT_EQ(row.firstRuns, compiler.newRuns());
    gk::KernelCache again(directory, options);
    EXPECT_EQ(0U, affineMismatches(again.hostKernel(affineKernel())));
    EXPECT_EQ("", compiler.newRuns());
  }
}

// A record of the probe that is damaged, of another record, writable by others or owned by
// another user is not used: the compiler is asked again, and the record is replaced by one the
// next cache uses.
TEST_F(KernelCacheTest, DamagedOrForeignProbeRecordIsIgnoredAndRewritten) {
  CountingCompiler compiler(scratch.path());
  compiler.settle();
  const gk::HostCompilerOptions options{compiler.program().string(), {}};
  const gk::HostCompilerOptions otherFlags{compiler.program().string(), {"-DOFFSET=2"}};
  gk::KernelCache(directory, otherFlags).hostKernel(affineKernel());
  std::vector<fs::path> records = filesEndingIn(directory, ".compiler");
  ASSERT_EQ(1U, records.size());
  const std::string otherBytes = readText(records.front());
  gk::KernelCache(directory, options).hostKernel(affineKernel());
  compiler.newRuns();
  fs::path record;
  for (const fs::path& file : filesEndingIn(directory, ".compiler"))
    if (readText(file) != otherBytes) record = file;
  ASSERT_FALSE(record.empty());

  struct Row {
    const char* damage;
    bool needsRoot;
  };
  const Row rows[] = {
      {"truncated", false},          {"a byte changed", false},       {"another record's", false},
      {"writable by others", false}, {"owned by another user", true}, {"a directory", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.damage);
    if (row.needsRoot && ::geteuid() != 0) continue;  // a file of another user needs root
    const std::string damage = row.damage;
    std::string bytes = readText(record);
    if (damage == "truncated") writeText(record, bytes.substr(0, bytes.size() - 10));
    if (damage == "a byte changed") {
      // In the target's text, which the record's digest alone can tell from a true one.
      const std::size_t at = bytes.rfind("-m");
      ASSERT_NE(std::string::npos, at);
      bytes[at + 1] = 'l';
      writeText(record, bytes);
    }
    if (damage == "another record's") writeText(record, otherBytes);
    if (damage == "writable by others") fs::permissions(record, fs::perms::all);
    if (damage == "owned by another user") {
      ASSERT_EQ(0, ::chown(record.c_str(), 65534, 65534));
    }
    if (damage == "a directory") {
      fs::remove(record);
      fs::create_directory(record);
    }
    {
      gk::KernelCache cache(directory, options);
      EXPECT_EQ(0U, affineMismatches(cache.hostKernel(affineKernel())));
      EXPECT_EQ("memoryHits=0 diskHits=1 compiles=0 rejected=0", statsText(cache.stats()));
    }
    EXPECT_EQ("version target ", compiler.newRuns());
    if (damage == "a directory") {
      EXPECT_TRUE(fs::is_directory(record)) << "a directory is left as it is";
      continue;
    }
    gk::KernelCache again(directory, options);
    EXPECT_EQ(0U, affineMismatches(again.hostKernel(affineKernel())));
    EXPECT_EQ("", compiler.newRuns()) << "the record was rewritten";
    struct stat status {};
    ASSERT_EQ(0, ::stat(record.c_str(), &status));
    EXPECT_EQ(::geteuid(), status.st_uid);
    EXPECT_EQ(0600U, status.st_mode & 07777U);
  }
  EXPECT_EQ(std::vector<fs::path>(), dotFiles(directory));
}

}  // namespace
