#include "kernels/write/opencl_writer.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "codegen/render_input.hpp"
#include "codegen/statement.hpp"
#include "codegen/text_writer.hpp"
#include "codegen/var_namer.hpp"
#include "expression/input_access.hpp"
#include "kernels/elements/element_library.hpp"
#include "kernels/write/kernel_key.hpp"
#include "kernels/write/kernel_text.hpp"
#include "kernels/write/opencl_operations.hpp"

namespace gpucompiler::kernels::detail {

namespace {

using gpucompiler::detail::TextWriter;
using gpucompiler::detail::VarNamer;

// The type of a class, which writeKernel's checks have given a type already.
const OpenClType& checkedType(hvClassID classID, hvComplexity complexity) {
  const OpenClType* type = openClType(classID, complexity);
  if (type == nullptr) {
    throw std::logic_error(
        "gpucompiler::kernels::writeKernel: a class without an OpenCL type was not refused");
  }
  return *type;
}

// The type of an input: a literal is a double.
const OpenClType& inputType(const Input& input) {
  return checkedType(getInputClass(input), getInputComplexity(input));
}

class Writer {
 public:
  Writer(const SimpleFunction& function, const KernelOptions& options,
         const std::vector<bool>& scalar, const KernelLayout& layout)
      : function_(function), options_(options), scalar_(scalar), layout_(layout), namer_(names_) {}

  KernelSource write();

 private:
  const OpenClType& typeOf(hvClassID classID, hvComplexity complexity);
  OpenClOperand operandOf(const Input& input);
  void appendCall(TextWriter& out, const Closure& closure);
  void appendConversion(TextWriter& out, const Closure& closure);

