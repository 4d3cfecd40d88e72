// Internal: the part of the CUDA driver API the compiler calls, bound at run time from
// libcuda.so.1 through the one loader, so that the library builds and loads without a GPU.
//
//   auto driver = loadDriver();                           // throws CompileError, names the files
//   driver->initialise();                                 // cuInit
//   { ContextScope scope(*driver, context); driver->memAlloc(&p, bytes); }
//
// The types and constants are declared here rather than taken from <cuda.h>; their values are the
// driver API's documented ones. The versioned entry points (_v2) are bound by their own names, as
// a program compiled against <cuda.h> would call them.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gpucompiler/kernels/cuda.hpp"

// NOLINTBEGIN(modernize-use-using)
typedef struct CUmod_st* CUmodule;
typedef struct CUfunc_st* CUfunction;
// NOLINTEND(modernize-use-using)

namespace gpucompiler::kernels::detail::cuda {

using Result = int;  // CUresult
using Device = int;  // CUdevice

constexpr Result kSuccess = 0;
constexpr Result kInvalidValue = 1;
constexpr Result kOutOfMemory = 2;
constexpr Result kNotInitialized = 3;
constexpr Result kStubLibrary = 34;
constexpr Result kNoDevice = 100;
constexpr Result kInvalidImage = 200;
constexpr Result kNoBinaryForGpu = 209;
constexpr Result kUnsupportedPtxVersion = 222;
constexpr Result kNotFound = 500;
constexpr Result kIllegalAddress = 700;

constexpr int kAttributeMaxThreadsPerBlock = 1;
constexpr int kAttributeMultiprocessorCount = 16;
constexpr int kAttributeComputeCapabilityMajor = 75;
constexpr int kAttributeComputeCapabilityMinor = 76;
constexpr int kFunctionMaxThreadsPerBlock = 0;
constexpr int kJitInfoLogBuffer = 3;
constexpr int kJitInfoLogBufferSize = 4;
constexpr int kJitErrorLogBuffer = 5;
constexpr int kJitErrorLogBufferSize = 6;
constexpr unsigned kStreamNonBlocking = 1;

// The entry points, as libcuda exports them.
struct Driver {
  Result (*init)(unsigned) = nullptr;
  Result (*driverGetVersion)(int*) = nullptr;
  Result (*deviceGetCount)(int*) = nullptr;
  Result (*deviceGet)(Device*, int) = nullptr;
  Result (*deviceGetName)(char*, int, Device) = nullptr;
  Result (*deviceGetAttribute)(int*, int, Device) = nullptr;
  Result (*primaryCtxRetain)(CUcontext*, Device) = nullptr;
  Result (*primaryCtxRelease)(Device) = nullptr;  // cuDevicePrimaryCtxRelease_v2
  Result (*ctxPushCurrent)(CUcontext) = nullptr;  // cuCtxPushCurrent_v2
  Result (*ctxPopCurrent)(CUcontext*) = nullptr;  // cuCtxPopCurrent_v2
  Result (*moduleLoadDataEx)(CUmodule*, const void*, unsigned, int*, void**) = nullptr;
  Result (*moduleUnload)(CUmodule) = nullptr;
  Result (*moduleGetFunction)(CUfunction*, CUmodule, const char*) = nullptr;
  Result (*funcGetAttribute)(int*, int, CUfunction) = nullptr;
  Result (*occupancyMaxActiveBlocksPerMultiprocessor)(int*, CUfunction, int, std::size_t) = nullptr;
  Result (*memAlloc)(CUdeviceptr*, std::size_t) = nullptr;                               // _v2
  Result (*memFree)(CUdeviceptr) = nullptr;                                              // _v2
  Result (*memcpyHtoDAsync)(CUdeviceptr, const void*, std::size_t, CUstream) = nullptr;  // _v2
  Result (*memcpyDtoHAsync)(void*, CUdeviceptr, std::size_t, CUstream) = nullptr;        // _v2
  Result (*streamCreate)(CUstream*, unsigned) = nullptr;
  Result (*streamDestroy)(CUstream) = nullptr;  // cuStreamDestroy_v2
  Result (*streamSynchronize)(CUstream) = nullptr;
  Result (*launchKernel)(CUfunction, unsigned, unsigned, unsigned, unsigned, unsigned, unsigned,
                         unsigned, CUstream, void**, void**) = nullptr;
  Result (*getErrorName)(Result, const char**) = nullptr;

  std::string path;  // the real path of the file bound

  // cuInit(0); the process of the first success is remembered, so that a forked child's
  // CUDA_ERROR_NOT_INITIALIZED can be told for what it is. Throws CompileError.
  void initialise() const;
  // True when `result` is CUDA_ERROR_NOT_INITIALIZED in a child of the process that initialised.
  bool forkedChild(Result result) const;

 private:
  mutable std::mutex initMutex_;
  mutable std::atomic<pid_t> initialisedIn_{0};
};

// The driver from the system's library directories (never one of $LD_LIBRARY_PATH: the driver
// belongs to the system), or from the files a test names. Loaded once per process and file.
// Throws CompileError naming every file tried and why each was refused.
std::shared_ptr<const Driver> loadDriver();

// The files loadDriver tries: libcuda.so.1 in each of the system's library directories.
std::vector<std::filesystem::path> driverCandidates();

// Tests only (not exported from the shared library): the files loadDriver tries instead of the
// system's; empty restores them.
void setDriverCandidatesForTesting(std::vector<std::filesystem::path> candidates);

// "CUDA_ERROR_OUT_OF_MEMORY (2)"; names the library knows, else the driver's, else the number.
std::string resultName(const Driver& driver, Result result);

// Errors after which the context cannot be used again (the kernel faulted on the device).
bool isSticky(Result result);

// What a failure means, beyond its name: the stub library, a forked child, a lost context, an
// old driver's JIT; empty for the rest.
std::string explain(const Driver& driver, Result result);

// "<call> failed: <name> (<number>)" with explain()'s words.
std::string failure(const Driver& driver, const char* call, Result result);

// Pushes the context on the calling thread and pops it again, so that the caller's own current
// context is what it was.
class ContextScope {
 public:
  ContextScope(const Driver& driver, CUcontext context);
  ~ContextScope();
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;
  // The push's result: kSuccess when the context is current.
  Result result() const { return result_; }

 private:
  const Driver& driver_;
  Result result_;
};

}  // namespace gpucompiler::kernels::detail::cuda
