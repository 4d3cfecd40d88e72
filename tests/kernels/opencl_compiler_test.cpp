// OpenClCompiler on the machine's OpenCL device: building, the failures it reports, running over
// host arrays and over the caller's buffers, and many threads at once.
#include <unistd.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gpucompiler/gpucompiler.hpp"
#include "gpucompiler/kernels.hpp"
#include "opencl_test_support.hpp"

#if defined(GPUCOMPILER_TEST_OPENCL_HEADERS)
// This has to stand before CL/cl.h, which reads it while it is parsed and declares the API up to
// that version: 120 means OpenCL 1.2, the language level the tests also look for in the build
// options.
#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include "kernels/compile/opencl_api.hpp"
#endif

namespace {

using gpucompiler::Closure;
using gpucompiler::Data;
using gpucompiler::Literal;
using gpucompiler::Operation;
using gpucompiler::SimpleFunction;
using gpucompiler::kernels::Argument;
using gpucompiler::kernels::ByteStore;
using gpucompiler::kernels::CompileError;
using gpucompiler::kernels::KernelCache;
using gpucompiler::kernels::KernelOptions;
using gpucompiler::kernels::KernelSource;
using gpucompiler::kernels::OpenClCompiler;
using gpucompiler::kernels::OpenClKernel;
using gpucompiler::kernels::OpenClOptions;
using gpucompiler::kernels::Target;
using gpucompiler::kernels::writeKernel;

constexpr auto kDouble = gpucompiler::hvDouble;
constexpr auto kReal = gpucompiler::hvReal;

// z = x .* y + 2 on doubles, y optionally read as a scalar.
KernelSource axpb(bool scalarY = false) {
  const auto x = Data::build(kDouble, kReal, true);
  const auto y = Data::build(kDouble, kReal, true);
  // The product is an inner closure, its last argument false, so it gets no buffer of its own. The
  // kernel's arguments are therefore three: z, x and y, in that order.
  const auto xy = Closure::build(Operation("times", kDouble, kReal), {x, y}, kDouble, kReal, false);
  const auto z = Closure::build(Operation("plus", kDouble, kReal), {xy, Literal::build(2)}, kDouble,
                                kReal, true);
  KernelOptions options;
  // The scalar is named by its node, so this must be the same handle that went into the graph, not
  // another Data of equal class. The kernel then reads y[0] for all rows.
  if (scalarY) options.scalarInputs = {y};
  return writeKernel(SimpleFunction(z), Target::opencl, options);
}

// A hand-written source of the library's layout: out[i] = in[i] * 3 on ints.
KernelSource handWritten(const std::string& body) {
  // Fills by hand the fields that writeKernel sets for the other sources. The body is spliced in
  // after the guard on i, so it needs no bounds check of its own and must end in a newline before
  // the closing brace.
  KernelSource source;
  source.target = Target::opencl;
  source.name = "triple";
  // The guard lets the global range be larger than n, for example when it is rounded up to whole
  // work groups: a work item past the end returns before the body touches either array.
  source.text =
      "__kernel void triple(const ulong n, __global int* out, __global const int* in)\n"
      "{\n  const size_t i = get_global_id(0);\n  if (i >= n) return;\n" +
      body + "}\n";
  // The entries follow the kernel's parameters after n, output first. Each gives the 4 bytes of an
  // OpenCL int, and neither is scalar.
  source.arguments = {
      Argument{true, Data::build(gpucompiler::hvInt32, kReal, true), "int", 4, false},
      Argument{false, Data::build(gpucompiler::hvInt32, kReal, true), "int", 4, false}};
  // The key does not depend on the body, so two sources from this function share key and name and
  // differ in their text alone. Tests that build several bodies need the text to count.
  source.key = "0123456789abcdef0123456789abcdef";
  source.openmp = false;
  return source;
}

TEST(OpenClCompiler, RunsOverHostArraysOfAnyLength) {
  GPUCOMPILER_REQUIRE_OPENCL();
  // The shared compiler is dereferenced here, so the requirement check above has to come first.
  OpenClCompiler& opencl = *opencl_test::compiler();
  EXPECT_FALSE(opencl.deviceName().empty());
  EXPECT_NE(std::string::npos, opencl.identity().find(opencl.deviceName()));
  EXPECT_NE(std::string::npos, opencl.buildOptions().find("-cl-std=CL1.2"));

  const KernelSource source = axpb();
  const OpenClKernel kernel = opencl.build(source);
  EXPECT_EQ(source.name, kernel.name());
  ASSERT_EQ(3U, kernel.arguments().size());

  // Lengths below, at and past the work-group size, and one that is prime.
  for (const std::size_t n : {std::size_t{1}, std::size_t{127}, std::size_t{128}, std::size_t{1000},
                              std::size_t{65537}}) {
    std::vector<double> x(n);
    std::vector<double> y(n);
    for (std::size_t i = 0; i < n; ++i) {
      // x is a multiple of 0.5 and y a whole number from -3 to 3, so products and sums are exact
      // and can be compared with equality, whether or not the device fuses them. For i = 8 this is
      // 4 * 2 + 2 = 10.
      x[i] = 0.5 * static_cast<double>(i);
      y[i] = 3.0 - static_cast<double>(i % 7);
    }
    std::vector<double> z(n + 1, -1.0);  // one past the end, which must stay untouched
    void* outputs[] = {z.data()};
    // dataInputs are in first use: x, then y.
    const void* inputs[] = {x.data(), y.data()};
    const std::vector<double> xBefore = x;
    const std::vector<double> yBefore = y;
    kernel.run(n, outputs, inputs);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(x[i] * y[i] + 2, z[i]) << "n " << n << " i " << i;
    EXPECT_EQ(-1.0, z[n]);
    // The inputs' arrays back read-only buffers: never written.
    EXPECT_EQ(xBefore, x);
    EXPECT_EQ(yBefore, y);
  }
  // No elements: nothing runs, no buffer is touched.
  double untouched = 7;
  void* outputs[] = {&untouched};
  // With n at 0 the input pointers may be null, so run must return before it tries to make a
  // buffer from them.
  const void* inputs[] = {nullptr, nullptr};
  kernel.run(0, outputs, inputs);
  EXPECT_EQ(7, untouched);
}

TEST(OpenClCompiler, ScalarInputsAreReadAsOneElement) {
  GPUCOMPILER_REQUIRE_OPENCL();
  const OpenClKernel kernel = opencl_test::compiler()->build(axpb(true));
  // Index 2 is y, because the output z comes first and x is used before y.
  ASSERT_TRUE(kernel.arguments()[2].scalar);
  const std::vector<double> x = {1, 2, 3, 4, 5};
  // A single double with nothing behind it: a kernel that indexed y by row would read past it.
  // Read as one element it gives 1 * -2 + 2 = 0 up to 5 * -2 + 2 = -8.
  const double y = -2;
  std::vector<double> z(x.size());
  void* outputs[] = {z.data()};
  const void* inputs[] = {x.data(), &y};
  kernel.run(x.size(), outputs, inputs);
  EXPECT_EQ((std::vector<double>{0, -2, -4, -6, -8}), z);
}

// Scalar terms, computed once per work group by its first work item and read by the others
// from local memory, give every element of every group (the last one partly filled) the values
// of the same operations in the host's double arithmetic.
TEST(OpenClCompiler, ScalarTermsGiveEveryElementItsValue) {
  GPUCOMPILER_REQUIRE_OPENCL();
  using Handle = boost::shared_ptr<Closure>;
  // Builds one operation on real doubles with a real double result. The flag is true only for the
  // root; the inner closures pass false, which leaves the kernel free to compute those that depend
  // on y alone as scalar terms.
  const auto op = [](const char* name, std::vector<gpucompiler::Input> inputs, bool output) {
    return Closure::build(Operation(name, kDouble, kReal), inputs, kDouble, kReal, output);
  };
  // Pairs a graph with the same formula in host arithmetic. Both are plain function pointers, so
  // the lambdas in the table may capture nothing; that is why op is handed to root as an argument.
  struct Case {
    const char* what;
    Handle (*root)(const decltype(op)&, const boost::shared_ptr<Data>& x,
                   const boost::shared_ptr<Data>& y);
    double (*expected)(double x, double y);
  };
  const Case cases[] = {
      {"x - (y * y + 0.5)",
       [](const decltype(op)& o, const boost::shared_ptr<Data>& x,
          const boost::shared_ptr<Data>& y) {
         // Everything but x depends on y alone. With y = 2.75 the term is 7.5625 + 0.5 = 8.0625,
         // so the first element, where x is -1000, becomes -1008.0625.
         return o("minus", {x, o("plus", {o("times", {y, y}, false), Literal::build(0.5)}, false)},
                  true);
       },
       [](double x, double y) { return x - (y * y + 0.5); }},
      // A term that reads the scalar directly, which the element closure reads too.
      {"(x + y) * (sqrt(y) * y)",
       [](const decltype(op)& o, const boost::shared_ptr<Data>& x,
          const boost::shared_ptr<Data>& y) {
         return o("times",
                  {o("plus", {x, y}, false), o("times", {o("sqrt", {y}, false), y}, false)}, true);
       },
       [](double x, double y) { return (x + y) * (std::sqrt(y) * y); }},
      // A term of terms.
      {"x / ((y - 1) * (y - 1))",
       [](const decltype(op)& o, const boost::shared_ptr<Data>& x,
          const boost::shared_ptr<Data>& y) {
         // d is built once and used for both factors, so one scalar closure feeds another. With y
         // = 2.75 it is 1.75 and the divisor is 3.0625.
         const Handle d = o("minus", {y, Literal::build(1)}, false);
         return o("rdivide", {x, o("times", {d, d}, false)}, true);
       },
       [](double x, double y) { return x / ((y - 1) * (y - 1)); }},
  };
  // 262221 elements, 77 more than a multiple of 128, so that the last work group is only partly
  // filled.
  const std::size_t n = 1024 * 128 * 2 + 77;
  std::vector<double> xs(n);
  for (std::size_t i = 0; i < n; ++i) xs[i] = 0.25 * static_cast<double>(i) - 1000.0;
  const double y = 2.75;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto x = Data::build(kDouble, kReal, true);
    const auto yData = Data::build(kDouble, kReal, true);
    KernelOptions options;
    options.scalarInputs = {yData};
    const KernelSource source =
        writeKernel(SimpleFunction(c.root(op, x, yData)), Target::opencl, options);
    // Without this check the test would also pass if the kernel computed the scalar part anew for
    // each element, and the path through local memory would go untested.
    ASSERT_NE(std::string::npos, source.text.find("_terms(&term0")) << source.text;
    const OpenClKernel kernel = opencl_test::compiler()->build(source);
    std::vector<double> out(n, -7);
    std::vector<const void*> inputs;
    // The input pointers are put in the order in which the source lists its arguments, found by
    // comparing nodes, so the test does not assume that x comes before y. The scalar gets the
    // address of one double.
    for (const Argument& argument : source.arguments) {
      if (argument.isOutput) continue;
      inputs.push_back(boost::get<boost::shared_ptr<Data>>(argument.node) == x
                           ? static_cast<const void*>(xs.data())
                           : static_cast<const void*>(&y));
    }
    void* outputs[] = {out.data()};
    kernel.run(n, outputs, inputs.data());
    std::size_t wrong = 0;
    // Mismatches are counted, so a kernel that is wrong everywhere gives one failure and not one
    // per element. OpenCL rounds these double operations correctly, hence the exact comparison
    // with the host.
    for (std::size_t i = 0; i < n; ++i) wrong += out[i] == c.expected(xs[i], y) ? 0U : 1U;
    EXPECT_EQ(0U, wrong);
    // The last element lies in the partly filled group; checked on its own, a failure prints both
    // values.
    EXPECT_EQ(c.expected(xs[n - 1], y), out[n - 1]);
  }
}

