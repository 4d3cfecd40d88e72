#include "gpucompiler/kernels/kernel_cache.hpp"

#include <atomic>
#include <exception>
#include <future>
#include <list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <typeinfo>
#include <unordered_map>
#include <utility>

#include "gpucompiler/kernels/byte_store.hpp"
#include "kernels/cache/cache_directory.hpp"
#include "kernels/compile/host_objects.hpp"
#include "kernels/compile/host_probe.hpp"
#include "kernels/compile/kernel_name.hpp"
#include "kernels/compile/precompiled_header.hpp"
#include "kernels/system/digest.hpp"

namespace gpucompiler::kernels {

namespace {

// What an entry holds in memory: a loaded kernel, or bytes (PTX text, CUBIN, a caller's bytes).
struct Value {
  CompiledKernel kernel;
  std::vector<char> bytes;
};
using ValuePtr = std::shared_ptr<const Value>;

// One kind of entry: how its bytes on disk become a value, and how a compile makes both.
struct Request {
  std::string key;                                   // the memory key, hashed into the file name
  const std::string* source;                         // kept beside the entry on disk
  std::string sourceDigest;                          // of *source, recorded in the entry on disk
  std::function<Value(std::vector<char>)> fromDisk;  // throws when unusable
  std::function<std::pair<Value, std::vector<char>>()> compile;  // the value and its bytes
};

// The request for the entry `key` made from `text`. The quick digest of the text is part of the
// memory key and is recorded in the entry on disk, so that a text edited under the same key is
// another entry and never gets the kernel of the first.
Request makeRequest(const std::string& key, const std::string& text,
                    std::function<Value(std::vector<char>)> fromDisk,
                    std::function<std::pair<Value, std::vector<char>>()> compile) {
  Request request{key + "\n", &text, detail::quickDigest(text), std::move(fromDisk),
                  std::move(compile)};
  request.key += request.sourceDigest;
  return request;
}

std::string joined(const std::string& identity, const std::vector<std::string>& flags) {
  std::string text = identity;
  for (const std::string& flag : flags) (text += '\0') += flag;
  return text;
}

// KernelSource::key, or for a source made without one the digest of its text.
std::string sourceKey(const KernelSource& source) {
  return source.key.empty() ? "text " + detail::digest(source.text) : source.key;
}

// A copy of a failure for another thread that shares nothing with the original. The standard
// exceptions' messages are counted inside the C++ library, out of the thread sanitizer's sight,
// so one object rethrown on several threads reads as a race; the types the library throws are
// copied, others (a `produce`'s own) are shared as they are.
std::exception_ptr threadCopy(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const CompileCancelled& error) {
    return std::make_exception_ptr(error);  // its own kind, not cut down to CompileError
  } catch (const CompileError& error) {
    return std::make_exception_ptr(error);  // shares its texts through a std::shared_ptr
  } catch (const std::exception& error) {
    const std::type_info& type = typeid(error);
    if (type == typeid(std::logic_error))
      return std::make_exception_ptr(std::logic_error(error.what()));
    if (type == typeid(std::invalid_argument))
      return std::make_exception_ptr(std::invalid_argument(error.what()));
    if (type == typeid(std::runtime_error))
      return std::make_exception_ptr(std::runtime_error(error.what()));
    return std::current_exception();
  } catch (...) {
    return std::current_exception();
  }
}

}  // namespace

// A precompiled header is written to the directory only when it is at most the size limit
// divided by this (a quarter: of the default 256 MB, GCC 12's header of <complex> is a seventh).
constexpr std::uint64_t kHeaderShareOfSize = 4;

// Hidden, as the rest of the implementation: a nested class would take the visibility of the
// exported class around it.
struct GPUCOMPILER_KERNELS_HIDDEN KernelCache::State {
  std::optional<detail::CacheDirectory> disk;  // none: memory only
  std::filesystem::path directory;             // of disk, empty without
  std::string memoryOnlyReason;
  std::uint64_t maxSize = 0;
  std::string maxSizeReason;
  HostCompilerOptions hostOptions;
  std::size_t capacity = 0;

