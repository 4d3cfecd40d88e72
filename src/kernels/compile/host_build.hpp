// Internal: the halves of HostCompiler::compile, which host_objects.hpp puts together for a cache
// that keeps the compiled object's bytes, or loads the bytes it kept.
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
#include "gpucompiler/kernels/team_run.hpp"
#include "kernels/system/process.hpp"

namespace gpucompiler::kernels::detail {

// Runs the compiler in `work` (entered by its descriptor, $TMPDIR "." and relative names, an
// environment of its own, the time limit and cancel hook of its options). Throws
// CompileCancelled when cancelled, with `source` (null for the probes), and std::system_error
// when it cannot be started.
ProcessResult runCompiler(const std::string& program, const HostCompilerOptions& options,
                          const std::vector<std::string>& arguments, const PrivateDirectory& work,
                          const KernelSource* source = nullptr);

// Compiles the source into a shared object in `work` and returns its name there; with
// `header`, the bytes of a precompiled header (precompiled_header.hpp), which the compile must
// take or fail. Throws CompileError (also for a source above the compiler's maxSourceBytes,
// refused before anything runs).
std::string buildSharedObject(const HostCompiler& compiler, const KernelSource& source,
                              const PrivateDirectory& work,
                              const std::vector<char>* header = nullptr);

// Compiles the source in a private directory of its own and loads it; with `objectBytes`, also
// reads the compiled object into it. With `header`, a precompiled header is tried first: a
// compile that does not take it is done again without, and `headerRefused` (when given) set.
// Throws CompileError, for a directory that cannot be made too.
CompiledKernel compileAndLoad(const HostCompiler& compiler, const KernelSource& source,
                              std::vector<char>* objectBytes,
                              const std::vector<char>* header = nullptr,
                              bool* headerRefused = nullptr);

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

// The same on the team with a host's limit and hook (team_run.hpp), chunk elements per chunk (the
// interpreter's size where the entry has none); false where the hook stopped it.
bool runEntry(HostKernelEntry entry, std::size_t chunk, std::size_t n, void* const* outputs,
              const void* const* inputs, const TeamRun& how);

// The elements of a chunk of a kernel that tells none, and of the interpreter's: its ranges give
// the same bytes whatever their length, so one size serves every plan.
constexpr std::size_t kDefaultChunk = std::size_t{1} << 16U;

}  // namespace gpucompiler::kernels::detail
