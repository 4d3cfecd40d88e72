// Internal: the reference element library's text and what writeKernel checks against it: the
// operations it defines, and the names that C++ reserves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace gpucompiler::kernels::detail {

// The parts of the library's text per target, embedded at build time.
extern const std::string_view kCppElementParts[];
extern const std::size_t kCppElementPartsCount;
extern const std::string_view kCudaElementParts[];
extern const std::size_t kCudaElementPartsCount;
extern const std::string_view kOpenClElementParts[];
extern const std::size_t kOpenClElementPartsCount;

// What the library knows of an operation name.
struct OperationInfo {
  unsigned char minInputs;
  unsigned char maxInputs;
  bool takesComplex;     // accepts complex inputs
  bool oneIntegerClass;  // arithmetic: integer inputs must be of one class
};

// What a kernel needs of the reference library's C++ and CUDA text, as bits of one mask: the
// parts of the text it compiles (GPUCOMPILER_KERNEL_NEEDS_<part>) and the rounded functions it
// takes from the vector math library (GPUCOMPILER_KERNEL_MATH_<function>).
using LibraryNeeds = std::uint64_t;

struct NameInfo {
  const OperationInfo* operation;  // null if the library does not define the name
  bool reserved;                   // a C++ keyword or alternative token: written with a "_"
  LibraryNeeds needs;              // what the operation needs for real values
  LibraryNeeds complexNeeds;       // what it needs more for complex values
};

// The needs of the classes of a kernel's values, besides those of its operations: integer values
// need the integer classes' arithmetic, complex ones complex arithmetic; and of a conversion.
LibraryNeeds integerNeeds();
LibraryNeeds complexNeeds();
LibraryNeeds conversionNeeds();

// The lines that define the macros of the needs (and GPUCOMPILER_KERNEL_PARTS, which tells the
// library that only those parts are wanted), for the text before the library.
std::string needsDefinitions(LibraryNeeds needs);
// Every part and function of the library.
LibraryNeeds allNeeds();

// Looks a name up; a name that is neither gives {nullptr, false, 0, 0}.
NameInfo lookUpName(std::string_view name);

// True for the C++ keywords and alternative tokens.
bool isReservedWord(std::string_view name);

// The whole text of the reference library for C++ (0) or CUDA (1), assembled once.
std::string_view referenceLibrary(int target);

// The reference element library for OpenCL C 1.2 (opencl_library.cl). OpenCL C has no overloading,
// so every function is named after its operation and the classes of its inputs: plus_double_double,
// sqrt_csingle, complex_single_single. A logical value is a uchar holding 0 or 1, a complex value a
// two-component vector, real part first.
std::string_view openClElementLibrary();

}  // namespace gpucompiler::kernels::detail
