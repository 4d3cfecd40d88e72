// OpenCL kernels on the machine's OpenCL device (pocl on a machine without a GPU):
// - build: the first build in a process (the compiler's start-up included), a kernel pocl has
//   never seen, the same kernel again from pocl's own disk cache, and again while one of its
//   kernels is alive (the compiler reuses the program);
// - run: time per element of z = x .* y + 2 and z = exp(x) .* y + 2 on doubles, over host arrays
//   (copied in and out) and over buffers already on the device.
//
//   build/release/bench/gpucompiler_opencl_bench --benchmark_min_time=0.5
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "gpucompiler/gpucompiler.hpp"
#include "gpucompiler/kernels.hpp"

#if defined(GPUCOMPILER_BENCH_OPENCL_HEADERS)
#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>
#endif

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
KernelSource fused(bool withExp, double c) {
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
  return gpucompiler::kernels::writeKernel(SimpleFunction(z), Target::opencl);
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

// Host arrays, copied to the device and back in every run.
void opencl_run_host(benchmark::State& state) {
  skipWithoutDevice(state);
  if (compiler == nullptr) return;
  const auto n = static_cast<std::size_t>(state.range(0));
  const OpenClKernel kernel = compiler->build(fused(state.range(1) != 0, 2));
  Arrays a(n);
  void* outputs[] = {a.z.data()};
  const void* inputs[] = {a.x.data(), a.y.data()};
  for (auto _ : state) {
    kernel.run(n, outputs, inputs);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * state.range(0) * 3 * 8);
}

#if defined(GPUCOMPILER_BENCH_OPENCL_HEADERS)
// Buffers on the device: the kernel alone.
void opencl_run_buffers(benchmark::State& state) {
  skipWithoutDevice(state);
  if (compiler == nullptr) return;
  const auto n = static_cast<std::size_t>(state.range(0));
  const OpenClKernel kernel = compiler->build(fused(state.range(1) != 0, 2));
  Arrays a(n);
  cl_int status = CL_SUCCESS;
  const auto buffer = [&](std::vector<double>& host) {
    return clCreateBuffer(compiler->context(), CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR,
                          n * sizeof(double), host.data(), &status);
  };
  cl_mem x = buffer(a.x);
  cl_mem y = buffer(a.y);
  cl_mem z = buffer(a.z);
  const cl_mem outputs[] = {z};
  const cl_mem inputs[] = {x, y};
  for (auto _ : state) kernel.run(n, outputs, inputs);
  clReleaseMemObject(x);
  clReleaseMemObject(y);
  clReleaseMemObject(z);
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * state.range(0) * 3 * 8);
}
#endif

}  // namespace

BENCHMARK(opencl_build_first)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(opencl_build_new)->Unit(benchmark::kMillisecond);
BENCHMARK(opencl_build_pocl_cache)->Unit(benchmark::kMillisecond);
BENCHMARK(opencl_build_alive)->Unit(benchmark::kMicrosecond);
BENCHMARK(opencl_run_host)
    ->ArgNames({"n", "exp"})
    ->Args({10000000, 0})
    ->Args({10000000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#if defined(GPUCOMPILER_BENCH_OPENCL_HEADERS)
BENCHMARK(opencl_run_buffers)
    ->ArgNames({"n", "exp"})
    ->Args({10000000, 0})
    ->Args({10000000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#endif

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
