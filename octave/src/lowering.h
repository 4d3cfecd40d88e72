// Octave's element-wise rules on the element library: the plan (plan.h) of one fused kernel for
// an expression. The lowerer walks the nodes (lowering.cc) and each kind of operation has a file
// of its own (lower_*.cc), over the builder (builder.h) of the element library's closures.
//
//   gpufuse::Plan plan = gpufuse::buildPlan (expr, signature, config);
//   if (const char* why = gpufuse::matrixRefusal (fn, aScalar, bScalar)) ...  // refused
#pragma once

#include "expression.h"
#include "plan.h"

namespace gpufuse {

// The plan of the expression for arguments of these types under these choices. Throws Failure
// for what gpufuse cannot fuse (gpufuse:unsupported) and for a call that Octave rejects before
// looking at any value.
Plan buildPlan(const Expr& expr, const Signature& signature, const Config& config);

// Why gpufuse refuses a matrix operation (operators * / \ ^) of operands of these shapes, or
// null where it is element-wise (a scalar operand where it needs one).
const char* matrixRefusal(Fn fn, bool aScalar, bool bScalar);

}  // namespace gpufuse
