// Internal: the table of the reference element library's operations, a row each, expanded from
// the list of operation_list.hpp: the name, the number of inputs, which values the inputs may be,
// the class and complexity of the result, and whether C++ reserves the name. writeKernel's checks,
// for every target, resultOf, the OpenCL composer and the interpreter's loops read it; the
// library's texts (common.hpp for C++ and CUDA, opencl_library.cl) define the functions its rows
// name.
//
//   const OperationRow* row = lookUpName("complex").rowFor(2);  // complex(re, im)
//   CallCheck call(*row);
//   bool defined = call.take(hvDouble, hvReal) && call.take(hvSingle, hvReal) && call.finish();
#pragma once

#include <cstddef>
#include <string_view>

#include "gpucompiler/kernels/operations.hpp"
#include "gpucompiler/nodes.hpp"
#include "kernels/elements/element_library.hpp"
#include "kernels/elements/operation_list.hpp"

namespace gpucompiler::kernels::detail {

constexpr bool isInteger(hvClassID classID) { return classID >= hvInt8 && classID <= hvUInt64; }

// A class with a type in the kernels' languages: logical, double, single and the integers.
constexpr bool hasType(hvClassID classID) {
  return classID == hvLogical || (classID >= hvDouble && classID <= hvUInt64);
}

// A logical value has one type, whatever its complexity.
constexpr bool isComplexValue(hvClassID classID, hvComplexity complexity) {
  return complexity != hvReal && classID != hvLogical;
}

// The values each input of an operation may be.
enum class Accepts : unsigned char {
  anyValue,    // of every class, real or complex
  realValues,  // of every class, real only
};

// The class of what an operation gives, which also tells the OpenCL composer how to compose it.
enum class Result : unsigned char {
  // The inputs' arithmetic class: an integer class wins over the others, single over double,
  // logical counts as double; two integer classes do not combine.
  arithmetic,
  ofInput,   // the input's class, logical counting as double
  order,     // logical: compares the values, complex ones by their real parts
  equality,  // logical: compares the values, complex ones by both parts
  truth,     // logical: of the inputs' truth, any value other than zero being true
  test,      // logical: a test of the value as floating point; integers are finite
  // Of one input, its class (a logical value stays as it is); of two real parts, their
  // arithmetic class.
  complexPart,
};

// Whether what an operation gives is complex.
enum class Complexity : unsigned char {
  ofInputs,  // complex if an input is
  real,      // never
  complex,   // always
  swapped,  // a real value's complex form (a logical value stays real), a complex value's real part
};

constexpr bool kExact = true;
constexpr bool kViaDouble = false;

struct OperationRow {
  std::string_view name;
  unsigned char inputs;  // an operation of two arities has a row for each, one after the other
  Accepts accepts;
  Result result;
  Complexity complexity;
  bool exact;     // an integer result is computed exactly, else in double and then rounded
  bool reserved;  // a C++ keyword: the kernels call it with a trailing "_"
  // What a C++ or CUDA kernel that calls it compiles of the library: the part it is in and the
  // rounded functions it calls, for real values and, beside them, for complex values.
  LibraryNeeds needs;
  LibraryNeeds complexNeeds;
  std::string_view hostName;  // the host language's function of the same meaning
};

// The rounded functions that complex arithmetic calls for a magnitude, a logarithm, an
// exponential, the circular and hyperbolic functions (with exp, by which they scale beyond the
// overflow of sinh and cosh), tan and tanh, and the inverse sines and cosines (log1p, which they
// also call, the C++ kernels always take from the C library).
constexpr LibraryNeeds kCxAbs = math("hypot");
constexpr LibraryNeeds kCxLog = math("log") | math("hypot") | math("atan2");
constexpr LibraryNeeds kCxExp = math("exp") | math("cos") | math("sin");
constexpr LibraryNeeds kCxTrig =
    math("sin") | math("cos") | math("sinh") | math("cosh") | math("exp");
constexpr LibraryNeeds kCxTanh = kCxTrig;
constexpr LibraryNeeds kCxExpm1 = kCxExp | kCxAbs;
constexpr LibraryNeeds kCxArc = kCxLog | math("asin") | math("acos") | math("atan");
// What the inverse error functions call beside erf and erfc; what the bit functions call to
// convert a value to an integer class.
constexpr LibraryNeeds kErfInv = math("log") | math("exp");
constexpr LibraryNeeds kIntegerBits = part("integer") | part("order");

// Every operation of the reference library, under the name its texts give it, from the list.
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): expands the list
#define GPUCOMPILER_KERNEL_ROW(inputs, name, object, part_, accepts, result, complexity, rounding, \
                               needs, cxNeeds, host, ...)                                          \
  {#name,                                                                                          \
   inputs,                                                                                         \
   Accepts::accepts,                                                                               \
   Result::result,                                                                                 \
   Complexity::complexity,                                                                         \
   rounding,                                                                                       \
   #name != std::string_view(#object),                                                             \
   part(#part_) | (needs),                                                                         \
   cxNeeds,                                                                                        \
   #host},
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): expands the list
#define GPUCOMPILER_KERNEL_UNARY_ROW(...) GPUCOMPILER_KERNEL_ROW(1, __VA_ARGS__, )
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): expands the list
#define GPUCOMPILER_KERNEL_BINARY_ROW(...) GPUCOMPILER_KERNEL_ROW(2, __VA_ARGS__, )
inline constexpr OperationRow kOperations[] = {
    GPUCOMPILER_KERNEL_OPERATIONS(GPUCOMPILER_KERNEL_UNARY_ROW, GPUCOMPILER_KERNEL_BINARY_ROW)};
