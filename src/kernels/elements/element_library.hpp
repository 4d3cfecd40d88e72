// Internal: the reference element library's text per target, embedded at build time, and what a
// kernel asks for of its C++ and CUDA text: the parts it compiles and the rounded functions it
// takes from the vector math library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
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
// GPUCOMPILER_KERNEL_MATH_<function> (cpp_vector_math.hpp). The table of operations
// (operations.cpp) names each operation's.
using LibraryNeeds = std::uint64_t;

// The parts and the functions, in the order of their bits, parts first.
inline constexpr std::string_view kLibraryParts[] = {
    "order",   "integer", "cxmath", "convert", "plus",    "minus",   "times",  "rdivide", "ldivide",
    "power",   "mod",     "rem",    "atan2",   "hypot",   "extreme", "sqrt",   "exp",     "log",
    "logbase", "sin",     "cos",    "tan",     "asin",    "acos",    "atan",   "sinh",    "cosh",
    "tanh",    "floor",   "ceil",   "round",   "fix",     "uplus",   "uminus", "abs",     "real",
    "conj",    "sign",    "imag",   "angle",   "compare", "logical", "tests",  "complex",
};
inline constexpr std::string_view kMathFunctions[] = {
    "exp",  "log",  "log2", "log10", "sin",  "cos",   "tan",   "asin",
    "acos", "atan", "sinh", "cosh",  "tanh", "atan2", "hypot", "pow",
};
inline constexpr std::size_t kLibraryPartCount = sizeof kLibraryParts / sizeof kLibraryParts[0];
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
