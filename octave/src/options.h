// The options of a call of gpufuse, after the function's arguments: name/value pairs or one struct.
//
//   gpufuse::Options o = gpufuse::parseOptions (args, 3);  // args(3:end): "target", "opencl", ...
//   if (o.target == gk::Target::opencl) ...
#pragma once

#include <octave/oct.h>

#include "gpucompiler/kernels.hpp"

namespace gpufuse {

namespace gk = gpucompiler::kernels;

struct Options {
  gk::Target target = gk::Target::cpp;
  int threads = 0;  // 0: OpenMP's default
  // sum, prod, mean: one element after the other, Octave's order and bits; false: the library's
  // exact sum, correctly rounded ("sum", "exact").
  bool sequentialSums = true;
};

// The options in args(first), args(first + 1), ...; throws Failure (gpufuse:arguments) for an
// unknown name or a bad value.
Options parseOptions(const octave_value_list& args, int first);

}  // namespace gpufuse
