// The arguments of a call as the kernel reads them: the class of each value and its elements,
// in place.
//
//   gpufuse::Cls cls;
//   if (!gpufuse::classOf (v, cls)) ...                   // a value gpufuse cannot take
//   const void* p = gpufuse::elementsOf (v, cls, v.iscomplex (), keep);  // keep holds it
#pragma once

#include <memory>
#include <vector>

#include <octave/oct.h>

#include "classes.h"
#include "plan.h"

namespace gpufuse {

// One argument as the kernel reads it.
struct Arg {
  ArgType type;
  dim_vector dims;
  const void* data = nullptr;
  bool used = false;
};

// The class of an argument, or false for a value gpufuse cannot take.
bool classOf(const octave_value& v, Cls& cls);

// The elements of an argument, without copying an ordinary array: the returned pointer is the
// value's memory, held by `keep` for the run.
const void* elementsOf(const octave_value& v, Cls cls, bool complex,
                       std::vector<std::shared_ptr<void>>& keep);

}  // namespace gpufuse
