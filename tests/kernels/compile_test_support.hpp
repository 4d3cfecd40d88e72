// Kernel sources written by hand for the compiler and cache tests, and the checks of their
// results. The C++ sources include no header, so that a compile takes a few tens of milliseconds.
#pragma once

#include <sys/stat.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "gpucompiler/gpucompiler.hpp"
#include "gpucompiler/kernels/compilers.hpp"
#include "gpucompiler/kernels/kernel_source.hpp"

namespace compile_test {

using gpucompiler::kernels::CompiledKernel;
using gpucompiler::kernels::KernelSource;
using gpucompiler::kernels::Target;

// A C++ kernel source whose entry `name` has the body `body` over begin, end, outputs, inputs.
inline KernelSource hostSource(const std::string& name, const std::string& body,
                               bool openmp = false) {
  KernelSource source{};
  source.target = Target::cpp;
  source.name = name;
  source.text = "extern \"C\" void " + name +
                "(__SIZE_TYPE__ begin, __SIZE_TYPE__ end, void* const* outputs,\n"
                "    const void* const* inputs) {\n" +
                body + "}\n";
  source.key = "handwritten:" + name + ":" + std::to_string(source.text.size());
  source.openmp = openmp;
  return source;
}

// z = x * y + OFFSET on doubles, OFFSET 2 unless the compiler's flags define it.
inline KernelSource affineKernel(const std::string& name = "affine_kernel") {
  return hostSource(name,
                    "#ifndef OFFSET\n#define OFFSET 2\n#endif\n"
                    "  double* z = static_cast<double*>(outputs[0]);\n"
                    "  const double* x = static_cast<const double*>(inputs[0]);\n"
                    "  const double* y = static_cast<const double*>(inputs[1]);\n"
                    "  for (__SIZE_TYPE__ i = begin; i < end; ++i) z[i] = x[i] * y[i] + OFFSET;\n");
}

// Entry names a C++ kernel may not have, with the text the refusal's message holds: no C
// identifier, or one reserved to the implementation (the loader's _init and _fini, mangled names).
struct InvalidName {
  std::string name;
  const char* expected;
};
inline std::vector<InvalidName> invalidNames() {
  return {
      {"", "has no name"},
      {"two words", "kernel 'two words': the name is not a C identifier"},
      {"1kernel", "kernel '1kernel': the name is not a C identifier"},
      {"kernel()", "the name is not a C identifier"},
      {std::string("kernel\0abort", 12), "kernel 'kernel\\x00abort': the name is not a C"},
      {"k\xc3\xa9", "kernel 'k\\xc3\\xa9': the name is not a C identifier"},
      {"_init", "kernel '_init': a name beginning with '_' is reserved"},
      {"_fini", "a name beginning with '_' is reserved"},
      {"_ZN20gpucompiler_elements1fEv", "a name beginning with '_' is reserved"},
  };
}

// Runs an affine kernel over n elements of x = i / 4, y = 3 - i (exact in double) and returns the
// number of elements that differ from x * y + offset.
inline std::size_t affineMismatches(const CompiledKernel& kernel, double offset = 2,
                                    std::size_t n = 1000) {
  std::vector<double> x(n);
  std::vector<double> y(n);
  std::vector<double> z(n, -1.0);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = static_cast<double>(i) / 4;
    y[i] = 3.0 - static_cast<double>(i);
  }
  void* outputs[] = {z.data()};
  const void* inputs[] = {x.data(), y.data()};
  kernel.run(n, outputs, inputs);
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (z[i] != x[i] * y[i] + offset) ++wrong;
  return wrong;
}

// A CUDA kernel source: out[i] = in[i] * scale + 1 with a grid-stride loop.
inline KernelSource cudaSource(const std::string& name, const std::string& scale = "2.0") {
  KernelSource source{};
  source.target = Target::cuda;
  source.name = name;
  source.text = "extern \"C\" __global__ void " + name +
                "(unsigned long long n, double* __restrict__ out,\n"
                "    const double* __restrict__ in) {\n"
                "  for (unsigned long long i = blockIdx.x * blockDim.x + threadIdx.x; i < n;\n"
                "       i += static_cast<unsigned long long>(blockDim.x) * gridDim.x)\n"
                "    out[i] = in[i] * " +
                scale + " + 1.0;\n}\n";
  source.key = "handwritten:" + name + ":" + scale;
  source.openmp = false;
  return source;
}

