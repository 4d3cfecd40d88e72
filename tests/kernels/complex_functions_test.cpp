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
#include <iostream>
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

const char* const kFunctions[] = {"log",  "log2",  "log10", "tan",   "tanh",  "asin", "acos",
                                  "atan", "asinh", "acosh", "atanh", "log1p", "expm1"};

// log1p and expm1 are the host's own formulas over the C library's functions, held to them; their
// cancellation against 1 (log1p's 2x + x^2 + y^2 near |1 + z| = 1, expm1's exp(z) - 1 near
// |e^z| = 1) is the host's, not measured against the exact values, and where a target's own
// functions round otherwise than the C library's (SLEEF, OpenCL) it shows in units of 1's last
// place. The library's complex exp does not scale where e^x overflows, which the C library's does.
bool hostsFormula(const std::string& name) { return name == "log1p" || name == "expm1"; }
template <class F>
bool expOverflows(const std::string& name, std::complex<F> z) {
  return name == "expm1" && std::isinf(std::exp(std::fabs(z.real())));
}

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
  if (name == "log1p") {
    const F x = z.real(), y = z.imag();
    if (std::fabs(x) < F(0.5) && std::fabs(y) < F(0.5)) {
      const F u = 2 * x + x * x + y * y;
      return {std::log1p(u / (1 + std::sqrt(u + 1))), std::atan2(y, 1 + x)};
    }
    return std::log(std::complex<F>(1) + z);
  }
  if (name == "expm1") {
    if (std::abs(z) < 1) {
      const F u = std::expm1(z.real()), w = std::sin(z.imag() / 2), v = -2 * w * w;
      return {u * v + u + v, (u + 1) * std::sin(z.imag())};
    }
    return std::exp(z) - std::complex<F>(1);
  }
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

