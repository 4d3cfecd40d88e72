// Internal: the halves of HostCompiler::compile, which the kernel cache calls so that it can keep
// the compiled object's bytes, or load the bytes it kept.
//
//   std::vector<char> bytes;
//   auto kernel = compileAndLoad(compiler, source, &bytes);  // bytes: the shared object
//   // later, the bytes written to a file of a PrivateDirectory:
//   writeNewFileAt(work.fd(), "kernel.so", bytes);
//   auto again = loadKernel(work, "kernel.so", source.name);
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gpucompiler/kernels/compilers.hpp"
#include "kernels/system/process.hpp"

namespace gpucompiler::kernels::detail {

// Checks that the source is a C++ kernel whose name is a C identifier not beginning with '_'.
// Throws std::invalid_argument.
void checkHostSource(const KernelSource& source);

// Compiles the source into a shared object in `work` and returns its name there. Throws
// CompileError (also for a source above the compiler's maxSourceBytes, refused before anything
// runs).
std::string buildSharedObject(const HostCompiler& compiler, const KernelSource& source,
                              const PrivateDirectory& work);

// Compiles the source in a private directory of its own and loads it; with `objectBytes`, also
// reads the compiled object into it. Throws CompileError, for a directory that cannot be made
// too.
CompiledKernel compileAndLoad(const HostCompiler& compiler, const KernelSource& source,
                              std::vector<char>* objectBytes);

// Loads the shared object `file` of a private directory (through the directory's descriptor) and
// finds the entry `name` in it. Throws CompileError when it does not load or lacks the entry.
CompiledKernel loadKernel(const PrivateDirectory& work, const std::string& file,
                          const std::string& name);

// The entry `name` of a loaded shared object (a dlopen handle). Throws CompileError when the
// object does not itself define it.
CompiledKernel kernelOf(std::shared_ptr<void> library, const std::string& name);

// Runs [0, n) of an entry: on the calling thread, or with chunk elements per chunk on the
// library's team (system/chunk_team.hpp). Nothing when n is 0.
void runEntry(HostKernelEntry entry, std::size_t chunk, std::size_t n, void* const* outputs,
              const void* const* inputs);

}  // namespace gpucompiler::kernels::detail