  // The compilers, made when first needed, NVRTC's with the digest of its identity.
  std::mutex compilersMutex;
  std::optional<HostCompiler> host;
  std::atomic<bool> hostMade{false};  // host is set, and stays as it is
  std::optional<NvrtcCompiler> nvrtc;
  std::string nvrtcIdentity;

  // The precompiled headers of C++ kernels by key, as read from the directory or made once:
  // null where none is to be used. A header a compile did not take is made again once.
  std::mutex headersMutex;
  std::unordered_map<std::string, std::shared_ptr<const std::vector<char>>> headers;
  std::unordered_map<std::string, bool> headersRemade;

  // A list in use order with an index into it: Boost 1.74 offers no LRU container.
  mutable std::mutex mutex;
  std::list<std::pair<std::string, ValuePtr>> recent;
  std::unordered_map<std::string, std::list<std::pair<std::string, ValuePtr>>::iterator> index;
  // Entries being made, each by one thread, and the entry each waiting thread waits for: a wait
  // that would close a cycle of threads waiting for each other is refused.
  struct Pending {
    std::shared_future<ValuePtr> result;
    std::thread::id maker;
  };
  std::unordered_map<std::string, Pending> pending;
  std::unordered_map<std::thread::id, std::string> waiting;
  Stats stats;

  const HostCompiler& hostCompiler() {
    std::lock_guard<std::mutex> lock(compilersMutex);
    if (!host) {
      // The directory remembers what the compiler said of itself, for the next cache.
      detail::ProbeMemory memory;
      if (disk) {
        memory.recall = [this](const std::string& key) -> std::optional<std::string> {
          detail::CacheEntry record = disk->readRecord(detail::digest(key));
          if (record.state != detail::CacheEntry::found) return std::nullopt;
          return std::string(record.bytes.begin(), record.bytes.end());
        };
        memory.remember = [this](const std::string& key, const std::string& text) {
          disk->writeRecord(detail::digest(key), text);
        };
      }
      host.emplace(hostOptions, memory);
      hostMade.store(true, std::memory_order_release);
    }
    return *host;
  }

  // The compiler when it is made already, without waiting for one being made; else null.
  const HostCompiler* madeHostCompiler() const {
    return hostMade.load(std::memory_order_acquire) ? &*host : nullptr;
  }

  // The precompiled header of `plan`: kept in memory, else an entry of the directory under the
  // same checks as a kernel's, else made and written there; null where none can be had. With
  // `remake`, the one kept was not taken: it is made again, once.
  std::shared_ptr<const std::vector<char>> precompiledHeader(
      const HostCompiler& compiler, const KernelSource& source,
      const detail::PrecompiledHeaderPlan& plan, bool remake) {
    {
      std::lock_guard<std::mutex> lock(headersMutex);
      if (remake) {
        if (headersRemade[plan.key]) return headers[plan.key] = nullptr;
        headersRemade[plan.key] = true;
      } else if (auto kept = headers.find(plan.key); kept != headers.end()) {
        return kept->second;
      }
    }
    const std::string textDigest = detail::quickDigest(plan.text);
    std::shared_ptr<const std::vector<char>> header;
    if (!remake) {
      detail::CacheEntry entry = disk->read(plan.key, textDigest);
      if (entry.state == detail::CacheEntry::found)
        header = std::make_shared<const std::vector<char>>(std::move(entry.bytes));
    }
    if (!header) {
      try {
        header = std::make_shared<const std::vector<char>>(
            detail::buildPrecompiledHeader(compiler, source, plan));
        // Kept on disk only where it leaves room for the kernels: a header the size limit would
        // evict at once would be made again by every cache.
        if (header->size() <= maxSize / kHeaderShareOfSize)
          disk->write(plan.key, *header, plan.text, textDigest, maxSize);
      } catch (const CompileCancelled&) {
        throw;
      } catch (const CompileError&) {
        header = nullptr;  // the kernel is compiled without
      }
    }
    std::lock_guard<std::mutex> lock(headersMutex);
    return headers[plan.key] = header;
  }

