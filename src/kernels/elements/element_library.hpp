// Internal: the reference element library's text per target, embedded at build time, and what a
// kernel asks for of its C++ and CUDA text: the parts it compiles and the rounded functions it
// takes from the vector math library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "gpucompiler/kernels/kernel_source.hpp"
#include "kernels/elements/math_list.hpp"
#include "kernels/elements/operation_list.hpp"

namespace gpucompiler::kernels::detail {

// The parts of the library's text per target, embedded at build time.
extern const std::string_view kCppElementParts[];
extern const std::size_t kCppElementPartsCount;
extern const std::string_view kCudaElementParts[];
extern const std::size_t kCudaElementPartsCount;
extern const std::string_view kOpenClElementParts[];
extern const std::size_t kOpenClElementPartsCount;
extern const std::string_view kReductionParts[];
extern const std::size_t kReductionPartsCount;

// The text of reductions.hpp, which a C++ reduction kernel carries in its own namespace.
inline std::string_view referenceReductionText() { return kReductionParts[0]; }

// The whole text of the reference library for a target, assembled once. The OpenCL C 1.2 library
// (opencl_library.cl) has no overloading, so every function is named after its operation and the
// classes of its inputs: plus_double_double, sqrt_csingle, complex_single_single. A logical value
// is a uchar holding 0 or 1, a complex value a two-component vector, real part first.
std::string_view referenceLibrary(Target target);

// What a kernel needs of the C++ and CUDA text, as bits of one mask: the parts of the text it
// compiles, each where the kernel defines GPUCOMPILER_KERNEL_NEEDS_<part> (common.hpp), and the
// rounded functions of the vector math library, each declared where it defines
// GPUCOMPILER_KERNEL_MATH_<function> (cpp_vector_math.hpp). The list of operations
// (operation_list.hpp) names each operation's.
using LibraryNeeds = std::uint64_t;

// The parts and the functions, in the order of their bits, parts first: the parts of the classes'
// arithmetic and of conversions, then each operation's, in the order of the list of operations
// (operation_list.hpp), and the rounded functions of math_list.hpp.
inline constexpr std::string_view kClassParts[] = {"order", "integer", "cxmath", "convert"};
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): expands the list of operations
#define GPUCOMPILER_KERNEL_PART(name, object, part, ...) #part,
inline constexpr std::string_view kOperationParts[] = {
    GPUCOMPILER_KERNEL_OPERATIONS(GPUCOMPILER_KERNEL_PART, GPUCOMPILER_KERNEL_PART)};
#undef GPUCOMPILER_KERNEL_PART
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): expands the list of the rounded functions
#define GPUCOMPILER_KERNEL_MATH(name) #name,
inline constexpr std::string_view kMathFunctions[] = {
    GPUCOMPILER_EL_ROUNDED_MATH(GPUCOMPILER_KERNEL_MATH, GPUCOMPILER_KERNEL_MATH)};
#undef GPUCOMPILER_KERNEL_MATH

// The parts of the operations, each once, after the classes' parts.
constexpr bool isNewPart(std::size_t row) {
  for (std::size_t i = 0; i < row; ++i) {
    if (kOperationParts[i] == kOperationParts[row]) return false;
  }
  return true;
}
constexpr std::size_t partCount() {
  std::size_t count = sizeof kClassParts / sizeof kClassParts[0];
  for (std::size_t row = 0; row < sizeof kOperationParts / sizeof kOperationParts[0]; ++row) {
    count += isNewPart(row) ? std::size_t{1} : std::size_t{0};
  }
  return count;
}
inline constexpr std::size_t kLibraryPartCount = partCount();
constexpr std::array<std::string_view, kLibraryPartCount> libraryParts() {
  std::array<std::string_view, kLibraryPartCount> parts{};
  std::size_t count = 0;
  for (const std::string_view part : kClassParts) parts[count++] = part;
  for (std::size_t row = 0; row < sizeof kOperationParts / sizeof kOperationParts[0]; ++row) {
    if (isNewPart(row)) parts[count++] = kOperationParts[row];
  }
  return parts;
}
inline constexpr std::array<std::string_view, kLibraryPartCount> kLibraryParts = libraryParts();
inline constexpr std::size_t kMathFunctionCount = sizeof kMathFunctions / sizeof kMathFunctions[0];
static_assert(kLibraryPartCount + kMathFunctionCount <= 64, "LibraryNeeds holds a bit for each");

// The bit of a part or of a function; a name not in the lists does not compile.
constexpr LibraryNeeds part(std::string_view name) {
  for (std::size_t i = 0; i < kLibraryPartCount; ++i) {
    if (kLibraryParts[i] == name) return LibraryNeeds{1} << i;
  }
  throw "not a part of the library";
}
constexpr LibraryNeeds math(std::string_view name) {
  for (std::size_t i = 0; i < kMathFunctionCount; ++i) {
    if (kMathFunctions[i] == name) return LibraryNeeds{1} << (kLibraryPartCount + i);
  }
  throw "not a function of the vector math library";
}

// The needs of the classes of a kernel's values, besides those of its operations: integer values
// need the integer classes' arithmetic and the order of mixed values, complex ones complex
// arithmetic; and those of a conversion.
constexpr LibraryNeeds kIntegerNeeds = part("integer") | part("order");
constexpr LibraryNeeds kComplexNeeds = part("cxmath");
constexpr LibraryNeeds kConversionNeeds = part("convert");
// The bits of the rounded functions.
constexpr LibraryNeeds kMathNeeds = ~((LibraryNeeds{1} << kLibraryPartCount) - 1);

// The lines that define the macros of the needs (and GPUCOMPILER_KERNEL_PARTS, which tells the
// library that only those parts are wanted; a text without it compiles all), for the text before
// the library.
std::string needsDefinitions(LibraryNeeds needs);

}  // namespace gpucompiler::kernels::detail