TEST(OpenClCompiler, ConstantsAndLogicalBytes) {
  GPUCOMPILER_REQUIRE_OPENCL();
  // Literal texts of every kind: whole, fractional, infinite, NaN, and 2^63 with its ".0".
  const auto x = Data::build(kDouble, kReal, true);
  // Six sums, two casts and one comparison become nine outputs of one kernel. Outputs follow the
  // order of the roots, so a root added here needs its pointer at the same place in the outputs
  // array below.
  std::vector<boost::shared_ptr<Closure>> roots;
  for (const double value : {0.5, -HUGE_VAL, std::nan(""), 9223372036854775808.0, 1e300, -0.0}) {
    roots.push_back(Closure::build(Operation("plus", kDouble, kReal), {x, Literal::build(value)},
                                   kDouble, kReal, true));
  }
  // A literal converted to an integer class rounds and saturates like any double.
  roots.push_back(Closure::build(Operation("cast", kDouble, kReal),
                                 gpucompiler::Input(Literal::build(2.5)), gpucompiler::hvInt32,
                                 kReal, true));
  // Minus infinity has to end at the smallest int8, -128. A bare C conversion of an out-of-range
  // double is undefined, so the kernel needs a saturating one.
  roots.push_back(Closure::build(Operation("cast", kDouble, kReal),
                                 gpucompiler::Input(Literal::build(-HUGE_VAL)), gpucompiler::hvInt8,
                                 kReal, true));
  // A logical element may be any non-zero byte in the host's buffer.
  const auto p = Data::build(gpucompiler::hvLogical, kReal, true);
  const auto q = Data::build(gpucompiler::hvLogical, kReal, true);
  // The bytes used below are 2 and 1. Both mean true, so the result must be 1; comparing the raw
  // bytes would give 0.
  roots.push_back(Closure::build(Operation("eq", gpucompiler::hvLogical, kReal), {p, q},
                                 gpucompiler::hvLogical, kReal, true));
  const KernelSource source = writeKernel(SimpleFunction(roots), Target::opencl);
  const OpenClKernel kernel = opencl_test::compiler()->build(source);

  const double xv[] = {1.25};
  const std::uint8_t pv[] = {2};
  const std::uint8_t qv[] = {1};
  double sums[6] = {};
  std::int32_t toInt32 = 0;
  std::int8_t toInt8 = 0;
  std::uint8_t equal = 0;
  void* outputs[] = {&sums[0], &sums[1], &sums[2], &sums[3], &sums[4],
                     &sums[5], &toInt32, &toInt8,  &equal};
  // Inputs go by first use over the roots: x in the sums, then p and q in the comparison.
  const void* inputs[] = {xv, pv, qv};
  kernel.run(1, outputs, inputs);
  EXPECT_EQ(1.75, sums[0]);
  EXPECT_EQ(-HUGE_VAL, sums[1]);
  // NaN compares unequal even to itself, so it needs isnan where the other sums use equality.
  EXPECT_TRUE(std::isnan(sums[2]));
  // Doubles near 2^63 lie 2048 apart, so adding 1.25 gives 2^63 again. The check is really on the
  // literal's text, which as an integer constant would not fit a signed 64-bit type.
  EXPECT_EQ(1.25 + 9223372036854775808.0, sums[3]);
  EXPECT_EQ(1.25 + 1e300, sums[4]);
  EXPECT_EQ(1.25, sums[5]);
  // 2.5 rounds half away from zero to 3; truncation or rounding half to even would both give 2.
  EXPECT_EQ(3, toInt32);
  EXPECT_EQ(-128, toInt8);
  EXPECT_EQ(1, equal);
}

