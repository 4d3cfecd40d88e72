#include "kernels/system/chunk_team.hpp"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>
#include <linux/futex.h>
#include <sys/syscall.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace gpucompiler::kernels::detail {

namespace {

using Clock = std::chrono::steady_clock;

// How long an idle thread keeps looking for the next run before it sleeps. A woken thread takes
// tens of microseconds to join a run, a looking one well under one (README, "The team"); a short
// window keeps the threads of a host that calls again at once while costing each call at most
// this much of each thread's processor time.
constexpr std::chrono::microseconds kLookFor(500);

// Set in a child forked from this process: the team's threads are not in it, so the child runs
// every chunk itself and its exit waits for none of them.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): set by the fork handler
std::atomic<bool> forkedChild{false};

void pause() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

// The processors this process may run on.
unsigned processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return std::max(1U, std::thread::hardware_concurrency());
}

// A sleeping thread waits on the futex of `word` while it holds `value`; a condition variable
// would have every woken thread take its mutex in turn, which on a loaded machine spreads the
// wake-ups of a team over a tenth of a millisecond. std::atomic<std::uint32_t> is the plain word.
void sleepWhile(std::atomic<std::uint32_t>& word, std::uint32_t value) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): syscall is variadic
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr,
            nullptr, 0);
}
void wakeUp(std::atomic<std::uint32_t>& word, int count) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): syscall is variadic
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr,
            nullptr, 0);
}

// Below this many chunks the calling thread runs them alone: a thread that joins late takes the
// last chunk at worst, which over fewer chunks is a larger share of the run.
constexpr std::size_t kFewestChunks = 4;

// A run that waited longer than this for other threads' chunks at its end, and for more than a
// quarter of its time, counts as one where the threads did not pay (Team::adapt).
constexpr std::chrono::microseconds kTolerated(20);
constexpr unsigned kProbeEvery = 16;

// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): one per thread
thread_local bool inChunk = false;  // this thread runs a chunk, or a run of its own

// One run: the chunks a shared counter hands out, and the first exception one threw.
struct Job {
  ChunkBody body = nullptr;
  void* context = nullptr;
  std::size_t n = 0;
  std::size_t chunk = 0;
  std::size_t count = 0;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  std::atomic<int> tickets{0};  // threads still wanted
  std::mutex failureMutex;
  std::exception_ptr failure;

  void work() {
    for (;;) {
      const std::size_t index = next.fetch_add(1, std::memory_order_relaxed);
      if (index >= count) return;
      const std::size_t begin = index * chunk;
      try {
        body(context, index, begin, std::min(n, begin + chunk));
      } catch (...) {
        const std::lock_guard<std::mutex> lock(failureMutex);
        if (!failure) failure = std::current_exception();
      }
      done.fetch_add(1, std::memory_order_acq_rel);
    }
  }
};

// Hand-written rather than OpenMP's runtime: ThreadSanitizer sees through it, and how long its
// threads look for work is the library's choice, not the host's environment's.
//
// The one job is published by bumping `generation_` to an odd value and closed by bumping it to
// the even one after; a thread reads the job only between joining (active_ up, then the
// generation seen again) and leaving, and the next job is written only once no thread is in.
class Team {
 public:
  Team() : helpers_(processors() - 1) {
    ::pthread_atfork(nullptr, nullptr, [] { forkedChild.store(true, std::memory_order_relaxed); });
  }
  ~Team() {
    if (forkedChild.load(std::memory_order_relaxed)) {
      for (std::thread& t : threads_) t.detach();  // the parent's threads, absent here
      return;
    }
    stop_.store(true, std::memory_order_seq_cst);
    bell_.fetch_add(1, std::memory_order_seq_cst);
    wakeUp(bell_, static_cast<int>(helpers_));
    for (std::thread& t : threads_) t.join();
  }
  Team(const Team&) = delete;
  Team& operator=(const Team&) = delete;

  unsigned helpers() const { return helpers_; }