#undef GPUCOMPILER_KERNEL_ROW
#undef GPUCOMPILER_KERNEL_UNARY_ROW
#undef GPUCOMPILER_KERNEL_BINARY_ROW
inline constexpr std::size_t kOperationCount = sizeof kOperations / sizeof kOperations[0];

// The index of the row of a name and arity; the count of rows if there is none.
constexpr std::size_t rowIndex(std::string_view name, std::size_t inputs) {
  for (std::size_t i = 0; i < kOperationCount; ++i) {
    if (kOperations[i].name == name && kOperations[i].inputs == inputs) return i;
  }
  return kOperationCount;
}

// What writeKernel knows of a name: the operation's rows, and whether C++ reserves it.
struct NameInfo {
  const OperationRow* rows = nullptr;  // null if the library does not define the name
  unsigned char rowCount = 0;
  bool reserved = false;  // a C++ keyword or alternative token: written with a "_"

  // The row for a call with `inputs` inputs; null if there is none.
  const OperationRow* rowFor(std::size_t inputs) const {
    for (unsigned char i = 0; i < rowCount; ++i) {
      if (rows[i].inputs == inputs) return &rows[i];
    }
    return nullptr;
  }
};

// Looks a name up; a name that is neither an operation nor reserved gives {}.
NameInfo lookUpName(std::string_view name);

// Why the library has no function for a call of a row with inputs of given types.
struct CallFault {
  enum Kind : unsigned char {
    none,
    complexInput,    // a complex input where the row takes real values only
    integerClasses,  // two integer classes, which do not combine
    complexInteger,  // the result would be a complex value of an integer class (`first`)
  };
  Kind kind = none;
  hvClassID first = hvLogical;
  hvClassID second = hvLogical;
};

// The rules of one row applied to a call's inputs, taken one at a time in their order: the
// first fault found is the call's. A literal is taken as a real double.
class CallCheck {
 public:
  constexpr explicit CallCheck(const OperationRow& row) : row_(row) {}

  // Takes the next input's type; false if it makes the call one the library does not define.
  constexpr bool take(hvClassID classID, hvComplexity complexity) {
    const bool complex = isComplexValue(classID, complexity);
    if (complex && row_.accepts == Accepts::realValues) {
      return refuse({CallFault::complexInput, classID, classID});
    }
    if (isInteger(classID)) {
      if (integerClass_ != hvLogical && integerClass_ != classID && combinesClasses()) {
        return refuse({CallFault::integerClasses, integerClass_, classID});
      }
      integerClass_ = classID;
    }
    anyComplex_ = anyComplex_ || complex;
    return true;
  }

  // After the last input: false if the result would be a complex value of an integer class.
  constexpr bool finish() {
    if (integerClass_ == hvLogical) return true;
    const bool complexResult =
        row_.result == Result::complexPart ? !anyComplex_ : anyComplex_ && combinesClasses();
    return !complexResult || refuse({CallFault::complexInteger, integerClass_, integerClass_});
  }