TEST(OpenClCompiler, BuildsSeveralSourcesAsOneProgram) {
  GPUCOMPILER_REQUIRE_OPENCL();
  const KernelSource a = axpb(false);
  const KernelSource b = axpb(true);
  const KernelSource own = handWritten("  out[i] = in[i] * 3;\n");
  // The same source is passed twice, although a program can define a kernel name only once. The
  // result must still hold one kernel per source, in the order given.
  const auto kernels = opencl_test::compiler()->build(std::vector<KernelSource>{a, b, own, a});
  ASSERT_EQ(4U, kernels.size());
  EXPECT_EQ(a.name, kernels[0].name());
  EXPECT_EQ(b.name, kernels[1].name());
  EXPECT_EQ("triple", kernels[2].name());
  EXPECT_EQ(a.name, kernels[3].name());

  const double x[] = {1, 2};
  const double y[] = {10, 20};
  double z[2] = {};
  void* outputs[] = {z};
  const void* inputs[] = {x, y};
  // Kernel 1 reads y as a scalar, so both rows use y[0]: 1 * 10 + 2 = 12 and 2 * 10 + 2 = 22.
  // Kernel 3 on the same arrays uses y[1] for its second row, which tells the two apart.
  kernels[1].run(2, outputs, inputs);
  EXPECT_EQ(12, z[0]);
  EXPECT_EQ(22, z[1]);
  kernels[3].run(2, outputs, inputs);
  EXPECT_EQ(42, z[1]);  // 2 * 20 + 2

  const std::int32_t in[] = {-4, 5};
  std::int32_t out[2] = {};
  void* intOutputs[] = {out};
  const void* intInputs[] = {in};
  kernels[2].run(2, intOutputs, intInputs);
  EXPECT_EQ(-12, out[0]);
  EXPECT_EQ(15, out[1]);
}

