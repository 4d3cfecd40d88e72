// Internal: the OpenCL C element types of the classes, which the OpenCL writer and the composer
// of the element library's calls read, and every target's parameters their element sizes.
//
//   const OpenClType* type = openClType(hvDouble, hvComplex);  // "double2", suffix "cdouble"
#pragma once

#include <cstddef>
#include <string_view>

#include "gpucompiler/nodes.hpp"

namespace gpucompiler::kernels::detail {

// The OpenCL C element type of a class: its name, the suffix of the element functions that take
// it, and its size in a host's buffer, which is the same for the kernels of every target. Null
// for a class without one.
struct OpenClType {
  std::string_view name;
  std::string_view suffix;
  std::size_t size;
  bool isDouble;   // needs cl_khr_fp64
  bool isComplex;  // a two-component vector, real part first
  bool isInteger;  // an integer class, real or complex
};
const OpenClType* openClType(hvClassID classID, hvComplexity complexity) noexcept;

}  // namespace gpucompiler::kernels::detail
