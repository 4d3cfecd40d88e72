// The stages of an expression whose reductions feed further element-wise work: each reduction
// inside it is a kernel of its own, run first, whose value the rest reads as one more argument
// (broadcast against the others), as Octave would read a variable holding it.
//
//   gpufuse::Staged s = gpufuse::stageExpression (expr);   // @(x) x - mean (x)
//   // s.stages: {mean (x)}; s.top: x - r, r the argument of extra 0 (the stage's value)
//   // an argument slot: the parameters, the captured variables, then s.extras
#pragma once

#include <string>
#include <vector>

#include "expression.h"

namespace gpufuse {

// An argument the call makes itself, after the parameters and the captured variables.
struct Extra {
  enum Kind { kColumn, kNumel, kStage };
  Kind kind = kColumn;
  int source = 0;    // kColumn, kNumel: the slot of the argument; kStage: the stage
  std::string name;  // as messages name it: x(:), numel (x), mean (...)
};

struct Staged {
  std::vector<Extra> extras;
  std::vector<Expr> stages;  // each a reduction at the root, in Octave's order of evaluation
  Expr top;                  // the value, reading the extras as captured arguments
};

// The stages of the expression: x(:) of an argument and numel of an argument become extras the
// call fills in without a kernel; every reduction but the one at the root becomes a stage, the
// same reduction of the same operand once. Throws gpufuse:unsupported for numel of other than an
// argument.
Staged stageExpression(const Expr& expr);

}  // namespace gpufuse
