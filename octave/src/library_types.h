// The element library's classes: the class and complexity that an operation of the library gives
// for its inputs, which every closure the lowering builds is declared with. The rule is the
// library's own (gpucompiler::kernels::resultOf), asked, not restated.
//
//   gpufuse::LibType t = gpufuse::libResult ("plus", {int16Data, doubleData});  // {hvInt16, false}
//   gpufuse::typeOf (singleData);                                              // {hvSingle, false}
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

// The class and complexity of what the library's operation gives for these inputs. Throws
// std::invalid_argument where the library does not define the call.
LibType libResult(std::string_view op, const std::vector<Input>& in);

}  // namespace gpufuse
