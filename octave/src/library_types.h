// The element library's classes: the class and complexity that an operation of the library gives
// for its inputs, which every closure the lowering builds is declared with.
//
//   gpufuse::LibType t = gpufuse::libResult ("plus", {int16Data, doubleData});  // {hvInt16, false}
//   gpufuse::libArith (gc::hvSingle, gc::hvDouble);                           // hvSingle
#pragma once

#include <string_view>
#include <vector>

#include "gpucompiler/gpucompiler.hpp"

namespace gpufuse {

namespace gc = gpucompiler;
using gc::hvClassID;
using gc::Input;

struct LibType {
  hvClassID cls;
  bool complex;
};

LibType typeOf(const Input& in);
bool isLiteral(const Input& in);  // a constant of the text, which the library computes exactly
bool libInteger(hvClassID c);

// The library's class of an arithmetic result: an integer class wins, then single.
hvClassID libArith(hvClassID a, hvClassID b);
hvClassID libFloat(hvClassID c);  // single stays single; every other class computes in double

// The class and complexity of what the library's operation gives for these inputs.
LibType libResult(std::string_view op, const std::vector<Input>& in);

}  // namespace gpufuse
