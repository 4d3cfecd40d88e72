// A plan: the trees of one fused kernel for an expression, for the classes of its arguments and
// the choices that depend on their values, with the checks that say whether the choices held.
//
//   gpufuse::Signature sig = {{gpufuse::Cls::kDouble, false, false}};   // one double array
//   gpufuse::Config config (expr.nodes.size ());                         // every choice real
//   gpufuse::Plan plan = gpufuse::buildPlan (expr, sig, config);         // lowering.h
//   // plan.roots: the value, then the check codes; run it, then gpufuse::verify (verify.h)
//
// Octave decides some classes from the values themselves: sqrt of an array with a negative
// element is complex, and a complex result whose imaginary parts are all zero is narrowed to a
// real one. A kernel cannot see the whole array, so a plan is built under a Config that guesses
// each such choice, and computes for each guess a check (any element outside the real domain,
// any imaginary part not zero) as an output. verify reads the checks and says whether the
// guesses held, or which to change before running again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "classes.h"
#include "expression.h"
#include "gpucompiler/gpucompiler.hpp"

namespace gpufuse {

// One argument of the function: its class, whether it is complex, whether it is one element.
struct ArgType {
  Cls cls = Cls::kDouble;
  bool complex = false;
  bool scalar = false;
  bool operator==(const ArgType& o) const {
    return cls == o.cls && complex == o.complex && scalar == o.scalar;
  }
};

// The parameters' types, then the captured variables'.
using Signature = std::vector<ArgType>;

// One byte per node: kComplexForm takes the complex form of a function of real values whose
// real domain the values leave; kNarrowed takes the real part of a complex value whose
// imaginary parts are all zero.
using Config = std::vector<std::uint8_t>;
constexpr std::uint8_t kComplexForm = 1;
constexpr std::uint8_t kNarrowed = 2;

// What a kernel output reports for one node, element by element.
struct Check {
  enum Kind : std::uint8_t {
    kDomain,       // an element outside the real domain of the node's function
    kImag,         // an imaginary part other than zero
    kNaN,          // a NaN where Octave converts to logical (an error)
    kRefuseWhole,  // a whole exponent of a complex array raised to an array (refused)
    kError,        // a value for which Octave raises `message` (realsqrt of a negative value)
  };
  int node = 0;
  Kind kind = kDomain;
  std::string message;  // kError: Octave's message
};

struct Plan {
  // The kernel's outputs: the value (when hasValue), then one uint8 code for every eight
  // checks, bit k of code c standing for checks[8 c + k].
  std::vector<boost::shared_ptr<gpucompiler::Closure>> roots;
  // The Data of each argument (parameters, then captured values); null where the body does
  // not read it.
  std::vector<boost::shared_ptr<gpucompiler::Data>> data;
  bool hasValue = false;
  ArgType value;             // the class of the function's value (scalar: one element)
  bool keepComplex = false;  // the value comes from complex (): Octave does not narrow it
  std::vector<Check> checks;
  // The first node at which Octave's evaluation fails whatever the values (a class it refuses,
  // a constant NaN made logical); -1 for none. No later node is built.
  int errorNode = -1;
  Failure error;
};

}  // namespace gpufuse
