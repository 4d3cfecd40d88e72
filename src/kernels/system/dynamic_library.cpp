/*
 * Looks up symbols with dlsym and gathers the missing names across calls.
 */
#include "kernels/system/dynamic_library.hpp"

#include <dlfcn.h>

namespace gpucompiler::kernels::detail {

void* DynamicLibrary::find(const char* name) {
  void* symbol = ::dlsym(handle_, name);
  if (symbol == nullptr) {
    // A name missed twice is listed twice.
    if (!missing_.empty()) missing_ += ", ";
    missing_ += name;
  }
  return symbol;
}

}  // namespace gpucompiler::kernels::detail
