/*
 * Ties the Octave names of functions to operations: a name finds its table row, which holds the
 * Fn, the range of argument counts and the element library's name for the work. From the Fn alone,
 * later steps can get back the operator's symbol for a message or the library name. Names that are
 * known but refused have a table of their own, with the reason for each. A consistency check
 * compares the main table with the operations the library itself lists. The lookups are linear
 * scans of constant data, so they keep no state and can be called in any order.
 */
#include "functions.h"

#include <algorithm>
#include <utility>

#include "gpucompiler/kernels/operations.hpp"

namespace gpufuse {

namespace gk = gpucompiler::kernels;

namespace {

// Every function gpufuse fuses, under its Octave name, with the element library's operation that
// computes it ("" where the lowering builds it of others). The operators' own names (plus, times,
// eq) are functions too, so that plus (x, y) and x + y are one operation.
constexpr FunctionName kFunctions[] = {
    {"plus", Fn::kPlus, 2, 2, "plus"},
    {"minus", Fn::kMinus, 2, 2, "minus"},
    {"times", Fn::kTimes, 2, 2, "times"},
    {"rdivide", Fn::kRDivide, 2, 2, "rdivide"},
    {"ldivide", Fn::kLDivide, 2, 2, "ldivide"},
    {"power", Fn::kPower, 2, 2, "power"},
    {"mtimes", Fn::kMTimes, 2, 2, "times"},
    {"mrdivide", Fn::kMRDivide, 2, 2, "rdivide"},
    {"mldivide", Fn::kMLDivide, 2, 2, "ldivide"},
    {"mpower", Fn::kMPower, 2, 2, "power"},
    {"eq", Fn::kEq, 2, 2, "eq"},
    {"ne", Fn::kNe, 2, 2, "ne"},
    {"lt", Fn::kLt, 2, 2, "lt"},
    {"le", Fn::kLe, 2, 2, "le"},
    {"gt", Fn::kGt, 2, 2, "gt"},
    {"ge", Fn::kGe, 2, 2, "ge"},
    {"and", Fn::kAnd, 2, 2, "and"},
    {"or", Fn::kOr, 2, 2, "or"},
    {"not", Fn::kNot, 1, 1, "not"},
    {"xor", Fn::kXor, 2, 2, "xor"},
    {"uminus", Fn::kUMinus, 1, 1, "uminus"},
    {"uplus", Fn::kUPlus, 1, 1, "uplus"},
    {"abs", Fn::kAbs, 1, 1, "abs"},
    {"sign", Fn::kSign, 1, 1, "sign"},
    {"sqrt", Fn::kSqrt, 1, 1, "sqrt"},
    {"exp", Fn::kExp, 1, 1, "exp"},
    {"log", Fn::kLog, 1, 1, "log"},
    {"log2", Fn::kLog2, 1, 1, "log2"},
    {"log10", Fn::kLog10, 1, 1, "log10"},
    {"sin", Fn::kSin, 1, 1, "sin"},
    {"cos", Fn::kCos, 1, 1, "cos"},
    {"tan", Fn::kTan, 1, 1, "tan"},
    {"asin", Fn::kAsin, 1, 1, "asin"},
    {"acos", Fn::kAcos, 1, 1, "acos"},
    {"atan", Fn::kAtan, 1, 1, "atan"},
    {"sinh", Fn::kSinh, 1, 1, "sinh"},
    {"cosh", Fn::kCosh, 1, 1, "cosh"},
    {"tanh", Fn::kTanh, 1, 1, "tanh"},
    {"floor", Fn::kFloor, 1, 1, "floor"},
    {"ceil", Fn::kCeil, 1, 1, "ceil"},
    {"round", Fn::kRound, 1, 1, "round"},
    {"fix", Fn::kFix, 1, 1, "fix"},
    {"real", Fn::kReal, 1, 1, "real"},
    {"imag", Fn::kImag, 1, 1, "imag"},
    {"conj", Fn::kConj, 1, 1, "conj"},
    {"angle", Fn::kAngle, 1, 1, "angle"},
    {"arg", Fn::kAngle, 1, 1, "angle"},
    {"isnan", Fn::kIsNaN, 1, 1, "isnan"},
    {"isinf", Fn::kIsInf, 1, 1, "isinf"},
    {"isfinite", Fn::kIsFinite, 1, 1, "isfinite"},
    {"mod", Fn::kMod, 2, 2, "mod"},
    {"rem", Fn::kRem, 2, 2, "rem"},
    {"atan2", Fn::kAtan2, 2, 2, "atan2"},
    {"hypot", Fn::kHypot, 2, 2, "hypot"},
    {"max", Fn::kMax, 2, 2, "max"},
    {"min", Fn::kMin, 2, 2, "min"},
    {"complex", Fn::kComplex, 1, 2, "complex"},
    {"double", Fn::kToDouble, 1, 1, ""},
    {"single", Fn::kToSingle, 1, 1, ""},
    {"int8", Fn::kToInt8, 1, 1, ""},
    {"uint8", Fn::kToUInt8, 1, 1, ""},
    {"int16", Fn::kToInt16, 1, 1, ""},
    {"uint16", Fn::kToUInt16, 1, 1, ""},
    {"int32", Fn::kToInt32, 1, 1, ""},
    {"uint32", Fn::kToUInt32, 1, 1, ""},
    {"int64", Fn::kToInt64, 1, 1, ""},
    {"uint64", Fn::kToUInt64, 1, 1, ""},
    {"logical", Fn::kToLogical, 1, 1, ""},
    {"gamma", Fn::kGamma, 1, 1, "gamma"},
    {"gammaln", Fn::kGammaln, 1, 1, "gammaln"},
    {"lgamma", Fn::kGammaln, 1, 1, "gammaln"},
    {"erf", Fn::kErf, 1, 1, "erf"},
    {"erfc", Fn::kErfc, 1, 1, "erfc"},
    {"erfinv", Fn::kErfinv, 1, 1, "erfinv"},
    {"erfcinv", Fn::kErfcinv, 1, 1, "erfcinv"},
    {"log1p", Fn::kLog1p, 1, 1, "log1p"},
    {"expm1", Fn::kExpm1, 1, 1, "expm1"},
    {"asinh", Fn::kAsinh, 1, 1, "asinh"},
    {"acosh", Fn::kAcosh, 1, 1, "acosh"},
    {"atanh", Fn::kAtanh, 1, 1, "atanh"},
    {"cbrt", Fn::kCbrt, 1, 1, "cbrt"},
    {"signbit", Fn::kSignbit, 1, 1, "signbit"},
    {"bitand", Fn::kBitand, 2, 2, "bitand"},
    {"bitor", Fn::kBitor, 2, 2, "bitor"},
    {"bitxor", Fn::kBitxor, 2, 2, "bitxor"},
    {"bitshift", Fn::kBitshift, 2, 2, "bitshift"},
    {"sind", Fn::kSind, 1, 1, ""},
    {"cosd", Fn::kCosd, 1, 1, ""},
    {"tand", Fn::kTand, 1, 1, ""},
    {"asind", Fn::kAsind, 1, 1, ""},
    {"acosd", Fn::kAcosd, 1, 1, ""},
    {"atand", Fn::kAtand, 1, 1, ""},
    {"deg2rad", Fn::kDeg2rad, 1, 1, ""},
    {"rad2deg", Fn::kRad2deg, 1, 1, ""},
    {"nthroot", Fn::kNthroot, 2, 2, ""},
    {"realsqrt", Fn::kRealsqrt, 1, 1, ""},
    {"reallog", Fn::kReallog, 1, 1, ""},
    {"realpow", Fn::kRealpow, 2, 2, ""},
    {"sinc", Fn::kSinc, 1, 1, ""},
    {"nextpow2", Fn::kNextpow2, 1, 1, ""},
    {"eps", Fn::kEps, 1, 1, ""},
    {"merge", Fn::kMerge, 3, 3, ""},
    {"ifelse", Fn::kMerge, 3, 3, ""},
};

// Functions of Octave's that element-wise code calls and gpufuse does not fuse, with the reason.
constexpr std::pair<std::string_view, const char*> kNotFused[] = {
    {"gammainc", "the element library has no incomplete gamma function"},
    {"betainc", "the element library has no incomplete beta function"},
    {"betaln", "the element library has no beta function"},
    {"beta", "the element library has no beta function"},
    {"expint", "the element library has no exponential integral"},
    {"psi", "the element library has no digamma function"},
    {"erfcx", "the element library has no scaled complementary error function"},
};

}  // namespace

// Finds the row by exact name, or returns null. The number of arguments is not checked here: the
// row's minArgs and maxArgs are for the caller to apply, so "max" is found even for a call with
// one argument, though its row takes two. Aliases have rows of their own, and "arg" yields the
// same Fn as "angle".
const FunctionName* lookUpFunction(std::string_view name) {
  for (const FunctionName& f : kFunctions) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// The operator as Octave's messages name it.
const char* symbol(Fn fn) {
  // The matrix forms are kept apart from the element-wise ones, so a message shows the operator as
  // it was typed: kMTimes gives "*" and kTimes gives ".*", although both rows name the library's
  // "times".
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
    // Reached by the unary operators (kNot, kUMinus, kUPlus) and by every named function, since
    // only binary operators have a case above.
    default:
      return "?";
  }
}

// The library column of the operation's first row.
const char* libName(Fn fn) {
  // Several rows can share an Fn, and the first one in table order decides: kGammaln stops at
  // "gammaln" and never gets to "lgamma". Rows with one Fn must therefore agree on the library
  // column.
  for (const FunctionName& f : kFunctions) {
    if (f.fn == fn) return f.library;
  }
  // An empty result has two meanings: here no row has this Fn, while a row such as "sind" returns
  // its own empty column because the operation is built of others.
  return "";
}

// Each library name of the table against the library's own rows: the operation exists for a
// number of arguments the row takes, and a function the library names as its host's is called
// by that operation.
std::string libraryMismatch() {
  // Returns a message for the first disagreement in table order, or an empty string when the two
  // tables agree.
  const std::vector<gk::OperationName>& operations = gk::operations();
  for (const FunctionName& f : kFunctions) {
    const std::string_view library = f.library;
    // An empty column names no operation, so there is nothing to look for, but the row still goes
    // through the host name check below.
    if (!library.empty()) {
      const bool defined =
          std::any_of(operations.begin(), operations.end(), [&](const gk::OperationName& op) {
            // One operation within the range is enough, not one for each count: "complex" takes 1
            // to 2 arguments and passes if the library has it with either number of inputs. The
            // cast makes the comparison with the int limits a signed one.
            return op.name == library && static_cast<int>(op.inputs) >= f.minArgs &&
                   static_cast<int>(op.inputs) <= f.maxArgs;
          });
      if (!defined) {
        return std::string(f.name) + " calls the element library's " + std::string(library) +
               ", which the library does not define for " + std::to_string(f.minArgs) + " to " +
               std::to_string(f.maxArgs) + " inputs";
      }
    }
    // The opposite direction: here the library's claim about an Octave name is held against the
    // row. It covers rows with an empty column too, so if an operation gave "sind" as its host
    // name, that would be reported as a mismatch.
    for (const gk::OperationName& op : operations) {
      // An alias is compared by its own name: an operation whose host name is "arg" must be called
      // "angle", the library column of that row.
      if (op.hostName == f.name && op.name != library) {
        return std::string(f.name) + " calls the element library's \"" + std::string(library) +
               "\", where the library names " + std::string(op.name) + " as its meaning";
      }
    }
  }
  return {};
}

// Gives the reason a known function is refused, ready to be put in a message. Null only says that
// the name is not in this list; it may be fused or wholly unknown, which lookUpFunction tells
// apart.
const char* notFused(std::string_view name) {
  for (const auto& [n, why] : kNotFused) {
    if (n == name) return why;
  }
  return nullptr;
}

// Lists the names in table order, aliases included, so "merge" and "ifelse" both appear. The views
// point at string literals and remain valid after the vector is gone.
std::vector<std::string_view> functionNames() {
  std::vector<std::string_view> names;
  for (const FunctionName& f : kFunctions) names.push_back(f.name);
  return names;
}

}  // namespace gpufuse
