// Octave's functions that are m-files (sind, nthroot, realsqrt, sinc, nextpow2 and the like) and
// the built-ins eps (x) and merge: each as the installed file computes it, statement by
// statement, of the lowering's own operators, so that the classes, saturation and complex
// values follow from Octave's rules as they do in the file.
#include <cmath>
#include <string>

#include "lowerer.h"

namespace gpufuse {

namespace {

bool isNumeric(const Val& v) { return v.cls != Cls::kLogical && v.cls != Cls::kChar; }

Val logicalVal(const Input& in, bool scalar) {
  Val r;
  r.in = in;
  r.cls = Cls::kLogical;
  r.scalar = scalar;
  return r;
}

// y (mask) = v for a real y of a floating class: its class stays.
Val assignWhere(const Val& y, const Val& mask, double v) {
  Val r = y;
  r.constant = false;
  r.in = B::cast(B::select(mask.in, B::lit(v), y.in), storageClass(y.cls));
  return r;
}

}  // namespace

void Lowering::addError(const Input& flag, const std::string& message) {
  plan_.checks.push_back({node_, Check::kError, message});
  flags_.push_back(flag);
}

Val Lowering::arith(Fn fn, const Val& a, const Val& b) { return lowerArith(fn, symbol(fn), a, b); }

Val Lowering::unaryOf(const char* op, const Val& a0) {
  const Val a = numeric(a0);
  Val r = a;
  r.in = B::op(op, a.in);
  if (a.cls == Cls::kLogical) r.cls = Cls::kDouble;
  const std::string name = op;
  if (name == "abs" || name == "real" || name == "imag") r.complex = false;
  r.constant = false;
  return r;
}

// sind.m: the angle reduced to [-180, 180) by mod, then sin of it in radians, 0 at -180 (the
// real part 0 for complex values, whose imaginary parts are kept as they are).
Val Lowering::sindOf(const Node& n, const Val& x) {
  if (!isNumeric(x)) octaveError(n.text + ": X must be numeric");
  Val re = x;
  if (x.complex) re = unaryOf("real", x);
  const Val reduced =
      arith(Fn::kMinus,
            lowerModRem(Fn::kMod, n, arith(Fn::kMinus, re, constantVal(180)), constantVal(360)),
            constantVal(180));
  Val z = reduced;
  if (x.complex) {
    const hvClassID c = storageClass(x.cls);
    z.in = B::op("complex", B::cast(reduced.in, c), B::cast(B::op("imag", x.in), c));
    z.complex = true;
  }
  const Val y = lowerMath(
      Fn::kSin, arith(Fn::kTimes, arith(Fn::kRDivide, z, constantVal(180)), constantVal(kPi)));
  const Val atMinus180 = lowerCompare(Fn::kEq, reduced, constantVal(-180));
  if (!x.complex) return assignWhere(y, atMinus180, 0);
  Val r = y;
  r.in = B::op("complex", B::select(atMinus180.in, B::lit(0), B::op("real", y.in)),
               B::op("imag", y.in));
  return r;
}

// tand.m: tan of the angle in radians, 0 at whole multiples of 180, Inf at 90 beyond them.
Val Lowering::tandOf(const Val& x) {
  const Val i0 = arith(Fn::kRDivide, x, constantVal(180));
  const Val i90 = arith(Fn::kRDivide, arith(Fn::kMinus, x, constantVal(90)), constantVal(180));
  const auto whole = [&](const Val& i) {
    const Val fixed = unaryOf("fix", i);
    return lowerLogical(
        Fn::kAnd, {lowerCompare(Fn::kEq, i, fixed), logicalVal(B::op("isfinite", i.in), i.scalar)});
  };
  const Val y = lowerMath(Fn::kTan, arith(Fn::kTimes, i0, constantVal(kPi)));
  return assignWhere(assignWhere(y, whole(i0), 0), whole(i90), INFINITY);
}

// merge.m's built-in: an array mask chooses element by element between values of one class; a
// scalar mask returns one of the values whole.
Val Lowering::mergeOf(const Node& n, const Val& mask, const Val& t, const Val& f) {
  if (mask.cls == Cls::kChar) octaveError(n.text + ": first argument must be logical or numeric");
  if (mask.complex) unsupported(n.text + " with a complex mask");
  nanCheck(mask, n.text);
  const Input m = mask.cls == Cls::kLogical ? mask.in : B::op("ne", mask.in, B::lit(0));
  const bool sameClass = t.cls == f.cls;
  if (mask.scalar) {
    if (mask.constant) return mask.value != 0 ? t : f;
    if (!sameClass || t.complex != f.complex || t.scalar != f.scalar) {
      unsupported(n.text +
                  " of a scalar mask and values of different classes or sizes (Octave's "
                  "result is one of them whole, its class and size chosen by the mask's value)");
    }
  } else {
    // complex values merge with real ones of their class; logical values merge with nothing
    if (!sameClass || t.cls == Cls::kLogical || (t.complex != f.complex && !isFloat(t.cls))) {
      octaveError(n.text + ": cannot merge " + className(t.cls) + " with " + className(f.cls) +
                  " with array mask");
    }
  }
  Val r;
  r.cls = t.cls;
  r.complex = t.complex || f.complex;
  r.scalar = mask.scalar && t.scalar && f.scalar;
  const hvClassID c = storageClass(r.cls);
  if (r.cls == Cls::kLogical) {
    r.in = anyOf(allOf(m, t.in), allOf(B::op("not", m), f.in));
  } else if (!isFloat(r.cls)) {
    r.in = B::selectInt(m, t.in, f.in, c);
  } else if (r.complex) {
    const Parts x = partsOf(t.in, t.complex, c), y = partsOf(f.in, f.complex, c);
    r.in = complexOf({B::select(m, x.re, y.re), B::select(m, x.im, y.im)});
  } else {
    r.in = B::cast(B::select(m, t.in, f.in), c);
  }
  return r;
}

// nthroot.m for a root that is a constant of the text.
Val Lowering::nthrootOf(const Node& n, const Val& x, double root) {
  if (root == 3) return lowerSpecial(Fn::kCbrt, n, x);
  if (root == -3) return arith(Fn::kRDivide, constantVal(1), lowerSpecial(Fn::kCbrt, n, x));
  if (root < 0) return arith(Fn::kRDivide, constantVal(1), nthrootOf(n, x, -root));
  const bool whole = root == std::trunc(root);
  Val y;
  if (whole && std::fmod(root, 2) == 1) {
    if (x.cls == Cls::kChar) octaveError("signum: argument must be numeric");
    Val s = unaryOf("sign", x);
    if (!isInteger(s.cls)) s.in = B::op("plus", s.in, B::lit(0));  // Octave's sign of -0 is +0
    y = arith(Fn::kTimes, arith(Fn::kPower, unaryOf("abs", x), constantVal(1 / root)), s);
  } else {
    addError(lessThan(numeric(x).in, 0),
             "nthroot: N must be an odd integer if X contains negative values");
    y = arith(Fn::kPower, x, constantVal(1 / root));
  }
  if (!(whole && std::isfinite(root))) return y;
  // one Newton step, kept where it is finite
  const Val step = arith(Fn::kRDivide,
                         arith(Fn::kPlus, arith(Fn::kTimes, constantVal(root - 1), y),
                               arith(Fn::kRDivide, x, arith(Fn::kPower, y, constantVal(root - 1)))),
                         constantVal(root));
  const Val finite = logicalVal(B::op("isfinite", step.in), step.scalar);
  Val kept = mergeOf(n, finite, step, x);
  if (!y.scalar) return kept;
  // a scalar zero is not stepped
  if (kept.cls != y.cls || kept.complex != y.complex) {
    unsupported(n.text + " of a " + className(x.cls) +
                " scalar (Octave's result is of a class its value chooses)");
  }
  const Input zero = B::op("eq", y.in, B::lit(0));
  kept.in = isFloat(y.cls) ? B::cast(B::select(zero, y.in, kept.in), storageClass(y.cls))
                           : B::selectInt(zero, y.in, kept.in, storageClass(y.cls));
  return kept;
}

// eps (x) as Octave's built-in: the spacing of the floating-point numbers at |x|, the smallest
// subnormal below the smallest normal value, NaN for infinite and NaN values; complex values
// count by their real parts.
Val Lowering::epsOf(const Val& x) {
  if (x.cls == Cls::kChar) unsupported("eps of char values (Octave reads them as a class name)");
  if (!isFloat(x.cls)) octaveError("eps: X must be of a floating point type");
  if (x.complex && x.cls == Cls::kSingle) {
    octaveError(std::string("octave_base_value::float_array_value(): wrong type argument '") +
                (x.scalar ? "float complex scalar'" : "float complex matrix'"));
  }
  const bool single = x.cls == Cls::kSingle;
  const Input v = absOf(B::cast(x.complex ? B::op("real", x.in) : x.in, gc::hvDouble));
  const Input k = B::op("min", B::op("floor", B::op("log2", v)), B::lit(1023));
  Input p = B::op("power", B::lit(2), k);
  p = B::select(B::op("gt", p, v), dvd(p, B::lit(2)), p);  // log2 rounded up to a power of 2
  p = B::select(B::op("le", mul(p, B::lit(2)), v), mul(p, B::lit(2)), p);
  const Input spacing = mul(p, B::lit(single ? 0x1p-23 : 0x1p-52));
  const Input tiny = lessThan(v, single ? 0x1p-126 : 0x1p-1022);
  const Input value =
      B::select(B::op("isfinite", v),
                B::select(tiny, B::lit(single ? 0x1p-149 : 0x1p-1074), spacing), B::lit(NAN));
  Val r;
  r.cls = x.cls;
  r.scalar = x.scalar;
  r.in = B::cast(value, storageClass(x.cls));
  return r;
}

Val Lowering::lowerMFile(Fn fn, const Node& n, const std::vector<Val>& args) {
  const Val& x = args[0];
  switch (fn) {
    case Fn::kSind:
      return sindOf(n, x);
    case Fn::kCosd:
      if (!isNumeric(x)) octaveError(n.text + ": X must be numeric");
      return sindOf(n, arith(Fn::kPlus, x, constantVal(90)));
    case Fn::kTand:
      return tandOf(x);
    case Fn::kAsind:
    case Fn::kAcosd:
      // asin (x) .* 180 ./ pi
      return arith(Fn::kRDivide,
                   arith(Fn::kTimes, lowerMath(fn == Fn::kAsind ? Fn::kAsin : Fn::kAcos, x),
                         constantVal(180)),
                   constantVal(kPi));
    case Fn::kAtand:
      return arith(Fn::kTimes, constantVal(180 / kPi), lowerMath(Fn::kAtan, x));
    case Fn::kDeg2rad:
    case Fn::kRad2deg: {
      if (!isFloat(x.cls)) {
        octaveError(fn == Fn::kDeg2rad
                        ? "deg2rad: DEG must be a floating point class (double or single)"
                        : "rad2deg: RAD must be a floating point class (double or single)");
      }
      return arith(Fn::kTimes, x, constantVal(fn == Fn::kDeg2rad ? kPi / 180 : 180 / kPi));
    }
    case Fn::kNthroot: {
      const Val& root = args[1];
      if (x.complex) octaveError("nthroot: X must not contain complex values");
      if (root.complex || !root.scalar || (root.constant && root.value == 0)) {
        octaveError("nthroot: N must be a real nonzero scalar");
      }
      if (!root.constant) {
        unsupported(n.text +
                    " with a root that is not a constant of the text (Octave's file chooses "
                    "its formula by the root's value)");
      }
      return nthrootOf(n, x, root.value);
    }
    case Fn::kRealsqrt:
    case Fn::kReallog: {
      const bool sqrt = fn == Fn::kRealsqrt;
      const std::string message = n.text + ": produced complex result";
      if (x.complex) octaveError(message);
      if (x.cls == Cls::kChar)
        octaveError(sqrt ? "sqrt: argument must be numeric" : "log: argument must be numeric");
      Val a = isFloat(x.cls) ? x : toFloat(x, Cls::kDouble);
      addError(lessThan(a.in, 0), message);
      a.constant = false;
      a.in = B::op(sqrt ? "sqrt" : "log", a.in);
      return a;
    }
    case Fn::kRealpow: {
      if (x.complex || args[1].complex) {
        unsupported(n.text +
                    " of complex values (Octave's result is real where the powers' "
                    "imaginary parts are all zero)");
      }
      Val z = arith(Fn::kPower, x, args[1]);
      if (z.complex) {
        // Octave narrows a power whose imaginary parts are all zero, and fails otherwise
        addError(B::op("ne", B::op("imag", z.in), B::lit(0)), n.text + ": produced complex result");
        z.in = B::op("real", z.in);
        z.complex = false;
      }
      return z;
    }
    case Fn::kSinc: {
      // ones (size (x)), and sin (pi x) ./ (pi x) where x is not 0, in double
      const Val t = arith(Fn::kTimes, constantVal(kPi), x);
      const Val s = arith(Fn::kRDivide, lowerMath(Fn::kSin, t), t);
      const Input m = lowerCompare(Fn::kNe, x, constantVal(0)).in;
      Val r;
      r.scalar = x.scalar;
      r.complex = s.complex;
      if (s.complex) {
        const Parts p = partsOf(s.in, true, gc::hvDouble);
        r.in = complexOf({B::select(m, p.re, B::lit(1)), B::select(m, p.im, B::lit(0))});
      } else {
        r.in = B::select(m, B::cast(s.in, gc::hvDouble), B::lit(1));
      }
      return r;
    }
    case Fn::kNextpow2: {
      if (!isNumeric(x)) octaveError(n.text + ": X must be numeric");
      const Val e = unaryOf("ceil", lowerMath(Fn::kLog2, unaryOf("abs", x)));
      return assignWhere(e, lowerCompare(Fn::kEq, x, constantVal(0)), 0);
    }
    case Fn::kEps:
      return epsOf(x);
    default:  // merge, ifelse
      return mergeOf(n, x, args[1], args[2]);
  }
}

}  // namespace gpufuse
