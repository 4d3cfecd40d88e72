// Internal: the two halves of HostCompiler::compile, which the kernel cache calls apart so that
// it can keep the compiled object's bytes.
//
//   PrivateDirectory work("gpucompiler-cxx");
//   auto object = buildSharedObject(compiler, source, work);
//   auto kernel = loadKernel(object, source.name);
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "gpucompiler/kernels/compilers.hpp"
#include "kernels/system/process.hpp"

namespace gpucompiler::kernels::detail {

// Checks that the source is a C++ kernel with a name. Throws std::invalid_argument.
void checkHostSource(const KernelSource& source);

// Compiles the source into a shared object in `work` and returns its path. Throws CompileError.
std::filesystem::path buildSharedObject(const HostCompiler& compiler, const KernelSource& source,
                                        const PrivateDirectory& work);

// Loads a shared object of a private directory and finds the entry `name` in it. Throws
// CompileError when it does not load or lacks the entry.
CompiledKernel loadKernel(const std::filesystem::path& sharedObject, const std::string& name);

// The entry `name` of a loaded shared object (a dlopen handle). Throws CompileError when the
// object does not itself define it.
CompiledKernel kernelOf(std::shared_ptr<void> library, const std::string& name);

}  // namespace gpucompiler::kernels::detail
