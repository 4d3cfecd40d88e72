// What a warm team costs to start, the library's scheduler against OpenMP's runtime, and what
// its idle threads burn after a call. bench/run-kernel-speed runs it beside the kernel speed
// benchmarks.
//
//   team_start/<team>/looking   runs one after the other: the threads are still looking for work
//   team_start/<team>/asleep    a pause before each run, longer than the threads look: they sleep
//
// <team> is library (detail::runChunks, a chunk per thread) or openmp (a parallel region, under
// this process's OMP_WAIT_POLICY and GOMP_SPINCOUNT). Each run ends once every thread of the team
// has begun its part (each waits for the others, at most 20 ms): us_second is when the first
// thread beside the caller joined, us_half when half the team had, us_all the whole run.
// cpu_us_after is the processor time the process spends in the 100 ms after one run while its
// calling thread sleeps: what the idle team burns after each call.
#include <sys/resource.h>
#if defined(_OPENMP)
#include <omp.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "kernels/system/chunk_team.hpp"

namespace {

namespace detail = gpucompiler::kernels::detail;
using Clock = std::chrono::steady_clock;

int teamSize() { return static_cast<int>(detail::teamHelpers()) + 1; }

// A run's arrivals: when each thread began its part, from the run's start.
struct Arrivals {
  Clock::time_point start = Clock::now();
  std::atomic<int> arrived{0};
  double at[256] = {};

  // Counts a thread in and waits until `team` have come, or 20 ms.
  void arrive(int team) {
    const int k = arrived.fetch_add(1, std::memory_order_acq_rel);
    if (k < 256) at[k] = std::chrono::duration<double>(Clock::now() - start).count();
    const auto until = Clock::now() + std::chrono::milliseconds(20);
    while (arrived.load(std::memory_order_acquire) < team && Clock::now() < until) {
    }
  }
};

void runLibrary(Arrivals& arrivals, int team) {
  detail::runChunks(static_cast<std::size_t>(team), 1,
                    [&](std::size_t, std::size_t, std::size_t) { arrivals.arrive(team); });
}

void runOpenMp(Arrivals& arrivals, int team) {
#if defined(_OPENMP)
#pragma omp parallel num_threads(team)
  arrivals.arrive(team);
#else
  (void)team;
  arrivals.arrive(1);
#endif
}

double processorSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void teamStart(benchmark::State& state, void (*run)(Arrivals&, int), bool asleep) {
  const int team = std::min(teamSize(), 256);
  {
    Arrivals warm;
    run(warm, team);
  }
  double total = 0, second = 0, half = 0;
  for (auto _ : state) {
    if (asleep) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Arrivals arrivals;
    run(arrivals, team);
    total += std::chrono::duration<double>(Clock::now() - arrivals.start).count();
    const int came = std::min(arrivals.arrived.load(), 256);
    if (came > 1) second += arrivals.at[1];
    half += arrivals.at[std::max(0, came / 2)];
  }
  {
    Arrivals last;
    run(last, team);
  }
  const double before = processorSeconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["cpu_us_after"] = (processorSeconds() - before) * 1e6;
  state.counters["us_second"] = second * 1e6 / iterations;
  state.counters["us_half"] = half * 1e6 / iterations;
  state.counters["us_all"] = total * 1e6 / iterations;
  state.counters["threads"] = team;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  for (const bool asleep : {false, true}) {
    const std::string how = asleep ? "/asleep" : "/looking";
    benchmark::RegisterBenchmark(("team_start/library" + how).c_str(), teamStart, runLibrary,
                                 asleep)
        ->UseRealTime()
        ->Iterations(asleep ? 40 : 2000)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("team_start/openmp" + how).c_str(), teamStart, runOpenMp, asleep)
        ->UseRealTime()
        ->Iterations(asleep ? 40 : 2000)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
