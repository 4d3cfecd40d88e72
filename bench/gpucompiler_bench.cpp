// What a function costs per closure, from building its trees to its text, for three shapes of
// tree at 10 to a million closures.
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
//                      tree lives, so that every closure has a second handle and is looked up
//   walk_floor/tree/.. every closure of the balanced tree read depth-first and nothing collected:
//                      the least a walk of these nodes from the root costs
//   write_<target>/... getAsString of one builder whose names are already formatted; besides
//                      closure_time it reports the floor the numbering sets for the same
//                      function, measured in the same iterations:
//                        number_time  VarNamer::assignNumbers and one nameOf per name in the text
//                        copy_time    a std::string copy of the finished text
//                        floor_ratio  getAsString / (number + copy)
//                        copy_ratio   getAsString / copy
//   memory/...         bytes per closure, counted by the global operator new of this binary (the
//                      usable size of each block): tree_bytes held by the built tree,
//                      function_bytes held by the one-root SimpleFunction, assembly_peak_bytes the
//                      most the assembly holds at once beyond the tree, peak_bytes the most held at
//                      once from the first build to the assembled function; *_requested_bytes the
//                      sizes asked for while building and while assembling, temporaries included.
#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "allocation_counter.hpp"
#include "codegen/render_input.hpp"
#include "codegen/var_namer.hpp"
#include "expression/input_access.hpp"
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
  std::vector<SimpleFunction> functions;
  functions.reserve(trees.size());
  for (auto _ : state) {
    const double start = threadSeconds();
    for (const bench::Tree& tree : trees) {
      if (roots == Roots::many) {
        functions.emplace_back(tree.outputs);
      } else {
        functions.emplace_back(tree.root);
      }
    }
    state.SetIterationTime(threadSeconds() - start);
    if (functions.front().closures.size() != closures) {
      state.SkipWithError("the function does not hold every closure of the shape");
    }
    functions.clear();
  }
  reportClosureTime(state, trees.size() * closures);
}

// Reads every closure of a tree without shared nodes depth-first, as any walk of the nodes from
// their root must, and collects nothing: what such a walk costs before any work of its own.
void walkFloorBench(benchmark::State& state, bench::Shape shape, std::size_t closures) {
  Fixture& fixture = fixtureFor(shape, closures);
  fixture.function.clear();
  std::vector<const gpucompiler::Closure*> stack;
  std::size_t visited = 0;
  for (auto _ : state) {
    const double start = threadSeconds();
    for (const bench::Tree& tree : fixture.trees) {
      stack.push_back(tree.root.get());
      while (!stack.empty()) {
        const gpucompiler::Closure* closure = stack.back();
        stack.pop_back();
        ++visited;
        if (closure->hasOnlyLeafInputs) continue;
        for (auto input = closure->inputs.rbegin(); input != closure->inputs.rend(); ++input) {
          if (gpucompiler::detail::kindOf(*input) == gpucompiler::detail::kClosureInput) {
            stack.push_back(gpucompiler::detail::closureOf(*input));
          }
        }
      }
    }
    state.SetIterationTime(threadSeconds() - start);
  }
  if (visited % (fixture.trees.size() * closures) != 0) {
    state.SkipWithError("the walk did not meet every closure once");
  }
  reportClosureTime(state, fixture.trees.size() * closures);
}

