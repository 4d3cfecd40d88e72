// Internal: the vector math library (SLEEF) that C++ kernels call for their rounded functions,
// found in libraryDirectories() and loaded once per process through the descriptor that was
// checked, so that no file another user could write is ever loaded.
//
//   if (!vectorMathLibrary().empty()) flags.emplace_back("-DGPUCOMPILER_EL_VECTOR_MATH=1");
#pragma once

#include <string>

namespace gpucompiler::kernels::detail {

// The real path of the library, loaded for the life of the process with its symbols visible to
// the kernels loaded after it; empty when there is none that loads and is trusted. Kernels are
// not linked with it: reading its two thousand symbols would cost every compile a link step of
// several milliseconds, and a kernel finds them in the loaded library instead.
const std::string& vectorMathLibrary();

}  // namespace gpucompiler::kernels::detail
