// CudaCompiler and CudaKernel over the test driver (fake_cuda/): NVRTC compiles each kernel for
// the fake device's architecture, the driver checks the CUBIN's ELF header and symbols, and its
// launches run the host build of the same CUDA text once the stream is synchronised. The driver
// also checks the contexts, the memory and the streams of every call, and fails a call on demand.
#include <unistd.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cuda_test_support.hpp"
#include "gpucompiler/gpucompiler.hpp"
#include "kernels/compile/cuda_compiler.hpp"

namespace {

namespace gk = gpucompiler::kernels;
namespace cu = gk::detail::cuda;
using gpucompiler::Closure;
using gpucompiler::Data;
using gpucompiler::Input;
using gpucompiler::Operation;
using gpucompiler::SimpleFunction;
using Inputs = std::vector<Input>;

#define GPUCOMPILER_REQUIRE_NVRTC()                                                    \
  if (!gk::NvrtcCompiler::available())                                                 \
  GTEST_SKIP() << "NVRTC not found (CUDA_PATH, /usr/local/cuda): the kernels are not " \
                  "compiled for the test driver"

// The kernels of the tests: written once, compiled as host C++ once.
struct Kernels {
  gk::KernelSource order;    // q = (a - b) / c, lt = a < b
  gk::KernelSource scalar;   // y = x * w, w one element
  gk::KernelSource inPlace;  // x = x + 1
  gk::KernelSource order32;  // order with a 32-bit index
  // This host build runs in place of device code at each launch. It lives as long as the suite, so
  // configure() can register it again whenever a test gives the driver new devices.
  std::unique_ptr<cudatest::HostBuilds> host;
};

// Null while NVRTC is absent: SetUp then skips the test and TearDown returns before its checks, so
// no test body meets a null pointer here.
Kernels* kernels = nullptr;

// The order of the roots is the order of a run's outputs, and the inputs come as a, b, c.
// OrderCase::run passes its arrays by position alone, so a change of either order here must be
// made there too.
Kernels makeKernels() {
  using namespace gpucompiler;  // NOLINT(google-build-using-namespace)
  Kernels k;
  auto a = Data::build(hvDouble, hvReal, true);
  auto b = Data::build(hvDouble, hvReal, true);
  auto c = Data::build(hvDouble, hvReal, true);
  // The last argument is false for an inner result and true for a root. The difference is thus
  // computed inside q's expression and gets no output array: the order kernel has two outputs, q
  // and lt.
  auto difference =
      Closure::build(Operation("minus", hvDouble, hvReal), Inputs{a, b}, hvDouble, hvReal, false);
  auto q = Closure::build(Operation("rdivide", hvDouble, hvReal), Inputs{difference, c}, hvDouble,
                          hvReal, true);
  auto lt =
      Closure::build(Operation("lt", hvLogical, hvReal), Inputs{a, b}, hvLogical, hvReal, true);
  const SimpleFunction order(std::vector<boost::shared_ptr<Closure>>{q, lt});
  k.order = gk::writeKernel(order, gk::Target::cuda);
  gk::KernelOptions narrow;
  narrow.index32 = true;
  k.order32 = gk::writeKernel(order, gk::Target::cuda, narrow);

  auto x = Data::build(hvDouble, hvReal, true);
  auto w = Data::build(hvDouble, hvReal, true);
  auto y =
      Closure::build(Operation("times", hvDouble, hvReal), Inputs{x, w}, hvDouble, hvReal, true);
  gk::KernelOptions scalar;
  // The scalar is named by its node, not by a position. The kernel then reads w's single element
  // for each row, y[i] = x[i] * w[0], and a caller passes an array of one.
  scalar.scalarInputs = {w};
  k.scalar = gk::writeKernel(SimpleFunction(y), gk::Target::cuda, scalar);

  auto v = Data::build(hvDouble, hvReal, true);
  // The literal 1 takes no argument, so this kernel has one input and one output, which a run may
  // point at the same array.
  auto plus = Closure::build(Operation("plus", hvDouble, hvReal),
                             Inputs{v, gpucompiler::Literal::build(1)}, hvDouble, hvReal, true);
  k.inPlace = gk::writeKernel(SimpleFunction(plus), gk::Target::cuda);
  k.host = std::make_unique<cudatest::HostBuilds>(
      std::vector<gk::KernelSource>{k.order, k.order32, k.scalar, k.inPlace});
  return k;
}

FakeCudaConfig defaultConfig() {
  // Value-initialised, so a field that is not set below, such as `stub`, starts at zero.
  FakeCudaConfig config{};
  config.driverVersion = 13000;
  config.ptxMajor = 9;
  config.ptxMinor = 0;
  config.deviceCount = 2;
  // After the name come the architecture, major then minor, and the multiprocessors. 8, 0, 4 is
  // sm_80 with room for 4 * 2048 / 256 = 32 blocks of 256 threads; 8, 9, 2 is sm_89 with room for
  // 16. The tests below expect these numbers.
  config.devices[0] = {"Fake GPU Alpha", 8, 0, 4};
  config.devices[1] = {"Fake GPU Beta", 8, 9, 2};
  return config;
}

class CudaFake : public ::testing::Test {
 protected:
  // Done once for the suite, as the texts and their host build do not change between tests. Only
  // the driver's state is renewed for each test, by SetUp.
  static void SetUpTestSuite() {
    if (gk::NvrtcCompiler::available()) kernels = new Kernels(makeKernels());
  }
  static void TearDownTestSuite() {
    delete kernels;
    kernels = nullptr;
  }
  void SetUp() override {
    if (kernels == nullptr) {
      GTEST_SKIP() << "NVRTC not found (CUDA_PATH, /usr/local/cuda): the kernels are not "
                      "compiled for the test driver";
    }
    // Configuring also starts the driver's counts afresh, so a test may compare them with exact
    // numbers, such as one module load, whatever ran before it.
    configure(defaultConfig());
  }
  void TearDown() override {
    if (kernels == nullptr) return;
    // Every compiler and kernel of the test is gone: nothing of theirs may be left.
    FakeCudaStats stats{};
    cudatest::driver().stats(&stats);
    EXPECT_EQ(0, stats.liveAllocations);
    EXPECT_EQ(0, stats.liveModules);
    EXPECT_EQ(0, stats.liveStreams);
    EXPECT_EQ(0, stats.primaryRetains);
    // Each push of a context must have met its pop, on the paths where a driver call failed as
    // well. A test that pushes a context itself has to pop it before it ends.
    EXPECT_EQ(stats.pushes, stats.pops);
    EXPECT_STREQ("", cudatest::driver().misuse());
  }
  // Registration follows the configuring, not the other way round: the driver starts afresh and a
  // launch needs the host build of its kernel. No compiler or kernel should be alive here that
  // still has to release something in the old state.
  static void configure(const FakeCudaConfig& config) {
    cudatest::driver().configure(&config);
    kernels->host->registerAll();
  }
  // A snapshot by value: the numbers do not follow later calls, so each expectation takes a new
  // one.
  static FakeCudaStats stats() {
    FakeCudaStats s{};
    cudatest::driver().stats(&s);
    return s;
  }
};

// The inputs of the order kernel and its expected outputs.
struct OrderCase {
  std::vector<double> a, b, c, q;
  std::vector<unsigned char> lt;
  // The fill of lt is a value the comparison cannot give, so an element the kernel skips fails
  // check(). The periods 97, 13 and 5 share no factor, which varies the triples, and c stays
  // within 1.5 to 5.5, so no division is by zero. At i = 12: a = 6, b = 8, c = 3.5, hence lt = 1.
  explicit OrderCase(std::size_t n) : a(n), b(n), c(n), q(n, -1.0), lt(n, 9) {
    for (std::size_t i = 0; i < n; ++i) {
      a[i] = static_cast<double>(i % 97) * 0.5;
      b[i] = static_cast<double>(i % 13) - 4;
      c[i] = static_cast<double>(i % 5) + 1.5;
    }
  }
  // Over host arrays the run has copied its results back by the time it returns, so check() may
  // follow at once with no synchronisation.
  void run(const gk::CudaKernel& kernel) {
    void* outputs[] = {q.data(), lt.data()};
    const void* inputs[] = {a.data(), b.data(), c.data()};
    kernel.run(a.size(), outputs, inputs);
  }
  void check() const {
    for (std::size_t i = 0; i < a.size(); ++i) {
      // Compared exactly, as the kernel does the same double operations in the same order. A fatal
      // failure returns from check() only, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE
      // to stop the test as well.
      ASSERT_EQ((a[i] - b[i]) / c[i], q[i]) << "element " << i;
      ASSERT_EQ(a[i] < b[i] ? 1 : 0, lt[i]) << "element " << i;
    }
  }
};

TEST_F(CudaFake, RunsOverHostArraysInArgumentOrder) {
  // No device is asked for, so device 0 is expected. This holds while GPUCOMPILER_CUDA_DEVICE is
  // unset in the environment the tests run in.
  const gk::CudaCompiler cuda;
  EXPECT_EQ(0, cuda.device());
  EXPECT_EQ("Fake GPU Alpha", cuda.deviceName());
  EXPECT_EQ("sm_80", cuda.architecture());
  EXPECT_EQ("sm_80", cuda.codeTarget());
  EXPECT_FALSE(cuda.usesPtx());
  EXPECT_EQ(13000, cuda.driverVersion());
  const gk::CudaKernel kernel = cuda.build(kernels->order);
  EXPECT_EQ(256U, kernel.blockSize());
  EXPECT_EQ(32U, kernel.maxBlocks());  // 4 multiprocessors of 2048 / 256 blocks
  OrderCase small(1000);
  small.run(kernel);
  ASSERT_NO_FATAL_FAILURE(small.check());
  // 1000 elements need 1000 / 256 blocks rounded up, which is 4; the last block has fewer elements
  // than threads.
  EXPECT_EQ(4U, stats().lastGrid);
  EXPECT_EQ(256U, stats().lastBlock);
  // More elements than the device's resident threads: the grid-stride loop covers the rest.
  OrderCase large(20000);
  large.run(kernel);
  ASSERT_NO_FATAL_FAILURE(large.check());
  // 20000 elements would fill 79 blocks of 256, but the grid stops at maxBlocks(), 32. Its 8192
  // threads must therefore each take more than one element.
  EXPECT_EQ(32U, stats().lastGrid);
}

TEST_F(CudaFake, Index32KernelRunsTheSame) {
  const gk::CudaCompiler cuda;
  // Not a multiple of the block size: 11 full blocks cover 2816 elements and the twelfth has 185
  // left, so the bounds check on the 32-bit index is exercised too.
  OrderCase values(3001);
  values.run(cuda.build(kernels->order32));
  ASSERT_NO_FATAL_FAILURE(values.check());
}

TEST_F(CudaFake, ScalarInputIsOneElement) {
  const gk::CudaCompiler cuda;
  const gk::CudaKernel kernel = cuda.build(kernels->scalar);
  const std::vector<double> xs = {1, 2, 3, 4, 5};
  const double w = -2.5;
  std::vector<double> ys(xs.size());
  void* outputs[] = {ys.data()};
  // The second pointer leads to one double. The copy to the device has to take 8 bytes from it and
  // 40 from xs; the element count of the run does not apply to w.
  const void* inputs[] = {xs.data(), &w};
  kernel.run(xs.size(), outputs, inputs);
  EXPECT_EQ((std::vector<double>{-2.5, -5, -7.5, -10, -12.5}), ys);
}

TEST_F(CudaFake, NothingIsLaunchedOrAllocatedForNoElements) {
  const gk::CudaCompiler cuda;
  const gk::CudaKernel kernel = cuda.build(kernels->order);
  // The typed null selects the overload, host arrays here and device memory in the next call. With
  // a count of zero, neither may read its pointer lists.
  kernel.run(0, static_cast<void* const*>(nullptr), nullptr);
  kernel.run(0, static_cast<const CUdeviceptr*>(nullptr), nullptr, nullptr);
  EXPECT_EQ(0, stats().launches);
  EXPECT_EQ(0, stats().liveStreams);
}

TEST_F(CudaFake, OutputThatIsItsInputSharesTheDeviceBuffer) {
  const gk::CudaCompiler cuda;
  const gk::CudaKernel kernel = cuda.build(kernels->inPlace);
  std::vector<double> xs = {1, -2, 3.5, 1e300};
  void* outputs[] = {xs.data()};
  const void* inputs[] = {xs.data()};
  kernel.run(xs.size(), outputs, inputs);
  // Adding 1 to 1e300 rounds back to 1e300, so the last element is expected unchanged.
  EXPECT_EQ((std::vector<double>{2, -1, 4.5, 1e300}), xs);
}

TEST_F(CudaFake, TwoDevicesEachWithCodeForItsArchitecture) {
  gk::CudaOptions beta;
  // A device can be asked for by a part of its name, as here, or by its index, as with "0" below.
  beta.device = "Beta";
  const gk::CudaCompiler second(beta);
  EXPECT_EQ(1, second.device());
  EXPECT_EQ("sm_89", second.architecture());
  gk::CudaOptions first;
  first.device = "0";
  const gk::CudaCompiler alpha(first);
  // The test driver refuses a CUBIN of another architecture (CUDA_ERROR_NO_BINARY_FOR_GPU).
  OrderCase one(700);
  OrderCase two(700);
  one.run(alpha.build(kernels->order));
  two.run(second.build(kernels->order));
  ASSERT_NO_FATAL_FAILURE(one.check());
  ASSERT_NO_FATAL_FAILURE(two.check());
  // One load for each device, even though the source is the same. The count is taken before the
  // line below builds the kernel once more.
  EXPECT_EQ(2, stats().moduleLoads);
  EXPECT_EQ(16U, second.build(kernels->order).maxBlocks());  // 2 multiprocessors of 8 blocks
  EXPECT_NE(alpha.identity(), second.identity());

  ::setenv("GPUCOMPILER_CUDA_DEVICE", "1", 1);
  // The variable is read while the compiler is made: device() still answers 1 after it is unset.
  // Unsetting it at once keeps it from choosing the device of later compilers in this process.
  const gk::CudaCompiler fromEnvironment;
  ::unsetenv("GPUCOMPILER_CUDA_DEVICE");
  EXPECT_EQ(1, fromEnvironment.device());
  gk::CudaOptions none;
  none.device = "Gamma";
  EXPECT_FALSE(gk::CudaCompiler::available(none));
  try {
    const gk::CudaCompiler missing(none);
    FAIL() << "no device is named Gamma";
  } catch (const gk::CompileError& e) {
    EXPECT_NE(std::string::npos, std::string(e.what()).find("no CUDA device matches \"Gamma\""))
        << e.what();
  }
}

TEST_F(CudaFake, HostsOwnContextStaysCurrent) {
  using Push = int (*)(void*);
  using Pop = int (*)(void**);
  using Current = int (*)(void**);
  const gk::CudaCompiler cuda;
  const gk::CudaKernel kernel = cuda.build(kernels->order);
  void* own = cudatest::driver().hostContext(0);
  // The test acts as a host program with a context of its own. The run must put the compiler's
  // context on top for its calls and take it off again, so that `own` is current afterwards.
  ASSERT_EQ(0, cudatest::driverEntry<Push>("cuCtxPushCurrent_v2")(own));
  OrderCase values(300);
  values.run(kernel);
  void* current = nullptr;
  ASSERT_EQ(0, cudatest::driverEntry<Current>("cuCtxGetCurrent")(&current));
  EXPECT_EQ(own, current);
  void* popped = nullptr;
  ASSERT_EQ(0, cudatest::driverEntry<Pop>("cuCtxPopCurrent_v2")(&popped));
  // Checked after the pop, since a fatal failure here leaves the test and would otherwise leave
  // the context pushed.
  ASSERT_NO_FATAL_FAILURE(values.check());
}

// Over the caller's memory the run returns once the launch is queued: the results are there only
// after the caller synchronises.
TEST_F(CudaFake, DeviceMemoryRunReturnsOnceEnqueued) {
  using Push = int (*)(CUcontext);
  using Pop = int (*)(CUcontext*);
  using Alloc = int (*)(CUdeviceptr*, std::size_t);
  using Free = int (*)(CUdeviceptr);
  using ToDevice = int (*)(CUdeviceptr, const void*, std::size_t, CUstream);
  using ToHost = int (*)(void*, CUdeviceptr, std::size_t, CUstream);
  using Sync = int (*)(CUstream);
  const gk::CudaCompiler cuda;
  const gk::CudaKernel kernel = cuda.build(kernels->scalar);
  // The buffers must belong to the compiler's context, so it is made current before they are
  // allocated and stays so until they are freed.
  ASSERT_EQ(0, cudatest::driverEntry<Push>("cuCtxPushCurrent_v2")(cuda.context()));
  const auto alloc = cudatest::driverEntry<Alloc>("cuMemAlloc_v2");
  const auto toDevice = cudatest::driverEntry<ToDevice>("cuMemcpyHtoDAsync_v2");
  const auto toHost = cudatest::driverEntry<ToHost>("cuMemcpyDtoHAsync_v2");
  const auto sync = cudatest::driverEntry<Sync>("cuStreamSynchronize");
  const std::vector<double> xs = {1, 2, 3};
  const double w = 4;
  CUdeviceptr x = 0, s = 0, y = 0;
  ASSERT_EQ(0, alloc(&x, sizeof(double) * 3));
  ASSERT_EQ(0, alloc(&s, sizeof(double)));
  ASSERT_EQ(0, alloc(&y, sizeof(double) * 3));
  // The copies, the launch and the copy back all go to the same null stream, which keeps them in
  // order. As they are asynchronous, xs, w and ys must stay in place until the stream is
  // synchronised.
  ASSERT_EQ(0, toDevice(x, xs.data(), sizeof(double) * 3, nullptr));
  ASSERT_EQ(0, toDevice(s, &w, sizeof(double), nullptr));
  const CUdeviceptr outputs[] = {y};
  const CUdeviceptr inputs[] = {x, s};
  kernel.run(3, outputs, inputs, nullptr);
  std::vector<double> ys(3, 0.0);
  ASSERT_EQ(0, toHost(ys.data(), y, sizeof(double) * 3, nullptr));
  // This driver does queued work only at a synchronisation, so the zeros prove that run() did not
  // wait. On a real device, reading ys at this point would race with the copy.
  EXPECT_EQ((std::vector<double>{0, 0, 0}), ys);
  ASSERT_EQ(0, sync(nullptr));
  EXPECT_EQ((std::vector<double>{4, 8, 12}), ys);
  for (const CUdeviceptr p : {x, s, y})
    EXPECT_EQ(0, cudatest::driverEntry<Free>("cuMemFree_v2")(p));
  CUcontext popped = nullptr;
  ASSERT_EQ(0, cudatest::driverEntry<Pop>("cuCtxPopCurrent_v2")(&popped));
  EXPECT_EQ(cuda.context(), popped);
}

TEST_F(CudaFake, CopiesOfAKernelShareItsModuleAcrossThreads) {
  const gk::CudaCompiler cuda;
  const gk::CudaKernel kernel = cuda.build(kernels->order);
  const gk::CudaKernel again = cuda.build(kernels->order);
  // The second build of the same source finds the module that `kernel` holds and loads nothing.
  EXPECT_EQ(1, stats().moduleLoads);
  std::vector<std::thread> threads;
  std::vector<OrderCase> cases(4, OrderCase(2000));
  for (std::size_t t = 0; t < cases.size(); ++t) {
    // The index is captured by value because the loop changes it while threads run. Each thread
    // writes to its own OrderCase alone, and the vector is not resized after the first thread
    // starts.
    threads.emplace_back([&, t] {
      // The copy is made and destroyed inside the thread, so sharing and releasing the module is
      // exercised concurrently, not just the launches.
      const gk::CudaKernel copy = t % 2 == 0 ? kernel : again;
      for (int repeat = 0; repeat < 5; ++repeat) cases[t].run(copy);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const OrderCase& c : cases) ASSERT_NO_FATAL_FAILURE(c.check());
}

// A failing driver call, made to fail by the test driver, and the words its exception must hold.
struct Fault {
  const char* call;
  int result;
  std::vector<std::string> words;
};

TEST_F(CudaFake, EveryFailingCallOfARunNamesTheCallTheResultTheKernelAndTheGrid) {
  const Fault faults[] = {
      {"cuMemAlloc_v2", 2, {"cuMemAlloc_v2 failed: CUDA_ERROR_OUT_OF_MEMORY (2)"}},
      {"cuMemcpyHtoDAsync_v2", 1, {"cuMemcpyHtoDAsync_v2 failed: CUDA_ERROR_INVALID_VALUE (1)"}},
      {"cuLaunchKernel", 701, {"cuLaunchKernel failed: CUDA_ERROR_LAUNCH_OUT_OF_RESOURCES (701)"}},
      {"cuStreamSynchronize", 999, {"cuStreamSynchronize failed: CUDA_ERROR_UNKNOWN (999)"}},
  };
  const gk::CudaCompiler cuda;
  const gk::CudaKernel kernel = cuda.build(kernels->order);
  for (const Fault& fault : faults) {
    // The failure is armed for one call: the run in the try block meets it, and the run of `after`
    // goes through.
    cudatest::driver().failNext(fault.call, fault.result, 0);
    OrderCase values(600);
    try {
      values.run(kernel);
      // Not fatal, so the remaining faults are still tried.
      ADD_FAILURE() << fault.call << " did not fail";
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      for (const std::string& word : fault.words)
        EXPECT_NE(std::string::npos, what.find(word)) << what;
      // 600 elements make 3 blocks of 256. The kernel and its grid are named even if the run
      // failed at an allocation or a copy, before any launch.
      EXPECT_NE(std::string::npos,
                what.find("kernel " + kernels->order.name + ", grid 3, block 256"))
          << what;
    }
    // The kernel runs again after a failure that leaves the context usable.
    OrderCase after(600);
    after.run(kernel);
    ASSERT_NO_FATAL_FAILURE(after.check());
  }
}

TEST_F(CudaFake, StickyErrorSaysTheContextIsLost) {
  {
    // The inner scope destroys the kernel and the compiler before the driver is configured again
    // below, so they do not release old handles into a driver that has started afresh.
    const gk::CudaCompiler cuda;
    const gk::CudaKernel kernel = cuda.build(kernels->order);
    cudatest::driver().failNext("cuStreamSynchronize", 700, 0);
    OrderCase values(100);
    try {
      values.run(kernel);
      FAIL() << "the synchronisation did not fail";
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      EXPECT_NE(std::string::npos, what.find("CUDA_ERROR_ILLEGAL_ADDRESS (700)")) << what;
      EXPECT_NE(std::string::npos, what.find("context is lost")) << what;
    }
    // No fault is armed any more. The context itself stays lost, and the later run is refused with
    // the name of the error that lost it.
    try {
      values.run(kernel);
      FAIL() << "a run in a lost context did not fail";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string::npos,
                std::string(e.what()).find("was lost to CUDA_ERROR_ILLEGAL_ADDRESS"))
          << e.what();
    }
    // Another source than the one already loaded, so the build cannot be answered from a module
    // that exists.
    EXPECT_THROW(static_cast<void>(cuda.build(kernels->scalar)), gk::CompileError);
  }
  // What the lost context held cannot be freed, as on a device: the driver starts afresh.
  configure(defaultConfig());
}

TEST_F(CudaFake, ModuleTheDriverRefusesIsACompileError) {
  const gk::CudaCompiler cuda;
  cudatest::driver().failNext("cuModuleLoadDataEx", 200, 0);
  try {
    static_cast<void>(cuda.build(kernels->order));
    FAIL() << "the module loaded";
  } catch (const gk::CompileError& e) {
    EXPECT_NE(std::string::npos, std::string(e.what()).find("CUDA_ERROR_INVALID_IMAGE (200)"))
        << e.what();
    EXPECT_EQ(kernels->order.text, e.source());
  }
}

// Devices the test driver is made to have, and what the compiler must make of them.
TEST_F(CudaFake, DriverFaultsWhenTheCompilerIsMade) {
  struct Row {
    const char* what;
    FakeCudaConfig config;
    bool available;
    std::vector<std::string> words;
  };
  FakeCudaConfig stub = defaultConfig();
  stub.stub = true;
  FakeCudaConfig none = defaultConfig();
  none.deviceCount = 0;
  FakeCudaConfig old = defaultConfig();
  old.devices[0] = {"Fake GPU Old", 7, 0, 4};
  const Row rows[] = {
      {"stub", stub, false, {"cuInit failed: CUDA_ERROR_STUB_LIBRARY (34)", "stub, not a driver"}},
      {"no device", none, false, {"cuInit failed: CUDA_ERROR_NO_DEVICE (100)"}},
      {"sm_70", old, true, {"is sm_70, older than every architecture", "(sm_75 to sm_"}},
  };
  for (const Row& row : rows) {
    configure(row.config);
    // available() can be true where the constructor throws: the sm_70 row has a working driver and
    // a device, but NVRTC has no architecture old enough for it.
    EXPECT_EQ(row.available, gk::CudaCompiler::available()) << row.what;
    try {
      const gk::CudaCompiler cuda;
      ADD_FAILURE() << row.what << ": the compiler was made";
    } catch (const gk::CompileError& e) {
      for (const std::string& word : row.words) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find(word))
            << row.what << ": " << e.what();
      }
    }
  }
}

