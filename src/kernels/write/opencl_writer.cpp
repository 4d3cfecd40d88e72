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
#include "codegen/typed_function_writer_impl.hpp"
#include "codegen/var_namer.hpp"
#include "expression/input_access.hpp"
#include "kernels/elements/element_library.hpp"
#include "kernels/elements/reduction_lines.hpp"
#include "kernels/write/kernel_key.hpp"
#include "kernels/write/kernel_text.hpp"
#include "kernels/write/opencl_operations.hpp"
#include "kernels/write/scalar_terms.hpp"

namespace gpucompiler::kernels::detail {

namespace {

using gpucompiler::detail::TextWriter;
using gpucompiler::detail::VarNamer;

// The type of a class, which writeKernel's checks have given a type already.
const OpenClType& checkedType(hvClassID classID, hvComplexity complexity) {
  const OpenClType* type = openClType(classID, complexity);
  // Callers get a reference, so a null result has to stop here rather than be dereferenced.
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

// The reductions' partials and adds in OpenCL C, as elements/reductions.hpp has them for C++ and
// CUDA (structs of the same layout, which the host combines): the exact sum's digits and runs,
// and for the value and result types their Extreme_T and Running_T; each part once per program.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the value's type, then the result's
std::string openClReductionText(std::string_view value, std::string_view result) {
  std::string text =
      "#ifndef GPUCOMPILER_RD_SUM\n#define GPUCOMPILER_RD_SUM\n"
      "typedef struct { long digit[67]; ulong special; } ExactSum;\n"
      "typedef struct { uint group; ulong low, high; } SumRun;\n"
      "typedef struct { ulong value; } Truth;\n"
      "void rd_clear_sum(ExactSum* s) {\n"
      "    for (int k = 0; k < 67; ++k) s->digit[k] = 0;\n    s->special = 0;\n}\n"
      "void rd_flush_run(ExactSum* s, SumRun* r) {\n"
      "    s->digit[r->group] += (long)(r->low & 0xffffffffUL);\n"
      "    s->digit[r->group + 1] += (long)(r->low >> 32);\n"
      "    s->digit[r->group + 2] += (long)(r->high & 0xffffffffUL);\n"
      "    s->digit[r->group + 3] += ((long)r->high) >> 32;\n"
      "    r->low = 0;\n    r->high = 0;\n}\n"
      "void rd_add_run(ExactSum* s, SumRun* r, ulong bits) {\n"
      "    const uint exponent = (uint)(bits >> 52) & 0x7ffU;\n"
      "    const ulong fraction = bits & 0xfffffffffffffUL;\n"
      "    if (exponent == 0x7ffU) {\n"
      "        s->special |= fraction != 0 ? 1U : (bits >> 63) != 0 ? 4U : 2U;\n        return;\n  "
      "  }\n"
      "    const ulong m = exponent == 0 ? fraction : fraction | 0x10000000000000UL;\n"
      "    const uint shift = exponent == 0 ? 0U : exponent - 1U;\n"
      "    const uint group = shift >> 5;\n    const uint within = shift & 31U;\n"
      "    if (group != r->group) {\n        rd_flush_run(s, r);\n        r->group = group;\n    "
      "}\n"
      "    const ulong mask = (bits >> 63) != 0 ? ~0UL : 0UL;\n"
      "    const ulong low = (m << within) ^ mask;\n"
      "    const ulong high = ((m >> 1) >> (63U - within)) ^ mask;\n"
      "    const ulong partLow = r->low + low;\n"
      "    const ulong sumLow = partLow + (mask & 1UL);\n"
      "    r->high += high + (partLow < low ? 1UL : 0UL) + (sumLow < partLow ? 1UL : 0UL);\n"
      "    r->low = sumLow;\n}\n"
      "void rd_carry_sum(ExactSum* s) {\n"
      "    for (int k = 0; k + 1 < 67; ++k) {\n"
      "        const long carry = s->digit[k] >> 32;\n"
      "        s->digit[k] -= carry * 4294967296L;\n        s->digit[k + 1] += carry;\n    }\n}\n"
      "#endif\n";
  const auto guarded = [&text](std::string_view kind, const std::string& type,
                               const std::string& body) {
    const std::string guard = "GPUCOMPILER_RD_" + std::string(kind) + "_" + type;
    text += "#ifndef " + guard + "\n#define " + guard + "\n" + body + "#endif\n";
  };
  const std::string v(value);
  const std::string r(result);
  guarded("Extreme", v, "typedef struct { " + v + " value; ulong state; } Extreme_" + v + ";\n");
  guarded("Running", r, "typedef struct { " + r + " value; } Running_" + r + ";\n");
  return text;
}

// max and min with the index (Reduction::index): the partial, of ExtremeAt's layout in
// elements/reductions.hpp, how it starts and how the element at position k of its line is added.
bool indexed(const Reduction& reduction) {
  return reduction.index &&
         (reduction.kind == ReductionKind::max || reduction.kind == ReductionKind::min);
}

std::string indexedReductionText(const std::string& value) {
  const std::string guard = "GPUCOMPILER_RD_ExtremeAt_" + value;
  return "#ifndef " + guard + "\n#define " + guard + "\ntypedef struct { " + value +
         " value; ulong state; ulong at, nanAt; } ExtremeAt_" + value + ";\n#endif\n";
}

std::string indexedStart() {
  return "    acc.state = 0;\n    acc.value = 0;\n    acc.at = 0;\n    acc.nanAt = 0;\n";
}

// An integer value is never NaN: no self-comparison, of which compilers warn.
std::string indexedAdd(const Reduction& reduction, const std::string& v, bool integer) {
  const std::string better = reduction.kind == ReductionKind::max ? " > " : " < ";
  const std::string nan = integer
                              ? std::string("    ")
                              : "    if (" + v + " != " + v +
                                    ") {\n        if ((acc.state & 2UL) == 0) acc.nanAt = k;\n" +
                                    "        acc.state |= 2UL;\n    } else ";
  return nan + "if ((acc.state & 1UL) == 0 || " + v + better +
         "acc.value) {\n        acc.value = " + v +
         ";\n        acc.at = k;\n        acc.state |= 1UL;\n    }\n";
}

// Sums, any and all of complex values (a double2 or float2 `v`, parts of `part`): the partials
// of ComplexSum's and RunningPair's layout in elements/reductions.hpp, the start, add and end.
std::string complexReductionText(const std::string& part) {
  const std::string guard = "GPUCOMPILER_RD_RunningPair_" + part;
  const std::string pi = part == "float" ? "3.14159274f" : "3.141592653589793";
  return "#ifndef GPUCOMPILER_RD_COMPLEX_SUM\n#define GPUCOMPILER_RD_COMPLEX_SUM\n"
         "typedef struct { ExactSum re, im; } ComplexSum;\n#endif\n#ifndef " +
         guard + "\n#define " + guard + "\ntypedef struct { " + part + " re, im; } RunningPair_" +
         part + ";\ntypedef struct { " + part +
         " re, im, mag, leadRe, leadIm; ulong state; ulong at, nanAt, leadAt; } ComplexExtreme_" +
         part + ";\n" + part + " rd_phase_" + part + "(" + part + " re, " + part +
         " im) {\n    const " + part + " p = atan2(im, re);\n    return p == -" + pi + " ? " + pi +
         " : p;\n}\n#endif\n";
}

std::string complexPartialType(const Reduction& reduction, const std::string& part) {
  if (reduction.kind == ReductionKind::max || reduction.kind == ReductionKind::min) {
    return "ComplexExtreme_" + part;
  }
  if (reduction.kind == ReductionKind::prod) return "RunningPair_" + part;
  if (reduction.kind != ReductionKind::sum) return "Truth";
  return reduction.sequential ? "RunningPair_" + part : "ComplexSum";
}

std::string complexStart(const Reduction& reduction) {
  if (reduction.kind == ReductionKind::max || reduction.kind == ReductionKind::min) {
    return "    acc.re = 0;\n    acc.im = 0;\n    acc.mag = 0;\n    acc.leadRe = 0;\n"
           "    acc.leadIm = 0;\n    acc.state = 0;\n    acc.at = 0;\n    acc.nanAt = 0;\n"
           "    acc.leadAt = 0;\n";
  }
  if (reduction.kind == ReductionKind::prod) return "    acc.re = 1;\n    acc.im = 0;\n";
  if (reduction.kind != ReductionKind::sum) {
    return reduction.kind == ReductionKind::all ? "    acc.value = 1;\n" : "    acc.value = 0;\n";
  }
  if (reduction.sequential) return "    acc.re = 0;\n    acc.im = 0;\n";
  return "    rd_clear_sum(&acc.re);\n    rd_clear_sum(&acc.im);\n    SumRun run, runIm;\n"
         "    run.group = 0;\n    run.low = 0;\n    run.high = 0;\n    runIm = run;\n";
}

std::string complexAdd(const Reduction& reduction, const std::string& v, std::string_view part) {
  const std::string re = v + ".x";
  const std::string im = v + ".y";
  switch (reduction.kind) {
    case ReductionKind::max:
    case ReductionKind::min: {
      // as addComplexExtreme: until a value is kept one with a NaN part is passed over (for max,
      // the first of infinite magnitude noted); then by magnitude, then phase
      const bool max = reduction.kind == ReductionKind::max;
      const std::string better = max ? " > " : " < ";
      const std::string t(part);
      std::string text = "    {\n    const " + t + " mag = hypot(" + re + ", " + im + ");\n";
      text += "    if ((acc.state & 1UL) == 0 && (" + re + " != " + re + " || " + im + " != " + im +
              ")) {\n        if ((acc.state & 2UL) == 0) {\n            acc.re = " + re +
              ";\n            acc.im = " + im +
              ";\n            acc.nanAt = k;\n        }\n"
              "        acc.state |= 2UL;\n";
      if (max) {
        text +=
            "        if (mag == mag && (acc.state & 4UL) == 0) {\n            acc.leadRe = " + re +
            ";\n            acc.leadIm = " + im +
            ";\n            acc.leadAt = k;\n            acc.state |= 4UL;\n        }\n";
      }
      text += "    } else {\n        int take = (acc.state & 1UL) == 0 || mag" + better +
              "acc.mag;\n        if (!take && mag == acc.mag) take = rd_phase_" + t + "(" + re +
              ", " + im + ")" + better + "rd_phase_" + t +
              "(acc.re, acc.im);\n        if (take) {\n            acc.re = " + re +
              ";\n            acc.im = " + im +
              ";\n            acc.mag = mag;\n            acc.at = k;\n"
              "            acc.state |= 1UL;\n        }\n    }\n    }\n";
      return text;
    }
    case ReductionKind::prod: {
      // the library's complex product, as a complex times of the function
      const std::string pair = part == "float" ? "float2" : "double2";
      const std::string name = part == "float" ? "csingle" : "cdouble";
      return "    {\n    const " + pair + " p = times_" + name + "_" + name + "((" + pair +
             ")(acc.re, acc.im), " + v + ");\n    acc.re = p.x;\n    acc.im = p.y;\n    }\n";
    }
    case ReductionKind::sum:
      if (reduction.sequential) return "    acc.re += " + re + ";\n    acc.im += " + im + ";\n";
      return "    rd_add_run(&acc.re, &run, as_ulong((double)" + re +
             "));\n    rd_add_run(&acc.im, &runIm, as_ulong((double)" + im + "));\n";
    case ReductionKind::any:
      return "    acc.value |= ((" + re + " != 0 || " + im + " != 0) && " + re + " == " + re +
             " && " + im + " == " + im + ") ? 1UL : 0UL;\n";
    default:
      return "    acc.value &= (" + re + " == 0 && " + im + " == 0) ? 0UL : 1UL;\n";
  }
}

std::string complexEnd(const Reduction& reduction) {
  if (reduction.kind != ReductionKind::sum || reduction.sequential) return "";
  return "    rd_flush_run(&acc.re, &run);\n    rd_flush_run(&acc.im, &runIm);\n"
         "    rd_carry_sum(&acc.re);\n    rd_carry_sum(&acc.im);\n";
}

// How a reduction's partial starts, in the kernel's text.
std::string accumulatorStart(const Reduction& reduction) {
  switch (reduction.kind) {
    case ReductionKind::sum:
      if (!reduction.sequential) {
        return "    rd_clear_sum(&acc);\n    SumRun run;\n    run.group = 0;\n    run.low = 0;\n"
               "    run.high = 0;\n";
      }
      return "    acc.value = 0;\n";
    case ReductionKind::prod:
    case ReductionKind::all:
      return "    acc.value = 1;\n";
    case ReductionKind::max:
    case ReductionKind::min:
      return "    acc.state = 0;\n    acc.value = 0;\n";
    default:
      return "    acc.value = 0;\n";
  }
}

// How the value `v` of an element is added to the partial, as reductions.hpp adds it.
std::string accumulatorAdd(const Reduction& reduction, const std::string& v, bool integer) {
  switch (reduction.kind) {
    case ReductionKind::sum:
      if (!reduction.sequential)
        return "    rd_add_run(&acc, &run, as_ulong((double)" + v + "));\n";
      return "    acc.value += " + v + ";\n";
    case ReductionKind::prod:
      return "    acc.value *= " + v + (integer ? " + 0.0" : "") + ";\n";
    case ReductionKind::max:
    case ReductionKind::min: {
      const std::string better = reduction.kind == ReductionKind::max ? " > " : " < ";
      return "    if (" + v + " != " + v +
             ") {\n        acc.state |= 2UL;\n    } else if ((acc.state & 1UL) == 0) {\n        "
             "acc.value = " +
             v + ";\n        acc.state |= 1UL;\n    } else if (" + v + better +
             "acc.value) {\n        acc.value = " + v + ";\n    }\n";
    }
    case ReductionKind::any:
      return "    acc.value |= (" + v + " != 0 && " + v + " == " + v + ") ? 1UL : 0UL;\n";
    default:
      return "    acc.value &= " + v + " == 0 ? 0UL : 1UL;\n";
  }
}

// The OpenCL C printer of the one statement loop (typed_function_writer_impl.hpp): OpenCL C has
// no references, so an output is a pointer to the caller's private variable, written once its
// value is known; its statements are composed by the library's rules (opencl_operations.hpp), as
// it has no overloading. Notes every type that computes in double precision.
class OpenClPrinter {
 public:
  OpenClPrinter(const KernelOptions& options, bool& usesDouble)
      : hostLibrary_(!options.elementLibrary.empty()), usesDouble_(usesDouble) {}

  static std::string_view writer() { return "gpucompiler::kernels::writeKernel"; }
  std::string_view type(hvClassID classID, hvComplexity complexity) {
    const OpenClType& type = checkedType(classID, complexity);
    usesDouble_ = usesDouble_ || type.isDouble;
    return type.name;
  }
  static void outputParameter(TextWriter& out, std::string_view type, const std::string& name) {
    out += type;
    out += "* const p";
    out += name;
  }
  static void dataParameter(TextWriter& out, std::string_view type, const std::string& name) {
    out += "const ";
    out += type;
    out += ' ';
    out += name;
  }
  static void statementStart(TextWriter& out, std::string_view type, bool /*isOutput*/) {
    out += "    const ";
    out += type;
    out += ' ';
  }
  void conversion(TextWriter& out, VarNamer& namer, const Closure& closure,
                  std::string_view /*type*/) {
    const OpenClOperand from =
        operandOf(namer, gpucompiler::detail::convertedInput(namer, closure));
    out += openClConversion(from, closure.resultClass, closure.resultComplexity, usesDouble_);
  }
  // With the reference library, a call of its functions composed by the library's rules; with a
  // host's library, a call of the function named after the operation and the classes of its
  // inputs (a constant counts as a double). No name is reserved in OpenCL C's statements.
  void call(TextWriter& out, VarNamer& namer, const Closure& closure, bool /*reserved*/) {
    std::vector<OpenClOperand> operands;
    operands.reserve(closure.inputs.size());
    for (const Input& input : closure.inputs) operands.push_back(operandOf(namer, input));
    if (!hostLibrary_) {
      out += openClCall(closure.operation.name, operands, namer.nameOf(&closure), usesDouble_);
      return;
    }
    out += closure.operation.name;
    for (const Input& input : closure.inputs) {
      const OpenClType& type = inputType(input);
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
  // An output's value is also written to the caller's variable.
  static void statementEnd(TextWriter& out, VarNamer& namer, const Closure& closure,
                           bool isOutput) {
    out += ";\n";
    if (!isOutput) return;
    const std::string& name = namer.nameOf(&closure);
    out += "    *p";
    out += name;
    out += " = ";
    out += name;
    out += ";\n";
  }

 private:
  static OpenClOperand operandOf(VarNamer& namer, const Input& input) {
    OpenClOperand operand;
    {
      TextWriter text(operand.text);
      gpucompiler::detail::appendInput(text, namer, input);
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
      const bool whole = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
        return c >= '0' && c <= '9';
      });
      operand.constant = whole ? OpenClOperand::Constant::whole : OpenClOperand::Constant::other;
    }
    return operand;
  }

  bool hostLibrary_;
  bool& usesDouble_;
};

// The element of an element-wise work item: one work item per element, as pocl's compiler
// vectorises across the items of a group only where the kernel has no loop of its own (a
// grid-stride loop measured 4.6 times slower per element in BM opencl_against_cpp).
constexpr std::string_view kElementOfItem =
    "    const ulong i = get_global_id(0);\n    if (i < n) {\n";

class Writer {
 public:
  Writer(const SimpleFunction& function, const KernelOptions& options,
         const std::vector<bool>& scalar, const KernelLayout& layout)
      : function_(function), options_(options), scalar_(scalar), layout_(layout) {}

  KernelSource write();

 private:
  const OpenClType& typeOf(hvClassID classID, hvComplexity complexity);
  void appendFunction(std::string& out, const SimpleFunction& f, std::string_view suffix);
  bool reduces() const;
  bool complexValue() const;
  std::string elementAt(std::size_t array) const;
  std::string dataValue(std::size_t j, std::string_view element) const;
  std::string appendReductionParameters(std::string& out);
  void appendArrayParameters(std::string& out, KernelSource& source);
  void appendReductionHead(std::string& out, const std::string& partialType);
  void appendShapedOffsets(std::string& out);
  void appendBroadcastReductionOffsets(std::string& out);
  void appendTerms(std::string& out, const ScalarTerms& split);
  void appendElementCall(std::string& out, const ScalarTerms* split);
  void appendOutputWrites(std::string& out);
  void appendReductionTail(std::string& out);

  const SimpleFunction& function_;
  const KernelOptions& options_;
  const std::vector<bool>& scalar_;
  const KernelLayout& layout_;
  std::vector<std::string> names_;
  bool usesDouble_ = false;
  std::string reductionText_;  // a reduction's structs and adds
};

// The type of a node's class, noting double precision.
const OpenClType& Writer::typeOf(hvClassID classID, hvComplexity complexity) {
  const OpenClType& type = checkedType(classID, complexity);
  // The flag is only ever raised: one double anywhere makes the whole text need the
  // double-precision line.
  usesDouble_ = usesDouble_ || type.isDouble;
  return type;
}

// The function `f` as the one statement loop prints it for OpenCL C, named after the kernel
// and `suffix`.
void Writer::appendFunction(std::string& out, const SimpleFunction& f, std::string_view suffix) {
  std::string head = "void ";
  head += kNamePlaceholder;
  head += suffix;
  head += '(';
  const auto checksNothing = [](const Closure&) { return false; };
  gpucompiler::detail::appendPrintedFunction(out, f, names_, head,
                                             OpenClPrinter(options_, usesDouble_), checksNothing);
}

// True when the kernel reduces along a line rather than writing every element.
bool Writer::reduces() const { return layout_.reduction.kind != ReductionKind::none; }

// True when the reduced value is complex.
bool Writer::complexValue() const {
  const Closure& value = *function_.outputs.front();
  return reduces() && value.resultComplexity != hvReal && value.resultClass != hvLogical;
}

// The subscript of an array's element: its own offset in a shaped kernel, else [i].
std::string Writer::elementAt(std::size_t array) const {
  return layout_.shaped() && (!reduces() || layout_.rank > 1)
             ? "[at[" + std::to_string(array) + "]]"
             : std::string("[i]");
}

// The value of data input j read from its buffer at `element` ("[i]", "[0]").
std::string Writer::dataValue(std::size_t j, std::string_view element) const {
  const std::string read = "in" + std::to_string(j) + std::string(element);
  const Data& data = *function_.dataInputs[j];
  // A logical element of a host's buffer may be any non-zero byte.
  return checkedType(data.classID, data.complexity).suffix == "logical"
             ? "(uchar)(" + read + " != 0)"
             : read;
}
// A reduction's partials and flags parameters; gives the type of a partial and keeps the
// reduction's structs and adds for the shared text.
std::string Writer::appendReductionParameters(std::string& out) {
  const Reduction& reduction = layout_.reduction;
  const Closure& value = *function_.outputs.front();
  const std::string valueType(typeOf(value.resultClass, hvReal).name);
  const std::string resultType(
      typeOf(reductionClass(reduction.kind, value.resultClass), hvReal).name);
  const bool exact = reduction.kind == ReductionKind::sum && !reduction.sequential;
  usesDouble_ = usesDouble_ || exact;
  std::string partialType =
      exact ? "ExactSum"
      : reduction.kind == ReductionKind::sum || reduction.kind == ReductionKind::prod
          ? "Running_" + resultType
      : reduction.kind == ReductionKind::max || reduction.kind == ReductionKind::min
          ? "Extreme_" + valueType
          : "Truth";
  reductionText_ = openClReductionText(valueType, resultType);
  if (complexValue()) {
    partialType = complexPartialType(reduction, valueType);
    reductionText_ += complexReductionText(valueType);
  } else if (indexed(reduction)) {
    partialType = "ExtremeAt_" + valueType;
    reductionText_ += indexedReductionText(valueType);
  }
  out += ", __global " + partialType + "* partials, __global ulong* flags";
  return partialType;
}

// The outputs' and data inputs' parameters (outputs only without a reduction), each noted in
// the source's arguments, then the line or shape table a reduction or shaped kernel reads.
void Writer::appendArrayParameters(std::string& out, KernelSource& source) {
  std::size_t index = 0;
  for (const auto& output : function_.outputs) {
    const OpenClType& type = typeOf(output->resultClass, output->resultComplexity);
    if (!reduces()) {
      out += ", __global ";
      out += type.name;
      out += "* out";
      out += std::to_string(index);
    }
    ++index;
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
  if (reduces()) {
    out += ", __global const ulong* line";
  } else if (layout_.shaped()) {
    out += ", __global const ulong* shape";
  }
}

// A reduction's body up to its loop over the chunk: one work item per chunk, its partial
// started and its flags cleared.
void Writer::appendReductionHead(std::string& out, const std::string& partialType) {
  out +=
      ")\n{\n    const size_t r = get_global_id(0);\n    if (r >= n) return;\n"
      "    const ulong inner = line[0], length = line[1], chunk = line[2], chunks = line[3];\n"
      "    const ulong m = r / chunks;\n    const ulong first = r % chunks * chunk;\n"
      "    const ulong last = length - first < chunk ? length : first + chunk;\n"
      "    const ulong base = m % inner + m / inner * inner * length;\n    ";
  out += partialType;
  out += " acc;\n";
  out += complexValue()               ? complexStart(layout_.reduction)
         : indexed(layout_.reduction) ? indexedStart()
                                      : accumulatorStart(layout_.reduction);
  for (std::size_t o = 1; o < function_.outputs.size(); ++o) {
    out += "    ulong f" + std::to_string(o) + " = 0;\n";
  }
  out += "    for (ulong k = first; k < last; ++k) {\n    const ulong i = base + k * inner;\n";
  if (layout_.rank > 1) appendBroadcastReductionOffsets(out);
}

// A broadcast reduction's element k of line m, position m * length + k of the index space whose
// extents and input strides follow the line words (kernel_layout.hpp), taken apart into the
// dimensions: each input's offset at at[outputs + j].
void Writer::appendBroadcastReductionOffsets(std::string& out) {
  const std::size_t outputs = function_.outputs.size();
  const std::string rank = std::to_string(layout_.rank);
  const std::string words = std::to_string(kReductionLineWords);
  out += "    ulong at[";
  out += std::to_string(outputs + function_.dataInputs.size());
  out += "] = {0};\n    ulong rest = m * length + k;\n    for (ulong d = 0; d < ";
  out += rank;
  out += "; ++d) {\n        const ulong index = rest % line[" + words +
         " + d];\n"
         "        rest /= line[" +
         words + " + d];\n        for (ulong a = 0; a < ";
  out += std::to_string(function_.dataInputs.size());
  out += "; ++a) at[";
  out += std::to_string(outputs);
  out += " + a] += index * line[" + words + " + ";
  out += rank;
  out += " + a * ";
  out += rank;
  out += " + d];\n    }\n";
}

// A shaped kernel's index taken apart into the dimensions, and every array's offset.
void Writer::appendShapedOffsets(std::string& out) {
  const std::string arrays = std::to_string(function_.outputs.size() + function_.dataInputs.size());
  const std::string rank = std::to_string(layout_.rank);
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

// The scalar terms computed once per work group, by its first work item, and handed to the
// others through local memory; then the scalar inputs the element function reads, read once.
// Every work item reaches the barrier: the kernel's test of its element comes after it.
void Writer::appendTerms(std::string& out, const ScalarTerms& split) {
  const std::size_t count = split.terms.outputs.size();
  std::vector<std::string> types;
  for (std::size_t k = 0; k < count; ++k) {
    const Closure& value = *split.terms.outputs[k];
    types.emplace_back(typeOf(value.resultClass, value.resultComplexity).name);
    out += "    __local " + types[k] + " groupTerm" + std::to_string(k) + ";\n";
  }
  out += "    if (get_local_id(0) == 0) {\n";
  for (std::size_t k = 0; k < count; ++k) {
    out += "        " + types[k] + " term" + std::to_string(k) + ";\n";
  }
  out += "        ";
  out += kNamePlaceholder;
  out += "_terms(";
  std::string_view separator;
  for (std::size_t k = 0; k < count; ++k) {
    out += separator;
    out += "&term" + std::to_string(k);
    separator = ", ";
  }
  for (const std::size_t j : split.termSources) {
    out += separator;
    out += dataValue(j, "[0]");
    separator = ", ";
  }
  out += ");\n";
  for (std::size_t k = 0; k < count; ++k) {
    const std::string number = std::to_string(k);
    out += "        groupTerm";
    out += number;
    out += " = term";
    out += number;
    out += ";\n";
  }
  out += "    }\n    barrier(CLK_LOCAL_MEM_FENCE);\n";
  for (std::size_t k = 0; k < count; ++k) {
    const std::string number = std::to_string(k);
    out += "    const ";
    out += types[k];
    out += " term";
    out += number;
    out += " = groupTerm";
    out += number;
    out += ";\n";
  }
  for (const std::size_t source : split.elementSources) {
    if (source >= function_.dataInputs.size() || !scalar_[source]) continue;
    const Data& data = *function_.dataInputs[source];
    out += "    const ";
    out += typeOf(data.classID, data.complexity).name;
    out += " s" + std::to_string(source) + " = " + dataValue(source, "[0]") + ";\n";
  }
}

// The element function called for element i into a private variable per output, v<k>, with the
// data inputs at their elements (a scalar at its only one), or for a split function the data
// inputs, the scalars and the terms as split.elementSources says.
void Writer::appendElementCall(std::string& out, const ScalarTerms* split) {
  const std::size_t outputs = function_.outputs.size();
  for (std::size_t k = 0; k < outputs; ++k) {
    const Closure& output = *function_.outputs[k];
    out += "        ";
    out += typeOf(output.resultClass, output.resultComplexity).name;
    out += " v" + std::to_string(k) + ";\n";
  }
  out += "        ";
  out += kNamePlaceholder;
  out += "_elements(";
  std::string_view separator;
  for (std::size_t k = 0; k < outputs; ++k) {
    out += separator;
    out += "&v" + std::to_string(k);
    separator = ", ";
  }
  const std::size_t data = function_.dataInputs.size();
  const auto input = [&](std::size_t j) {
    out += separator;
    separator = ", ";
    out += dataValue(j, scalar_[j] ? std::string("[0]") : elementAt(outputs + j));
  };
  if (split == nullptr) {
    for (std::size_t j = 0; j < data; ++j) input(j);
  } else {
    for (const std::size_t source : split->elementSources) {
      if (source >= data) {
        out += separator;
        out += "term" + std::to_string(source - data);
      } else if (scalar_[source]) {
        out += separator;
        out += "s" + std::to_string(source);
      } else {
        input(source);
      }
      separator = ", ";
    }
  }
  out += ");\n";
}

// The outputs: each written to its element, or, in a reduction, the first added to the
// partial and the others or-ed into their flags.
void Writer::appendOutputWrites(std::string& out) {
  const bool integerValue = reduces() && function_.outputs.front()->resultClass != hvDouble &&
                            function_.outputs.front()->resultClass != hvSingle;
  for (std::size_t index = 0; index < function_.outputs.size(); ++index) {
    const std::string name = "v" + std::to_string(index);
    if (reduces()) {
      const hvClassID valueClass = function_.outputs[index]->resultClass;
      out += index == 0 && complexValue()
                 ? complexAdd(layout_.reduction, name, typeOf(valueClass, hvReal).name)
             : index == 0 ? indexed(layout_.reduction)
                                ? indexedAdd(layout_.reduction, name, integerValue)
                                : accumulatorAdd(layout_.reduction, name, integerValue)
                          : "    f" + std::to_string(index) + " |= (ulong)" + name + ";\n";
      continue;
    }
    out += "        out" + std::to_string(index) + elementAt(index) + " = " + name + ";\n";
  }
}

// A reduction's loop closed, its partial finished and stored with its flags.
void Writer::appendReductionTail(std::string& out) {
  const Reduction& reduction = layout_.reduction;
  out += "    }\n";
  if (complexValue()) {
    out += complexEnd(reduction);
  } else if (reduction.kind == ReductionKind::sum && !reduction.sequential) {
    out += "    rd_flush_run(&acc, &run);\n    rd_carry_sum(&acc);\n";
  }
  out += "    partials[r] = acc;\n";
  const std::string flagCount = std::to_string(function_.outputs.size() - 1);
  for (std::size_t o = 1; o < function_.outputs.size(); ++o) {
    out += "    flags[r * " + flagCount + " + " + std::to_string(o - 1) + "] = f" +
           std::to_string(o) + ";\n";
  }
}

KernelSource Writer::write() {
  KernelSource source;
  source.target = Target::opencl;
  source.openmp = false;
  source.layout = layout_;

  // Closures of scalar inputs only are computed once per work group.
  ScalarTerms split;
  const bool splitTerms = !layout_.shaped() &&
                          std::find(scalar_.begin(), scalar_.end(), true) != scalar_.end() &&
                          splitScalarTerms(function_, scalar_, split);

  // The functions, then the kernel that calls them.
  std::string kernel;
  kernel.reserve(5000);
  if (splitTerms) {
    appendFunction(kernel, split.terms, "_terms");
    appendFunction(kernel, split.elements, "_elements");
  } else {
    appendFunction(kernel, function_, "_elements");
  }
  kernel += "__kernel void ";
  kernel += kNamePlaceholder;
  kernel += "(const ulong n";
  std::string partialType;
  if (reduces()) partialType = appendReductionParameters(kernel);
  appendArrayParameters(kernel, source);
  if (reduces()) {
    appendReductionHead(kernel, partialType);
  } else {
    kernel += ")\n{\n";
    if (splitTerms) appendTerms(kernel, split);
    kernel += kElementOfItem;
    if (layout_.shaped()) appendShapedOffsets(kernel);
  }
  appendElementCall(kernel, splitTerms ? &split : nullptr);
  appendOutputWrites(kernel);
  if (reduces()) {
    appendReductionTail(kernel);
  } else {
    kernel += "    }\n";
  }
  kernel += "}\n";

  std::string shared;
  if (usesDouble_) shared += kOpenClFp64Line;
  shared += options_.elementLibrary.empty() ? referenceLibrary(Target::opencl)
                                            : std::string_view(options_.elementLibrary);
  shared += reductionText_;
  shared += kOpenClKernelSeparator;
  // The key is that of the text with the name's placeholders; the name is derived from it.
  const std::size_t kernelStart = shared.size();
  source.text = std::move(shared);
  source.text += kernel;
  source.key = kernelKey(source.text);
  source.name = std::string(kNamePrefix) + source.key;
  for (std::size_t at = source.text.find(kNamePlaceholder, kernelStart); at != std::string::npos;
       at = source.text.find(kNamePlaceholder, at + source.name.size())) {
    source.text.replace(at, kNamePlaceholder.size(), source.name);
  }
  return source;
}

}  // namespace

KernelSource writeOpenClKernel(const SimpleFunction& function, const KernelOptions& options,
                               const std::vector<bool>& scalar, const KernelLayout& layout) {
  return Writer(function, options, scalar, layout).write();
}

}  // namespace gpucompiler::kernels::detail
