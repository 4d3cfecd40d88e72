// Compiling kernel sources: the system's C++ compiler into a loaded shared object, and NVRTC
// (loaded at run time) into PTX or CUBIN.
//
//   gpucompiler::kernels::HostCompiler cxx;
//   auto kernel = cxx.compile(gpucompiler::kernels::writeKernel(f, Target::cpp));
//   kernel.run(n, outputs, inputs);
//
// Both are security boundaries. The C++ compiler, and the programs it says it runs, are used only
// when no other user can change them or any directory above them. It is started with posix_spawn
// and an argument vector, never through a shell, in a private directory of mode 0700 (entered by
// descriptor, its $TMPDIR ".", removed afterwards) and an environment of its own: PATH of the
// absolute entries of $PATH that pass the same check, LD_LIBRARY_PATH likewise, LC_ALL=C and
// nothing else of the caller's. A shared object is loaded only when it is a regular file owned by
// the current user and not writable by group or others (libnvrtc may also belong to root),
// through the descriptor that was checked.
// The vector math library the C++ kernels call (SLEEF) is loaded on the same terms as libnvrtc,
// where HostCompiler finds one.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "gpucompiler/kernels/export.hpp"
#include "gpucompiler/kernels/kernel_source.hpp"
#include "gpucompiler/kernels/team_run.hpp"

namespace gpucompiler::kernels {

// A compiler that refused a source, or that could not be found, loaded or started. what() says
// which compiler and why, followed by the compiler's output; log() is that output alone and
// source() the text the compiler was given (empty when it never got one).
class GPUCOMPILER_KERNELS_API CompileError : public std::runtime_error {
 public:
  CompileError(const std::string& message, std::string log, std::string source);
  CompileError(const CompileError&) = default;
  CompileError(CompileError&&) noexcept = default;
  CompileError& operator=(const CompileError&) = default;
  CompileError& operator=(CompileError&&) noexcept = default;
  // Out of line, so that the type information a host catches by is the library's one.
  ~CompileError() override;

  const char* what() const noexcept override;
  const std::string& log() const noexcept;
  const std::string& source() const noexcept;

 private:
  struct Details;
  // The texts, what() included, live here and not in std::runtime_error, whose message the C++
  // library counts references to out of the thread sanitizer's sight: copies of one error given
  // to several threads then share nothing but this pointer.
  std::shared_ptr<const Details> details_;
};

// A compile stopped by its cancel hook (HostCompilerOptions::cancelled, NvrtcOptions::cancelled):
// nothing was compiled, and a KernelCache keeps no entry. It is a CompileError, so that code that
// handles a failed compile handles it too; a host that tells its user's interrupt apart catches it
// first:
//
//   try { kernel = cache.hostKernel(source); }
//   catch (const gpucompiler::kernels::CompileCancelled&) { /* interrupted */ }
//   catch (const gpucompiler::kernels::CompileError& error) { /* failed: error.log() */ }
class GPUCOMPILER_KERNELS_API CompileCancelled : public CompileError {
 public:
  using CompileError::CompileError;
  CompileCancelled(const CompileCancelled&) = default;
  CompileCancelled(CompileCancelled&&) noexcept = default;
  CompileCancelled& operator=(const CompileCancelled&) = default;
  CompileCancelled& operator=(CompileCancelled&&) noexcept = default;
  ~CompileCancelled() override;
};

// A loaded C++ kernel. Copies share the loaded object, which is unloaded with the last copy.
class GPUCOMPILER_KERNELS_API CompiledKernel {
 public:
  CompiledKernel() = default;
  // chunkElements: run() hands [0, n) to the library's team in chunks of this many elements, as
  // threads come free (the calling thread works too); 0 runs it on the calling thread.
  CompiledKernel(std::shared_ptr<void> library, HostKernelEntry entry,
                 std::size_t chunkElements = 0);

  HostKernelEntry entry() const noexcept { return entry_; }
  // A kernel of KernelOptions::openmp tells its own (its <name>_chunk); others 0.
  std::size_t chunkElements() const noexcept { return chunk_; }
  explicit operator bool() const noexcept { return entry_ != nullptr; }

  // Runs elements [0, n), nothing when n is 0 (the arrays may then be null): entry()(0, n,
  // outputs, inputs) on the calling thread or, with chunkElements(), entry() on each chunk, on
  // as many threads as there are chunks, at most one per processor. Throws std::logic_error
  // when empty.
  void run(std::size_t n, void* const* outputs, const void* const* inputs) const;

  // The same on the library's team with a host's thread limit and hook after each chunk
  // (team_run.hpp), in chunks of chunkElements() (65,536 where it is 0). False where the hook
  // stopped the run, whose outputs are then written in part.
  bool run(std::size_t n, void* const* outputs, const void* const* inputs,
           const TeamRun& how) const;

  // Runs a kernel written with shapes (shapes.hpp) on inputs of these shapes: the outputs hold
  // RunResult::extents elements each (a reduction: output 0 only, of reductionClass). `source` is
  // the one this kernel was compiled from. Throws std::invalid_argument for shapes that do not
  // broadcast or whose merged layout is not source.layout, std::logic_error when empty.
  RunResult run(const KernelSource& source, const Shapes& shapes, void* const* outputs,
                const void* const* inputs) const;

