// Where a compiler keeps the bytes it made (an OpenCL program binary, a CUDA module's code) under a
// key, so that a later build with the same key takes them instead of compiling.
//
//   gpucompiler::kernels::KernelCache cache;
//   gpucompiler::kernels::OpenClOptions options;
//   options.cache = &cache;  // the cache's bytes(): in memory, then on disk
//
// A host with a store of its own gives a function of the same shape instead:
//
//   options.cache = gpucompiler::kernels::ByteStore(
//       [&](const std::string& key, const std::string& source, const auto& produce) {
//         return myStore.findOrMake(key, source, produce);
//       });
//
// The compilers call the store; the store knows nothing of them.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "gpucompiler/kernels/export.hpp"

namespace gpucompiler::kernels {

class KernelCache;

class GPUCOMPILER_KERNELS_API ByteStore {
 public:
  // Makes the bytes; called only when the store holds none under the key.
  using Produce = std::function<std::vector<char>()>;
  // The bytes kept under `key`, else those `produce` makes, kept and returned. `key` covers
  // everything that decides the bytes; `source` is the text they were made from, which the store
  // may keep beside them.
  using Function = std::function<std::vector<char>(
      const std::string& key, const std::string& source, const Produce& produce)>;

  // No store: every call produces.
  ByteStore() = default;
  // The cache's bytes(key, source, produce), as before a store was a type of its own. Not owned:
  // the cache must outlive the store's users. Null: no store.
  ByteStore(KernelCache* cache);  // NOLINT(google-explicit-constructor,hicpp-explicit-conversions)
  explicit ByteStore(Function function) noexcept : function_(std::move(function)) {}

  explicit operator bool() const noexcept { return static_cast<bool>(function_); }

  // The bytes under `key` from the store, else produce()'s. Throws what the store or `produce`
  // throws.
  std::vector<char> bytes(const std::string& key, const std::string& source,
                          const Produce& produce) const {
    return function_ ? function_(key, source, produce) : produce();
  }

 private:
  Function function_;
};

}  // namespace gpucompiler::kernels
