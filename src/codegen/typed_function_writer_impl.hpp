// Internal: the statement loop of the typed writer (typed_function_writer.hpp) as a template
// over what a caller checks closure by closure, so that a complete kernel's checks run inline in
// the loop and the code builders, which check nothing, pay nothing for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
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

// How a target prints the parts of the typed function that differ between targets; the
// statement loop below is the same for every one. The C style (C++ and CUDA): outputs by
// reference, data by constant value, a "cast" calling style.conversion. Another target (the
// kernels' OpenCL C) passes its own printer with the same members.
//
//   appendPrintedFunction(text, f, cache, "void f(", CTypedPrinter(typeName, style), checks);
class CTypedPrinter {
 public:
  CTypedPrinter(TypeNameLookup typeName, const TypedTextStyle& style)
      : types_(typeName), style_(style) {}

  std::string_view writer() const { return style_.writer; }
  std::string_view type(hvClassID classID, hvComplexity complexity) {
    return types_.of(classID, complexity);
  }
  static void outputParameter(TextWriter& out, std::string_view type, const std::string& name) {
    out += type;
    out += "& ";
    out += name;
  }
  static void dataParameter(TextWriter& out, std::string_view type, const std::string& name) {
    out += type;
    out += " const ";
    out += name;
  }
  // What stands before the statement's variable: "    T const ", or for an output "    ".
  static void statementStart(TextWriter& out, std::string_view type, bool isOutput) {
    out += "    ";
    if (!isOutput) {
      out += type;
      out += " const ";
    }
  }
  void conversion(TextWriter& out, VarNamer& namer, const Closure& closure, std::string_view type) {
    const Input& converted = convertedInput(namer, closure);
    out += style_.conversion;
    out += type;
    out += " >(";
    appendInput(out, namer, converted);
    out += ')';
  }
  // `reserved`: the operation name is written with a trailing "_".
  static void call(TextWriter& out, VarNamer& namer, const Closure& closure, bool reserved) {
    // The name first, then the call of no name: one call site of appendCall, which GCC 12 then
    // inlines into the loop; with two it kept it out of line (BM_WriteKernel).
    out += closure.operation.name;
    if (reserved) out += '_';
    appendCall(out, namer, std::string_view(), closure.inputs);
  }
  static void statementEnd(TextWriter& out, VarNamer& /*namer*/, const Closure& /*closure*/,
                           bool /*isOutput*/) {
    out += ";\n";
  }

 private:
  typed_writer::TypeNames types_;
  const TypedTextStyle& style_;
};

// The one statement loop: the head, the parameters (outputs, then data inputs), then one
// statement per closure in the order of the closures, each a conversion or a call, as `printer`
// prints them. `beforeStatement(closure)` is called for every closure, in order, as its statement
// is written and before its inputs are: true writes the operation name with a trailing "_"
// (unused for a conversion). What it throws ends the writing as the writer's own failures do.
// The printer is taken by value: a local whose address does not escape keeps its state (the last
// type name) in registers across the stores of the text, which may alias what a reference reaches.
template <class Printer, class BeforeStatement>
void appendPrintedFunction(std::string& text, const SimpleFunction& function,
                           std::vector<std::string>& cache, std::string_view head, Printer given,
                           BeforeStatement& beforeStatement) {
  Printer printer = std::move(given);
  VarNamer namer(cache);
  namer.assignNumbers(function.dataInputs, function.closures);
  if (namer.numberedEmptyHandle()) rejectEmptyEntries(function, printer.writer());

  {
    TextWriter out(text);
    out += head;

    std::string_view separator;
    for (const auto& output : function.outputs) {
      requireNode(function.outputs, output, printer.writer(), "outputs");
      out += separator;
      printer.outputParameter(out, printer.type(output->resultClass, output->resultComplexity),
                              namer.nameOf(output.get()));
      separator = ", ";
    }
    std::size_t position = 0;  // in dataInputs, then closures
    for (const auto& data : function.dataInputs) {
      out += separator;
      printer.dataParameter(out, printer.type(data->classID, data->complexity),
                            namer.nameAt(position++, data.get()));
      separator = ", ";
    }
    out += ")\n{\n";

    typed_writer::OutputSet outputs(function.outputs, namer);
    const auto& closures = function.closures;
    for (const auto& closure : closures) {
      namer.prefetchInputsOf(closures, position - function.dataInputs.size() + 8);
      const bool isOutput = outputs.contains(closure.get());

      const std::string_view type = printer.type(closure->resultClass, closure->resultComplexity);
      printer.statementStart(out, type, isOutput);
      out += namer.nameAt(position++, closure.get());
      out += " = ";
      if (isConversion(*closure)) {
        beforeStatement(*closure);
        printer.conversion(out, namer, *closure, type);
      } else {
        printer.call(out, namer, *closure, beforeStatement(*closure));
      }
      printer.statementEnd(out, namer, *closure, isOutput);
    }
    out += "}\n";
  }
}

// appendTypedFunction in the C style, with `beforeStatement` as appendPrintedFunction calls it.
template <class BeforeStatement>
void appendTypedFunctionChecked(std::string& text, const SimpleFunction& function,
                                std::vector<std::string>& cache, std::string_view head,
                                TypeNameLookup typeName, const TypedTextStyle& style,
                                BeforeStatement& beforeStatement) {
  appendPrintedFunction(text, function, cache, head, CTypedPrinter(typeName, style),
                        beforeStatement);
}

}  // namespace gpucompiler::detail