  constexpr const CallFault& fault() const { return fault_; }

 private:
  // The result has the class the inputs' classes make together.
  constexpr bool combinesClasses() const {
    return row_.result == Result::arithmetic || row_.result == Result::ofInput ||
           row_.result == Result::complexPart;
  }
  constexpr bool refuse(const CallFault& fault) {
    fault_ = fault;
    return false;
  }

  const OperationRow& row_;
  hvClassID integerClass_ = hvLogical;  // the inputs' integer class, if any
  bool anyComplex_ = false;
  CallFault fault_;
};

// A class and a complexity: of an input (a literal is a real double) or of a result.
using ValueType = kernels::ValueType;

// What a row gives for inputs of these types, a call that CallCheck accepted: the row's result
// and complexity columns applied to them.
constexpr ValueType resultOfRow(const OperationRow& row, const ValueType* inputs,
                                std::size_t count) {
  bool anyComplex = false;
  hvClassID integer = hvLogical;  // the inputs' integer class, if any
  bool single = false;
  for (std::size_t i = 0; i < count; ++i) {
    // The analyzer reads `count` past the caller's array in a table made by constant evaluation,
    // which a read past the end would not compile.
    // NOLINTNEXTLINE(clang-analyzer-core.CallAndMessage): `count` values are given
    anyComplex = anyComplex || isComplexValue(inputs[i].classID, inputs[i].complexity);
    if (isInteger(inputs[i].classID) && integer == hvLogical) integer = inputs[i].classID;
    single = single || inputs[i].classID == hvSingle;
  }
  const hvClassID arithmetic = integer != hvLogical ? integer : (single ? hvSingle : hvDouble);
  ValueType result;
  switch (row.result) {
    case Result::arithmetic:
    case Result::ofInput:
      result.classID = arithmetic;
      break;
    case Result::complexPart:
      result.classID = count == 1 && inputs[0].classID == hvLogical ? hvLogical : arithmetic;
      break;
    case Result::order:
    case Result::equality:
    case Result::truth:
    case Result::test:
      result.classID = hvLogical;
      break;
  }
  bool complex = false;
  switch (row.complexity) {
    case Complexity::ofInputs:
      complex = anyComplex;
      break;
    case Complexity::real:
      break;
    case Complexity::complex:
      complex = true;
      break;
    case Complexity::swapped:
      complex = !anyComplex && result.classID != hvLogical;
      break;
  }
  result.complexity = complex ? hvComplex : hvReal;
  return result;
}

// The number of bits of an integer class's values, and whether it has negative ones.
constexpr int integerBits(hvClassID classID) { return 8 << ((classID - hvInt8) / 2); }
constexpr bool isSignedInteger(hvClassID classID) { return (classID - hvInt8) % 2 == 0; }

// True where every value of `from` is a value of `to`, so that the kernels' implicit conversion
// of one to the other changes none: the same type; a logical value to any type; single to
// double; an integer class to a wider one that holds its sign, to double up to 32 bits and to
// single up to 16; and a real value to the complex type of a class it so converts to.
constexpr bool convertsExactly(const ValueType& from, const ValueType& to) {
  const bool fromComplex = isComplexValue(from.classID, from.complexity);
  const bool toComplex = isComplexValue(to.classID, to.complexity);
  if (fromComplex && !toComplex) return false;
  if (from.classID == to.classID || from.classID == hvLogical) return true;
  if (to.classID == hvDouble) {
    return from.classID == hvSingle || (isInteger(from.classID) && integerBits(from.classID) <= 32);
  }
  if (to.classID == hvSingle) return isInteger(from.classID) && integerBits(from.classID) <= 16;
  if (!isInteger(from.classID) || !isInteger(to.classID)) return false;
  if (isSignedInteger(from.classID)) {
    return isSignedInteger(to.classID) && integerBits(to.classID) >= integerBits(from.classID);
  }
  return integerBits(to.classID) > integerBits(from.classID) ||
         (!isSignedInteger(to.classID) && integerBits(to.classID) == integerBits(from.classID));
}

}  // namespace gpucompiler::kernels::detail
