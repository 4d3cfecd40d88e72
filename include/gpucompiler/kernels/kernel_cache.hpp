// A cache of compiled kernels in memory and on disk, keyed by what decides the compiled code.
//
//   gpucompiler::kernels::KernelCache cache;             // $GPUCOMPILER_CACHE_DIR, ...
//   auto kernel = cache.hostKernel(writeKernel(f, Target::cpp));
//   kernel.run(n, outputs, inputs);
//
// An entry's key is KernelSource::key and name, the compiler's identity (its resolved path and
// --version text, or NVRTC's library and version, read once per cache) and every flag the
// compiler is called with, the architecture included; for C++ also the target the flags resolve
// to (HostCompiler::target(): the processor and its features), so that a directory shared by
// machines of different processors never gives one the code of another. A new compiler, a
// changed flag, another processor or another kernel is another entry; nothing is ever served
// stale. The text itself is not hashed again on
// every call: KernelSource::key covers it (a source made by hand without a key is keyed by the
// digest of its text).
//
// In memory: a bounded LRU of the most recently used entries, safe to call from many threads;
// threads asking for the same missing entry wait for one compile. On disk: each entry is a file
// <digest>.kernel (a header naming the entry, its size and check sum, then the compiled bytes),
// with the source it came from beside it in <digest>.source; both are written under a temporary
// name and renamed into place, so readers see a whole file, and two processes filling the same
// entry both succeed. An entry that is truncated or corrupt, owned by another user or writable by
// group or others is not used (a shared object of another user would run their code): it is
// counted in Stats::rejected, compiled again and replaced. A directory that cannot be made or
// written leaves the cache in memory only, without an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gpucompiler/kernels/compilers.hpp"
#include "gpucompiler/kernels/export.hpp"
#include "gpucompiler/kernels/kernel_source.hpp"

namespace gpucompiler::kernels {

class GPUCOMPILER_KERNELS_API KernelCache {
 public:
  struct Stats {
    std::uint64_t memoryHits = 0;  // answered from memory, or by waiting for another thread
    std::uint64_t diskHits = 0;    // read from the directory
    std::uint64_t compiles = 0;    // compiles started (and calls of a `produce`)
    std::uint64_t rejected = 0;    // entries found unusable: corrupt, foreign-owned, writable
  };

  // Entries kept in memory by default.
  static constexpr std::size_t defaultMemoryEntries = 256;

  // The cache in defaultDirectory().
  KernelCache();
  // The cache in `directory`, created with mode 0700 (missing parents too); an empty path keeps
  // the cache in memory only. `host` chooses the C++ compiler and its extra flags.
  explicit KernelCache(const std::filesystem::path& directory, HostCompilerOptions host = {},
                       std::size_t memoryEntries = defaultMemoryEntries);
  ~KernelCache();
  KernelCache(const KernelCache&) = delete;
  KernelCache& operator=(const KernelCache&) = delete;

  // $GPUCOMPILER_CACHE_DIR, else $XDG_CACHE_HOME/gpucompiler, else ~/.cache/gpucompiler (the
  // home directory from $HOME, else the password database). Empty when there is no home.
  static std::filesystem::path defaultDirectory();

  // The directory in use; empty when the cache is in memory only.
  const std::filesystem::path& directory() const noexcept;

  // A C++ kernel compiled with HostCompiler (found when first needed) and loaded.
  CompiledKernel hostKernel(const KernelSource& source);
  // CUDA kernels compiled with NvrtcCompiler (loaded when first needed), for `arch` as there.
  std::string ptx(const KernelSource& source, const std::string& arch);
  std::vector<char> cubin(const KernelSource& source, const std::string& arch);

  // Bytes kept under a caller's key (for example a program binary of another compiler): found in
  // memory, else on disk, else made by `produce`, stored and returned. `key` is hashed, so any
  // text will do, and must cover everything that decides the bytes (the compiler's identity and
  // flags included); `source` is kept beside the entry on disk. Throws std::invalid_argument
  // when `produce` is empty, std::logic_error when `produce` asks this cache for the entry it is
  // making (which would wait for itself).
  std::vector<char> bytes(const std::string& key, const std::string& source,
                          const std::function<std::vector<char>()>& produce);

  Stats stats() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace gpucompiler::kernels
