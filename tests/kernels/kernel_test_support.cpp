/*
 * Turns a kernel text into callable code for the tests. Scratch stores the text, compileShared
 * builds a compiler command from tools() and passes it to run, and SharedObject loads the result
 * and looks up its entry. The scratch directory must still exist when the object is opened. A
 * tool's failure is reported in RunResult, whereas failed writes, loads and symbol lookups throw
 * std::runtime_error.
 */
#include "kernel_test_support.hpp"

#include <dlfcn.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace kerneltest {

const Tools& tools() {
  // Built once, on the first call. The flags are split at white space, so a single flag cannot
  // contain a space.
  static const Tools found = [] {
    Tools t{GPUCOMPILER_TEST_CXX, GPUCOMPILER_TEST_NVCC, GPUCOMPILER_TEST_PTXAS, {}};
    std::istringstream flags(GPUCOMPILER_TEST_SANITIZER_FLAGS);
    for (std::string flag; flags >> flag;) t.sanitizerFlags.push_back(flag);
    return t;
  }();
  return found;
}

std::string Scratch::path(const std::string& name) const {
  return (directory_.path() / name).string();
}

void Scratch::write(const std::string& name, const std::string& text) const {
  std::ofstream out(path(name), std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path(name));
}

// A program that cannot be started becomes exit code -1 with the reason as output; an empty argv
// throws std::out_of_range.
RunResult run(const std::vector<std::string>& argv) {
  gpucompiler::kernels::detail::ProcessResult result;
  try {
    result = gpucompiler::kernels::detail::runProcess(argv.at(0), argv);
  } catch (const std::system_error& error) {
    return {-1, argv[0] + ": " + error.what()};
  }
  // A program ended by signal 11 gives 139, as in a shell.
  return {result.exited ? result.status : 128 + result.status, result.output};
}

RunResult compileShared(const Scratch& scratch, const std::string& source,
                        const std::vector<std::string>& flags, const std::string& object) {
  std::vector<std::string> argv = {tools().cxx, "-std=c++17", "-O2",           "-Wall",
                                   "-Werror",   "-fPIC",      "-fopenmp-simd", "-shared"};
  // The caller's flags follow the fixed ones, so a later -O0 overrides -O2.
  argv.insert(argv.end(), flags.begin(), flags.end());
  argv.insert(argv.end(), tools().sanitizerFlags.begin(), tools().sanitizerFlags.end());
  argv.insert(argv.end(), {"-o", scratch.path(object), scratch.path(source)});
  return run(argv);
}

// RTLD_NOW makes an unresolved function fail here, with a message, instead of at the kernel's
// first call.
SharedObject::SharedObject(const std::string& path, bool keepLoaded)
    : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | (keepLoaded ? RTLD_NODELETE : 0))) {
  if (handle_ == nullptr) throw std::runtime_error(std::string("dlopen: ") + dlerror());
}

// handle_ is never null here: the constructor throws first, and then no destructor runs.
SharedObject::~SharedObject() { dlclose(handle_); }

void* SharedObject::symbol(const std::string& name) const {
  void* address = dlsym(handle_, name.c_str());
  if (address == nullptr) throw std::runtime_error("no symbol " + name);
  return address;
}

}  // namespace kerneltest
