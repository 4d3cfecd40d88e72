// CUDA kernels through CudaKernel. Where a device is present (the system's driver): a kernel of
// ten operations over 10^6 to 10^8 doubles, on device memory and over host arrays (copied both
// ways), against the triad y = a + 3 b on device memory, which moves the fewest bytes a kernel of
// two inputs can and so is the floor of the device's memory. Where none is present those say so,
// and the launch path's own cost is measured on the tests' driver (tests/kernels/fake_cuda), whose
// launches run the kernel's host build: a bound on the library's overhead per launch.
//
//   gpucompiler_cuda_bench --benchmark_filter=FakeDriver
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "cuda_test_support.hpp"
#include "gpucompiler/gpucompiler.hpp"
#include "gpucompiler/kernels.hpp"

namespace {

namespace gk = gpucompiler::kernels;
using gpucompiler::Closure;
using gpucompiler::Data;
using gpucompiler::Input;
using gpucompiler::Operation;

// y = a + 3 b, and a chain of ten operations over a and b.
gk::KernelSource writeTriad() {
  using namespace gpucompiler;  // NOLINT(google-build-using-namespace)
  auto a = Data::build(hvDouble, hvReal, true);
  auto b = Data::build(hvDouble, hvReal, true);
  auto scaled = Closure::build(Operation("times", hvDouble, hvReal),
                               std::vector<Input>{b, Literal::build(3)}, hvDouble, hvReal, false);
  auto y = Closure::build(Operation("plus", hvDouble, hvReal), std::vector<Input>{a, scaled},
                          hvDouble, hvReal, true);
  return gk::writeKernel(SimpleFunction(y), gk::Target::cuda);
}

gk::KernelSource writeTenOperations() {
  using namespace gpucompiler;  // NOLINT(google-build-using-namespace)
  auto a = Data::build(hvDouble, hvReal, true);
  auto b = Data::build(hvDouble, hvReal, true);
  const char* operations[] = {"times", "plus",  "minus", "times", "plus",
                              "times", "minus", "plus",  "times", "plus"};
  boost::shared_ptr<Closure> value;
  Input previous(a);
  for (std::size_t i = 0; i < 10; ++i) {
    value = Closure::build(Operation(operations[i], hvDouble, hvReal),
                           std::vector<Input>{previous, i % 2 == 0 ? Input(b) : Input(a)}, hvDouble,
                           hvReal, i == 9);
    previous = Input(value);
  }
  return gk::writeKernel(SimpleFunction(value), gk::Target::cuda);
}

// The system's driver and a device, or null with the reason.
std::unique_ptr<gk::CudaCompiler> systemDevice(std::string& reason) {
  gk::detail::cuda::setDriverCandidatesForTesting({});
  try {
    return std::make_unique<gk::CudaCompiler>();
  } catch (const std::exception& e) {
    reason = std::string("no CUDA device here, nothing ran on a GPU: ") + e.what();
    return nullptr;
  }
}

using DeviceAlloc = int (*)(CUdeviceptr*, std::size_t);

// The kernel over n doubles of device memory, synchronised after each launch.
void onDevice(benchmark::State& state, const gk::KernelSource& source) {
  std::string reason;
  const auto cuda = systemDevice(reason);
  if (!cuda) {
    state.SkipWithError(reason.c_str());
    return;
  }
  // The device memory and the synchronisation come from the driver the compiler loaded.
  void* driver = ::dlopen("libcuda.so.1", RTLD_NOW | RTLD_NOLOAD);
  const auto push = reinterpret_cast<int (*)(CUcontext)>(::dlsym(driver, "cuCtxPushCurrent_v2"));
  const auto pop = reinterpret_cast<int (*)(CUcontext*)>(::dlsym(driver, "cuCtxPopCurrent_v2"));
  const auto alloc = reinterpret_cast<DeviceAlloc>(::dlsym(driver, "cuMemAlloc_v2"));
  const auto release = reinterpret_cast<int (*)(CUdeviceptr)>(::dlsym(driver, "cuMemFree_v2"));
  const auto sync = reinterpret_cast<int (*)(CUstream)>(::dlsym(driver, "cuStreamSynchronize"));
  const auto n = static_cast<std::size_t>(state.range(0));
  const gk::CudaKernel kernel = cuda->build(source);
  push(cuda->context());
  CUdeviceptr a = 0, b = 0, y = 0;
  if (alloc(&a, n * 8) != 0 || alloc(&b, n * 8) != 0 || alloc(&y, n * 8) != 0) {
    state.SkipWithError("cannot allocate the device memory");
  } else {
    const CUdeviceptr outputs[] = {y};
    const CUdeviceptr inputs[] = {a, b};
    for (auto _ : state) {
      kernel.run(n, outputs, inputs, nullptr);
      sync(nullptr);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(n * 24));
  }
  for (const CUdeviceptr p : {a, b, y}) {
    if (p != 0) release(p);
  }
  CUcontext popped = nullptr;
  pop(&popped);
}

void DeviceTriad(benchmark::State& state) { onDevice(state, writeTriad()); }
void DeviceTenOperations(benchmark::State& state) { onDevice(state, writeTenOperations()); }

// The ten operations over host arrays: copies in and out with every run.
void DeviceTenOperationsHostArrays(benchmark::State& state) {
  std::string reason;
  const auto cuda = systemDevice(reason);
  if (!cuda) {
    state.SkipWithError(reason.c_str());
    return;
  }
  const auto n = static_cast<std::size_t>(state.range(0));
  const gk::CudaKernel kernel = cuda->build(writeTenOperations());
  std::vector<double> a(n, 1.5), b(n, 0.25), y(n);
  void* outputs[] = {y.data()};
  const void* inputs[] = {a.data(), b.data()};
  for (auto _ : state) kernel.run(n, outputs, inputs);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(n * 24));
}