// The distance of a part of a host's formula from its value, in units of the last place of the
// value or, where its own functions are not the C library's, of 1.
template <class F>
double formulaUlps(F got, F want, bool cLibrary) {
  if (cLibrary || std::isnan(want) || std::isinf(want) || std::fabs(want) >= 1) {
    return ulps(got, want);
  }
  if (std::isnan(got) || std::isinf(got)) return 1e300;
  return static_cast<double>(std::fabs(static_cast<long double>(got) - want) /
                             std::numeric_limits<F>::epsilon());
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

gk::KernelSource kernelOf(const char* name, hvClassID c, bool vectorMath) {
  const std::vector<Input> operands{Data::build(c, hvComplex, true)};
  auto y = Closure::build(Operation(name, c, hvComplex), operands, c, hvComplex, true);
  gk::KernelOptions options;
  options.vectorMath = vectorMath;
  return gk::writeKernel(SimpleFunction(y), gk::Target::cpp, options);
}

// Every function's kernel of both classes (double first), compiled into one object with the
// compiler's flags; with the vector math library's rounded functions or the C library's.
class Compiled {
 public:
  explicit Compiled(const std::vector<const char*>& names = {std::begin(kFunctions),
                                                             std::end(kFunctions)},
                    bool vectorMath = true) {
    for (const hvClassID c : {hvDouble, hvSingle}) {
      for (const char* name : names) sources_.push_back(kernelOf(name, c, vectorMath));
    }
    std::string text = vectorMath ? kerneltest::everyMathFunction() : std::string();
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
void checkAgainstTheCLibrary(const Run& run, const char* target, double bound, double exact,
                             bool cLibrary) {
  const std::vector<std::complex<F>> zs = values<F>(60000);
  for (std::size_t k = 0; k < std::size(kFunctions); ++k) {
    std::vector<std::complex<F>> ws(zs.size());
    void* outputs[] = {ws.data()};
    const void* inputs[] = {zs.data()};
    run(k, zs.size(), outputs, inputs);
    double worst = 0, worstExact = 0;
    std::size_t at = 0, atExact = 0;
    for (std::size_t i = 0; i < zs.size(); ++i) {
      if (expOverflows(kFunctions[k], zs[i])) continue;
      const std::complex<F> want = reference(kFunctions[k], zs[i]);
      const double error =
          hostsFormula(kFunctions[k])
              ? std::max(formulaUlps(ws[i].real(), want.real(), cLibrary),
                         formulaUlps(ws[i].imag(), want.imag(), cLibrary))
              : std::max(ulps(ws[i].real(), want.real()), ulps(ws[i].imag(), want.imag()));
      if (error > worst) {
        worst = error;
        at = i;
      }
      if (!std::isfinite(zs[i].real()) || !std::isfinite(zs[i].imag())) continue;
      if (hostsFormula(kFunctions[k])) continue;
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
                                  "C++", 7, 4.5, false);
  checkAgainstTheCLibrary<float>([&](std::size_t k, std::size_t n, void** out,
                                     const void** in) { compiled.entry(count + k)(0, n, out, in); },
                                 "C++", 7, 4.5, false);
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
                                  "OpenCL", 7, 4.5, false);
  checkAgainstTheCLibrary<float>([&](std::size_t k, std::size_t n, void** out,
                                     const void** in) { kernels[count + k].run(n, out, in); },
                                 "OpenCL", 7, 4.5, false);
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
                                  "interpreter", 7, 4.5, true);
  checkAgainstTheCLibrary<float>([&](std::size_t k, std::size_t n, void** out,
                                     const void** in) { kernels[count + k].run(n, out, in); },
                                 "interpreter", 7, 4.5, true);
}

// ---- sin, cos, sinh, cosh and sqrt: the C library's special values and scaling ----

const char* const kScaledFunctions[] = {"sin", "cos", "sinh", "cosh", "sqrt"};

template <class F>
std::complex<F> scaledReference(const std::string& name, std::complex<F> z) {
  if (name == "sin") return std::sin(z);
  if (name == "cos") return std::cos(z);
  if (name == "sinh") return std::sinh(z);
  if (name == "cosh") return std::cosh(z);
  return std::sqrt(z);
}

// Every pair of parts of both signs from zero, the least subnormal and 1.5 times the least
// normal value, 1, beyond the step t at which sinh and cosh scale (709 in double, 88 in single)
// once, twice and three times, a third of the largest value and the largest, the infinity, and
// NaN; then random values: moderate, of any exponent, one part beyond t, and for sqrt parts near
// the largest value or both below twice the least normal one.
template <class F>
std::vector<std::complex<F>> scaledValues(std::size_t n) {
  using L = std::numeric_limits<F>;
  const bool single = sizeof(F) == sizeof(float);
  const F t = single ? F(88) : F(709);
  const F magnitudes[] = {F(0),     L::denorm_min(),  F(1.5) * L::min(), F(1),
                          t + F(1), F(2) * t + F(60), F(3) * t + F(70),  L::max() / F(3),
                          L::max(), L::infinity()};
  std::vector<F> parts{L::quiet_NaN()};
  for (const F m : magnitudes) {
    parts.push_back(m);
    parts.push_back(-m);
  }
  std::vector<std::complex<F>> zs;
  for (const F a : parts) {
    for (const F b : parts) zs.emplace_back(a, b);
  }
  std::mt19937_64 random(7 * sizeof(F));
  std::uniform_real_distribution<double> u(-1, 1), unit(0, 1);
  const double decades = single ? 38 : 308;
  const double big = static_cast<double>(L::max()), small = static_cast<double>(L::min());
  while (zs.size() < n) {
    double a = 0, b = 0;
    switch (zs.size() % 5) {
      case 0:
        a = 6 * u(random);
        b = 6 * u(random);
        break;
      case 1:
        a = u(random) * std::pow(10.0, decades * u(random));
        b = u(random) * std::pow(10.0, decades * u(random));
        break;
      case 2: {  // one part between t - 3 and 3t + 10, the other moderate
        const double far = std::copysign(
            static_cast<double>(t) - 3 + (2 * static_cast<double>(t) + 13) * unit(random),
            u(random));
        const double near = 10 * u(random);
        a = zs.size() % 2 != 0 ? far : near;
        b = zs.size() % 2 != 0 ? near : far;
        break;
      }
      case 3:
        a = big * u(random);
        b = zs.size() % 2 != 0 ? big * u(random) : u(random);
        break;
      default:
        a = 2 * small * u(random);
        b = 2 * small * u(random);
        break;
    }
    zs.emplace_back(static_cast<F>(a), static_cast<F>(b));
  }
  return zs;
}

// A part that must be the C library's exactly: where it is infinite, NaN or zero, or the value
// has an infinite or NaN part. Any NaN matches a NaN.
template <class F>
bool special(std::complex<F> z, F want) {
  return !std::isfinite(z.real()) || !std::isfinite(z.imag()) || !std::isfinite(want) || want == 0;
}
template <class F>
bool sameBits(F got, F want) {
  if (std::isnan(want)) return std::isnan(got);
  return got == want && std::signbit(got) == std::signbit(want);
}

// Every special part the C library's bit for bit; the others within `bound` ulps of the C
// library's and within `exact` ulps of its functions of the next wider type, rounded.
template <class F>
void checkScaled(const Run& run, const char* target, double bound, double exact) {
  const std::vector<std::complex<F>> zs = scaledValues<F>(40000);
  for (std::size_t k = 0; k < std::size(kScaledFunctions); ++k) {
    const std::string name = kScaledFunctions[k];
    std::vector<std::complex<F>> ws(zs.size());
    void* outputs[] = {ws.data()};
    const void* inputs[] = {zs.data()};
    run(k, zs.size(), outputs, inputs);
    const std::string label =
        name + (sizeof(F) == sizeof(float) ? " single" : " double") + " (" + target + ") of ";
    std::size_t wrongSpecials = 0;
    double worst = 0, worstExact = 0;
    std::size_t at = 0, atExact = 0;
    for (std::size_t i = 0; i < zs.size(); ++i) {
      const std::complex<F> want = scaledReference(name, zs[i]);
      const F got[] = {ws[i].real(), ws[i].imag()}, wanted[] = {want.real(), want.imag()};
      for (int p = 0; p < 2; ++p) {
        if (!special(zs[i], wanted[p])) continue;
        if (!sameBits(got[p], wanted[p]) && wrongSpecials++ < 5) {
          ADD_FAILURE() << label << std::setprecision(17) << zs[i] << " is " << ws[i]
                        << ", the C library's " << want;
        }
      }
      if (!std::isfinite(zs[i].real()) || !std::isfinite(zs[i].imag())) continue;
      const double error =
          std::max(special(zs[i], want.real()) ? 0 : ulps(ws[i].real(), want.real()),
                   special(zs[i], want.imag()) ? 0 : ulps(ws[i].imag(), want.imag()));
      if (error > worst) {
        worst = error;
        at = i;
      }
      const std::complex<Wider<F>> wide =
          scaledReference(name, std::complex<Wider<F>>(zs[i].real(), zs[i].imag()));
      const F rounded[] = {static_cast<F>(wide.real()), static_cast<F>(wide.imag())};
      double errorExact = 0;
      for (int p = 0; p < 2; ++p) {
        const Wider<F> w = p == 0 ? wide.real() : wide.imag();
        if (!std::isfinite(rounded[p]) || rounded[p] == 0) continue;  // overflows or underflows F
        errorExact = std::max(errorExact, ulps(got[p], w));
      }
      if (errorExact > worstExact) {
        worstExact = errorExact;
        atExact = i;
      }
    }
    EXPECT_EQ(0U, wrongSpecials) << label << "special parts other than the C library's";
    EXPECT_LE(worst, bound) << label << std::setprecision(17) << zs[at] << " is " << ws[at]
                            << ", the C library's " << scaledReference(name, zs[at]);
    EXPECT_LE(worstExact, exact) << label << std::setprecision(17) << zs[atExact] << " is "
                                 << ws[atExact];
    std::cout << label << "random and edge values: at most " << worst
              << " ulps from the C library's, " << worstExact << " from the exact value\n";
  }
}

// The C++ kernels with the C library's rounded functions compute with them in its order: bit for
// bit. The C library's own values are up to 2.8 ulps from the exact ones (sin, cos, sinh, cosh
// as a product of two rounded functions).
TEST(ComplexFunctions, CircularHyperbolicAndSqrtAreTheCLibrarysBitForBitInCpp) {
  const Compiled compiled({std::begin(kScaledFunctions), std::end(kScaledFunctions)}, false);
  ASSERT_EQ("", compiled.failure());
  const std::size_t count = std::size(kScaledFunctions);
  checkScaled<double>([&](std::size_t k, std::size_t n, void** out,
                          const void** in) { compiled.entry(k)(0, n, out, in); },
                      "C++", 0, 3);
  checkScaled<float>([&](std::size_t k, std::size_t n, void** out,
                         const void** in) { compiled.entry(count + k)(0, n, out, in); },
                     "C++", 0, 3);
}

// With the vector math library the finite parts round otherwise (measured at most 3 ulps from the
// C library's and 2.8 from the exact values); the special parts are still the C library's.
TEST(ComplexFunctions, CircularHyperbolicAndSqrtHaveTheCLibrarysSpecialValuesWithVectorMath) {
  const Compiled compiled({std::begin(kScaledFunctions), std::end(kScaledFunctions)}, true);
  ASSERT_EQ("", compiled.failure());
  const std::size_t count = std::size(kScaledFunctions);
  checkScaled<double>([&](std::size_t k, std::size_t n, void** out,
                          const void** in) { compiled.entry(k)(0, n, out, in); },
                      "C++ with vector math", 4, 3);
  checkScaled<float>([&](std::size_t k, std::size_t n, void** out,
                         const void** in) { compiled.entry(count + k)(0, n, out, in); },
                     "C++ with vector math", 4, 3);
}

TEST(ComplexFunctions, CircularHyperbolicAndSqrtAreTheCLibrarysBitForBitInTheInterpreter) {
  gk::KernelOptions options;
  options.compilePolicy = gk::CompilePolicy::never;
  gk::KernelCache cache(std::filesystem::path(), {});
  std::vector<std::unique_ptr<SimpleFunction>> functions;
  std::vector<gk::TieredKernel> kernels;
  for (const hvClassID c : {hvDouble, hvSingle}) {
    for (const char* name : kScaledFunctions) {
      const std::vector<Input> operands{Data::build(c, hvComplex, true)};
      auto y = Closure::build(Operation(name, c, hvComplex), operands, c, hvComplex, true);
      functions.push_back(std::make_unique<SimpleFunction>(y));
      kernels.push_back(cache.tiered(*functions.back(), options));
      ASSERT_EQ(gk::Tier::interpreted, kernels.back().tier()) << name << kernels.back().refusal();
    }
  }
  const std::size_t count = std::size(kScaledFunctions);
  checkScaled<double>([&](std::size_t k, std::size_t n, void** out,
                          const void** in) { kernels[k].run(n, out, in); },
                      "interpreter", 0, 3);
  checkScaled<float>([&](std::size_t k, std::size_t n, void** out,
                         const void** in) { kernels[count + k].run(n, out, in); },
                     "interpreter", 0, 3);
}

// The CUDA text compiled as C++ over the C library's functions (cuda_host_shim.hpp): the same
// formulas as the C++ kernels, so the same bits.
TEST(ComplexFunctions, CircularHyperbolicAndSqrtAreTheCLibrarysBitForBitInCudaOnTheHost) {
  std::vector<gk::KernelSource> sources;
  for (const hvClassID c : {hvDouble, hvSingle}) {
    for (const char* name : kScaledFunctions) {
      const std::vector<Input> operands{Data::build(c, hvComplex, true)};
      auto y = Closure::build(Operation(name, c, hvComplex), operands, c, hvComplex, true);
      sources.push_back(gk::writeKernel(SimpleFunction(y), gk::Target::cuda));
    }
  }
  std::string text = "#include \"cuda_host_shim.hpp\"\n";
  for (const gk::KernelSource& source : sources) text += source.text + "\n";
  for (const gk::KernelSource& source : sources) {
    // one block of one thread, which strides over every element
    text += "extern \"C\" void " + source.name +
            "_host(size_t n, void* const* out, const void* const* in) {\n"
            "  gridDim.x = 1;\n  blockDim.x = 1;\n  blockIdx.x = 0;\n  threadIdx.x = 0;\n  " +
            source.name + "(n, static_cast<" + source.arguments[0].typeName +
            "*>(out[0]), static_cast<const " + source.arguments[1].typeName + "*>(in[0]));\n}\n";
  }
  kerneltest::Scratch scratch;
  scratch.write("host.cpp", text);
  const auto result = kerneltest::compileShared(scratch, "host.cpp",
                                                {"-I", GPUCOMPILER_TEST_SOURCE_DIR}, "host.so");
  ASSERT_EQ(0, result.exitCode) << result.output.substr(0, 20000);
  const kerneltest::SharedObject object(scratch.path("host.so"));
  using Entry = void (*)(std::size_t, void* const*, const void* const*);
  const auto entry = [&](std::size_t k) {
    return reinterpret_cast<Entry>(object.symbol(sources[k].name + "_host"));
  };
  const std::size_t count = std::size(kScaledFunctions);
  checkScaled<double>(
      [&](std::size_t k, std::size_t n, void** out, const void** in) { entry(k)(n, out, in); },
      "CUDA on the host", 0, 3);
  checkScaled<float>([&](std::size_t k, std::size_t n, void** out,
                         const void** in) { entry(count + k)(n, out, in); },
                     "CUDA on the host", 0, 3);
}

// The OpenCL kernels on the machine's device, whose real functions round in their own way: the
// special parts still the C library's (measured with pocl's: at most 4 ulps from the C library's
// and 3.5 from the exact values, single values).
TEST(ComplexFunctions, CircularHyperbolicAndSqrtHaveTheCLibrarysSpecialValuesInOpenCl) {
  GPUCOMPILER_REQUIRE_OPENCL();
  std::vector<gk::KernelSource> sources;
  for (const hvClassID c : {hvDouble, hvSingle}) {
    for (const char* name : kScaledFunctions) {
      const std::vector<Input> operands{Data::build(c, hvComplex, true)};
      auto y = Closure::build(Operation(name, c, hvComplex), operands, c, hvComplex, true);
      sources.push_back(gk::writeKernel(SimpleFunction(y), gk::Target::opencl));
    }
  }
  const std::vector<gk::OpenClKernel> kernels = opencl_test::compiler()->build(sources);
  const std::size_t count = std::size(kScaledFunctions);
  checkScaled<double>([&](std::size_t k, std::size_t n, void** out,
                          const void** in) { kernels[k].run(n, out, in); },
                      "OpenCL", 5, 4);
  checkScaled<float>([&](std::size_t k, std::size_t n, void** out,
                         const void** in) { kernels[count + k].run(n, out, in); },
                     "OpenCL", 5, 4);
}

}  // namespace
