// Building and running Target::opencl kernels on an OpenCL device. The ICD loader (libOpenCL) is
// loaded at run time, so the library builds and loads where OpenCL is absent.
//
//   gpucompiler::kernels::OpenClCompiler opencl;  // $GPUCOMPILER_OPENCL_DEVICE, else the first
//   auto kernel = opencl.build(gpucompiler::kernels::writeKernel(f, Target::opencl));
//   kernel.run(n, outputs, inputs);               // over host arrays
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "gpucompiler/kernels/byte_store.hpp"
#include "gpucompiler/kernels/compilers.hpp"
#include "gpucompiler/kernels/export.hpp"
#include "gpucompiler/kernels/kernel_source.hpp"

// The handle types a host shares with the compiler, declared as <CL/cl.h> declares them, so that
// either header may come first.
// NOLINTBEGIN(modernize-use-using,bugprone-reserved-identifier)
typedef struct _cl_context* cl_context;
typedef struct _cl_command_queue* cl_command_queue;
typedef struct _cl_mem* cl_mem;
// NOLINTEND(modernize-use-using,bugprone-reserved-identifier)

namespace gpucompiler::kernels {

struct OpenClOptions {
  // The device: a number counts the devices of all platforms from 0; any other text picks the
  // first device whose name contains it. Empty: $GPUCOMPILER_OPENCL_DEVICE, else the first device.
  std::string device;
  // Options for clBuildProgram after the library's own ("-cl-std=CL1.2", and
  // "-cl-fp32-correctly-rounded-divide-sqrt" where the device has it).
  std::string buildOptions;
  // The ICD loader, tried in order. Empty: "libOpenCL.so.1", then "libOpenCL.so". A path (a name
  // with a slash) is that file; a name is looked for in the absolute directories of
  // $LD_LIBRARY_PATH, then the system's library directories. A file is loaded only if it is owned
  // by root or the current user and is writable by no one else.
  std::vector<std::string> libraries;
  // Where program binaries are kept, under the device's identity, the build options and the
  // program's text: a KernelCache (`options.cache = &cache`, not owned: it must outlive the
  // compiler) or a host's own store; none: every build compiles.
  ByteStore cache;
};

// A kernel built for one device. Copies share the program, which is released with the last copy;
// a kernel keeps its device open. run() may be called from several threads at once.
class GPUCOMPILER_KERNELS_API OpenClKernel {
 public:
  OpenClKernel() = default;

  explicit operator bool() const noexcept { return state_ != nullptr; }
  const std::string& name() const;
  // The parameters, as KernelSource::arguments: outputs, then data inputs.
  const std::vector<Argument>& arguments() const;

  // Runs elements [0, n) over host arrays: outputs[i] and inputs[j] point at the arrays of the
  // output and the input arguments in order, each of n elements of Argument::elementSize bytes (a
  // scalar input: one). The arrays back the device's buffers: a device that shares the host's
  // memory works on them in place, any other copies them in and out. Returns when the outputs
  // hold the results. Throws std::runtime_error naming the OpenCL call that failed.
  void run(std::size_t n, void* const* outputs, const void* const* inputs) const;

  // The same over the caller's buffers, made in OpenClCompiler::context(): each holds at least n
  // elements (a scalar input: one). Returns when the kernel has finished. Throws
  // std::invalid_argument for a buffer that is too small or of another context.
  void run(std::size_t n, const cl_mem* outputs, const cl_mem* inputs) const;

  // Runs a kernel written with shapes (shapes.hpp; broadcasts, no reduction) over host arrays,
  // each input of its own shape, as CompiledKernel::run of a source does; `source` is the one
  // this kernel was built from. Throws std::invalid_argument as that does.
  RunResult run(const KernelSource& source, const Shapes& shapes, void* const* outputs,
                const void* const* inputs) const;

 private:
  friend class OpenClCompiler;
  struct State;
  std::shared_ptr<const State> state_;
};

class GPUCOMPILER_KERNELS_API OpenClCompiler {
 public:
  // Loads the ICD loader and opens the device. Throws CompileError naming the libraries tried
  // when none loads, and when no device is found or none matches OpenClOptions::device.
  explicit OpenClCompiler(const OpenClOptions& options = {});
  ~OpenClCompiler();
  OpenClCompiler(const OpenClCompiler&) = delete;
  OpenClCompiler& operator=(const OpenClCompiler&) = delete;

  // True if the loader loads and offers at least one device.
  static bool available(const OpenClOptions& options = {});

  // Builds a Target::opencl source into a program. A source whose text begins with
  // "#define GPUCOMPILER_FP64" (writeKernel's do when they use double) is refused before building
  // on a device without cl_khr_fp64. Throws CompileError with the build log, and
  // std::invalid_argument for a source of another target. The same source built again while
  // one of its kernels is alive gives that kernel.
  OpenClKernel build(const KernelSource& source) const;

  // Several sources: those with the same element library are built as one program, which costs
  // one compile instead of one per source. The kernels come in the order of `sources`.
  std::vector<OpenClKernel> build(const std::vector<KernelSource>& sources) const;

  const std::string& deviceName() const;
  // What identifies the device's compiled code: platform, device and driver version.
  const std::string& identity() const;
  // True if the device has cl_khr_fp64.
  bool hasDouble() const;
  // The options clBuildProgram gets.
  const std::string& buildOptions() const;

  // The context and the queue the kernels run in, for the caller's own buffers.
  cl_context context() const;
  cl_command_queue queue() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace gpucompiler::kernels