// A device newer than every architecture NVRTC knows gets PTX of the newest, which the driver's
// JIT compiles; a driver whose JIT is older than NVRTC's PTX refuses it with its log.
TEST_F(CudaFake, NewerDeviceGetsPtxWhichAnOldJitRefuses) {
  FakeCudaConfig newer = defaultConfig();
  newer.devices[0] = {"Fake GPU Next", 13, 0, 4};
  configure(newer);
  {
    const gk::CudaCompiler cuda;
    EXPECT_TRUE(cuda.usesPtx());
    // Just the prefix is compared, as the number after it is the newest architecture of whichever
    // NVRTC is installed.
    EXPECT_EQ("compute_", cuda.codeTarget().substr(0, 8));
    OrderCase values(500);
    values.run(cuda.build(kernels->order));
    ASSERT_NO_FATAL_FAILURE(values.check());
  }
  // The device is still newer than NVRTC's list, so PTX is chosen as before; now the driver's JIT
  // reads PTX up to 8.0 only. Making the compiler succeeds, and the refusal comes with the build.
  newer.driverVersion = 12000;
  newer.ptxMajor = 8;
  newer.ptxMinor = 0;
  configure(newer);
  const gk::CudaCompiler cuda;
  try {
    static_cast<void>(cuda.build(kernels->order));
    FAIL() << "the old JIT took the PTX";
  } catch (const gk::CompileError& e) {
    EXPECT_NE(std::string::npos,
              std::string(e.what()).find("CUDA_ERROR_UNSUPPORTED_PTX_VERSION (222)"))
        << e.what();
    EXPECT_NE(std::string::npos, e.log().find("Unsupported .version")) << e.log();
  }
}

