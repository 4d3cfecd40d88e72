// Whole kernels as a host uses them: trees normalised by normalizeAll, several outputs, scalar
// inputs, OpenMP; and the element library's compile-time refusal of complex integers.
#include <cmath>
#include <complex>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpucompiler/gpucompiler.hpp"
#include "gpucompiler/kernels.hpp"
#include "kernel_test_support.hpp"
#include "sample_function.hpp"

namespace {

using namespace gpucompiler;
namespace gk = gpucompiler::kernels;
using Inputs = std::vector<Input>;
using Roots = std::vector<boost::shared_ptr<Closure>>;

// The entry points into the loaded object, so `so` has to outlive each call made through it. A
// missing symbol throws in symbol() instead of coming back as null.
gk::HostKernelEntry load(const kerneltest::SharedObject& so, const gk::KernelSource& k) {
  return reinterpret_cast<gk::HostKernelEntry>(so.symbol(k.name));
}

// ASSERT_EQ leaves only this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE;
// without that a test would go on to load a kernel.so that was not built. The file names are
// fixed: a second call on the same scratch directory would replace the first kernel.
void compileOrFail(const kerneltest::Scratch& scratch, const std::string& text,
                   const std::vector<std::string>& flags = {}) {
  scratch.write("kernel.cpp", text);
  const auto result = kerneltest::compileShared(scratch, "kernel.cpp", flags, "kernel.so");
  ASSERT_EQ(0, result.exitCode) << result.output.substr(0, 20000);
}

// times(single x, 2) in double complex, normalised: complex(cast(x)) .* complex(2); and in the
// same function (y + x) / 2 in int8 of a single-precision sum of int16 y and x.
TEST(KernelRun, NormalisedTreesWithSeveralRoots) {
  auto x = Data::build(hvSingle, hvReal, true);
  auto y = Data::build(hvInt16, hvReal, true);
  auto z = Closure::build(Operation("times", hvDouble, hvComplex), Inputs{x, Literal::build(2)},
                          hvDouble, hvComplex, true);
  // The last argument is false: the sum is no output and gets no buffer, it exists only inside the
  // expression of s.
  auto sum =
      Closure::build(Operation("plus", hvSingle, hvReal), Inputs{y, x}, hvSingle, hvReal, false);
  auto s = Closure::build(Operation("rdivide", hvInt8, hvReal), Inputs{sum, Literal::build(2)},
                          hvInt8, hvReal, true);
  // Both roots go into one call, and before SimpleFunction is built, so that the kernel is written
  // from trees whose class conversions are already in place.
  gk::normalizeAll({z, s});
  const SimpleFunction f(Roots{z, s});
  const gk::KernelSource k = gk::writeKernel(f, gk::Target::cpp);
  // z is the first root and uses only x, hence x comes before y, although y is the first operand
  // of the sum. An ASSERT, because the next two lines index up to 3.
  ASSERT_EQ(4u, k.arguments.size());  // z, s; then x and y in their first use
  EXPECT_EQ("float", k.arguments[2].typeName);
  EXPECT_EQ("short", k.arguments[3].typeName);

  kerneltest::Scratch scratch;
  ASSERT_NO_FATAL_FAILURE(compileOrFail(scratch, k.text));
  kerneltest::SharedObject so(scratch.path("kernel.so"));
  const std::vector<float> xs = {1.5f, -0.25f, 300.0f};
  const std::vector<short> ys = {3, -7, 30000};
  std::vector<std::complex<double>> zs(3);
  std::vector<signed char> ss(3);
  // Both arrays are untyped, so the compiler cannot check them: outputs follow the order of the
  // roots, inputs that of k.arguments after the outputs, with the element types named there.
  void* outputs[] = {zs.data(), ss.data()};
  const void* inputs[] = {xs.data(), ys.data()};
  load(so, k)(0, 3, outputs, inputs);
  // Exact comparison is right here: 1.5, -0.25 and 300 and their doubles are all representable in
  // binary.
  EXPECT_EQ(std::complex<double>(3, 0), zs[0]);
  EXPECT_EQ(std::complex<double>(-0.5, 0), zs[1]);
  EXPECT_EQ(std::complex<double>(600, 0), zs[2]);
  // The sum is converted to int8 before the division: 4.5 -> 5, 5 / 2 -> 3; -7.25 -> -7,
  // -7 / 2 -> -4; 30300 -> 127, 127 / 2 -> 64.
  EXPECT_EQ(3, ss[0]);
  // Halves round away from zero: 2.5 to 3, -3.5 to -4. This row gives -4 in either order, as -7.25
  // / 2 is -3.625; the first and third rows tell the orders apart, since dividing first would give
  // 2 (from 2.25) and 127 (from 15150).
  EXPECT_EQ(-4, ss[1]);
  EXPECT_EQ(64, ss[2]);
}

TEST(KernelRun, ScalarInputIsReadOnceForEveryIndex) {
  auto x = Data::build(hvDouble, hvReal, true);
  auto w = Data::build(hvDouble, hvReal, true);
  auto r =
      Closure::build(Operation("times", hvDouble, hvReal), Inputs{x, w}, hvDouble, hvReal, true);
  const SimpleFunction f(r);
  gk::KernelOptions options;
  // x and w are built alike; only this entry, the same Data object that stands in the tree, makes
  // w a scalar.
  options.scalarInputs = {w};
  const gk::KernelSource k = gk::writeKernel(f, gk::Target::cpp, options);
  kerneltest::Scratch scratch;
  ASSERT_NO_FATAL_FAILURE(compileOrFail(scratch, k.text));
  kerneltest::SharedObject so(scratch.path("kernel.so"));
  const std::vector<double> xs = {1, 2, 3, 4};
  const double scale = -2;
  std::vector<double> out(4);
  void* outputs[] = {out.data()};
  // The scalar is passed by the address of a single double. A kernel that indexed it like xs would
  // read past `scale` from the second element on.
  const void* inputs[] = {xs.data(), &scale};
  load(so, k)(0, 4, outputs, inputs);
  EXPECT_EQ((std::vector<double>{-2, -4, -6, -8}), out);
}

TEST(KernelRun, OpenmpKernel) {
  const auto sample = kerneltest::sampleFunction();
  gk::normalizeAll(sample.roots);
  const SimpleFunction f(sample.roots);
  gk::KernelOptions options;
  options.openmp = true;
  const gk::KernelSource k = gk::writeKernel(f, gk::Target::cpp, options);
  // Without this check a kernel that ignored the option would still compute the right values in a
  // serial loop and pass.
  ASSERT_TRUE(k.openmp);
  kerneltest::Scratch scratch;
  // compileShared itself adds only -fopenmp-simd, which starts no threads, so -fopenmp has to be
  // given here.
  ASSERT_NO_FATAL_FAILURE(compileOrFail(scratch, k.text, {"-fopenmp"}));
#if defined(GPUCOMPILER_TEST_THREAD_SANITIZER)
  // The skip stands after the compilation, so that part is still tested in a ThreadSanitizer
  // build.
  GTEST_SKIP() << "compiled only: the OpenMP runtime is not instrumented for ThreadSanitizer";
#else
  kerneltest::SharedObject so(scratch.path("kernel.so"), true);
  const std::size_t n = 1000;
  std::vector<int> xs(n);
  std::vector<double> ws(n);
  for (std::size_t i = 0; i < n; ++i) {
    // xs runs through -3 to 3 and every fifth weight is zero. The periods 7 and 5 share no factor,
    // so each x meets a zero and a nonzero weight within the first 35 elements.
    xs[i] = static_cast<int>(i % 7) - 3;
    ws[i] = i % 5 == 0 ? 0.0 : 0.5;
  }
  std::vector<double> ys(n);
  std::vector<unsigned char> bs(n);
  void* outputs[] = {ys.data(), bs.data()};
  const void* inputs[] = {xs.data(), ws.data()};
  load(so, k)(0, n, outputs, inputs);
  for (std::size_t i = 0; i < n; ++i) {
    // For i = 0, x is -3 and w is 0, so y is exp(0) + 2 = 3 and the second output is 0.
    // ASSERT_DOUBLE_EQ allows a few units in the last place, as the kernel's exp need not round
    // like std::exp.
    const double y = std::exp(xs[i] * ws[i]) + 2;
    ASSERT_DOUBLE_EQ(y, ys[i]) << i;
    ASSERT_EQ(ws[i] != 0 ? 1 : 0, bs[i]) << i;  // and(y, w): y is never 0
  }
#endif
}

// Complex values of an integer class stop the compilation with a message naming the class.
TEST(ElementLibraryCompile, ComplexIntegerNamesTheClass) {
  // `type` is the parameter's type, `use` the expression that has to be refused, `expected` the
  // class as the message names it. In the two rows with double the complex integer appears only as
  // the target of convert.
  const struct {
    gk::Target target;
    const char* type;
    const char* use;
    const char* expected;
  } cases[] = {
      {gk::Target::cpp, "std::complex<int>", "plus(a, a)", "complex int32"},
      {gk::Target::cpp, "std::complex<short>", "abs(a)", "complex int16"},
      {gk::Target::cpp, "double", "convert<std::complex<unsigned char> >(a)", "complex uint8"},
      {gk::Target::cuda, "longlong2", "times(a, a)", "complex int64"},
      {gk::Target::cuda, "double", "convert<uint2 >(a)", "complex uint32"},
  };
  for (const auto& c : cases) {
    kerneltest::Scratch scratch;
    // The CUDA library goes through the host C++ compiler too, behind a shim header, so these rows
    // need no nvcc.
    const bool cuda = c.target == gk::Target::cuda;
    std::string text = cuda ? "#include \"cuda_host_shim.hpp\"\n"
                            : "#include <cstddef>\n#define GPUCOMPILER_KERNEL_USES_COMPLEX 1\n";
    // The first row gives void use(std::complex<int> const a) { (void)plus(a, a); }. It stands in
    // the library's own namespace so that plus, abs and convert are found unqualified, and it is
    // no template, so the calls are instantiated although nobody calls use.
    text += std::string(gk::elementLibrary(c.target)) +
            "namespace gpucompiler_elements {\nvoid use(" + c.type + " const a) {\n  (void)" +
            c.use + ";\n}\n}\n";
    scratch.write("bad.cpp", text);
    const auto result =
        kerneltest::run({kerneltest::tools().cxx, "-std=c++17", "-fsyntax-only", "-I",
                         GPUCOMPILER_TEST_SOURCE_DIR, scratch.path("bad.cpp")});
    // A nonzero exit alone proves little: a typing error, or a compiler that did not start (-1),
    // gives one as well. The two searches below tie the failure to the intended message.
    EXPECT_NE(0, result.exitCode) << c.type << " " << c.use;
    EXPECT_NE(std::string::npos, result.output.find("values are not supported")) << result.output;
    EXPECT_NE(std::string::npos, result.output.find(c.expected)) << result.output;
  }
}

}  // namespace
