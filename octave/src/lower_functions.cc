// Octave's functions of two values (mod, rem, atan2, hypot, max, min), complex () and the
// conversions to a class.
#include <cmath>
#include <string>

#include "lowerer.h"

namespace gpufuse {

Val Lowering::lowerModRem(Fn fn, const Node& n, const Val& a, const Val& b) {
  const std::string& name = n.text;
  if (a.complex || b.complex) octaveError(name + ": not defined for complex numbers");
  for (const Val* v : {&a, &b}) {
    if (v->cls == Cls::kLogical || v->cls == Cls::kChar) {
      octaveError(name + ": wrong type argument '" + typeName(v->cls, false, v->scalar) + "'");
    }
  }
  if (isInteger(a.cls) && isInteger(b.cls) && a.cls != b.cls) {
    octaveError(name + ": cannot combine " + className(a.cls) + " and " + className(b.cls));
  }
  Val r;
  r.scalar = a.scalar && b.scalar;
  const bool mod = fn == Fn::kMod;
  if (isInteger(a.cls) || isInteger(b.cls)) {
    // Octave converts the other value to the integer class first.
    r.cls = isInteger(a.cls) ? a.cls : b.cls;
    const hvClassID c = storageClass(r.cls);
    r.in = B::op(mod ? "mod" : "rem", B::cast(a.in, c), B::cast(b.in, c));
    return r;
  }
  r.cls = (a.cls == Cls::kSingle || b.cls == Cls::kSingle) ? Cls::kSingle : Cls::kDouble;
  const hvClassID c = storageClass(r.cls);
  const Input x = B::cast(a.in, c), y = B::cast(b.in, c);
  // Octave's mod and rem: x - y * floor (x / y) (fix for rem), 0 where x / y is within an eps
  // of an integer although y is not one, with the sign of y (of x for rem).
  const double eps = r.cls == Cls::kSingle ? 1.1920928955078125e-07 : 2.220446049250313e-16;
  const Input q = B::op("rdivide", x, y);
  const Input nearestY = B::op("floor", B::op("plus", y, B::lit(0.5)));
  const Input nearestQ = B::op("floor", B::op("plus", q, B::lit(0.5)));
  const Input snap =
      B::both(B::op("ne", nearestY, y),
              B::op("lt", B::op("abs", B::op("rdivide", B::op("minus", q, nearestQ), nearestQ)),
                    B::lit(eps)));
  const Input whole = B::op(mod ? "floor" : "fix", q);
  const Input r0 = B::op("minus", x, B::op("times", y, whole));
  const Input zeroY = B::op("eq", y, B::lit(0));
  const Input r1 = B::select(zeroY, mod ? x : B::lit(std::nan("")), B::select(snap, B::lit(0), r0));
  const Input negative =
      mod ? B::op("lt", y, B::lit(0))
          : B::op("or", B::op("lt", x, B::lit(0)),
                  B::op("lt", B::op("rdivide", B::lit(1), x), B::lit(0)));  // signbit (x)
  const Input magnitude = B::op("abs", r1);
  const Input signed_ = B::select(negative, B::op("uminus", magnitude), magnitude);
  r.in = B::select(B::both(B::op("ne", x, y), B::op("not", zeroY)), signed_, r1);
  return r;
}

// atan2 and hypot: real values of a floating class (hypot takes the magnitudes of complex ones).
Val Lowering::lowerTwoReal(Fn fn, const Node& n, const Val& a0, const Val& b0) {
  Val a = a0, b = b0;
  for (Val* v : {&a, &b}) {
    if (v->cls == Cls::kLogical || v->cls == Cls::kChar) {
      octaveError(n.text + ": wrong type argument '" + typeName(v->cls, false, v->scalar) + "'");
    }
    if (v->complex) {
      if (fn == Fn::kAtan2) octaveError(n.text + ": not defined for complex numbers");
      v->in = B::op("abs", v->in);
      v->complex = false;
    }
  }
  Val r;
  r.scalar = a.scalar && b.scalar;
  r.cls = (a.cls == Cls::kSingle || b.cls == Cls::kSingle) ? Cls::kSingle : Cls::kDouble;
  const hvClassID c = storageClass(r.cls);
  r.in = B::op(libName(fn), B::cast(a.in, c), B::cast(b.in, c));
  return r;
}

Val Lowering::lowerMinMax(Fn fn, const Node& n, const Val& a, const Val& b) {
  const std::string message = n.text + ": cannot compute " + n.text + " (" +
                              typeName(a.cls, a.complex, a.scalar) + ", " +
                              typeName(b.cls, b.complex, b.scalar) + ")";
  Val r;
  r.scalar = a.scalar && b.scalar;
  if (a.cls == Cls::kChar || b.cls == Cls::kChar) {
    if (a.cls != b.cls) octaveError(message);
    // two char values: compared as signed chars, the one chosen given as a double
    r.cls = Cls::kDouble;
    const Input first = B::op(fn == Fn::kMax ? "ge" : "le", signedChar(a.in), signedChar(b.in));
    r.in = B::select(first, B::cast(a.in, gc::hvDouble), B::cast(b.in, gc::hvDouble));
    return r;
  }
  if (a.complex || b.complex) {
    if (isInteger(a.cls) || isInteger(b.cls)) octaveError(message);
    // Octave's max of complex values: the first of larger or equal abs, or a NaN first value
    // (whatever the shapes, unlike real values).
    r.cls = (a.cls == Cls::kSingle || b.cls == Cls::kSingle) ? Cls::kSingle : Cls::kDouble;
    r.complex = true;
    const hvClassID f = storageClass(r.cls);
    const Val& p = a;
    const Val& q = b;
    const Parts x = partsOf(p.in, p.complex, f), y = partsOf(q.in, q.complex, f);
    const Input ax = absOf(complexOf(x)), ay = absOf(complexOf(y));
    const Input first =
        anyOf(B::op(fn == Fn::kMax ? "ge" : "le", ax, ay), B::op("isnan", complexOf(x)));
    r.in = complexOf({B::select(first, x.re, y.re), B::select(first, x.im, y.im)});
    return r;
  }
  if (isInteger(a.cls) || isInteger(b.cls)) {
    if (isInteger(a.cls) && isInteger(b.cls)) {
      if (isSigned(a.cls) != isSigned(b.cls)) octaveError(message);
      r.cls = bytes(a.cls) >= bytes(b.cls) ? a.cls : b.cls;
    } else {
      if (a.cls == Cls::kChar || b.cls == Cls::kChar) octaveError(message);
      r.cls = isInteger(a.cls) ? a.cls : b.cls;
    }
  } else if (a.cls == Cls::kLogical && b.cls == Cls::kLogical) {
    r.cls = Cls::kLogical;
    r.in = B::op(fn == Fn::kMax ? "or" : "and", a.in, b.in);
    return r;
  } else {
    r.cls = (a.cls == Cls::kSingle || b.cls == Cls::kSingle) ? Cls::kSingle : Cls::kDouble;
  }
  const hvClassID c = storageClass(r.cls);
  const Input x = B::cast(a.in, c), y = B::cast(b.in, c);
  // Octave keeps the second value of a tie (-0 and 0) when the first is a scalar, the first
  // otherwise; the library keeps the second.
  r.in = a.scalar ? B::op(libName(fn), x, y) : B::op(libName(fn), y, x);
  return r;
}

Val Lowering::lowerComplex(const Node& n, const std::vector<Val>& args) {
  Val r;
  r.complex = true;
  for (const Val& v : args) {
    if (v.cls == Cls::kChar) {
      octaveError(n.text + ": invalid conversion from string to real " +
                  (v.scalar ? "scalar" : "matrix"));
    }
    r.scalar = r.scalar && v.scalar;
    if (v.cls == Cls::kSingle) r.cls = Cls::kSingle;
  }
  if (args.size() == 1 && args[0].complex) return args[0];
  // complex (a, b) takes the real parts of complex arguments; in single it refuses arrays
  for (const Val& v : args) {
    if (v.complex && !v.scalar && r.cls == Cls::kSingle) {
      octaveError(n.text + ": octave_base_value::float_array_value(): wrong type argument '" +
                  typeName(v.cls, true, v.scalar) + "'");
    }
  }
  const hvClassID c = storageClass(r.cls);
  const auto part = [c](const Val& v) {
    return B::cast(v.complex ? B::op("real", v.in) : v.in, c);
  };
  r.in = args.size() == 1 ? B::op("complex", part(args[0]))
                          : B::op("complex", part(args[0]), part(args[1]));
  return r;
}

Val Lowering::lowerConversion(Fn fn, const Node& n, const Val& a) {
  Val r = a;
  r.constant = false;
  switch (fn) {
    case Fn::kToDouble:
      r.cls = Cls::kDouble;
      break;
    case Fn::kToSingle:
      r.cls = Cls::kSingle;
      break;
    case Fn::kToInt8:
      r.cls = Cls::kInt8;
      break;
    case Fn::kToUInt8:
      r.cls = Cls::kUInt8;
      break;
    case Fn::kToInt16:
      r.cls = Cls::kInt16;
      break;
    case Fn::kToUInt16:
      r.cls = Cls::kUInt16;
      break;
    case Fn::kToInt32:
      r.cls = Cls::kInt32;
      break;
    case Fn::kToUInt32:
      r.cls = Cls::kUInt32;
      break;
    case Fn::kToInt64:
      r.cls = Cls::kInt64;
      break;
    case Fn::kToUInt64:
      r.cls = Cls::kUInt64;
      break;
    default:
      r.cls = Cls::kLogical;
      break;
  }
  if (r.cls == Cls::kLogical) {
    if (a.cls == Cls::kChar) octaveError("logical: wrong type argument 'sq_string'");
    nanCheck(a, n.text);
    r.complex = false;
  } else if (isInteger(r.cls) && a.complex) {
    octaveError(n.text + ": invalid conversion from " + typeName(a.cls, true, a.scalar) + " to " +
                className(r.cls));
  }
  r.in = B::cast(a.in, storageClass(r.cls));
  return r;
}

}  // namespace gpufuse
