// The element table and random fused functions through CudaKernel's whole launch path on the
// test driver: NVRTC's CUBIN for the fake device, memory copied in and out, launches run on the
// host build of the same CUDA text. The values are held against the table's and the C++ kernels'.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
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
  // Zero sets no limit on the length, so a whole batch can go into one program.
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
  // The host build comes before the compiler and its kernels and so outlives them: a launch calls
  // into it. Registering follows the configuring of the driver.
  const cudatest::HostBuilds host(sources);
  cudatest::driver().configure(nullptr);
  host.registerAll();
  {
    // The inner scope ends before misuse() is read, so the calls that release the kernels and the
    // compiler are checked as well.
    const gk::CudaCompiler cuda(batchOptions());
    const std::vector<gk::CudaKernel> kernels = cuda.build(sources);  // one program, one module
    // Groups, sources and kernels share one index, as build() returns its kernels in the order of
    // the sources. Each case of a group is one element of the run.
    for (std::size_t i = 0; i < groups.size(); ++i) {
      Buffers b = buffersFor(groups[i]);
      kernels[i].run(groups[i].cases.size(), b.outputPointers.data(), b.inputPointers.data());
      checkResults(groups[i], b, "CUDA through the test driver");
    }
  }
  EXPECT_STREQ("", cudatest::driver().misuse());
}

// Writes each random function twice, as C++ and as CUDA, runs both over the same inputs and counts
// the values that differ by more than `ulps`. One generator draws the functions first and the
// inputs later, so a seed repeats the whole test, and an added draw changes everything after it.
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
    // The texts are joined into one file, so the host compiler runs once for all 30 functions.
    cppText += cpp.back().text;
  }
  kerneltest::Scratch scratch;
  scratch.write("kernels.cpp", cppText);
  const auto compiled = kerneltest::compileShared(scratch, "kernels.cpp", {}, "kernels.so");
  // The compiler's output is cut at 20000 characters, as an error in generated code can repeat for
  // very long. The fatal check also keeps the library below from being opened when it was not
  // built.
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
    // References to the buffers, not copies: both are filled by the two runs below and read
    // afterwards.
    const std::vector<std::vector<unsigned char>>& cppOutputs = run.expected;
    const std::vector<std::vector<unsigned char>>& cudaOutputs = run.actual;
    // The symbol is untyped, so nothing but this cast ties it to the entry's signature. It writes
    // to the expected outputs, while the CUDA kernel gets the same inputs and the actual outputs.
    reinterpret_cast<gk::HostKernelEntry>(so.symbol(source.name))(0, kRows, run.expectedOut.data(),
                                                                  run.in.data());
    kernels[i].run(kRows, run.actualOut.data(), run.in.data());

    // Counts outputs only. The arguments hold the inputs too, and the loop passes over those
    // without advancing it, so it stays in step with the output buffers.
    std::size_t output = 0;
    for (const gk::Argument& argument : source.arguments) {
      if (!argument.isOutput) continue;
      const Type t = typeOf(argument.node);
      // A complex element is compared as two real parts. With 16-byte elements and 8-byte parts,
      // the imaginary part of row 2 starts at 2 * 16 + 1 * 8 = 40.
      const std::size_t part = realBytes(t.classID);
      // Differences are counted, so a bad output gives one message instead of one for each row.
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
  // Math functions may round differently in the two builds, which the 4 ulps allow for. The test
  // above leaves such roots out and so can ask for equal bits.
  compareRandomFunctions(977, true, 4);
}

using gpucompiler::hvDouble;
using gpucompiler::hvLogical;
using gpucompiler::hvReal;

