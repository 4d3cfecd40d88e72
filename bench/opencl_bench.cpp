// OpenCL kernels on the machine's OpenCL device (pocl on a machine without a GPU):
// - build: the first build in a process (the compiler's start-up included), a kernel pocl has
//   never seen, the same kernel again from pocl's own disk cache, from a KernelCache (its memory
//   or its directory), and again while one of its kernels is alive (the compiler reuses the
//   program);
// - run: time per element of z = x .* y + 2 and z = exp(x) .* y + 2 on 10^7 doubles: the OpenCL
//   kernel over host arrays and over buffers already on the device, against the C++ kernel of the
//   same function with OpenMP on all cores (compiled with g++ -O2 -fopenmp), timed alternately in
//   one iteration; ratio_host and ratio_buffers are OpenCL's time over C++'s;
// - scalar term: z = x .* exp(y) + 2 with y a scalar, over device buffers, per element.
//
//   build/release/bench/gpucompiler_opencl_bench --benchmark_min_time=0.5
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "gpucompiler/gpucompiler.hpp"
#include "gpucompiler/kernels.hpp"
#include "kernel_test_support.hpp"

#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

namespace {

using gpucompiler::Closure;
using gpucompiler::Data;
using gpucompiler::Literal;
using gpucompiler::Operation;
using gpucompiler::SimpleFunction;
using gpucompiler::kernels::KernelSource;
using gpucompiler::kernels::OpenClCompiler;
using gpucompiler::kernels::OpenClKernel;
using gpucompiler::kernels::Target;

constexpr auto kDouble = gpucompiler::hvDouble;
constexpr auto kReal = gpucompiler::hvReal;

// z = f(x) .* y + c on doubles, f the identity or exp.
KernelSource fused(bool withExp, double c, Target target = Target::opencl,
                   const gpucompiler::kernels::KernelOptions& options = {}) {
  const auto x = Data::build(kDouble, kReal, true);
  const auto y = Data::build(kDouble, kReal, true);
  gpucompiler::Input fx = x;
  if (withExp) {
    fx = Closure::build(Operation("exp", kDouble, kReal), fx, kDouble, kReal, false);
  }
  const auto product =
      Closure::build(Operation("times", kDouble, kReal), {fx, y}, kDouble, kReal, false);
  const auto z = Closure::build(Operation("plus", kDouble, kReal), {product, Literal::build(c)},
                                kDouble, kReal, true);
  return gpucompiler::kernels::writeKernel(SimpleFunction(z), target, options);
}

OpenClCompiler* compiler = nullptr;
double firstBuildSeconds = 0;

void skipWithoutDevice(benchmark::State& state) {
  if (compiler == nullptr) state.SkipWithError("no OpenCL device");
}

// Measured once in main, before any other OpenCL call of the process.
void opencl_build_first(benchmark::State& state) {
  skipWithoutDevice(state);
  for (auto _ : state) state.SetIterationTime(firstBuildSeconds);
  state.counters["seconds"] = firstBuildSeconds;
}

// A kernel pocl has not compiled before: its constant is new in every iteration.
void opencl_build_new(benchmark::State& state) {
  skipWithoutDevice(state);
  std::mt19937_64 random(std::random_device{}());
  for (auto _ : state) {
    state.PauseTiming();
    const KernelSource source = fused(false, static_cast<double>(random() >> 12U));
    state.ResumeTiming();
    benchmark::DoNotOptimize(compiler->build(source));
  }
}

// The same kernel again once no kernel of it is alive: pocl finds it in its disk cache.
void opencl_build_pocl_cache(benchmark::State& state) {
  skipWithoutDevice(state);
  const KernelSource source = fused(false, 7);
  compiler->build(source);
  for (auto _ : state) benchmark::DoNotOptimize(compiler->build(source));
}

// The same kernel through a KernelCache (in a directory of its own), the kernel released in
// between: the program is made from the binary kept in the cache's memory, or with a new cache on
// the directory, as in a new process, from the binary on disk.
void opencl_build_kernel_cache(benchmark::State& state) {
  skipWithoutDevice(state);
  if (compiler == nullptr) return;
  char directory[] = "/tmp/gpucompiler-opencl-bench.XXXXXX";
  if (::mkdtemp(directory) == nullptr) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const KernelSource source = fused(false, 9);
  const bool fromDisk = state.range(0) != 0;
  auto cache = std::make_unique<gpucompiler::kernels::KernelCache>(directory);
  gpucompiler::kernels::OpenClOptions options;
  options.cache = cache.get();
  auto cached = std::make_unique<OpenClCompiler>(options);
  cached->build(source);
  for (auto _ : state) {
    if (fromDisk) {
      state.PauseTiming();
      cached.reset();
      cache = std::make_unique<gpucompiler::kernels::KernelCache>(directory);
      options.cache = cache.get();
      cached = std::make_unique<OpenClCompiler>(options);
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(cached->build(source));
  }
  cached.reset();
  cache.reset();
  std::filesystem::remove_all(directory);
}

// The same kernel while one of its kernels is alive: the compiler reuses the program.
void opencl_build_alive(benchmark::State& state) {
  skipWithoutDevice(state);
  const KernelSource source = fused(false, 8);
  const OpenClKernel alive = compiler->build(source);
  for (auto _ : state) benchmark::DoNotOptimize(compiler->build(source));
}

struct Arrays {
  std::vector<double> x, y, z;
  explicit Arrays(std::size_t n) : x(n), y(n), z(n) {
    for (std::size_t i = 0; i < n; ++i) {
      x[i] = 1e-7 * static_cast<double>(i);
      y[i] = 2.0 - 1e-7 * static_cast<double>(i);
    }
  }
};

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The C++ kernel of the same function with OpenMP, compiled and loaded for the benchmark. The
// object stays loaded: the OpenMP runtime's threads outlive the calls.
struct CppKernel {
  kerneltest::Scratch scratch;
  std::unique_ptr<kerneltest::SharedObject> object;
  gpucompiler::kernels::HostKernelEntry entry = nullptr;

  explicit CppKernel(const KernelSource& source) {
    scratch.write("kernel.cpp", source.text);
    if (kerneltest::compileShared(scratch, "kernel.cpp", {"-fopenmp"}, "kernel.so").exitCode != 0) {
      return;
    }
    object = std::make_unique<kerneltest::SharedObject>(scratch.path("kernel.so"), true);
    entry = reinterpret_cast<gpucompiler::kernels::HostKernelEntry>(object->symbol(source.name));
  }
};

void opencl_against_cpp(benchmark::State& state) {
  skipWithoutDevice(state);
  if (compiler == nullptr) return;
  const auto n = static_cast<std::size_t>(state.range(0));
  const bool withExp = state.range(1) != 0;
  gpucompiler::kernels::KernelOptions openmp;
  openmp.openmp = true;
  const CppKernel cpp(fused(withExp, 2, Target::cpp, openmp));
  if (cpp.entry == nullptr) {
    state.SkipWithError("the C++ kernel did not compile");
    return;
  }
  const OpenClKernel kernel = compiler->build(fused(withExp, 2));
  Arrays a(n);
  std::vector<double> expected(n);
  void* outputs[] = {a.z.data()};
  void* cppOutputs[] = {expected.data()};
  const void* inputs[] = {a.x.data(), a.y.data()};
  cl_int status = CL_SUCCESS;
  const auto buffer = [&](std::vector<double>& host) {
    return clCreateBuffer(compiler->context(), CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR,
                          n * sizeof(double), host.data(), &status);
  };
  cl_mem x = buffer(a.x);
  cl_mem y = buffer(a.y);
  cl_mem z = buffer(a.z);
  const cl_mem deviceOutputs[] = {z};
  const cl_mem deviceInputs[] = {x, y};
  double hostSeconds = 0;
  double bufferSeconds = 0;
  double cppSeconds = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    kernel.run(n, outputs, inputs);
    hostSeconds += since(start);
    start = Clock::now();
    kernel.run(n, deviceOutputs, deviceInputs);
    bufferSeconds += since(start);
    start = Clock::now();
    cpp.entry(0, n, cppOutputs, inputs);
    cppSeconds += since(start);
    benchmark::DoNotOptimize(a.z.data());
    benchmark::DoNotOptimize(expected.data());
  }
  clReleaseMemObject(x);
  clReleaseMemObject(y);
  clReleaseMemObject(z);
  // exp is within a few units in the last place of each other; x .* y + 2 is exact.
  for (std::size_t i = 0; i < n; ++i) {
    if (std::fabs(a.z[i] - expected[i]) > 1e-12 * std::fabs(expected[i])) {
      state.SkipWithError("the OpenCL and the C++ kernel differ");
      return;
    }
  }
  const double elements = static_cast<double>(state.iterations()) * static_cast<double>(n);
  state.counters["ns_opencl_host"] = hostSeconds * 1e9 / elements;
  state.counters["ns_opencl_buffers"] = bufferSeconds * 1e9 / elements;
  state.counters["ns_cpp_openmp"] = cppSeconds * 1e9 / elements;
  state.counters["ratio_host"] = hostSeconds / cppSeconds;
  state.counters["ratio_buffers"] = bufferSeconds / cppSeconds;
}

// z = x .* exp(y) + 2 with y a scalar, over device buffers: exp(y) is a scalar term, which the
// kernel computes once per work item rather than once per element.
void opencl_scalar_term(benchmark::State& state) {
  skipWithoutDevice(state);
  if (compiler == nullptr) return;
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto x = Data::build(kDouble, kReal, true);
  const auto y = Data::build(kDouble, kReal, true);
  const auto e = Closure::build(Operation("exp", kDouble, kReal), gpucompiler::Input(y), kDouble,
                                kReal, false);
  const auto product =
      Closure::build(Operation("times", kDouble, kReal), {x, e}, kDouble, kReal, false);
  const auto z = Closure::build(Operation("plus", kDouble, kReal), {product, Literal::build(2)},
                                kDouble, kReal, true);
  gpucompiler::kernels::KernelOptions options;
  options.scalarInputs = {y};
  const KernelSource source =
      gpucompiler::kernels::writeKernel(SimpleFunction(z), Target::opencl, options);
  const OpenClKernel kernel = compiler->build(source);
  Arrays a(n);
  cl_int status = CL_SUCCESS;
  const auto buffer = [&](double* host, std::size_t count) {
    return clCreateBuffer(compiler->context(), CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR,
                          count * sizeof(double), host, &status);
  };
  cl_mem xs = buffer(a.x.data(), n);
  cl_mem ys = buffer(a.y.data(), 1);
  cl_mem zs = buffer(a.z.data(), n);
  const bool xFirst = boost::get<boost::shared_ptr<Data>>(source.arguments[1].node) == x;
  const cl_mem deviceOutputs[] = {zs};
  const cl_mem deviceInputs[] = {xFirst ? xs : ys, xFirst ? ys : xs};
  for (auto _ : state) kernel.run(n, deviceOutputs, deviceInputs);
  clReleaseMemObject(xs);
  clReleaseMemObject(ys);
  clReleaseMemObject(zs);
  state.counters["ns_per_element"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(n) * 1e-9,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(opencl_build_first)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(opencl_build_new)->Unit(benchmark::kMillisecond);
BENCHMARK(opencl_build_pocl_cache)->Unit(benchmark::kMillisecond);
BENCHMARK(opencl_build_kernel_cache)
    ->ArgName("disk")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(opencl_build_alive)->Unit(benchmark::kMicrosecond);
BENCHMARK(opencl_against_cpp)
    ->ArgNames({"n", "exp"})
    ->Args({10000000, 0})
    ->Args({10000000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(opencl_scalar_term)
    ->ArgName("n")
    ->Arg(10000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::unique_ptr<OpenClCompiler> opened;
  if (OpenClCompiler::available()) {
    // The process's first build: the device opened, pocl's compiler started, one kernel built.
    const auto start = std::chrono::steady_clock::now();
    opened = std::make_unique<OpenClCompiler>();
    std::mt19937_64 random(std::random_device{}());
    opened->build(fused(false, static_cast<double>(random() >> 12U)));
    firstBuildSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    compiler = opened.get();
  } else {
    std::fprintf(stderr, "no OpenCL device: the OpenCL benchmarks are skipped\n");
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