  // False when another thread's run holds the team: the caller then runs alone.
  // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): in the order of runChunks's
  bool run(std::size_t n, std::size_t chunk, std::size_t count, ChunkBody body, void* context,
           unsigned threadLimit) {
    std::unique_lock<std::mutex> owner(publish_, std::try_to_lock);
    if (!owner.owns_lock()) return false;
    start();
    // Threads of the last job that have not left yet still read it.
    for (unsigned spins = 0; active_.load(std::memory_order_seq_cst) != 0; ++spins) {
      if (spins < 4096) {
        pause();
      } else {
        std::this_thread::yield();
      }
    }
    const unsigned allowed = allowed_;
    const unsigned most = threadLimit == 0 ? allowed : std::min(allowed, threadLimit - 1);
    if (most == 0) {
      allowed_ = ++probe_ % kProbeEvery == 0 ? std::min(1U, limit_) : 0;
      return false;
    }
    const auto wanted = static_cast<int>(std::min<std::size_t>(count - 1, most));
    job_.body = body;
    job_.context = context;
    job_.n = n;
    job_.chunk = chunk;
    job_.count = count;
    job_.next.store(0, std::memory_order_relaxed);
    job_.done.store(0, std::memory_order_relaxed);
    job_.tickets.store(wanted, std::memory_order_relaxed);
    job_.failure = nullptr;
    const std::uint64_t open = generation_.load(std::memory_order_relaxed) + 1;
    generation_.store(open, std::memory_order_seq_cst);
    bell_.fetch_add(1, std::memory_order_seq_cst);
    if (wanted > 0 && sleeping_.load(std::memory_order_seq_cst) > 0) wakeUp(bell_, wanted);
    inChunk = true;
    const Clock::time_point begun = Clock::now();
    job_.work();
    const Clock::time_point worked = Clock::now();
    // The chunks others hold: a thread descheduled in one is given the processor by yielding.
    for (unsigned spins = 0; job_.done.load(std::memory_order_acquire) != count; ++spins) {
      if (spins < 4096) {
        pause();
      } else {
        std::this_thread::yield();
      }
    }
    inChunk = false;
    adapt(begun, worked, Clock::now(), most);
    generation_.store(open + 1, std::memory_order_seq_cst);
    if (std::exception_ptr failure = std::move(job_.failure)) std::rethrow_exception(failure);
    return true;
  }

 private:
  // How many threads the next run may wake. Where the last run waited long for chunks other
  // threads held (descheduled by other work, or joining late), half as many; otherwise twice as
  // many, up to the team. With none, every kProbeEvery-th run tries one again.
  void adapt(Clock::time_point begun, Clock::time_point worked, Clock::time_point ended,
             unsigned used) {
    const auto waited = ended - worked;
    const bool lost = waited > kTolerated && waited * 4 > ended - begun;
    allowed_ = lost ? used / 2 : std::min(limit_, 2 * used + 1);
  }

  // The threads, once; where the system refuses one, the team is those it gave.
  void start() {
    if (started_) return;
    started_ = true;
    threads_.reserve(helpers_);
    try {
      for (unsigned i = 0; i < helpers_; ++i) threads_.emplace_back([this] { serve(); });
    } catch (const std::system_error&) {
    }
    allowed_ = std::min(allowed_, static_cast<unsigned>(threads_.size()));
    limit_ = static_cast<unsigned>(threads_.size());
  }

  void serve() {
    inChunk = true;
    std::uint64_t seen = 0;
    for (;;) {
      const std::uint64_t g = awaitJob(seen);
      if (g == 0) return;
      seen = g;
      active_.fetch_add(1, std::memory_order_seq_cst);
      if (generation_.load(std::memory_order_seq_cst) == g &&
          job_.tickets.fetch_sub(1, std::memory_order_relaxed) > 0)
        job_.work();
      active_.fetch_sub(1, std::memory_order_seq_cst);
    }
  }