TEST_F(CudaFake, ParametersAboveTheDriversLimitAreRefusedBeforeCompiling) {
  const struct {
    int driverVersion;
    std::size_t arguments;
    const char* limit;
  } rows[] = {{12000, 600, "above the limit of 4096 bytes"},
              {13000, 5000, "above the limit of 32764 bytes"}};
  for (const auto& row : rows) {
    FakeCudaConfig config = defaultConfig();
    config.driverVersion = row.driverVersion;
    configure(config);
    const gk::CudaCompiler cuda;
    gk::KernelSource wide = kernels->order;
    // At 8 bytes for each pointer, 600 arguments take 4800 bytes and 5000 take 40000, each above
    // its driver's limit. The text still declares the original arguments, which does not matter as
    // the list is refused before the text is compiled.
    wide.arguments.assign(row.arguments, kernels->order.arguments.back());
    try {
      static_cast<void>(cuda.build(wide));
      ADD_FAILURE() << row.arguments << " arguments were built";
    } catch (const gk::CompileError& e) {
      EXPECT_NE(std::string::npos, std::string(e.what()).find(row.limit)) << e.what();
    }
    EXPECT_EQ(0, stats().moduleLoads);
  }
}

TEST_F(CudaFake, ForkedChildIsToldWhyTheDriverFails) {
  // It must exist before the fork: the child then inherits a process in which the driver is
  // already initialised, a state the driver cannot be used in.
  const gk::CudaCompiler parent;  // cuInit in this process
  const pid_t child = ::fork();
  ASSERT_NE(-1, child);
  if (child == 0) {
    // The child reports through its exit status: 1 if a compiler was made, 0 for the expected
    // message, 2 for another. It leaves by _exit, so it runs neither TearDown nor the exit
    // handlers inherited from the parent.
    int status = 1;
    try {
      const gk::CudaCompiler cuda;
    } catch (const gk::CompileError& e) {
      const std::string what = e.what();
      status = what.find("CUDA_ERROR_NOT_INITIALIZED (3)") != std::string::npos &&
                       what.find("forked after the driver was initialised") != std::string::npos
                   ? 0
                   : 2;
    }
    ::_exit(status);
  }
  int status = -1;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  // The exit status means something only after a normal exit; a child killed by a signal fails
  // here instead.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status)) << "1: the child made a compiler; 2: another message";
}