TEST(OpenClCompiler, ReportsBuildFailuresWithTheLog) {
  GPUCOMPILER_REQUIRE_OPENCL();
  const KernelSource broken = handWritten("  out[i] = undeclared_thing(in[i]);\n");
  try {
    // Nothing is kept of the result, as the call must throw. The error has to carry a message, the
    // device compiler's log with the offending name, and the text exactly as it was given.
    opencl_test::compiler()->build(broken);
    FAIL() << "a broken source was built";
  } catch (const CompileError& e) {
    EXPECT_NE(std::string::npos, std::string(e.what()).find("does not build"));
    EXPECT_NE(std::string::npos, e.log().find("undeclared_thing")) << e.log();
    EXPECT_EQ(broken.text, e.source());
  }

  KernelSource missing = handWritten("  out[i] = in[i];\n");
  // This text compiles, so the failure comes only when a kernel of that name is looked up in the
  // program. It is still reported as a CompileError.
  missing.name = "not_in_the_text";
  EXPECT_THROW(opencl_test::compiler()->build(missing), CompileError);

  KernelSource cpp = axpb();
  // A source written for another target is a wrong argument by the caller and not a failed build,
  // hence the different exception type.
  cpp.target = Target::cpp;
  EXPECT_THROW(opencl_test::compiler()->build(cpp), std::invalid_argument);
}

TEST(OpenClCompiler, PicksTheDevice) {
  GPUCOMPILER_REQUIRE_OPENCL();
  const std::string name = opencl_test::compiler()->deviceName();
  OpenClOptions byNumber;
  // A string of digits is taken as a device's number, counted from 0. The comparison holds as long
  // as the shared compiler sits on the first device.
  byNumber.device = "0";
  EXPECT_EQ(name, OpenClCompiler(byNumber).deviceName());
  OpenClOptions byName;
  // Only the leading part of the name, a little over half: 6 characters of a name of 10. A partial
  // name must be enough to find the device.
  byName.device = name.substr(0, name.size() / 2 + 1);
  EXPECT_EQ(name, OpenClCompiler(byName).deviceName());

  OpenClOptions none;
  none.device = "no device is called this";
  try {
    OpenClCompiler compiler(none);
    FAIL() << "a device that does not exist was opened";
  } catch (const CompileError& e) {
    EXPECT_NE(std::string::npos, std::string(e.what()).find("no device is called this"))
        << e.what();
  }
  // The same options that make the constructor throw make available() answer false, without an
  // exception.
  EXPECT_FALSE(OpenClCompiler::available(none));
  OpenClOptions tooFar;
  tooFar.device = "999";
  EXPECT_THROW(OpenClCompiler{tooFar}, CompileError);

  // The environment chooses when the options do not.
  ASSERT_EQ(0, ::setenv("GPUCOMPILER_OPENCL_DEVICE", "998", 1));
  // The variable holds for the whole process and would reach later tests that use default options.
  // These checks are EXPECTs, so the test goes on to unset it even when one fails.
  EXPECT_FALSE(OpenClCompiler::available());
  EXPECT_THROW(OpenClCompiler{}, CompileError);
  ASSERT_EQ(0, ::unsetenv("GPUCOMPILER_OPENCL_DEVICE"));
  // The earlier refusal must not be remembered: the environment is read again for each question.
  EXPECT_TRUE(OpenClCompiler::available());
}

