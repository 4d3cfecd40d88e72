// Octave's power of real and complex values: where a real base gives a complex value, the
// array rule for whole exponents, and std::pow's complex forms.
#include <cmath>

#include "lowerer.h"

namespace gpufuse {

namespace {

bool xisint(double v, Cls f) {
  const double hi = f == Cls::kSingle ? 2147483648.0 : 2147483647.0;
  return v == std::round(v) && v < hi && v > -2147483648.0;
}

// z^n for a whole n, as std::pow (z, int) computes it: by repeated squaring with complex
// products, and 1 / z^-n for a negative n.
Parts complexWholePower(const Parts& z, double n, hvClassID f) {
  const Parts one{B::cast(B::lit(1), f), B::cast(B::lit(0), f)};
  auto m = static_cast<unsigned long long>(std::fabs(n));
  Parts x = z;
  Parts y = (m % 2 != 0) ? z : one;
  while ((m >>= 1U) != 0) {
    x = complexProduct(x, x, f);
    if (m % 2 != 0) y = complexProduct(y, x, f);
  }
  return n < 0 ? complexQuotient(one, y, f) : y;
}

// Octave's power of an array by a scalar whole exponent n: x .* x for 2, x .* x .* x for 3,
// 1 ./ x for -1, else the C library's power in double precision (rounded for single).
Input wholeArrayPower(const Input& x, double n, hvClassID c) {
  if (n == 2) return B::op("times", x, x);
  if (n == 3) return B::op("times", B::op("times", x, x), x);
  if (n == -1) return B::op("rdivide", B::cast(B::lit(1), c), x);
  const Input p = B::op("power", B::cast(x, gc::hvDouble), B::cast(B::lit(n), gc::hvDouble));
  return B::cast(p, c);
}

// The same for an exponent y whose value the kernel reads: the exponent is one value, so every
// element takes the same branch. An exponent that is not whole is the class's own power.
Input scalarArrayPower(const Input& x, const Input& y, const Input& whole, hvClassID c) {
  const Input one = B::cast(B::lit(1), c);
  Input other = B::op("power", x, y);
  if (c == gc::hvSingle) {
    const Input wide = B::op("power", B::cast(x, gc::hvDouble), B::cast(y, gc::hvDouble));
    other = B::select(whole, B::cast(wide, c), other);
  }
  const Input square = B::op("times", x, x);
  return B::select(
      B::op("eq", y, B::lit(2)), square,
      B::select(B::op("eq", y, B::lit(3)), B::op("times", square, x),
                B::select(B::op("eq", y, B::lit(-1)), B::op("rdivide", one, x), other)));
}

}  // namespace

// z .^ y for a complex z and a real y, as Octave computes it: std::pow (z, int) where y is a
// whole number (and z an array or y a scalar), else std::pow (z, y), the polar form of
// exp (y log (z)) (a real pow for a positive real z).
Input Lowering::complexPower(const Val& a, const Val& b, hvClassID f) {
  if (b.complex) {
    unsupported(
        "operator .^: complex exponents (Octave's cpow follows C99's special values, "
        "which the element library does not)");
  }
  const Parts z = partsOf(a.in, true, f);
  const Cls fc = f == gc::hvSingle ? Cls::kSingle : Cls::kDouble;
  if (b.constant && xisint(b.value, fc)) return complexOf(complexWholePower(z, b.value, f));
  if (!b.constant && (a.scalar || b.scalar)) {
    unsupported(
        "operator .^: complex values raised to a real exponent that is not a constant "
        "(Octave multiplies out the whole ones, element by element)");
  }
  const Input y = B::cast(b.in, f);
  if (!b.constant) {
    // Octave multiplies out each whole exponent of an array (std::pow (z, int)), which a
    // kernel cannot for an exponent it reads.
    const double hi = fc == Cls::kSingle ? 2147483648.0 : 2147483647.0;
    const Input whole =
        allOf(B::op("eq", B::op("round", y), y),
              allOf(B::op("lt", y, B::lit(hi)), B::op("gt", y, B::lit(-2147483648.0))));
    addCheck(Check::kRefuseWhole, whole);
  }
  const Input positive = allOf(B::op("eq", z.im, B::lit(0)), B::op("gt", z.re, B::lit(0)));
  // log |z| from the library's complex log, which scales where |z| would overflow or underflow
  const Input rho = B::op("exp", mul(y, B::op("real", B::op("log", B::cast(a.in, f)))));
  const Input theta = mul(y, B::op("angle", B::cast(a.in, f)));
  const Parts p{B::select(positive, B::op("power", z.re, y), mul(rho, B::op("cos", theta))),
                B::select(positive, B::cast(B::lit(0), f), mul(rho, B::op("sin", theta)))};
  return complexOf({B::cast(p.re, f), B::cast(p.im, f)});
}

// x .^ y of real values: complex where a negative base meets an exponent that is not an
// integer, as Octave decides for the shapes of x and y. An array raised to a scalar whole
// exponent is Octave's array rule (wholeArrayPower); every other shape is the C library's pow.
Val Lowering::realPower(const Val& a, const Val& b, Cls f) {
  const Input x = B::cast(a.in, storageClass(f)), y = B::cast(b.in, storageClass(f));
  Val r;
  r.cls = f;
  // Octave converts the exponent to the class of the result before it looks at it (a value
  // beyond single's range is not whole in either).
  const bool narrow = f == Cls::kSingle && std::fabs(b.value) < 1e38;
  const double exponent = narrow ? static_cast<double>(static_cast<float>(b.value)) : b.value;
  const bool arrayRule = !a.scalar && b.scalar;
  if (arrayRule && b.constant && xisint(exponent, f)) {
    r.in = wholeArrayPower(x, exponent, storageClass(f));
    return r;
  }
  const bool real = (b.constant && xisint(exponent, f)) || (a.constant && !(a.value < 0));
  if (!real) {
    const Input whole = B::op("eq", B::op("round", y), y);
    Input integer;
    if (a.scalar && !b.scalar) {
      integer = B::both(B::op("isfinite", y), whole);
    } else {
      const double hi = f == Cls::kSingle ? 2147483648.0 : 2147483647.0;
      integer = B::both(whole,
                        B::both(B::op("lt", y, B::lit(hi)), B::op("gt", y, B::lit(-2147483648.0))));
    }
    addCheck(Check::kDomain, B::both(B::op("lt", x, B::lit(0)), B::op("not", integer)));
    if (complexChosen()) {
      // std::pow (std::complex (x), y): pow (x, y) for x > 0, else the polar form of
      // exp (y log (x)).
      const Input positive = B::op("gt", x, B::lit(0));
      const Input rho = B::op("exp", B::op("times", y, B::op("log", B::op("abs", x))));
      const Input theta = B::op("times", y, B::op("angle", x));
      r.in =
          B::op("complex",
                B::select(positive, B::op("power", x, y), B::op("times", rho, B::op("cos", theta))),
                B::select(positive, B::lit(0), B::op("times", rho, B::op("sin", theta))));
      r.complex = true;
      return r;
    }
    if (arrayRule && !b.constant) {
      r.in = scalarArrayPower(x, y, integer, storageClass(f));
      return r;
    }
  }
  r.in = B::op("power", x, y);
  return r;
}

}  // namespace gpufuse
