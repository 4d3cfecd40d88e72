// The reference element library run: a table of cases per operation and class, with expected
// values written from the library's rules. Every case is a kernel element; the cases of one
// operation and signature share a kernel, and all kernels share one translation unit per target:
// - C++: g++ -O2 -Wall -Werror, loaded and run at once and through begin/end splits;
// - CUDA: nvcc --ptx and ptxas when the toolkit is there, and the same text compiled as host C++
//   with a small shim and run on a simulated grid.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "element_cases.hpp"
#include "gpucompiler/gpucompiler.hpp"
#include "gpucompiler/kernels.hpp"
#include "kernel_test_support.hpp"
#include "library_parts.hpp"

namespace {

using namespace element_cases;  // NOLINT(google-build-using-namespace)

class ElementValues : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cases_ = new std::vector<Case>(allCases());
    groups_ = new std::vector<Group>(makeGroups(*cases_));
  }
  static void TearDownTestSuite() {
    delete groups_;
    delete cases_;
  }
  static std::vector<Case>* cases_;
  static std::vector<Group>* groups_;

  // Every kernel's text for the target in one translation unit; the library is included once.
  static std::string translationUnit(gk::Target target) {
    std::string text;
    for (const Group& g : *groups_) text += target == gk::Target::cpp ? g.cpp.text : g.cuda.text;
    return text;
  }

  static void compile(const kerneltest::Scratch& scratch, const std::string& source,
                      const std::vector<std::string>& flags, const std::string& object) {
    const auto result = kerneltest::compileShared(scratch, source, flags, object);
    ASSERT_EQ(0, result.exitCode) << result.output.substr(0, 20000);
  }

  // Runs every C++ kernel of the table, compiled into one object, at once and split in parts.
  static void runCppKernels(const std::string& text, const std::vector<std::string>& flags) {
    kerneltest::Scratch scratch;
    scratch.write("kernels.cpp", text);
    ASSERT_NO_FATAL_FAILURE(compile(scratch, "kernels.cpp", flags, "kernels.so"));
    kerneltest::SharedObject so(scratch.path("kernels.so"));
    runCppKernels(so);
  }
  static void runCppKernels(const kerneltest::SharedObject& so);
};
std::vector<Case>* ElementValues::cases_ = nullptr;
std::vector<Group>* ElementValues::groups_ = nullptr;

TEST_F(ElementValues, CppKernelsCompiledAndRunWholeAndSplit) {
  // char is unsigned here: int8 must be read as signed all the same.
  runCppKernels(translationUnit(gk::Target::cpp), {"-funsigned-char"});
}

// With the compiler's own flags: vectorised for this machine, the integer classes in their
// vector forms, and the rounded functions from the vector math library where there is one. The
// translation unit first asks for every function, which the kernels of one translation unit take
// from its first library.
TEST_F(ElementValues, CppKernelsWithTheHostCompilersFlags) {
  const gk::HostCompiler compiler;
  runCppKernels(kerneltest::everyMathFunction() + translationUnit(gk::Target::cpp),
                compiler.flags(gk::KernelSource{}));
}

void ElementValues::runCppKernels(const kerneltest::SharedObject& so) {
  for (const Group& g : *groups_) {
    const auto entry = reinterpret_cast<gk::HostKernelEntry>(so.symbol(g.cpp.name));
    const std::size_t n = g.cases.size();
    Buffers whole = buffersFor(g);
    entry(0, n, whole.outputPointers.data(), whole.inputPointers.data());
    checkResults(g, whole, "C++");
    for (const std::size_t split : {std::size_t{1}, n / 2, n - 1}) {
      if (split == 0 || split >= n) continue;
      Buffers parts = buffersFor(g);
      entry(0, split, parts.outputPointers.data(), parts.inputPointers.data());
      entry(split, n, parts.outputPointers.data(), parts.inputPointers.data());
      EXPECT_EQ(whole.outputs, parts.outputs) << g.cases.front()->op << " split at " << split;
    }
    // An empty range writes nothing.
    Buffers none = buffersFor(g);
    entry(n, n, none.outputPointers.data(), none.inputPointers.data());
    EXPECT_EQ(std::vector<unsigned char>(none.outputs[0].size(), 0xA5), none.outputs[0]);
  }
}

using HostedCudaEntry = void (*)(size_t, void* const*, const void* const*, unsigned, unsigned);

// Calls a CUDA kernel on the host once for every thread of a grid.
std::string trampoline(const gk::KernelSource& k) {
  std::string text = "extern \"C\" void " + k.name +
                     "_host(size_t n, void* const* outputs, const void* const* inputs, "
                     "unsigned blocks, unsigned threads) {\n"
                     "  gridDim.x = blocks;\n  blockDim.x = threads;\n"
                     "  for (unsigned b = 0; b < blocks; ++b) {\n"
                     "    for (unsigned t = 0; t < threads; ++t) {\n"
                     "      blockIdx.x = b;\n      threadIdx.x = t;\n      " +
                     k.name + "(n";
  std::size_t outputs = 0, inputs = 0;
  for (const auto& a : k.arguments) {
    text +=
        a.isOutput
            ? ", static_cast<" + a.typeName + "*>(outputs[" + std::to_string(outputs++) + "])"
            : ", static_cast<const " + a.typeName + "*>(inputs[" + std::to_string(inputs++) + "])";
  }
  return text + ");\n    }\n  }\n}\n";
}

TEST_F(ElementValues, CudaKernelsRunOnTheHostShim) {
  kerneltest::Scratch scratch;
  std::string text = "#include \"cuda_host_shim.hpp\"\n" + translationUnit(gk::Target::cuda);
  for (const Group& g : *groups_) text += trampoline(g.cuda);
  scratch.write("kernels.cpp", text);
  ASSERT_NO_FATAL_FAILURE(
      compile(scratch, "kernels.cpp", {"-I", GPUCOMPILER_TEST_SOURCE_DIR}, "kernels.so"));
  kerneltest::SharedObject so(scratch.path("kernels.so"));
  for (const Group& g : *groups_) {
    const auto entry = reinterpret_cast<HostedCudaEntry>(so.symbol(g.cuda.name + "_host"));
    Buffers b = buffersFor(g);
    // Two blocks of three threads: every thread strides over the elements.
    entry(g.cases.size(), b.outputPointers.data(), b.inputPointers.data(), 2, 3);
    checkResults(g, b, "CUDA on the host");
  }
}

TEST_F(ElementValues, CudaKernelsCompileForTheDevice) {
  const auto& t = kerneltest::tools();
  if (t.nvcc.empty() || t.ptxas.empty()) {
    GTEST_SKIP() << "nvcc or ptxas not found (not on PATH, not in CUDA_PATH or /usr/local/cuda): "
                    "the CUDA kernels are not compiled for the device";
  }
  kerneltest::Scratch scratch;
  scratch.write("kernels.cu", translationUnit(gk::Target::cuda));
  const auto ptx =
      kerneltest::run({t.nvcc, "--ptx", "-std=c++17", "-arch=sm_75", "-Werror", "all-warnings",
                       "-o", scratch.path("kernels.ptx"), scratch.path("kernels.cu")});
  ASSERT_EQ(0, ptx.exitCode) << ptx.output.substr(0, 20000);
  const auto cubin = kerneltest::run(
      {t.ptxas, "-arch=sm_75", "-o", scratch.path("kernels.cubin"), scratch.path("kernels.ptx")});
  ASSERT_EQ(0, cubin.exitCode) << cubin.output.substr(0, 20000);
}

}  // namespace
