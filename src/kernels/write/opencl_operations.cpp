#include "kernels/write/opencl_operations.hpp"

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kernels/write/kernel_text.hpp"
#include "kernels/write/opencl_types.hpp"

namespace gpucompiler::kernels::detail {

namespace {

using Operand = OpenClOperand;
using Constant = OpenClOperand::Constant;

// How each operation of the library computes.
enum class Form {
  arithmetic,  // two operands of the class the rules give
  function,    // one operand
  order,       // lt le gt ge
  equality,    // eq ne
  logical,     // and or xor
  negation,    // not
  test,        // isnan isinf isfinite
  complex,     // complex, of one or two operands
};

struct Rule {
  std::string_view name;
  Form form;
  bool exact;         // has an exact form for the integer classes; else computed in double
  bool takesComplex;  // defined for complex values
};

constexpr Rule kRules[] = {
    {"plus", Form::arithmetic, true, true},    {"minus", Form::arithmetic, true, true},
    {"times", Form::arithmetic, true, true},   {"rdivide", Form::arithmetic, true, true},
    {"ldivide", Form::arithmetic, true, true}, {"power", Form::arithmetic, true, true},
    {"mod", Form::arithmetic, true, false},    {"rem", Form::arithmetic, true, false},
    {"max", Form::arithmetic, true, true},     {"min", Form::arithmetic, true, true},
    {"atan2", Form::arithmetic, false, false}, {"hypot", Form::arithmetic, false, false},
    {"uminus", Form::function, true, true},    {"uplus", Form::function, true, true},
    {"abs", Form::function, true, true},       {"sign", Form::function, true, true},
    {"floor", Form::function, true, true},     {"ceil", Form::function, true, true},
    {"round", Form::function, true, true},     {"fix", Form::function, true, true},
    {"real", Form::function, true, true},      {"imag", Form::function, true, true},
    {"conj", Form::function, true, true},      {"sqrt", Form::function, false, true},
    {"exp", Form::function, false, true},      {"log", Form::function, false, true},
    {"log2", Form::function, false, true},     {"log10", Form::function, false, true},
    {"sin", Form::function, false, true},      {"cos", Form::function, false, true},
    {"tan", Form::function, false, true},      {"asin", Form::function, false, true},
    {"acos", Form::function, false, true},     {"atan", Form::function, false, true},
    {"sinh", Form::function, false, true},     {"cosh", Form::function, false, true},
    {"tanh", Form::function, false, true},     {"angle", Form::function, false, true},
    {"lt", Form::order, true, true},           {"le", Form::order, true, true},
    {"gt", Form::order, true, true},           {"ge", Form::order, true, true},
    {"eq", Form::equality, true, true},        {"ne", Form::equality, true, true},
    {"and", Form::logical, true, true},        {"or", Form::logical, true, true},
    {"xor", Form::logical, true, true},        {"not", Form::negation, true, true},
    {"isnan", Form::test, true, true},         {"isinf", Form::test, true, true},
    {"isfinite", Form::test, true, true},      {"complex", Form::complex, true, true},
};

bool isInteger(hvClassID c) { return c >= hvInt8 && c <= hvUInt64; }
bool isSigned(hvClassID c) { return c == hvInt8 || c == hvInt16 || c == hvInt32 || c == hvInt64; }

// The class an operand counts as: a constant is a double.
hvClassID codeOf(const Operand& x) { return x.constant != Constant::none ? hvDouble : x.classID; }

// Has an exact integer value: a value of an integer class, a logical value or a whole constant.
bool integral(const Operand& x) {
  return x.constant == Constant::whole || (x.constant == Constant::none && !x.complex &&
                                           (x.classID == hvLogical || isInteger(x.classID)));
}

std::string_view realName(hvClassID c) { return openClType(c, hvReal)->name; }
std::string_view realSuffix(hvClassID c) { return openClType(c, hvReal)->suffix; }
std::string_view complexSuffix(hvClassID c) { return openClType(c, hvComplex)->suffix; }

// The lowest and highest value of an integer class, as doubles; a whole constant is below 2^63
// in magnitude, so the rounding of the bounds of the 64-bit classes cannot matter.
void rangeOf(hvClassID c, double& lo, double& hi) {
  switch (c) {
    case hvInt8:
      lo = -128, hi = 127;
      return;
    case hvUInt8:
      lo = 0, hi = 255;
      return;
    case hvInt16:
      lo = -32768, hi = 32767;
      return;
    case hvUInt16:
      lo = 0, hi = 65535;
      return;
    case hvInt32:
      lo = -2147483648.0, hi = 2147483647.0;
      return;
    case hvUInt32:
      lo = 0, hi = 4294967295.0;
      return;
    case hvInt64:
      lo = -9223372036854775808.0, hi = 9223372036854775807.0;
      return;
    default:
      lo = 0, hi = 18446744073709551615.0;
      return;
  }
}

// A value of the integer class c, or logical, or a whole constant inside its range.
std::string asInteger(const Operand& x, hvClassID c) {
  const std::string name(realName(c));
  if (x.constant != Constant::none) return "(" + name + ")(" + x.text + ")";
  if (x.classID == c) return x.text;
  return "convert_" + name + "(" + x.text + ")";  // a logical 0 or 1
}

// The call of a library function with its arguments.
std::string call(const std::string& function, const std::vector<std::string>& arguments) {
  std::string text = function;
  text += '(';
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i != 0) text += ", ";
    text += arguments[i];
  }
  text += ')';
  return text;
}

