// Octave's size rules for the arguments of a call: scalars go with any array, and arrays
// broadcast, a dimension of 1 against any extent, other extents equal (missing ones count as 1).
//
//   dim_vector dims = gpufuse::checkSizes (expr, args);  // the value's size, or throws
//   gpufuse::shapeOf (dims, 3);                            // {2, 3, 1}: extents for the kernels
#pragma once

#include <vector>

#include "arguments.h"
#include "expression.h"
#include "gpucompiler/kernels/shapes.hpp"

namespace gpufuse {

// The size of the element-wise value of the expression for these arguments (1x1 when every one
// read is a scalar). Throws Octave's error (Octave:nonconformant-args, Octave's message) at the
// first operation, in Octave's order, whose operands do not broadcast.
dim_vector checkSizes(const Expr& expr, const std::vector<Arg>& args);

// The extents of dims, padded with 1 to rank dimensions.
gpucompiler::kernels::Extents shapeOf(const dim_vector& dims, int rank);

}  // namespace gpufuse
