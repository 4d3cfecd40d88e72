#include "kernels/write/opencl_operations.hpp"

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kernels/elements/operations.hpp"
#include "kernels/write/opencl_types.hpp"

namespace gpucompiler::kernels::detail {

namespace {

using Operand = OpenClOperand;
using Constant = OpenClOperand::Constant;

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
  // The row of the call, whose rules the operands keep: writeKernel's checks refused the rest.
  const OperationRow& checkedRow() const;

  // The class of what the row gives for the operands: the table's result column.
  hvClassID resultClass(const OperationRow& row) const;

  // The operand as a value of the floating-point class F (double or single); a complex value
  // gives its real part.
  std::string asFloat(const Operand& x, hvClassID f);
  std::string asComplex(const Operand& x, hvClassID f);
  std::string asLogical(const Operand& x);
  // The value in one of the three domains exact comparisons take: long, ulong or double.
  std::string asOrdered(const Operand& x, char& domain);
  std::string fromDouble(hvClassID c, const std::string& value);

  std::string arithmetic(const OperationRow& row);
  std::string complexArithmetic(hvClassID c);
  std::string mixedArithmetic(hvClassID c);
  std::string mixedExtreme(hvClassID c);
  std::string bitShift(hvClassID c);
  std::string function(const OperationRow& row);
  std::string comparison(const OperationRow& row);
  std::string logical();
  std::string test();
  std::string complexOf(const OperationRow& row);

