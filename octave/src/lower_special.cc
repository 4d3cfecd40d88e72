// Octave's special and elementary functions (gamma, gammaln, erf, erfinv, log1p, acosh, atanh,
// cbrt, signbit and the like) and the bit functions: the element library's operation of the same
// name, with Octave's classes, errors and complex values outside the real domain; log1p, expm1,
// asinh, acosh and atanh of complex values too.
#include <cmath>
#include <string>

#include "lowerer.h"

namespace gpufuse {

namespace {

// Octave's name of the function in its messages (gammaln is lgamma's alias).
std::string messageName(Fn fn) { return fn == Fn::kGammaln ? "lgamma" : libName(fn); }

// Functions that Octave does not define for complex values (it does the others; gpufuse refuses
// erf and erfc of them).
bool realOnly(Fn fn) {
  return fn == Fn::kGamma || fn == Fn::kGammaln || fn == Fn::kErfinv || fn == Fn::kErfcinv ||
         fn == Fn::kCbrt || fn == Fn::kSignbit;
}

// std::acosh (std::complex (x)) for a real x < 1 as the C library computes it: a real part 0
// and acos's angle inside [-1, 1], acosh (-x) + pi i below.
Input acoshComplex(const Input& x, bool single) {
  const double eps = single ? 0x1p-23 : 0x1p-52;
  const Input ax = absOf(x);
  const Input root =
      B::select(B::op("ge", ax, B::lit(eps)),
                B::op("sqrt", mul(add(B::lit(1), ax), sub(B::lit(1), ax))), B::lit(1));
  const Input inside = B::op("atan2", root, x);
  const Input m = mul(add(ax, B::lit(1)), sub(ax, B::lit(1)));
  const Input near =
      dvd(B::op("log1p", mul(B::lit(2), add(m, mul(ax, B::op("sqrt", m))))), B::lit(2));
  const Input middle = B::op("log", add(ax, B::op("sqrt", m)));
  const Input far = add(B::op("log", ax), B::lit(kLn2));
  const Input re = B::select(B::op("ge", ax, B::lit(1 / eps)), far,
                             B::select(B::op("ge", ax, B::lit(1.5)), middle, near));
  const Input below = B::op("lt", x, B::lit(-1));
  return B::op("complex", B::select(below, re, B::lit(0)), B::select(below, B::lit(kPi), inside));
}

// std::atanh (std::complex (x)) for a real |x| > 1 as the C library computes it: the imaginary
// part pi / 2, the real part a quarter of the log of ((1 + x) / (1 - x))^2.
Input atanhComplex(const Input& x, bool single) {
  const double eps = single ? 0x1p-23 : 0x1p-52;
  const Input num = mul(add(B::lit(1), x), add(B::lit(1), x));
  const Input den = mul(sub(B::lit(1), x), sub(B::lit(1), x));
  const Input f = dvd(num, den);
  const Input re =
      B::select(B::op("ge", absOf(x), B::lit(16 / eps)), dvd(B::lit(1), x),
                B::select(lessThan(f, 0.5), mul(B::lit(0.25), B::op("log", f)),
                          mul(B::lit(0.25), B::op("log1p", dvd(mul(B::lit(4), x), den)))));
  return B::op("complex", re, B::lit(kHalfPi));
}

}  // namespace

Val Lowering::lowerSpecial(Fn fn, const Node& n, const Val& a0) {
  const std::string name = messageName(fn);
  if (a0.cls == Cls::kChar) octaveError(name + ": argument must be numeric");
  if (a0.complex) {
    if (realOnly(fn)) {
      octaveError(name + ": not defined for complex " + (a0.scalar ? "scalar" : "matrix"));
    }
    if (fn == Fn::kErf || fn == Fn::kErfc) {
      unsupported(n.text + " of complex values (the element library computes it of real values)");
    }
    // log1p, expm1, asinh, acosh, atanh: the library's complex functions, Octave's own formulas
    // or the C library's to a few units in the last place; expm1 beyond |z| = 1 is exp (z) - 1,
    // with exp's scaling
    Val r = a0;
    r.constant = false;
    r.in = fn == Fn::kExpm1 ? complexExp(a0.in, a0.cls == Cls::kSingle, true)
                            : B::op(libName(fn), a0.in);
    return r;
  }
  Val a = a0;
  if (!isFloat(a.cls)) a = toFloat(a, Cls::kDouble);
  Val r = a;
  r.constant = false;
  if (fn == Fn::kSignbit) {
    r.in = B::op("signbit", a.in);
    r.cls = Cls::kLogical;
    return r;
  }
  const bool single = a.cls == Cls::kSingle;
  const Input& x = a.in;
  Input outside;
  bool domain = true;
  switch (fn) {
    case Fn::kGammaln:  // Octave's lgamma is complex where the sign of gamma is negative
      outside = allOf(B::op("signbit", B::op("gamma", x)), B::op("not", B::op("isnan", x)));
      break;
    case Fn::kLog1p:
      outside = lessThan(x, -1);
      break;
    case Fn::kAcosh:
      outside = lessThan(x, 1);
      break;
    case Fn::kAtanh:
      outside = B::op("gt", absOf(x), B::lit(1));
      break;
    default:
      domain = false;
      break;
  }
  const char* lib = libName(fn);
  if (domain) {
    addCheck(Check::kDomain, outside);
    if (complexChosen()) {
      // every element as Octave's rc_ functions compute it
      Input form;
      if (fn == Fn::kGammaln) {
        form = B::op("complex", B::op(lib, x), B::select(outside, B::lit(kPi), B::lit(0)));
      } else if (fn == Fn::kLog1p) {
        form = B::op("complex", B::op("log", B::op("uminus", add(B::lit(1), x))), B::lit(kPi));
      } else if (fn == Fn::kAcosh) {
        form = acoshComplex(x, single);
      } else {
        form = atanhComplex(x, single);
      }
      if (fn != Fn::kGammaln) {
        form = B::op("complex", B::select(outside, B::op("real", form), B::op(lib, x)),
                     B::select(outside, B::op("imag", form), B::lit(0)));
      }
      r.in = form;
      r.complex = true;
      return r;
    }
  }
  if (single && (fn == Fn::kErfinv || fn == Fn::kErfcinv)) {
    // in double, then rounded: the library's single steps lose precision where erfc of the
    // result is subnormal in single (erfcinv below 1e-38 was 0.2 percent off)
    r.in = B::cast(B::op(lib, B::cast(x, gc::hvDouble)), gc::hvSingle);
    return r;
  }
  if (fn == Fn::kErfcinv) {
    // Octave's erfcinv of a subnormal double is NaN
    const Input subnormal = allOf(B::op("gt", x, B::lit(0)), lessThan(x, 0x1p-1022));
    r.in = B::select(subnormal, B::lit(NAN), B::op(lib, x));
    return r;
  }
  r.in = B::op(lib, x);
  return r;
}

// bitand, bitor, bitxor: an integer class with itself or a floating-point or logical value
// (converted to it), single over double, two logical values logical; Octave refuses char and
// two integer classes, and takes the real part of complex values.
Val Lowering::lowerBits(Fn fn, const Node& n, const Val& a0, const Val& b0) {
  const std::string& name = n.text;
  const bool intA = isInteger(a0.cls), intB = isInteger(b0.cls);
  if ((intA || intB) &&
      ((intA && intB && a0.cls != b0.cls) || a0.cls == Cls::kChar || b0.cls == Cls::kChar)) {
    octaveError(name + ": must have matching operand types");
  }
  if (a0.cls == Cls::kChar || b0.cls == Cls::kChar) octaveError(name + ": invalid operand type");
  Val r;
  r.scalar = a0.scalar && b0.scalar;
  r.cls = intA                                                   ? a0.cls
          : intB                                                 ? b0.cls
          : (a0.cls == Cls::kLogical && b0.cls == Cls::kLogical) ? Cls::kLogical
          : (a0.cls == Cls::kSingle || b0.cls == Cls::kSingle)   ? Cls::kSingle
                                                                 : Cls::kDouble;
  for (const Val* v : {&a0, &b0}) {
    if (v->complex && v->cls == Cls::kSingle && !v->scalar && !isInteger(r.cls)) {
      octaveError(
          "octave_base_value::float_array_value(): wrong type argument 'float complex matrix'");
    }
  }
  // Octave converts each floating-point operand from its own class to uint64 and the result to
  // the class; an integer class takes the other operand converted to it.
  const hvClassID c = isInteger(r.cls) ? storageClass(r.cls) : gc::hvUInt64;
  const auto operand = [c](const Val& v) {
    return B::cast(v.complex ? B::op("real", v.in) : v.in, c);
  };
  r.in = B::cast(B::op(libName(fn), operand(a0), operand(b0)), storageClass(r.cls));
  return r;
}

// bitshift (a, k): a of an integer class, double or single (the real part of a complex value),
// k converted to double and whole; the result of a's class, the element library's shift as
// Octave computes it. Octave refuses logical and char values of a and char values of k.
Val Lowering::lowerBitshift(const Node& n, const Val& a0, const Val& k0) {
  if (a0.cls == Cls::kLogical) octaveError("bitshift: not defined for logical objects");
  if (a0.cls == Cls::kChar) octaveError("bitshift: not defined for char objects");
  const std::string notWhole = "bitshift: K must be a scalar or array of integers";
  if (k0.cls == Cls::kChar || (k0.complex && k0.cls == Cls::kSingle && !k0.scalar)) {
    octaveError(notWhole);
  }
  if (a0.complex && a0.cls == Cls::kSingle && !a0.scalar) {
    octaveError(
        "octave_base_value::float_array_value(): wrong type argument 'float complex matrix'");
  }
  if (k0.constant) {
    if (!(std::isfinite(k0.value) && k0.value == std::floor(k0.value))) octaveError(notWhole);
  } else if (isFloat(k0.cls)) {
    const Input k = k0.complex ? B::op("real", k0.in) : k0.in;
    addError(B::op("not", allOf(B::op("isfinite", k), B::op("eq", k, B::op("floor", k)))),
             notWhole);
  }
  const Input a = a0.complex ? B::op("real", a0.in) : a0.in;
  Input k = B::cast(k0.complex ? B::op("real", k0.in) : k0.in, gc::hvDouble);
  if (a0.cls == Cls::kSingle) {
    // The library shifts a single by a count in single, where a whole k beyond 2^24 rounds: k
    // is first brought to the count of equal effect, exact in single (Octave's count is k as
    // an int: none beyond int's range, -k modulo 64 below 0, 0 from 32 places on).
    const Input m = B::op("uminus", k);
    const Input below =
        B::op("uminus", sub(m, mul(B::lit(64), B::op("floor", dvd(m, B::lit(64))))));
    const Input inRange = allOf(B::op("ge", k, B::lit(-2147483648.0)), lessThan(k, 2147483648.0));
    k = B::select(
        inRange,
        B::select(B::op("ge", k, B::lit(32)), B::lit(32), B::select(lessThan(k, 0), below, k)),
        B::lit(0));
  }
  Val r;
  r.cls = a0.cls;
  r.scalar = a0.scalar && k0.scalar;
  r.in = B::op(libName(n.fn), a, k);
  return r;
}

}  // namespace gpufuse
