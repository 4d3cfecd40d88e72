// What compiling, caching and running complete kernels costs. bench/run-kernel-cache runs this
// binary and prints the ratios the targets are set on, all from the one run.
//
//   write_kernel/small        writeKernel of z = exp(x) .* y + 2 (C++), alone
//   memory_hit/small          the same writeKernel and KernelCache::hostKernel answered from memory
//   compile/small             HostCompiler::compile of that kernel (g++ -O2, and loading it)
//   compile/complex/plain, compile/complex/cached
//                             z = x .* y + c on complex doubles, a new c each time: compiled by
//                             HostCompiler::compile, and by a KernelCache, which takes <complex>
//                             from the precompiled header it keeps (made before the timing)
//   disk_hit/new_cache        a new KernelCache on a filled directory: finding the compiler and
//                             what it said of itself (remembered there: it is not run), reading,
//                             checking and loading the entry (target: at least 40x faster than
//                             compile/small, as disk_hit/new_process)
//   disk_hit/new_process      the same, timed inside a fresh process of this binary (from main)
//   openmp/fused, openmp/hand x .* y + 2 on 10^8 doubles on all cores: the fused kernel with
//                             OpenMP against a hand-written OpenMP loop, bytes per second
//   compile_gxx/N, compile_nvrtc/N
//                             a chain of N closures (x .* y + 0.5 alternating) compiled by g++
//                             (-O2, loaded) and by NVRTC (PTX for sm_80); closure_time per closure
//   compile_large/gxx/N, compile_large/gxx_default_flags/N, compile_large/nvrtc/N
//                             the same for long chains, once each: g++ with the flags the library
//                             gives a long source, g++ with GCC's defaults restored, and NVRTC up
//                             to its size limit; max_rss is the largest resident size of a child
//                             process so far. Left out by bench/run-kernel-cache unless asked for
//                             (--benchmark_filter=compile_large): about a minute and a half.
//
// Times are wall-clock times: compilers run in other processes and kernels on other threads.
#include <time.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "gpucompiler/gpucompiler.hpp"
#include "gpucompiler/kernels.hpp"
#include "kernels/system/process.hpp"