// x .* y + 1 and the check x > 100, the function of the shaped runs.
struct ShapedTriad {
  boost::shared_ptr<gpucompiler::Data> x = gpucompiler::Data::build(hvDouble, hvReal, true);
  boost::shared_ptr<gpucompiler::Data> y = gpucompiler::Data::build(hvDouble, hvReal, true);
  std::unique_ptr<gpucompiler::SimpleFunction> function;
  ShapedTriad() {
    using gpucompiler::Closure;
    using gpucompiler::Input;
    using gpucompiler::Operation;
    const auto t = Closure::build(Operation("times", hvDouble, hvReal), std::vector<Input>{x, y},
                                  hvDouble, hvReal, false);
    std::vector<boost::shared_ptr<Closure>> roots{
        Closure::build(Operation("plus", hvDouble, hvReal),
                       std::vector<Input>{t, gpucompiler::Literal::build(1)}, hvDouble, hvReal,
                       true),
        Closure::build(Operation("gt", hvDouble, hvReal),
                       std::vector<Input>{x, gpucompiler::Literal::build(100)}, hvLogical, hvReal,
                       true)};
    // Normalising comes before the function is made from the roots. The order in which the
    // function then lists its inputs is not taken for granted: callers ask xFirst().
    gk::normalizeAll(roots);
    function = std::make_unique<gpucompiler::SimpleFunction>(roots);
  }
  // Compares the nodes themselves, not their types, which are equal. Shapes and arrays must both
  // be arranged by this answer, or x's data would be read with y's shape.
  bool xFirst() const { return function->dataInputs.front().get() == x.get(); }
};

// The product of the dimensions: {5, 1, 7} gives 35, a list with no dimensions gives 1, and a zero
// among them gives 0.
std::size_t elementsOf(const gk::Extents& e) {
  std::size_t n = 1;
  for (const std::size_t d : e) n *= d;
  return n;
}

