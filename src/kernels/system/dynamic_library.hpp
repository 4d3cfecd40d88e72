// Internal: the one loader of the libraries a kernel compiler finds at run time (NVRTC, the OpenCL
// ICD loader). A file is loaded only through the descriptor checked by loadSystemLibrary, once per
// process, and stays loaded; its symbols are bound as function pointers.
//
//   std::string tried;
//   auto api = loadFirstLibrary<Api>(candidates, bindApi, tried);  // null: none loaded
#pragma once

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "kernels/system/trusted_files.hpp"

namespace gpucompiler::kernels::detail {

// A loaded library and the names of the symbols asked of it that it lacks.
class DynamicLibrary {
 public:
  explicit DynamicLibrary(void* handle) : handle_(handle) {}

  // Sets `function` to the symbol `name`; false, with the name added to missing(), if there is
  // none.
  template <typename Function>
  bool bind(const char* name, Function& function) {
    void* symbol = find(name);
    if (symbol == nullptr) return false;
    // dlsym hands out functions as object pointers; POSIX guarantees the conversion.
    static_assert(sizeof function == sizeof symbol);
    std::memcpy(&function, &symbol, sizeof function);
    return true;
  }
  // The symbols not found, "a, b"; empty when every bind found its symbol.
  const std::string& missing() const { return missing_; }
  void* handle() const { return handle_; }

 private:
  void* find(const char* name);

  void* handle_;
  std::string missing_;
};

// The libraries bound as T, by the real path of their file.
template <class T>
struct BoundLibraries {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<const T>> byPath;
};
template <class T>
BoundLibraries<T>& boundLibraries() {
  static BoundLibraries<T> libraries;
  return libraries;
}

// The first of `candidates` that loads and that `bind(library, realPath, reason)` binds, as a T:
// bind returns null when it cannot, with `reason` set or symbols missing. A file bound once is
// not loaded again. Null when none binds, with `tried` listing each candidate and why.
template <class T, class Bind>
std::shared_ptr<const T> loadFirstLibrary(const std::vector<std::filesystem::path>& candidates,
                                          const Bind& bind, std::string& tried) {
  BoundLibraries<T>& loaded = boundLibraries<T>();
  const std::lock_guard<std::mutex> lock(loaded.mutex);
  for (const std::filesystem::path& candidate : candidates) {
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(candidate, error);
    std::string reason;
    if (error) {
      reason = "not found";
    } else if (const auto known = loaded.byPath.find(real.string()); known != loaded.byPath.end()) {
      return known->second;
    } else if (void* handle = loadSystemLibrary(real, reason)) {
      DynamicLibrary library(handle);
      if (std::shared_ptr<const T> bound = bind(library, real, reason)) {
        loaded.byPath.emplace(real.string(), bound);
        return bound;
      }
      if (!library.missing().empty()) reason = "lacks " + library.missing();
    }
    tried += "\n  " + candidate.string() + ": " + reason;
  }
  return nullptr;
}

}  // namespace gpucompiler::kernels::detail