class Composer {
 public:
  Composer(const std::string& operation, const std::vector<Operand>& operands,
           const std::string& node, bool& usesDouble)
      : operation_(operation), operands_(operands), node_(node), usesDouble_(usesDouble) {}

  std::string compose();
  std::string conversion(const Operand& x, hvClassID c, bool complex);

 private:
  std::string realConversion(const Operand& x, hvClassID c);
  [[noreturn]] void refuse(const std::string& what) const { rejectKernel(node_ + " " + what); }
  [[noreturn]] void refuseComplexInteger(hvClassID c) const {
    refuse("needs a complex " + std::string(realSuffix(c)) +
           " value, which the element library does not support: only double and single have "
           "complex values");
  }
  void expectOperands(std::size_t count) const;
  hvClassID arithmeticClass(const Operand& a, const Operand& b) const;

  // The operand as a value of the floating-point class F (double or single); a complex value
  // gives its real part.
  std::string asFloat(const Operand& x, hvClassID f);
  std::string asComplex(const Operand& x, hvClassID f);
  std::string asLogical(const Operand& x);
  // The value in one of the three domains exact comparisons take: long, ulong or double.
  std::string asOrdered(const Operand& x, char& domain);
  std::string fromDouble(hvClassID c, const std::string& value);

  std::string arithmetic(const Rule& rule);
  std::string complexArithmetic(hvClassID c);
  std::string mixedArithmetic(hvClassID c);
  std::string mixedExtreme(hvClassID c);
  std::string function(const Rule& rule);
  std::string comparison(const Rule& rule);
  std::string logical(const Rule& rule);
  std::string complexOf();

  const std::string& operation_;
  const std::vector<Operand>& operands_;
  const std::string& node_;
  bool& usesDouble_;
};

void Composer::expectOperands(std::size_t count) const {
  if (operands_.size() != count) {
    refuse("calls \"" + operation_ + "\" with " + std::to_string(operands_.size()) +
           " inputs; the element library's " + operation_ + " takes " + std::to_string(count));
  }
}

// An integer class wins over the others, single over double; logical values count as double.
hvClassID Composer::arithmeticClass(const Operand& a, const Operand& b) const {
  const hvClassID x = codeOf(a);
  const hvClassID y = codeOf(b);
  if (isInteger(x) && isInteger(y) && x != y) {
    refuse("applies \"" + operation_ + "\" to " + std::string(realSuffix(x)) + " and " +
           std::string(realSuffix(y)) + " values, which do not combine");
  }
  if (isInteger(x)) return x;
  if (isInteger(y)) return y;
  return x == hvSingle || y == hvSingle ? hvSingle : hvDouble;
}