// The part of writing that the numbering design fixes: every node numbered, and every name the
// text holds looked up once. Returns the characters of those names, which the caller sinks.
std::size_t numberAndName(std::vector<std::string>& cache, const SimpleFunction& function) {
  gpucompiler::detail::VarNamer namer(cache);
  namer.assignNumbers(function.dataInputs, function.closures);
  std::size_t characters = 0;
  for (const auto& output : function.outputs) characters += namer.nameOf(output.get()).size();
  for (const auto& data : function.dataInputs) characters += namer.nameOf(data.get()).size();
  for (const auto& closure : function.closures) {
    characters += namer.nameOf(closure.get()).size();
    // A conversion writes its first input only.
    const std::size_t written =
        gpucompiler::detail::isConversion(*closure) ? 1 : closure->inputs.size();
    for (std::size_t i = 0; i < written && i < closure->inputs.size(); ++i) {
      const gpucompiler::Input& input = closure->inputs[i];
      if (gpucompiler::detail::kindOf(input) == gpucompiler::detail::kLiteralInput) continue;
      characters += namer.nameOfInput(input).size();
    }
  }
  return characters;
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
  double writeSeconds = 0;
  double numberSeconds = 0;
  double copySeconds = 0;
  std::size_t nameCharacters = 0;
  bool writeFirst = true;
  for (auto _ : state) {
    // The order alternates, so that neither side always finds the caches as the other left them.
    double write = 0;
    double number = 0;
    double copy = 0;
    const auto timeWrite = [&] {
      const double start = threadSeconds();
      for (std::size_t i = 0; i < batch; ++i) texts.push_back(builder.getAsString(function));
      write = threadSeconds() - start;
    };
    const auto timeFloor = [&] {
      const double start = threadSeconds();
      for (std::size_t i = 0; i < batch; ++i) {
        nameCharacters += numberAndName(builder.varNameCache, function);
      }
      const double numbered = threadSeconds();
      for (std::size_t i = 0; i < batch; ++i) copies.push_back(text);
      copy = threadSeconds() - numbered;
      number = numbered - start;
    };
    if (writeFirst) {
      timeWrite();
      timeFloor();
    } else {
      timeFloor();
      timeWrite();
    }
    writeFirst = !writeFirst;
    benchmark::DoNotOptimize(texts.data());
    benchmark::DoNotOptimize(copies.data());
    benchmark::ClobberMemory();

    state.SetIterationTime(write);
    writeSeconds += write;
    numberSeconds += number;
    copySeconds += copy;
    if (texts.front() != text) state.SkipWithError("getAsString wrote a different text");
    texts.clear();
    copies.clear();
  }
  benchmark::DoNotOptimize(nameCharacters);

  const double perIteration = static_cast<double>(batch * closures);
  reportClosureTime(state, batch * closures);
  state.counters["number_time"] = Counter(numberSeconds / perIteration, Counter::kAvgIterations);
  state.counters["copy_time"] = Counter(copySeconds / perIteration, Counter::kAvgIterations);
  state.counters["floor_ratio"] = Counter(writeSeconds / (numberSeconds + copySeconds));
  state.counters["copy_ratio"] = Counter(writeSeconds / copySeconds);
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

void registerAll() {
  for (const bench::Shape shape : kShapes) {
    for (const std::size_t closures : kSizes) {
      const std::string suffix =
          std::string("/") + bench::shapeName(shape) + "/" + std::to_string(closures);
      benchmark::RegisterBenchmark(("build" + suffix).c_str(), buildBench, shape, closures)
          ->UseManualTime();
      benchmark::RegisterBenchmark(("assemble_one" + suffix).c_str(), assembleBench, shape,
                                   closures, Roots::one)
          ->UseManualTime();
      benchmark::RegisterBenchmark(("assemble_many" + suffix).c_str(), assembleBench, shape,
                                   closures, Roots::many)
          ->UseManualTime();
      benchmark::RegisterBenchmark(("assemble_shared" + suffix).c_str(), assembleBench, shape,
                                   closures, Roots::oneWhileAnotherFunctionLives)
          ->UseManualTime();
      if (shape == bench::Shape::tree) {
        benchmark::RegisterBenchmark(("walk_floor" + suffix).c_str(), walkFloorBench, shape,
                                     closures)
            ->UseManualTime();
      }
      benchmark::RegisterBenchmark(("write_cuda" + suffix).c_str(),
                                   writeBench<gpucompiler::CodeBuilderForCUDA>, shape, closures)
          ->UseManualTime();
      benchmark::RegisterBenchmark(("write_cpp" + suffix).c_str(),
                                   writeBench<gpucompiler::CodeBuilderForCPlusPlus>, shape,
                                   closures)
          ->UseManualTime();
      benchmark::RegisterBenchmark(("write_korvex" + suffix).c_str(),
                                   writeBench<gpucompiler::CodeBuilderForKORVEX>, shape, closures)
          ->UseManualTime();
      benchmark::RegisterBenchmark(("memory" + suffix).c_str(), memoryBench, shape, closures)
          ->Iterations(1);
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
