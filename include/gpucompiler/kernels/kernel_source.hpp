// Complete kernel sources: a SimpleFunction wrapped into one self-contained translation unit that
// a C++ compiler, NVRTC or nvcc compiles as it stands.
//
//   gpucompiler::kernels::normalizeAll({root});
//   gpucompiler::SimpleFunction f(std::vector<boost::shared_ptr<gpucompiler::Closure>>{root});
//   auto source = gpucompiler::kernels::writeKernel(f, gpucompiler::kernels::Target::cpp);
//   // source.text holds the element library, the function and the kernel source.name
//
// The text is, in order: the element library (guarded, so that kernels with different keys can
// share one translation unit; with the reference library, only the parts and functions the
// kernel calls, as GPUCOMPILER_KERNEL_NEEDS_ and GPUCOMPILER_KERNEL_MATH_ lines before it say),
// the core's text of the function in namespace gpucompiler_elements::(unnamed)::<name>, and the
// entry (gpucompiler_elements::size_t is std::size_t, declared without a header):
//   C++   extern "C" void <name>(gpucompiler_elements::size_t begin,
//                                gpucompiler_elements::size_t end, void* const* outputs,
//                                const void* const* inputs)          (a HostKernelEntry)
//   CUDA  extern "C" __global__ void <name>(size_t n, T0* __restrict__ out0, ...,
//                                           const U0* __restrict__ in0, ...)
// with a grid-stride loop. In C++ the loop, "#pragma omp simd", is a function elements(begin, end,
// outputs, inputs) after the function in its namespace, which the entry calls on its range; with
// KernelOptions::openmp the text also defines extern "C" const size_t <name>_chunk, the elements
// per chunk by which CompiledKernel::run schedules the entry on the library's threads. The
// function's text is getAsString's but for two forms: a "cast" statement calls the element
// library's convert<T >(x), and operation names that C++ reserves (and, or, not, xor, new, ...) are
// written with a trailing "_". An output may share its buffer with an input, not with another
// output.
//
// Target::opencl writes an OpenCL C 1.2 program: "#define GPUCOMPILER_FP64 1" first when it
// computes in double precision, the element library, and the kernel
//   __kernel void <name>(const ulong n, __global T0* out0, ..., __global const U0* in0, ...)
// of one work item per element (items from n on return at once). It loads each data input into a
// private variable (a scalar input from element 0), has one statement per closure with the
// numbering, the order and the constants of the other targets, and stores the outputs at the end.
// OpenCL C has no overloading: a statement calls the element function named after its operation
// and the classes of its inputs (plus_double_double, sqrt_csingle); with the reference library,
// inputs of different classes are converted as the C++ library's rules say, and a "cast" is
// written with OpenCL's conversions. A logical element is a uchar 0 or 1, a complex element a
// two-component vector (double2, float2), real part first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "gpucompiler/closure.hpp"
#include "gpucompiler/kernels/export.hpp"
#include "gpucompiler/kernels/shapes.hpp"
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

// When KernelCache::tiered compiles a kernel its cache does not hold (tiered.hpp).
enum class CompilePolicy {
  atOnce,      // in the background, from the first call
  never,       // only when TieredKernel::waitCompiled asks for it
  whenItPays,  // in the background, once compileAfterElements elements have been interpreted
};

