/*
 * Finds the CUDA driver library, binds its entry points into a `Driver` table, and turns its
 * result codes into text. `loadDriver` takes paths from `driverCandidates`, drops stubs, and gives
 * the rest to `loadFirstLibrary` with `bindDriver` as the step that fills the table. `initialise`
 * comes next and must succeed before other driver calls are of use; it also records the process id
 * that `forkedChild` later compares. `failure` joins `resultName` and `explain` into one message.
 * The test list is shared by the whole process and guarded by a mutex, while the initialisation
 * state belongs to each `Driver`.
 */
#include "kernels/compile/cuda_driver.hpp"

#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "gpucompiler/kernels/compilers.hpp"
#include "kernels/system/dynamic_library.hpp"

namespace gpucompiler::kernels::detail::cuda {

namespace {

// Guards the list in testCandidates(). A function-local static is built on first use, so a caller
// running during static initialisation still finds it constructed.
std::mutex& candidatesMutex() {
  static std::mutex mutex;
  return mutex;
}
// Hands out a reference to the shared list, so callers hold candidatesMutex() for as long as they
// use it.
std::vector<std::filesystem::path>& testCandidates() {
  static std::vector<std::filesystem::path> candidates;
  return candidates;
}

// A file under a directory named stubs: a toolkit's link-time stand-in for the driver.
bool inStubsDirectory(const std::filesystem::path& path) {
  // Compares whole path components: /opt/x/stubs/libcuda.so matches, /opt/x/stubs-old/libcuda.so
  // does not.
  return std::any_of(path.begin(), path.end(),
                     [](const std::filesystem::path& part) { return part == "stubs"; });
}

// Fills a new table from one opened library, all or nothing: a null return refuses the file.
std::shared_ptr<const Driver> bindDriver(DynamicLibrary& library, const std::filesystem::path& real,
                                         std::string& /*reason*/) {
  auto driver = std::make_shared<Driver>();
  library.bind("cuInit", driver->init);
  library.bind("cuDriverGetVersion", driver->driverGetVersion);
  library.bind("cuDeviceGetCount", driver->deviceGetCount);
  library.bind("cuDeviceGet", driver->deviceGet);
  library.bind("cuDeviceGetName", driver->deviceGetName);
  library.bind("cuDeviceGetAttribute", driver->deviceGetAttribute);
  library.bind("cuDevicePrimaryCtxRetain", driver->primaryCtxRetain);
  // The suffixed names matter: libcuda may export an older function under the plain name, with a
  // different signature or behaviour.
  library.bind("cuDevicePrimaryCtxRelease_v2", driver->primaryCtxRelease);
  library.bind("cuCtxPushCurrent_v2", driver->ctxPushCurrent);
  library.bind("cuCtxPopCurrent_v2", driver->ctxPopCurrent);
  library.bind("cuModuleLoadDataEx", driver->moduleLoadDataEx);
  library.bind("cuModuleUnload", driver->moduleUnload);
  library.bind("cuModuleGetFunction", driver->moduleGetFunction);
  library.bind("cuFuncGetAttribute", driver->funcGetAttribute);
  library.bind("cuOccupancyMaxActiveBlocksPerMultiprocessor",
               driver->occupancyMaxActiveBlocksPerMultiprocessor);
  library.bind("cuMemAlloc_v2", driver->memAlloc);
  library.bind("cuMemFree_v2", driver->memFree);
  library.bind("cuMemcpyHtoDAsync_v2", driver->memcpyHtoDAsync);
  library.bind("cuMemcpyDtoHAsync_v2", driver->memcpyDtoHAsync);
  library.bind("cuStreamCreate", driver->streamCreate);
  library.bind("cuStreamDestroy_v2", driver->streamDestroy);
  library.bind("cuStreamSynchronize", driver->streamSynchronize);
  library.bind("cuLaunchKernel", driver->launchKernel);
  library.bind("cuGetErrorName", driver->getErrorName);
  // Checked once after all the binds, so missing() can list every absent symbol and no caller gets
  // a table with a null entry point.
  if (!library.missing().empty()) return nullptr;
  driver->path = real.string();
  return driver;
}

// The directories a distribution's driver package installs libcuda.so.1 in, and WSL's.
std::vector<std::filesystem::path> systemDirectories() {
  // The order here is the order of trial; the multiarch directory, where the platform has one,
  // goes before the general ones.
  std::vector<std::filesystem::path> path;
#if defined(__x86_64__)
  path.emplace_back("/usr/lib/x86_64-linux-gnu");
#elif defined(__aarch64__)
  path.emplace_back("/usr/lib/aarch64-linux-gnu");
#endif
  path.emplace_back("/usr/lib64");
  path.emplace_back("/usr/lib");
  path.emplace_back("/usr/lib/wsl/lib");
  return path;
}

}  // namespace

// Returns a copy, so the caller can walk the list without the lock while a test replaces it.
std::vector<std::filesystem::path> driverCandidates() {
  {
    const std::lock_guard<std::mutex> lock(candidatesMutex());
    // The copy is made before the lock is released. An empty list means no override and falls
    // through to the system's directories.
    if (!testCandidates().empty()) return testCandidates();
  }
  std::vector<std::filesystem::path> candidates;
  for (const std::filesystem::path& directory : systemDirectories()) {
    candidates.push_back(directory / "libcuda.so.1");
  }
  return candidates;
}

void setDriverCandidatesForTesting(std::vector<std::filesystem::path> candidates) {
  const std::lock_guard<std::mutex> lock(candidatesMutex());
  testCandidates() = std::move(candidates);
}

std::shared_ptr<const Driver> loadDriver() {
  std::string tried;
  // A stub is refused before it is loaded: its name, with links followed, is enough.
  std::vector<std::filesystem::path> candidates;
  // `tried` collects the stubs refused here first and is then handed to loadFirstLibrary, so the
  // final message can hold both kinds of refusal.
  for (const std::filesystem::path& candidate : driverCandidates()) {
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(candidate, error);
    // A path that cannot be resolved, such as a missing file, is no proof of a stub; it stays a
    // candidate and the loader deals with it.
    if (!error && inStubsDirectory(real)) {
      tried += "\n  " + candidate.string() + ": a toolkit's stub library (" + real.string() +
               "), whose every call fails with CUDA_ERROR_STUB_LIBRARY; not a driver";
    } else {
      candidates.push_back(candidate);
    }
  }
  if (auto driver = loadFirstLibrary<Driver>(candidates, bindDriver, tried)) return driver;
  throw CompileError(
      "gpucompiler::kernels::CudaCompiler: no CUDA driver (libcuda.so.1) could be loaded; tried:" +
          (tried.empty() ? std::string(" (nothing)") : tried),
      "", "");
}

// Called for every compiler made: after the first success cuInit returns at once, and a fault it
// reports later (a device lost, a forked child) is seen when the compiler is made.
void Driver::initialise() const {
  const std::lock_guard<std::mutex> lock(initMutex_);
  // A failure throws before the process id is stored, so a later call tries cuInit again.
  const Result result = init(0);
  if (result != kSuccess) {
    throw CompileError("gpucompiler::kernels::CudaCompiler: " + failure(*this, "cuInit", result) +
                           " (driver " + path + ")",
                       "", "");
  }
  // Only the first success is kept: a child that forked after it is told so.
  pid_t expected = 0;
  // The exchange succeeds only while the stored id is 0. If process 100 initialised first, a later
  // success in its child 101 leaves 100 in place.
  initialisedIn_.compare_exchange_strong(expected, ::getpid(), std::memory_order_acq_rel);
}

// With 100 stored, result 3 gives true in process 101 and false in process 100. A stored 0 means
// no success yet, so the same result is then an ordinary missing cuInit.
bool Driver::forkedChild(Result result) const {
  const pid_t parent = initialisedIn_.load(std::memory_order_acquire);
  return result == kNotInitialized && parent != 0 && parent != ::getpid();
}

std::string resultName(const Driver& driver, Result result) {
  // The results the library's calls can meet; any other is named by the driver, if it can.
  static const std::pair<Result, const char*> kNames[] = {
      {0, "CUDA_SUCCESS"},
      {1, "CUDA_ERROR_INVALID_VALUE"},
      {2, "CUDA_ERROR_OUT_OF_MEMORY"},
      {3, "CUDA_ERROR_NOT_INITIALIZED"},
      {4, "CUDA_ERROR_DEINITIALIZED"},
      {34, "CUDA_ERROR_STUB_LIBRARY"},
      {46, "CUDA_ERROR_DEVICE_UNAVAILABLE"},
      {100, "CUDA_ERROR_NO_DEVICE"},
      {101, "CUDA_ERROR_INVALID_DEVICE"},
      {200, "CUDA_ERROR_INVALID_IMAGE"},
      {201, "CUDA_ERROR_INVALID_CONTEXT"},
      {209, "CUDA_ERROR_NO_BINARY_FOR_GPU"},
      {218, "CUDA_ERROR_INVALID_PTX"},
      {221, "CUDA_ERROR_JIT_COMPILER_NOT_FOUND"},
      {222, "CUDA_ERROR_UNSUPPORTED_PTX_VERSION"},
      {400, "CUDA_ERROR_INVALID_HANDLE"},
      {500, "CUDA_ERROR_NOT_FOUND"},
      {700, "CUDA_ERROR_ILLEGAL_ADDRESS"},
      {701, "CUDA_ERROR_LAUNCH_OUT_OF_RESOURCES"},
      {702, "CUDA_ERROR_LAUNCH_TIMEOUT"},
      {710, "CUDA_ERROR_ASSERT"},
      {714, "CUDA_ERROR_HARDWARE_STACK_ERROR"},
      {715, "CUDA_ERROR_ILLEGAL_INSTRUCTION"},
      {716, "CUDA_ERROR_MISALIGNED_ADDRESS"},
      {717, "CUDA_ERROR_INVALID_ADDRESS_SPACE"},
      {718, "CUDA_ERROR_INVALID_PC"},
      {719, "CUDA_ERROR_LAUNCH_FAILED"},
      {999, "CUDA_ERROR_UNKNOWN"},
  };
  // The table is searched before the driver is asked, so these names need no bound entry point.
  for (const auto& [value, name] : kNames) {
    if (value == result) return std::string(name) + " (" + std::to_string(result) + ")";
  }
  const char* name = nullptr;
  if (driver.getErrorName != nullptr && driver.getErrorName(result, &name) == kSuccess &&
      name != nullptr) {
    return std::string(name) + " (" + std::to_string(result) + ")";
  }
  return "CUDA error " + std::to_string(result);
}

// Holds for 700, 702, 710 and 714 to 719. 701 is left out: the launch was refused for lack of
// resources, and the context remains usable.
bool isSticky(Result result) {
  return result == kIllegalAddress || result == 702 || result == 710 ||
         (result >= 714 && result <= 719);
}

std::string explain(const Driver& driver, Result result) {
  // Tested first because result 3 has no case below and would otherwise get no explanation.
  if (driver.forkedChild(result)) {
    return "this process is a child forked after the driver was initialised; CUDA cannot be used "
           "in it (initialise it after the fork, or start a new program)";
  }
  if (isSticky(result)) {
    return "the kernel faulted and the device's context is lost: every later call in it fails "
           "until the process ends";
  }
  switch (result) {
    case kStubLibrary:
      return "the library loaded is the toolkit's stub, not a driver; install the GPU driver";
    case kNoDevice:
      return "the driver sees no CUDA device";
    case kUnsupportedPtxVersion:
      return "the driver's JIT is older than the PTX's ISA version; update the driver";
    case kNoBinaryForGpu:
      return "the CUBIN is not for this device's architecture";
    default:
      return {};
  }
}

// For cuInit and result 100 this gives "cuInit failed: CUDA_ERROR_NO_DEVICE (100): the driver sees
// no CUDA device". Without an explanation the text ends after the number.
std::string failure(const Driver& driver, const char* call, Result result) {
  std::string text = std::string(call) + " failed: " + resultName(driver, result);
  const std::string why = explain(driver, result);
  if (!why.empty()) text += ": " + why;
  return text;
}

// Does not throw when the push fails, so the caller must check result() before relying on the
// context. The driver is held by reference and must outlive the scope.
ContextScope::ContextScope(const Driver& driver, CUcontext context)
    : driver_(driver), result_(driver.ctxPushCurrent(context)) {}

// Must run on the thread that constructed the scope, since the context stack belongs to the
// thread; nested scopes end in reverse order.
ContextScope::~ContextScope() {
  // After a failed push nothing of ours is on the stack, and a pop would remove the caller's own
  // context.
  if (result_ != kSuccess) return;
  CUcontext popped = nullptr;
  static_cast<void>(driver_.ctxPopCurrent(&popped));
}

}  // namespace gpucompiler::kernels::detail::cuda
