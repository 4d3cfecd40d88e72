// Internal: the OpenCL C target. A kernel's text is the element library, then the kernel, which
// loads each data input into a private variable, evaluates one statement per closure in the
// order and with the numbering of the other targets, and stores the outputs at the end.
#pragma once

#include <cstddef>
#include <string_view>

#include "gpucompiler/kernels/kernel_source.hpp"
#include "gpucompiler/nodes.hpp"
#include "gpucompiler/simple_function.hpp"

namespace gpucompiler::kernels::detail {

// Stands between the text a program's kernels can share (the double-precision marker and the
// element library) and the kernel itself.
constexpr std::string_view kOpenClKernelSeparator = "\n/* ---- kernel ---- */\n";

// The first line of a text that computes in double precision; it also turns on the element
// library's double-precision part.
constexpr std::string_view kOpenClFp64Line = "#define GPUCOMPILER_FP64 1\n";

// The reference element library for OpenCL C.
std::string_view openClElementLibrary();

// The OpenCL C element type of a class: its name, the suffix of the element functions that take
// it, and its size in a buffer. Null for a class without one.
struct OpenClType {
  std::string_view name;
  std::string_view suffix;
  std::size_t size;
  bool isDouble;   // needs cl_khr_fp64
  bool isComplex;  // a two-component vector, real part first
  bool isInteger;  // an integer class, real or complex
};
const OpenClType* openClType(hvClassID classID, hvComplexity complexity) noexcept;

// The kernel of `function` in OpenCL C. Throws std::invalid_argument naming the node for an empty
// handle, a class without an OpenCL type, a scalar input that is not a data input of the function
// and, with the reference element library, an operation it does not define for the classes of
// the inputs (a complex integer class among them).
KernelSource writeOpenClKernel(const SimpleFunction& function, const KernelOptions& options);

}  // namespace gpucompiler::kernels::detail