  // Compiles and loads a C++ kernel, with its precompiled header where it has one.
  detail::HostObject buildHost(const HostCompiler& compiler, const KernelSource& source) {
    const std::optional<detail::PrecompiledHeaderPlan> plan =
        disk ? detail::precompiledHeaderFor(compiler, source) : std::nullopt;
    if (!plan) return detail::buildHostObject(compiler, source);
    const auto header = precompiledHeader(compiler, source, *plan, false);
    bool refused = false;
    detail::HostObject built = detail::buildHostObject(compiler, source, header.get(), &refused);
    if (refused) precompiledHeader(compiler, source, *plan, true);
    return built;
  }

  const NvrtcCompiler& nvrtcCompiler() {
    std::lock_guard<std::mutex> lock(compilersMutex);
    if (!nvrtc) {
      nvrtc.emplace();
      nvrtcIdentity = nvrtc->identity();
    }
    return *nvrtc;
  }

  void count(std::uint64_t Stats::*counter) {
    std::lock_guard<std::mutex> lock(mutex);
    ++(stats.*counter);
  }

  ValuePtr get(const Request& request) {
    std::promise<ValuePtr> promise;
    {
      std::unique_lock<std::mutex> lock(mutex);
      if (auto hit = index.find(request.key); hit != index.end()) {
        recent.splice(recent.begin(), recent, hit->second);
        ++stats.memoryHits;
        return hit->second->second;
      }
      if (auto running = pending.find(request.key); running != pending.end()) {
        if (waitWouldDeadlock(request.key)) {
          throw std::logic_error(
              "gpucompiler::kernels::KernelCache: an entry was asked for while this thread is "
              "making it (from its own compile or `produce`), or is made by a thread that waits "
              "for an entry this thread is making: the wait would never end");
        }
        std::shared_future<ValuePtr> result = running->second.result;
        const std::thread::id self = std::this_thread::get_id();
        waiting[self] = request.key;
        lock.unlock();
        ValuePtr value;
        try {
          value = result.get();  // rethrows the compile's failure
        } catch (...) {
          lock.lock();
          waiting.erase(self);
          std::rethrow_exception(threadCopy(std::current_exception()));
        }
        lock.lock();
        waiting.erase(self);
        ++stats.memoryHits;
        return value;
      }
      pending.emplace(request.key,
                      Pending{promise.get_future().share(), std::this_thread::get_id()});
    }
    ValuePtr value;
    try {
      value = std::make_shared<const Value>(load(request));
    } catch (...) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        pending.erase(request.key);
      }
      promise.set_exception(threadCopy(std::current_exception()));
      throw;
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      pending.erase(request.key);
      remember(request.key, value);
    }
    promise.set_value(value);
    return value;
  }

  // Keeps a value in memory, the least recently used dropped beyond the capacity. Under `mutex`.
  void remember(const std::string& key, const ValuePtr& value) {
    if (capacity == 0) return;
    recent.emplace_front(key, value);
    index[key] = recent.begin();
    while (recent.size() > capacity) {
      index.erase(recent.back().first);
      recent.pop_back();
    }
  }

  // The entry from memory, null when it is not there (or is being made).
  ValuePtr findInMemory(const Request& request) {
    std::lock_guard<std::mutex> lock(mutex);
    auto hit = index.find(request.key);
    if (hit == index.end()) return nullptr;
    recent.splice(recent.begin(), recent, hit->second);
    ++stats.memoryHits;
    return hit->second->second;
  }

  // The entry from memory or from the directory, null when neither holds it (or it is being made):
  // nothing is compiled.
  ValuePtr find(const Request& request) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (auto hit = index.find(request.key); hit != index.end()) {
        recent.splice(recent.begin(), recent, hit->second);
        ++stats.memoryHits;
        return hit->second->second;
      }
      if (pending.count(request.key) != 0) return nullptr;
    }
    if (!disk) return nullptr;
    detail::CacheEntry entry = disk->read(detail::digest(request.key), request.sourceDigest);
    if (entry.state != detail::CacheEntry::found) return nullptr;
    ValuePtr value;
    try {
      value = std::make_shared<const Value>(request.fromDisk(std::move(entry.bytes)));
    } catch (const CompileError&) {
      return nullptr;  // compiled again, and counted as rejected, when it is made
    }
    disk->count(detail::CacheEvent::hit);
    std::lock_guard<std::mutex> lock(mutex);
    ++stats.diskHits;
    if (index.count(request.key) == 0) remember(request.key, value);
    return value;
  }

  // Whether this thread, waiting for `key`, would wait for ever: the entry's maker is this thread,
  // or waits for an entry whose maker is, directly or through other waiting threads. Called with
  // `mutex` held; the refused waits keep the chain free of cycles, so it ends.
  bool waitWouldDeadlock(const std::string& key) const {
    const std::thread::id self = std::this_thread::get_id();
    for (auto entry = pending.find(key); entry != pending.end();) {
      if (entry->second.maker == self) return true;
      auto next = waiting.find(entry->second.maker);
      if (next == waiting.end()) return false;
      entry = pending.find(next->second);
    }
    return false;
  }

  // The entry from the directory, else compiled (and written to the directory).
  Value load(const Request& request) {
    std::string name;
    if (disk) {
      name = detail::digest(request.key);
      detail::CacheEntry entry = disk->read(name, request.sourceDigest);
      if (entry.state == detail::CacheEntry::found) {
        try {
          Value value = request.fromDisk(std::move(entry.bytes));
          count(&Stats::diskHits);
          disk->count(detail::CacheEvent::hit);
          return value;
        } catch (const CompileError&) {
          entry.state = detail::CacheEntry::rejected;  // intact, but it does not load
        }
      }
      const bool rejected = entry.state == detail::CacheEntry::rejected;
      if (rejected) count(&Stats::rejected);
      disk->count(rejected ? detail::CacheEvent::rejected : detail::CacheEvent::miss);
    }
    count(&Stats::compiles);
    auto [value, bytes] = request.compile();
    if (disk) disk->write(name, bytes, *request.source, request.sourceDigest, maxSize);
    return std::move(value);
  }

  std::vector<char> bytes(const std::string& key, const std::string& source,
                          std::function<std::pair<Value, std::vector<char>>()> compile) {
    Request request = makeRequest(
        key, source,
        [](std::vector<char> stored) {
          Value value;
          value.bytes = std::move(stored);
          return value;
        },
        std::move(compile));
    return get(request)->bytes;
  }

  std::vector<char> nvrtcBytes(const KernelSource& source, const std::string& arch, bool cubin) {
    if (source.target != Target::cuda)
      throw std::invalid_argument("gpucompiler::kernels::KernelCache: kernel '" + source.name +
                                  "' is not a CUDA kernel (Target::cuda)");
    // Before the key: an entry on disk is found without NVRTC, which checks the name too.
    detail::checkKernelName("gpucompiler::kernels::KernelCache", source.name);
    const NvrtcCompiler& compiler = nvrtcCompiler();
    std::vector<std::string> flags = compiler.flags(arch, cubin);
    std::string key = std::string(cubin ? "cubin\n" : "ptx\n") +
                      detail::digest(joined(nvrtcIdentity, flags)) + "\n" + sourceKey(source) +
                      "\n" + source.name;
    return bytes(key, source.text, [&] {
      Value value;
      if (cubin) {
        value.bytes = compiler.cubin(source, arch);
      } else {
        std::string ptx = compiler.ptx(source, arch);
        value.bytes.assign(ptx.begin(), ptx.end());
      }
      std::vector<char> stored = value.bytes;
      return std::make_pair(std::move(value), std::move(stored));
    });
  }
};

