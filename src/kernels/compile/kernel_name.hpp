// Internal: the one check of a kernel's entry name, shared by the compilers and the cache.
//
//   checkKernelName("gpucompiler::kernels::NvrtcCompiler", source.name);  // invalid_argument
#pragma once

#include <string>
#include <string_view>

namespace gpucompiler::kernels::detail {

// Throws std::invalid_argument, its message beginning with `who`, when `name` is empty or not a
// C identifier (letters, digits and '_', not beginning with a digit): a name reaches the
// compiler's command line, its file names and the loader's lookup.
void checkKernelName(std::string_view who, const std::string& name);

}  // namespace gpucompiler::kernels::detail
