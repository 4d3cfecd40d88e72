// What a function costs per closure, from building its trees to its text, for three shapes of
// tree at 10 to a million closures, and how far assembly and writing are from the floor that
// their reads of memory set.
//
// Every benchmark is named <what>/<shape>/<closures> and reports closure_time, the time per
// closure (the counter is a rate inverted into seconds per closure). Times are the CPU time of
// the benchmark's thread, taken around the work alone: trees, functions and texts are destroyed
// outside the timed part. Small functions are repeated in batches of about 10000 closures so
// that reading the clock costs nothing beside them. The allocator's thresholds are fixed (see
// main) so that a timing does not depend on what the benchmarks before it freed.
//
//   build/...          Closure::build (and the leaves) for every node of the shape
//   assemble_one/...   SimpleFunction from the last closure, which reaches all the others
//   assemble_many/...  SimpleFunction from the vector of output closures
//   assemble_shared/.. SimpleFunction from the last closure while an earlier function of the same
//                      tree lives, so that every node has a second handle and is looked up
//   write_<target>/... getAsString of one builder whose names are already formatted
//   memory/...         bytes per closure, counted by the global operator new of this binary (the
//                      usable size of each block): tree_bytes held by the built tree,
//                      function_bytes held by the one-root SimpleFunction, assembly_peak_bytes the
//                      most the assembly holds at once beyond the tree, peak_bytes the most held at
//                      once from the first build to the assembled function; *_requested_bytes the
//                      sizes asked for while building and while assembling, temporaries included.
//
// Assembly and writing also report their floor, timed in the same iterations in alternating
// order, and floor_ratio, their time over the floor's:
//   assemble_*  floor_time: a walk from the same roots that visits every node below them once
//               (an explicit stack, an open-addressing table of the addresses met, each closure's
//               inputs read as assembly must read them) and collects nothing
//   write_*     sweep_time: every node of the function's lists numbered in an open-addressing
//               table and every closure input looked up in it; copy_time: a std::string copy of
//               the finished text; floor_ratio is getAsString / (sweep + copy)
#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "allocation_counter.hpp"
#include "expression/address_table.hpp"
#include "expression/input_access.hpp"
#include "expression/node_identity.hpp"
#include "gpucompiler/gpucompiler.hpp"
#include "shapes.hpp"

