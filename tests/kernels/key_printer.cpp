// Prints the keys of the sample function's C++ and CUDA kernels, one a line: the kernel tests
// compare them with the keys they compute themselves, from another process.
#include <cstdio>

#include "gpucompiler/kernels.hpp"
#include "sample_function.hpp"

int main() {
  namespace gk = gpucompiler::kernels;
  const auto sample = kerneltest::sampleFunction();
  gk::normalizeAll(sample.roots);
  const gpucompiler::SimpleFunction f(sample.roots);
  std::printf("%s\n%s\n", gk::writeKernel(f, gk::Target::cpp).key.c_str(),
              gk::writeKernel(f, gk::Target::cuda).key.c_str());
}
