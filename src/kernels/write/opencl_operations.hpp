// Internal: the calls of the OpenCL reference element library. OpenCL C has no overloading and no
// templates, so the library defines each operation for operands of one class, and a statement
// whose operands differ in class is composed of those functions and OpenCL's conversions, with
// the rules of the C++ library: an integer class wins over the others, single over double, a
// whole constant inside an integer class's range takes part in its exact arithmetic.
#pragma once

#include <string>
#include <vector>

#include "gpucompiler/nodes.hpp"

namespace gpucompiler::kernels::detail {

// An operand of a statement: a variable, or a constant written in place.
struct OpenClOperand {
  enum class Constant {
    none,   // a variable of the class
    whole,  // a whole-number constant, written as an integer literal
    other,  // any other constant (a fraction, an infinity, NaN, -0.0, 2^63 and beyond)
  };
  std::string text;                    // the variable's name or the constant's text
  hvClassID classID = hvDouble;        // a constant's is double
  bool complex = false;                // a two-component value
  Constant constant = Constant::none;  // what kind of constant, if any
  double value = 0;                    // a constant's value
};

// The expression that computes `operation` on the operands with the reference library, composed
// as the operation's row of the table (operations.hpp) says. Sets `usesDouble` when the
// expression computes in double precision. writeKernel's checks refuse, by the same rows, every
// call the library does not define; one that got through throws std::logic_error naming `node`.
std::string openClCall(const std::string& operation, const std::vector<OpenClOperand>& operands,
                       const std::string& node, bool& usesDouble);

// The class conversion of a "cast" of `from` to the class and complexity, with the meaning of the
// C++ library's convert: floating point to an integer class rounds halves away from zero and
// saturates (NaN gives 0), integer classes saturate, any value other than zero is a true logical,
// a complex value converts part by part or keeps its real part.
std::string openClConversion(const OpenClOperand& from, hvClassID toClass,
                             hvComplexity toComplexity, bool& usesDouble);

}  // namespace gpucompiler::kernels::detail