TEST_F(CudaFake, StubLibraryIsRefusedBeforeItIsLoaded) {
  const kerneltest::Scratch scratch;
  std::filesystem::create_directory(scratch.path("stubs"));
  const std::string stub = scratch.path("stubs") + "/libcuda.so.1";
  // A copy of the working test driver, so its place in a directory named stubs is what gives it
  // away. A link would not do: the loader could recognise the driver already loaded and the last
  // check would find it.
  std::filesystem::copy_file(GPUCOMPILER_FAKE_CUDA, stub);
  cu::setDriverCandidatesForTesting({stub});
  try {
    const gk::CudaCompiler cuda;
    ADD_FAILURE() << "a stub was taken for the driver";
  } catch (const gk::CompileError& e) {
    EXPECT_NE(std::string::npos, std::string(e.what()).find("stub library")) << e.what();
  }
  // The candidates are kept for the whole process, so the test driver is put back for whatever
  // runs next.
  cu::setDriverCandidatesForTesting({GPUCOMPILER_FAKE_CUDA});
  // With RTLD_NOLOAD, dlopen loads nothing and answers null for a library that is not in the
  // process already.
  EXPECT_EQ(nullptr, ::dlopen(stub.c_str(), RTLD_NOW | RTLD_NOLOAD));
}