std::string Composer::asFloat(const Operand& x, hvClassID f) {
  usesDouble_ = usesDouble_ || f == hvDouble || x.constant == Constant::other;
  const std::string_view name = realName(f);
  if (x.constant != Constant::none) {
    return f == hvDouble ? x.text : "(" + std::string(name) + ")(" + x.text + ")";
  }
  std::string value = x.complex ? x.text + ".x" : x.text;
  if (x.classID == f) return value;
  return "convert_" + std::string(name) + "(" + value + ")";
}

std::string Composer::asComplex(const Operand& x, hvClassID f) {
  usesDouble_ = usesDouble_ || f == hvDouble;
  const std::string name(openClType(f, hvComplex)->name);
  if (x.complex) return x.classID == f ? x.text : "convert_" + name + "(" + x.text + ")";
  return "(" + name + ")(" + asFloat(x, f) + ", 0)";
}

std::string Composer::asLogical(const Operand& x) {
  if (x.constant == Constant::other) usesDouble_ = true;
  if (x.constant == Constant::none && x.classID == hvLogical) return x.text;
  if (x.complex) return "(uchar)(" + x.text + ".x != 0 || " + x.text + ".y != 0)";
  return "(uchar)(" + x.text + " != 0)";
}

std::string Composer::asOrdered(const Operand& x, char& domain) {
  if (integral(x) &&
      (x.constant != Constant::none || !isInteger(x.classID) || isSigned(x.classID))) {
    domain = 'l';
    return x.constant == Constant::none && x.classID == hvInt64 ? x.text : "(long)(" + x.text + ")";
  }
  if (integral(x)) {
    domain = 'u';
    return x.classID == hvUInt64 ? x.text : "(ulong)(" + x.text + ")";
  }
  domain = 'd';
  return asFloat(x, hvDouble);
}

std::string Composer::fromDouble(hvClassID c, const std::string& value) {
  usesDouble_ = true;
  return "gc_" + std::string(realSuffix(c)) + "_of_double(" + value + ")";
}

std::string Composer::arithmetic(const Rule& rule) {
  expectOperands(2);
  const Operand& a = operands_[0];
  const Operand& b = operands_[1];
  const hvClassID c = arithmeticClass(a, b);
  if (a.complex || b.complex) {
    if (!rule.takesComplex) {
      refuse("applies \"" + operation_ + "\" to a complex value, which the element library's " +
             operation_ + " does not take");
    }
    if (isInteger(c)) {
      refuseComplexInteger(c);
    }
    return complexArithmetic(c);
  }
  if (isInteger(c)) {
    const auto exactIn = [c](const Operand& x) {
      if (x.constant == Constant::whole) {
        double lo = 0;
        double hi = 0;
        rangeOf(c, lo, hi);
        return x.value >= lo && x.value <= hi;
      }
      return x.constant == Constant::none && (x.classID == c || x.classID == hvLogical);
    };
    const std::string s(realSuffix(c));
    if (rule.exact && exactIn(a) && exactIn(b)) {
      return call(operation_ + "_" + s + "_" + s, {asInteger(a, c), asInteger(b, c)});
    }
    return mixedArithmetic(c);
  }
  const std::string s(realSuffix(c));
  return call(operation_ + "_" + s + "_" + s, {asFloat(a, c), asFloat(b, c)});
}

std::string Composer::complexArithmetic(hvClassID c) {
  const Operand& a = operands_[0];
  const Operand& b = operands_[1];
  const std::string cc(complexSuffix(c));
  // A real factor scales each part: inf * (1 + 0i) stays (inf, 0), not (inf, NaN).
  if (operation_ == "times" && a.complex != b.complex) {
    const Operand& z = a.complex ? a : b;
    const Operand& x = a.complex ? b : a;
    return call("gc_scale_" + cc, {asComplex(z, c), asFloat(x, c)});
  }
  // A real divisor divides each part.
  if (operation_ == "rdivide" && !b.complex) {
    return call("gc_divide_parts_" + cc, {asComplex(a, c), asFloat(b, c)});
  }
  if (operation_ == "ldivide" && !a.complex) {
    return call("gc_divide_parts_" + cc, {asComplex(b, c), asFloat(a, c)});
  }
  return call(operation_ + "_" + cc + "_" + cc, {asComplex(a, c), asComplex(b, c)});
}