TEST(OpenClCompiler, RefusesLoadersItCannotTrustAndNamesWhatItTried) {
  OpenClOptions absent;
  // One absolute path and one bare library name, both absent. The message must list both, so that
  // a user sees where the loader was sought. No device is needed in this test, as it never gets
  // past loading.
  absent.libraries = {"/nonexistent/libOpenCL.so.1", "libgpucompiler-no-such-loader.so"};
  EXPECT_FALSE(OpenClCompiler::available(absent));
  try {
    OpenClCompiler compiler(absent);
    FAIL() << "no loader should load";
  } catch (const CompileError& e) {
    const std::string what = e.what();
    EXPECT_NE(std::string::npos, what.find("/nonexistent/libOpenCL.so.1")) << what;
    EXPECT_NE(std::string::npos, what.find("libgpucompiler-no-such-loader.so")) << what;
  }

  // A copy of a library that others may write is never loaded, whatever it holds.
  char directory[] = "/tmp/gpucompiler-opencl-test.XXXXXX";
  // mkdtemp writes the final name over the X's, so the template is a writable array and not a
  // pointer to a literal.
  ASSERT_NE(nullptr, ::mkdtemp(directory));
  const std::string path = std::string(directory) + "/libOpenCL.so.1";
  { std::ofstream(path) << "not a library"; }
  // Set by chmod because the umask would normally strip the write bits from a newly created file.
  ASSERT_EQ(0, ::chmod(path.c_str(), 0666));
  OpenClOptions writable;
  writable.libraries = {path};
  try {
    OpenClCompiler compiler(writable);
    FAIL() << "a library writable by others was loaded";
  } catch (const CompileError& e) {
    // The file is no library at all, so an attempt to load it would fail with other words. Finding
    // these shows that the permissions were checked first.
    EXPECT_NE(std::string::npos, std::string(e.what()).find("writable by group or others"))
        << e.what();
  }
  // One of another user, where the test may give one away.
  if (::geteuid() == 0) {
    // The write bits go away again, so that the owner is the only thing left to object to. Giving
    // a file to another user takes root, hence the condition above.
    ASSERT_EQ(0, ::chmod(path.c_str(), 0644));
    ASSERT_EQ(0, ::chown(path.c_str(), 65534, 65534));
    try {
      OpenClCompiler compiler(writable);
      FAIL() << "a library of another user was loaded";
    } catch (const CompileError& e) {
      EXPECT_NE(std::string::npos, std::string(e.what()).find("owned by another user")) << e.what();
    }
  }
  std::filesystem::remove_all(directory);
}

TEST(OpenClCompiler, KeepsProgramBinariesInTheKernelCache) {
  GPUCOMPILER_REQUIRE_OPENCL();
  char directory[] = "/tmp/gpucompiler-opencl-cache.XXXXXX";
  ASSERT_NE(nullptr, ::mkdtemp(directory));
  const KernelSource source = axpb();
  // Runs the kernel on three rows: 1 * 4 + 2 = 6, 2 * 5 + 2 = 12 and 3 * 6 + 2 = 20. A kernel
  // restored from a binary has to compute as well as load.
  const auto check = [](const OpenClKernel& kernel) {
    const double x[] = {1, 2, 3};
    const double y[] = {4, 5, 6};
    double z[3] = {};
    void* outputs[] = {z};
    const void* inputs[] = {x, y};
    kernel.run(3, outputs, inputs);
    EXPECT_EQ(6, z[0]);
    EXPECT_EQ(12, z[1]);
    EXPECT_EQ(20, z[2]);
  };
  {
    // The options hold only a pointer to the cache, so it is declared before the compiler and
    // destroyed after it.
    KernelCache cache(directory);
    OpenClOptions options;
    options.cache = &cache;
    const OpenClCompiler opencl(options);
    check(opencl.build(source));
    EXPECT_EQ(1U, cache.stats().compiles);
    // No kernel of the program is alive any more: the binary comes from the cache's memory.
    check(opencl.build(source));
    EXPECT_EQ(1U, cache.stats().compiles);
    EXPECT_EQ(1U, cache.stats().memoryHits);
  }
  // Walks the directory anew at each call, so it shows the entries as they are at that moment.
  const auto entries = [&] {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
      if (entry.path().extension() == ".kernel") found.push_back(entry.path());
    }
    return found;
  };
  ASSERT_EQ(1U, entries().size());
  {
    // Another cache on the directory, as in another process: the binary comes from the disk.
    KernelCache cache(directory);
    OpenClOptions options;
    options.cache = &cache;
    check(OpenClCompiler(options).build(source));
    // Counts belong to the cache object and start at zero, so no compile here means that the
    // binary was read from the file written by the first block.
    EXPECT_EQ(0U, cache.stats().compiles);
    EXPECT_EQ(1U, cache.stats().diskHits);
  }
  // A damaged entry is built again and replaced.
  { std::ofstream(entries().front(), std::ios::binary | std::ios::trunc) << "damaged"; }
  {
    // A new cache has nothing in memory and must read the damaged file. It counts one rejection
    // and one compile, and the kernel still gives the right results.
    KernelCache cache(directory);
    OpenClOptions options;
    options.cache = &cache;
    check(OpenClCompiler(options).build(source));
    EXPECT_EQ(1U, cache.stats().compiles);
    EXPECT_EQ(1U, cache.stats().rejected);
  }
  std::filesystem::remove_all(directory);
}

