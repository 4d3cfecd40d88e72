// Building and running Target::cuda kernels on a CUDA device. The driver (libcuda.so.1) is loaded
// at run time, so the library builds and loads where there is no GPU; NVRTC compiles the kernels.
//
//   gpucompiler::kernels::CudaCompiler cuda;  // $GPUCOMPILER_CUDA_DEVICE, else device 0
//   auto kernel = cuda.build(gpucompiler::kernels::writeKernel(f, Target::cuda));
//   kernel.run(n, outputs, inputs);           // over host arrays
//
// The driver is looked for only in the system's library directories and loaded only when it is
// owned by root or the current user and writable by no one else; a toolkit's stub library (a
// file in a stubs/ directory, whose every call fails) is refused. cuInit is called when the first
// compiler is made, not when the library loads, so a host may fork first. Every call the library
// makes runs in the device's primary context, pushed before and popped after, so the kernels live
// beside the CUDA runtime and a host's own contexts.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "gpucompiler/kernels/byte_store.hpp"
#include "gpucompiler/kernels/compilers.hpp"
#include "gpucompiler/kernels/export.hpp"
#include "gpucompiler/kernels/kernel_source.hpp"
#include "gpucompiler/kernels/shapes.hpp"

// The handle types a host shares with the compiler, declared as <cuda.h> declares them, so that
// either header may come first.
// NOLINTBEGIN(modernize-use-using)
typedef struct CUctx_st* CUcontext;
typedef struct CUstream_st* CUstream;
typedef unsigned long long CUdeviceptr;  // NOLINT(google-runtime-int): the driver's own type
// NOLINTEND(modernize-use-using)

namespace gpucompiler::kernels {

struct CudaOptions {
  // The device: a number is the driver's ordinal; any other text picks the first device whose
  // name contains it. Empty: $GPUCOMPILER_CUDA_DEVICE, else device 0.
  std::string device;
  // Where NVRTC is found and the options it gets after the library's own.
  NvrtcOptions nvrtc;
  // Where the device code (CUBIN or PTX) is kept, under NVRTC's identity, its flags and the
  // kernel's text: a KernelCache (`options.cache = &cache`, not owned: it must outlive the
  // compiler) or a host's own store; none: every build compiles.
  ByteStore cache;
};

// A kernel loaded on one device. Copies share the module, which is unloaded with the last copy;
// a kernel keeps its device's context retained. run() may be called from several threads at once.
class GPUCOMPILER_KERNELS_API CudaKernel {
 public:
  CudaKernel() = default;

  explicit operator bool() const noexcept { return state_ != nullptr; }
  const std::string& name() const;
  // The parameters, as KernelSource::arguments: outputs, then data inputs.
  const std::vector<Argument>& arguments() const;
  // The threads of a block and the most blocks of a launch: a launch over n elements takes
  // min(blocks(n), maxBlocks()) blocks, and the kernel's grid-stride loop covers the rest.
  unsigned blockSize() const;
  unsigned maxBlocks() const;

  // Runs elements [0, n) over host arrays: outputs[i] and inputs[j] point at the arrays of the
  // output and the input arguments in order, each of n elements of Argument::elementSize bytes (a
  // scalar input: one). The arrays are copied to device memory, the kernel runs, the outputs are
  // copied back; an output that is the same array as an input shares its device buffer. Returns
  // when the outputs hold the results; nothing is launched for n == 0. Throws std::runtime_error
  // naming the driver call that failed, its result, the kernel, the grid and the block.
  void run(std::size_t n, void* const* outputs, const void* const* inputs) const;

  // The same over the caller's device memory (of this device, each holding at least n elements;
  // a scalar input: one) on the caller's stream (0: the context's default stream). Returns once
  // the launch is enqueued: the caller synchronises.
  void run(std::size_t n, const CUdeviceptr* outputs, const CUdeviceptr* inputs,
           CUstream stream) const;

  // Runs a kernel written with shapes (shapes.hpp: broadcasts and reductions) over host arrays,
  // each input of its own shape, as CompiledKernel::run of a source does; `source` is the one
  // this kernel was built from. The arrays, the run's words and a reduction's partials are
  // copied as run() copies; the host combines the partials in chunk order. Throws
  // std::invalid_argument as CompiledKernel::run does, std::runtime_error as run() does.
  //   kernel.run(source, {{1000, 1}, {1, 40}}, outputs, inputs);  // a 1000x40 broadcast
  RunResult run(const KernelSource& source, const Shapes& shapes, void* const* outputs,
                const void* const* inputs) const;

 private:
  friend class CudaCompiler;
  struct State;
  std::shared_ptr<const State> state_;
};

class GPUCOMPILER_KERNELS_API CudaCompiler {
 public:
  // Loads the driver and NVRTC, initialises the driver, opens the device and retains its primary
  // context. Throws CompileError naming the libraries tried when the driver does not load, when
  // it is a stub, when there is no device or none matches CudaOptions::device, and when the
  // device is older than every architecture NVRTC knows.
  explicit CudaCompiler(const CudaOptions& options = {});
  ~CudaCompiler();
  CudaCompiler(const CudaCompiler&) = delete;
  CudaCompiler& operator=(const CudaCompiler&) = delete;

  // True if the driver loads, initialises and offers the device that `options` names.
  static bool available(const CudaOptions& options = {});

  // Builds a Target::cuda source into a module and loads it. The kernel's parameters (8 bytes
  // each and 8 for n) are checked first against the driver's limit (32,764 bytes from driver
  // 12.1 on, 4,096 before). Throws CompileError with NVRTC's log or the driver's JIT log, and
  // std::invalid_argument for a source of another target or a name that is not a C identifier.
  // The same source built again while one of its kernels is alive gives that module.
  CudaKernel build(const KernelSource& source) const;
  // Several sources as one NVRTC program and one module; the kernels come in their order.
  std::vector<CudaKernel> build(const std::vector<KernelSource>& sources) const;

  const std::string& deviceName() const;
  // The device's ordinal and architecture ("sm_86").
  int device() const;
  const std::string& architecture() const;
  // What the modules are compiled for: the device's sm_XY as CUBIN, or, for a device newer than
  // every architecture NVRTC knows, the newest it knows below the device as PTX (compute_XY),
  // which the driver compiles when the module is loaded.
  const std::string& codeTarget() const;
  bool usesPtx() const;
  // The driver's version as cuDriverGetVersion gives it (12040 is 12.4).
  int driverVersion() const;
  // What identifies the device's compiled code: device, architecture, code target, driver and
  // NVRTC.
  const std::string& identity() const;
  // The device's primary context, for the caller's own memory and streams.
  CUcontext context() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace gpucompiler::kernels
