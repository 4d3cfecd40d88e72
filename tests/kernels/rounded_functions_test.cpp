// The accuracy contract of the C++ kernels' rounded functions, compiled with HostCompiler's flags
// (vectorised, from the vector math library where it is installed): every result within 1 ulp of
// the correctly rounded value by default and within 3.5 ulp with KernelOptions::fastMath, the
// values the functions give exactly, and an element's value the same wherever the loop puts it.
// The reference is the C library's long double function for double and its double function for
// single, some bits more precise than the result.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpucompiler/gpucompiler.hpp"
#include "gpucompiler/kernels.hpp"
#include "kernel_test_support.hpp"
#include "library_parts.hpp"

namespace {

using namespace gpucompiler;  // NOLINT(google-build-using-namespace)
namespace gk = gpucompiler::kernels;
using Reference = std::function<long double(long double, long double)>;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A function of the table: its operation, arity, the reference, and the inputs it is tried on
// (uniform in [lo, hi), or spread over the exponents from lo to hi where `logarithmic`).
struct Function {
  const char* name;
  int arity;
  Reference reference;
  double lo, hi;
  bool logarithmic = false;
  double lo2 = 0, hi2 = 0;  // the second operand's range
};

std::vector<Function> functions(bool single) {
  const double e = single ? 88 : 709;
  return {
      {"exp", 1, [](long double x, long double) { return expl(x); }, -e - 15, e},
      {"log", 1, [](long double x, long double) { return logl(x); }, -300, 300, true},
      {"log2", 1, [](long double x, long double) { return log2l(x); }, -300, 300, true},
      {"log10", 1, [](long double x, long double) { return log10l(x); }, -300, 300, true},
      {"sin", 1, [](long double x, long double) { return sinl(x); }, -1e5, 1e5},
      {"cos", 1, [](long double x, long double) { return cosl(x); }, -1e5, 1e5},
      {"tan", 1, [](long double x, long double) { return tanl(x); }, -1e4, 1e4},
      {"asin", 1, [](long double x, long double) { return asinl(x); }, -1, 1},
      {"acos", 1, [](long double x, long double) { return acosl(x); }, -1, 1},
      {"atan", 1, [](long double x, long double) { return atanl(x); }, -1e4, 1e4},
      {"sinh", 1, [](long double x, long double) { return sinhl(x); }, -e, e},
      {"cosh", 1, [](long double x, long double) { return coshl(x); }, -e, e},
      {"tanh", 1, [](long double x, long double) { return tanhl(x); }, -20, 20},
      {"atan2", 2, [](long double y, long double x) { return atan2l(y, x); }, -1e3, 1e3, false,
       -1e3, 1e3},
      {"hypot", 2, [](long double x, long double y) { return hypotl(x, y); }, -1e150, 1e150, false,
       -1e150, 1e150},
      {"power", 2, [](long double x, long double y) { return powl(x, y); }, 0, 50, false, -30, 30},
  };
}

// The inputs of a function, the same for every run.
std::vector<double> inputs(const Function& f, bool second, bool single, std::size_t n) {
  std::mt19937_64 random(second ? 7 : 11);
  const double lo = second ? f.lo2 : f.lo, hi = second ? f.hi2 : f.hi;
  std::uniform_real_distribution<double> uniform(lo, hi);
  std::vector<double> values(n);
  for (double& v : values) {
    if (f.logarithmic) {
      const double exponent = single ? uniform(random) / 8 : uniform(random);
      v = std::pow(10.0, exponent);
    } else {
      v = uniform(random);
    }
    if (single) v = static_cast<float>(v);
  }
  return values;
}

// The kernel y = f(x) or f(x, w) of one class.
gk::KernelSource kernelOf(const Function& f, hvClassID c, bool fast) {
  std::vector<Input> operands{Data::build(c, hvReal, true)};
  if (f.arity == 2) operands.emplace_back(Data::build(c, hvReal, true));
  auto y = Closure::build(Operation(f.name, c, hvReal), operands, c, hvReal, true);
  gk::KernelOptions options;
  options.fastMath = fast;
  return gk::writeKernel(SimpleFunction(y), gk::Target::cpp, options);
}

// The distance of `got` from the exact value `reference`, in units of the last place of T there.
template <class T>
long double ulpError(T got, long double reference) {
  if (std::isnan(reference)) return std::isnan(got) ? 0 : kInf;
  const T rounded = static_cast<T>(reference);
  if (std::isinf(rounded)) return got == rounded ? 0 : kInf;
  const T magnitude = std::fabs(rounded);
  const long double ulp =
      static_cast<long double>(std::nextafter(magnitude, std::numeric_limits<T>::infinity())) -
      static_cast<long double>(magnitude);
  return std::fabs(static_cast<long double>(got) - reference) / ulp;
}

// Every kernel of a contract, compiled into one object with the compiler's flags. The first text
// asks for every function (the kernels of one translation unit take them from its first library).
class Compiled {
 public:
  explicit Compiled(bool fast) {
    for (const bool single : {false, true}) {
      for (const Function& f : functions(single)) {
        sources_.push_back(kernelOf(f, single ? hvSingle : hvDouble, fast));
      }
    }
    std::string text = fast ? "#define GPUCOMPILER_KERNEL_FAST_MATH 1\n" : "";
    text += kerneltest::everyMathFunction();
    for (const gk::KernelSource& source : sources_) text += source.text;
    scratch_.write("rounded.cpp", text);
    const auto result = kerneltest::compileShared(
        scratch_, "rounded.cpp", gk::HostCompiler().flags(gk::KernelSource{}), "rounded.so");
    if (result.exitCode != 0) {
      output_ = result.output.substr(0, 20000);
      return;
    }
    object_ = std::make_unique<kerneltest::SharedObject>(scratch_.path("rounded.so"));
  }
  const std::string& failure() const { return output_; }
  gk::HostKernelEntry entry(std::size_t k) const {
    return reinterpret_cast<gk::HostKernelEntry>(object_->symbol(sources_[k].name));
  }

