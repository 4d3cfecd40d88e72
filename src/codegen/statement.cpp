#include "codegen/statement.hpp"

#include <stdexcept>

#include "codegen/render_input.hpp"

namespace gpucompiler::detail {

const Input& convertedInput(VarNamer& namer, const Closure& conversion) {
  if (conversion.inputs.empty()) {
    throw std::invalid_argument("gpucompiler: the \"cast\" closure " + namer.nameOf(&conversion) +
                                " has no input to convert");
  }
  return conversion.inputs.front();
}

void appendCall(TextWriter& out, VarNamer& namer, std::string_view name,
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