// Broadcasts and reductions through CudaKernel::run of shapes on the test driver: the words, the
// partials and the flags copied through device memory, the launch on the host build of the CUDA
// text, the partials combined on the host. Each gives the compiled C++ kernel's bits and flags.
TEST(CudaFakeValues, ShapedRunsGiveTheCompiledCppBits) {
  if (!haveNvrtc()) GTEST_SKIP() << "NVRTC not found: the CUDA kernels are not compiled";
  struct ShapedCase {
    gk::Extents x, y;
    // Left empty, it is of kind none and the case is a plain broadcast. Otherwise the kind is
    // followed by the dimension, counted from 0 and left out to reduce everything, and by true for
    // a sequential reduction.
    gk::Reduction reduction;
  };
  const std::vector<ShapedCase> cases = {
      {{40, 1}, {1, 30}, {}},                             // a column against a row
      {{3, 50}, {3, 1}, {}},                              // a short column, broadcast along rows
      {{5, 1, 7}, {1, 6, 7}, {}},                         // three dimensions
      {{40, 1000}, {1, 1}, {gk::ReductionKind::sum}},     // all of it, in three chunks
      {{40, 1000}, {1, 1}, {gk::ReductionKind::sum, 1}},  // along the rows
      {{40, 1000}, {1, 1}, {gk::ReductionKind::max, 0}},  // down the columns
      {{40, 1000}, {1, 1}, {gk::ReductionKind::prod, 1, true}},  // sequential
      {{40, 1000}, {1, 1}, {gk::ReductionKind::any}},
      {{40, 1}, {1, 1000}, {gk::ReductionKind::sum}},     // inputs that broadcast, all of it
      {{40, 1}, {1, 1000}, {gk::ReductionKind::max, 1}},  // along the rows of the broadcast
      {{5, 1, 7}, {1, 6, 7}, {gk::ReductionKind::sum, 2, true}},
  };
  const ShapedTriad f;
  std::vector<gk::KernelOptions> options(cases.size());
  std::vector<gk::KernelSource> sources;
  for (std::size_t k = 0; k < cases.size(); ++k) {
    options[k].inputShapes =
        f.xFirst() ? gk::Shapes{cases[k].x, cases[k].y} : gk::Shapes{cases[k].y, cases[k].x};
    options[k].reduction = cases[k].reduction;
    sources.push_back(gk::writeKernel(*f.function, gk::Target::cuda, options[k]));
  }
  const cudatest::HostBuilds host(sources);
  cudatest::driver().configure(nullptr);
  host.registerAll();
  gk::KernelCache cache(std::filesystem::path(), {});
  {
    const gk::CudaCompiler cuda(batchOptions());
    const std::vector<gk::CudaKernel> kernels = cuda.build(sources);
    std::mt19937 g(20270104);
    std::uniform_real_distribution<double> u(-4, 4);
    for (std::size_t k = 0; k < cases.size(); ++k) {
      SCOPED_TRACE("case " + std::to_string(k));
      std::vector<double> x(elementsOf(cases[k].x));
      std::vector<double> y(elementsOf(cases[k].y));
      for (double& v : x) v = u(g);
      for (double& v : y) v = u(g);
      // The other values lie between -4 and 4, so this is the one element of x above 100. The
      // smallest x here has 35 elements, so index 2 exists in each case.
      x[2] = 250;  // a check bit set
      const std::vector<const void*> in = f.xFirst() ? std::vector<const void*>{x.data(), y.data()}
                                                     : std::vector<const void*>{y.data(), x.data()};
      // An upper bound that needs no broadcast rule: {5, 1, 7} with {1, 6, 7} gives 35 * 42 = 1470
      // places for 210 results. The spare places keep their fill.
      const std::size_t size = x.size() * y.size();
      std::vector<double> cuda(size, -7), cpp(size, -7);
      std::vector<unsigned char> cudaCheck(size, 0xA5), cppCheck(size, 0xA5);
      void* cudaOut[] = {cuda.data(), cudaCheck.data()};
      void* cppOut[] = {cpp.data(), cppCheck.data()};
      const gk::RunResult onCuda =
          kernels[k].run(sources[k], options[k].inputShapes, cudaOut, in.data());
      gk::KernelOptions atOnce = options[k];
      // Compiled at once and waited for, so the run below is that of the compiled C++ kernel, the
      // one the test compares with.
      atOnce.compilePolicy = gk::CompilePolicy::atOnce;
      const gk::TieredKernel compiled = cache.tiered(*f.function, atOnce);
      compiled.waitCompiled();
      const gk::RunResult onCpp = compiled.run(options[k].inputShapes, cppOut, in.data());
      // Fatal, because the number of bytes compared below is worked out from these extents.
      ASSERT_EQ(onCpp.extents, onCuda.extents);
      EXPECT_EQ(onCpp.flags, onCuda.flags);
      const std::size_t results = elementsOf(onCpp.extents);
      // Compares bits, so a zero of the other sign counts as a difference. For a sum along the
      // rows of {40, 1000} that is 40 results, 320 bytes.
      EXPECT_EQ(0, std::memcmp(cpp.data(), cuda.data(), results * sizeof(double)));
      if (cases[k].reduction.kind == gk::ReductionKind::none) {
        // The whole arrays are compared, the places past the results included: a kernel that wrote
        // too far would disturb the 0xA5 there.
        EXPECT_EQ(cppCheck, cudaCheck);
        EXPECT_EQ(1, cudaCheck[2]);  // the column's third element is above 100
        EXPECT_EQ(x[0] * y[0] + 1, cuda[0]);
      } else {
        // Under a reduction the check comes back as a flag: bit 0 of a single word, set in each of
        // these cases by the 250 in x.
        EXPECT_EQ((std::vector<std::uint64_t>{1}), onCuda.flags);
      }
    }
    // The source of another kernel is refused, naming both.
    void* out[] = {nullptr, nullptr};
    // The arrays are null because the three calls below must throw before they touch one.
    const void* none[] = {nullptr, nullptr};
    EXPECT_THROW(kernels[0].run(sources[3], options[3].inputShapes, out, none),
                 std::invalid_argument);
    // A shaped kernel's flat run would read its words past the arrays: refused.
    EXPECT_THROW(kernels[0].run(4, out, none), std::logic_error);
    EXPECT_THROW(kernels[3].run(4, out, none), std::logic_error);
  }
  EXPECT_STREQ("", cudatest::driver().misuse());
}