  // The generation of an open job other than `seen`; 0 once the team stops.
  std::uint64_t awaitJob(std::uint64_t seen) {
    const auto until = Clock::now() + kLookFor;
    for (unsigned spins = 0;; ++spins) {
      const std::uint64_t g = generation_.load(std::memory_order_acquire);
      if (g != seen && (g & 1U) != 0) return g;
      if (stop_.load(std::memory_order_relaxed)) return 0;
      if (spins % 64 == 63) {
        if (Clock::now() >= until) break;
        // Where the processors are all busy, a looking thread gives way to the ones that work.
        ::sched_yield();
      }
      pause();
    }
    // The bell is read before the generation, so a job published after this look rings it and
    // the sleep returns at once.
    for (;;) {
      const std::uint32_t bell = bell_.load(std::memory_order_seq_cst);
      sleeping_.fetch_add(1, std::memory_order_seq_cst);
      const std::uint64_t g = generation_.load(std::memory_order_seq_cst);
      const bool stop = stop_.load(std::memory_order_seq_cst);
      if (stop || (g != seen && (g & 1U) != 0)) {
        sleeping_.fetch_sub(1, std::memory_order_seq_cst);
        return stop ? 0 : g;
      }
      sleepWhile(bell_, bell);
      sleeping_.fetch_sub(1, std::memory_order_seq_cst);
    }
  }

  const unsigned helpers_;
  // Only the thread holding publish_ reads and writes these.
  bool started_ = false;
  unsigned limit_ = 0;  // the threads started
  unsigned allowed_ = helpers_;
  unsigned probe_ = 0;
  std::vector<std::thread> threads_;
  std::mutex publish_;  // held by the thread whose run has the team
  Job job_;
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<int> active_{0};          // threads that may read job_
  std::atomic<std::uint32_t> bell_{0};  // rung (and woken) at each job and at the end
  std::atomic<int> sleeping_{0};
  std::atomic<bool> stop_{false};
};

Team& team() {
  static Team made;
  return made;
}

// Every chunk in index order; the first exception is rethrown after the last chunk, as a team's
// run does.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): in the order of runChunks's
void runAlone(std::size_t n, std::size_t chunk, std::size_t count, ChunkBody body, void* context) {
  const bool outer = !inChunk;
  inChunk = true;
  std::exception_ptr failure;
  for (std::size_t index = 0; index < count; ++index) {
    const std::size_t begin = index * chunk;
    try {
      body(context, index, begin, std::min(n, begin + chunk));
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (outer) inChunk = false;
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

std::size_t chunkElements(std::size_t costUnits) {
  const std::size_t units = std::max<std::size_t>(costUnits, 1);
  std::size_t chunk = std::size_t{1} << 16U;
  while (chunk > (std::size_t{1} << 11U) && chunk * units > (std::size_t{1} << 19U)) chunk >>= 1U;
  return chunk;
}

unsigned teamHelpers() { return team().helpers(); }

void runChunks(std::size_t n, std::size_t chunk, ChunkBody body, void* context,
               unsigned threadLimit) {
  const std::size_t count = chunkCount(n, chunk);
  if (count == 0) return;
  if (count < kFewestChunks || threadLimit == 1 || inChunk ||
      forkedChild.load(std::memory_order_relaxed) ||
      !team().run(n, chunk, count, body, context, threadLimit))
    runAlone(n, chunk, count, body, context);
}

bool runChunksWatched(std::size_t n, std::size_t chunk, ChunkRange range, void* context,
                      unsigned threadLimit,
                      const std::function<bool(std::size_t, std::size_t)>& afterChunk) {
  std::atomic<bool> stopped{false};
  runChunks(
      n, chunk,
      [&](std::size_t, std::size_t begin, std::size_t end) {
        if (stopped.load(std::memory_order_relaxed)) return;
        try {
          range(context, begin, end);
          if (afterChunk && !afterChunk(begin, end)) stopped.store(true, std::memory_order_relaxed);
        } catch (...) {
          stopped.store(true, std::memory_order_relaxed);
          throw;  // kept by runChunks for the calling thread
        }
      },
      threadLimit);
  return !stopped.load(std::memory_order_relaxed);
}

}  // namespace gpucompiler::kernels::detail
