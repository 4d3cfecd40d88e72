/*
 * Renders a SimpleFunction as text in one pass over its lists. Names are numbered first, data
 * inputs before closures, and the later loops walk those two lists in the same order, so a running
 * position is enough to find each name. Outputs are printed ahead of both and are looked up by
 * address instead. Assignments come out in list order, so a closure has to be listed after the
 * closures it reads.
 */
#include <string>
#include <string_view>

#include "codegen/render_input.hpp"
#include "codegen/statement.hpp"
#include "codegen/text_writer.hpp"
#include "codegen/type_tables.hpp"
#include "codegen/var_namer.hpp"
#include "gpucompiler/code_builders.hpp"

namespace gpucompiler {

// Untyped: outputs in brackets, data as arguments, one assignment per closure; only a class
// conversion names a class.
std::string CodeBuilderForKORVEX::getAsString(const SimpleFunction& function) const {
  constexpr std::string_view kWriter = "CodeBuilderForKORVEX::getAsString";
  detail::VarNamer namer(varNameCache);
  namer.assignNumbers(function.dataInputs, function.closures);
  if (namer.numberedEmptyHandle()) detail::rejectEmptyEntries(function, kWriter);

  std::string text;
  text.reserve(detail::initialTextRoom(detail::TextForm::untyped,
                                       function.outputs.size() + function.dataInputs.size(),
                                       function.closures.size()));
  {
    // The writer has its own block, so it is destroyed before text is returned.
    detail::TextWriter out(text);
    out += "function [";
    // Empty for the first name, so that two outputs give "[a, b]" with no leading comma.
    std::string_view separator;
    for (const auto& output : function.outputs) {
      detail::requireNode(function.outputs, output, kWriter, "outputs");
      out += separator;
      out += namer.nameOf(output.get());
      separator = ", ";
    }
    out += "] = aggregateClosureFcn(";
    separator = {};
    std::size_t position = 0;  // in dataInputs, then closures
    for (const auto& data : function.dataInputs) {
      out += separator;
      out += namer.nameAt(position++, data.get());
      separator = ", ";
    }
    out += ")\n\n";

    const auto& closures = function.closures;
    for (const auto& closure : closures) {
      // position still counts the data inputs, so they are subtracted to get the closure's index:
      // with 3 data inputs and position 5 this is closure 2, and the inputs of closure 10 are
      // prefetched.
      namer.prefetchInputsOf(closures, position - function.dataInputs.size() + 8);
      out += namer.nameAt(position++, closure.get());
      if (detail::isConversion(*closure)) {
        const Input& converted = detail::convertedInput(namer, *closure);
        out += " = cast(";
        detail::appendInput(out, namer, converted);
        out += ", '";
        out += detail::korvexTypeName(closure->resultClass, closure->resultComplexity);
        out += "');\n";
      } else {
        out += " = ";
        detail::appendCall(out, namer, closure->operation.name, closure->inputs);
        out += ";\n";
      }
    }
  }
  return text;
}

void CodeBuilderForKORVEX::initVarNameCache() { detail::appendVarNames(varNameCache, 1000); }

}  // namespace gpucompiler
