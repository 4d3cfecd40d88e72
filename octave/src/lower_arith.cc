// Octave's arithmetic: the classes of mixed operands, integers that saturate, 64-bit integers
// with a floating operand kept exact, and complex sums, products and quotients.
#include <cmath>
#include <string>

#include "lowerer.h"

namespace gpufuse {

namespace {

bool isWhole(double v) { return std::isfinite(v) && v == std::round(v); }

}  // namespace

Val Lowering::lowerArith(Fn fn, const char* sym, const Val& a0, const Val& b0) {
  const Val a = numeric(a0), b = numeric(b0);
  if ((isInteger(a.cls) && isInteger(b.cls) && a.cls != b.cls) || (isInteger(a.cls) && b.complex) ||
      (isInteger(b.cls) && a.complex)) {
    octaveError(binaryClassMessage(sym, a0, b0));
  }
  Val r;
  r.scalar = a.scalar && b.scalar;
  r.cls = isInteger(a.cls)                                   ? a.cls
          : isInteger(b.cls)                                 ? b.cls
          : (a.cls == Cls::kSingle || b.cls == Cls::kSingle) ? Cls::kSingle
                                                             : Cls::kDouble;
  r.complex = a.complex || b.complex;
  if (isInteger(r.cls)) {
    r.in = intArith(fn, a, b, r.cls);
  } else if (r.complex) {
    r.in = complexArith(fn, a, b, r.cls);
  } else if (fn == Fn::kPower) {
    const Val p = realPower(a, b, r.cls);
    r.in = p.in;
    r.complex = p.complex;
  } else {
    r.in = B::op(libName(fn), a.in, b.in);
  }
  return r;
}

Input Lowering::intArith(Fn fn, const Val& a, const Val& b, Cls t) {
  const bool aT = a.cls == t, bT = b.cls == t;
  if (fn == Fn::kPower && aT && bT && isSigned(t)) return signedIntPower(a.in, b.in, t);
  const Val* f = !aT ? &a : (!bT ? &b : nullptr);
  // Below 64 bits Octave computes with a double or single operand in double and rounds, as the
  // library does; so does every class with a logical operand.
  if (f == nullptr || f->cls == Cls::kLogical || !is64(t)) {
    return B::op(libName(fn), a.in, b.in);
  }
  // 64-bit integers with a floating operand: Octave's own rules, which keep the integer exact.
  Val fd = *f;
  if (fd.cls == Cls::kSingle) fd = toFloat(fd, Cls::kDouble);
  const Input& x = aT ? a.in : b.in;
  const bool floatFirst = !aT;
  switch (fn) {
    case Fn::kPlus:
      return int64Add(x, fd, t);
    case Fn::kMinus: {
      if (floatFirst) return int64SubtractFrom(fd, x, t);
      Val neg = fd.constant ? constantVal(-fd.value) : fd;
      if (!fd.constant) neg.in = B::op("uminus", fd.in);
      return int64Add(x, neg, t);
    }
    case Fn::kTimes:
      return int64Times(x, fd, t, symbol(fn));
    case Fn::kRDivide:
    case Fn::kLDivide: {
      const bool intDividend = (fn == Fn::kRDivide) != floatFirst;
      if (intDividend) return int64Divide(x, fd, t, symbol(fn));
      // a double divided by the integer: computed in double, then rounded
      return B::op("rdivide", B::cast(fd.in, gc::hvDouble), x);
    }
    default:  // power
      if (!floatFirst) return int64Power(x, fd, t);
      return B::op("power", B::cast(fd.in, gc::hvDouble), x);
  }
}

// x + f: uint64 adds or subtracts the rounded magnitude of f; int64 adds the rounded f, in two
// halves where f is beyond the range.
Input Lowering::int64Add(const Input& x, const Val& f, Cls t) {
  const hvClassID c = storageClass(t);
  if (t == Cls::kUInt64) {
    return B::op("minus", B::op("plus", x, B::cast(f.in, c)),
                 B::cast(f.constant ? B::lit(-f.value) : B::op("uminus", f.in), c));
  }
  const Input half = B::cast(B::op("rdivide", f.in, B::lit(2)), c);
  const Input inRange = B::op("lt", B::op("abs", f.in), B::lit(kTwo63));
  return B::selectInt(inRange, B::op("plus", x, B::cast(f.in, c)),
                      B::op("plus", B::op("plus", x, half), half), c);
}

// f - x.
Input Lowering::int64SubtractFrom(const Val& f, const Input& x, Cls t) {
  const hvClassID c = storageClass(t);
  if (t == Cls::kUInt64) {
    const Input max = B::cast(B::lit(kTwo64), c);
    const Input beyond = B::op("plus", B::cast(B::op("minus", f.in, B::lit(kTwo64)), c),
                               B::op("plus", B::op("minus", max, x), B::lit(1)));
    return B::selectInt(B::op("le", f.in, B::lit(kTwo64)), B::op("minus", B::cast(f.in, c), x),
                        B::selectInt(B::op("ne", x, B::lit(0)), beyond, max, c), c);
  }
  Val negX;
  negX.in = B::op("uminus", x);
  const Input lowest = B::op("eq", x, B::lit(-kTwo63));
  return B::selectInt(lowest, B::cast(B::op("plus", f.in, B::lit(kTwo63)), c),
                      int64Add(negX.in, f, t), c);
}

Input Lowering::int64Times(const Input& x, const Val& f, Cls t, const char* sym) {
  const std::string refusal =
      std::string("operator ") + sym + ": " + className(t) +
      " values with a non-integer floating-point operand (Octave computes the product exactly "
      "in 128 bits)";
  if (!f.constant) unsupported(refusal);
  const double y = f.value;
  if (std::isnan(y) || std::isinf(y) || isWhole(y)) return B::op("times", x, B::lit(y));
  if (t == Cls::kUInt64 && y < 0) return B::op("times", x, B::lit(y));
  if (std::fabs(y) == 0.5) {
    return B::op("rdivide", x, B::lit(t == Cls::kUInt64 ? 2 : 4 * y));
  }
  unsupported(refusal);
}

Input Lowering::int64Divide(const Input& x, const Val& f, Cls t, const char* sym) {
  if (!f.constant) {
    unsupported(std::string("operator ") + sym + ": " + className(t) +
                " values divided by a floating-point array (Octave divides them exactly)");
  }
  const double y = f.value;
  const bool whole = isWhole(y) && std::fabs(y) < kTwo63 && (t == Cls::kInt64 || y >= 0);
  if (whole) return B::op("rdivide", x, B::lit(y));
  return int64Times(x, constantVal(1.0 / y), t, sym);
}

Input Lowering::int64Power(const Input& x, const Val& f, Cls t) {
  if (f.constant) return B::op("power", x, B::lit(f.value));
  const hvClassID c = storageClass(t);
  const Input exact =
      B::both(B::both(B::op("ge", f.in, B::lit(0)), B::op("lt", f.in, B::lit(digits(t)))),
              B::op("eq", f.in, B::op("round", f.in)));
  return B::selectInt(exact, B::op("power", x, B::cast(f.in, c)), B::op("power", x, f.in), c);
}

// Octave's power of two signed integers: a negative exponent gives 1 for a base of 1, +-1 for
// -1, and 0 for every other base.
Input Lowering::signedIntPower(const Input& a, const Input& b, Cls t) {
  const hvClassID c = storageClass(t);
  const Input odd = B::op("ne", B::op("rem", b, B::lit(2)), B::lit(0));
  const Input minusOne = B::selectInt(odd, B::lit(-1), B::lit(1), c);
  const Input negative =
      B::selectInt(B::op("eq", a, B::lit(1)), B::lit(1),
                   B::selectInt(B::op("eq", a, B::lit(-1)), minusOne, B::lit(0), c), c);
  return B::selectInt(B::op("lt", b, B::lit(0)), negative, B::op("power", a, b), c);
}

// Octave adds a real value to the real part of a complex one only, so that an imaginary -0
// stays -0; it multiplies and divides two complex values as GCC does (C99's recovery of
// infinities), and scales each part by a real factor or divisor.
Input Lowering::complexArith(Fn fn, const Val& a, const Val& b, Cls rc) {
  const hvClassID f = storageClass(rc);
  if ((fn == Fn::kPlus || fn == Fn::kMinus) && a.complex != b.complex) {
    const char* name = libName(fn);
    if (a.complex) {
      return B::op("complex", B::op(name, B::op("real", a.in), b.in), B::op("imag", a.in));
    }
    const Input im = B::op("imag", b.in);
    return B::op("complex", B::op(name, a.in, B::op("real", b.in)),
                 fn == Fn::kPlus ? im : B::op("uminus", im));
  }
  if (fn == Fn::kTimes && a.complex && b.complex) {
    return complexOf(complexProduct(partsOf(a.in, true, f), partsOf(b.in, true, f), f));
  }
  if (fn == Fn::kRDivide && b.complex) {
    return complexOf(complexQuotient(partsOf(a.in, a.complex, f), partsOf(b.in, true, f), f));
  }
  if (fn == Fn::kLDivide && a.complex) {
    return complexOf(complexQuotient(partsOf(b.in, b.complex, f), partsOf(a.in, true, f), f));
  }
  if (fn == Fn::kPower) return complexPower(a, b, f);
  return B::op(libName(fn), a.in, b.in);
}

}  // namespace gpufuse