BENCHMARK(DeviceTriad)->RangeMultiplier(10)->Range(1000000, 100000000)->UseRealTime();
BENCHMARK(DeviceTenOperations)->RangeMultiplier(10)->Range(1000000, 100000000)->UseRealTime();
BENCHMARK(DeviceTenOperationsHostArrays)
    ->RangeMultiplier(10)
    ->Range(1000000, 100000000)
    ->UseRealTime();

// The tests' driver with the two kernels' host builds registered.
struct FakeDriver {
  gk::KernelSource ten = writeTenOperations();
  cudatest::HostBuilds host{std::vector<gk::KernelSource>{ten}};
  std::unique_ptr<gk::CudaCompiler> cuda;
  gk::CudaKernel kernel;
  FakeDriver() {
    cudatest::driver().configure(nullptr);  // also points the library at the tests' driver
    gk::detail::cuda::setDriverCandidatesForTesting({GPUCOMPILER_FAKE_CUDA});
    host.registerAll();
    cuda = std::make_unique<gk::CudaCompiler>();
    kernel = cuda->build(ten);
  }
};

FakeDriver& fake() {
  static FakeDriver driver;
  return driver;
}

// One element over host arrays: context push and pop, a stream of the pool, one allocation,
// two copies in, the launch, one copy out, the synchronisation and the free; the tests' driver
// runs one block of 256 threads of the host build.
void FakeDriverHostArrayRun(benchmark::State& state) {
  const gk::CudaKernel& kernel = fake().kernel;
  double a = 1.5, b = 0.25, y = 0;
  void* outputs[] = {&y};
  const void* inputs[] = {&a, &b};
  for (auto _ : state) {
    kernel.run(1, outputs, inputs);
    benchmark::DoNotOptimize(y);
  }
}
BENCHMARK(FakeDriverHostArrayRun);

// The launch alone over device memory: what run(n, device pointers, stream) costs before the
// driver's own launch.
void FakeDriverLaunchOnly(benchmark::State& state) {
  const gk::CudaKernel& kernel = fake().kernel;
  using Push = int (*)(CUcontext);
  using Pop = int (*)(CUcontext*);
  using Sync = int (*)(CUstream);
  cudatest::driverEntry<Push>("cuCtxPushCurrent_v2")(fake().cuda->context());
  CUdeviceptr a = 0, b = 0, y = 0;
  const auto alloc = cudatest::driverEntry<DeviceAlloc>("cuMemAlloc_v2");
  alloc(&a, 8);
  alloc(&b, 8);
  alloc(&y, 8);
  const CUdeviceptr outputs[] = {y};
  const CUdeviceptr inputs[] = {a, b};
  const auto sync = cudatest::driverEntry<Sync>("cuStreamSynchronize");
  std::int64_t launches = 0;
  for (auto _ : state) {
    kernel.run(1, outputs, inputs, nullptr);
    // The queue is emptied now and then, out of the timing's way as little as it can be.
    if (++launches % 256 == 0) sync(nullptr);
  }
  sync(nullptr);
  const auto release = cudatest::driverEntry<int (*)(CUdeviceptr)>("cuMemFree_v2");
  for (const CUdeviceptr p : {a, b, y}) release(p);
  CUcontext popped = nullptr;
  cudatest::driverEntry<Pop>("cuCtxPopCurrent_v2")(&popped);
}
BENCHMARK(FakeDriverLaunchOnly);

}  // namespace

BENCHMARK_MAIN();
