// Internal: the OpenCL C target. A kernel's text is the element library, then the function of
// its statements as the one statement loop writes it for every target (OpenCL C's differences in
// a printer of their own: type names, pointers for outputs, the library's composed calls), then
// the kernel, a work item per element that calls it and stores the outputs. Closures of scalar
// inputs only are a function of their own, computed once per work group.
//
//   KernelSource s = writeOpenClKernel(f, options, scalar, layout);  // name_elements, __kernel
//   name
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "gpucompiler/kernels/kernel_source.hpp"
#include "gpucompiler/nodes.hpp"
#include "gpucompiler/simple_function.hpp"
#include "kernels/write/opencl_types.hpp"

namespace gpucompiler::kernels::detail {

// Stands between the text a program's kernels can share (the double-precision marker and the
// element library) and the kernel itself.
constexpr std::string_view kOpenClKernelSeparator = "\n/* ---- kernel ---- */\n";

// The first line of a text that computes in double precision; it also turns on the element
// library's double-precision part.
constexpr std::string_view kOpenClFp64Line = "#define GPUCOMPILER_FP64 1\n";

// The kernel of `function` in OpenCL C, `scalar` flagging the data inputs read as one element.
// writeKernel has checked the function: the handles, the classes and, with the reference
// library, every call, by the rules of the operation table that the composer reads too. A shaped
// `layout` (broadcast, no reduction) adds the parameter "__global const ulong* shape" after the
// inputs, the run's words (kernel_layout.hpp), and every work item reads and writes at the
// offsets of its index taken apart into the dimensions.
KernelSource writeOpenClKernel(const SimpleFunction& function, const KernelOptions& options,
                               const std::vector<bool>& scalar, const KernelLayout& layout);

}  // namespace gpucompiler::kernels::detail
