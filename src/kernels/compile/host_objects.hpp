// Internal: C++ kernels as the bytes of their shared objects, for a cache that keeps the bytes
// and loads them again in another process.
//
//   checkHostSource(source);                          // before the source's key is looked up
//   HostObject built = buildHostObject(compiler, source);
//   keep(compiler.flagsDigest(source), built.bytes);  // built.kernel runs at once
//   CompiledKernel again = loadHostObject(built.bytes, source.name);
#pragma once

#include <string>
#include <vector>

#include "gpucompiler/kernels/compilers.hpp"

namespace gpucompiler::kernels::detail {

// Checks that the source is a C++ kernel whose name is a C identifier not beginning with '_'.
// Throws std::invalid_argument.
void checkHostSource(const KernelSource& source);

// A compiled kernel and the bytes of the shared object it was loaded from.
struct HostObject {
  std::vector<char> bytes;
  CompiledKernel kernel;
};

// Compiles a checked source as HostCompiler::compile does, keeping the object's bytes; with
// `header`, a precompiled header (precompiled_header.hpp) is tried first, and a compile that does
// not take it is done again without, `headerRefused` (when given) set. Throws as
// HostCompiler::compile, and CompileError when the compiler leaves no object the user owns.
HostObject buildHostObject(const HostCompiler& compiler, const KernelSource& source,
                           const std::vector<char>* header = nullptr,
                           bool* headerRefused = nullptr);

// Loads the bytes of a shared object, as buildHostObject kept them, and finds the entry `name`:
// from a sealed memory file, else (where there are none) from a file in a private directory.
// Throws CompileError when the bytes do not load or lack the entry.
CompiledKernel loadHostObject(const std::vector<char>& bytes, const std::string& name);

}  // namespace gpucompiler::kernels::detail
