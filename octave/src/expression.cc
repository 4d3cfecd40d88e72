/*
 * Two fixed tables tie Octave names to operations and to constant values, and four factories build
 * the nodes of an expression. The lookups scan a table and hand back a pointer to the matching
 * entry, or null. The factories start from a default Node and set just the fields their kind uses,
 * so the rest keep the defaults of the header. Nothing here checks an index or a number of
 * arguments; that is left to the caller.
 */
#include "expression.h"

#include <utility>

namespace gpufuse {

namespace {

// Every function gpufuse fuses, under its Octave name. The operators' own names (plus, times, eq)
// are functions too, so that plus (x, y) and x + y are one operation.
constexpr FunctionName kFunctions[] = {
    {"plus", Fn::kPlus, 2, 2},
    {"minus", Fn::kMinus, 2, 2},
    {"times", Fn::kTimes, 2, 2},
    {"rdivide", Fn::kRDivide, 2, 2},
    {"ldivide", Fn::kLDivide, 2, 2},
    {"power", Fn::kPower, 2, 2},
    {"mtimes", Fn::kMTimes, 2, 2},
    {"mrdivide", Fn::kMRDivide, 2, 2},
    {"mldivide", Fn::kMLDivide, 2, 2},
    {"mpower", Fn::kMPower, 2, 2},
    {"eq", Fn::kEq, 2, 2},
    {"ne", Fn::kNe, 2, 2},
    {"lt", Fn::kLt, 2, 2},
    {"le", Fn::kLe, 2, 2},
    {"gt", Fn::kGt, 2, 2},
    {"ge", Fn::kGe, 2, 2},
    {"and", Fn::kAnd, 2, 2},
    {"or", Fn::kOr, 2, 2},
    {"not", Fn::kNot, 1, 1},
    {"xor", Fn::kXor, 2, 2},
    {"uminus", Fn::kUMinus, 1, 1},
    {"uplus", Fn::kUPlus, 1, 1},
    {"abs", Fn::kAbs, 1, 1},
    {"sign", Fn::kSign, 1, 1},
    {"sqrt", Fn::kSqrt, 1, 1},
    {"exp", Fn::kExp, 1, 1},
    {"log", Fn::kLog, 1, 1},
    {"log2", Fn::kLog2, 1, 1},
    {"log10", Fn::kLog10, 1, 1},
    {"sin", Fn::kSin, 1, 1},
    {"cos", Fn::kCos, 1, 1},
    {"tan", Fn::kTan, 1, 1},
    {"asin", Fn::kAsin, 1, 1},
    {"acos", Fn::kAcos, 1, 1},
    {"atan", Fn::kAtan, 1, 1},
    {"sinh", Fn::kSinh, 1, 1},
    {"cosh", Fn::kCosh, 1, 1},
    {"tanh", Fn::kTanh, 1, 1},
    {"floor", Fn::kFloor, 1, 1},
    {"ceil", Fn::kCeil, 1, 1},
    {"round", Fn::kRound, 1, 1},
    {"fix", Fn::kFix, 1, 1},
    {"real", Fn::kReal, 1, 1},
    {"imag", Fn::kImag, 1, 1},
    {"conj", Fn::kConj, 1, 1},
    {"angle", Fn::kAngle, 1, 1},
    {"arg", Fn::kAngle, 1, 1},
    {"isnan", Fn::kIsNaN, 1, 1},
    {"isinf", Fn::kIsInf, 1, 1},
    {"isfinite", Fn::kIsFinite, 1, 1},
    {"mod", Fn::kMod, 2, 2},
    {"rem", Fn::kRem, 2, 2},
    {"atan2", Fn::kAtan2, 2, 2},
    {"hypot", Fn::kHypot, 2, 2},
    {"max", Fn::kMax, 2, 2},
    {"min", Fn::kMin, 2, 2},
    {"complex", Fn::kComplex, 1, 2},
    {"double", Fn::kToDouble, 1, 1},
    {"single", Fn::kToSingle, 1, 1},
    {"int8", Fn::kToInt8, 1, 1},
    {"uint8", Fn::kToUInt8, 1, 1},
    {"int16", Fn::kToInt16, 1, 1},
    {"uint16", Fn::kToUInt16, 1, 1},
    {"int32", Fn::kToInt32, 1, 1},
    {"uint32", Fn::kToUInt32, 1, 1},
    {"int64", Fn::kToInt64, 1, 1},
    {"uint64", Fn::kToUInt64, 1, 1},
    {"logical", Fn::kToLogical, 1, 1},
};

// Each row holds the name, real part, imaginary part, complex flag and logical flag. Names match
// by exact case, so both Inf and inf need a row.
constexpr NamedConstant kConstants[] = {
    {"pi", 3.141592653589793, 0, false, false},
    {"e", 2.718281828459045, 0, false, false},
    {"Inf", __builtin_inf(), 0, false, false},
    {"inf", __builtin_inf(), 0, false, false},
    {"NaN", __builtin_nan(""), 0, false, false},
    {"nan", __builtin_nan(""), 0, false, false},
    {"eps", 2.220446049250313e-16, 0, false, false},
    {"i", 0, 1, true, false},
    {"j", 0, 1, true, false},
    {"I", 0, 1, true, false},
    {"J", 0, 1, true, false},
    {"true", 1, 0, false, true},
    {"false", 0, 0, false, true},
};

}  // namespace

// The pointer refers to the static table, so it stays valid and must not be freed. Two names may
// share an operation: "angle" and "arg" both lead to Fn::kAngle.
const FunctionName* lookUpFunction(std::string_view name) {
  for (const FunctionName& f : kFunctions) {
    // The comparison covers the whole name, so "log" does not stop at "log2" or "log10".
    if (f.name == name) return &f;
  }
  return nullptr;
}

const NamedConstant* lookUpConstant(std::string_view name) {
  for (const NamedConstant& c : kConstants) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

Node Node::param(int index) {
  Node n;
  n.kind = kParam;
  n.index = index;
  return n;
}

// Captures are numbered from 0 apart from the parameters. With two parameters, captured (0) is
// read from argument slot 2 + 0 = 2.
Node Node::captured(int index) {
  Node n;
  n.kind = kCaptured;
  n.index = index;
  return n;
}

// The complex flag is stored as given, not worked out from im.
Node Node::constant(double re, double im, bool complex, bool logical) {
  Node n;
  n.kind = kConstant;
  n.re = re;
  n.im = im;
  n.complex = complex;
  n.logical = logical;
  return n;
}

// The args are positions in Expr::nodes and must be smaller than this node's own, because
// checkSizes reads their sizes in one forward pass.
Node Node::call(Fn fn, std::vector<int> args, std::string text) {
  Node n;
  n.kind = kCall;
  n.fn = fn;
  n.args = std::move(args);
  n.text = std::move(text);
  return n;
}

}  // namespace gpufuse
