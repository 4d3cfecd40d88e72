// Internal: the statement loop of the typed writer (typed_function_writer.hpp) as a template
// over what a caller checks closure by closure, so that a complete kernel's checks run inline in
// the loop and the code builders, which check nothing, pay nothing for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "codegen/render_input.hpp"
#include "codegen/statement.hpp"
#include "codegen/text_writer.hpp"
#include "codegen/typed_function_writer.hpp"
#include "codegen/var_namer.hpp"
#include "expression/address_table.hpp"
#include "expression/node_identity.hpp"

namespace gpucompiler::detail {

namespace typed_writer {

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

// The members of a function's outputs, for one call, asked about the closures in their order.
// Statements are told apart by membership, not by position, since a host may reorder the public
// lists. Where the outputs stand in the order of the closures, as the assembly lists them,
// membership is the next output being the closure asked about; otherwise the outputs go into a
// table whose first slots are its own, so that a function with few outputs costs no allocation.
class OutputSet {
 public:
  OutputSet(const std::vector<boost::shared_ptr<Closure>>& outputs, const VarNamer& namer)
      : next_(outputs.begin()), end_(outputs.end()), inOrder_(namer.numbersArePositions()) {
    std::uint64_t last = 0;
    for (const auto& output : outputs) {
      const std::uint64_t* number = namer.numbers.find(addressKey(output.get()));
      if (number == nullptr || *number <= last) {
        inOrder_ = false;
        break;
      }
      last = *number;
    }
    if (inOrder_) return;
    members_.reserve(outputs.size());
    for (const auto& output : outputs) members_.insert(addressKey(output.get()));
  }

  bool contains(const Closure* closure) {
    if (!inOrder_) return members_.contains(addressKey(closure));
    if (next_ == end_ || next_->get() != closure) return false;
    ++next_;
    return true;
  }

 private:
  using Iterator = std::vector<boost::shared_ptr<Closure>>::const_iterator;
  Iterator next_;
  Iterator end_;
  bool inOrder_;
  AddressTable<> members_;
};

}  // namespace typed_writer

// appendTypedFunction, with `beforeStatement(closure)` called for every closure, in order, as its
// statement is written and before its inputs are: true writes the operation name with a trailing
// "_" (unused for a conversion). What it throws ends the writing as the writer's own failures do.
template <class BeforeStatement>
void appendTypedFunctionChecked(std::string& text, const SimpleFunction& function,
                                std::vector<std::string>& cache, std::string_view head,
                                TypeNameLookup typeName, const TypedTextStyle& style,
                                BeforeStatement& beforeStatement) {
  VarNamer namer(cache);
  namer.assignNumbers(function.dataInputs, function.closures);
  if (namer.numberedEmptyHandle()) rejectEmptyEntries(function, style.writer);

  {
    TextWriter out(text);
    out += head;
    typed_writer::TypeNames types(typeName);

    std::string_view separator;
    for (const auto& output : function.outputs) {
      requireNode(function.outputs, output, style.writer, "outputs");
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

    typed_writer::OutputSet outputs(function.outputs, namer);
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
        beforeStatement(*closure);
        const Input& converted = convertedInput(namer, *closure);
        out += " = ";
        out += style.conversion;
        out += type;
        out += " >(";
        appendInput(out, namer, converted);
        out += ')';
      } else {
        out += " = ";
        if (beforeStatement(*closure)) {
          appendCall(out, namer, closure->operation.name + '_', closure->inputs);
        } else {
          appendCall(out, namer, closure->operation.name, closure->inputs);
        }
      }
      out += ";\n";
    }
    out += "}\n";
  }
}

}  // namespace gpucompiler::detail
