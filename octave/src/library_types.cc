/*
 * Reduces the library's typing of inputs and operation results to a class and one complex flag.
 */
#include "library_types.h"

#include "gpucompiler/kernels/operations.hpp"

namespace gpufuse {

LibType typeOf(const Input& in) {
  return {gc::getInputClass(in), gc::getInputComplexity(in) != gc::hvReal};
}

// The index counts from zero, so this depends on the order of Input's alternatives.
bool isLiteral(const Input& in) { return in.which() == 2; }

LibType libResult(std::string_view op, const std::vector<Input>& in) {
  const gc::kernels::ValueType t = gc::kernels::resultOf(op, in);
  return {t.classID, t.complexity != gc::hvReal};
}

}  // namespace gpufuse
