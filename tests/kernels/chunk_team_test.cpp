// The library's scheduler (system/chunk_team.hpp): every chunk once with boundaries of n and the
// chunk alone, the team's threads and the calling one sharing them, runs from several threads and
// from inside a chunk, a thread limit, and the first exception rethrown.
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kernels/system/chunk_team.hpp"

namespace {

using gpucompiler::kernels::detail::chunkCount;
using gpucompiler::kernels::detail::chunkElements;
using gpucompiler::kernels::detail::runChunks;
using gpucompiler::kernels::detail::runChunksWatched;
using gpucompiler::kernels::detail::teamHelpers;

struct Seen {
  std::size_t begin = 0, end = 0;
  int runs = 0;
};

// Each chunk's range, as the runs saw it, against the one the index names.
void expectEveryChunkOnce(std::size_t n, std::size_t chunk, unsigned limit) {
  const std::size_t count = chunkCount(n, chunk);
  std::vector<Seen> seen(count);
  std::mutex mutex;
  runChunks(
      n, chunk,
      [&](std::size_t index, std::size_t begin, std::size_t end) {
        const std::lock_guard<std::mutex> lock(mutex);
        ASSERT_LT(index, count);
        seen[index] = {begin, end, seen[index].runs + 1};
      },
      limit);
  for (std::size_t i = 0; i < count; ++i) {
    EXPECT_EQ(i * chunk, seen[i].begin) << n << " elements, chunk " << i;
    EXPECT_EQ(std::min(n, (i + 1) * chunk), seen[i].end) << n << " elements, chunk " << i;
    EXPECT_EQ(1, seen[i].runs) << n << " elements, chunk " << i;
  }
}

TEST(ChunkTeam, EveryChunkRunsOnceOnItsOwnRange) {
  struct Case {
    std::size_t n, chunk;
    unsigned limit;
  };
  const Case cases[] = {{1, 4096, 0},   {4096, 4096, 0}, {4097, 4096, 0}, {100000, 2048, 0},
                        {100000, 7, 0}, {100000, 7, 1},  {100000, 7, 2},  {0, 4096, 0}};
  for (const Case& c : cases) expectEveryChunkOnce(c.n, c.chunk, c.limit);
}

TEST(ChunkTeam, ChunksDependOnTheCostAlone) {
  EXPECT_EQ(65536U, chunkElements(0));
  EXPECT_EQ(65536U, chunkElements(8));
  EXPECT_EQ(32768U, chunkElements(9));
  EXPECT_EQ(16384U, chunkElements(28));
  EXPECT_EQ(2048U, chunkElements(256));
  EXPECT_EQ(2048U, chunkElements(1000));
  EXPECT_EQ(3U, chunkCount(2 * 4096 + 1, 4096));
  EXPECT_EQ(0U, chunkCount(0, 4096));
}

// The team's threads take chunks: each chunk waits a little for a second thread. The team wakes
// fewer threads after runs they did not pay for, and tries again, so a few runs may be alone.
TEST(ChunkTeam, TeamThreadsTakeChunks) {
  if (teamHelpers() == 0) GTEST_SKIP() << "this process may run on one processor only";
  std::mutex mutex;
  std::set<std::thread::id> threads;
  for (int attempt = 0; attempt < 200 && threads.size() < 2; ++attempt) {
    runChunks(16, 1, [&](std::size_t, std::size_t, std::size_t) {
      {
        const std::lock_guard<std::mutex> lock(mutex);
        threads.insert(std::this_thread::get_id());
      }
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
      for (;;) {
        const std::lock_guard<std::mutex> lock(mutex);
        if (threads.size() >= 2 || std::chrono::steady_clock::now() >= until) break;
      }
    });
  }
  EXPECT_GE(threads.size(), 2U) << "no second thread took a chunk in 200 runs";
}

// A limit of one runs everything on the calling thread, in index order.
TEST(ChunkTeam, ALimitOfOneRunsOnTheCallingThreadInOrder) {
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<std::size_t> order;
  bool elsewhere = false;
  runChunks(
      50, 5,
      [&](std::size_t index, std::size_t, std::size_t) {
        elsewhere = elsewhere || std::this_thread::get_id() != caller;
        order.push_back(index);
      },
      1);
  EXPECT_FALSE(elsewhere);
  EXPECT_EQ((std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), order);
}

// Runs inside a chunk, and runs of several threads at once (one holds the team, the others run
// alone), each see all their chunks.
TEST(ChunkTeam, RunsFromSeveralThreadsAndFromInsideAChunkAreComplete) {
  std::atomic<std::size_t> inner{0};
  runChunks(8, 1, [&](std::size_t, std::size_t, std::size_t) {
    runChunks(10, 1, [&](std::size_t, std::size_t, std::size_t) { ++inner; });
  });
  EXPECT_EQ(80U, inner.load());

  std::vector<std::thread> hosts;
  std::vector<std::size_t> sums(4, 0);
  for (std::size_t h = 0; h < sums.size(); ++h) {
    hosts.emplace_back([h, &sums] {
      for (int repeat = 0; repeat < 50; ++repeat) {
        std::vector<std::size_t> partial(chunkCount(1000, 16), 0);
        runChunks(1000, 16, [&](std::size_t index, std::size_t begin, std::size_t end) {
          for (std::size_t i = begin; i < end; ++i) partial[index] += i;
        });
        for (const std::size_t p : partial) sums[h] += p;
      }
    });
  }
  for (std::thread& t : hosts) t.join();
  for (const std::size_t sum : sums) EXPECT_EQ(50U * (999U * 1000U / 2U), sum);
}

// The first exception of a chunk comes back to the caller once every other chunk has run; the
// team then serves the next run.
TEST(ChunkTeam, AChunksExceptionReachesTheCaller) {
  std::atomic<std::size_t> ran{0};
  EXPECT_THROW(runChunks(40, 1,
                         [&](std::size_t index, std::size_t, std::size_t) {
                           ++ran;
                           if (index == 17) throw std::runtime_error("chunk 17");
                         }),
               std::runtime_error);
  EXPECT_EQ(40U, ran.load());
  // On the calling thread alone too.
  ran = 0;
  EXPECT_THROW(runChunks(
                   40, 1,
                   [&](std::size_t index, std::size_t, std::size_t) {
                     ++ran;
                     if (index == 17) throw std::runtime_error("chunk 17");
                   },
                   1),
               std::runtime_error);
  EXPECT_EQ(40U, ran.load());
  expectEveryChunkOnce(1000, 10, 0);
}

// A watched run on the team: every chunk's range once and its hook after it, on the same thread;
// a hook's false stops the chunks not begun.
TEST(ChunkTeam, AWatchedRunStopsWhereAHookSaysSo) {
  struct Count {
    std::atomic<std::size_t> elements{0};
  } count;
  const auto range = [](void* context, std::size_t begin, std::size_t end) {
    static_cast<Count*>(context)->elements += end - begin;
  };
  std::atomic<std::size_t> hooks{0};
  std::atomic<bool> otherThread{false};
  thread_local std::size_t ranHere = 0;
  EXPECT_TRUE(runChunksWatched(
      100000, 64,
      [](void* context, std::size_t begin, std::size_t end) {
        static_cast<Count*>(context)->elements += end - begin;
        ranHere = end;
      },
      &count, 0,
      [&](std::size_t, std::size_t end) {
        if (ranHere != end) otherThread = true;
        ++hooks;
        return true;
      }));
  EXPECT_EQ(100000U, count.elements.load());
  EXPECT_EQ(chunkCount(100000, 64), hooks.load());
  EXPECT_FALSE(otherThread.load()) << "a hook ran on another thread than its chunk";

  count.elements = 0;
  EXPECT_TRUE(runChunksWatched(1000, 64, range, &count, 0, {}));  // no hook
  EXPECT_EQ(1000U, count.elements.load());

  // On the calling thread alone the stop is exact: chunks 0 to 10, the last one's hook false.
  count.elements = 0;
  EXPECT_FALSE(runChunksWatched(100000, 64, range, &count, 1,
                                [](std::size_t begin, std::size_t) { return begin < 640; }));
  EXPECT_EQ(11U * 64U, count.elements.load());
  // On the team a thread runs at most one chunk past the tenth (its hook stops the run), so at
  // most ten chunks before it and one a thread after it run.
  count.elements = 0;
  EXPECT_FALSE(runChunksWatched(100000, 64, range, &count, 0,
                                [](std::size_t begin, std::size_t) { return begin < 640; }));
  EXPECT_GE((10U + 1U + teamHelpers()) * 64U, count.elements.load());
  count.elements = 0;
  EXPECT_THROW(runChunksWatched(100000, 64, range, &count, 1,
                                [](std::size_t begin, std::size_t) -> bool {
                                  if (begin == 128) throw std::runtime_error("hook");
                                  return true;
                                }),
               std::runtime_error);
  EXPECT_EQ(3U * 64U, count.elements.load());
}

}  // namespace

// A child forked after the team started has none of its threads: it runs every chunk itself and
// exits normally, where it would wait for the parent's threads.
TEST(ChunkTeam, AForkedChildRunsAloneAndExits) {
  if (teamHelpers() == 0) GTEST_SKIP() << "this process may run on one processor only";
  expectEveryChunkOnce(1U << 20U, 1U << 12U, 0);  // the team is started
  const pid_t child = ::fork();
  ASSERT_NE(-1, child);
  if (child == 0) {
    std::atomic<std::size_t> elements{0};
    runChunks(1U << 20U, 1U << 12U,
              [&](std::size_t, std::size_t begin, std::size_t end) { elements += end - begin; });
    const int status = elements == (1U << 20U) ? 0 : 1;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' own checks at exit wait for the parent's threads in a forked child: the
    // chunks are checked, the exit is left to the uninstrumented builds.
    ::_exit(status);
#else
    std::exit(status);  // NOLINT(concurrency-mt-unsafe): the child's own
#endif
  }
  int status = 0;
  for (int waited = 0; waited < 1000 && ::waitpid(child, &status, WNOHANG) == 0; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (::waitpid(child, &status, WNOHANG) == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    FAIL() << "the forked child did not finish within 10 s";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}
