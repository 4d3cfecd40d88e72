// Internal: the parts of a statement that every writer shares. The value of a closure is a call
// of the function named after its operation on the texts of all its inputs, or, for a closure
// named "cast", a conversion of its first input alone.
//
//   if (isConversion(closure)) appendInput(out, namer, convertedInput(namer, closure));
//   else appendCall(out, namer, closure.operation.name, closure.inputs);  // plus(var1, 3)
#pragma once

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "codegen/render_input.hpp"
#include "codegen/text_writer.hpp"
#include "codegen/var_namer.hpp"
#include "gpucompiler/closure.hpp"
#include "gpucompiler/nodes.hpp"

namespace gpucompiler::detail {

// True if the closure is written as a conversion: its operation is named exactly "cast".
inline bool isConversion(const Closure& closure) {
  // Four characters, which the compiler compares in one step.
  const std::string& name = closure.operation.name;
  return name.size() == 4 && std::memcmp(name.data(), "cast", 4) == 0;
}

// The input a conversion converts: its first; further inputs are not written. Throws
// std::invalid_argument naming the closure's variable when it has none.
const Input& convertedInput(VarNamer& namer, const Closure& conversion);

// Appends "name(a, b, ...)": the name as given, then the texts of the inputs in order, separated
// by ", ". Throws as appendInput does. Inline, as it runs once per statement.
inline void appendCall(TextWriter& out, VarNamer& namer, std::string_view name,
                       const std::vector<Input>& inputs) {
  out += name;
  out += '(';
  std::string_view separator;
  for (const Input& input : inputs) {
    out += separator;
    appendInput(out, namer, input);
    separator = ", ";
  }
  out += ')';
}

}  // namespace gpucompiler::detail
