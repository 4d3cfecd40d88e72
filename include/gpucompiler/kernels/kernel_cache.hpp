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
// machines of different processors never gives one the code of another, and a digest of the
// source's text, so that a text edited under the same key is another entry. A source made by hand
// without a key is keyed by the digest of its text. Nothing is ever served stale.
//
// In memory: a bounded LRU of the most recently used entries, safe to call from many threads;
// threads asking for the same missing entry wait for one compile. On disk: the directory is used
// only when it belongs to the current user, is not writable by group or others and is not a
// symbolic link (nor reached through one that another user can change); else the cache is in
// memory only and memoryOnlyReason() says why. An entry that is truncated or corrupt, owned by
// another user or writable by group or others is not used (a shared object of another user would
// run their code): it is counted in Stats::rejected, compiled again and replaced. What the C++
// compiler said of itself is remembered there too, so that the next cache need not ask it again.
// The directory keeps within maxSize() by removing the least recently used entries;
// `gpucompiler-cache` shows, lists, trims and clears it.
// The files on disk, how they are written and what they hold: src/kernels/cache/cache_files.hpp.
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
#include "gpucompiler/kernels/tiered.hpp"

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
  // The bytes the directory's entries take at most by default (about 4000 kernels of the
  // reference library with their sources).
  static constexpr std::uint64_t defaultMaxSize = std::uint64_t{256} << 20U;

  // The cache in defaultDirectory().
  KernelCache();
  // The cache in `directory`, created with mode 0700 (missing parents too); an empty path keeps
  // the cache in memory only. `host` chooses the C++ compiler and its extra flags. `maxSize`
  // bounds the bytes of the directory's entries; 0 takes $GPUCOMPILER_CACHE_MAX_SIZE (a size
  // such as 300M or 2G), else defaultMaxSize (and maxSizeReason() says why, if it was set).
  explicit KernelCache(const std::filesystem::path& directory, HostCompilerOptions host = {},
                       std::size_t memoryEntries = defaultMemoryEntries, std::uint64_t maxSize = 0);
  ~KernelCache();
  KernelCache(const KernelCache&) = delete;
  KernelCache& operator=(const KernelCache&) = delete;

  // $GPUCOMPILER_CACHE_DIR, else $XDG_CACHE_HOME/gpucompiler, else ~/.cache/gpucompiler (the
  // home directory from $HOME, else the password database). Empty when there is no home.
  static std::filesystem::path defaultDirectory();

  // The directory in use; empty when the cache is in memory only.
  const std::filesystem::path& directory() const noexcept;
  // Why the directory asked for is not used ("<path>: owned by another user", "<path>: a
  // symbolic link", "<path>: cannot be written: ..."); empty when it is used or none was asked
  // for.
  const std::string& memoryOnlyReason() const noexcept;
  // The bytes the directory's entries take at most.
  std::uint64_t maxSize() const noexcept;
  // Why maxSize() is defaultMaxSize although $GPUCOMPILER_CACHE_MAX_SIZE is set
  // ("GPUCOMPILER_CACHE_MAX_SIZE '1.5G': not a size (...); the default 256M is used"); empty
  // when the variable is taken, unset or empty, or a maxSize was given.
  const std::string& maxSizeReason() const noexcept;

  // A C++ kernel compiled with HostCompiler (found when first needed) and loaded.
  CompiledKernel hostKernel(const KernelSource& source);
  // CUDA kernels compiled with NvrtcCompiler (loaded when first needed), for `arch` as there. The
  // entry name is checked first, as NvrtcCompiler checks it (std::invalid_argument), so that no
  // entry on disk is found for a name NVRTC would refuse.
  std::string ptx(const KernelSource& source, const std::string& arch);
  std::vector<char> cubin(const KernelSource& source, const std::string& arch);

  // A kernel that answers at once (tiered.hpp): compiled when the cache holds it in memory;
  // otherwise interpreted at once, while the cache's own few threads find the compiler and look
  // the kernel up in the directory (swapped in when found) and compile it as
  // options.compilePolicy says (one compile per kernel), then swap it in: nothing waits for the
  // compiler or the directory here. A function the interpreter cannot run is compiled before this
  // returns. Throws as writeKernel does, and
  // CompileError for a compile made before it returns. The cache's destructor waits for the
  // compiles that are running and drops those that have not started.
  TieredKernel tiered(const SimpleFunction& function, const KernelOptions& options = {});

  // Bytes kept under a caller's key (for example a program binary of another compiler): found in
  // memory, else on disk, else made by `produce`, stored and returned. `key` is hashed, so any
  // text will do, and must cover everything that decides the bytes (the compiler's identity and
  // flags included); `source` is kept beside the entry on disk. Throws std::invalid_argument
  // when `produce` is empty, std::logic_error when `produce` would wait for ever: it asks this
  // cache for the entry it is making, or for one that another thread is making while that
  // thread waits, directly or through others, for an entry this thread is making (each thread of
  // such a ring then fails with std::logic_error).
  std::vector<char> bytes(const std::string& key, const std::string& source,
                          const std::function<std::vector<char>()>& produce);

  Stats stats() const;

 private:
  struct State;
  struct Tiers;  // the background compiles of tiered kernels (tiered_kernel.cpp)

  // The kernel from memory or from the directory, never compiled; empty when neither holds it.
  GPUCOMPILER_KERNELS_HIDDEN CompiledKernel cachedHostKernel(const KernelSource& source);
  // The kernel from memory when the compiler is known already: neither probes nor reads the
  // directory. Empty otherwise.
  GPUCOMPILER_KERNELS_HIDDEN CompiledKernel rememberedHostKernel(const KernelSource& source);

  std::unique_ptr<State> state_;
  // Made by the first tiered(); declared after state_, so that its threads end first.
  std::shared_ptr<Tiers> tiers_;
};

}  // namespace gpucompiler::kernels
