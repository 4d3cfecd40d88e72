// Internal: the precompiled header a C++ kernel's compile can take, and how one is made.
//
//   if (auto plan = precompiledHeaderFor(compiler, source)) {
//     std::vector<char> header = buildPrecompiledHeader(compiler, source, *plan);  // kept by key
//     bool refused = false;
//     auto kernel = compileAndLoad(compiler, source, nullptr, &header, &refused);
//   }
//
// GCC spends nearly all of a complex-valued kernel's compile in <complex>, which brings the
// streams with it: such a kernel takes <complex> from a precompiled header. The header is the
// head of the kernel's own text (the lines before the element library: its macros and its
// target pragma) followed by <complex>, so the library's own #include <complex> later finds it
// done and the compiled object is the same, byte for byte. GCC checks that the header was made
// by the same compiler with compatible flags (-Winvalid-pch, an error here); the compile also
// checks it was taken, since the text beside it is an #error.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "gpucompiler/kernels/compilers.hpp"

namespace gpucompiler::kernels::detail {

// The name the kernel's compile includes (-include), with ".gch" the header's file.
inline constexpr const char* kPrecompiledHeaderName = "gpucompiler_pch.hpp";

struct PrecompiledHeaderPlan {
  std::string text;  // the header's text
  std::string key;   // 32 hex digits of the compiler's identity and target, its flags, the text
};

// The header for `source` when it pays and is sure to give the same object: GCC, a kernel with
// complex values, the reference element library. None otherwise.
std::optional<PrecompiledHeaderPlan> precompiledHeaderFor(const HostCompiler& compiler,
                                                          const KernelSource& source);

// Compiles the header with the flags of `source`, in a private directory of its own, and returns
// the bytes of the precompiled header. Throws CompileError (CompileCancelled when cancelled).
std::vector<char> buildPrecompiledHeader(const HostCompiler& compiler, const KernelSource& source,
                                         const PrecompiledHeaderPlan& plan);

}  // namespace gpucompiler::kernels::detail