namespace {

using benchmark::Counter;
using gpucompiler::SimpleFunction;

constexpr std::size_t kSizes[] = {10, 1000, 10000, 100000, 1000000};
constexpr bench::Shape kShapes[] = {bench::Shape::chain, bench::Shape::tree, bench::Shape::dag};

double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// How many functions of this size one timed part handles.
std::size_t batchFor(std::size_t closures) { return std::max<std::size_t>(1, 10000 / closures); }

// The fixture of the benchmarks that do not build, kept from one benchmark to the next while the
// shape and size stay the same: one tree per function of a batch, each held as a host holds it
// (its root and its outputs), and, once a writing benchmark asks for it, the one-root function
// of the first tree.
struct Fixture {
  bench::Shape shape = bench::Shape::chain;
  std::size_t closures = 0;
  std::vector<bench::Tree> trees;
  std::vector<SimpleFunction> function;  // empty, or the function of trees.front()
};

Fixture& fixtureFor(bench::Shape shape, std::size_t closures) {
  static Fixture fixture;
  if (fixture.trees.empty() || fixture.shape != shape || fixture.closures != closures) {
    fixture.function.clear();
    fixture.trees.clear();
    fixture.shape = shape;
    fixture.closures = closures;
    for (std::size_t i = 0; i < batchFor(closures); ++i) {
      fixture.trees.push_back(bench::buildShape(shape, closures));
    }
  }
  return fixture;
}

const SimpleFunction& functionFor(bench::Shape shape, std::size_t closures) {
  Fixture& fixture = fixtureFor(shape, closures);
  if (fixture.function.empty()) fixture.function.emplace_back(fixture.trees.front().root);
  return fixture.function.front();
}

void reportClosureTime(benchmark::State& state, std::size_t closuresPerIteration) {
  state.counters["closure_time"] = Counter(static_cast<double>(closuresPerIteration),
                                           Counter::kIsIterationInvariantRate | Counter::kInvert);
}

void buildBench(benchmark::State& state, bench::Shape shape, std::size_t closures) {
  const std::size_t batch = batchFor(closures);
  std::vector<bench::Tree> trees;
  trees.reserve(batch);
  for (auto _ : state) {
    const double start = threadSeconds();
    for (std::size_t i = 0; i < batch; ++i) trees.push_back(bench::buildShape(shape, closures));
    state.SetIterationTime(threadSeconds() - start);
    trees.clear();
  }
  reportClosureTime(state, batch * closures);
}

// Runs `work` and `floor` once each per iteration, alternating which goes first, so that neither
// always finds the caches as the other left them. Each returns the seconds it measured. The
// iteration time is the work's; floor_time and floor_ratio come from the same iterations.
template <class Work, class Floor>
std::pair<double, double> timeBesideFloor(benchmark::State& state, Work&& work, Floor&& floor) {
  double workSeconds = 0;
  double floorSeconds = 0;
  bool workFirst = true;
  for (auto _ : state) {
    double workTime = 0;
    double floorTime = 0;
    if (workFirst) {
      workTime = work();
      floorTime = floor();
    } else {
      floorTime = floor();
      workTime = work();
    }
    workFirst = !workFirst;
    state.SetIterationTime(workTime);
    workSeconds += workTime;
    floorSeconds += floorTime;
  }
  return {workSeconds, floorSeconds};
}

void reportFloor(benchmark::State& state, const char* name, double seconds,
                 std::size_t closuresPerIteration) {
  state.counters[name] =
      Counter(seconds / static_cast<double>(closuresPerIteration), Counter::kAvgIterations);
}

// The least a walk from the roots costs: every node below them visited once through an explicit
// stack and a table of the addresses met, each closure's inputs read, nothing collected. Returns
// the nodes visited.
std::size_t walkFloor(const std::vector<boost::shared_ptr<gpucompiler::Closure>>& roots,
                      std::vector<const gpucompiler::Closure*>& stack) {
  using gpucompiler::detail::addressKey;
  gpucompiler::detail::AddressTable<> seen;
  std::size_t visited = 0;
  for (const auto& root : roots) {
    if (seen.insert(addressKey(root.get()))) stack.push_back(root.get());
    while (!stack.empty()) {
      const gpucompiler::Closure* closure = stack.back();
      stack.pop_back();
      ++visited;
      for (const gpucompiler::Input& input : closure->inputs) {
        switch (gpucompiler::detail::kindOf(input)) {
          case gpucompiler::detail::kClosureInput: {
            const gpucompiler::Closure* child = gpucompiler::detail::closureOf(input);
            if (seen.insert(addressKey(child))) stack.push_back(child);
            break;
          }
          case gpucompiler::detail::kDataInput:
            if (seen.insert(addressKey(gpucompiler::detail::dataOf(input)))) ++visited;
            break;
          case gpucompiler::detail::kLiteralInput:
            break;
        }
      }
    }
  }
  return visited;
}

enum class Roots { one, many, oneWhileAnotherFunctionLives };

// Each function of a batch is assembled from a tree of its own, so that, as for a host that
// keeps only its roots, nothing else holds the nodes; with oneWhileAnotherFunctionLives a first
// function of each tree is kept alive, so that every node is shared.
void assembleBench(benchmark::State& state, bench::Shape shape, std::size_t closures, Roots roots) {
  Fixture& fixture = fixtureFor(shape, closures);
  fixture.function.clear();
  const std::vector<bench::Tree>& trees = fixture.trees;
  std::vector<SimpleFunction> earlier;
  if (roots == Roots::oneWhileAnotherFunctionLives) {
    for (const bench::Tree& tree : trees) earlier.emplace_back(tree.root);
  }
  std::vector<std::vector<boost::shared_ptr<gpucompiler::Closure>>> rootLists;
  for (const bench::Tree& tree : trees) {
    rootLists.push_back(roots == Roots::many ? tree.outputs : std::vector{tree.root});
  }
  std::vector<SimpleFunction> functions;
  functions.reserve(trees.size());
  std::vector<const gpucompiler::Closure*> stack;
  std::size_t visited = 0;

  const auto assemble = [&] {
    const double start = threadSeconds();
    for (std::size_t i = 0; i < trees.size(); ++i) {
      if (roots == Roots::many) {
        functions.emplace_back(rootLists[i]);
      } else {
        functions.emplace_back(trees[i].root);
      }
    }
    const double seconds = threadSeconds() - start;
    if (functions.front().closures.size() != closures) {
      state.SkipWithError("the function does not hold every closure of the shape");
    }
    functions.clear();
    return seconds;
  };
  const auto floor = [&] {
    const double start = threadSeconds();
    for (const auto& list : rootLists) visited += walkFloor(list, stack);
    const double seconds = threadSeconds() - start;
    stack = {};
    return seconds;
  };
  const auto [assembleSeconds, floorSeconds] = timeBesideFloor(state, assemble, floor);
  benchmark::DoNotOptimize(visited);

  reportClosureTime(state, trees.size() * closures);
  reportFloor(state, "floor_time", floorSeconds, trees.size() * closures);
  state.counters["floor_ratio"] = Counter(assembleSeconds / floorSeconds);
}

// The part of writing that reading the lists and numbering the nodes fixes: every node of the
// lists numbered in a table, and every closure input looked up in it. Returns a sum of the
// numbers found, which the caller sinks.
std::uint64_t numberingSweep(const SimpleFunction& function) {
  using gpucompiler::detail::addressKey;
  gpucompiler::detail::AddressTable<std::uint64_t> numbers;
  numbers.reserve(function.dataInputs.size() + function.closures.size());
  std::uint64_t counter = 0;
  for (const auto& data : function.dataInputs)
    numbers.tryEmplace(addressKey(data.get()), ++counter);
  for (const auto& closure : function.closures) {
    numbers.tryEmplace(addressKey(closure.get()), ++counter);
  }
  std::uint64_t sum = 0;
  for (const auto& closure : function.closures) {
    for (const gpucompiler::Input& input : closure->inputs) {
      if (gpucompiler::detail::kindOf(input) == gpucompiler::detail::kLiteralInput) continue;
      const std::uint64_t* number = numbers.find(addressKey(gpucompiler::detail::addressOf(input)));
      if (number != nullptr) sum += *number;
    }
  }
  return sum;
}

template <class Builder>
void writeBench(benchmark::State& state, bench::Shape shape, std::size_t closures) {
  const SimpleFunction& function = functionFor(shape, closures);
  const std::size_t batch = batchFor(closures);
  Builder builder;
  // The first call formats the names; the benchmark measures the calls after it.
  const std::string text = builder.getAsString(function);
  std::vector<std::string> texts;
  std::vector<std::string> copies;
  texts.reserve(batch);
  copies.reserve(batch);
  double sweepSeconds = 0;
  double copySeconds = 0;
  std::uint64_t numbersFound = 0;

  const auto write = [&] {
    const double start = threadSeconds();
    for (std::size_t i = 0; i < batch; ++i) texts.push_back(builder.getAsString(function));
    const double seconds = threadSeconds() - start;
    benchmark::DoNotOptimize(texts.data());
    benchmark::ClobberMemory();
    if (texts.front() != text) state.SkipWithError("getAsString wrote a different text");
    texts.clear();
    return seconds;
  };
  const auto floor = [&] {
    const double start = threadSeconds();
    for (std::size_t i = 0; i < batch; ++i) numbersFound += numberingSweep(function);
    const double swept = threadSeconds();
    for (std::size_t i = 0; i < batch; ++i) copies.push_back(text);
    const double copied = threadSeconds();
    benchmark::DoNotOptimize(copies.data());
    benchmark::ClobberMemory();
    copies.clear();
    sweepSeconds += swept - start;
    copySeconds += copied - swept;
    return copied - start;
  };
  const auto [writeSeconds, floorSeconds] = timeBesideFloor(state, write, floor);
  benchmark::DoNotOptimize(numbersFound);

  reportClosureTime(state, batch * closures);
  reportFloor(state, "sweep_time", sweepSeconds, batch * closures);
  reportFloor(state, "copy_time", copySeconds, batch * closures);
  state.counters["floor_ratio"] = Counter(writeSeconds / floorSeconds);
  state.counters["text_bytes"] =
      Counter(static_cast<double>(text.size()) / static_cast<double>(closures));
}

double perClosure(std::int64_t bytes, std::size_t closures) {
  return static_cast<double>(bytes) / static_cast<double>(closures);
}

void memoryBench(benchmark::State& state, bench::Shape shape, std::size_t closures) {
  bench::AllocationStats built;
  bench::AllocationStats assembled;
  std::int64_t manyFunctionBytes = 0;
  std::int64_t manyAssemblyPeakBytes = 0;
  for (auto _ : state) {
    bench::CountingWindow window;
    bench::Tree tree = bench::buildShape(shape, closures);
    built = window.stats();
    window.resetPeak();
    {
      const SimpleFunction function(tree.root);
      assembled = window.stats();
    }
    const std::int64_t before = window.stats().liveBytes;
    window.resetPeak();
    const SimpleFunction function(tree.outputs);
    manyFunctionBytes = window.stats().liveBytes - before;
    manyAssemblyPeakBytes = window.stats().peakLiveBytes - before;
  }
  const auto count = [&](const char* name, std::int64_t bytes) {
    state.counters[name] = Counter(perClosure(bytes, closures));
  };
  count("tree_bytes", built.liveBytes);
  count("tree_requested_bytes", static_cast<std::int64_t>(built.requestedBytes));
  count("tree_allocations", static_cast<std::int64_t>(built.allocations));
  count("build_peak_bytes", built.peakLiveBytes);
  count("function_bytes", assembled.liveBytes - built.liveBytes);
  count("function_requested_bytes",
        static_cast<std::int64_t>(assembled.requestedBytes - built.requestedBytes));
  count("function_allocations",
        static_cast<std::int64_t>(assembled.allocations - built.allocations));
  count("assembly_peak_bytes", assembled.peakLiveBytes - built.liveBytes);
  count("many_function_bytes", manyFunctionBytes);
  count("many_assembly_peak_bytes", manyAssemblyPeakBytes);
  count("held_bytes", assembled.liveBytes);
  count("peak_bytes", std::max(built.peakLiveBytes, assembled.peakLiveBytes));
}

using BenchmarkFunction = void (*)(benchmark::State&, bench::Shape, std::size_t);

struct Entry {
  const char* name;
  BenchmarkFunction run;
};

// Every benchmark, run for every shape and size in this order.
const Entry kBenchmarks[] = {
    {"build", buildBench},
    {"assemble_one", [](benchmark::State& s, bench::Shape shape,
                        std::size_t n) { assembleBench(s, shape, n, Roots::one); }},
    {"assemble_many", [](benchmark::State& s, bench::Shape shape,
                         std::size_t n) { assembleBench(s, shape, n, Roots::many); }},
    {"assemble_shared",
     [](benchmark::State& s, bench::Shape shape, std::size_t n) {
       assembleBench(s, shape, n, Roots::oneWhileAnotherFunctionLives);
     }},
    {"write_cuda", writeBench<gpucompiler::CodeBuilderForCUDA>},
    {"write_cpp", writeBench<gpucompiler::CodeBuilderForCPlusPlus>},
    {"write_korvex", writeBench<gpucompiler::CodeBuilderForKORVEX>},
    {"memory", memoryBench},
};

void registerAll() {
  for (const bench::Shape shape : kShapes) {
    for (const std::size_t closures : kSizes) {
      for (const Entry& entry : kBenchmarks) {
        const std::string name = std::string(entry.name) + "/" + bench::shapeName(shape) + "/" +
                                 std::to_string(closures);
        auto* registered = benchmark::RegisterBenchmark(name.c_str(), entry.run, shape, closures);
        // The memory benchmark counts once; the others time their own work.
        if (entry.run == memoryBench) {
          registered->Iterations(1);
        } else {
          registered->UseManualTime();
        }
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The C library's allocator adapts its thresholds to what the process has freed so far, so
  // whether a block of a few hundred kilobytes comes from the heap or from fresh pages would
  // depend on the benchmarks that ran before. Fix them where a long-running process settles:
  // blocks up to 32 MiB from the heap, up to 64 MiB of free heap kept.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  registerAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
