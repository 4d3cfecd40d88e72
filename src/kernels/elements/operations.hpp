// Internal: the operations of the reference element library, a row each: the name, the number of
// inputs, which values the inputs may be, the rule of the result, and whether C++ reserves the
// name. writeKernel's checks, for every target, and the OpenCL composer read it; the library's
// texts (common.hpp for C++ and CUDA, opencl_library.cl) define the functions its rows name.
//
//   const OperationRow* row = lookUpName("complex").rowFor(2);  // complex(re, im)
//   CallCheck call(*row);
//   bool defined = call.take(hvDouble, hvReal) && call.take(hvSingle, hvReal) && call.finish();
#pragma once

#include <cstddef>
#include <string_view>

#include "gpucompiler/nodes.hpp"
#include "kernels/elements/element_library.hpp"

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

// What an operation gives, which also tells the OpenCL composer how to compose it.
enum class Result : unsigned char {
  // A value of the inputs' arithmetic class: an integer class wins over the others, single over
  // double, logical counts as double; two integer classes do not combine. Complex if an input is.
  arithmetic,
  // A value of the input's class (logical counts as double), complex if the input is; abs, real,
  // imag and angle give a real one.
  ofInput,
  order,     // logical: compares the values, complex ones by their real parts
  equality,  // logical: compares the values, complex ones by both parts
  truth,     // logical: of the inputs' truth, any value other than zero being true
  test,      // logical: a test of the value as floating point; integers are finite
  // Of one input, a real value's complex form (a logical value stays as it is) or a complex
  // value's real part; of two real parts, the complex value of their arithmetic class.
  complexPart,
};

struct OperationRow {
  std::string_view name;
  unsigned char inputs;  // an operation of two arities has a row for each, one after the other
  Accepts accepts;
  Result result;
  bool exact;     // an integer result is computed exactly, else in double and then rounded
  bool reserved;  // a C++ keyword: the kernels call it with a trailing "_"
  // What a C++ or CUDA kernel that calls it compiles of the library: the part it is in and the
  // rounded functions it calls, for real values and, beside them, for complex values.
  LibraryNeeds needs;
  LibraryNeeds complexNeeds;
};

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
  explicit CallCheck(const OperationRow& row) : row_(row) {}

  // Takes the next input's type; false if it makes the call one the library does not define.
  bool take(hvClassID classID, hvComplexity complexity) {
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
  bool finish() {
    if (integerClass_ == hvLogical) return true;
    const bool complexResult =
        row_.result == Result::complexPart ? !anyComplex_ : anyComplex_ && combinesClasses();
    return !complexResult || refuse({CallFault::complexInteger, integerClass_, integerClass_});
  }

  const CallFault& fault() const { return fault_; }

 private:
  // The result has the class the inputs' classes make together.
  bool combinesClasses() const {
    return row_.result == Result::arithmetic || row_.result == Result::ofInput ||
           row_.result == Result::complexPart;
  }
  bool refuse(const CallFault& fault) {
    fault_ = fault;
    return false;
  }

  const OperationRow& row_;
  hvClassID integerClass_ = hvLogical;  // the inputs' integer class, if any
  bool anyComplex_ = false;
  CallFault fault_;
};

}  // namespace gpucompiler::kernels::detail
