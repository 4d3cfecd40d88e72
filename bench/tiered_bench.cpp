// Tiered kernels against compiled ones. Each benchmark times both alternately in the same
// iteration, so that both meet the same load on a shared machine, and reports their ratio:
//
//   first_result/new_process   the same expression's first result over 10^4 elements in a fresh
//                              process of this binary with a new KernelCache on an empty
//                              directory: KernelCache::tiered and a run, timed in the child
//                              (target: at most 0.5 ms); us_new_cache is the cache's making
//                              before it, process_time the whole child's
//   first_result/<n>           a new 10-closure expression (a new constant every time) to its first
//                              result over n elements: KernelCache::tiered and a run, against
//                              writeKernel, the compile (g++ -O2, loaded) and a run; ms_tiered,
//                              ms_compiled, sooner = compiled / tiered (target: at least 50, and
//                              ms_tiered at most 2 at 10^4)
//   throughput/<expression>/<n>
//                              the interpreter against the compiled one-thread kernel of the same
//                              function, ns per element each in the thread's processor time,
//                              ratio = interpreted / compiled
//                              (target at 10^6: at most 1.5 for the cheap expressions, 2 for the
//                              others)
//   tiered_call/<closures>     KernelCache::tiered of a new function without running it, against
//                              writeKernel of it alone: what the memory look-up, the plan and
//                              the start of the look-up behind it add
//
//   bench/run-tiered
#include <time.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "gpucompiler/gpucompiler.hpp"
#include "gpucompiler/kernels.hpp"
#include "kernels/system/process.hpp"

