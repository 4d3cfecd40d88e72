// Octave's size rules for the arguments of a call: scalars go with any array, arrays combine
// only with arrays of the same size.
//
//   gpufuse::checkSizes (expr, args);  // throws Octave:nonconformant-args, gpufuse:broadcast, ...
#pragma once

#include <vector>

#include "arguments.h"
#include "expression.h"

namespace gpufuse {

// Octave's size rules: scalars go with any array, arrays combine only with arrays of the same
// size. Throws at the first operation, in Octave's order, that combines two sizes.
void checkSizes(const Expr& expr, const std::vector<Arg>& args);

}  // namespace gpufuse
