/*
 * Out-of-line checks for statement writers: one yields the input a conversion reads, the other
 * stops at the first empty list entry.
 */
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

void rejectEmptyEntries(const SimpleFunction& function, std::string_view where) {
  // By reference, since requireNode works out the position from the entry's address inside the
  // list.
  for (const auto& data : function.dataInputs) {
    requireNode(function.dataInputs, data, where, "dataInputs");
  }
  for (const auto& closure : function.closures) {
    requireNode(function.closures, closure, where, "closures");
  }
}

}  // namespace gpucompiler::detail