namespace {

namespace gc = gpucompiler;
namespace gk = gpucompiler::kernels;
using Clock = std::chrono::steady_clock;
using Inputs = std::vector<gc::Input>;
using Roots = std::vector<boost::shared_ptr<gc::Closure>>;

double seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

// The processor time of this thread: what a run costs, without the time other processes of a
// loaded machine take the core away.
double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

gc::Operation op(const char* name, gc::hvClassID c = gc::hvDouble,
                 gc::hvComplexity x = gc::hvReal) {
  return {name, c, x};
}

// An expression with its data inputs, normalised.
struct Expression {
  std::vector<boost::shared_ptr<gc::Data>> data;
  boost::shared_ptr<gc::Closure> root;
  bool cheap = true;  // no math function: the interpreter's loops stream memory
};

Expression finish(Expression e) {
  gk::normalizeAll({e.root});
  return e;
}

// exp(x) .* y + 2, double
Expression expTimesPlus() {
  Expression e;
  e.data = {gc::Data::build(gc::hvDouble, gc::hvReal, true),
            gc::Data::build(gc::hvDouble, gc::hvReal, true)};
  auto x = gc::Closure::build(op("exp"), gc::Input(e.data[0]), gc::hvDouble, gc::hvReal, false);
  auto t = gc::Closure::build(op("times"), Inputs{x, e.data[1]}, gc::hvDouble, gc::hvReal, false);
  e.root = gc::Closure::build(op("plus"), Inputs{t, gc::Literal::build(2)}, gc::hvDouble,
                              gc::hvReal, true);
  e.cheap = false;
  return finish(e);
}

// x .* y + 1.5, complex double
Expression complexTimesPlus() {
  Expression e;
  e.data = {gc::Data::build(gc::hvDouble, gc::hvComplex, true),
            gc::Data::build(gc::hvDouble, gc::hvComplex, true)};
  const gc::Operation times = op("times", gc::hvDouble, gc::hvComplex);
  const gc::Operation plus = op("plus", gc::hvDouble, gc::hvComplex);
  auto t =
      gc::Closure::build(times, Inputs{e.data[0], e.data[1]}, gc::hvDouble, gc::hvComplex, false);
  e.root = gc::Closure::build(plus, Inputs{t, gc::Literal::build(1.5)}, gc::hvDouble, gc::hvComplex,
                              true);
  return finish(e);
}

// `count` cheap operations on x, y and w: .* y, + w, - constant, .* constant in turn.
Expression chain(std::size_t count, double constant = 0.5) {
  Expression e;
  for (int i = 0; i < 3; ++i) e.data.push_back(gc::Data::build(gc::hvDouble, gc::hvReal, true));
  gc::Input v = e.data[0];
  for (std::size_t i = 0; i < count; ++i) {
    const bool last = i + 1 == count;
    switch (i % 4) {
      case 0:
        e.root =
            gc::Closure::build(op("times"), Inputs{v, e.data[1]}, gc::hvDouble, gc::hvReal, last);
        break;
      case 1:
        e.root =
            gc::Closure::build(op("plus"), Inputs{v, e.data[2]}, gc::hvDouble, gc::hvReal, last);
        break;
      case 2:
        e.root = gc::Closure::build(op("minus"), Inputs{v, gc::Literal::build(constant)},
                                    gc::hvDouble, gc::hvReal, last);
        break;
      default:
        e.root = gc::Closure::build(op("times"), Inputs{v, gc::Literal::build(0.25)}, gc::hvDouble,
                                    gc::hvReal, last);
        break;
    }
    v = e.root;
  }
  return finish(e);
}

// (x .* y + w) - 7, int32, saturating
Expression int32Chain() {
  Expression e;
  for (int i = 0; i < 3; ++i) e.data.push_back(gc::Data::build(gc::hvInt32, gc::hvReal, true));
  const gc::Operation times = op("times", gc::hvInt32), plus = op("plus", gc::hvInt32),
                      minus = op("minus", gc::hvInt32);
  auto t = gc::Closure::build(times, Inputs{e.data[0], e.data[1]}, gc::hvInt32, gc::hvReal, false);
  auto p = gc::Closure::build(plus, Inputs{t, e.data[2]}, gc::hvInt32, gc::hvReal, false);
  e.root =
      gc::Closure::build(minus, Inputs{p, gc::Literal::build(7)}, gc::hvInt32, gc::hvReal, true);
  return finish(e);
}

// x .* y + 1.5 with x single and y double: single
Expression mixedTimesPlus() {
  Expression e;
  e.data = {gc::Data::build(gc::hvSingle, gc::hvReal, true),
            gc::Data::build(gc::hvDouble, gc::hvReal, true)};
  auto t = gc::Closure::build(op("times", gc::hvSingle), Inputs{e.data[0], e.data[1]}, gc::hvSingle,
                              gc::hvReal, false);
  e.root = gc::Closure::build(op("plus", gc::hvSingle), Inputs{t, gc::Literal::build(1.5)},
                              gc::hvSingle, gc::hvReal, true);
  return finish(e);
}

// Buffers for n elements of a kernel's arguments, the inputs filled with modest values.
struct Buffers {
  std::vector<std::vector<unsigned char>> inputs;
  std::vector<unsigned char> output;
  std::vector<const void*> in;
  void* out[1] = {};

