// The reductions gpufuse fuses with the element-wise work before them (sum prod max min any all
// mean), as the value of the whole function: Octave's forms, dimensions, classes and empty values.
//
//   const gpufuse::ReductionName* r = gpufuse::lookUpReduction ("sum", 2);   // sum (e, dim)
//   gpufuse::Reduce red = gpufuse::reduceOf (node, operandDims, sequential);
//   // red.dims: the value's size; red.options: the library's Reduction
#pragma once

#include <cstdint>
#include <string_view>

#include <octave/oct.h>

#include "classes.h"
#include "expression.h"
#include "gpucompiler/kernels/shapes.hpp"

namespace gpufuse {

struct ReductionName {
  std::string_view name;
  gpucompiler::kernels::ReductionKind kind;
  bool mean;  // the sum divided by the length of the dimension
};

// The reduction of that name called with `count` arguments, or null (max and min with two
// arguments are element-wise).
const ReductionName* lookUpReduction(std::string_view name, std::size_t count);
const ReductionName& reductionOf(const Node& n);

// The class of the library's result of the reduction for an operand of that class.
Cls reductionCls(gpucompiler::kernels::ReductionKind kind, Cls operand);

// A reduction of an operand of a size, as Octave does it.
struct Reduce {
  gpucompiler::kernels::Reduction options;  // the dimension from 0, the order
  dim_vector operand;                       // the operand's size as Octave reduces it
  dim_vector dims;                          // the value's size
  double length = 0;                        // the elements of a line (mean's divisor)
};

// Octave's dimension and sizes for the node's reduction of an operand of size `operand`.
Reduce reduceOf(const Node& n, const dim_vector& operand, bool sequential);

// The value as Octave gives it: out holds the library's result (of reductionClass), or nothing
// where the operand has no element; divided by the length for mean, and of Octave's class.
octave_value reducedValue(const Node& n, const Reduce& r, octave_value library, Cls operand);

}  // namespace gpufuse
