// The complex functions of the C++ kernels, compiled with HostCompiler's flags, against the C
// library's complex functions (std::complex, which the host language's own functions call, asin
// and acos with the host's side of the cut beyond 1) and
// against the exact values (the C library's functions of the next wider type): every part within a
// few ulps of both on random values where the functions are hard (near the branch cuts, near
// |z| = 1, huge and tiny parts), and the C library's infinities, NaNs and signed zeros exactly.
#include <cmath>
#include <complex>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "gpucompiler/gpucompiler.hpp"
#include "gpucompiler/kernels.hpp"
#include "kernel_test_support.hpp"
#include "library_parts.hpp"
#include "opencl_test_support.hpp"

namespace {

using namespace gpucompiler;  // NOLINT(google-build-using-namespace)
namespace gk = gpucompiler::kernels;

const char* const kFunctions[] = {"log",  "log2", "log10", "tan",   "tanh", "asin",
                                  "acos", "atan", "asinh", "acosh", "atanh"};

template <class F>
std::complex<F> reference(const std::string& name, std::complex<F> z) {
  if (name == "log") return std::log(z);
  if (name == "log2") return std::log(z) / F(0.69314718055994530941723212145817657L);
  if (name == "log10") return std::log10(z);
  if (name == "tan") return std::tan(z);
  if (name == "tanh") return std::tanh(z);
  // The host's asin and acos take the conjugate of C99's on the cut beyond 1.
  const bool onTheCut = z.imag() == 0 && z.real() > 1;
  if (name == "asin") return onTheCut ? std::conj(std::asin(z)) : std::asin(z);
  if (name == "acos") return onTheCut ? std::conj(std::acos(z)) : std::acos(z);
  if (name == "atan") return std::atan(z);
  if (name == "asinh") return std::asinh(z);
  if (name == "acosh") return std::acosh(z);
  return std::atanh(z);
}

// The distance of a part from the C library's, in units of the last place there; an infinity,
// a NaN or a zero of the other sign where the C library has none is infinitely far.
template <class F, class R>
double ulps(F got, R want) {
  if (std::isnan(want) || std::isnan(got)) return std::isnan(want) && std::isnan(got) ? 0 : 1e300;
  if (std::isinf(want) || std::isinf(got)) return got == want ? 0 : 1e300;
  if (got == want) return std::signbit(got) == std::signbit(want) ? 0 : 1e300;
  const F m = std::fabs(static_cast<F>(want));
  const F ulp = std::nextafter(m, std::numeric_limits<F>::infinity()) - m;
  return static_cast<double>(
      std::fabs(static_cast<long double>(got) - static_cast<long double>(want)) /
      static_cast<long double>(ulp));
}

// Random values of the regions where the functions are hard, and every pair of special parts.
template <class F>
std::vector<std::complex<F>> values(std::size_t n) {
  const F inf = std::numeric_limits<F>::infinity(), nan = std::numeric_limits<F>::quiet_NaN();
  const F parts[] = {F(0),
                     F(-0.0),
                     F(1),
                     F(-1),
                     F(0.5),
                     F(-2.5),
                     F(1e-30),
                     F(1e30),
                     inf,
                     -inf,
                     nan,
                     std::numeric_limits<F>::max(),
                     std::numeric_limits<F>::denorm_min(),
                     F(1.5707963267948966),
                     F(0.6),
                     F(0.8)};
  std::vector<std::complex<F>> zs;
  for (const F a : parts) {
    for (const F b : parts) zs.emplace_back(a, b);
  }
  std::mt19937_64 random(sizeof(F));
  std::uniform_real_distribution<double> u(-1, 1), exponent(-1, 1);
  const double decades = sizeof(F) == sizeof(double) ? 300 : 36;
  while (zs.size() < n) {
    double a = 0, b = 0;
    switch (zs.size() % 6) {
      case 0:  // moderate
        a = 4 * u(random);
        b = 4 * u(random);
        break;
      case 1:  // huge and tiny parts
        a = u(random) * std::pow(10.0, decades * exponent(random));
        b = u(random) * std::pow(10.0, decades * exponent(random));
        break;
      case 2: {  // near |z| = 1
        const double t = 3.2 * u(random), r = 1 + 1e-6 * u(random);
        a = r * std::cos(t);
        b = r * std::sin(t);
        break;
      }
      case 3:  // near the branch points +-1 and the cuts beyond them
        a = 1 + 1e-6 * u(random);
        b = 1e-8 * u(random);
        break;
      case 4:  // near the branch points +-i and the cuts beyond them
        a = 1e-5 * u(random);
        b = 1 + 1e-3 * u(random);
        break;
      default:  // far from the axes, where tan and tanh are +-1
        a = 30 * u(random);
        b = 30 * u(random);
        break;
    }
    zs.emplace_back(static_cast<F>(a), static_cast<F>(b));
  }
  return zs;
}

gk::KernelSource kernelOf(const char* name, hvClassID c) {
  const std::vector<Input> operands{Data::build(c, hvComplex, true)};
  auto y = Closure::build(Operation(name, c, hvComplex), operands, c, hvComplex, true);
  return gk::writeKernel(SimpleFunction(y), gk::Target::cpp);
}

// Every function's kernel of both classes, compiled into one object with the compiler's flags.
class Compiled {
 public:
  Compiled() {
    for (const hvClassID c : {hvDouble, hvSingle}) {
      for (const char* name : kFunctions) sources_.push_back(kernelOf(name, c));
    }
    std::string text = kerneltest::everyMathFunction();
    for (const gk::KernelSource& source : sources_) text += source.text;
    scratch_.write("complex.cpp", text);
    const auto result = kerneltest::compileShared(
        scratch_, "complex.cpp", gk::HostCompiler().flags(sources_.front()), "complex.so");
    if (result.exitCode != 0) {
      output_ = result.output.substr(0, 20000);
      return;
    }
    object_ = std::make_unique<kerneltest::SharedObject>(scratch_.path("complex.so"));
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

// The exact value, near enough: the C library's function of the next wider type.
template <class F>
using Wider = std::conditional_t<sizeof(F) == sizeof(float), double, long double>;

// Every part within `bound` ulps of the C library's, and within `exact` ulps of the exact value.
// Runs the kernel of function k over elements: outputs, inputs.
using Run = std::function<void(std::size_t k, std::size_t n, void** outputs, const void** inputs)>;

template <class F>
void checkAgainstTheCLibrary(const Run& run, const char* target, double bound, double exact) {
  const std::vector<std::complex<F>> zs = values<F>(60000);
  for (std::size_t k = 0; k < std::size(kFunctions); ++k) {
    std::vector<std::complex<F>> ws(zs.size());
    void* outputs[] = {ws.data()};
    const void* inputs[] = {zs.data()};
    run(k, zs.size(), outputs, inputs);
    double worst = 0, worstExact = 0;
    std::size_t at = 0, atExact = 0;
    for (std::size_t i = 0; i < zs.size(); ++i) {
      const std::complex<F> want = reference(kFunctions[k], zs[i]);
      const double error =
          std::max(ulps(ws[i].real(), want.real()), ulps(ws[i].imag(), want.imag()));
      if (error > worst) {
        worst = error;
        at = i;
      }
      if (!std::isfinite(zs[i].real()) || !std::isfinite(zs[i].imag())) continue;
      const std::complex<Wider<F>> precise =
          reference(kFunctions[k], std::complex<Wider<F>>(zs[i].real(), zs[i].imag()));
      const double errorExact =
          std::max(ulps(ws[i].real(), precise.real()), ulps(ws[i].imag(), precise.imag()));
      if (errorExact > worstExact) {
        worstExact = errorExact;
        atExact = i;
      }
    }
    const std::string label =
        std::string(sizeof(F) == sizeof(float) ? " single" : " double") + " (" + target + ")";
    EXPECT_LE(worst, bound) << kFunctions[k] << label << std::setprecision(17) << " of " << zs[at]
                            << " is " << ws[at] << ", the C library's "
                            << reference(kFunctions[k], zs[at]);
    EXPECT_LE(worstExact, exact) << kFunctions[k] << label << std::setprecision(17) << " of "
                                 << zs[atExact] << " is " << ws[atExact];
  }
}

// The C library's own values are up to 4.7 ulps from the exact ones (tanh near its poles): where
// the two differ most, the kernels' are the nearer. Measured at most 3.6 ulps from the exact
// values (tanh) and 7 from the C library's.
TEST(ComplexFunctions, WithinFourAndAHalfUlpsOfTheExactValueAndSevenOfTheCLibrarys) {
  const Compiled compiled;
  ASSERT_EQ("", compiled.failure());
  const std::size_t count = std::size(kFunctions);
  checkAgainstTheCLibrary<double>([&](std::size_t k, std::size_t n, void** out,
                                      const void** in) { compiled.entry(k)(0, n, out, in); },
                                  "C++", 7, 4.5);
  checkAgainstTheCLibrary<float>([&](std::size_t k, std::size_t n, void** out,
                                     const void** in) { compiled.entry(count + k)(0, n, out, in); },
                                 "C++", 7, 4.5);
}

// The OpenCL kernels on the machine's device, whose math library rounds in its own way (measured
// with pocl's: at most 4.0 ulps from the exact values, tanh of single values).
TEST(ComplexFunctions, OpenClWithinFourAndAHalfUlpsOfTheExactValueAndSevenOfTheCLibrarys) {
  GPUCOMPILER_REQUIRE_OPENCL();
  std::vector<gk::KernelSource> sources;
  for (const hvClassID c : {hvDouble, hvSingle}) {
    for (const char* name : kFunctions) {
      const std::vector<Input> operands{Data::build(c, hvComplex, true)};
      auto y = Closure::build(Operation(name, c, hvComplex), operands, c, hvComplex, true);
      sources.push_back(gk::writeKernel(SimpleFunction(y), gk::Target::opencl));
    }
  }
  const std::vector<gk::OpenClKernel> kernels = opencl_test::compiler()->build(sources);
  const std::size_t count = std::size(kFunctions);
  checkAgainstTheCLibrary<double>([&](std::size_t k, std::size_t n, void** out,
                                      const void** in) { kernels[k].run(n, out, in); },
                                  "OpenCL", 7, 4.5);
  checkAgainstTheCLibrary<float>([&](std::size_t k, std::size_t n, void** out,
                                     const void** in) { kernels[count + k].run(n, out, in); },
                                 "OpenCL", 7, 4.5);
}

// The interpreter, which computes with the same library and the C library's rounded functions
// (measured at most 4.3 ulps from the exact values, tan of single values).
TEST(ComplexFunctions, InterpreterWithinFourAndAHalfUlpsOfTheExactValueAndSevenOfTheCLibrarys) {
  gk::KernelOptions options;
  options.compilePolicy = gk::CompilePolicy::never;
  gk::KernelCache cache(std::filesystem::path(), {});
  std::vector<std::unique_ptr<SimpleFunction>> functions;
  std::vector<gk::TieredKernel> kernels;
  for (const hvClassID c : {hvDouble, hvSingle}) {
    for (const char* name : kFunctions) {
      const std::vector<Input> operands{Data::build(c, hvComplex, true)};
      auto y = Closure::build(Operation(name, c, hvComplex), operands, c, hvComplex, true);
      functions.push_back(std::make_unique<SimpleFunction>(y));
      kernels.push_back(cache.tiered(*functions.back(), options));
      ASSERT_EQ(gk::Tier::interpreted, kernels.back().tier()) << name << kernels.back().refusal();
    }
  }
  const std::size_t count = std::size(kFunctions);
  checkAgainstTheCLibrary<double>([&](std::size_t k, std::size_t n, void** out,
                                      const void** in) { kernels[k].run(n, out, in); },
                                  "interpreter", 7, 4.5);
  checkAgainstTheCLibrary<float>([&](std::size_t k, std::size_t n, void** out,
                                     const void** in) { kernels[count + k].run(n, out, in); },
                                 "interpreter", 7, 4.5);
}

}  // namespace