  Buffers(const gk::KernelSource& source, std::size_t n) {
    for (const gk::Argument& argument : source.arguments) {
      const std::size_t size = argument.elementSize;
      if (argument.isOutput) {
        output.resize(n * size);
        continue;
      }
      const gc::hvClassID type = gc::getInputClass(argument.node);
      const std::size_t j = inputs.size();
      inputs.emplace_back(n * size);
      for (std::size_t i = 0; i < n; ++i) {
        const double v = static_cast<double>((i * (j + 3)) % 1000) * 1e-3 + 0.5;
        const auto whole = static_cast<std::int32_t>((i * (j + 3)) % 2000) - 1000;
        const auto single = static_cast<float>(v);
        const std::complex<double> z(v, 1 - v);
        // Each copied with its own size (the element's): a size that GCC cannot tie to the
        // object copied from reads as out of its bounds.
        unsigned char* element = inputs.back().data() + i * size;
        if (type == gc::hvInt32) {
          std::memcpy(element, &whole, sizeof whole);
        } else if (type == gc::hvSingle) {
          std::memcpy(element, &single, sizeof single);
        } else if (size == sizeof z) {
          std::memcpy(element, &z, sizeof z);
        } else {
          std::memcpy(element, &v, sizeof v);
        }
      }
      in.push_back(inputs.back().data());
    }
    out[0] = output.data();
  }
};

gk::KernelOptions interpretOnly() {
  gk::KernelOptions options;
  options.compilePolicy = gk::CompilePolicy::never;
  return options;
}

// The first result for a new 10-closure expression, each iteration a new constant so that the
// cache holds neither kernel.
void BM_FirstResult(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  gk::KernelCache cache(std::filesystem::path(), {});
  const Buffers buffers(gk::writeKernel(gc::SimpleFunction(Roots{chain(10).root}), gk::Target::cpp),
                        n);
  // The compiler is found once per cache: outside the timing.
  cache.tiered(gc::SimpleFunction(Roots{chain(10, 0.125).root}), interpretOnly());
  double tieredSeconds = 0, compiledSeconds = 0;
  std::size_t constant = 0;
  for (auto _ : state) {
    const Expression a = chain(10, 1.0 + static_cast<double>(++constant) * 1e-6);
    const Expression b = chain(10, 2.0 + static_cast<double>(constant) * 1e-6);
    auto start = Clock::now();
    const gk::TieredKernel tiered = cache.tiered(gc::SimpleFunction(Roots{a.root}));
    tiered.run(n, buffers.out, buffers.in.data());
    tieredSeconds += seconds(start);
    start = Clock::now();
    const gk::CompiledKernel compiled =
        cache.hostKernel(gk::writeKernel(gc::SimpleFunction(Roots{b.root}), gk::Target::cpp));
    compiled.run(n, buffers.out, buffers.in.data());
    compiledSeconds += seconds(start);
    benchmark::DoNotOptimize(buffers.output.data());
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["ms_tiered"] = tieredSeconds * 1e3 / iterations;
  state.counters["ms_compiled"] = compiledSeconds * 1e3 / iterations;
  state.counters["sooner"] = compiledSeconds / tieredSeconds;
}

constexpr const char* kFirstResultChild = "--first-result-child";
constexpr std::size_t kFirstResultElements = 10000;

// In the child: the time from KernelCache::tiered to the first result of a new expression, with a
// new cache in an empty directory, then the time the cache took to make, printed as seconds.
// Fails when the result did not come from the interpreter.
int firstResultChild(const char* directory) {
  const Expression e = chain(10);
  const gc::SimpleFunction f(Roots{e.root});
  // The host's arrays, there before: three inputs and the output, all double.
  std::vector<double> x(kFirstResultElements, 0.5), y(kFirstResultElements, 1.5),
      w(kFirstResultElements, 2.5), z(kFirstResultElements);
  const void* in[] = {x.data(), y.data(), w.data()};
  void* out[] = {z.data()};
  const auto made = Clock::now();
  gk::KernelCache cache(directory);
  const double making = seconds(made);
  const auto start = Clock::now();
  const gk::TieredKernel kernel = cache.tiered(f);
  const gk::Tier tier = kernel.tier();
  kernel.run(kFirstResultElements, out, in);
  const double elapsed = seconds(start);
  if (tier != gk::Tier::interpreted || cache.directory().empty()) return 1;
  std::printf("%.9f %.9f\n", elapsed, making);
  return 0;
}

void BM_FirstResultNewProcess(benchmark::State& state) {
  const gk::detail::PrivateDirectory scratch("gpucompiler-tiered-bench");
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  double processSeconds = 0;
  double cacheSeconds = 0;
  std::size_t run = 0;
  for (auto _ : state) {
    const std::string directory = (scratch.path() / std::to_string(++run)).string();
    const auto start = Clock::now();
    const auto result = gk::detail::runProcess(self, {self, kFirstResultChild, directory});
    processSeconds += seconds(start);
    if (!result.succeeded()) {
      state.SkipWithError(("the child failed: " + result.output).c_str());
      return;
    }
    char* end = nullptr;
    state.SetIterationTime(std::strtod(result.output.c_str(), &end));
    cacheSeconds += std::strtod(end, nullptr);
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["process_time"] = benchmark::Counter(processSeconds / iterations);
  state.counters["us_new_cache"] = cacheSeconds * 1e6 / iterations;
}

// Interpreted against compiled over the same buffers, one thread each.
void throughput(benchmark::State& state, const Expression& e) {
  const auto n = static_cast<std::size_t>(state.range(0));
  gk::KernelCache cache(std::filesystem::path(), {});
  const gc::SimpleFunction f(Roots{e.root});
  const gk::TieredKernel interpreted = cache.tiered(f, interpretOnly());
  // Compiled by a compiler of its own: the cache's look-up behind tiered() would take a kernel
  // this cache compiled as the interpreted one's.
  const gk::CompiledKernel compiled = gk::HostCompiler().compile(interpreted.source());
  if (interpreted.tier() != gk::Tier::interpreted) {
    state.SkipWithError(("not interpreted: " + interpreted.refusal()).c_str());
    return;
  }
  Buffers a(interpreted.source(), n), b(interpreted.source(), n);
  double interpretedSeconds = 0, compiledSeconds = 0;
  for (auto _ : state) {
    double start = threadSeconds();
    interpreted.run(n, a.out, a.in.data());
    interpretedSeconds += threadSeconds() - start;
    start = threadSeconds();
    compiled.run(n, b.out, b.in.data());
    compiledSeconds += threadSeconds() - start;
    benchmark::DoNotOptimize(a.output.data());
    benchmark::DoNotOptimize(b.output.data());
  }
  if (a.output != b.output) state.SkipWithError("the tiers differ");
  const double elements = static_cast<double>(state.iterations()) * static_cast<double>(n);
  state.counters["ns_interpreted"] = interpretedSeconds * 1e9 / elements;
  state.counters["ns_compiled"] = compiledSeconds * 1e9 / elements;
  state.counters["ratio"] = interpretedSeconds / compiledSeconds;
  state.counters["cheap"] = e.cheap ? 1 : 0;
}

void BM_ThroughputExpTimesPlus(benchmark::State& state) { throughput(state, expTimesPlus()); }
void BM_ThroughputComplex(benchmark::State& state) { throughput(state, complexTimesPlus()); }
void BM_ThroughputChain20(benchmark::State& state) { throughput(state, chain(20)); }
void BM_ThroughputInt32(benchmark::State& state) { throughput(state, int32Chain()); }
void BM_ThroughputMixed(benchmark::State& state) { throughput(state, mixedTimesPlus()); }

// KernelCache::tiered of a new function, without a run, against writeKernel of another.
void BM_TieredCall(benchmark::State& state) {
  const auto closures = static_cast<std::size_t>(state.range(0));
  gk::KernelCache cache(std::filesystem::path(), {});
  cache.tiered(gc::SimpleFunction(Roots{chain(closures, 0.125).root}), interpretOnly());
  double tieredSeconds = 0, writeSeconds = 0;
  std::size_t constant = 0;
  for (auto _ : state) {
    const gc::SimpleFunction a(Roots{chain(closures, 1.0 + static_cast<double>(++constant)).root});
    const gc::SimpleFunction b(Roots{chain(closures, -1.0 - static_cast<double>(constant)).root});
    auto start = Clock::now();
    const gk::TieredKernel tiered = cache.tiered(a, interpretOnly());
    tieredSeconds += seconds(start);
    start = Clock::now();
    const gk::KernelSource source = gk::writeKernel(b, gk::Target::cpp);
    writeSeconds += seconds(start);
    benchmark::DoNotOptimize(source.text.data());
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["us_tiered"] = tieredSeconds * 1e6 / iterations;
  state.counters["us_writeKernel"] = writeSeconds * 1e6 / iterations;
  state.counters["us_probe_and_plan"] = (tieredSeconds - writeSeconds) * 1e6 / iterations;
}

}  // namespace

BENCHMARK(BM_FirstResultNewProcess)
    ->Name("first_result/new_process")
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstResult)->Arg(10000)->Arg(1000000)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThroughputExpTimesPlus)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThroughputComplex)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThroughputChain20)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThroughputInt32)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThroughputMixed)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TieredCall)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], kFirstResultChild) == 0) return firstResultChild(argv[2]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
