// A cache of compiled kernels in memory and on disk, keyed by what decides the compiled code.
//
//   gpucompiler::kernels::KernelCache cache;             // $GPUCOMPILER_CACHE_DIR, ...
//   auto kernel = cache.hostKernel(writeKernel(f, Target::cpp));
#pragma once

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
    std::uint64_t memoryHits = 0;
    std::uint64_t diskHits = 0;
    std::uint64_t compiles = 0;
    std::uint64_t rejected =
        0;  // entries found unusable: corrupt, foreign-owned, writable by others
  };

  KernelCache();  // the default directory
  explicit KernelCache(std::filesystem::path directory);
  ~KernelCache();
  KernelCache(const KernelCache&) = delete;
  KernelCache& operator=(const KernelCache&) = delete;

  CompiledKernel hostKernel(const KernelSource& source);
  std::string ptx(const KernelSource& source, const std::string& arch);
  std::vector<char> cubin(const KernelSource& source, const std::string& arch);

  // Bytes kept under a caller's key (for example a program binary of another compiler): found in
  // memory, else on disk, else made by `produce`, stored and returned. `key` is hashed, so any
  // text will do; `source` is kept beside the entry on disk.
  std::vector<char> bytes(const std::string& key, const std::string& source,
                          const std::function<std::vector<char>()>& produce);

  Stats stats() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace gpucompiler::kernels
