// Reading an anonymous function from Octave's own parse tree.
//
//   std::vector<octave_value> captured;
//   gpufuse::Expr e = gpufuse::readAnonymous (*args(0).fcn_handle_value (), captured);
//
// The tree is Octave's: operator precedence, the values of numeric constants and which names
// are parameters, captured variables or functions are as Octave parsed them.
#pragma once

#include <vector>

#include "expression.h"

class octave_fcn_handle;
class octave_value;

namespace gpufuse {

// The body of an anonymous function as an Expr, and the values of the variables it captured
// that the body reads, in the order of Expr::captured. Throws Failure (gpufuse:arguments for a
// handle that is not anonymous, gpufuse:unsupported for what gpufuse does not fuse).
Expr readAnonymous(octave_fcn_handle& handle, std::vector<octave_value>& captured);

}  // namespace gpufuse