// An integer class beside another class: computed in double and rounded to the class, but for
// max and min, which compare exactly, and mod(x, 0), which is x exactly.
std::string Composer::mixedArithmetic(hvClassID c) {
  if (operation_ == "max" || operation_ == "min") return mixedExtreme(c);
  const Operand& a = operands_[0];
  const Operand& b = operands_[1];
  std::string inDouble = fromDouble(
      c, call(operation_ + "_double_double", {asFloat(a, hvDouble), asFloat(b, hvDouble)}));
  if (operation_ != "mod" || !integral(a)) return inDouble;
  if (b.constant != Constant::none) return b.value == 0 ? realConversion(a, c) : inDouble;
  return "(" + asFloat(b, hvDouble) + " == 0 ? " + realConversion(a, c) + " : " + inDouble + ")";
}

// max and min of an integer class beside another class: compared exactly, the chosen operand
// converted to the class. Only the operand of the other class can be a NaN, and it loses.
std::string Composer::mixedExtreme(hvClassID c) {
  const Operand& a = operands_[0];
  const Operand& b = operands_[1];
  char da = 'd';
  char db = 'd';
  const std::string x = asOrdered(a, da);
  const std::string y = asOrdered(b, db);
  const std::string order = call(std::string("gc_order_") + da + db, {x, y});
  const bool max = operation_ == "max";
  // The first operand is chosen where it is the larger (smaller) one, or the second is a NaN.
  const std::string chooseFirst = integral(a) ? "!" + call(max ? "gc_lt" : "gc_gt", {order})
                                              : call(max ? "gc_gt" : "gc_lt", {order});
  return "(" + chooseFirst + " ? " + realConversion(a, c) + " : " + realConversion(b, c) + ")";
}

std::string Composer::function(const Rule& rule) {
  expectOperands(1);
  const Operand& a = operands_[0];
  const hvClassID c = codeOf(a);
  if (a.complex) return call(operation_ + "_" + std::string(complexSuffix(c)), {a.text});
  if (isInteger(c)) {
    if (rule.exact) return call(operation_ + "_" + std::string(realSuffix(c)), {a.text});
    return fromDouble(c, call(operation_ + "_double", {asFloat(a, hvDouble)}));
  }
  const hvClassID f = c == hvSingle ? hvSingle : hvDouble;  // logical values count as double
  return call(operation_ + "_" + std::string(realSuffix(f)), {asFloat(a, f)});
}

std::string Composer::comparison(const Rule& rule) {
  expectOperands(2);
  const Operand& a = operands_[0];
  const Operand& b = operands_[1];
  if (a.constant == Constant::none && b.constant == Constant::none && a.classID == b.classID &&
      a.complex == b.complex) {
    const std::string s(a.complex ? complexSuffix(a.classID) : realSuffix(a.classID));
    if (a.classID == hvDouble) usesDouble_ = true;
    return call(operation_ + "_" + s + "_" + s, {a.text, b.text});
  }
  // Complex values are equal when both parts are; they are ordered by their real parts.
  if (rule.form == Form::equality && (a.complex || b.complex)) {
    return call(operation_ + "_cdouble_cdouble", {asComplex(a, hvDouble), asComplex(b, hvDouble)});
  }
  char da = 'd';
  char db = 'd';
  const std::string x = asOrdered(a, da);
  const std::string y = asOrdered(b, db);
  return call("gc_" + operation_, {call(std::string("gc_order_") + da + db, {x, y})});
}

std::string Composer::logical(const Rule& rule) {
  if (rule.form == Form::negation) {
    expectOperands(1);
    return call("not_logical", {asLogical(operands_[0])});
  }
  expectOperands(2);
  return call(operation_ + "_logical_logical", {asLogical(operands_[0]), asLogical(operands_[1])});
}