 private:
  kerneltest::Scratch scratch_;
  std::vector<gk::KernelSource> sources_;
  std::unique_ptr<kerneltest::SharedObject> object_;
  std::string output_;
};

// Runs a kernel of T over inputs given as doubles.
template <class T>
std::vector<T> run(gk::HostKernelEntry entry, const std::vector<double>& x,
                   const std::vector<double>& w) {
  std::vector<T> xs(x.begin(), x.end()), ws(w.begin(), w.end()), ys(x.size());
  void* outputs[] = {ys.data()};
  const void* ins[] = {xs.data(), ws.data()};
  entry(0, x.size(), outputs, ins);
  return ys;
}

template <class T>
void checkContract(const Compiled& compiled, std::size_t first, double bound) {
  const bool single = sizeof(T) == sizeof(float);
  const std::vector<Function> table = functions(single);
  for (std::size_t k = 0; k < table.size(); ++k) {
    const Function& f = table[k];
    const std::size_t n = 20000;
    const std::vector<double> x = inputs(f, false, single, n);
    const std::vector<double> w =
        f.arity == 2 ? inputs(f, true, single, n) : std::vector<double>(n, 0.0);
    const std::vector<T> y = run<T>(compiled.entry(first + k), x, w);
    long double worst = 0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const long double error = ulpError<T>(y[i], f.reference(x[i], w[i]));
      if (error > worst) {
        worst = error;
        at = i;
      }
    }
    // The reference itself is off by far less than a thousandth of an ulp of the result.
    EXPECT_LE(worst, bound + 1e-3) << f.name << (single ? " single" : " double")
                                   << " at x = " << x[at] << ", w = " << w[at] << ": " << y[at];
  }
}

TEST(RoundedFunctions, WithinOneUlpByDefault) {
  const Compiled compiled(false);
  ASSERT_EQ("", compiled.failure());
  checkContract<double>(compiled, 0, 1.0);
  checkContract<float>(compiled, functions(false).size(), 1.0);
}

TEST(RoundedFunctions, WithinThreeAndAHalfUlpWithFastMath) {
  const Compiled compiled(true);
  ASSERT_EQ("", compiled.failure());
  checkContract<double>(compiled, 0, 3.5);
  checkContract<float>(compiled, functions(false).size(), 3.5);
}

// Exact values, each expected value first: the functions' special cases and the results that are
// representable.
TEST(RoundedFunctions, ExactWhereTheValueIsExact) {
  const Compiled compiled(false);
  ASSERT_EQ("", compiled.failure());
  struct Case {
    double expected;
    const char* name;
    double x, w;
  };
  const Case cases[] = {
      {1, "exp", 0, 0},
      {kInf, "exp", kInf, 0},
      {0, "exp", -kInf, 0},
      {0, "log", 1, 0},
      {-kInf, "log", 0, 0},
      {kInf, "log", kInf, 0},
      {kNaN, "log", -1, 0},
      {3, "log2", 8, 0},
      {-10, "log2", 0.0009765625, 0},
      {3, "log10", 1000, 0},
      {0, "sin", 0, 0},
      {1, "cos", 0, 0},
      {0, "tan", 0, 0},
      {0, "asin", 0, 0},
      {0, "acos", 1, 0},
      {kNaN, "asin", 2, 0},
      {0, "atan", 0, 0},
      {0, "sinh", 0, 0},
      {1, "cosh", 0, 0},
      {1, "tanh", kInf, 0},
      {0, "atan2", 0, 1},
      {5, "hypot", 3, 4},
      {kInf, "hypot", kInf, kNaN},
      {1024, "power", 2, 10},
      {0.25, "power", 2, -2},
      {1, "power", kNaN, 0},
      {kInf, "power", 0, -1},
      {81, "power", 3, 4},
      {kNaN, "power", -8, 0.5},
      {0.5, "power", 0.25, 0.5},
  };
  const std::vector<Function> table = functions(false);
  for (const Case& c : cases) {
    std::size_t k = 0;
    while (std::string(table[k].name) != c.name) ++k;
    const std::vector<double> y = run<double>(compiled.entry(k), {c.x}, {c.w});
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(y[0])) << c.name << "(" << c.x << ", " << c.w << ") = " << y[0];
    } else {
      EXPECT_EQ(c.expected, y[0]) << c.name << "(" << c.x << ", " << c.w << ")";
    }
  }
}

// The same input gives the same value at every position: in the vector loop's lanes and in the
// loop that finishes the elements left over.
TEST(RoundedFunctions, ValueDoesNotDependOnThePosition) {
  const Compiled compiled(false);
  ASSERT_EQ("", compiled.failure());
  const std::vector<Function> table = functions(false);
  for (std::size_t k = 0; k < table.size(); ++k) {
    for (const double v : {0.3, 0.7, -0.9}) {
      const double x =
          table[k].logarithmic || std::string(table[k].name) == "power" ? std::fabs(v) : v;
      const std::vector<double> y =
          run<double>(compiled.entry(k), std::vector<double>(67, x), std::vector<double>(67, 0.6));
      for (std::size_t i = 1; i < y.size(); ++i) {
        ASSERT_EQ(y[0], y[i]) << table[k].name << "(" << x << ") at " << i;
      }
    }
  }
}

}  // namespace
