#include "gpucompiler/kernels/kernel_cache.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "kernels/cache/cache_files.hpp"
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
  std::function<Value(std::vector<char>)> fromDisk;  // throws when unusable
  std::function<std::pair<Value, std::vector<char>>()> compile;  // the value and its bytes
};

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

std::filesystem::path homeDirectory() {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): read only
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/')
    return found->pw_dir;
  return {};
}

}  // namespace

// Hidden, as the rest of the implementation: a nested class would take the visibility of the
// exported class around it.
struct GPUCOMPILER_KERNELS_HIDDEN KernelCache::State {
  std::filesystem::path directory;  // empty: memory only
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
        hostPrefix[openmp ? 1 : 0] =
            detail::digest(joined(made.identity() + '\0' + made.target(), made.flags(probe)));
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
              "KernelCache: an entry was asked for while this thread is making it (from its own "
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
    if (!directory.empty()) {
      name = detail::digest(request.key);
      detail::CacheEntry entry = detail::readCacheEntry(directory, name);
      if (entry.state == detail::CacheEntry::found) {
        try {
          Value value = request.fromDisk(std::move(entry.bytes));
          count(&Stats::diskHits);
          return value;
        } catch (const CompileError&) {
          entry.state = detail::CacheEntry::rejected;  // intact, but it does not load
        }
      }
      if (entry.state == detail::CacheEntry::rejected) count(&Stats::rejected);
    }
    count(&Stats::compiles);
    auto [value, bytes] = request.compile();
    if (!directory.empty()) detail::writeCacheEntry(directory, name, bytes, *request.source);
    return std::move(value);
  }

  std::vector<char> bytes(const std::string& key, const std::string& source,
                          std::function<std::pair<Value, std::vector<char>>()> compile) {
    Request request{key, &source,
                    [](std::vector<char> stored) {
                      Value value;
                      value.bytes = std::move(stored);
                      return value;
                    },
                    std::move(compile)};
    return get(request)->bytes;
  }

  std::vector<char> nvrtcBytes(const KernelSource& source, const std::string& arch, bool cubin) {
    if (source.target != Target::cuda)
      throw std::invalid_argument("KernelCache: kernel '" + source.name +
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

KernelCache::KernelCache(const std::filesystem::path& directory, HostCompilerOptions host,
                         std::size_t memoryEntries)
    : state_(std::make_unique<State>()) {
  state_->directory = detail::prepareCacheDirectory(directory);
  state_->hostOptions = std::move(host);
  state_->capacity = memoryEntries;
}

KernelCache::~KernelCache() = default;

std::filesystem::path KernelCache::defaultDirectory() {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): read only
  if (const char* wanted = std::getenv("GPUCOMPILER_CACHE_DIR");
      wanted != nullptr && wanted[0] != '\0')
    return wanted;
  // NOLINTNEXTLINE(concurrency-mt-unsafe): read only
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && cache[0] == '/')
    return std::filesystem::path(cache) / "gpucompiler";
  std::filesystem::path home = homeDirectory();
  return home.empty() ? home : home / ".cache" / "gpucompiler";
}

const std::filesystem::path& KernelCache::directory() const noexcept { return state_->directory; }

CompiledKernel KernelCache::hostKernel(const KernelSource& source) {
  detail::checkHostSource(source);
  const HostCompiler& compiler = state_->hostCompiler();
  std::string key = "cpp\n" + state_->hostPrefix[source.openmp ? 1 : 0] + "\n" + sourceKey(source) +
                    "\n" + source.name;
  Request request{
      std::move(key), &source.text,
      [&](std::vector<char> stored) {
        detail::PrivateDirectory work("gpucompiler-load");
        std::filesystem::path object = work.path() / "kernel.so";
        detail::writeNewFile(object, std::string_view(stored.data(), stored.size()));
        Value value;
        value.kernel = detail::loadKernel(object, source.name);
        return value;
      },
      [&] {
        detail::PrivateDirectory work("gpucompiler-cxx");
        std::filesystem::path object = detail::buildSharedObject(compiler, source, work);
        detail::TrustedFile compiled = detail::readTrustedFile(object);
        if (compiled.verdict != detail::FileVerdict::trusted)
          throw CompileError("C++ compiler " + compiler.program() + " left no usable object for '" +
                                 source.name + "': " + detail::describe(compiled.verdict),
                             "", source.text);
        Value value;
        value.kernel = detail::loadKernel(object, source.name);
        return std::make_pair(std::move(value), std::move(compiled.bytes));
      }};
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
  if (!produce) throw std::invalid_argument("KernelCache::bytes: `produce` is empty");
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
