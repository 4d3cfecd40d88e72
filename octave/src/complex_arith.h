// Complex products and quotients exactly as Octave computes them, from the element library's real
// operations: the parts of each value are separate closures.
//
//   const gpufuse::Parts z = gpufuse::partsOf (a, true, f), w = gpufuse::partsOf (b, true, f);
//   Input q = gpufuse::complexOf (gpufuse::complexQuotient (z, w, f));  // a ./ b in the class f
//
// Octave's complex products and quotients are GCC's: the plain formula, then C99's recovery of
// the infinities that came out as NaN + NaN i (libgcc's __muldc3, __divdc3 and __divsc3). They
// are written here from the library's real operations, element by element; a NaN's sign, which
// no comparison sees, counts as positive.
#pragma once

#include "builder.h"

namespace gpufuse {

struct Parts {
  Input re;
  Input im;
};

// z .* w and z ./ w of the class f (double or single), as Octave's std::complex gives them.
Parts complexProduct(const Parts& z, const Parts& w, hvClassID f);
Parts complexQuotient(const Parts& z, const Parts& w, hvClassID f);

// The parts of v in the class f (a real v has an imaginary part 0), and the value of parts.
Parts partsOf(const Input& v, bool complex, hvClassID f);
Input complexOf(const Parts& p);

}  // namespace gpufuse
