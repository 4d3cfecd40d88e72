// Complete kernel sources: a SimpleFunction wrapped into one self-contained translation unit that
// a C++ compiler, NVRTC or nvcc compiles as it stands.
//
//   gpucompiler::kernels::normalizeAll({root});
//   gpucompiler::SimpleFunction f(std::vector<boost::shared_ptr<gpucompiler::Closure>>{root});
//   auto source = gpucompiler::kernels::writeKernel(f, gpucompiler::kernels::Target::cpp);
//   // source.text holds the element library, the function and the kernel source.name
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "gpucompiler/closure.hpp"
#include "gpucompiler/kernels/export.hpp"
#include "gpucompiler/nodes.hpp"
#include "gpucompiler/simple_function.hpp"

namespace gpucompiler::kernels {

// The language a kernel is written in.
enum class Target { cpp, cuda, opencl };

// One parameter of a kernel: an output array or a data input, in the kernel's parameter order.
struct Argument {
  bool isOutput;            // an output of the function (written), else a data input (read)
  Input node;               // the Closure (output) or Data (input) the parameter stands for
  std::string typeName;     // the element type in the target language
  std::size_t elementSize;  // bytes per element in the host's buffer
  bool scalar;              // read as one element for every index (KernelOptions::scalarInputs)
};

struct KernelOptions {
  // C++: run the element loop as "#pragma omp parallel for simd".
  bool openmp = false;
  // CUDA: a 32-bit element index instead of std::size_t.
  bool index32 = false;
  // Data inputs read as one element for every index (broadcast of a scalar array).
  std::vector<boost::shared_ptr<Data>> scalarInputs;
  // Replaces the reference element library when not empty; its operation names are not checked.
  std::string elementLibrary;
};

struct KernelSource {
  Target target = Target::cpp;
  std::string name;                 // the kernel's entry, derived from key: a C identifier
  std::string text;                 // the whole translation unit
  std::vector<Argument> arguments;  // outputs in the order of f.outputs, then f.dataInputs
  std::string key;                  // 32 hex digits identifying the kernel's behaviour
  bool openmp = false;              // the text needs OpenMP (C++ with KernelOptions::openmp)
};

// The one entry type of every C++ kernel: runs elements [begin, end). outputs[i] and inputs[j]
// point at the buffers of the arguments, outputs first, each in the order of
// KernelSource::arguments.
using HostKernelEntry = void (*)(std::size_t begin, std::size_t end, void* const* outputs,
                                 const void* const* inputs);

// Applies Closure::ensureSSAForm to every closure reachable from the roots, each once, without
// recursion. Throws as ensureSSAForm does; closures already normalised stay normalised.
GPUCOMPILER_KERNELS_API void normalizeAll(const std::vector<boost::shared_ptr<Closure>>& roots);

// The kernel of the function in the target language. Throws std::invalid_argument naming the
// node for what it can see is wrong, std::bad_alloc.
GPUCOMPILER_KERNELS_API KernelSource writeKernel(const SimpleFunction& function, Target target,
                                                 const KernelOptions& options = {});

// The text of the reference element library for the target.
GPUCOMPILER_KERNELS_API std::string_view elementLibrary(Target target);

}  // namespace gpucompiler::kernels