namespace {

namespace gc = gpucompiler;
namespace gk = gpucompiler::kernels;
using benchmark::Counter;

constexpr const char* kDiskHitChild = "--disk-hit-child";
constexpr std::size_t kBandwidthElements = 100000000;

gc::Operation op(const char* name) { return {name, gc::hvDouble, gc::hvReal}; }

struct Fused {
  boost::shared_ptr<gc::Data> x = gc::Data::build(gc::hvDouble, gc::hvReal, true);
  boost::shared_ptr<gc::Data> y = gc::Data::build(gc::hvDouble, gc::hvReal, true);
  boost::shared_ptr<gc::Closure> root;
};

// z = exp(x) .* y + 2
Fused expTimesPlus() {
  Fused f;
  auto e = gc::Closure::build(op("exp"), gc::Input(f.x), gc::hvDouble, gc::hvReal, false);
  auto t = gc::Closure::build(op("times"), {e, f.y}, gc::hvDouble, gc::hvReal, false);
  f.root =
      gc::Closure::build(op("plus"), {t, gc::Literal::build(2)}, gc::hvDouble, gc::hvReal, true);
  gk::normalizeAll({f.root});
  return f;
}

// z = x .* y + 2
Fused timesPlus() {
  Fused f;
  auto t = gc::Closure::build(op("times"), {f.x, f.y}, gc::hvDouble, gc::hvReal, false);
  f.root =
      gc::Closure::build(op("plus"), {t, gc::Literal::build(2)}, gc::hvDouble, gc::hvReal, true);
  gk::normalizeAll({f.root});
  return f;
}

// A chain of n closures: v = v .* y, then v = v + 0.5, alternating, the last an output.
Fused chain(std::size_t n) {
  Fused f;
  gc::Input v = f.x;
  for (std::size_t i = 0; i < n; ++i) {
    bool last = i + 1 == n;
    f.root = i % 2 == 0 ? gc::Closure::build(op("times"), {v, f.y}, gc::hvDouble, gc::hvReal, last)
                        : gc::Closure::build(op("plus"), {v, gc::Literal::build(0.5)}, gc::hvDouble,
                                             gc::hvReal, last);
    v = f.root;
  }
  gk::normalizeAll({f.root});
  return f;
}

gk::KernelSource hostSource(const Fused& f, bool openmp = false) {
  gk::KernelOptions options;
  options.openmp = openmp;
  return gk::writeKernel(gc::SimpleFunction(f.root), gk::Target::cpp, options);
}

// The buffers of a kernel's arguments, bound by handle as KernelSource::arguments orders them.
struct Buffers {
  std::vector<void*> outputs;
  std::vector<const void*> inputs;
};

Buffers bind(const gk::KernelSource& source, const Fused& f, double* z, const double* x,
             const double* y) {
  Buffers b;
  for (const gk::Argument& argument : source.arguments) {
    if (argument.isOutput) {
      b.outputs.push_back(z);
    } else {
      const auto* data = boost::get<boost::shared_ptr<gc::Data>>(&argument.node);
      b.inputs.push_back(data != nullptr && *data == f.x ? x : y);
    }
  }
  return b;
}

double seconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// A directory for the benchmarks' caches, removed at exit.
const std::filesystem::path& scratch() {
  static gk::detail::PrivateDirectory directory("gpucompiler-kernels-bench");
  return directory.path();
}

void writeKernelSmall(benchmark::State& state) {
  Fused f = expTimesPlus();
  gc::SimpleFunction function(f.root);
  for (auto _ : state) benchmark::DoNotOptimize(gk::writeKernel(function, gk::Target::cpp));
}
BENCHMARK(writeKernelSmall)->Name("write_kernel/small");

void memoryHitSmall(benchmark::State& state) {
  Fused f = expTimesPlus();
  gc::SimpleFunction function(f.root);
  gk::KernelCache cache(scratch() / "memory");
  cache.hostKernel(gk::writeKernel(function, gk::Target::cpp));
  for (auto _ : state)
    benchmark::DoNotOptimize(cache.hostKernel(gk::writeKernel(function, gk::Target::cpp)));
  state.counters["memory_hits"] = static_cast<double>(cache.stats().memoryHits);
}
BENCHMARK(memoryHitSmall)->Name("memory_hit/small");

void compileSmall(benchmark::State& state) {
  gk::KernelSource source = hostSource(expTimesPlus());
  gk::HostCompiler compiler;
  for (auto _ : state) benchmark::DoNotOptimize(compiler.compile(source));
}
BENCHMARK(compileSmall)->Name("compile/small")->UseRealTime()->Unit(benchmark::kMillisecond);

// z = x .* y + c on complex doubles, c new on every call of the process: a new kernel.
gk::KernelSource newComplexSource() {
  static double c = 0.5;
  c += 1;
  const gc::Operation times{"times", gc::hvDouble, gc::hvComplex};
  const gc::Operation plus{"plus", gc::hvDouble, gc::hvComplex};
  auto x = gc::Data::build(gc::hvDouble, gc::hvComplex, true);
  auto y = gc::Data::build(gc::hvDouble, gc::hvComplex, true);
  auto t = gc::Closure::build(times, {x, y}, gc::hvDouble, gc::hvComplex, false);
  auto root =
      gc::Closure::build(plus, {t, gc::Literal::build(c)}, gc::hvDouble, gc::hvComplex, true);
  gk::normalizeAll({root});
  return gk::writeKernel(gc::SimpleFunction(root), gk::Target::cpp);
}

void compileComplexPlain(benchmark::State& state) {
  gk::HostCompiler compiler;
  for (auto _ : state) benchmark::DoNotOptimize(compiler.compile(newComplexSource()));
}
BENCHMARK(compileComplexPlain)
    ->Name("compile/complex/plain")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void compileComplexCached(benchmark::State& state) {
  gk::KernelCache cache(scratch() / "complex");
  cache.hostKernel(newComplexSource());
  for (auto _ : state) benchmark::DoNotOptimize(cache.hostKernel(newComplexSource()));
}
BENCHMARK(compileComplexCached)
    ->Name("compile/complex/cached")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void diskHitNewCache(benchmark::State& state) {
  gk::KernelSource source = hostSource(expTimesPlus());
  std::filesystem::path directory = scratch() / "disk";
  gk::KernelCache(directory).hostKernel(source);
  std::uint64_t hits = 0;
  for (auto _ : state) {
    gk::KernelCache cache(directory);
    benchmark::DoNotOptimize(cache.hostKernel(source));
    hits += cache.stats().diskHits;
  }
  state.counters["disk_hits"] = static_cast<double>(hits);
}
BENCHMARK(diskHitNewCache)
    ->Name("disk_hit/new_cache")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// In the child: the time from a new cache to the loaded kernel, printed as seconds.
int diskHitChild(const char* directory) {
  gk::KernelSource source = hostSource(expTimesPlus());
  double start = seconds();
  gk::KernelCache cache(directory);
  gk::CompiledKernel kernel = cache.hostKernel(source);
  double elapsed = seconds() - start;
  if (!kernel || cache.stats().diskHits != 1) return 1;
  std::printf("%.9f\n", elapsed);
  return 0;
}

void diskHitNewProcess(benchmark::State& state) {
  gk::KernelSource source = hostSource(expTimesPlus());
  std::filesystem::path directory = scratch() / "process";
  gk::KernelCache(directory).hostKernel(source);
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  double processSeconds = 0;
  for (auto _ : state) {
    double start = seconds();
    auto result = gk::detail::runProcess(self, {self, kDiskHitChild, directory.string()});
    processSeconds += seconds() - start;
    if (!result.succeeded()) {
      state.SkipWithError(("the child failed: " + result.output).c_str());
      return;
    }
    state.SetIterationTime(std::strtod(result.output.c_str(), nullptr));
  }
  state.counters["process_time"] =
      Counter(processSeconds / static_cast<double>(state.iterations()));
}
BENCHMARK(diskHitNewProcess)
    ->Name("disk_hit/new_process")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

struct Arrays {
  std::vector<double> x, y, z;
};

// 10^8 elements of each array, first touched by all threads as the benchmarks touch them.
Arrays& bandwidthArrays() {
  static Arrays arrays = [] {
    Arrays a;
    a.x.resize(kBandwidthElements);
    a.y.resize(kBandwidthElements);
    a.z.resize(kBandwidthElements);
    auto n = static_cast<long>(kBandwidthElements);
#pragma omp parallel for
    for (long i = 0; i < n; ++i) {
      auto k = static_cast<std::size_t>(i);
      a.x[k] = 1.0 + static_cast<double>(i % 7);
      a.y[k] = 0.5 * static_cast<double>(i % 5);
      a.z[k] = 0;
    }
    return a;
  }();
  return arrays;
}

void reportBandwidth(benchmark::State& state) {
  state.counters["bytes_per_second"] =
      Counter(static_cast<double>(state.iterations()) * 3.0 * sizeof(double) *
                  static_cast<double>(kBandwidthElements),
              Counter::kIsRate);
}

void openmpFused(benchmark::State& state) {
  Fused f = timesPlus();
  gk::KernelSource source = hostSource(f, true);
  gk::CompiledKernel kernel = gk::KernelCache(scratch() / "openmp").hostKernel(source);
  Arrays& a = bandwidthArrays();
  Buffers b = bind(source, f, a.z.data(), a.x.data(), a.y.data());
  for (auto _ : state) {
    kernel.run(kBandwidthElements, b.outputs.data(), b.inputs.data());
    benchmark::ClobberMemory();
  }
  if (a.z[12] != a.x[12] * a.y[12] + 2)
    state.SkipWithError("the fused kernel computed wrong values");
  reportBandwidth(state);
}
BENCHMARK(openmpFused)->Name("openmp/fused")->UseRealTime()->Unit(benchmark::kMillisecond);

void openmpHand(benchmark::State& state) {
  Arrays& a = bandwidthArrays();
  double* z = a.z.data();
  const double* x = a.x.data();
  const double* y = a.y.data();
  for (auto _ : state) {
#pragma omp parallel for simd
    for (std::size_t i = 0; i < kBandwidthElements; ++i) z[i] = x[i] * y[i] + 2;
    benchmark::ClobberMemory();
  }
  reportBandwidth(state);
}
BENCHMARK(openmpHand)->Name("openmp/hand")->UseRealTime()->Unit(benchmark::kMillisecond);

void perClosure(benchmark::State& state) {
  state.counters["closure_time"] =
      Counter(static_cast<double>(state.iterations()) * static_cast<double>(state.range(0)),
              Counter::kIsRate | Counter::kInvert);
}

void closureCounts(benchmark::internal::Benchmark* benchmark) {
  for (int closures : {10, 100, 1000, 10000}) benchmark->Arg(closures);
  benchmark->UseRealTime()->Unit(benchmark::kMillisecond);
}

void compileGxx(benchmark::State& state) {
  gk::KernelSource source = hostSource(chain(static_cast<std::size_t>(state.range(0))));
  gk::HostCompiler compiler;
  for (auto _ : state) benchmark::DoNotOptimize(compiler.compile(source));
  perClosure(state);
}
BENCHMARK(compileGxx)->Name("compile_gxx")->Apply(closureCounts);

void compileNvrtc(benchmark::State& state) {
  if (!gk::NvrtcCompiler::available()) {
    state.SkipWithError("NVRTC is not installed");
    return;
  }
  Fused f = chain(static_cast<std::size_t>(state.range(0)));
  gk::KernelSource source = gk::writeKernel(gc::SimpleFunction(f.root), gk::Target::cuda);
  gk::NvrtcCompiler compiler;
  for (auto _ : state) benchmark::DoNotOptimize(compiler.ptx(source, "sm_80"));
  perClosure(state);
}
BENCHMARK(compileNvrtc)->Name("compile_nvrtc")->Apply(closureCounts);

// The largest resident size of a waited-for child so far, in bytes.
double childMaxRss() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_maxrss) * 1024.0;
}