KernelCache::KernelCache() : KernelCache(defaultDirectory()) {}

// The public order: a count of entries, then a size in bytes.
// NOLINTBEGIN(bugprone-easily-swappable-parameters)
KernelCache::KernelCache(const std::filesystem::path& directory, HostCompilerOptions host,
                         std::size_t memoryEntries, std::uint64_t maxSize)
    // NOLINTEND(bugprone-easily-swappable-parameters)
    : state_(std::make_unique<State>()) {
  state_->disk.emplace(directory, true);
  if (*state_->disk) {
    state_->directory = state_->disk->path();
  } else {
    state_->memoryOnlyReason = state_->disk->problem();
    state_->disk.reset();
  }
  if (maxSize != 0) {
    state_->maxSize = maxSize;
  } else {
    detail::ConfiguredSize configured = detail::configuredMaxSize();
    state_->maxSize = configured.bytes;
    state_->maxSizeReason = std::move(configured.problem);
  }
  state_->hostOptions = std::move(host);
  state_->capacity = memoryEntries;
}

KernelCache::~KernelCache() = default;

std::filesystem::path KernelCache::defaultDirectory() { return detail::defaultCacheDirectory(); }

const std::filesystem::path& KernelCache::directory() const noexcept { return state_->directory; }

const std::string& KernelCache::memoryOnlyReason() const noexcept {
  return state_->memoryOnlyReason;
}

