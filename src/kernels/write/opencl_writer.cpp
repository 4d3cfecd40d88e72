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
  if (reduction.kind != ReductionKind::sum) return "Truth";
  return reduction.sequential ? "RunningPair_" + part : "ComplexSum";
}

std::string complexStart(const Reduction& reduction) {
  if (reduction.kind == ReductionKind::max || reduction.kind == ReductionKind::min) {
    return "    acc.re = 0;\n    acc.im = 0;\n    acc.mag = 0;\n    acc.leadRe = 0;\n"
           "    acc.leadIm = 0;\n    acc.state = 0;\n    acc.at = 0;\n    acc.nanAt = 0;\n"
           "    acc.leadAt = 0;\n";
  }
  if (reduction.kind != ReductionKind::sum) {
    return reduction.kind == ReductionKind::all ? "    acc.value = 1;\n" : "    acc.value = 0;\n";
  }
  if (reduction.sequential) return "    acc.re = 0;\n    acc.im = 0;\n";
  return "    rd_clear_sum(&acc.re);\n    rd_clear_sum(&acc.im);\n    SumRun run, runIm;\n"
         "    run.group = 0;\n    run.low = 0;\n    run.high = 0;\n    runIm = run;\n";
}

std::string complexAdd(const Reduction& reduction, const std::string& v, std::string_view part) {
  const std::string re = v + ".x", im = v + ".y";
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
  bool reduces() const;
  bool complexValue() const;
  std::string elementAt(std::size_t array) const;
  std::string appendReductionParameters(TextWriter& out);
  void appendArrayParameters(TextWriter& out, KernelSource& source);
  void appendReductionHead(TextWriter& out, const std::string& partialType);
  void appendShapedOffsets(TextWriter& out);
  void appendInputReads(TextWriter& out, const KernelSource& source);
  void appendStatements(TextWriter& out);
  void appendOutputWrites(TextWriter& out);
  void appendReductionTail(TextWriter& out);

  const SimpleFunction& function_;
  const KernelOptions& options_;
  const std::vector<bool>& scalar_;
  const KernelLayout& layout_;
  std::vector<std::string> names_;
  VarNamer namer_;
  bool usesDouble_ = false;
  std::string reductionText_;  // a reduction's structs and adds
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

// True when the kernel reduces along a line rather than writing every element.
bool Writer::reduces() const { return layout_.reduction.kind != ReductionKind::none; }

// True when the reduced value is complex.
bool Writer::complexValue() const {
  const Closure& value = *function_.outputs.front();
  return reduces() && value.resultComplexity != hvReal && value.resultClass != hvLogical;
}

// The subscript of an array's element: its own offset in a shaped kernel, else [i].
std::string Writer::elementAt(std::size_t array) const {
  return layout_.shaped() && !reduces() ? "[at[" + std::to_string(array) + "]]"
                                        : std::string("[i]");
}

// A reduction's partials and flags parameters; gives the type of a partial and keeps the
// reduction's structs and adds for the shared text.
std::string Writer::appendReductionParameters(TextWriter& out) {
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
void Writer::appendArrayParameters(TextWriter& out, KernelSource& source) {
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
void Writer::appendReductionHead(TextWriter& out, const std::string& partialType) {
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
}

// A shaped kernel's index taken apart into the dimensions, and every array's offset.
void Writer::appendShapedOffsets(TextWriter& out) {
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

// Every data input read into its variable, a scalar from its only element.
void Writer::appendInputReads(TextWriter& out, const KernelSource& source) {
  std::size_t index = 0;
  for (const auto& data : function_.dataInputs) {
    const Argument& argument = source.arguments[function_.outputs.size() + index];
    const OpenClType& type = checkedType(data->classID, data->complexity);
    out += "    const ";
    out += type.name;
    out += ' ';
    out += namer_.nameOf(data.get());
    const std::string element =
        "in" + std::to_string(index) +
        (argument.scalar ? "[0]" : elementAt(function_.outputs.size() + index));
    // A logical element of a host's buffer may be any non-zero byte.
    out +=
        type.suffix == "logical" ? " = (uchar)(" + element + " != 0);\n" : " = " + element + ";\n";
    ++index;
  }
}

// One variable per closure, a conversion or a call.
void Writer::appendStatements(TextWriter& out) {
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
}

// The outputs: each written to its element, or, in a reduction, the first added to the
// partial and the others or-ed into their flags.
void Writer::appendOutputWrites(TextWriter& out) {
  const bool integerValue = reduces() && function_.outputs.front()->resultClass != hvDouble &&
                            function_.outputs.front()->resultClass != hvSingle;
  std::size_t index = 0;
  for (const auto& output : function_.outputs) {
    if (reduces()) {
      const std::string name = namer_.nameOf(output.get());
      out += index == 0 && complexValue()
                 ? complexAdd(layout_.reduction, name, typeOf(output->resultClass, hvReal).name)
             : index == 0 ? indexed(layout_.reduction)
                                ? indexedAdd(layout_.reduction, name, integerValue)
                                : accumulatorAdd(layout_.reduction, name, integerValue)
                          : "    f" + std::to_string(index) + " |= (ulong)" + name + ";\n";
      ++index;
      continue;
    }
    out += "    out";
    out += std::to_string(index);
    out += elementAt(index++);
    out += " = ";
    out += namer_.nameOf(output.get());
    out += ";\n";
  }
}

// A reduction's loop closed, its partial finished and stored with its flags.
void Writer::appendReductionTail(TextWriter& out) {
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
    std::string partialType;
    if (reduces()) partialType = appendReductionParameters(out);
    appendArrayParameters(out, source);
    if (reduces()) {
      appendReductionHead(out, partialType);
    } else {
      out += ")\n{\n    const size_t i = get_global_id(0);\n    if (i >= n) return;\n";
      if (layout_.shaped()) appendShapedOffsets(out);
    }
    appendInputReads(out, source);
    appendStatements(out);
    appendOutputWrites(out);
    if (reduces()) appendReductionTail(out);
    out += "}\n";
  }

  std::string shared;
  if (usesDouble_) shared += kOpenClFp64Line;
  shared += options_.elementLibrary.empty() ? referenceLibrary(Target::opencl)
                                            : std::string_view(options_.elementLibrary);
  shared += reductionText_;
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
