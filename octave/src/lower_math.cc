// Octave's functions of one value: the complex values of sqrt, log and the inverse sines
// outside their real domain, and complex exp scaled as the C library scales it.
#include <cmath>
#include <string>

#include "lowerer.h"

namespace gpufuse {

namespace {

bool inRealDomain(Fn fn, double v) {
  if (fn == Fn::kAsin || fn == Fn::kAcos) return !(std::fabs(v) > 1);
  return !(v < 0);
}

// acosh (v) for v >= 1 from the library's functions, as the C library computes it.
Input acoshOfAtLeastOne(const Input& v) {
  const Input large = B::op("plus", B::op("log", v), B::lit(kLn2));
  const Input sq = B::op("sqrt", B::op("minus", B::op("times", v, v), B::lit(1)));
  const Input middle = B::op("log", B::op("minus", B::op("times", B::lit(2), v),
                                          B::op("rdivide", B::lit(1), B::op("plus", v, sq))));
  const Input t = B::op("minus", v, B::lit(1));
  const Input u = B::op(
      "plus", t, B::op("sqrt", B::op("plus", B::op("times", B::lit(2), t), B::op("times", t, t))));
  // log1p (u) = log (w) * u / (w - 1) with w = 1 + u, which cancels the rounding of w
  const Input w = B::op("plus", B::lit(1), u);
  const Input small =
      B::select(B::op("eq", w, B::lit(1)), u,
                B::op("times", B::op("log", w), B::op("rdivide", u, B::op("minus", w, B::lit(1)))));
  return B::select(B::op("ge", v, B::lit(268435456.0)), large,
                   B::select(B::op("gt", v, B::lit(2)), middle, small));
}

}  // namespace

// exp (z) (expm1 (z), minusOne) as the C library computes it: of finite parts, e^x times the
// cosine and sine, which for x beyond t = 709 (88 in single) are first scaled by e^t and x
// lowered by t, twice at most, and beyond 3t the largest finite value times them; of infinite
// and NaN parts the library's, whose special values are the C library's. The steps are products
// by 1 or e^t (1 + e^t is e^t), so that a value not scaled costs no select.
Input complexExp(const Input& z, bool single, bool minusOne) {
  const double t = single ? 88 : 709;
  const double et = single ? static_cast<double>(std::exp(88.0F)) : std::exp(709.0);
  const double max = single ? 0x1.fffffep127 : 0x1.fffffffffffffp1023;
  const Input x = B::op("real", z), y = B::op("imag", z);
  Input s = B::op("sin", y), c = B::op("cos", y), xs = x;
  for (int step = 0; step < 2; ++step) {
    const Input beyond = B::op("gt", xs, B::lit(t));
    const Input f = add(B::lit(1), mul(B::lit(et), beyond));
    xs = sub(xs, mul(B::lit(t), beyond));
    s = mul(s, f);
    c = mul(c, f);
  }
  const Input m = B::select(B::op("gt", xs, B::lit(t)), B::lit(max), B::op("exp", xs));
  Input re = mul(m, c), im = mul(m, s);
  if (minusOne) {
    // expm1 (z) beyond |z| = 1 is exp (z) - 1 in both parts; within, the library's own formula
    const Input near = lessThan(B::op("abs", z), 1);
    const Input w = B::op("expm1", z);
    re = B::select(near, B::op("real", w), sub(re, B::lit(1)));
    im = B::select(near, B::op("imag", w), sub(im, B::lit(0)));
  }
  // the library's exp of the infinite and NaN values only: of 0 elsewhere, which costs little
  const Input finite = B::op("isfinite", z);
  const Input w = B::op(
      "exp", B::op("complex", B::select(finite, B::lit(0), x), B::select(finite, B::lit(0), y)));
  const Input other = minusOne ? B::op("complex", sub(B::op("real", w), B::lit(1)),
                                       sub(B::op("imag", w), B::lit(0)))
                               : w;
  return B::op("complex", B::select(finite, re, B::op("real", other)),
               B::select(finite, im, B::op("imag", other)));
}

Val Lowering::lowerMath(Fn fn, const Val& a0) {
  if (a0.cls == Cls::kChar) octaveError(std::string(libName(fn)) + ": argument must be numeric");
  Val a = numeric(a0);
  if (!isFloat(a.cls)) a = toFloat(a, Cls::kDouble);
  Val r = a;
  r.constant = false;
  const bool rc = fn == Fn::kSqrt || fn == Fn::kLog || fn == Fn::kLog2 || fn == Fn::kLog10 ||
                  fn == Fn::kAsin || fn == Fn::kAcos;
  if (rc && !a.complex && !(a.constant && inRealDomain(fn, a.value))) {
    const Input outside = (fn == Fn::kAsin || fn == Fn::kAcos)
                              ? B::op("gt", B::op("abs", a.in), B::lit(1))
                              : B::op("lt", a.in, B::lit(0));
    addCheck(Check::kDomain, outside);
    if (complexChosen()) {
      r.in = complexForm(fn, a.in);
      r.complex = true;
      return r;
    }
  }
  // The library's complex sqrt, sin, cos, sinh and cosh are the C library's bit for bit, its
  // special values and scaling included, and log, tan, tanh and the inverse functions to a few
  // units in the last place; exp is scaled here as the C library scales it.
  if (a.complex && fn == Fn::kExp) {
    r.in = complexExp(a.in, a.cls == Cls::kSingle, false);
    return r;
  }
  r.in = B::op(libName(fn), a.in);
  return r;
}

// The complex value Octave gives for a real x where some element is outside the function's
// real domain: every element as Octave's rc_ functions compute it.
Input Lowering::complexForm(Fn fn, const Input& x) {
  if (fn == Fn::kAsin || fn == Fn::kAcos) {
    const Input outside = B::op("gt", B::op("abs", x), B::lit(1));
    const Input positive = B::op("gt", x, B::lit(0));
    const Input a = acoshOfAtLeastOne(B::op("abs", x));
    const Input minusA = B::op("uminus", a);
    if (fn == Fn::kAsin) {
      return B::op("complex",
                   B::select(outside, B::select(positive, B::lit(kHalfPi), B::lit(-kHalfPi)),
                             B::op("asin", x)),
                   B::select(outside, B::select(positive, minusA, a), B::lit(0)));
    }
    return B::op("complex",
                 B::select(outside, B::select(positive, B::lit(0), B::lit(kPi)), B::op("acos", x)),
                 B::select(outside, B::select(positive, a, minusA), B::lit(0)));
  }
  const Input negative = B::op("lt", x, B::lit(0));
  const Input minusX = B::op("uminus", x);
  if (fn == Fn::kSqrt) {
    return B::op("complex", B::select(negative, B::lit(0), B::op("sqrt", x)),
                 B::select(negative, B::op("sqrt", minusX), B::lit(0)));
  }
  const char* name = libName(fn);
  if (fn == Fn::kLog10) {
    // std::log10 (std::complex (x)): the complex log divided by log (10)
    const bool single = typeOf(x).cls == gc::hvSingle;
    const double ln10 = single ? static_cast<double>(std::log(10.0F)) : std::log(10.0);
    const double im = single ? static_cast<double>(static_cast<float>(kPi) / std::log(10.0F))
                             : kPi / std::log(10.0);
    return B::op("complex",
                 B::select(negative, dvd(B::op("log", minusX), B::lit(ln10)), B::op(name, x)),
                 B::select(negative, B::lit(im), B::lit(0)));
  }
  const double im = fn == Fn::kLog ? kPi : kPi / kLn2;
  return B::op("complex", B::select(negative, B::op(name, minusX), B::op(name, x)),
               B::select(negative, B::lit(im), B::lit(0)));
}

}  // namespace gpufuse
