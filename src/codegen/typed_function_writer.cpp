#include "codegen/typed_function_writer.hpp"

#include "codegen/render_input.hpp"
#include "codegen/text_writer.hpp"
#include "codegen/var_namer.hpp"

namespace gpucompiler::detail {

std::string writeTypedFunction(const SimpleFunction& function, std::vector<std::string>& cache,
                               std::string_view head, TypeNameLookup typeName,
                               const TypedTextStyle& style) {
  VarNamer namer(cache);
  namer.assignNumbers(function.dataInputs, function.closures);

  std::string text;
  text.reserve(5000);
  {
    // The writer cuts the text back to what was written when it goes, before the return.
    TextWriter out(text);
    out += head;

    std::string_view separator;
    for (const auto& output : function.outputs) {
      out += separator;
      out += typeName(output->resultClass, output->resultComplexity);
      out += "& ";
      out += namer.nameOf(output.get());
      separator = ", ";
    }
    for (const auto& data : function.dataInputs) {
      out += separator;
      out += typeName(data->classID, data->complexity);
      out += " const ";
      out += namer.nameOf(data.get());
      separator = ", ";
    }
    out += ")\n{\n";

    // outputs is the subsequence of closures whose values are returned, so one cursor over it
    // tells each closure's role.
    auto nextOutput = function.outputs.begin();
    for (const auto& closure : function.closures) {
      const bool isOutput =
          nextOutput != function.outputs.end() && nextOutput->get() == closure.get();
      if (isOutput) ++nextOutput;

      const std::string_view type = typeName(closure->resultClass, closure->resultComplexity);
      out += "    ";
      if (!isOutput) {
        out += type;
        out += " const ";
      }
      out += namer.nameOf(closure.get());
      if (isConversion(*closure)) {
        const Input& converted = convertedInput(namer, *closure);
        out += " = ";
        out += style.conversion;
        out += type;
        out += " >(";
        appendInput(out, namer, converted);
      } else {
        out += " = ";
        out += closure->operation.name;
        if (style.suffixed != nullptr && style.suffixed(closure->operation.name)) out += '_';
        out += '(';
        appendInputList(out, namer, closure->inputs);
      }
      out += ");\n";
    }
    out += "}\n";
  }
  return text;
}

}  // namespace gpucompiler::detail