TEST(CudaCodeTarget, CubinForAListedArchitecturePtxOfTheNewestBelowOtherwise) {
  const std::vector<int> nvrtc = {75, 80, 86, 87, 89, 90, 100, 120, 121};
  const struct {
    int device;
    int architecture;
    bool ptx;
  } rows[] = {{75, 75, false},  {86, 86, false}, {121, 121, false},
              {130, 121, true}, {88, 87, true},  {101, 100, true}};
  for (const auto& row : rows) {
    // A device that is not listed takes the greatest entry below it: 130 gives 121, 88 gives 87
    // rather than 89, 101 gives 100. It has to be PTX, which a driver can compile for a newer
    // architecture than the one it names.
    const cu::CodeTarget code = cu::chooseCode(row.device, nvrtc, "d", "nvrtc");
    EXPECT_EQ(row.architecture, code.architecture) << row.device;
    EXPECT_EQ(row.ptx, code.ptx) << row.device;
  }
  // Nothing listed is at or below 70, so there is no code such a device could run.
  EXPECT_THROW(cu::chooseCode(70, nvrtc, "d", "nvrtc"), gk::CompileError);
  EXPECT_EQ(61, cu::chooseCode(61, {}, "d", "nvrtc").architecture);  // NVRTC lists nothing
}

}  // namespace
