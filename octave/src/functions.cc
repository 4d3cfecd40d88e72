#include "functions.h"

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

}  // namespace

const FunctionName* lookUpFunction(std::string_view name) {
  for (const FunctionName& f : kFunctions) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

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

}  // namespace gpufuse
