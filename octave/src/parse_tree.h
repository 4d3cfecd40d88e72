// Reading an anonymous function from Octave's own parse tree.
//
//   gpufuse::Expr e = gpufuse::readAnonymous (*args(0).fcn_handle_value ());
//   gpufuse::checkFunctions (interp, *args(0).fcn_handle_value (), e);  // at every call
//   std::vector<octave_value> captured = gpufuse::capturedValues (*args(0).fcn_handle_value (), e);
//
// The tree is Octave's: operator precedence, the values of numeric constants and which names
// are parameters, captured variables or functions are as Octave parsed them.
#pragma once

#include <vector>

#include "expression.h"

class octave_fcn_handle;
class octave_value;
namespace octave {
class interpreter;
}

namespace gpufuse {

// The body of an anonymous function as an Expr, with the names of the variables it captured
// that the body reads (Expr::captured) and of the functions it calls (Expr::functions). Throws
// Failure (gpufuse:arguments for a handle that is not anonymous, gpufuse:unsupported for what
// gpufuse does not fuse).
Expr readAnonymous(octave_fcn_handle& handle);

// The values the handle captured for the names of expr.captured, in that order. Throws
// Failure (gpufuse:internal) where the handle has no variable of such a name.
std::vector<octave_value> capturedValues(const octave_fcn_handle& handle, const Expr& expr);

// Asks Octave's symbol table what each function of expr.functions is for a call of the
// handle now, and throws Failure (gpufuse:unsupported) where it is not Octave's own (a
// function of the user's that shadows it).
void checkFunctions(octave::interpreter& interp, octave_fcn_handle& handle, const Expr& expr);

}  // namespace gpufuse
