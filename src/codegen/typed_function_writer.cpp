/*
 * Writes a whole function with typed parameters by appending to one string. Data inputs and
 * closures are numbered first, because the parameter list and the statements both ask the namer
 * for names. The outputs then become reference parameters, the data inputs constant ones, and each
 * closure one statement, in list order.
 */
#include "codegen/typed_function_writer.hpp"

#include <cstddef>
#include <memory_resource>
#include <unordered_set>

#include "codegen/render_input.hpp"
#include "codegen/statement.hpp"
#include "codegen/text_writer.hpp"
#include "codegen/var_namer.hpp"
#include "expression/node_identity.hpp"

namespace gpucompiler::detail {

namespace {

// The members of a function's outputs, for one call. Statements are told apart by membership,
// not by position, since a host may reorder the public lists. Entries come from a pool that
// starts on the stack, so a function with few outputs costs no allocation.
class OutputSet {
 public:
  explicit OutputSet(const std::vector<boost::shared_ptr<Closure>>& outputs)
      : pool_(initial_, sizeof initial_), members_(&pool_) {
    // Sized up front, as a monotonic pool does not reuse the bucket arrays a rehash would discard.
    members_.reserve(outputs.size());
    for (const auto& output : outputs) members_.insert(output.get());
  }

  bool contains(const Closure* closure) const { return members_.count(closure) != 0; }

 private:
  // Declaration order matters: the pool needs this buffer, and the set must be destroyed before
  // the pool it draws from.
  alignas(std::max_align_t) std::byte initial_[512]{};
  std::pmr::monotonic_buffer_resource pool_;
  std::pmr::unordered_set<const Closure*, NodeAddressHash> members_;
};

}  // namespace

std::string writeTypedFunction(const SimpleFunction& function, std::vector<std::string>& cache,
                               std::string_view head, TypeNameLookup typeName,
                               const TypedTextStyle& style) {
  std::string text;
  text.reserve(5000);
  appendTypedFunction(text, function, cache, head, typeName, style);
  return text;
}

void appendTypedFunction(std::string& text, const SimpleFunction& function,
                         std::vector<std::string>& cache, std::string_view head,
                         TypeNameLookup typeName, const TypedTextStyle& style) {
  VarNamer namer(cache);
  namer.assignNumbers(function.dataInputs, function.closures);

  {
    // Until this writer is destroyed, text may end in unused room. If something throws, the part
    // already written stays in text.
    TextWriter out(text);
    out += head;

    // Shared by both parameter loops, so the first data input gets no leading comma when there are
    // no outputs.
    std::string_view separator;
    for (const auto& output : function.outputs) {
      out += separator;
      out += typeName(output->resultClass, output->resultComplexity);
      out += "& ";
      // Numbers follow dataInputs then closures, not parameter order: one double input and one
      // double output give "double& var2, double const var1". An output that was never numbered
      // throws std::logic_error.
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

    const OutputSet outputs(function.outputs);
    for (const auto& closure : function.closures) {
      const bool isOutput = outputs.contains(closure.get());

      const std::string_view type = typeName(closure->resultClass, closure->resultComplexity);
      out += "    ";
      // An output is already declared as a parameter; repeating the type would declare a local
      // that hides it.
      if (!isOutput) {
        out += type;
        out += " const ";
      }
      out += namer.nameOf(closure.get());
      if (isConversion(*closure)) {
        const Input& converted = convertedInput(namer, *closure);
        out += " = ";
        out += style.conversion;
        // The target is the closure's own result type, as in "static_cast<double >(var1)".
        out += type;
        out += " >(";
        appendInput(out, namer, converted);
        out += ')';
      } else {
        out += " = ";
        if (style.suffixed != nullptr && style.suffixed(closure->operation.name)) {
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
