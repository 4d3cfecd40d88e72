#include "gpucompiler/kernels/kernel_cache.hpp"

#include <future>
#include <list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "kernels/cache/cache_directory.hpp"
#include "kernels/compile/host_build.hpp"
#include "kernels/system/digest.hpp"
#include "kernels/system/process.hpp"
#include "kernels/system/trusted_files.hpp"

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

// The entries this thread is making, innermost first, in frames of get() on its stack: a compile
// or `produce` that asks its cache for the entry it is making would wait for itself.
struct Producing {
  const void* cache;
  const std::string* key;
  const Producing* outer;
};
const Producing*& producing() noexcept {
  thread_local const Producing* innermost = nullptr;
  return innermost;
}

bool producingHere(const void* cache, const std::string& key) noexcept {
  for (const Producing* p = producing(); p != nullptr; p = p->outer) {
    if (p->cache == cache && *p->key == key) return true;
  }
  return false;
}

// A shared object's bytes loaded: from a sealed memory file, else (where there are none) from a
// file in a private directory. Throws CompileError when it does not load.
CompiledKernel loadStoredKernel(const std::vector<char>& stored, const std::string& name) {
  const std::string_view bytes(stored.data(), stored.size());
  std::string reason;
  if (std::shared_ptr<void> library = detail::loadSharedObjectFromMemory(bytes, reason))
    return detail::kernelOf(std::move(library), name);
  detail::PrivateDirectory work("gpucompiler-load");
  std::filesystem::path object = work.path() / "kernel.so";
  detail::writeNewFile(object, bytes);
  return detail::loadKernel(object, name);
}

}  // namespace

// Hidden, as the rest of the implementation: a nested class would take the visibility of the
// exported class around it.
struct GPUCOMPILER_KERNELS_HIDDEN KernelCache::State {
  std::optional<detail::CacheDirectory> disk;  // none: memory only
  std::filesystem::path directory;             // of disk, empty without
  std::string memoryOnlyReason;
  std::uint64_t maxSize = 0;
  HostCompilerOptions hostOptions;
  std::size_t capacity = 0;

  // The compilers, made when first needed, with the digest of their identity and flags.
  std::mutex compilersMutex;
  std::optional<HostCompiler> host;
  std::string hostPrefix[2];  // without and with OpenMP
  std::optional<NvrtcCompiler> nvrtc;
  std::string nvrtcIdentity;

  // A list in use order with an index into it: Boost 1.74 offers no LRU container.
  mutable std::mutex mutex;
  std::list<std::pair<std::string, ValuePtr>> recent;
  std::unordered_map<std::string, std::list<std::pair<std::string, ValuePtr>>::iterator> index;
  std::unordered_map<std::string, std::shared_future<ValuePtr>> pending;
  Stats stats;

  const HostCompiler& hostCompiler() {
    std::lock_guard<std::mutex> lock(compilersMutex);
    if (!host) {
      HostCompiler made(hostOptions);
      for (bool openmp : {false, true}) {
        KernelSource probe{};
        probe.target = Target::cpp;
        probe.openmp = openmp;
        hostPrefix[openmp ? 1 : 0] = detail::digest(joined(made.identity(), made.flags(probe)));
      }
      host.emplace(std::move(made));
    }
    return *host;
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
        if (producingHere(this, request.key)) {
          throw std::logic_error(
              "gpucompiler::kernels::KernelCache: an entry was asked for while this thread is "
              "making it (from its own "
              "compile or `produce`), which would wait for itself");
        }
        std::shared_future<ValuePtr> result = running->second;
        lock.unlock();
        ValuePtr value = result.get();  // rethrows the compile's failure
        count(&Stats::memoryHits);
        return value;
      }
      pending.emplace(request.key, promise.get_future().share());
    }
    ValuePtr value;
    const Producing frame{this, &request.key, producing()};
    producing() = &frame;
    try {
      value = std::make_shared<const Value>(load(request));
      producing() = frame.outer;
    } catch (...) {
      producing() = frame.outer;
      {
        std::lock_guard<std::mutex> lock(mutex);
        pending.erase(request.key);
      }
      promise.set_exception(std::current_exception());
      throw;
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      pending.erase(request.key);
      if (capacity > 0) {
        recent.emplace_front(request.key, value);
        index[request.key] = recent.begin();
        while (recent.size() > capacity) {
          index.erase(recent.back().first);
          recent.pop_back();
        }
      }
    }
    promise.set_value(value);
    return value;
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
  state_->maxSize = maxSize != 0 ? maxSize : detail::configuredMaxSize();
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

CompiledKernel KernelCache::hostKernel(const KernelSource& source) {
  detail::checkHostSource(source);
  const HostCompiler& compiler = state_->hostCompiler();
  std::string key = "cpp\n" + state_->hostPrefix[source.openmp ? 1 : 0] + "\n" + sourceKey(source) +
                    "\n" + source.name;
  Request request = makeRequest(
      key, source.text,
      [&](const std::vector<char>& stored) {
        Value value;
        value.kernel = loadStoredKernel(stored, source.name);
        return value;
      },
      [&] {
        detail::PrivateDirectory work("gpucompiler-cxx");
        std::filesystem::path object = detail::buildSharedObject(compiler, source, work);
        detail::TrustedFile compiled = detail::readTrustedFile(object);
        if (compiled.verdict != detail::FileVerdict::trusted)
          throw CompileError("gpucompiler::kernels::KernelCache: C++ compiler " +
                                 compiler.program() + " left no usable object for '" + source.name +
                                 "': " + detail::describe(compiled.verdict),
                             "", source.text);
        Value value;
        value.kernel = detail::loadKernel(object, source.name);
        return std::make_pair(std::move(value), std::move(compiled.bytes));
      });
  return state_->get(request)->kernel;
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

KernelCache::Stats KernelCache::stats() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->stats;
}

}  // namespace gpucompiler::kernels
