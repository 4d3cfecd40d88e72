// Builds the element library's closures for the lowering, each declared with the class the
// library gives it, and the few compositions every lowerer uses.
//
//   using gpufuse::B;
//   Input y = B::op ("plus", x, B::lit (1));           // x + 1, of x's class
//   Input z = B::select (B::op ("isnan", x), B::lit (0), x);  // NaN made 0, exactly
#pragma once

#include <vector>

#include "library_types.h"

namespace gpufuse {

using gc::Closure;

// Builds the library's closures, each with the class the library gives it.
class Builder {
 public:
  static Input lit(double v) { return gc::Literal::build(v); }

  static Input op(const char* name, const std::vector<Input>& in) {
    const LibType t = libResult(name, in);
    const gc::hvComplexity cx = t.complex ? gc::hvComplex : gc::hvReal;
    return Closure::build(gc::Operation(name, t.cls, cx), in, t.cls, cx, false);
  }
  static Input op(const char* name, const Input& a) { return op(name, std::vector<Input>{a}); }
  static Input op(const char* name, const Input& a, const Input& b) {
    return op(name, std::vector<Input>{a, b});
  }

  // The conversion to the class, as Octave converts (integers round and saturate, NaN gives
  // 0); the complexity stays. A constant is always converted, so that it stops being a
  // constant of the text, which the library computes with exactly.
  static Input cast(const Input& x, hvClassID to) {
    const LibType t = typeOf(x);
    if (t.cls == to && !isLiteral(x)) return x;
    const gc::hvComplexity cx = t.complex ? gc::hvComplex : gc::hvReal;
    // A logical value is real: any value other than zero is true.
    const gc::hvComplexity result = to == gc::hvLogical ? gc::hvReal : cx;
    return Closure::build(gc::Operation("cast", t.cls, cx), x, to, result, false);
  }

  // x where m holds, else y: exact for every value of a floating class. Each branch is
  // multiplied by 1 where it is taken and by NaN where it is not, and max passes over the NaN.
  static Input select(const Input& m, const Input& x, const Input& y) {
    const Input notM = op("not", m);
    const Input takeX = op("rdivide", m, m);
    const Input takeY = op("rdivide", notM, notM);
    return op("max", op("times", x, takeX), op("times", y, takeY));
  }

  // The same for an integer class, where x * 1 + y * 0 is exact.
  static Input selectInt(const Input& m, const Input& x, const Input& y, hvClassID cls) {
    return op("plus", op("times", cast(x, cls), m), op("times", cast(y, cls), op("not", m)));
  }

  static Input both(const Input& a, const Input& b) { return op("and", a, b); }
};

using B = Builder;

// The shorthands of the complex arithmetic and the lowerers.
inline Input anyOf(const Input& a, const Input& b) { return B::op("or", a, b); }
inline Input allOf(const Input& a, const Input& b) { return B::op("and", a, b); }
inline Input mul(const Input& a, const Input& b) { return B::op("times", a, b); }
inline Input add(const Input& a, const Input& b) { return B::op("plus", a, b); }
inline Input sub(const Input& a, const Input& b) { return B::op("minus", a, b); }
inline Input dvd(const Input& a, const Input& b) { return B::op("rdivide", a, b); }
inline Input absOf(const Input& a) { return B::op("abs", a); }
inline Input lessThan(const Input& a, double b) { return B::op("lt", a, B::lit(b)); }

}  // namespace gpufuse
