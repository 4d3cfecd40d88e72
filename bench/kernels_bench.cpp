// Benchmarks of the kernels library. Each benchmark times two things alternately in the same
// iteration, so that both meet the same load on a shared machine, and reports their ratio:
//
//   fused/<expression>     the C++ kernel writeKernel gives, compiled with g++ -O2 and loaded,
//                          against a hand-written loop of the same expression (-O2 too), one
//                          thread, 10^7 elements: ns_fused and ns_hand per element, ratio
//                          fused / hand (target: at most 1.1)
//   write/<shape>/<n>      writeKernel against getAsString of the same function, per closure
//                          (target: at most 1.3)
//
//   gpucompiler_kernels_bench --benchmark_min_time=1
#include <benchmark/benchmark.h>

#include <chrono>
#include <complex>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "gpucompiler/gpucompiler.hpp"
#include "gpucompiler/kernels.hpp"
#include "kernel_test_support.hpp"
#include "kernels_hand_loops.hpp"
#include "shapes.hpp"

namespace {

using namespace gpucompiler;
namespace gk = gpucompiler::kernels;
using Clock = std::chrono::steady_clock;
using Inputs = std::vector<Input>;

constexpr std::size_t kElements = 10000000;

// A kernel compiled and loaded for the whole run.
struct LoadedKernel {
  std::unique_ptr<kerneltest::Scratch> scratch = std::make_unique<kerneltest::Scratch>();
  std::unique_ptr<kerneltest::SharedObject> object;
  gk::HostKernelEntry entry = nullptr;
};

LoadedKernel compile(const boost::shared_ptr<Closure>& root) {
  const std::vector<boost::shared_ptr<Closure>> roots{root};
  gk::normalizeAll(roots);
  const SimpleFunction f(roots);
  const gk::KernelSource source = gk::writeKernel(f, gk::Target::cpp);
  LoadedKernel k;
  k.scratch->write("kernel.cpp", source.text);
  const auto result = kerneltest::compileShared(*k.scratch, "kernel.cpp", {}, "kernel.so");
  if (result.exitCode != 0) return k;
  k.object = std::make_unique<kerneltest::SharedObject>(k.scratch->path("kernel.so"));
  k.entry = reinterpret_cast<gk::HostKernelEntry>(k.object->symbol(source.name));
  return k;
}

double seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

template <class T, class Hand>
void fusedAgainstHand(benchmark::State& state, const boost::shared_ptr<Closure>& root, Hand hand) {
  const LoadedKernel k = compile(root);
  if (k.entry == nullptr) {
    state.SkipWithError("the kernel did not compile");
    return;
  }
  std::vector<T> x(kElements), y(kElements), fused(kElements), manual(kElements);
  for (std::size_t i = 0; i < kElements; ++i) {
    x[i] = T(static_cast<double>(i % 1000) * 1e-3);
    y[i] = T(1.0 + static_cast<double>(i % 7));
  }
  void* outputs[] = {fused.data()};
  const void* inputs[] = {x.data(), y.data()};
  double fusedSeconds = 0, handSeconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    k.entry(0, kElements, outputs, inputs);
    fusedSeconds += seconds(start);
    const auto middle = Clock::now();
    hand(kElements, manual.data(), x.data(), y.data());
    handSeconds += seconds(middle);
    benchmark::DoNotOptimize(fused.data());
    benchmark::DoNotOptimize(manual.data());
  }
  if (fused != manual) state.SkipWithError("the kernel and the hand loop differ");
  const double elements = static_cast<double>(state.iterations()) * kElements;
  state.counters["ns_fused"] = fusedSeconds * 1e9 / elements;
  state.counters["ns_hand"] = handSeconds * 1e9 / elements;
  state.counters["ratio"] = fusedSeconds / handSeconds;
}

