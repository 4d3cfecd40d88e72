#include "codegen/typed_function_writer.hpp"

#include <cstddef>

#include "codegen/render_input.hpp"
#include "codegen/statement.hpp"
#include "codegen/text_writer.hpp"
#include "codegen/var_namer.hpp"
#include "expression/address_table.hpp"
#include "expression/node_identity.hpp"

namespace gpucompiler::detail {

namespace {

// The type names of consecutive closures, which mostly share their class and complexity: the
// table is asked only when they change.
class TypeNames {
 public:
  explicit TypeNames(TypeNameLookup lookup) : lookup_(lookup) {}

  std::string_view of(hvClassID classID, hvComplexity complexity) {
    if (classID != classID_ || complexity != complexity_ || name_.data() == nullptr) {
      classID_ = classID;
      complexity_ = complexity;
      name_ = lookup_(classID, complexity);
    }
    return name_;
  }

 private:
  TypeNameLookup lookup_;
  hvClassID classID_{};
  hvComplexity complexity_{};
  std::string_view name_;
};

// The members of a function's outputs, for one call. Statements are told apart by membership,
// not by position, since a host may reorder the public lists. The first slots of the table are
// its own, so a function with few outputs costs no allocation.
class OutputSet {
 public:
  explicit OutputSet(const std::vector<boost::shared_ptr<Closure>>& outputs) {
    members_.reserve(outputs.size());
    for (const auto& output : outputs) members_.insert(addressKey(output.get()));
  }

  bool contains(const Closure* closure) const { return members_.contains(addressKey(closure)); }

 private:
  AddressTable<> members_;
};

}  // namespace

std::string writeTypedFunction(const SimpleFunction& function, std::vector<std::string>& cache,
                               std::string_view head, TypeNameLookup typeName) {
  VarNamer namer(cache);
  namer.assignNumbers(function.dataInputs, function.closures);

  std::string text;
  text.reserve(initialTextRoom(TextForm::typed,
                               function.outputs.size() + function.dataInputs.size(),
                               function.closures.size()));
  {
    TextWriter out(text);
    out += head;
    TypeNames types(typeName);

    std::string_view separator;
    for (const auto& output : function.outputs) {
      out += separator;
      out += types.of(output->resultClass, output->resultComplexity);
      out += "& ";
      out += namer.nameOf(output.get());
      separator = ", ";
    }
    std::size_t position = 0;  // in dataInputs, then closures
    for (const auto& data : function.dataInputs) {
      out += separator;
      out += types.of(data->classID, data->complexity);
      out += " const ";
      out += namer.nameAt(position++, data.get());
      separator = ", ";
    }
    out += ")\n{\n";

    const OutputSet outputs(function.outputs);
    const auto& closures = function.closures;
    for (const auto& closure : closures) {
      namer.prefetchInputsOf(closures, position - function.dataInputs.size() + 8);
      const bool isOutput = outputs.contains(closure.get());

      const std::string_view type = types.of(closure->resultClass, closure->resultComplexity);
      out += "    ";
      if (!isOutput) {
        out += type;
        out += " const ";
      }
      out += namer.nameAt(position++, closure.get());
      if (isConversion(*closure)) {
        const Input& converted = convertedInput(namer, *closure);
        out += " = static_cast<";
        out += type;
        out += " >(";
        appendInput(out, namer, converted);
        out += ')';
      } else {
        out += " = ";
        appendCall(out, namer, closure->operation.name, closure->inputs);
      }
      out += ";\n";
    }
    out += "}\n";
  }
  return text;
}

}  // namespace gpucompiler::detail