  const std::string& operation_;
  const std::vector<Operand>& operands_;
  const std::string& node_;
  bool& usesDouble_;
};

const OperationRow& Composer::checkedRow() const {
  const OperationRow* row = lookUpName(operation_).rowFor(operands_.size());
  bool defined = row != nullptr;
  if (defined) {
    CallCheck call(*row);
    for (const Operand& x : operands_) {
      defined = defined && call.take(codeOf(x), x.complex ? hvComplex : hvReal);
    }
    defined = defined && call.finish();
  }
  if (!defined) {
    throw std::logic_error("gpucompiler::kernels::writeKernel: " + node_ + " calls \"" +
                           operation_ +
                           "\" in a way the element library does not define, "
                           "which its checks let through");
  }
  return *row;
}

hvClassID Composer::resultClass(const OperationRow& row) const {
  ValueType types[2];
  const std::size_t count = operands_.size() < 2 ? operands_.size() : 2;
  for (std::size_t i = 0; i < count; ++i) {
    types[i] = {codeOf(operands_[i]), operands_[i].complex ? hvComplex : hvReal};
  }
  return resultOfRow(row, types, count).classID;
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

std::string Composer::arithmetic(const OperationRow& row) {
  const Operand& a = operands_[0];
  const Operand& b = operands_[1];
  const hvClassID c = resultClass(row);
  if (a.complex || b.complex) {
    return complexArithmetic(c);
  }
  if (operation_ == "bitshift") return bitShift(c);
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
    if (row.exact && exactIn(a) && exactIn(b)) {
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
// max and min, which compare exactly, mod(x, 0), which is x exactly, and the bit functions.
std::string Composer::mixedArithmetic(hvClassID c) {
  if (operation_ == "max" || operation_ == "min") return mixedExtreme(c);
  const Operand& a = operands_[0];
  const Operand& b = operands_[1];
  // The bit functions convert each operand to the class first.
  if (operation_ == "bitand" || operation_ == "bitor" || operation_ == "bitxor") {
    const std::string s(realSuffix(c));
    return call(operation_ + "_" + s + "_" + s, {realConversion(a, c), realConversion(b, c)});
  }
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

// bitshift: the value converted to the result's class, the places as the host's conversion to
// int gives them (truncated; INT_MIN for a NaN or a value beyond int), a constant's counted here.
std::string Composer::bitShift(hvClassID c) {
  const Operand& a = operands_[0];
  const Operand& n = operands_[1];
  const std::string value = isInteger(c) ? realConversion(a, c) : asFloat(a, c);
  std::string count;
  if (n.constant != Constant::none) {
    const double v = n.value;
    const long long places =
        v > -2147483649.0 && v < 2147483648.0 ? static_cast<long long>(v) : -2147483648LL;
    count = "(" + std::to_string(places) + ")";
  } else {
    if (n.classID == hvDouble) usesDouble_ = true;
    count = call("gc_count_" + std::string(realSuffix(n.classID)), {n.text});
  }
  return call("bitshift_" + std::string(realSuffix(c)) + "_int32", {value, count});
}

std::string Composer::function(const OperationRow& row) {
  const Operand& a = operands_[0];
  const hvClassID c = codeOf(a);
  if (a.complex) return call(operation_ + "_" + std::string(complexSuffix(c)), {a.text});
  if (isInteger(c)) {
    if (row.exact) return call(operation_ + "_" + std::string(realSuffix(c)), {a.text});
    return fromDouble(c, call(operation_ + "_double", {asFloat(a, hvDouble)}));
  }
  const hvClassID f = c == hvSingle ? hvSingle : hvDouble;  // logical values count as double
  return call(operation_ + "_" + std::string(realSuffix(f)), {asFloat(a, f)});
}

std::string Composer::comparison(const OperationRow& row) {
  const Operand& a = operands_[0];
  const Operand& b = operands_[1];
  if (a.constant == Constant::none && b.constant == Constant::none && a.classID == b.classID &&
      a.complex == b.complex) {
    const std::string s(a.complex ? complexSuffix(a.classID) : realSuffix(a.classID));
    if (a.classID == hvDouble) usesDouble_ = true;
    return call(operation_ + "_" + s + "_" + s, {a.text, b.text});
  }
  // Complex values are equal when both parts are; they are ordered by their real parts.
  if (row.result == Result::equality && (a.complex || b.complex)) {
    return call(operation_ + "_cdouble_cdouble", {asComplex(a, hvDouble), asComplex(b, hvDouble)});
  }
  char da = 'd';
  char db = 'd';
  const std::string x = asOrdered(a, da);
  const std::string y = asOrdered(b, db);
  return call("gc_" + operation_, {call(std::string("gc_order_") + da + db, {x, y})});
}

std::string Composer::logical() {
  if (operands_.size() == 1) return call("not_logical", {asLogical(operands_[0])});
  return call(operation_ + "_logical_logical", {asLogical(operands_[0]), asLogical(operands_[1])});
}

std::string Composer::test() {
  const Operand& a = operands_[0];
  if (a.complex) return call(operation_ + "_" + std::string(complexSuffix(a.classID)), {a.text});
  // Integers and logical values are finite numbers; constants are tested as doubles.
  const hvClassID c = codeOf(a);
  if (c == hvDouble) usesDouble_ = true;
  return call(operation_ + "_" + std::string(realSuffix(c)), {a.text});
}

// Of two real parts of a floating-point class, or of one value: the checks refused an integer
// class, which has no complex values.
std::string Composer::complexOf(const OperationRow& row) {
  if (operands_.size() == 2) {
    const Operand& a = operands_[0];
    const Operand& b = operands_[1];
    const hvClassID c = resultClass(row);
    const std::string s(realSuffix(c));
    return call("complex_" + s + "_" + s, {asFloat(a, c), asFloat(b, c)});
  }
  const Operand& a = operands_[0];
  const hvClassID c = codeOf(a);
  if (a.complex)
    return call("complex_" + std::string(complexSuffix(c)), {a.text});  // keeps the real part
  if (c == hvLogical) return a.text;  // a logical value has no complex form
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
  const OperationRow& row = checkedRow();
  switch (row.result) {
    case Result::arithmetic:
      return arithmetic(row);
    case Result::ofInput:
      return function(row);
    case Result::order:
    case Result::equality:
      return comparison(row);
    case Result::truth:
      return logical();
    case Result::test:
      return test();
    case Result::complexPart:
      break;
  }
  return complexOf(row);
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