// A reduction of complex values through CudaKernel::run: its partials are twice a real one's,
// all of them copied back, and the sums are the compiled C++ kernel's.
TEST(CudaFakeValues, ComplexReductionsGiveTheCompiledCppBits) {
  if (!haveNvrtc()) GTEST_SKIP() << "NVRTC not found: the CUDA kernels are not compiled";
  using gpucompiler::Closure;
  using gpucompiler::Input;
  using gpucompiler::Operation;
  const auto z = gpucompiler::Data::build(hvDouble, gpucompiler::hvComplex, true);
  std::vector<boost::shared_ptr<Closure>> roots{
      Closure::build(Operation("plus", hvDouble, gpucompiler::hvComplex),
                     std::vector<Input>{z, gpucompiler::Literal::build(1)}, hvDouble,
                     gpucompiler::hvComplex, true)};
  gk::normalizeAll(roots);
  const gpucompiler::SimpleFunction f(roots);
  const std::vector<gk::Reduction> reductions = {
      {gk::ReductionKind::sum}, {gk::ReductionKind::sum, 1}, {gk::ReductionKind::max, 0}};
  const gk::Extents shape = {40, 1000};
  std::vector<gk::KernelOptions> options(reductions.size());
  std::vector<gk::KernelSource> sources;
  for (std::size_t k = 0; k < reductions.size(); ++k) {
    options[k].inputShapes = {shape};
    options[k].reduction = reductions[k];
    sources.push_back(gk::writeKernel(f, gk::Target::cuda, options[k]));
  }
  const cudatest::HostBuilds host(sources);
  cudatest::driver().configure(nullptr);
  host.registerAll();
  gk::KernelCache cache(std::filesystem::path(), {});
  {
    const gk::CudaCompiler cuda(batchOptions());
    const std::vector<gk::CudaKernel> kernels = cuda.build(sources);
    std::mt19937 g(20270105);
    std::uniform_real_distribution<double> u(-4, 4);
    // A complex value is two doubles, the real part and then the imaginary one, so the 40000
    // elements take 80000.
    std::vector<double> x(2 * elementsOf(shape));
    for (double& v : x) v = u(g);
    const void* in[] = {x.data()};
    for (std::size_t k = 0; k < reductions.size(); ++k) {
      SCOPED_TRACE("reduction " + std::to_string(k));
      // Room for as many complex values as the input has, more than the 1, 40 or 1000 results of
      // the three reductions. Both arrays start with the same fill.
      std::vector<double> onCuda(2 * elementsOf(shape), -7), onCpp(onCuda);
      std::vector<double> cudaIndex(elementsOf(shape), -7), cppIndex(cudaIndex);
      void* cudaOut[] = {onCuda.data(), cudaIndex.data()};
      void* cppOut[] = {onCpp.data(), cppIndex.data()};
      const gk::RunResult a = kernels[k].run(sources[k], options[k].inputShapes, cudaOut, in);
      gk::KernelOptions atOnce = options[k];
      atOnce.compilePolicy = gk::CompilePolicy::atOnce;
      const gk::TieredKernel compiled = cache.tiered(f, atOnce);
      compiled.waitCompiled();
      const gk::RunResult b = compiled.run(options[k].inputShapes, cppOut, in);
      ASSERT_EQ(b.extents, a.extents);
      // Counted in doubles, two for each result: 80 for the sum along the rows, which has 40
      // results.
      const std::size_t results = 2 * elementsOf(b.extents);
      EXPECT_EQ(0, std::memcmp(onCpp.data(), onCuda.data(), results * sizeof(double)));
      // The comparison above would also pass if both kernels had left the same fill in place, so
      // the last imaginary part is checked against it separately.
      EXPECT_NE(-7, onCuda[results - 1]) << "the last result's imaginary part was not written";
    }
  }
  EXPECT_STREQ("", cudatest::driver().misuse());
}

}  // namespace