// z = exp(x) .* y + 2 on doubles as a host builds it, and its kernel from writeKernel. Built anew
// in every process, it has the same key in each.
struct FusedKernel {
  boost::shared_ptr<gpucompiler::Data> x;
  boost::shared_ptr<gpucompiler::Data> y;
  KernelSource source;
};

inline FusedKernel fusedKernel(Target target, bool openmp = false) {
  namespace gc = gpucompiler;
  const gc::Operation exp("exp", gc::hvDouble, gc::hvReal);
  const gc::Operation times("times", gc::hvDouble, gc::hvReal);
  const gc::Operation plus("plus", gc::hvDouble, gc::hvReal);
  FusedKernel fused;
  fused.x = gc::Data::build(gc::hvDouble, gc::hvReal, true);
  fused.y = gc::Data::build(gc::hvDouble, gc::hvReal, true);
  auto e = gc::Closure::build(exp, gc::Input(fused.x), gc::hvDouble, gc::hvReal, false);
  auto t = gc::Closure::build(times, {e, fused.y}, gc::hvDouble, gc::hvReal, false);
  auto z = gc::Closure::build(plus, {t, gc::Literal::build(2)}, gc::hvDouble, gc::hvReal, true);
  gpucompiler::kernels::normalizeAll({z});
  gpucompiler::kernels::KernelOptions options;
  options.openmp = openmp;
  fused.source = gpucompiler::kernels::writeKernel(gc::SimpleFunction(z), target, options);
  return fused;
}

// True if z is e * y + 2 for an e within 1 ulp of the C library's exp(x), as the element
// library's accuracy contract allows.
inline bool isExpTimesPlusTwo(double z, double x, double y) {
  const double e = std::exp(x);
  for (const double near : {std::nextafter(e, -HUGE_VAL), e, std::nextafter(e, HUGE_VAL)}) {
    if (z == near * y + 2) return true;
  }
  return false;
}

// Runs the fused kernel over n elements, its arrays bound by handle in the order of its
// arguments, and returns the number of elements that are not exp(x) * y + 2.
inline std::size_t fusedMismatches(const FusedKernel& fused, const CompiledKernel& kernel,
                                   std::size_t n = 1000) {
  std::vector<double> x(n);
  std::vector<double> y(n);
  std::vector<double> z(n, -1.0);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = static_cast<double>(i % 100) / 25 - 2;
    y[i] = static_cast<double>(i % 9) - 4.5;
  }
  std::vector<void*> outputs;
  std::vector<const void*> inputs;
  for (const gpucompiler::kernels::Argument& argument : fused.source.arguments) {
    if (argument.isOutput)
      outputs.push_back(z.data());
    else
      inputs.push_back(boost::get<boost::shared_ptr<gpucompiler::Data>>(argument.node) == fused.x
                           ? x.data()
                           : y.data());
  }
  kernel.run(n, outputs.data(), inputs.data());
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (!isExpTimesPlusTwo(z[i], x[i], y[i])) ++wrong;
  return wrong;
}

// Sets (or, for a null value, clears) environment variables for the life of the object, then
// restores them.
class Environment {
 public:
  Environment(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (auto [name, value] : values) {
      const char* old = std::getenv(name);
      saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
      if (value != nullptr)
        ::setenv(name, value, 1);
      else
        ::unsetenv(name);
    }
  }
  ~Environment() {
    for (auto s = saved_.rbegin(); s != saved_.rend(); ++s) {
      if (s->had)
        ::setenv(s->name, s->value.c_str(), 1);
      else
        ::unsetenv(s->name);
    }
  }
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

 private:
  struct Saved {
    const char* name;
    bool had;
    std::string value;
  };
  std::vector<Saved> saved_;
};

// Writes a program (a shell script) that only its owner can run.
inline void writeProgram(const std::filesystem::path& path, const std::string& text) {
  { std::ofstream(path) << text; }
  ::chmod(path.c_str(), 0700);
}

}  // namespace compile_test
