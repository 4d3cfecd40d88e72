// Octave's functions of one value: the complex values of sqrt, log and the inverse sines
// outside their real domain, and the values for which the library's complex exp, sqrt, sin, cos,
// sinh and cosh are not Octave's.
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

// Where the element library's complex formula is Octave's to a few units in the last place:
// finite parts, and no part so large that the C library scales where the formula overflows.
Input Lowering::complexGuard(Fn fn, const Input& z, hvClassID f) {
  const bool single = f == gc::hvSingle;
  const Input re = absOf(B::op("real", z)), im = absOf(B::op("imag", z));
  Input bad = B::op("not", B::op("isfinite", z));
  if (fn == Fn::kSqrt) {
    const Input m = B::op("max", re, im);
    bad = anyOf(bad,
                anyOf(B::op("gt", m, B::lit(single ? 0x1p60 : 0x1p500)),
                      allOf(B::op("gt", m, B::lit(0)), lessThan(m, single ? 0x1p-60 : 0x1p-500))));
  } else {
    const Input& part = (fn == Fn::kSin || fn == Fn::kCos) ? im : re;
    bad = anyOf(bad, B::op("gt", part, B::lit(single ? 88 : 709)));
  }
  return bad;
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
  // The library's complex log, tan, tanh and inverse functions are the C library's to a few
  // units in the last place for every value, its special values included; these are not.
  if (a.complex && (fn == Fn::kSqrt || fn == Fn::kExp || fn == Fn::kSin || fn == Fn::kCos ||
                    fn == Fn::kSinh || fn == Fn::kCosh)) {
    addCheck(Check::kRefuse, complexGuard(fn, a.in, storageClass(a.cls)));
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
