// Random fused functions, normalised, as OpenCL kernels on the machine's device against the C++
// kernels of the same functions, over random inputs of every class:
// - functions of exact operations (the arithmetic of every class, rounding, comparisons, logical
//   operations, conversions between all classes) give the same values bit for bit;
// - the same with a math-library function at the root give values within 4 units in the last
//   place.
// All kernels of a run share one C++ shared object and one OpenCL program.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpucompiler/gpucompiler.hpp"
#include "gpucompiler/kernels.hpp"
#include "kernel_test_support.hpp"
#include "opencl_test_support.hpp"
#include "random_functions.hpp"

namespace {

using namespace random_functions;  // NOLINT(google-build-using-namespace)

void compareRandomFunctions(unsigned seed, bool transcendentalRoot, int ulps) {
  constexpr std::size_t kFunctions = 40;
  constexpr std::size_t kRows = 128;
  Generator g(seed);
  std::vector<RandomFunction> functions;
  std::vector<gk::KernelSource> cpp;
  std::vector<gk::KernelSource> opencl;
  std::string cppText;
  for (std::size_t i = 0; i < kFunctions; ++i) {
    functions.push_back(randomFunction(g, 8 + g.below(12), transcendentalRoot));
    const gpucompiler::SimpleFunction f(functions.back().roots);
    cpp.push_back(gk::writeKernel(f, gk::Target::cpp));
    opencl.push_back(gk::writeKernel(f, gk::Target::opencl));
    cppText += cpp.back().text;
  }
  kerneltest::Scratch scratch;
  scratch.write("kernels.cpp", cppText);
  const auto compiled = kerneltest::compileShared(scratch, "kernels.cpp", {}, "kernels.so");
  ASSERT_EQ(0, compiled.exitCode) << compiled.output.substr(0, 20000);
  const kerneltest::SharedObject so(scratch.path("kernels.so"));
  const std::vector<gk::OpenClKernel> kernels = opencl_test::compiler()->build(opencl);

  for (std::size_t i = 0; i < kFunctions; ++i) {
    const gk::KernelSource& source = cpp[i];
    RunBuffers run = runBuffers(source, kRows, g);
    const std::vector<std::vector<unsigned char>>& cppOutputs = run.expected;
    const std::vector<std::vector<unsigned char>>& openclOutputs = run.actual;
    reinterpret_cast<gk::HostKernelEntry>(so.symbol(source.name))(0, kRows, run.expectedOut.data(),
                                                                  run.in.data());
    kernels[i].run(kRows, run.actualOut.data(), run.in.data());

    std::size_t output = 0;
    for (const gk::Argument& argument : source.arguments) {
      if (!argument.isOutput) continue;
      const Type t = typeOf(argument.node);
      const std::size_t part = realBytes(t.classID);
      std::size_t wrong = 0;
      std::size_t firstWrong = 0;
      for (std::size_t row = 0; row < kRows; ++row) {
        for (std::size_t p = 0; p < argument.elementSize / part; ++p) {
          const std::size_t at = row * argument.elementSize + p * part;
          if (!same(t.classID, &cppOutputs[output][at], &openclOutputs[output][at], ulps)) {
            if (wrong++ == 0) firstWrong = row;
          }
        }
      }
      EXPECT_EQ(0U, wrong) << "function " << i << " (seed " << seed << "), output " << output
                           << ", first at row " << firstWrong << ", in\n"
                           << opencl[i].text.substr(opencl[i].text.rfind("__kernel"));
      ++output;
    }
  }
}

TEST(OpenClRandomFunctions, ExactOperationsGiveTheCppValuesBitForBit) {
  GPUCOMPILER_REQUIRE_OPENCL();
  compareRandomFunctions(20261222, false, 0);
}

TEST(OpenClRandomFunctions, MathFunctionsGiveTheCppValuesWithin4Ulp) {
  GPUCOMPILER_REQUIRE_OPENCL();
  compareRandomFunctions(4111, true, 4);
}

}  // namespace
