/*
 * Builds closure trees for complex products and quotients out of real operations. Nothing is
 * computed here: a condition on element values cannot be a C++ branch, so each alternative is
 * built and B::select picks between them per element. Both operations form the ordinary result
 * first, then replace it only where both parts came out NaN and the operands show that an infinity
 * or zero was lost. partsOf splits the operands beforehand and complexOf joins the result.
 */
#include "complex_arith.h"

namespace gpufuse {

namespace {

// The second comparison finds negative zero, which is not less than 0: 1 / -0 is -Inf. A NaN fails
// both comparisons and so counts as positive.
Input signbit(const Input& x) {
  return B::op("or", B::op("lt", x, B::lit(0)),
               B::op("lt", B::op("rdivide", B::lit(1), x), B::lit(0)));
}

// copysign (v, s) for v >= 0.
Input copysign(const Input& v, const Input& s) {
  return B::select(signbit(s), B::op("uminus", v), v);
}

// copysign (isinf (v) ? 1 : 0, v): an infinity boxed to +-1, anything else to +-0.
Input box(const Input& v, hvClassID f) { return copysign(B::cast(B::op("isinf", v), f), v); }

// A NaN made 0.
Input nanToZero(const Input& v, hvClassID f) {
  return B::select(B::op("isnan", v), B::cast(B::lit(0), f), v);
}

}  // namespace

// Example: (Inf + NaN i) * (2 + 3i) gives NaN in both parts at first. Boxing turns the first
// factor into 1 + 0i, and the recovery yields Inf * (1*2 - 0*3) = Inf and Inf * (1*3 + 0*2) = Inf.
Parts complexProduct(const Parts& z, const Parts& w, hvClassID f) {
  const Input &a = z.re, &b = z.im, &c = w.re, &d = w.im;
  const Input ac = mul(a, c), bd = mul(b, d), ad = mul(a, d), bc = mul(b, c);
  const Input x = sub(ac, bd), y = add(ad, bc);
  const Input infZ = anyOf(B::op("isinf", a), B::op("isinf", b));
  const Input infW = anyOf(B::op("isinf", c), B::op("isinf", d));
  // z infinite: box it and make the other factor's NaNs 0; then the same for w
  const Input a1 = B::select(infZ, box(a, f), a), b1 = B::select(infZ, box(b, f), b);
  const Input c1 = B::select(infZ, nanToZero(c, f), c), d1 = B::select(infZ, nanToZero(d, f), d);
  // Works on c1 and d1, not on c and d, so that the second step builds on the first when both
  // factors are infinite. infW stays valid, since making NaNs 0 neither adds nor removes an
  // infinity.
  const Input c2 = B::select(infW, box(c1, f), c1), d2 = B::select(infW, box(d1, f), d1);
  const Input a2 = B::select(infW, nanToZero(a1, f), a1),
              b2 = B::select(infW, nanToZero(b1, f), b1);
  // neither infinite but a partial product overflowed: every NaN made 0
  const Input overflow =
      allOf(B::op("not", anyOf(infZ, infW)), anyOf(anyOf(B::op("isinf", ac), B::op("isinf", bd)),
                                                   anyOf(B::op("isinf", ad), B::op("isinf", bc))));
  const Input a3 = B::select(overflow, nanToZero(a2, f), a2);
  const Input b3 = B::select(overflow, nanToZero(b2, f), b2);
  const Input c3 = B::select(overflow, nanToZero(c2, f), c2);
  const Input d3 = B::select(overflow, nanToZero(d2, f), d2);
  const Input inf = B::lit(__builtin_inf());
  // A result with just one NaN part keeps its plain value; the recovery needs both.
  const Input recover =
      allOf(allOf(B::op("isnan", x), B::op("isnan", y)), anyOf(anyOf(infZ, infW), overflow));
  return {B::cast(B::select(recover, mul(inf, sub(mul(a3, c3), mul(b3, d3))), x), f),
          B::cast(B::select(recover, mul(inf, add(mul(a3, d3), mul(b3, c3))), y), f)};
}

namespace {

// The scaled quotient of one of __divdc3's two branches: `big` is the larger divisor part.
struct Scaled {
  // a to d are the operands after scaling, returned because the recovery in complexQuotient tests
  // and multiplies these; x and y are the quotient's parts.
  Input a, b, c, d, x, y;
};

// dLarger is fixed while the tree is built, so the caller builds both branches and selects per
// element. Dividing through by the larger part avoids squaring it: for (1 + 2i) / (3 + 4i), ratio
// = 0.75 and denom = 3*0.75 + 4 = 6.25, so x = 2.75 / 6.25 = 0.44 and y = 0.5 / 6.25 = 0.08.
Scaled divideBranch(const Input& a0, const Input& b0, const Input& c0, const Input& d0,
                    bool dLarger) {
  constexpr double kMax = 1.7976931348623157e308, kMin = 2.2250738585072014e-308,
                   kEps = 2.220446049250313e-16;
  constexpr double kBig = kMax / 2, kMinScale = 1 / kEps, kMax2 = kBig * kEps;
  const Input& big0 = dLarger ? d0 : c0;
  // denom can reach twice the larger part, which would overflow from kBig upwards. Halving all
  // four operands leaves the quotient as it is.
  const Input halve = B::op("ge", absOf(big0), B::lit(kBig));
  const auto half = [&](const Input& v) { return B::select(halve, dvd(v, B::lit(2)), v); };
  const Input a1 = half(a0), b1 = half(b0), c1 = half(c0), d1 = half(d0);
  const Input big1 = dLarger ? d1 : c1;
  const Input tinyA = allOf(lessThan(absOf(a1), kMin), lessThan(absOf(b1), kMax2));
  const Input tinyB = allOf(lessThan(absOf(b1), kMin), lessThan(absOf(a1), kMax2));
  // Small operands are multiplied by 1 / kEps to keep digits that underflow would lose. The kMax2
  // bounds ensure that a large companion does not overflow when a tiny numerator part asks for the
  // scaling.
  const Input scale =
      anyOf(lessThan(absOf(big1), kEps), allOf(anyOf(tinyA, tinyB), lessThan(absOf(big1), kMax2)));
  const auto up = [&](const Input& v) { return B::select(scale, mul(v, B::lit(kMinScale)), v); };
  Scaled s{up(a1), up(b1), up(c1), up(d1), {}, {}};
  const Input &a = s.a, &b = s.b, &c = s.c, &d = s.d;
  if (dLarger) {
    const Input ratio = dvd(c, d), denom = add(mul(c, ratio), d);
    // Where the ratio underflows to 0 or a subnormal, a * ratio loses its digits, so the other
    // form divides first and multiplies by the small part afterwards.
    const Input normal = B::op("gt", absOf(ratio), B::lit(kMin));
    s.x =
        B::select(normal, dvd(add(mul(a, ratio), b), denom), dvd(add(mul(c, dvd(a, d)), b), denom));
    s.y =
        B::select(normal, dvd(sub(mul(b, ratio), a), denom), dvd(sub(mul(c, dvd(b, d)), a), denom));
  } else {
    const Input ratio = dvd(d, c), denom = add(mul(d, ratio), c);
    const Input normal = B::op("gt", absOf(ratio), B::lit(kMin));
    s.x =
        B::select(normal, dvd(add(mul(b, ratio), a), denom), dvd(add(a, mul(d, dvd(b, c))), denom));
    s.y =
        B::select(normal, dvd(sub(b, mul(a, ratio)), denom), dvd(sub(b, mul(d, dvd(a, c))), denom));
  }
  return s;
}

}  // namespace

Parts complexQuotient(const Parts& z, const Parts& w, hvClassID f) {
  Input a = z.re, b = z.im, c = w.re, d = w.im, x, y;
  if (f == gc::hvSingle) {
    // __divsc3 divides in double, without scaling
    const Input aa = B::cast(a, gc::hvDouble), bb = B::cast(b, gc::hvDouble),
                cc = B::cast(c, gc::hvDouble), dd = B::cast(d, gc::hvDouble);
    // The product of two single values is exact in double and its square range is far from
    // overflowing, so no scaling is needed here.
    const Input denom = add(mul(cc, cc), mul(dd, dd));
    x = B::cast(dvd(add(mul(aa, cc), mul(bb, dd)), denom), f);
    y = B::cast(dvd(sub(mul(bb, cc), mul(aa, dd)), denom), f);
  } else {
    // Equal magnitudes and NaN comparisons give false and take the branch that divides by c.
    const Input dLarger = B::op("lt", absOf(c), absOf(d));
    const Scaled p = divideBranch(a, b, c, d, true), q = divideBranch(a, b, c, d, false);
    // From here on a to d are the scaled operands of the branch taken; the single path keeps its
    // own unscaled ones.
    a = B::select(dLarger, p.a, q.a);
    b = B::select(dLarger, p.b, q.b);
    c = B::select(dLarger, p.c, q.c);
    d = B::select(dLarger, p.d, q.d);
    x = B::select(dLarger, p.x, q.x);
    y = B::select(dLarger, p.y, q.y);
  }
  // infinities and zeros that came out as NaN + NaN i: nonzero / 0, infinite / finite,
  // finite / infinite
  const Input inf = B::lit(__builtin_inf());
  const Input both = allOf(B::op("isnan", x), B::op("isnan", y));
  const Input byZero =
      allOf(allOf(B::op("eq", c, B::lit(0)), B::op("eq", d, B::lit(0))),
            anyOf(B::op("not", B::op("isnan", a)), B::op("not", B::op("isnan", b))));
  const Input finiteW = allOf(B::op("isfinite", c), B::op("isfinite", d));
  const Input finiteZ = allOf(B::op("isfinite", a), B::op("isfinite", b));
  const Input infiniteZ = allOf(anyOf(B::op("isinf", a), B::op("isinf", b)), finiteW);
  const Input infiniteW = allOf(anyOf(B::op("isinf", c), B::op("isinf", d)), finiteZ);
  // The sign of a zero divisor's real part decides the sign of the result: (2 - 3i) / (0 + 0i)
  // gives Inf - Inf i, and a real part of -0 flips both.
  const Input signedInf = copysign(inf, c);
  const Input ba = box(a, f), bb = box(b, f), bc = box(c, f), bd = box(d, f);
  const Input x1 = mul(signedInf, a), y1 = mul(signedInf, b);
  const Input x2 = mul(inf, add(mul(ba, c), mul(bb, d))),
              y2 = mul(inf, sub(mul(bb, c), mul(ba, d)));
  // Example: (1 + 1i) / (Inf + Inf i) has a NaN ratio; boxing the divisor to 1 + 1i makes both
  // parts 0.
  const Input x3 = mul(B::lit(0), add(mul(a, bc), mul(b, bd)));
  const Input y3 = mul(B::lit(0), sub(mul(b, bc), mul(a, bd)));
  // The order of the cases matters: Inf / 0 meets byZero and infiniteZ alike, and only v1 keeps
  // the infinity, as v2 would be Inf * 0 = NaN.
  const auto pick = [&](const Input& v1, const Input& v2, const Input& v3, const Input& v) {
    return B::cast(
        B::select(allOf(both, byZero), v1,
                  B::select(allOf(both, infiniteZ), v2, B::select(allOf(both, infiniteW), v3, v))),
        f);
  };
  return {pick(x1, x2, x3, x), pick(y1, y2, y3, y)};
}

Parts partsOf(const Input& v, bool complex, hvClassID f) {
  const Input x = B::cast(v, f);
  // The 0 is cast so that it has the class f and is no longer a literal, which the library would
  // treat differently.
  if (!complex) return {x, B::cast(B::lit(0), f)};
  return {B::op("real", x), B::op("imag", x)};
}

Input complexOf(const Parts& p) { return B::op("complex", p.re, p.im); }

}  // namespace gpufuse
