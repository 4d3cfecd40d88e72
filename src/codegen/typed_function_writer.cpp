#include "codegen/typed_function_writer.hpp"

#include "codegen/text_writer.hpp"
#include "codegen/typed_function_writer_impl.hpp"

namespace gpucompiler::detail {

std::string writeTypedFunction(const SimpleFunction& function, std::vector<std::string>& cache,
                               std::string_view head, TypeNameLookup typeName,
                               const TypedTextStyle& style) {
  std::string text;
  text.reserve(initialTextRoom(TextForm::typed,
                               function.outputs.size() + function.dataInputs.size(),
                               function.closures.size()));
  appendTypedFunction(text, function, cache, head, typeName, style);
  return text;
}

void appendTypedFunction(std::string& text, const SimpleFunction& function,
                         std::vector<std::string>& cache, std::string_view head,
                         TypeNameLookup typeName, const TypedTextStyle& style) {
  const auto checksNothing = [](const Closure&) { return false; };
  appendTypedFunctionChecked(text, function, cache, head, typeName, style, checksNothing);
}

}  // namespace gpucompiler::detail