std::string Composer::complexOf() {
  if (operands_.size() == 2) {
    const Operand& a = operands_[0];
    const Operand& b = operands_[1];
    if (a.complex || b.complex) {
      refuse("applies \"complex\" of two inputs to a complex value: it takes two real parts");
    }
    const hvClassID c = arithmeticClass(a, b);
    if (isInteger(c)) {
      refuseComplexInteger(c);
    }
    const std::string s(realSuffix(c));
    return call("complex_" + s + "_" + s, {asFloat(a, c), asFloat(b, c)});
  }
  expectOperands(1);
  const Operand& a = operands_[0];
  const hvClassID c = codeOf(a);
  if (a.complex)
    return call("complex_" + std::string(complexSuffix(c)), {a.text});  // keeps the real part
  if (c == hvLogical) return a.text;  // a logical value has no complex form
  if (isInteger(c)) {
    refuseComplexInteger(c);
  }
  return call("complex_" + std::string(realSuffix(c)), {asFloat(a, c)});
}

// To a real class: an integer class saturates, rounding floating point halves away from zero
// first; floating point rounds to nearest.
std::string Composer::realConversion(const Operand& x, hvClassID c) {
  const std::string name(realName(c));
  if (isInteger(c)) {
    if (integral(x)) {
      if (x.constant == Constant::none && x.classID == c) return x.text;
      const std::string value = x.constant != Constant::none ? "(long)(" + x.text + ")" : x.text;
      return "convert_" + name + "_sat(" + value + ")";
    }
    // Single precision rounds as exactly in single as in double.
    if (x.constant == Constant::none && x.classID == hvSingle) {
      return "gc_" + std::string(realSuffix(c)) + "_of_single(" +
             (x.complex ? x.text + ".x" : x.text) + ")";
    }
    return fromDouble(c, asFloat(x, hvDouble));
  }
  return asFloat(x, c);
}

std::string Composer::conversion(const Operand& x, hvClassID c, bool complex) {
  if (c == hvLogical) return asLogical(x);
  if (!complex) return realConversion(x, c);
  if (!isInteger(c)) return asComplex(x, c);
  // A complex integer type, which only a host's element library has: part by part.
  const std::string name(openClType(c, hvComplex)->name);
  if (!x.complex) return "(" + name + ")(" + realConversion(x, c) + ", 0)";
  Operand re = x;
  re.text = x.text + ".x";
  re.complex = false;
  Operand im = re;
  im.text = x.text + ".y";
  return "(" + name + ")(" + realConversion(re, c) + ", " + realConversion(im, c) + ")";
}

std::string Composer::compose() {
  const Rule* rule = nullptr;
  for (const Rule& r : kRules) {
    if (r.name == operation_) rule = &r;
  }
  if (rule == nullptr)
    refuse("calls \"" + operation_ + "\", which the element library does not define");
  switch (rule->form) {
    case Form::arithmetic:
      return arithmetic(*rule);
    case Form::function:
      return function(*rule);
    case Form::order:
    case Form::equality:
      return comparison(*rule);
    case Form::logical:
    case Form::negation:
      return logical(*rule);
    case Form::test: {
      expectOperands(1);
      const Operand& a = operands_[0];
      if (a.complex)
        return call(operation_ + "_" + std::string(complexSuffix(a.classID)), {a.text});
      // Integers and logical values are finite numbers; constants are tested as doubles.
      const hvClassID c = codeOf(a);
      if (c == hvDouble) usesDouble_ = true;
      return call(operation_ + "_" + std::string(realSuffix(c)), {a.text});
    }
    case Form::complex:
      return complexOf();
  }
  refuse("calls \"" + operation_ + "\", which the element library does not define");
}

}  // namespace

std::string openClCall(const std::string& operation, const std::vector<OpenClOperand>& operands,
                       const std::string& node, bool& usesDouble) {
  return Composer(operation, operands, node, usesDouble).compose();
}

std::string openClConversion(const OpenClOperand& from, hvClassID toClass,
                             hvComplexity toComplexity, bool& usesDouble) {
  const std::string node;
  const std::vector<Operand> none;
  Composer composer("cast", none, node, usesDouble);
  return composer.conversion(from, toClass, toComplexity != hvReal);
}

}  // namespace gpucompiler::kernels::detail
