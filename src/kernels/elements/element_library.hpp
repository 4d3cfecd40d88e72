// Internal: the reference element library's text per target, embedded at build time.
#pragma once

#include <cstddef>
#include <string_view>

#include "gpucompiler/kernels/kernel_source.hpp"

namespace gpucompiler::kernels::detail {

// The parts of the library's text per target, embedded at build time.
extern const std::string_view kCppElementParts[];
extern const std::size_t kCppElementPartsCount;
extern const std::string_view kCudaElementParts[];
extern const std::size_t kCudaElementPartsCount;
extern const std::string_view kOpenClElementParts[];
extern const std::size_t kOpenClElementPartsCount;

// The whole text of the reference library for a target, assembled once. The OpenCL C 1.2 library
// (opencl_library.cl) has no overloading, so every function is named after its operation and the
// classes of its inputs: plus_double_double, sqrt_csingle, complex_single_single. A logical value
// is a uchar holding 0 or 1, a complex value a two-component vector, real part first.
std::string_view referenceLibrary(Target target);

}  // namespace gpucompiler::kernels::detail
