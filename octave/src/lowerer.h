// The lowering's own parts, shared by its files: the lowerer of one plan and the values it passes
// from node to node. lowering.cc walks the nodes; each lower_*.cc lowers one kind of operation.
//
//   Plan plan = gpufuse::Lowering (expr, signature, config).run ();  // buildPlan (lowering.h)
//   // in a lowerer: Val r; r.in = B::op (libName (fn), a.in); return r;
#pragma once

#include <string>
#include <vector>

#include "builder.h"
#include "classes.h"
#include "complex_arith.h"
#include "expression.h"
#include "plan.h"

namespace gpufuse {

constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo64 = 18446744073709551616.0;
constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kLn2 = 0.6931471805599453;

// An error Octave raises at one node of the expression, whatever the values.
struct OctaveError {
  Failure failure;
};

// Refuses what gpufuse does not fuse (gpufuse:unsupported).
[[noreturn]] void unsupported(const std::string& what);
// Raises an error of Octave's at the node being lowered (an OctaveError of gpufuse:classes).
[[noreturn]] void octaveError(const std::string& message);

// A value of the expression as Octave sees it.
struct Val {
  Input in;
  Cls cls = Cls::kDouble;
  bool complex = false;
  bool scalar = true;
  bool constant = false;  // a real constant of the text: `in` is a Literal of `value`
  double value = 0;
};

// exp (z) (or expm1 (z), minusOne) of complex values as the C library computes them, scaled
// where the real part is so large that e^x alone overflows.
Input complexExp(const Input& z, bool single, bool minusOne);

// A real constant of the text.
Val constantVal(double v);
// Octave's message for a binary operator that refuses its operands' classes.
std::string binaryClassMessage(const char* sym, const Val& a, const Val& b);
// Octave compares two char values as signed chars, but converts a char to double unsigned.
Input signedChar(const Input& c);

// Lowers the nodes of an expression in order, each to the closures of its value and checks.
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
  Val lowerSpecial(Fn fn, const Node& n, const Val& a);
  Val lowerBits(Fn fn, const Node& n, const Val& a, const Val& b);
  Val lowerBitshift(const Node& n, const Val& a, const Val& k);
  Val lowerMFile(Fn fn, const Node& n, const std::vector<Val>& args);
  // the m-files' parts (lower_mfiles.cc)
  Val arith(Fn fn, const Val& a, const Val& b);
  static Val unaryOf(const char* op, const Val& a);
  Val sindOf(const Node& n, const Val& x);
  Val tandOf(const Val& x);
  Val mergeOf(const Node& n, const Val& mask, const Val& t, const Val& f);
  Val nthrootOf(const Node& n, const Val& x, double root);
  static Val epsOf(const Val& x);

  void addCheck(Check::Kind kind, const Input& flag);
  // An element for which Octave fails with the message (gpufuse:domain).
  void addError(const Input& flag, const std::string& message);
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

}  // namespace gpufuse