void compileLargeGxx(benchmark::State& state, std::vector<std::string> extraFlags) {
  gk::KernelSource source = hostSource(chain(static_cast<std::size_t>(state.range(0))));
  gk::HostCompiler compiler({"", std::move(extraFlags)});
  for (auto _ : state) benchmark::DoNotOptimize(compiler.compile(source));
  perClosure(state);
  state.counters["max_rss"] = childMaxRss();
}

void compileLargeNvrtc(benchmark::State& state) {
  if (!gk::NvrtcCompiler::available()) {
    state.SkipWithError("NVRTC is not installed");
    return;
  }
  Fused f = chain(static_cast<std::size_t>(state.range(0)));
  gk::KernelSource source = gk::writeKernel(gc::SimpleFunction(f.root), gk::Target::cuda);
  gk::NvrtcCompiler compiler;
  for (auto _ : state) benchmark::DoNotOptimize(compiler.ptx(source, "sm_80"));
  perClosure(state);
}

BENCHMARK_CAPTURE(compileLargeGxx, library_flags, {})
    ->Name("compile_large/gxx")
    ->Arg(50000)
    ->Arg(100000)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
// -fira-algorithm=CB and -ftree-ter are GCC's defaults at -O2, given after the library's flags.
BENCHMARK_CAPTURE(compileLargeGxx, default_flags, {"-fira-algorithm=CB", "-ftree-ter"})
    ->Name("compile_large/gxx_default_flags")
    ->Arg(50000)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(compileLargeNvrtc)
    ->Name("compile_large/nvrtc")
    ->Arg(20000)
    ->Arg(40000)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], kDiskHitChild) == 0) return diskHitChild(argv[2]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