struct KernelOptions {
  // C++: run on all cores. The kernel tells a chunk of 2^11 to 2^16 elements, set by what an
  // element costs, and CompiledKernel::run (and a tiered kernel's compiled tier) hands the chunks
  // of [0, n) to the library's threads as they come free, the calling thread working too; from
  // four chunks on, else the calling thread runs it alone. The entry itself runs the range it is
  // given on the calling thread. The loop is "#pragma omp simd" either way, which vectorises with
  // -fopenmp-simd (HostCompiler's flags).
  bool openmp = false;
  // C++ with the vector math library: a faster, looser contract for the rounded functions,
  // within 3.5 ulp (exp, log10 and power stay within 1 ulp, hypot within 0.5) instead of 1 ulp.
  // Where kernels share a translation unit, the first one's choice holds for all.
  bool fastMath = false;
  // C++: the rounded functions from the vector math library where HostCompiler has found one.
  // False: the C library's, as a program compiled with it computes them bit for bit (the tiered
  // kernels' interpreter does).
  bool vectorMath = true;
  // CUDA: a 32-bit element index instead of size_t; n must then be below 2^32.
  bool index32 = false;
  // Data inputs read as one element for every index (broadcast of a scalar array).
  std::vector<boost::shared_ptr<Data>> scalarInputs;
  // The extents of every data input, for broadcasting (shapes.hpp); empty: all of one size but
  // scalarInputs. Not together with scalarInputs. Only the layout they merge to changes the text.
  Shapes inputShapes;
  // Output 0 reduced, the other outputs ORed into flags (shapes.hpp). Needs inputShapes.
  Reduction reduction;
  // Replaces the reference element library when not empty; its operation names are not checked.
  std::string elementLibrary;
  // KernelCache::tiered: when to compile. Neither field changes the kernel's text or its key.
  CompilePolicy compilePolicy = CompilePolicy::whenItPays;
  std::uint64_t compileAfterElements = defaultCompileAfterElements;
  // Elements interpreted before a compile pays for itself (see the README's figures).
  static constexpr std::uint64_t defaultCompileAfterElements = 100000000;
};

struct KernelSource {
  Target target = Target::cpp;
  std::string name;                 // the kernel's entry, derived from key: a C identifier
  std::string text;                 // the whole translation unit
  std::vector<Argument> arguments;  // outputs in the order of f.outputs, then f.dataInputs
  // 32 hex digits identifying the kernel's behaviour: the XXH3 128-bit hash of the text with the
  // name left out. It covers the function's text (so the classes, the operations, the constants
  // and which Data are shared), the parameter layout, the element library's text, the target and
  // every option; it does not depend on addresses, so the same tree gives the same key in any
  // process, with the same version of this library.
  std::string key;
  bool openmp = false;  // compiled with -fopenmp (C++ with KernelOptions::openmp)
  KernelLayout layout;  // the shapes' merged layout and the reduction the text is written for
};

// The one entry type of every C++ kernel: runs elements [begin, end). outputs[i] and inputs[j]
// point at the buffers of the arguments, outputs first, each in the order of
// KernelSource::arguments.
using HostKernelEntry = void (*)(std::size_t begin, std::size_t end, void* const* outputs,
                                 const void* const* inputs);

// Applies Closure::ensureSSAForm to every closure reachable from the roots, each once, without
// recursion (a chain of 10^6 closures needs no deep stack), so that a function of several roots,
// or with mixed classes below its root, is well typed. Throws std::invalid_argument naming an
// empty root, and as ensureSSAForm does, closure by closure: the closures normalised before a
// failure stay normalised, and a later call completes the work.
GPUCOMPILER_KERNELS_API void normalizeAll(const std::vector<boost::shared_ptr<Closure>>& roots);

// The kernel of the function in the target language. Throws std::invalid_argument naming the
// node (its variable in the text) for what it can see is wrong: an empty handle, a scalar input
// that is not a Data of the function, a "cast" without an input, a class without a type, an
// output or a closure's input missing from the function's lists, and, with the reference element
// library, a complex value of an integer class and a call it does not define (an operation it
// lacks, a number of inputs or an input's class or complexity it does not take, a result that
// would be a complex integer), alike for every target; and a value outside Target. Operation
// names are quoted in messages cut after 64 bytes.
// std::bad_alloc.
GPUCOMPILER_KERNELS_API KernelSource writeKernel(const SimpleFunction& function, Target target,
                                                 const KernelOptions& options = {});

// The text of the reference element library for the target: the operations the kernels call,
// with the host language's numbers (see README). The C++ text includes no standard header but
// <complex>, and that only when GPUCOMPILER_KERNEL_USES_COMPLEX is defined, as writeKernel does
// for a kernel with complex values. Of the C++ and CUDA texts a kernel asks for the parts it calls
// (GPUCOMPILER_KERNEL_PARTS and a GPUCOMPILER_KERNEL_NEEDS_ line each); a text that asks for none
// compiles all of them. The OpenCL text computes in double
// precision only where GPUCOMPILER_FP64 is defined, as writeKernel does for a kernel that needs it.
// Throws std::invalid_argument for a value outside Target.
GPUCOMPILER_KERNELS_API std::string_view elementLibrary(Target target);

}  // namespace gpucompiler::kernels
