// Octave's comparisons and logical operations: complex values ordered by abs and arg, char
// values compared as signed, and NaN refused where a value is made logical.
#include <cmath>
#include <string>

#include "lowerer.h"

namespace gpufuse {

namespace {

double in(double v, hvClassID f) {
  return f == gc::hvSingle ? static_cast<double>(static_cast<float>(v)) : v;
}

// Octave's order of complex values: by abs, then by arg in (-pi, pi]; a real value's arg counts
// as 0.
Input complexOrder(Fn fn, const Input& a, bool aComplex, const Input& b, bool bComplex,
                   hvClassID f) {
  const double pi = in(kPi, f);
  const auto arg = [&](const Input& z) {
    const Input t = B::op("angle", z);
    return B::select(B::op("eq", t, B::lit(-pi)), B::lit(pi), t);
  };
  const Input ax = absOf(a), bx = absOf(b);
  const Input ay = aComplex ? arg(a) : B::lit(0), by = bComplex ? arg(b) : B::lit(0);
  const char* name = libName(fn);
  const char* strict = (fn == Fn::kLt || fn == Fn::kLe) ? "lt" : "gt";
  return anyOf(allOf(B::op("eq", ax, bx), B::op(name, ay, by)),
               allOf(B::op("ne", ax, bx), B::op(strict, ax, bx)));
}

}  // namespace

Input signedChar(const Input& c) {
  const Input v = B::cast(c, gc::hvDouble);
  return B::op("minus", v, B::op("times", B::op("ge", v, B::lit(128)), B::lit(256)));
}

Val Lowering::lowerCompare(Fn fn, const Val& a0, const Val& b0) {
  if (a0.cls == Cls::kChar && b0.cls == Cls::kChar) {
    Val r;
    r.in = B::op(libName(fn), signedChar(a0.in), signedChar(b0.in));
    r.cls = Cls::kLogical;
    r.scalar = a0.scalar && b0.scalar;
    return r;
  }
  Val a = numeric(a0), b = numeric(b0);
  if ((isInteger(a.cls) && b.complex) || (isInteger(b.cls) && a.complex)) {
    octaveError(binaryClassMessage(symbol(fn), a0, b0));
  }
  // Octave compares single with double in single.
  if (!isInteger(a.cls) && !isInteger(b.cls) && (a.cls == Cls::kSingle || b.cls == Cls::kSingle)) {
    a = toFloat(a, Cls::kSingle);
    b = toFloat(b, Cls::kSingle);
  }
  Val r;
  if ((a.complex || b.complex) && fn != Fn::kEq && fn != Fn::kNe) {
    const hvClassID f =
        a.cls == Cls::kSingle || b.cls == Cls::kSingle ? gc::hvSingle : gc::hvDouble;
    r.in = complexOrder(fn, B::cast(a.in, f), a.complex, B::cast(b.in, f), b.complex, f);
  } else {
    r.in = B::op(libName(fn), a.in, b.in);
  }
  r.cls = Cls::kLogical;
  r.scalar = a.scalar && b.scalar;
  return r;
}

Val Lowering::lowerLogical(Fn fn, const std::vector<Val>& args) {
  const std::string what = fn == Fn::kXor   ? std::string("xor")
                           : fn == Fn::kNot ? std::string("operator !")
                                            : std::string("operator ") + symbol(fn);
  if (fn == Fn::kAnd || fn == Fn::kOr) {
    const Val& a = args[0];
    const Val& b = args[1];
    if ((isInteger(a.cls) && isInteger(b.cls) && a.cls != b.cls) ||
        (isInteger(a.cls) && b.complex) || (isInteger(b.cls) && a.complex)) {
      octaveError(binaryClassMessage(symbol(fn), a, b));
    }
  }
  // Octave's & and | of two scalars of which one is complex or of an integer class take NaN as
  // true.
  const bool unchecked =
      args.size() == 2 && fn != Fn::kXor && args[0].scalar && args[1].scalar &&
      (args[0].complex || args[1].complex || isInteger(args[0].cls) || isInteger(args[1].cls));
  std::vector<Val> in = args;
  // & and | of single and double values: in single, like Octave's other mixed operations.
  if (fn != Fn::kXor && in.size() == 2 && !isInteger(in[0].cls) && !isInteger(in[1].cls) &&
      (in[0].cls == Cls::kSingle || in[1].cls == Cls::kSingle)) {
    for (Val& v : in) v = toFloat(numeric(v), Cls::kSingle);
  }
  Val r;
  r.cls = Cls::kLogical;
  for (const Val& a : in) {
    if (fn == Fn::kXor && a.cls == Cls::kChar) {
      octaveError("logical: wrong type argument 'sq_string'");
    }
    if (!unchecked) nanCheck(a, what);
    r.scalar = r.scalar && a.scalar;
  }
  r.in = in.size() == 1 ? B::op("not", in[0].in) : B::op(libName(fn), in[0].in, in[1].in);
  return r;
}

}  // namespace gpufuse