std::uint64_t KernelCache::maxSize() const noexcept { return state_->maxSize; }

const std::string& KernelCache::maxSizeReason() const noexcept { return state_->maxSizeReason; }

namespace {

// The request of a C++ kernel: loaded from its bytes on disk, or built by `build` (none for a
// look-up that compiles nothing).
Request hostRequest(const KernelSource& source, const HostCompiler& compiler,
                    const std::function<detail::HostObject()>& build) {
  std::string key =
      "cpp\n" + compiler.flagsDigest(source) + "\n" + sourceKey(source) + "\n" + source.name;
  Request request = makeRequest(
      key, source.text,
      [&](const std::vector<char>& stored) {
        Value value;
        value.kernel = detail::loadHostObject(stored, source.name);
        return value;
      },
      [&] {
        detail::HostObject built = build();
        Value value;
        value.kernel = std::move(built.kernel);
        return std::make_pair(std::move(value), std::move(built.bytes));
      });
  return request;
}

}  // namespace

CompiledKernel KernelCache::hostKernel(const KernelSource& source) {
  detail::checkHostSource(source);
  const HostCompiler& compiler = state_->hostCompiler();
  return state_
      ->get(hostRequest(source, compiler, [&] { return state_->buildHost(compiler, source); }))
      ->kernel;
}

CompiledKernel KernelCache::cachedHostKernel(const KernelSource& source) {
  detail::checkHostSource(source);
  const HostCompiler& compiler = state_->hostCompiler();
  const ValuePtr value = state_->find(hostRequest(source, compiler, {}));
  return value ? value->kernel : CompiledKernel();
}

CompiledKernel KernelCache::rememberedHostKernel(const KernelSource& source) {
  const HostCompiler* compiler = state_->madeHostCompiler();
  if (compiler == nullptr) return {};
  const ValuePtr value = state_->findInMemory(hostRequest(source, *compiler, {}));
  return value ? value->kernel : CompiledKernel();
}

std::string KernelCache::ptx(const KernelSource& source, const std::string& arch) {
  std::vector<char> text = state_->nvrtcBytes(source, arch, false);
  return {text.begin(), text.end()};
}

std::vector<char> KernelCache::cubin(const KernelSource& source, const std::string& arch) {
  return state_->nvrtcBytes(source, arch, true);
}

std::vector<char> KernelCache::bytes(const std::string& key, const std::string& source,
                                     const std::function<std::vector<char>()>& produce) {
  if (!produce)
    throw std::invalid_argument("gpucompiler::kernels::KernelCache::bytes: `produce` is empty");
  return state_->bytes("bytes\n" + key, source, [&] {
    Value value;
    value.bytes = produce();
    std::vector<char> stored = value.bytes;
    return std::make_pair(std::move(value), std::move(stored));
  });
}

// The cache as a compiler's store: defined here, so that the compilers never include the cache.
ByteStore::ByteStore(KernelCache* cache) {
  if (cache != nullptr)
    function_ = [cache](const std::string& key, const std::string& source, const Produce& produce) {
      return cache->bytes(key, source, produce);
    };
}

KernelCache::Stats KernelCache::stats() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->stats;
}

}  // namespace gpucompiler::kernels