  const SimpleFunction& function_;
  const KernelOptions& options_;
  const std::vector<bool>& scalar_;
  const KernelLayout& layout_;
  std::vector<std::string> names_;
  VarNamer namer_;
  bool usesDouble_ = false;
};

// The type of a node's class, noting double precision.
const OpenClType& Writer::typeOf(hvClassID classID, hvComplexity complexity) {
  const OpenClType& type = checkedType(classID, complexity);
  usesDouble_ = usesDouble_ || type.isDouble;
  return type;
}

OpenClOperand Writer::operandOf(const Input& input) {
  OpenClOperand operand;
  {
    TextWriter text(operand.text);
    gpucompiler::detail::appendInput(text, namer_, input);
  }
  operand.classID = getInputClass(input);
  operand.complex = getInputComplexity(input) != hvReal && operand.classID != hvLogical;
  operand.constant = OpenClOperand::Constant::none;
  operand.value = 0;
  if (const Literal* literal = gpucompiler::detail::literalOf(input)) {
    operand.value = literal->value;
    // The core writes a whole number inside the range of a 64-bit integer as an integer
    // literal, every other constant in a form that reads as a double.
    const std::string_view digits =
        std::string_view(operand.text).substr(operand.text.front() == '-' ? 1 : 0);
    const bool whole = !digits.empty() && std::all_of(digits.begin(), digits.end(),
                                                      [](char c) { return c >= '0' && c <= '9'; });
    operand.constant = whole ? OpenClOperand::Constant::whole : OpenClOperand::Constant::other;
  }
  return operand;
}

// An ordinary statement. With the reference library, a call of its functions composed by the
// library's rules; with a host's library, a call of the function named after the operation and
// the classes of its inputs (a constant counts as a double), since OpenCL C has no overloading.
void Writer::appendCall(TextWriter& out, const Closure& closure) {
  std::vector<OpenClOperand> operands;
  operands.reserve(closure.inputs.size());
  for (const Input& input : closure.inputs) operands.push_back(operandOf(input));
  if (options_.elementLibrary.empty()) {
    out += openClCall(closure.operation.name, operands, namer_.nameOf(&closure), usesDouble_);
    return;
  }
  out += closure.operation.name;
  for (std::size_t i = 0; i < operands.size(); ++i) {
    const OpenClType& type = inputType(closure.inputs[i]);
    usesDouble_ = usesDouble_ || type.isDouble;
    out += '_';
    out += type.suffix;
  }
  out += '(';
  for (std::size_t i = 0; i < operands.size(); ++i) {
    if (i != 0) out += ", ";
    out += operands[i].text;
  }
  out += ')';
}

void Writer::appendConversion(TextWriter& out, const Closure& closure) {
  const OpenClOperand from = operandOf(gpucompiler::detail::convertedInput(namer_, closure));
  out += openClConversion(from, closure.resultClass, closure.resultComplexity, usesDouble_);
}

KernelSource Writer::write() {
  namer_.assignNumbers(function_.dataInputs, function_.closures);

  KernelSource source;
  source.target = Target::opencl;
  source.openmp = false;
  source.layout = layout_;

  std::string kernel;
  kernel.reserve(5000);
  {
    TextWriter out(kernel);
    out += "(const ulong n";
    std::size_t index = 0;
    for (const auto& output : function_.outputs) {
      const OpenClType& type = typeOf(output->resultClass, output->resultComplexity);
      out += ", __global ";
      out += type.name;
      out += "* out";
      out += std::to_string(index++);
      source.arguments.push_back({true, output, std::string(type.name), type.size, false});
    }
    index = 0;
    for (const auto& data : function_.dataInputs) {
      const OpenClType& type = typeOf(data->classID, data->complexity);
      out += ", __global const ";
      out += type.name;
      out += "* in";
      out += std::to_string(index++);
      source.arguments.push_back(
          {false, data, std::string(type.name), type.size, scalar_[index - 1]});
    }
    const bool shaped = layout_.shaped();
    const std::string arrays =
        std::to_string(function_.outputs.size() + function_.dataInputs.size());
    const std::string rank = std::to_string(layout_.rank);
    if (shaped) out += ", __global const ulong* shape";
    out += ")\n{\n    const size_t i = get_global_id(0);\n    if (i >= n) return;\n";
    if (shaped) {
      // The index taken apart into the dimensions, and every array's offset.
      out += "    ulong at[";
      out += arrays;
      out += "] = {0};\n    ulong rest = i;\n    for (ulong d = 0; d < ";
      out += rank;
      out +=
          "; ++d) {\n        const ulong index = rest % shape[d];\n        rest /= shape[d];\n"
          "        for (ulong a = 0; a < ";
      out += arrays;
      out += "; ++a) at[a] += index * shape[";
      out += rank;
      out += " + a * ";
      out += rank;
      out += " + d];\n    }\n";
    }
    const auto at = [&](std::size_t array) {
      return shaped ? "[at[" + std::to_string(array) + "]]" : std::string("[i]");
    };

    index = 0;
    for (const auto& data : function_.dataInputs) {
      const Argument& argument = source.arguments[function_.outputs.size() + index];
      const OpenClType& type = checkedType(data->classID, data->complexity);
      out += "    const ";
      out += type.name;
      out += ' ';
      out += namer_.nameOf(data.get());
      const std::string element = "in" + std::to_string(index) +
                                  (argument.scalar ? "[0]" : at(function_.outputs.size() + index));
      // A logical element of a host's buffer may be any non-zero byte.
      out += type.suffix == "logical" ? " = (uchar)(" + element + " != 0);\n"
                                      : " = " + element + ";\n";
      ++index;
    }

    for (const auto& closure : function_.closures) {
      const OpenClType& type = typeOf(closure->resultClass, closure->resultComplexity);
      out += "    const ";
      out += type.name;
      out += ' ';
      out += namer_.nameOf(closure.get());
      out += " = ";
      if (gpucompiler::detail::isConversion(*closure)) {
        appendConversion(out, *closure);
      } else {
        appendCall(out, *closure);
      }
      out += ";\n";
    }

    index = 0;
    for (const auto& output : function_.outputs) {
      out += "    out";
      out += std::to_string(index);
      out += at(index++);
      out += " = ";
      out += namer_.nameOf(output.get());
      out += ";\n";
    }
    out += "}\n";
  }

  std::string shared;
  if (usesDouble_) shared += kOpenClFp64Line;
  shared += options_.elementLibrary.empty() ? referenceLibrary(Target::opencl)
                                            : std::string_view(options_.elementLibrary);
  shared += kOpenClKernelSeparator;
  shared += "__kernel void ";
  // The key is that of the text with the name's placeholder; the name is derived from it.
  const std::size_t name = shared.size();
  source.text = std::move(shared);
  source.text += kNamePlaceholder;
  source.text += kernel;
  source.key = kernelKey(source.text);
  source.name = std::string(kNamePrefix) + source.key;
  source.text.replace(name, kNamePlaceholder.size(), source.name);
  return source;
}

}  // namespace

KernelSource writeOpenClKernel(const SimpleFunction& function, const KernelOptions& options,
                               const std::vector<bool>& scalar, const KernelLayout& layout) {
  return Writer(function, options, scalar, layout).write();
}

}  // namespace gpucompiler::kernels::detail
