/*
 * Turns an expression into a plan of kernel closures by lowering its nodes in order, each to a Val
 * that later nodes look up in vals_ by index. Along the way the lowerers record checks, flags
 * computed per element, under the current node_; run packs them into byte codes after the value's
 * own closure. An error that Octave raises whatever the values ends the walk but still yields a
 * plan, while anything that cannot be fused throws out of run. The bits of config_ for a node
 * choose between its alternative forms, such as complex or narrowed to real.
 */
#include "lowering.h"

#include <cmath>
#include <string>
#include <utility>

#include "lowerer.h"

namespace gpufuse {

// A plain Failure is not caught by run, so no plan results, unlike the OctaveError below, which
// run stores in the plan.
[[noreturn]] void unsupported(const std::string& what) {
  throw Failure{"gpufuse:unsupported", what};
}

[[noreturn]] void octaveError(const std::string& message) {
  throw OctaveError{{"gpufuse:classes", message}};
}

Val constantVal(double v) {
  Val r;
  // The class and shape are Val's defaults, a real double scalar; value repeats the literal so
  // that lowerers can decide on it without a kernel.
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

// Char counts as double in arithmetic.
Val Lowering::numeric(const Val& v) {
  // Logical values pass through unchanged, so callers whose result is double for them set that
  // class themselves.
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
  // checks and flags_ grow together: entry i of one describes entry i of the other, and that index
  // later fixes the bit in the codes.
  plan_.checks.push_back({node_, kind, {}});
  flags_.push_back(flag);
}

// Octave refuses to make a NaN logical.
void Lowering::nanCheck(const Val& v, const std::string& what) {
  // Integer, logical and char values cannot hold NaN and need no check. A constant is settled
  // here, at once, so it costs no flag in the kernel.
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
  // One slot per argument, filled by lowerNode at the first use; an argument that no lowered node
  // reads keeps an empty slot.
  plan_.data.resize(sig_.size());
  vals_.resize(count);
  try {
    for (node_ = 0; node_ < static_cast<int>(count); ++node_) {
      vals_[static_cast<std::size_t>(node_)] = lowerNode(node_);
    }
  } catch (const OctaveError& e) {
    // node_ still names the node that threw. Later nodes are not lowered, but the checks recorded
    // up to here still become roots below.
    plan_.errorNode = node_;
    plan_.error = e.failure;
  }
  if (plan_.errorNode < 0) {
    // The last node is the value of the expression, so there must be at least one node.
    const Val& v = vals_.back();
    const LibType t = typeOf(v.in);
    // Each lowerer tracks Octave's class in the Val apart from the class the library gives the
    // closure. If the two disagree, the plan is refused rather than converted silently by the cast
    // below.
    if (t.cls != storageClass(v.cls) || t.complex != v.complex) {
      throw Failure{"gpufuse:internal", "gpufuse: the value of " + expr_.text + " is " +
                                            std::string(v.complex ? "complex " : "") +
                                            className(v.cls) + " for Octave and of element class " +
                                            std::to_string(t.cls) + (t.complex ? " complex" : "") +
                                            " in the kernel"};
    }
    // The output is converted to the class of the array it is written to, whatever the above.
    const gc::hvComplexity cx = v.complex ? gc::hvComplex : gc::hvReal;
    // The value goes in before the check codes: with hasValue set, group g of the checks is root g
    // + 1, otherwise root g.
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
      // Flags are 0 or 1 and each gets its own power of two, so adding them works as a bitwise or:
      // flags 0 and 2 set give 1 + 4 = 5. Eight of them reach at most 255, which the cast to uint8
      // holds exactly.
      const Input bit = B::op("times", flags_[k], B::lit(static_cast<double>(1U << (k - first))));
      code = k == first ? bit : B::op("plus", code, bit);
    }
    plan_.roots.push_back(Closure::build(gc::Operation("cast", gc::hvDouble, gc::hvReal), code,
                                         gc::hvUInt8, gc::hvReal, true));
  }
  // The plan is moved out, so a Lowering is good for one run.
  return std::move(plan_);
}

Val Lowering::lowerNode(int k) {
  const Node& n = expr_.nodes[static_cast<std::size_t>(k)];
  switch (n.kind) {
    case Node::kParam:
    case Node::kCaptured: {
      // Captured values follow the parameters in the signature: with two parameters, captured
      // value 0 is argument 2.
      const std::size_t a = n.kind == Node::kParam
                                ? static_cast<std::size_t>(n.index)
                                : expr_.params.size() + static_cast<std::size_t>(n.index);
      const ArgType& t = sig_[a];
      auto& data = plan_.data[a];
      // Uses of the same argument share one Data node, so x .* x reads a single kernel input.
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
      // Logical and complex constants are not marked constant, a flag kept for real doubles; the
      // shortcuts that read value do not apply to them.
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
    case Node::kReduce:
    case Node::kColumn:
      // the engine's stages make these arguments of their own before any plan
      unsupported(n.text + ": a reduction is fused as the value of the whole function only");
    case Node::kCall: {
      Val v = lowerCall(n);
      // Octave narrows every complex result but complex ()'s whose imaginary parts are all
      // zero to a real one; the value of the function is narrowed when it is returned.
      const bool root = k + 1 == static_cast<int>(expr_.nodes.size());
      if (v.complex && !root && n.fn != Fn::kComplex) {
        // The check is recorded in both forms, before the value is narrowed, because it needs the
        // imaginary part. A NaN there counts as nonzero, since NaN != 0 holds.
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
    // Arguments must come before the node that uses them; a later one would still be an empty Val
    // here.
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
      // The element-wise operation does the work, but the symbol passed on is that of the original
      // operator, so a class error names '*' and not '.*'.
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
      // Negating a constant keeps it a constant, so the -2 in bitshift (x, -2) is still tested for
      // wholeness while lowering and needs no check in the kernel.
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
      // The input is now an operation and no longer a literal, so the flag copied from the operand
      // has to go.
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
      // Integers have no -0 and come first, which keeps the double literal of the next branch out
      // of their class.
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
      // The angle of an integer is a double in Octave, so the operand is converted before the
      // operation.
      if (isInteger(a.cls)) a = toFloat(a, Cls::kDouble);
      Val r = a;
      r.in = B::op("angle", a.in);
      if (!a.complex) {
        // Octave's arg of a real NaN is 0
        r.in = B::select(B::op("isnan", a.in), B::lit(0), r.in);
        // Holds the selection to single, the class r keeps; run refuses a value whose kernel class
        // differs.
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
      // Built from a fresh Val, as the result is real and logical whatever the operand; only the
      // shape carries over.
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
    case Fn::kGamma:
    case Fn::kGammaln:
    case Fn::kErf:
    case Fn::kErfc:
    case Fn::kErfinv:
    case Fn::kErfcinv:
    case Fn::kLog1p:
    case Fn::kExpm1:
    case Fn::kAsinh:
    case Fn::kAcosh:
    case Fn::kAtanh:
    case Fn::kCbrt:
    case Fn::kSignbit:
      return lowerSpecial(fn, n, args[0]);
    case Fn::kBitand:
    case Fn::kBitor:
    case Fn::kBitxor:
      return lowerBits(fn, n, args[0], args[1]);
    case Fn::kBitshift:
      return lowerBitshift(n, args[0], args[1]);
    case Fn::kSind:
    case Fn::kCosd:
    case Fn::kTand:
    case Fn::kAsind:
    case Fn::kAcosd:
    case Fn::kAtand:
    case Fn::kDeg2rad:
    case Fn::kRad2deg:
    case Fn::kNthroot:
    case Fn::kRealsqrt:
    case Fn::kReallog:
    case Fn::kRealpow:
    case Fn::kSinc:
    case Fn::kNextpow2:
    case Fn::kEps:
    case Fn::kMerge:
      return lowerMFile(fn, n, args);
    // Whatever has no case above is taken for a conversion of its first argument, so a new
    // function needs a case of its own here.
    default:
      return lowerConversion(fn, n, args[0]);
  }
}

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
  // The Lowering keeps references to all three arguments, which is sound because it does not
  // outlive this statement.
  return Lowering(expr, signature, config).run();
}

}  // namespace gpufuse
