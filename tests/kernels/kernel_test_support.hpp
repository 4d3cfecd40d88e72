// Test support for the kernels library: compiling kernel texts with the real tools and running
// them. Tools are started by the library's own process helper (posix_spawn and an argument
// vector, never a shell) and work in one of its private temporary directories, removed afterwards.
//
//   kerneltest::Scratch scratch;
//   const auto result = kerneltest::run({kerneltest::tools().cxx, "-O2", "-c", file});
//   kerneltest::SharedObject so(scratch.path("k.so"));
#pragma once

#include <string>
#include <vector>

#include "kernels/system/process.hpp"

namespace kerneltest {

// The tools CMake found; an empty path is a tool that is not installed.
struct Tools {
  std::string cxx;    // g++
  std::string nvcc;   // nvcc --ptx
  std::string ptxas;  // ptxas, beside nvcc
  // Extra flags for the kernels this test binary loads: the sanitizers it is built with.
  std::vector<std::string> sanitizerFlags;
};
const Tools& tools();

// A private directory (mode 0700, see PrivateDirectory), removed with everything in it.
class Scratch {
 public:
  Scratch() = default;
  std::string path(const std::string& name) const;
  void write(const std::string& name, const std::string& text) const;

 private:
  gpucompiler::kernels::detail::PrivateDirectory directory_{"gpucompiler-kernel-test"};
};

struct RunResult {
  int exitCode;        // the exit status, or 128 + signal, or -1 if the program did not start
  std::string output;  // its standard output and standard error
};

// Runs argv[0] (a path) with the arguments and waits for it.
RunResult run(const std::vector<std::string>& argv);

// Compiles the scratch file `source` into the shared object `object` with g++ -std=c++17 -O2
// -Wall -Werror -fopenmp-simd (the entry's loop is "#pragma omp simd"), the test binary's
// sanitizers, and `flags`.
RunResult compileShared(const Scratch& scratch, const std::string& source,
                        const std::vector<std::string>& flags, const std::string& object);

// A loaded shared object, unloaded by the destructor unless `keepLoaded` (an OpenMP kernel: its
// runtime's idle threads would run on in unmapped code).
class SharedObject {
 public:
  explicit SharedObject(const std::string& path, bool keepLoaded = false);
  ~SharedObject();
  SharedObject(const SharedObject&) = delete;
  SharedObject& operator=(const SharedObject&) = delete;
  // The address of an exported symbol; throws std::runtime_error when there is none.
  void* symbol(const std::string& name) const;

 private:
  void* handle_;
};

}  // namespace kerneltest