// A host's own store gets the key of the device, the build options and the text, and the
// program's text beside the binary; a build whose program is no longer alive takes what the store
// holds, and bytes the device does not take (another driver's, or damaged) are built afresh.
TEST(OpenClCompiler, KeepsProgramBinariesInAHostsOwnStore) {
  GPUCOMPILER_REQUIRE_OPENCL();
  const KernelSource source = axpb();
  std::map<std::string, std::vector<char>> kept;
  std::string keptSource;
  std::size_t asked = 0;
  std::size_t produced = 0;
  OpenClOptions options;
  // The cache option takes a store as well as a pointer to a KernelCache. The callback captures
  // the counters and the map by reference, so they are declared before the compiler that calls it.
  options.cache = ByteStore(
      [&](const std::string& key, const std::string& text, const ByteStore::Produce& produce) {
        ++asked;
        auto found = kept.find(key);
        // A hit returns without calling produce, which is what makes the binary; only a miss pays
        // for it.
        if (found != kept.end()) return found->second;
        ++produced;
        keptSource = text;
        // Since C++17 the right side of an assignment is evaluated first, so if produce throws, no
        // empty entry is left under the key.
        return kept[key] = produce();
      });
  const auto check = [](const OpenClKernel& kernel) {
    const double x[2] = {1, 2}, y[2] = {3, 4};
    double z[2] = {};
    void* outputs[] = {z};
    const void* inputs[] = {x, y};
    kernel.run(2, outputs, inputs);
    EXPECT_EQ(5, z[0]);
    EXPECT_EQ(10, z[1]);
  };
  const OpenClCompiler opencl(options);
  check(opencl.build(source));
  ASSERT_EQ(1U, kept.size());
  const std::string& key = kept.begin()->first;
  // A position of 0 means that the key begins with this text. A change of device or build options
  // therefore leads to another entry and never to a binary made for different settings.
  EXPECT_EQ(0U, key.find("OpenCL program binary\n" + opencl.identity() + "\n" +
                         opencl.buildOptions() + "\n"))
      << key;
  EXPECT_NE(std::string::npos, key.find(keptSource)) << "the key holds the program's text";
  EXPECT_NE(std::string::npos, keptSource.find(source.text));
  // No kernel of the program is alive any more: the binary comes from the store.
  check(opencl.build(source));
  EXPECT_EQ(2U, asked);
  EXPECT_EQ(1U, produced);
  const std::string damaged = "not a binary";
  // The bytes are replaced under the same key, so the next build finds them and has to cope with
  // what it gets.
  kept.begin()->second.assign(damaged.begin(), damaged.end());
  check(opencl.build(source));
  // The store was asked a third time but produce was not called again: the fresh build bypasses
  // the store, which keeps the damaged bytes.
  EXPECT_EQ(3U, asked);
  EXPECT_EQ(1U, produced);
}

// z = x .* y + c on doubles.
KernelSource axpc(double c) {
  const auto x = Data::build(kDouble, kReal, true);
  const auto y = Data::build(kDouble, kReal, true);
  const auto xy = Closure::build(Operation("times", kDouble, kReal), {x, y}, kDouble, kReal, false);
  // The constant becomes a literal in the kernel, not an input, so different values of c give
  // different sources and hence separate builds.
  return writeKernel(SimpleFunction(Closure::build(Operation("plus", kDouble, kReal),
                                                   {xy, Literal::build(c)}, kDouble, kReal, true)),
                     Target::opencl);
}

TEST(OpenClCompiler, BuildsFromManyThreadsAtOnce) {
  GPUCOMPILER_REQUIRE_OPENCL();
  // A constant of this process's own, so that every thread meets the same source unbuilt.
  const double shared = 1000.0 + static_cast<double>(::getpid() % 100000);
  std::vector<std::thread> threads;
  // Two slots for each of the four threads: thread t writes 2t and 2t + 1, so thread 3 writes 6
  // and 7. The slots are disjoint and the vector is never resized, so no lock is needed.
  std::vector<double> results(8, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&results, shared, t] {
      const OpenClKernel common = opencl_test::compiler()->build(axpc(shared));
      // Adds 1 to 4 to the shared constant, so no two threads ask for the same source here, while
      // the build above is the same for all four.
      const OpenClKernel own = opencl_test::compiler()->build(axpc(shared + t + 1));
      const double x[] = {2};
      const double y[] = {3};
      const void* inputs[] = {x, y};
      void* first[] = {&results[2 * static_cast<std::size_t>(t)]};
      void* second[] = {&results[2 * static_cast<std::size_t>(t) + 1]};
      common.run(1, first, inputs);
      own.run(1, second, inputs);
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) {
    // 2 * 3 + c, with c a whole number, is exact in a double. The results are read only after the
    // joins.
    EXPECT_EQ(6 + shared, results[2 * static_cast<std::size_t>(t)]);
    EXPECT_EQ(6 + shared + t + 1, results[2 * static_cast<std::size_t>(t) + 1]);
  }
}

