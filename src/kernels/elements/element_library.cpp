/*
 * Joins the element library's parts into one text per target, and turns a kernel's needs into
 * macros, which must precede that text because its #if tests read them.
 */
#include "kernels/elements/element_library.hpp"

#include <string>
#include <string_view>

namespace gpucompiler::kernels::detail {

namespace {

// Adds no separator, so a part must end its own last line.
std::string assemble(const std::string_view* parts, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += parts[i];
  return text;
}

}  // namespace

// The view stays valid until static destruction, since the string behind it is a function-local
// static.
std::string_view referenceLibrary(Target target) {
  // Each text is assembled when first asked for.
  switch (target) {
    case Target::cuda: {
      static const std::string cuda = assemble(kCudaElementParts, kCudaElementPartsCount);
      return cuda;
    }
    case Target::opencl: {
      static const std::string opencl = assemble(kOpenClElementParts, kOpenClElementPartsCount);
      return opencl;
    }
    case Target::cpp:
      break;
  }
  static const std::string cpp = assemble(kCppElementParts, kCppElementPartsCount);
  return cpp;
}

std::string needsDefinitions(LibraryNeeds needs) {
  std::string text = "#define GPUCOMPILER_KERNEL_PARTS 1\n";
  // Low bits select parts, the bits above them math functions: bit kLibraryPartCount is
  // kMathFunctions[0].
  for (std::size_t i = 0; i < kLibraryPartCount + kMathFunctionCount; ++i) {
    if ((needs >> i & 1U) == 0) continue;
    const bool isPart = i < kLibraryPartCount;
    ((text += isPart ? "#define GPUCOMPILER_KERNEL_NEEDS_" : "#define GPUCOMPILER_KERNEL_MATH_") +=
     isPart ? kLibraryParts[i] : kMathFunctions[i - kLibraryPartCount]) += " 1\n";
  }
  return text;
}

}  // namespace gpucompiler::kernels::detail
