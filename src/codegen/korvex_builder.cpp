#include "codegen/render_input.hpp"
#include "codegen/type_tables.hpp"
#include "codegen/var_namer.hpp"
#include "gpucompiler/code_builders.hpp"

namespace gpucompiler {

// Untyped: outputs in brackets, data as arguments, one assignment per closure; only a class
// conversion names a class.
std::string CodeBuilderForKORVEX::getAsString(const SimpleFunction& function) const {
  detail::VarNamer namer(varNameCache);
  namer.assignNumbers(function.dataInputs, function.closures);

  std::string text;
  text.reserve(5000);
  text += "function [";
  const char* separator = "";
  for (const auto& output : function.outputs) {
    text += separator;
    text += namer.nameOf(output.get());
    separator = ", ";
  }
  text += "] = aggregateClosureFcn(";
  separator = "";
  for (const auto& data : function.dataInputs) {
    text += separator;
    text += namer.nameOf(data.get());
    separator = ", ";
  }
  text += ")\n\n";

  for (const auto& closure : function.closures) {
    text += namer.nameOf(closure.get());
    if (detail::isConversion(*closure)) {
      const Input& converted = detail::convertedInput(namer, *closure);
      text += " = cast(";
      detail::appendInput(text, namer, converted);
      text += ", '";
      text += detail::korvexTypeName(closure->resultClass, closure->resultComplexity);
      text += "');\n";
    } else {
      text += " = ";
      text += closure->operation.name;
      text += '(';
      detail::appendInputList(text, namer, closure->inputs);
      text += ");\n";
    }
  }
  return text;
}

void CodeBuilderForKORVEX::initVarNameCache() { detail::appendVarNames(varNameCache, 1000); }

}  // namespace gpucompiler
