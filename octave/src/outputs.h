// The values a call gives back to Octave: arrays of every class gpufuse gives, allocated before
// the kernel fills them, and constants.
//
//   gpufuse::OutputArray out;
//   void* p = gpufuse::allocate (out, gpufuse::Cls::kSingle, false, dims);  // the kernel writes p
//   octave_value z = gpufuse::valueOf (out, false);
#pragma once

#include <variant>

#include <octave/oct.h>

#include "classes.h"
#include "expression.h"

namespace gpufuse {

// An Octave array of any class gpufuse gives, allocated before the kernel fills it.
using OutputArray =
    std::variant<std::monostate, NDArray, FloatNDArray, ComplexNDArray, FloatComplexNDArray,
                 boolNDArray, int8NDArray, uint8NDArray, int16NDArray, uint16NDArray, int32NDArray,
                 uint32NDArray, int64NDArray, uint64NDArray, charNDArray>;

// A fresh array of the class and size in `out`, and its elements, which nothing has written yet.
void* allocate(OutputArray& out, Cls cls, bool complex, const dim_vector& dims);

// The array as Octave's value: complex results are narrowed to real ones where every imaginary
// part is zero, as Octave narrows its own, except what complex () made.
octave_value valueOf(OutputArray& out, bool keepComplex);

// The value of a constant node.
octave_value constantValue(const Node& n);

}  // namespace gpufuse