TEST(OpenClCompiler, RunsFromManyThreadsAtOnce) {
  GPUCOMPILER_REQUIRE_OPENCL();
  // One kernel object serves all eight threads. OpenCL stores arguments in the cl_kernel, and
  // setting them on one object from several threads at once is not allowed, so run has to keep
  // concurrent calls apart.
  const OpenClKernel kernel = opencl_test::compiler()->build(axpb());
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&kernel, &failures, t] {
      for (int round = 0; round < 20; ++round) {
        // Lengths from 300 to 307, different in each thread, so a call that picked up another
        // thread's n or buffers would show in the results. Thread 3 in round 5 expects 3 * 5 + 2 =
        // 17 in each element.
        const std::size_t n = 300 + static_cast<std::size_t>(t);
        std::vector<double> x(n, static_cast<double>(t));
        std::vector<double> y(n, static_cast<double>(round));
        std::vector<double> z(n);
        void* outputs[] = {z.data()};
        const void* inputs[] = {x.data(), y.data()};
        kernel.run(n, outputs, inputs);
        for (const double v : z)
          failures[static_cast<std::size_t>(t)] += v == t * round + 2 ? 0 : 1;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(std::vector<int>(8, 0), failures);
}

#if defined(GPUCOMPILER_TEST_OPENCL_HEADERS)

// The constants the loader declares by hand are those of the Khronos headers.
static_assert(gpucompiler::kernels::detail::cl::kSuccess == CL_SUCCESS);
static_assert(gpucompiler::kernels::detail::cl::kDeviceNotFound == CL_DEVICE_NOT_FOUND);
static_assert(gpucompiler::kernels::detail::cl::kBuildProgramFailure == CL_BUILD_PROGRAM_FAILURE);
static_assert(gpucompiler::kernels::detail::cl::kTrue == CL_TRUE);
static_assert(gpucompiler::kernels::detail::cl::kPlatformVersion == CL_PLATFORM_VERSION);
static_assert(gpucompiler::kernels::detail::cl::kPlatformName == CL_PLATFORM_NAME);
static_assert(gpucompiler::kernels::detail::cl::kDeviceTypeAll == CL_DEVICE_TYPE_ALL);
static_assert(gpucompiler::kernels::detail::cl::kDeviceSingleFpConfig ==
              CL_DEVICE_SINGLE_FP_CONFIG);
static_assert(gpucompiler::kernels::detail::cl::kDeviceName == CL_DEVICE_NAME);
static_assert(gpucompiler::kernels::detail::cl::kDeviceVendor == CL_DEVICE_VENDOR);
static_assert(gpucompiler::kernels::detail::cl::kDriverVersion == CL_DRIVER_VERSION);
static_assert(gpucompiler::kernels::detail::cl::kDeviceVersion == CL_DEVICE_VERSION);
static_assert(gpucompiler::kernels::detail::cl::kDeviceExtensions == CL_DEVICE_EXTENSIONS);
static_assert(gpucompiler::kernels::detail::cl::kFpCorrectlyRoundedDivideSqrt ==
              CL_FP_CORRECTLY_ROUNDED_DIVIDE_SQRT);
static_assert(gpucompiler::kernels::detail::cl::kMemWriteOnly == CL_MEM_WRITE_ONLY);
static_assert(gpucompiler::kernels::detail::cl::kMemReadOnly == CL_MEM_READ_ONLY);
static_assert(gpucompiler::kernels::detail::cl::kMemUseHostPtr == CL_MEM_USE_HOST_PTR);
static_assert(gpucompiler::kernels::detail::cl::kMapRead == CL_MAP_READ);
static_assert(gpucompiler::kernels::detail::cl::kMemSize == CL_MEM_SIZE);
static_assert(gpucompiler::kernels::detail::cl::kMemContext == CL_MEM_CONTEXT);
static_assert(gpucompiler::kernels::detail::cl::kProgramBinarySizes == CL_PROGRAM_BINARY_SIZES);
static_assert(gpucompiler::kernels::detail::cl::kProgramBinaries == CL_PROGRAM_BINARIES);
static_assert(gpucompiler::kernels::detail::cl::kProgramBuildLog == CL_PROGRAM_BUILD_LOG);
// Widths count as well as values: the loader's own types stand in for these in calls to the OpenCL
// library, and a different size would break the calling convention.
static_assert(sizeof(gpucompiler::kernels::detail::cl::Int) == sizeof(cl_int));
static_assert(sizeof(gpucompiler::kernels::detail::cl::Bitfield) == sizeof(cl_bitfield));

// Every program, kernel and buffer the compiler makes holds its context; once they are gone, the
// context's count is back where it was. (The sanitizer builds leave pocl's own memory unchecked,
// so this is where a missing release shows.)
TEST(OpenClCompiler, ReleasesWhatItMakes) {
  GPUCOMPILER_REQUIRE_OPENCL();
  char directory[] = "/tmp/gpucompiler-opencl-release.XXXXXX";
  ASSERT_NE(nullptr, ::mkdtemp(directory));
  KernelCache cache(directory);
  OpenClOptions options;
  options.cache = &cache;
  // A compiler of the test's own, so that work done through the shared one does not move the
  // count.
  const OpenClCompiler opencl(options);
  const auto references = [&] {
    cl_uint count = 0;
    EXPECT_EQ(CL_SUCCESS, clGetContextInfo(opencl.context(), CL_CONTEXT_REFERENCE_COUNT,
                                           sizeof count, &count, nullptr));
    return count;
  };
  // Taken once the compiler exists, so that whatever it holds for its own lifetime is part of the
  // baseline.
  const cl_uint before = references();
  {
    const OpenClKernel kernel = opencl.build(axpb());
    EXPECT_GT(references(), before);
    const double x[] = {1, 2};
    const double y[] = {3, 4};
    double z[2] = {};
    void* outputs[] = {z};
    const void* inputs[] = {x, y};
    kernel.run(2, outputs, inputs);
    EXPECT_EQ(10, z[1]);
    const auto batch = opencl.build(std::vector<KernelSource>{axpb(true), axpc(5)});
    // The failing build belongs in this block too: a program that was created but did not build
    // must also be given back before the count is compared.
    EXPECT_THROW(opencl.build(handWritten("  out[i] = undeclared_thing(in[i]);\n")), CompileError);
  }
  EXPECT_EQ(before, references());
  // From the cache's binary this time.
  { const OpenClKernel again = opencl.build(axpb()); }
  EXPECT_EQ(1U, cache.stats().memoryHits);
  EXPECT_EQ(before, references());
  std::filesystem::remove_all(directory);
}

TEST(OpenClCompiler, RunsOverTheCallersBuffers) {
  GPUCOMPILER_REQUIRE_OPENCL();
  OpenClCompiler& opencl = *opencl_test::compiler();
  const OpenClKernel kernel = opencl.build(axpb());
  constexpr std::size_t n = 300;
  std::vector<double> x(n);
  std::vector<double> y(n);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = static_cast<double>(i);
    y[i] = 0.25;
  }
  cl_int status = CL_SUCCESS;
  auto buffer = [&](std::size_t bytes, void* host) {
    // CL_MEM_COPY_HOST_PTR is an error with a null pointer, so the flag is set only where there is
    // data to copy. The output buffer starts without defined contents.
    cl_mem mem = clCreateBuffer(
        opencl.context(),
        host != nullptr ? CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR : CL_MEM_READ_WRITE, bytes, host,
        &status);
    EXPECT_EQ(CL_SUCCESS, status);
    return mem;
  };
  cl_mem xs = buffer(n * sizeof(double), x.data());
  cl_mem ys = buffer(n * sizeof(double), y.data());
  cl_mem zs = buffer(n * sizeof(double), nullptr);
  const cl_mem outputs[] = {zs};
  const cl_mem inputs[] = {xs, ys};
  kernel.run(n, outputs, inputs);
  std::vector<double> z(n);
  // CL_TRUE makes the read blocking, so z is filled before the loop looks at it.
  ASSERT_EQ(CL_SUCCESS, clEnqueueReadBuffer(opencl.queue(), zs, CL_TRUE, 0, n * sizeof(double),
                                            z.data(), 0, nullptr, nullptr));
  for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(x[i] * 0.25 + 2, z[i]);

  // Too small a buffer, or one of another context, is refused before anything runs.
  const cl_mem small[] = {xs, ys};
  // 301 doubles need 2408 bytes and the buffers hold 2400.
  EXPECT_THROW(kernel.run(n + 1, outputs, small), std::invalid_argument);
  cl_device_id device = nullptr;
  // The second context is made on the queue's own device, and its buffer has the right size, so
  // the context is the only reason left to refuse it.
  ASSERT_EQ(CL_SUCCESS, clGetCommandQueueInfo(opencl.queue(), CL_QUEUE_DEVICE, sizeof device,
                                              &device, nullptr));
  cl_context other = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &status);
  ASSERT_EQ(CL_SUCCESS, status);
  cl_mem foreign = clCreateBuffer(other, CL_MEM_READ_WRITE, n * sizeof(double), nullptr, &status);
  ASSERT_EQ(CL_SUCCESS, status);
  const cl_mem foreignOutputs[] = {foreign};
  try {
    kernel.run(n, foreignOutputs, inputs);
    FAIL() << "a buffer of another context was used";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string::npos, std::string(e.what()).find("another context")) << e.what();
  }
  clReleaseMemObject(foreign);
  clReleaseContext(other);
  clReleaseMemObject(xs);
  clReleaseMemObject(ys);
  clReleaseMemObject(zs);
}

#endif

}  // namespace
