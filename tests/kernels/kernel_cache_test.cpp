// KernelCache with the real C++ compiler and NVRTC in temporary directories: hits in memory and on
// disk, other processes, damaged and untrusted entries, directories that cannot be written.
#include <unistd.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "compile_test_support.hpp"
#include "gpucompiler/kernels/kernel_cache.hpp"
#include "kernels/system/process.hpp"
#include "support/expect.hpp"

namespace {

namespace fs = std::filesystem;
namespace gk = gpucompiler::kernels;
using compile_test::affineKernel;
using compile_test::affineMismatches;
using compile_test::Environment;
using Stats = gk::KernelCache::Stats;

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

// The files of the directory with a suffix, by name.
std::vector<fs::path> filesEndingIn(const fs::path& directory, const std::string& suffix) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(directory)) {
    std::string name = entry.path().filename().string();
    if (name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      found.push_back(entry.path());
  }
  return found;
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

  // On disk: the entry and its source beside it, in a directory only this user can enter.
  fs::path entry = onlyEntry(directory);
  fs::path sourceFile = entry;
  sourceFile.replace_extension(".source");
  EXPECT_EQ(source.text, readText(sourceFile));
  struct stat status {};
  ASSERT_EQ(0, ::stat(directory.c_str(), &status));
  EXPECT_EQ(0700U, status.st_mode & 0777U);
  ASSERT_EQ(0, ::stat(entry.c_str(), &status));
  EXPECT_EQ(0U, status.st_mode & 0077U);
  EXPECT_TRUE(filesEndingIn(directory, ".tmp").empty());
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
    {"symbolic link to a good copy",
     [](const fs::path& entry) {
       fs::path copy = entry.parent_path().parent_path() / "copy.kernel";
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
  for (const Damage& damage : {kDamages[0], kDamages[7]}) {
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

// Two machines of different processors sharing a directory: the same compiler program and flags
// resolve to different targets, which are different entries; each machine finds its own again.
// A wrapper reports the target named in a file (as -### would on each machine) and compiles with
// the real compiler.
TEST_F(KernelCacheTest, TwoResolvedTargetsAreTwoEntries) {
  const fs::path processor = scratch.path() / "processor";
  const fs::path wrapper = scratch.path() / "machine-c++";
  writeText(wrapper,
            "#!/bin/sh\ncase \" $* \" in *' -### '*)\n  printf ' cc1plus -march=%s "
            "-mtune=%s\\n' \"$(cat '" +
                processor.string() + "')\" \"$(cat '" + processor.string() +
                "')\"; exit 0;;\nesac\nexec '" + gk::HostCompiler().program() + "' \"$@\"\n");
  fs::permissions(wrapper, fs::perms::owner_all);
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

}  // namespace
