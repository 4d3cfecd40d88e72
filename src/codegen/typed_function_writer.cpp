#include "codegen/typed_function_writer.hpp"

#include "codegen/render_input.hpp"
#include "codegen/var_namer.hpp"

namespace gpucompiler::detail {

std::string writeTypedFunction(const SimpleFunction& function, std::vector<std::string>& cache,
                               std::string_view head, TypeNameLookup typeName) {
  VarNamer namer(cache);
  namer.assignNumbers(function.dataInputs, function.closures);

  std::string text;
  text.reserve(5000);
  text += head;

  const char* separator = "";
  for (const auto& output : function.outputs) {
    text += separator;
    text += typeName(output->resultClass, output->resultComplexity);
    text += "& ";
    text += namer.nameOf(output.get());
    separator = ", ";
  }
  for (const auto& data : function.dataInputs) {
    text += separator;
    text += typeName(data->classID, data->complexity);
    text += " const ";
    text += namer.nameOf(data.get());
    separator = ", ";
  }
  text += ")\n{\n";

  // outputs is the subsequence of closures whose values are returned, so one cursor over it
  // tells each closure's role.
  auto nextOutput = function.outputs.begin();
  for (const auto& closure : function.closures) {
    const bool isOutput =
        nextOutput != function.outputs.end() && nextOutput->get() == closure.get();
    if (isOutput) ++nextOutput;

    const std::string_view type = typeName(closure->resultClass, closure->resultComplexity);
    text += "    ";
    if (!isOutput) {
      text += type;
      text += " const ";
    }
    text += namer.nameOf(closure.get());
    if (isConversion(*closure)) {
      const Input& converted = convertedInput(namer, *closure);
      text += " = static_cast<";
      text += type;
      text += " >(";
      appendInput(text, namer, converted);
    } else {
      text += " = ";
      text += closure->operation.name;
      text += '(';
      appendInputList(text, namer, closure->inputs);
    }
    text += ");\n";
  }
  text += "}\n";
  return text;
}

}  // namespace gpucompiler::detail
