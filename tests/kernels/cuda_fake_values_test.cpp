// The element table and random fused functions through CudaKernel's whole launch path on the
// test driver: NVRTC's CUBIN for the fake device, memory copied in and out, launches run on the
// host build of the same CUDA text. The values are held against the table's and the C++ kernels'.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cuda_test_support.hpp"
#include "element_cases.hpp"
#include "gpucompiler/gpucompiler.hpp"
#include "random_functions.hpp"

namespace {

namespace gk = gpucompiler::kernels;

bool haveNvrtc() { return gk::NvrtcCompiler::available(); }

// The batch's texts follow each other whole, the element library's guarded copies included.
gk::CudaOptions batchOptions() {
  gk::CudaOptions options;
  options.nvrtc.maxSourceBytes = 0;
  return options;
}

TEST(CudaFakeValues, ElementTableThroughTheLaunchPath) {
  if (!haveNvrtc()) GTEST_SKIP() << "NVRTC not found: the CUDA kernels are not compiled";
  using namespace element_cases;  // NOLINT(google-build-using-namespace)
  const std::vector<Case> cases = allCases();
  const std::vector<Group> groups = makeGroups(cases);
  std::vector<gk::KernelSource> sources;
  for (const Group& g : groups) sources.push_back(g.cuda);
  const cudatest::HostBuilds host(sources);
  cudatest::driver().configure(nullptr);
  host.registerAll();
  {
    const gk::CudaCompiler cuda(batchOptions());
    const std::vector<gk::CudaKernel> kernels = cuda.build(sources);  // one program, one module
    for (std::size_t i = 0; i < groups.size(); ++i) {
      Buffers b = buffersFor(groups[i]);
      kernels[i].run(groups[i].cases.size(), b.outputPointers.data(), b.inputPointers.data());
      checkResults(groups[i], b, "CUDA through the test driver");
    }
  }
  EXPECT_STREQ("", cudatest::driver().misuse());
}

void compareRandomFunctions(unsigned seed, bool transcendentalRoot, int ulps) {
  using namespace random_functions;  // NOLINT(google-build-using-namespace)
  constexpr std::size_t kFunctions = 30;
  constexpr std::size_t kRows = 300;  // two blocks of the grid
  Generator g(seed);
  std::vector<RandomFunction> functions;
  std::vector<gk::KernelSource> cpp;
  std::vector<gk::KernelSource> cuda;
  std::string cppText;
  for (std::size_t i = 0; i < kFunctions; ++i) {
    functions.push_back(randomFunction(g, 8 + g.below(12), transcendentalRoot));
    const gpucompiler::SimpleFunction f(functions.back().roots);
    cpp.push_back(gk::writeKernel(f, gk::Target::cpp));
    cuda.push_back(gk::writeKernel(f, gk::Target::cuda));
    cppText += cpp.back().text;
  }
  kerneltest::Scratch scratch;
  scratch.write("kernels.cpp", cppText);
  const auto compiled = kerneltest::compileShared(scratch, "kernels.cpp", {}, "kernels.so");
  ASSERT_EQ(0, compiled.exitCode) << compiled.output.substr(0, 20000);
  const kerneltest::SharedObject so(scratch.path("kernels.so"));
  const cudatest::HostBuilds host(cuda);
  cudatest::driver().configure(nullptr);
  host.registerAll();
  const gk::CudaCompiler compiler(batchOptions());
  const std::vector<gk::CudaKernel> kernels = compiler.build(cuda);

  for (std::size_t i = 0; i < kFunctions; ++i) {
    const gk::KernelSource& source = cpp[i];
    RunBuffers run = runBuffers(source, kRows, g);
    const std::vector<std::vector<unsigned char>>& cppOutputs = run.expected;
    const std::vector<std::vector<unsigned char>>& cudaOutputs = run.actual;
    reinterpret_cast<gk::HostKernelEntry>(so.symbol(source.name))(0, kRows, run.expectedOut.data(),
                                                                  run.in.data());
    kernels[i].run(kRows, run.actualOut.data(), run.in.data());

    std::size_t output = 0;
    for (const gk::Argument& argument : source.arguments) {
      if (!argument.isOutput) continue;
      const Type t = typeOf(argument.node);
      const std::size_t part = realBytes(t.classID);
      std::size_t wrong = 0;
      for (std::size_t row = 0; row < kRows; ++row) {
        for (std::size_t p = 0; p < argument.elementSize / part; ++p) {
          const std::size_t at = row * argument.elementSize + p * part;
          if (!same(t.classID, &cppOutputs[output][at], &cudaOutputs[output][at], ulps)) ++wrong;
        }
      }
      EXPECT_EQ(0U, wrong) << "function " << i << " (seed " << seed << "), output " << output;
      ++output;
    }
  }
  EXPECT_STREQ("", cudatest::driver().misuse());
}

TEST(CudaFakeValues, RandomExactFunctionsGiveTheCppValuesBitForBit) {
  if (!haveNvrtc()) GTEST_SKIP() << "NVRTC not found: the CUDA kernels are not compiled";
  compareRandomFunctions(20260105, false, 0);
}

TEST(CudaFakeValues, RandomMathFunctionsGiveTheCppValuesWithin4Ulp) {
  if (!haveNvrtc()) GTEST_SKIP() << "NVRTC not found: the CUDA kernels are not compiled";
  compareRandomFunctions(977, true, 4);
}

}  // namespace
