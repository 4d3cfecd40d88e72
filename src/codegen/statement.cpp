#include "codegen/statement.hpp"

#include <stdexcept>

namespace gpucompiler::detail {

const Input& convertedInput(VarNamer& namer, const Closure& conversion) {
  if (conversion.inputs.empty()) {
    throw std::invalid_argument("gpucompiler: the \"cast\" closure " + namer.nameOf(&conversion) +
                                " has no input to convert");
  }
  return conversion.inputs.front();
}

}  // namespace gpucompiler::detail