 private:
  std::shared_ptr<void> library_;  // the dlopen handle, closed with the last copy
  HostKernelEntry entry_ = nullptr;
  std::size_t chunk_ = 0;
};

struct HostCompilerOptions {
  // The program to run: a name looked up in the absolute directories of $PATH, or a path. Empty:
  // $CXX (one program, no arguments), else "c++".
  std::string compiler;
  // Appended after the library's own flags, so they can override them (for example "-O3").
  std::vector<std::string> extraFlags;
  // How long one run of the compiler may take. Past it the compiler and every program it started
  // are killed, and compile throws CompileError saying so. Zero: no limit.
  std::chrono::milliseconds timeLimit = std::chrono::minutes(10);
  // A source of more bytes of text is refused with CompileError before anything is compiled:
  // 8 MiB is a chain of about 160,000 closures, which GCC 12 compiles in about 30 s and 1.6 GB;
  // at twice that it runs out of stack. Zero: no limit.
  std::size_t maxSourceBytes = std::size_t{8} << 20U;
  // False: code for the processor of this machine (-march=native), since a kernel runs where it
  // is compiled. True: the compiler's default target, which every processor of the architecture
  // runs.
  bool portable = false;
  // Asked, on the thread that runs the compiler, before each run of it (the probes of the
  // constructor too) and every 5 ms while it runs: when it returns true the compiler and every
  // program it started are killed at once and the call throws CompileCancelled. A KernelCache
  // compiles on several threads, so it must be safe to call from any. Empty: never cancelled.
  //   options.cancelled = [&interrupted] { return interrupted.load(); };
  std::function<bool()> cancelled{};
};

namespace detail {
struct ProbeMemory;
struct NvrtcLibrary;  // NVRTC's functions, bound once per library file (nvrtc_compiler.cpp)
}  // namespace detail

class GPUCOMPILER_KERNELS_API HostCompiler {
 public:
  // Finds the compiler and reads its identity (runs it once with --version). Throws CompileError
  // naming the program it looked for when there is none (with what was refused and why), when it
  // does not run, or when a program it says it runs (-###) fails the ownership check;
  // CompileCancelled when options.cancelled says so.
  explicit HostCompiler(HostCompilerOptions options = {});
  // Internal, for the kernel cache: the same, with what --version and -### said taken from
  // `memory` where it remembers them for this compiler file, these flags and this processor, and
  // kept there otherwise.
  GPUCOMPILER_KERNELS_HIDDEN HostCompiler(HostCompilerOptions options,
                                          const detail::ProbeMemory& memory);

  // Compiles a Target::cpp source into a shared object and loads it. Throws CompileCancelled when
  // options().cancelled says so; CompileError with the compiler's output and the source when the
  // compile fails, passes its time limit, or the object
  // does not itself define the entry, or when the source is above maxSourceBytes or no private
  // directory can be made; std::invalid_argument for a source of another target, without a name, or
  // whose name is not a C identifier or begins with '_' (reserved to the implementation).
  CompiledKernel compile(const KernelSource& source) const;

  // The compiler's path as found, as it is started.
  const std::string& program() const noexcept { return program_; }
  // What was passed over on the way, one line each: a $PATH directory or file, or a $TMPDIR, that
  // another user could change ("$PATH directory /opt/bin passed over: /opt/bin: writable by group
  // or others (mode 0777)"). Empty when nothing was.
  const std::string& passedOver() const noexcept { return passedOver_; }
  // What identifies the compiler's output: its resolved path (symbolic links followed) and the
  // text of its --version.
  const std::string& identity() const noexcept { return identity_; }
  // What the flags make of the target, as the compiler reports it (run once with -###): the
  // processor and its features, one a line, such as "-march=znver3" and "-mavx2" from GCC or
  // "-target-cpu znver3" and "-target-feature +avx2" from Clang; not the text -march=native. A
  // compiler that tells none is keyed by the processor's model and features (/proc/cpuinfo).
  const std::string& target() const noexcept { return target_; }
  // The real path of the vector math library the kernels' rounded functions come from, loaded for
  // the life of the process; empty where there is none (they are then the compiler's builtins).
  static const std::string& vectorMathLibrary();
  // The flags the compiler is called with for the source: -std=c++17 -O2 -fPIC -shared
  // -fsigned-char -fno-semantic-interposition; -ffp-contract=off, -fno-math-errno and
  // -fno-trapping-math, which change no result and let the loops vectorise; -fopenmp-simd;
  // -march=native unless portable; -DGPUCOMPILER_EL_VECTOR_MATH=1 where the vector math library
  // is found; -fopenmp when source.openmp; for GCC and a source of more than largeSourceBytes
  // -fira-algorithm=priority -fno-tree-ter; then extraFlags.
  std::vector<std::string> flags(const KernelSource& source) const;
  // Internal, for the kernel cache: the digest of identity(), target() and flags(source), which
  // decide the compiled object; sources of the same flags share one digest, made once.
  GPUCOMPILER_KERNELS_HIDDEN const std::string& flagsDigest(const KernelSource& source) const;