void BM_FusedExpTimesPlus(benchmark::State& state) {
  auto x = Data::build(hvDouble, hvReal, true);
  auto y = Data::build(hvDouble, hvReal, true);
  const Operation exp("exp", hvDouble, hvReal), times("times", hvDouble, hvReal),
      plus("plus", hvDouble, hvReal);
  auto e = Closure::build(exp, Input(x), hvDouble, hvReal, false);
  auto t = Closure::build(times, Inputs{e, y}, hvDouble, hvReal, false);
  auto r = Closure::build(plus, Inputs{t, Literal::build(2)}, hvDouble, hvReal, true);
  fusedAgainstHand<double>(state, r, benchhand::expTimesPlusTwo);
}

void BM_FusedComplexTimesPlus(benchmark::State& state) {
  auto x = Data::build(hvDouble, hvComplex, true);
  auto y = Data::build(hvDouble, hvComplex, true);
  const Operation times("times", hvDouble, hvComplex), plus("plus", hvDouble, hvComplex);
  auto t = Closure::build(times, Inputs{x, y}, hvDouble, hvComplex, false);
  auto r = Closure::build(plus, Inputs{t, Literal::build(1.5)}, hvDouble, hvComplex, true);
  fusedAgainstHand<std::complex<double>>(state, r, benchhand::complexTimesPlusOneAndHalf);
}

// The complex sine with its special values and scaling against the C library's, on finite
// values, where neither takes a special branch.
void BM_FusedComplexSinTimes(benchmark::State& state) {
  auto x = Data::build(hvDouble, hvComplex, true);
  auto y = Data::build(hvDouble, hvComplex, true);
  const Operation sin("sin", hvDouble, hvComplex), times("times", hvDouble, hvComplex);
  auto s = Closure::build(sin, Input(x), hvDouble, hvComplex, false);
  auto r = Closure::build(times, Inputs{s, y}, hvDouble, hvComplex, true);
  fusedAgainstHand<std::complex<double>>(state, r, benchhand::complexSinTimes);
}

// writeKernel against getAsString of one builder whose names are already formatted; writeKernel
// keeps its thread's names formatted between calls in the same way.
void BM_WriteKernel(benchmark::State& state) {
  const auto shape = static_cast<bench::Shape>(state.range(0));
  const auto closures = static_cast<std::size_t>(state.range(1));
  const bench::Tree tree = bench::buildShape(shape, closures);
  const SimpleFunction f(tree.outputs);
  // The DAG's closures take three inputs, which the reference library's operations do not: it is
  // written for a host's own library.
  gk::KernelOptions options;
  if (shape == bench::Shape::dag) options.elementLibrary = "// the host's operations\n";
  CodeBuilderForCPlusPlus builder;
  builder.initVarNameCache();
  std::size_t bytes =
      builder.getAsString(f).size() + gk::writeKernel(f, gk::Target::cpp, options).text.size();
  double kernelSeconds = 0, stringSeconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    gk::KernelSource k = gk::writeKernel(f, gk::Target::cpp, options);
    kernelSeconds += seconds(start);
    benchmark::DoNotOptimize(k.text.data());
    const auto middle = Clock::now();
    std::string text = builder.getAsString(f);
    stringSeconds += seconds(middle);
    benchmark::DoNotOptimize(text.data());
  }
  const double n = static_cast<double>(state.iterations()) * static_cast<double>(closures);
  state.counters["ns_writeKernel"] = kernelSeconds * 1e9 / n;
  state.counters["ns_getAsString"] = stringSeconds * 1e9 / n;
  state.counters["ratio"] = kernelSeconds / stringSeconds;
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetLabel(bench::shapeName(shape));
}

}  // namespace

BENCHMARK(BM_FusedExpTimesPlus)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FusedComplexTimesPlus)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FusedComplexSinTimes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteKernel)
    ->ArgsProduct({{static_cast<int>(bench::Shape::chain), static_cast<int>(bench::Shape::tree),
                    static_cast<int>(bench::Shape::dag)},
                   {1000, 100000}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

BENCHMARK_MAIN();
