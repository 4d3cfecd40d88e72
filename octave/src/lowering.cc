#include "lowering.h"

#include <cctype>
#include <cmath>
#include <string_view>
#include <utility>

namespace gpufuse {

namespace gc = gpucompiler;
using gc::Closure;
using gc::hvClassID;
using gc::Input;

const char* className(Cls c) {
  switch (c) {
    case Cls::kLogical:
      return "logical";
    case Cls::kChar:
      return "char";
    case Cls::kDouble:
      return "double";
    case Cls::kSingle:
      return "single";
    case Cls::kInt8:
      return "int8";
    case Cls::kUInt8:
      return "uint8";
    case Cls::kInt16:
      return "int16";
    case Cls::kUInt16:
      return "uint16";
    case Cls::kInt32:
      return "int32";
    case Cls::kUInt32:
      return "uint32";
    case Cls::kInt64:
      return "int64";
    case Cls::kUInt64:
      return "uint64";
  }
  return "?";
}

bool isInteger(Cls c) { return c >= Cls::kInt8; }
bool isFloat(Cls c) { return c == Cls::kDouble || c == Cls::kSingle; }

gc::hvClassID storageClass(Cls c) {
  switch (c) {
    case Cls::kLogical:
      return gc::hvLogical;
    case Cls::kChar:
      return gc::hvUInt8;
    case Cls::kDouble:
      return gc::hvDouble;
    case Cls::kSingle:
      return gc::hvSingle;
    case Cls::kInt8:
      return gc::hvInt8;
    case Cls::kUInt8:
      return gc::hvUInt8;
    case Cls::kInt16:
      return gc::hvInt16;
    case Cls::kUInt16:
      return gc::hvUInt16;
    case Cls::kInt32:
      return gc::hvInt32;
    case Cls::kUInt32:
      return gc::hvUInt32;
    case Cls::kInt64:
      return gc::hvInt64;
    case Cls::kUInt64:
      return gc::hvUInt64;
  }
  return gc::hvDouble;
}

std::string typeName(Cls cls, bool complex, bool scalar) {
  const std::string shape = scalar ? "scalar" : "matrix";
  switch (cls) {
    case Cls::kDouble:
      return complex ? "complex " + shape : shape;
    case Cls::kSingle:
      return complex ? "float complex " + shape : "float " + shape;
    case Cls::kLogical:
      return scalar ? "bool" : "bool matrix";
    case Cls::kChar:
      return "sq_string";
    default:
      return std::string(className(cls)) + " " + shape;
  }
}

namespace {

constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo64 = 18446744073709551616.0;
constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kLn2 = 0.6931471805599453;

// An error Octave raises at one node of the expression, whatever the values.
struct OctaveError {
  Failure failure;
};

[[noreturn]] void unsupported(const std::string& what) {
  throw Failure{"gpufuse:unsupported", what};
}

[[noreturn]] void octaveError(const std::string& message) {
  throw OctaveError{{"gpufuse:classes", message}};
}

bool isSigned(Cls c) {
  return c == Cls::kInt8 || c == Cls::kInt16 || c == Cls::kInt32 || c == Cls::kInt64;
}
bool is64(Cls c) { return c == Cls::kInt64 || c == Cls::kUInt64; }
int digits(Cls c) {  // bits of the magnitude, as std::numeric_limits<T>::digits
  switch (c) {
    case Cls::kInt8:
      return 7;
    case Cls::kUInt8:
      return 8;
    case Cls::kInt16:
      return 15;
    case Cls::kUInt16:
      return 16;
    case Cls::kInt32:
      return 31;
    case Cls::kUInt32:
      return 32;
    case Cls::kInt64:
      return 63;
    default:
      return 64;
  }
}
int bytes(Cls c) { return (digits(c) + 1) / 8; }

bool isWhole(double v) { return std::isfinite(v) && v == std::round(v); }

// The operator as Octave's messages name it.
const char* symbol(Fn fn) {
  switch (fn) {
    case Fn::kPlus:
      return "+";
    case Fn::kMinus:
      return "-";
    case Fn::kTimes:
      return ".*";
    case Fn::kRDivide:
      return "./";
    case Fn::kLDivide:
      return ".\\";
    case Fn::kPower:
      return ".^";
    case Fn::kMTimes:
      return "*";
    case Fn::kMRDivide:
      return "/";
    case Fn::kMLDivide:
      return "\\";
    case Fn::kMPower:
      return "^";
    case Fn::kEq:
      return "==";
    case Fn::kNe:
      return "!=";
    case Fn::kLt:
      return "<";
    case Fn::kLe:
      return "<=";
    case Fn::kGt:
      return ">";
    case Fn::kGe:
      return ">=";
    case Fn::kAnd:
      return "&";
    case Fn::kOr:
      return "|";
    default:
      return "?";
  }
}

// The element library's operation for an Octave operation of the same meaning.
const char* libName(Fn fn) {
  switch (fn) {
    case Fn::kPlus:
      return "plus";
    case Fn::kMinus:
      return "minus";
    case Fn::kTimes:
    case Fn::kMTimes:
      return "times";
    case Fn::kRDivide:
    case Fn::kMRDivide:
      return "rdivide";
    case Fn::kLDivide:
    case Fn::kMLDivide:
      return "ldivide";
    case Fn::kPower:
    case Fn::kMPower:
      return "power";
    case Fn::kEq:
      return "eq";
    case Fn::kNe:
      return "ne";
    case Fn::kLt:
      return "lt";
    case Fn::kLe:
      return "le";
    case Fn::kGt:
      return "gt";
    case Fn::kGe:
      return "ge";
    case Fn::kAnd:
      return "and";
    case Fn::kOr:
      return "or";
    case Fn::kXor:
      return "xor";
    case Fn::kNot:
      return "not";
    case Fn::kUMinus:
      return "uminus";
    case Fn::kUPlus:
      return "uplus";
    case Fn::kAbs:
      return "abs";
    case Fn::kSign:
      return "sign";
    case Fn::kSqrt:
      return "sqrt";
    case Fn::kExp:
      return "exp";
    case Fn::kLog:
      return "log";
    case Fn::kLog2:
      return "log2";
    case Fn::kLog10:
      return "log10";
    case Fn::kSin:
      return "sin";
    case Fn::kCos:
      return "cos";
    case Fn::kTan:
      return "tan";
    case Fn::kAsin:
      return "asin";
    case Fn::kAcos:
      return "acos";
    case Fn::kAtan:
      return "atan";
    case Fn::kSinh:
      return "sinh";
    case Fn::kCosh:
      return "cosh";
    case Fn::kTanh:
      return "tanh";
    case Fn::kFloor:
      return "floor";
    case Fn::kCeil:
      return "ceil";
    case Fn::kRound:
      return "round";
    case Fn::kFix:
      return "fix";
    case Fn::kReal:
      return "real";
    case Fn::kImag:
      return "imag";
    case Fn::kConj:
      return "conj";
    case Fn::kAngle:
      return "angle";
    case Fn::kIsNaN:
      return "isnan";
    case Fn::kIsInf:
      return "isinf";
    case Fn::kIsFinite:
      return "isfinite";
    case Fn::kMod:
      return "mod";
    case Fn::kRem:
      return "rem";
    case Fn::kAtan2:
      return "atan2";
    case Fn::kHypot:
      return "hypot";
    case Fn::kMax:
      return "max";
    case Fn::kMin:
      return "min";
    default:
      return "?";
  }
}

// ---- The element library's classes ----

struct LibType {
  hvClassID cls;
  bool complex;
};

LibType typeOf(const Input& in) {
  return {gc::getInputClass(in), gc::getInputComplexity(in) != gc::hvReal};
}

bool isLiteral(const Input& in) { return in.which() == 2; }

bool libInteger(hvClassID c) { return c >= gc::hvInt8 && c <= gc::hvUInt64; }

// The library's class of an arithmetic result: an integer class wins, then single.
hvClassID libArith(hvClassID a, hvClassID b) {
  if (libInteger(a)) return a;
  if (libInteger(b)) return b;
  return (a == gc::hvSingle || b == gc::hvSingle) ? gc::hvSingle : gc::hvDouble;
}

hvClassID libFloat(hvClassID c) { return c == gc::hvSingle ? gc::hvSingle : gc::hvDouble; }

bool isOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  for (const std::string_view n : names) {
    if (n == name) return true;
  }
  return false;
}

// The class and complexity of what the library's operation gives for these inputs.
LibType libResult(std::string_view op, const std::vector<Input>& in) {
  if (isOneOf(op, {"eq", "ne", "lt", "le", "gt", "ge", "and", "or", "xor", "not", "isnan", "isinf",
                   "isfinite"})) {
    return {gc::hvLogical, false};
  }
  const LibType a = typeOf(in[0]);
  if (op == "complex") {
    if (in.size() == 2) return {libFloat(libArith(a.cls, typeOf(in[1]).cls)), true};
    if (a.complex || a.cls == gc::hvLogical) return {a.cls, false};
    return {a.cls, true};
  }
  if (in.size() == 2) {
    const LibType b = typeOf(in[1]);
    return {libArith(a.cls, b.cls), a.complex || b.complex};
  }
  if (a.complex) return {a.cls, !isOneOf(op, {"abs", "real", "imag", "angle"})};
  if (libInteger(a.cls)) return {a.cls, false};
  return {libFloat(a.cls), false};
}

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

// A value of the expression as Octave sees it.
struct Val {
  Input in;
  Cls cls = Cls::kDouble;
  bool complex = false;
  bool scalar = true;
  bool constant = false;  // a real constant of the text: `in` is a Literal of `value`
  double value = 0;
};

using B = Builder;

Val constantVal(double v) {
  Val r;
  r.in = B::lit(v);
  r.constant = true;
  r.value = v;
  return r;
}

std::string binaryClassMessage(const char* sym, const Val& a, const Val& b) {
  return std::string("binary operator '") + sym + "' not implemented for '" +
         typeName(a.cls, a.complex, a.scalar) + "' by '" + typeName(b.cls, b.complex, b.scalar) +
         "' operations";
}

// ---- Complex arithmetic as Octave's std::complex computes it ----
//
// Octave's complex products and quotients are GCC's: the plain formula, then C99's recovery of
// the infinities that came out as NaN + NaN i (libgcc's __muldc3, __divdc3 and __divsc3). They
// are written here from the library's real operations, element by element; a NaN's sign, which
// no comparison sees, counts as positive.

struct Parts {
  Input re;
  Input im;
};

double in(double v, hvClassID f) {
  return f == gc::hvSingle ? static_cast<double>(static_cast<float>(v)) : v;
}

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

Input anyOf(const Input& a, const Input& b) { return B::op("or", a, b); }
Input allOf(const Input& a, const Input& b) { return B::op("and", a, b); }
Input mul(const Input& a, const Input& b) { return B::op("times", a, b); }
Input add(const Input& a, const Input& b) { return B::op("plus", a, b); }
Input sub(const Input& a, const Input& b) { return B::op("minus", a, b); }
Input dvd(const Input& a, const Input& b) { return B::op("rdivide", a, b); }
Input absOf(const Input& a) { return B::op("abs", a); }
Input lessThan(const Input& a, double b) { return B::op("lt", a, B::lit(b)); }

Parts complexProduct(const Parts& z, const Parts& w, hvClassID f) {
  const Input &a = z.re, &b = z.im, &c = w.re, &d = w.im;
  const Input ac = mul(a, c), bd = mul(b, d), ad = mul(a, d), bc = mul(b, c);
  const Input x = sub(ac, bd), y = add(ad, bc);
  const Input infZ = anyOf(B::op("isinf", a), B::op("isinf", b));
  const Input infW = anyOf(B::op("isinf", c), B::op("isinf", d));
  // z infinite: box it and make the other factor's NaNs 0; then the same for w
  const Input a1 = B::select(infZ, box(a, f), a), b1 = B::select(infZ, box(b, f), b);
  const Input c1 = B::select(infZ, nanToZero(c, f), c), d1 = B::select(infZ, nanToZero(d, f), d);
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
  const Input recover =
      allOf(allOf(B::op("isnan", x), B::op("isnan", y)), anyOf(anyOf(infZ, infW), overflow));
  return {B::cast(B::select(recover, mul(inf, sub(mul(a3, c3), mul(b3, d3))), x), f),
          B::cast(B::select(recover, mul(inf, add(mul(a3, d3), mul(b3, c3))), y), f)};
}

// The scaled quotient of one of __divdc3's two branches: `big` is the larger divisor part.
struct Scaled {
  Input a, b, c, d, x, y;
};

Scaled divideBranch(const Input& a0, const Input& b0, const Input& c0, const Input& d0,
                    bool dLarger) {
  constexpr double kMax = 1.7976931348623157e308, kMin = 2.2250738585072014e-308,
                   kEps = 2.220446049250313e-16;
  constexpr double kBig = kMax / 2, kMinScale = 1 / kEps, kMax2 = kBig * kEps;
  const Input& big0 = dLarger ? d0 : c0;
  const Input halve = B::op("ge", absOf(big0), B::lit(kBig));
  const auto half = [&](const Input& v) { return B::select(halve, dvd(v, B::lit(2)), v); };
  const Input a1 = half(a0), b1 = half(b0), c1 = half(c0), d1 = half(d0);
  const Input big1 = dLarger ? d1 : c1;
  const Input tinyA = allOf(lessThan(absOf(a1), kMin), lessThan(absOf(b1), kMax2));
  const Input tinyB = allOf(lessThan(absOf(b1), kMin), lessThan(absOf(a1), kMax2));
  const Input scale =
      anyOf(lessThan(absOf(big1), kEps), allOf(anyOf(tinyA, tinyB), lessThan(absOf(big1), kMax2)));
  const auto up = [&](const Input& v) { return B::select(scale, mul(v, B::lit(kMinScale)), v); };
  Scaled s{up(a1), up(b1), up(c1), up(d1), {}, {}};
  const Input &a = s.a, &b = s.b, &c = s.c, &d = s.d;
  if (dLarger) {
    const Input ratio = dvd(c, d), denom = add(mul(c, ratio), d);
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

Parts complexQuotient(const Parts& z, const Parts& w, hvClassID f) {
  Input a = z.re, b = z.im, c = w.re, d = w.im, x, y;
  if (f == gc::hvSingle) {
    // __divsc3 divides in double, without scaling
    const Input aa = B::cast(a, gc::hvDouble), bb = B::cast(b, gc::hvDouble),
                cc = B::cast(c, gc::hvDouble), dd = B::cast(d, gc::hvDouble);
    const Input denom = add(mul(cc, cc), mul(dd, dd));
    x = B::cast(dvd(add(mul(aa, cc), mul(bb, dd)), denom), f);
    y = B::cast(dvd(sub(mul(bb, cc), mul(aa, dd)), denom), f);
  } else {
    const Input dLarger = B::op("lt", absOf(c), absOf(d));
    const Scaled p = divideBranch(a, b, c, d, true), q = divideBranch(a, b, c, d, false);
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
  const Input signedInf = copysign(inf, c);
  const Input ba = box(a, f), bb = box(b, f), bc = box(c, f), bd = box(d, f);
  const Input x1 = mul(signedInf, a), y1 = mul(signedInf, b);
  const Input x2 = mul(inf, add(mul(ba, c), mul(bb, d))),
              y2 = mul(inf, sub(mul(bb, c), mul(ba, d)));
  const Input x3 = mul(B::lit(0), add(mul(a, bc), mul(b, bd)));
  const Input y3 = mul(B::lit(0), sub(mul(b, bc), mul(a, bd)));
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
  if (!complex) return {x, B::cast(B::lit(0), f)};
  return {B::op("real", x), B::op("imag", x)};
}

Input complexOf(const Parts& p) { return B::op("complex", p.re, p.im); }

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

// Octave compares two char values as signed chars, but converts a char to double unsigned.
Input signedChar(const Input& c) {
  const Input v = B::cast(c, gc::hvDouble);
  return B::op("minus", v, B::op("times", B::op("ge", v, B::lit(128)), B::lit(256)));
}

class Lowering {
 public:
  Lowering(const Expr& expr, const Signature& signature, const Config& config)
      : expr_(expr), sig_(signature), config_(config) {}

  Plan run();

 private:
  Val lowerNode(int k);
  Val lowerCall(const Node& n);
  Val lowerArith(Fn fn, const char* sym, const Val& a, const Val& b);
  Input intArith(Fn fn, const Val& a, const Val& b, Cls t);
  Input int64Add(const Input& x, const Val& f, Cls t);
  Input int64SubtractFrom(const Val& f, const Input& x, Cls t);
  Input int64Times(const Input& x, const Val& f, Cls t, const char* sym);
  Input int64Divide(const Input& x, const Val& f, Cls t, const char* sym);
  Input int64Power(const Input& x, const Val& f, Cls t);
  static Input signedIntPower(const Input& a, const Input& b, Cls t);
  Input complexArith(Fn fn, const Val& a, const Val& b, Cls rc);
  Input complexPower(const Val& a, const Val& b, hvClassID f);
  Input complexGuard(Fn fn, const Input& z, hvClassID f);
  Val realPower(const Val& a, const Val& b, Cls f);
  Val lowerMath(Fn fn, const Val& a);
  static Input complexForm(Fn fn, const Input& x);
  Val lowerCompare(Fn fn, const Val& a, const Val& b);
  Val lowerLogical(Fn fn, const std::vector<Val>& args);
  Val lowerModRem(Fn fn, const Node& n, const Val& a, const Val& b);
  Val lowerTwoReal(Fn fn, const Node& n, const Val& a, const Val& b);
  Val lowerMinMax(Fn fn, const Node& n, const Val& a, const Val& b);
  Val lowerComplex(const Node& n, const std::vector<Val>& args);
  Val lowerConversion(Fn fn, const Node& n, const Val& a);

  void addCheck(Check::Kind kind, const Input& flag);
  void nanCheck(const Val& v, const std::string& what);
  bool complexChosen() const {
    return (config_[static_cast<std::size_t>(node_)] & kComplexForm) != 0;
  }

  static Val numeric(const Val& v);
  static Val toFloat(const Val& v, Cls f);

  const Expr& expr_;
  const Signature& sig_;
  const Config& config_;
  Plan plan_;
  std::vector<Val> vals_;
  std::vector<Input> flags_;  // one per check
  int node_ = 0;
};

// Char counts as double in arithmetic.
Val Lowering::numeric(const Val& v) {
  if (v.cls != Cls::kChar) return v;
  Val r = v;
  r.in = B::cast(v.in, gc::hvDouble);
  r.cls = Cls::kDouble;
  return r;
}

Val Lowering::toFloat(const Val& v, Cls f) {
  Val r = v;
  r.in = B::cast(v.in, storageClass(f));
  r.cls = f;
  return r;
}

void Lowering::addCheck(Check::Kind kind, const Input& flag) {
  plan_.checks.push_back({node_, kind});
  flags_.push_back(flag);
}

// Octave refuses to make a NaN logical.
void Lowering::nanCheck(const Val& v, const std::string& what) {
  if (!isFloat(v.cls)) return;
  if (v.constant) {
    if (std::isnan(v.value)) {
      throw OctaveError{
          {"gpufuse:nan-to-logical", what + ": invalid conversion from NaN to logical"}};
    }
    return;
  }
  addCheck(Check::kNaN, B::op("isnan", v.in));
}

Plan Lowering::run() {
  const std::size_t count = expr_.nodes.size();
  plan_.data.resize(sig_.size());
  vals_.resize(count);
  try {
    for (node_ = 0; node_ < static_cast<int>(count); ++node_) {
      vals_[static_cast<std::size_t>(node_)] = lowerNode(node_);
    }
  } catch (const OctaveError& e) {
    plan_.errorNode = node_;
    plan_.error = e.failure;
  }
  if (plan_.errorNode < 0) {
    const Val& v = vals_.back();
    const LibType t = typeOf(v.in);
    if (t.cls != storageClass(v.cls) || t.complex != v.complex) {
      throw Failure{"gpufuse:internal", "gpufuse: the value of " + expr_.text + " is " +
                                            std::string(v.complex ? "complex " : "") +
                                            className(v.cls) + " for Octave and of element class " +
                                            std::to_string(t.cls) + (t.complex ? " complex" : "") +
                                            " in the kernel"};
    }
    // The output is converted to the class of the array it is written to, whatever the above.
    const gc::hvComplexity cx = v.complex ? gc::hvComplex : gc::hvReal;
    plan_.roots.push_back(
        Closure::build(gc::Operation("cast", t.cls, cx), v.in, storageClass(v.cls), cx, true));
    plan_.hasValue = true;
    plan_.value = {v.cls, v.complex, v.scalar};
    const Node& root = expr_.nodes.back();
    plan_.keepComplex = root.kind == Node::kCall && root.fn == Fn::kComplex;
  }
  // The checks, eight to a code: bit k of a code is the k-th check of its group.
  for (std::size_t first = 0; first < flags_.size(); first += 8) {
    Input code;
    for (std::size_t k = first; k < flags_.size() && k < first + 8; ++k) {
      const Input bit = B::op("times", flags_[k], B::lit(static_cast<double>(1U << (k - first))));
      code = k == first ? bit : B::op("plus", code, bit);
    }
    plan_.roots.push_back(Closure::build(gc::Operation("cast", gc::hvDouble, gc::hvReal), code,
                                         gc::hvUInt8, gc::hvReal, true));
  }
  return std::move(plan_);
}

Val Lowering::lowerNode(int k) {
  const Node& n = expr_.nodes[static_cast<std::size_t>(k)];
  switch (n.kind) {
    case Node::kParam:
    case Node::kCaptured: {
      const std::size_t a = n.kind == Node::kParam
                                ? static_cast<std::size_t>(n.index)
                                : expr_.params.size() + static_cast<std::size_t>(n.index);
      const ArgType& t = sig_[a];
      auto& data = plan_.data[a];
      if (!data) {
        data = gc::Data::build(storageClass(t.cls), t.complex ? gc::hvComplex : gc::hvReal, true);
      }
      Val v;
      v.in = data;
      v.cls = t.cls;
      v.complex = t.complex;
      v.scalar = t.scalar;
      return v;
    }
    case Node::kConstant: {
      if (n.logical) {
        Val v;
        v.in = B::cast(B::lit(n.re), gc::hvLogical);
        v.cls = Cls::kLogical;
        return v;
      }
      if (n.complex) {
        Val v;
        v.in = B::op("complex", B::lit(n.re), B::lit(n.im));
        v.complex = true;
        return v;
      }
      return constantVal(n.re);
    }
    case Node::kCall: {
      Val v = lowerCall(n);
      // Octave narrows every complex result but complex ()'s whose imaginary parts are all
      // zero to a real one; the value of the function is narrowed when it is returned.
      const bool root = k + 1 == static_cast<int>(expr_.nodes.size());
      if (v.complex && !root && n.fn != Fn::kComplex) {
        addCheck(Check::kImag, B::op("ne", B::op("imag", v.in), B::lit(0)));
        if ((config_[static_cast<std::size_t>(k)] & kNarrowed) != 0) {
          v.in = B::op("real", v.in);
          v.complex = false;
        }
      }
      return v;
    }
  }
  return {};
}

Val Lowering::lowerCall(const Node& n) {
  std::vector<Val> args;
  args.reserve(n.args.size());
  bool scalar = true;
  for (const int a : n.args) {
    args.push_back(vals_[static_cast<std::size_t>(a)]);
    scalar = scalar && args.back().scalar;
  }
  const Fn fn = n.fn;
  switch (fn) {
    case Fn::kPlus:
    case Fn::kMinus:
    case Fn::kTimes:
    case Fn::kRDivide:
    case Fn::kLDivide:
    case Fn::kPower:
      return lowerArith(fn, symbol(fn), args[0], args[1]);
    case Fn::kMTimes:
    case Fn::kMRDivide:
    case Fn::kMLDivide:
    case Fn::kMPower: {
      if (const char* why = matrixRefusal(fn, args[0].scalar, args[1].scalar)) unsupported(why);
      const Fn element = fn == Fn::kMTimes     ? Fn::kTimes
                         : fn == Fn::kMRDivide ? Fn::kRDivide
                         : fn == Fn::kMLDivide ? Fn::kLDivide
                                               : Fn::kPower;
      return lowerArith(element, symbol(fn), args[0], args[1]);
    }
    case Fn::kEq:
    case Fn::kNe:
    case Fn::kLt:
    case Fn::kLe:
    case Fn::kGt:
    case Fn::kGe:
      return lowerCompare(fn, args[0], args[1]);
    case Fn::kAnd:
    case Fn::kOr:
    case Fn::kNot:
    case Fn::kXor:
      return lowerLogical(fn, args);
    case Fn::kUMinus: {
      const Val a = numeric(args[0]);
      if (a.constant) return constantVal(-a.value);
      Val r = a;
      r.in = B::op("uminus", a.in);
      if (a.cls == Cls::kLogical) r.cls = Cls::kDouble;
      r.constant = false;
      return r;
    }
    case Fn::kUPlus:
    case Fn::kFloor:
    case Fn::kCeil:
    case Fn::kRound:
    case Fn::kFix:
    case Fn::kConj: {
      if (fn == Fn::kConj && args[0].cls == Cls::kChar) {
        octaveError("conj: argument must be numeric");
      }
      const Val a = numeric(args[0]);
      Val r = a;
      r.in = B::op(libName(fn), a.in);
      if (a.cls == Cls::kLogical) r.cls = Cls::kDouble;
      r.constant = false;
      return r;
    }
    case Fn::kAbs:
    case Fn::kReal:
    case Fn::kImag: {
      const Val a = numeric(args[0]);
      Val r = a;
      r.in = B::op(libName(fn), a.in);
      if (a.cls == Cls::kLogical) r.cls = Cls::kDouble;
      r.complex = false;
      r.constant = false;
      return r;
    }
    case Fn::kSign: {
      if (args[0].cls == Cls::kChar) octaveError("signum: argument must be numeric");
      const Val a = numeric(args[0]);
      Val r = a;
      r.constant = false;
      const Input s = B::op("sign", a.in);
      if (isInteger(a.cls)) {
        r.in = s;
      } else if (!a.complex) {
        r.in = B::op("plus", s, B::lit(0));  // Octave's sign of -0 is +0
        if (a.cls == Cls::kLogical) r.cls = Cls::kDouble;
      } else {
        // Octave's sign of a complex zero is +0 in both parts, elsewhere z / abs (z)
        const Input zero = B::op("eq", B::op("abs", a.in), B::lit(0));
        r.in = B::op("complex", B::select(zero, B::lit(0), B::op("real", s)),
                     B::select(zero, B::lit(0), B::op("imag", s)));
      }
      return r;
    }
    case Fn::kAngle: {
      if (args[0].cls == Cls::kChar) octaveError("arg: argument must be numeric");
      Val a = numeric(args[0]);
      if (isInteger(a.cls)) a = toFloat(a, Cls::kDouble);
      Val r = a;
      r.in = B::op("angle", a.in);
      if (!a.complex) {
        // Octave's arg of a real NaN is 0
        r.in = B::select(B::op("isnan", a.in), B::lit(0), r.in);
        if (a.cls == Cls::kSingle) r.in = B::cast(r.in, gc::hvSingle);
      }
      if (a.cls == Cls::kLogical) r.cls = Cls::kDouble;
      r.complex = false;
      r.constant = false;
      return r;
    }
    case Fn::kIsNaN:
    case Fn::kIsInf:
    case Fn::kIsFinite: {
      Val r;
      r.in = B::op(libName(fn), args[0].in);
      r.cls = Cls::kLogical;
      r.scalar = scalar;
      return r;
    }
    case Fn::kSqrt:
    case Fn::kExp:
    case Fn::kLog:
    case Fn::kLog2:
    case Fn::kLog10:
    case Fn::kSin:
    case Fn::kCos:
    case Fn::kTan:
    case Fn::kAsin:
    case Fn::kAcos:
    case Fn::kAtan:
    case Fn::kSinh:
    case Fn::kCosh:
    case Fn::kTanh:
      return lowerMath(fn, args[0]);
    case Fn::kMod:
    case Fn::kRem:
      return lowerModRem(fn, n, args[0], args[1]);
    case Fn::kAtan2:
    case Fn::kHypot:
      return lowerTwoReal(fn, n, args[0], args[1]);
    case Fn::kMax:
    case Fn::kMin:
      return lowerMinMax(fn, n, args[0], args[1]);
    case Fn::kComplex:
      return lowerComplex(n, args);
    default:
      return lowerConversion(fn, n, args[0]);
  }
}

// ---- Arithmetic ----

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
  addCheck(Check::kRefuse,
           B::op("or", B::op("not", B::op("isfinite", a.in)), B::op("not", B::op("isfinite", y))));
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
  const Input rho = B::op("exp", mul(y, B::op("log", absOf(B::cast(a.in, f)))));
  const Input theta = mul(y, B::op("angle", B::cast(a.in, f)));
  const Parts p{B::select(positive, B::op("power", z.re, y), mul(rho, B::op("cos", theta))),
                B::select(positive, B::cast(B::lit(0), f), mul(rho, B::op("sin", theta)))};
  return complexOf({B::cast(p.re, f), B::cast(p.im, f)});
}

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

// ---- Functions of one value ----

bool inRealDomain(Fn fn, double v) {
  if (fn == Fn::kAsin || fn == Fn::kAcos) return !(std::fabs(v) > 1);
  return !(v < 0);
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
  if (a.complex) {
    if (fn != Fn::kSqrt && fn != Fn::kExp && fn != Fn::kSin && fn != Fn::kCos && fn != Fn::kSinh &&
        fn != Fn::kCosh) {
      unsupported(std::string(libName(fn)) +
                  " of complex values (the element library's formula loses accuracy that "
                  "Octave's keeps)");
    }
    addCheck(Check::kRefuse, complexGuard(fn, a.in, storageClass(a.cls)));
  }
  r.in = B::op(libName(fn), a.in);
  return r;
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

// ---- Comparisons and logical operations ----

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

// ---- Functions of two values ----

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

}  // namespace

const char* matrixRefusal(Fn fn, bool aScalar, bool bScalar) {
  switch (fn) {
    case Fn::kMTimes:
      if (aScalar || bScalar) return nullptr;
      return "operator *: the matrix product of two arrays is not element-wise; use .*";
    case Fn::kMRDivide:
      if (bScalar) return nullptr;
      return "operator /: division by an array is not element-wise; use ./";
    case Fn::kMLDivide:
      if (aScalar) return nullptr;
      return "operator \\: left division by an array is not element-wise; use .\\";
    case Fn::kMPower:
      if (aScalar && bScalar) return nullptr;
      return "operator ^: the matrix power of an array is not element-wise; use .^";
    default:
      return nullptr;
  }
}

Plan buildPlan(const Expr& expr, const Signature& signature, const Config& config) {
  return Lowering(expr, signature, config).run();
}

Verdict verify(const Expr& expr, const Plan& plan, const Config& config,
               const std::vector<bool>& fired) {
  Verdict v;
  v.next = config;
  const std::size_t count = expr.nodes.size();
  std::vector<bool> dirty(count, false);
  std::size_t c = 0;    // the first check of the node at hand
  int failedNode = -1;  // the first node whose check reports an Octave error or a refusal
  Check::Kind failedKind = Check::kNaN;
  bool changed = false;
  for (std::size_t k = 0; k < count; ++k) {
    const Node& n = expr.nodes[k];
    bool d = false;
    for (const int a : n.args) d = d || dirty[static_cast<std::size_t>(a)];
    for (; c < plan.checks.size() && plan.checks[c].node == static_cast<int>(k); ++c) {
      if (d) continue;  // computed from a guess that did not hold
      const bool f = fired[c];
      switch (plan.checks[c].kind) {
        case Check::kDomain:
          if (f != ((config[k] & kComplexForm) != 0)) {
            v.next[k] = static_cast<std::uint8_t>(v.next[k] ^ kComplexForm);
            d = true;
          }
          break;
        case Check::kImag:
          if (f == ((config[k] & kNarrowed) != 0)) {
            v.next[k] = static_cast<std::uint8_t>(v.next[k] ^ kNarrowed);
            d = true;
          }
          break;
        case Check::kNaN:
        case Check::kRefuse:
        case Check::kRefuseWhole:
          if (f && failedNode < 0) {
            failedNode = static_cast<int>(k);
            failedKind = plan.checks[c].kind;
          }
          break;
      }
    }
    dirty[k] = d;
    changed = changed || d;
  }
  if (changed) return v;
  v.settled = true;
  if (failedNode >= 0 && (plan.errorNode < 0 || failedNode <= plan.errorNode)) {
    v.failed = true;
    const Node& n = expr.nodes[static_cast<std::size_t>(failedNode)];
    const bool op = !n.text.empty() && std::isalpha(static_cast<unsigned char>(n.text[0])) == 0;
    const std::string what = op ? "operator " + n.text : n.text;
    if (failedKind == Check::kNaN) {
      v.error = {"gpufuse:nan-to-logical", what + ": invalid conversion from NaN to logical"};
    } else if (failedKind == Check::kRefuseWhole) {
      v.error = {"gpufuse:unsupported",
                 what +
                     ": complex values raised to an array of exponents with a whole one "
                     "(Octave multiplies out the whole ones, element by element)"};
    } else {
      v.error = {"gpufuse:unsupported",
                 what +
                     ": complex values with infinite or NaN parts, or parts so large or "
                     "small that the C library scales them (there the element library's "
                     "formula does not give Octave's values)"};
    }
  } else if (plan.errorNode >= 0) {
    v.failed = true;
    v.error = plan.error;
  }
  return v;
}

}  // namespace gpufuse
