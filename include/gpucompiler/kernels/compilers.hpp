// Compiling kernel sources: the system's C++ compiler into a loaded shared object, and NVRTC
// (loaded at run time) into PTX or CUBIN.
//
//   gpucompiler::kernels::HostCompiler cxx;
//   auto kernel = cxx.compile(gpucompiler::kernels::writeKernel(f, Target::cpp));
//   kernel.run(n, outputs, inputs);
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "gpucompiler/kernels/export.hpp"
#include "gpucompiler/kernels/kernel_source.hpp"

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

  const std::string& log() const noexcept;
  const std::string& source() const noexcept;

 private:
  std::shared_ptr<const std::pair<std::string, std::string>> details_;  // log, source
};

// A loaded C++ kernel. Copies share the loaded object, which is unloaded with the last copy.
class GPUCOMPILER_KERNELS_API CompiledKernel {
 public:
  CompiledKernel() = default;
  CompiledKernel(std::shared_ptr<void> library, HostKernelEntry entry);

  HostKernelEntry entry() const noexcept { return entry_; }
  explicit operator bool() const noexcept { return entry_ != nullptr; }

  // Runs elements [0, n).
  void run(std::size_t n, void* const* outputs, const void* const* inputs) const;

 private:
  std::shared_ptr<void> library_;  // the dlopen handle, closed with the last copy
  HostKernelEntry entry_ = nullptr;
};

struct HostCompilerOptions {
  std::string compiler;                 // empty: $CXX, else "c++", looked up on PATH
  std::vector<std::string> extraFlags;  // appended after the library's own flags
};

class GPUCOMPILER_KERNELS_API HostCompiler {
 public:
  explicit HostCompiler(HostCompilerOptions options = {});

  // Compiles a Target::cpp source and loads it. Throws CompileError, std::invalid_argument for
  // another target.
  CompiledKernel compile(const KernelSource& source) const;

  // What identifies the compiler's output: its resolved path and its --version text.
  const std::string& identity() const;
  // The flags the compiler is called with for the source, the caller's extra flags included.
  std::vector<std::string> flags(const KernelSource& source) const;

 private:
  HostCompilerOptions options_;
  std::string path_;
  mutable std::string identity_;
};

class GPUCOMPILER_KERNELS_API NvrtcCompiler {
 public:
  // Loads NVRTC. Throws CompileError naming the libraries it tried when none loads.
  NvrtcCompiler();

  // True if NVRTC can be loaded.
  static bool available();

  std::string ptx(const KernelSource& source, const std::string& arch) const;
  std::vector<char> cubin(const KernelSource& source, const std::string& arch) const;
  // Several sources as one NVRTC program: one PTX text holding every kernel.
  std::string ptx(const std::vector<KernelSource>& sources, const std::string& arch) const;

  // NVRTC's version, for cache keys.
  const std::string& identity() const;

 private:
  std::shared_ptr<void> library_;
  std::string identity_;
};

}  // namespace gpucompiler::kernels