  // Above this size of text GCC is given two flags that change neither the kernel's values nor
  // the language: its default register allocator takes time quadratic in a function's length (a
  // chain of 50,000 closures: 30 s, 7 s with priority), and expanding long chains of single-use
  // values as one expression runs it out of stack (100,000 closures: a crash after 13 s, 16 s
  // without).
  static constexpr std::size_t largeSourceBytes = std::size_t{1} << 20U;

  const HostCompilerOptions& options() const noexcept { return options_; }

 private:
  // What of a source the flags depend on: flags(source) is flagsFor(choiceOf(source)), so that a
  // flag that would depend on anything else of the source has no way in, and flagsDigest keeps
  // one digest for each choice.
  struct FlagChoice {
    bool openmp = false;
    bool large = false;  // GCC, and a source above largeSourceBytes
  };
  static constexpr std::size_t kFlagChoices = 4;
  GPUCOMPILER_KERNELS_HIDDEN FlagChoice choiceOf(const KernelSource& source) const noexcept;
  GPUCOMPILER_KERNELS_HIDDEN std::vector<std::string> flagsFor(FlagChoice choice) const;
  // Fills flagsDigests_, once identity_, target_ and gcc_ are known.
  GPUCOMPILER_KERNELS_HIDDEN void digestFlags();

  HostCompilerOptions options_;
  std::string program_;
  std::string passedOver_;
  std::string identity_;
  std::string target_;
  bool gcc_ = false;                        // the --version text is GCC's
  std::string flagsDigests_[kFlagChoices];  // by choice: openmp + 2 * large
};

struct NvrtcOptions {
  // Directories holding libnvrtc; empty: NvrtcCompiler::defaultSearchPath(). Only these are tried
  // (libnvrtc.so.13, libnvrtc.so.12, libnvrtc.so in each), never the loader's own search.
  std::vector<std::filesystem::path> searchPath;
  // Appended after the library's own options (for example "--use_fast_math").
  std::vector<std::string> extraFlags;
  // A program of more bytes of text is refused with CompileError before NVRTC sees it: NVRTC runs
  // in this process and cannot be stopped. 2 MiB is a chain of about 40,000 closures, which NVRTC
  // 13 compiles in about 15 s; 100,000 closures (5 MB) take 163 s. Zero: no limit.
  std::size_t maxSourceBytes = std::size_t{2} << 20U;
  // NVRTC runs in this process and cannot be stopped: this is asked before a compile starts and
  // when it returns, and true throws CompileCancelled (the compile's result, if any, dropped).
  // Empty: never cancelled.
  std::function<bool()> cancelled{};
};

class GPUCOMPILER_KERNELS_API NvrtcCompiler {
 public:
  // Loads NVRTC (once per process and library file). Throws CompileError naming every library it
  // tried, and why each failed, when none loads.
  explicit NvrtcCompiler(NvrtcOptions options = {});

  // True if NVRTC loads from the default search path, or from `searchPath`.
  static bool available();
  static bool available(const std::vector<std::filesystem::path>& searchPath);
  // $CUDA_PATH/lib64 (when it is an absolute path: a relative one names the working directory,
  // which may hold anything), /usr/local/cuda/lib64, the absolute directories of
  // $LD_LIBRARY_PATH, then the system's library directories.
  static std::vector<std::filesystem::path> defaultSearchPath();

  // `arch` names the GPU as sm_80 or compute_80 (suffixes such as sm_90a are kept): PTX is made
  // for the virtual architecture compute_80, CUBIN for the real one sm_80. Throws CompileError
  // with NVRTC's log and the source on failure or for a text above maxSourceBytes,
  // std::invalid_argument for a source of another target, without a name or whose name is not a
  // C identifier, or an arch of another form.
  std::string ptx(const KernelSource& source, const std::string& arch) const;
  std::vector<char> cubin(const KernelSource& source, const std::string& arch) const;
  // Several sources as one NVRTC program (one PTX text, or one CUBIN, holding every kernel):
  // their texts one after the other, a source of a name already given left out. The reference
  // element library's include guards make its later copies empty; a host's own element library
  // needs guards too.
  std::string ptx(const std::vector<KernelSource>& sources, const std::string& arch) const;
  std::vector<char> cubin(const std::vector<KernelSource>& sources, const std::string& arch) const;

  // NVRTC's resolved library path and its version, for cache keys.
  const std::string& identity() const noexcept;
  // The real architectures NVRTC compiles for, as numbers (75 for sm_75), increasing; empty when
  // this NVRTC cannot tell (before 11.2).
  const std::vector<int>& architectures() const noexcept;
  // The options NVRTC is called with for `arch` (as for ptx or cubin), extraFlags included.
  std::vector<std::string> flags(const std::string& arch, bool cubin) const;

 private:
  NvrtcOptions options_;
  std::shared_ptr<const detail::NvrtcLibrary> library_;
};

}  // namespace gpucompiler::kernels
