/*
 * Turns a function's graph of closures into the text of one OpenCL C kernel, with the argument
 * list a caller needs to bind its buffers. Writer::write numbers the nodes, checks the handles,
 * then writes the parameters, the input loads, one statement per closure and the output stores.
 * Each class passes through typeOf once, which refuses what OpenCL C cannot express; later lookups
 * rely on that. Statements are either calls of element functions or class conversions, and both
 * note whether double precision is used. Only when the body is complete are the shared text and
 * the kernel's name, a hash of everything else, put in front of it.
 */
#include "kernels/opencl_writer.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "codegen/render_input.hpp"
#include "codegen/text_writer.hpp"
#include "codegen/var_namer.hpp"
#include "expression/input_access.hpp"

namespace gpucompiler::kernels::detail {

namespace {

using gpucompiler::detail::TextWriter;
using gpucompiler::detail::VarNamer;

// Rows by class; the logical class has one type whatever the complexity.
struct TypeRow {
  // Taken for hvReal; any other complexity takes the second column.
  OpenClType real;
  OpenClType complex;
};
// The row is the class ID minus kFirstClass, so the order must follow hvClassID. An empty name
// marks a class without an OpenCL type. Suffixes tell apart classes that share a type: logical and
// uint8 are both uchar.
const TypeRow kTypes[] = {
    {{"uchar", "logical", 1, false, false, false}, {"uchar", "logical", 1, false, false, false}},
    {{}, {}},
    {{}, {}},
    {{"double", "double", 8, true, false, false}, {"double2", "cdouble", 16, true, true, false}},
    {{"float", "single", 4, false, false, false}, {"float2", "csingle", 8, false, true, false}},
    {{"char", "int8", 1, false, false, true}, {"char2", "cint8", 2, false, true, true}},
    {{"uchar", "uint8", 1, false, false, true}, {"uchar2", "cuint8", 2, false, true, true}},
    {{"short", "int16", 2, false, false, true}, {"short2", "cint16", 4, false, true, true}},
    {{"ushort", "uint16", 2, false, false, true}, {"ushort2", "cuint16", 4, false, true, true}},
    {{"int", "int32", 4, false, false, true}, {"int2", "cint32", 8, false, true, true}},
    {{"uint", "uint32", 4, false, false, true}, {"uint2", "cuint32", 8, false, true, true}},
    {{"long", "int64", 8, false, false, true}, {"long2", "cint64", 16, false, true, true}},
    {{"ulong", "uint64", 8, false, false, true}, {"ulong2", "cuint64", 16, false, true, true}},
};
constexpr std::int32_t kFirstClass = hvLogical;

// The kinds of class an operation of the reference library is defined for.
enum Kind : unsigned {
  // Single bits, so that a form can list several kinds in one mask and a test is one bitwise and.
  kLogical = 1U,
  kFloating = 2U,  // double, single
  kComplex = 4U,   // complex double, complex single
  kInteger = 8U,   // int8 to uint64
};
// Logical is left out, so arithmetic on logical inputs is refused unless a form adds kLogical
// itself.
constexpr unsigned kAllNumbers = kFloating | kComplex | kInteger;

// An operation may have several rows, as "complex" does with one and with two inputs; a closure
// needs to match just one of them.
struct Forms {
  std::string_view operation;
  std::size_t arity;
  unsigned kinds;
};

// The element functions of the reference library: each for the listed kinds of class, all of
// its inputs of one class.
constexpr Forms kForms[] = {
    {"plus", 2, kAllNumbers},
    {"minus", 2, kAllNumbers},
    {"times", 2, kAllNumbers},
    {"rdivide", 2, kAllNumbers},
    {"ldivide", 2, kAllNumbers},
    {"power", 2, kAllNumbers},
    {"uminus", 1, kAllNumbers},
    {"uplus", 1, kAllNumbers},
    {"mod", 2, kFloating | kInteger},
    {"rem", 2, kFloating | kInteger},
    {"max", 2, kFloating | kInteger},
    {"min", 2, kFloating | kInteger},
    {"atan2", 2, kFloating},
    {"hypot", 2, kFloating},
    {"abs", 1, kAllNumbers},
    {"sign", 1, kAllNumbers},
    {"sqrt", 1, kFloating | kComplex},
    {"exp", 1, kFloating | kComplex},
    {"log", 1, kFloating | kComplex},
    {"log2", 1, kFloating | kComplex},
    {"log10", 1, kFloating | kComplex},
    {"sin", 1, kFloating | kComplex},
    {"cos", 1, kFloating | kComplex},
    {"tan", 1, kFloating | kComplex},
    {"asin", 1, kFloating | kComplex},
    {"acos", 1, kFloating | kComplex},
    {"atan", 1, kFloating | kComplex},
    {"sinh", 1, kFloating | kComplex},
    {"cosh", 1, kFloating | kComplex},
    {"tanh", 1, kFloating | kComplex},
    {"floor", 1, kAllNumbers},
    {"ceil", 1, kAllNumbers},
    {"round", 1, kAllNumbers},
    {"fix", 1, kAllNumbers},
    {"real", 1, kAllNumbers},
    {"imag", 1, kAllNumbers},
    {"conj", 1, kAllNumbers},
    {"angle", 1, kAllNumbers},
    {"eq", 2, kLogical | kAllNumbers},
    {"ne", 2, kLogical | kAllNumbers},
    {"lt", 2, kLogical | kAllNumbers},
    {"le", 2, kLogical | kAllNumbers},
    {"gt", 2, kLogical | kAllNumbers},
    {"ge", 2, kLogical | kAllNumbers},
    {"and", 2, kLogical | kAllNumbers},
    {"or", 2, kLogical | kAllNumbers},
    {"xor", 2, kLogical | kAllNumbers},
    {"not", 1, kLogical | kAllNumbers},
    {"isnan", 1, kLogical | kAllNumbers},
    {"isinf", 1, kLogical | kAllNumbers},
    {"isfinite", 1, kLogical | kAllNumbers},
    {"complex", 1, kFloating | kComplex},
    {"complex", 2, kFloating},
};

// The logical test comes first because a logical type has isInteger false and would otherwise
// count as floating. A complex integer class gives 0, which matches no mask.
unsigned kindOf(const OpenClType& type) {
  if (type.suffix == "logical") return kLogical;
  if (type.isInteger) return type.isComplex ? 0U : kInteger;
  return type.isComplex ? kComplex : kFloating;
}

std::string describe(const char* what, const std::string& node) {
  return std::string("gpucompiler: ") + what + " (" + node + ")";
}

// The type of a class the writer has accepted already.
const OpenClType& checkedType(hvClassID classID, hvComplexity complexity) {
  // A null here means a class skipped typeOf, which is an error in the writer and not in the
  // caller's function, hence logic_error.
  const OpenClType* type = openClType(classID, complexity);
  if (type == nullptr) {
    throw std::logic_error("gpucompiler: a class without an OpenCL type was not refused");
  }
  return *type;
}

// The type of an input: a literal is a double.
const OpenClType& inputType(const Input& input) {
  return checkedType(getInputClass(input), getInputComplexity(input));
}

// 32 hex digits identifying the text: FNV-1a in two lanes of 64 bits.
std::string hashKey(std::string_view shared, std::string_view kernel) {
  // The lanes start from different values and multiply by different constants, so the same bytes
  // give two separate 64-bit results.
  std::uint64_t lanes[2] = {0xcbf29ce484222325ULL, 0x6c62272e07bb0142ULL};
  constexpr std::uint64_t kPrimes[2] = {0x100000001b3ULL, 0x9e3779b97f4a7c15ULL};
  for (const std::string_view part : {shared, kernel}) {
    for (const char c : part) {
      for (int lane = 0; lane < 2; ++lane) {
        // The cast stops a negative char from being sign-extended, which would make the key depend
        // on the platform's char. The product wraps modulo 2^64.
        lanes[lane] = (lanes[lane] ^ static_cast<unsigned char>(c)) * kPrimes[lane];
      }
    }
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string key;
  for (const std::uint64_t lane : lanes) {
    // Highest four bits first and leading zeros kept: 16 digits a lane, so the key's length is
    // fixed.
    for (int shift = 60; shift >= 0; shift -= 4) key += kDigits[(lane >> shift) & 0xFU];
  }
  return key;
}

// Serves one kernel: write() fills the numbering and the double-precision flag, and nothing resets
// them. The function and options are held by reference and must outlive the object.
class Writer {
 public:
  Writer(const SimpleFunction& function, const KernelOptions& options)
      : function_(function), options_(options), namer_(names_) {}

  KernelSource write();

 private:
  const OpenClType& typeOf(hvClassID classID, hvComplexity complexity, const void* node);
  void checkHandles();
  void checkForms(const Closure& closure);
  void appendCall(TextWriter& out, const Closure& closure);
  void appendConversion(TextWriter& out, const Closure& closure, const OpenClType& to);
  void appendValue(TextWriter& out, const Input& input);

  const SimpleFunction& function_;
  const KernelOptions& options_;
  // Declared before namer_, which is constructed from it: members are initialized in order of
  // declaration.
  std::vector<std::string> names_;
  VarNamer namer_;
  // Only ever raised while the body is written, and read once the body is finished.
  bool usesDouble_ = false;
};

// The gate for every output, data input and closure. It also raises usesDouble_, so a double that
// appears only as a buffer's type still turns on double precision.
const OpenClType& Writer::typeOf(hvClassID classID, hvComplexity complexity, const void* node) {
  const OpenClType* type = openClType(classID, complexity);
  if (type == nullptr) {
    throw std::invalid_argument(describe(
        ("class " + std::to_string(classID) + " has no OpenCL type").c_str(), namer_.nameOf(node)));
  }
  // A caller's own element library may define complex integer functions, so this applies to the
  // reference library alone.
  if (type->isComplex && type->isInteger && options_.elementLibrary.empty()) {
    throw std::invalid_argument(describe(("the reference element library has no complex " +
                                          std::string(type->suffix.substr(1)) + " class")
                                             .c_str(),
                                         namer_.nameOf(node)));
  }
  usesDouble_ = usesDouble_ || type->isDouble;
  return *type;
}

void Writer::checkHandles() {
  for (const auto& data : function_.dataInputs) {
    if (!data) throw std::invalid_argument("gpucompiler: a data input of the function is empty");
  }
  for (const auto& closure : function_.closures) {
    if (!closure) throw std::invalid_argument("gpucompiler: a closure of the function is empty");
  }
  // A second loop, because it dereferences every closure and the one above has by now shown that
  // none is empty.
  for (const auto& closure : function_.closures) {
    for (const Input& input : closure->inputs) {
      if (gpucompiler::detail::addressOf(input) == nullptr) {
        // The closure is numbered, so the message can name it.
        throw std::invalid_argument("gpucompiler: an input of closure " +
                                    namer_.nameOf(closure.get()) + " holds an empty handle");
      }
    }
  }
  for (const auto& scalar : options_.scalarInputs) {
    if (!scalar) throw std::invalid_argument("gpucompiler: a scalar input is an empty handle");
    // Compares handles, not contents: an equal but separate input object is not accepted.
    const bool found = std::any_of(function_.dataInputs.begin(), function_.dataInputs.end(),
                                   [&](const auto& data) { return data.get() == scalar.get(); });
    if (!found) {
      throw std::invalid_argument(
          "gpucompiler: a scalar input is not a data input of the function");
    }
  }
}

// Passes silently if some form fits. Otherwise it throws one of two messages, depending on whether
// the operation's name is known at all.
void Writer::checkForms(const Closure& closure) {
  const std::string_view operation = closure.operation.name;
  bool named = false;
  for (const Forms& forms : kForms) {
    if (forms.operation != operation) continue;
    named = true;
    // Goes on instead of failing, since a later row may have the right arity. No row has arity 0,
    // so a closure without inputs never reaches front() below.
    if (forms.arity != closure.inputs.size()) continue;
    const OpenClType& first = inputType(closure.inputs.front());
    const bool sameClass =
        std::all_of(closure.inputs.begin(), closure.inputs.end(),
                    [&](const Input& input) { return inputType(input).suffix == first.suffix; });
    // Two int32 inputs have kind 8: "plus" has the mask 14, and 8 & 14 is 8, so it passes; "atan2"
    // has the mask 2, and 8 & 2 is 0, so it is refused.
    if (sameClass && (kindOf(first) & forms.kinds) != 0) return;
  }
  std::string classes;
  for (const Input& input : closure.inputs) {
    classes += classes.empty() ? "" : ", ";
    classes += inputType(input).suffix;
  }
  const std::string& node = namer_.nameOf(&closure);
  if (!named) {
    throw std::invalid_argument("gpucompiler: the reference element library has no operation \"" +
                                closure.operation.name + "\" (" + node + ")");
  }
  throw std::invalid_argument("gpucompiler: the reference element library has no \"" +
                              closure.operation.name + "\" of (" + classes + ") (" + node +
                              "); normalizeAll gives each input the class its operation requires");
}

void Writer::appendValue(TextWriter& out, const Input& input) {
  // A literal is written as a double, so it needs double precision even when no buffer holds one.
  if (gpucompiler::detail::kindOf(input) == gpucompiler::detail::kLiteralInput) usesDouble_ = true;
  gpucompiler::detail::appendInput(out, namer_, input);
}

// An ordinary statement calls the element function named after the operation and the classes of
// its inputs, since OpenCL C has no overloading.
void Writer::appendCall(TextWriter& out, const Closure& closure) {
  // The functions of a caller's own library are not known here, so its calls are written
  // unchecked.
  if (options_.elementLibrary.empty()) checkForms(closure);
  // Two single inputs of "times" give times_single_single(a, b), with a and b standing for the
  // operands' text.
  out += closure.operation.name;
  for (const Input& input : closure.inputs) {
    const OpenClType& type = inputType(input);
    usesDouble_ = usesDouble_ || type.isDouble;
    out += '_';
    out += type.suffix;
  }
  out += '(';
  std::string_view separator;
  for (const Input& input : closure.inputs) {
    out += separator;
    appendValue(out, input);
    separator = ", ";
  }
  out += ')';
}

// A class conversion as OpenCL's own conversions, with the meaning of the C++ library's convert:
// floating point to an integer class rounds halves away from zero and saturates (NaN gives 0),
// integer classes saturate, any non-zero value is a true logical.
void Writer::appendConversion(TextWriter& out, const Closure& closure, const OpenClType& to) {
  // From here on only this operand matters; the target is the closure's result type.
  const Input& converted = gpucompiler::detail::convertedInput(namer_, closure);
  const OpenClType& from = inputType(converted);
  usesDouble_ = usesDouble_ || from.isDouble;

  // Rendered once into a string because a complex operand's text is needed twice, for .x and for
  // .y.
  std::string value;
  {
    TextWriter text(value);
    const bool literal =
        gpucompiler::detail::kindOf(converted) == gpucompiler::detail::kLiteralInput;
    // A literal is a double; OpenCL's overloaded conversions need to see it as one.
    if (literal) text += "((double)";
    appendValue(text, converted);
    if (literal) text += ')';
  }
  // The name alone is not enough: uint8 to logical is uchar to uchar, yet 200 must become 1.
  if (from.name == to.name && from.suffix == to.suffix) {
    out += value;
    return;
  }
  const bool toLogical = to.suffix == "logical";
  // An OpenCL C comparison of scalars gives 0 or 1, so the result is a normalized logical. NaN
  // differs from 0 and gives 1. A complex value is true if either part is.
  if (toLogical) {
    out += "(uchar)(";
    out += value;
    out += from.isComplex ? ".x != 0 || " + value + ".y != 0)" : " != 0)";
    return;
  }

  // The element type of the target and the real-valued conversion into it.
  const OpenClType& toReal = checkedType(closure.resultClass, hvReal);
  // Writes the conversion of one real value, used for a whole real operand or one part of a
  // complex one. Double 2.5 to int8 becomes convert_char_sat(round(2.5)), which is 3; int32 300 to
  // uint8 becomes convert_uchar_sat(300), which is 255.
  auto appendReal = [&](const std::string& x) {
    // Without round, a floating value would be truncated toward zero by the conversion; integer
    // and logical sources have no fraction to round.
    const bool rounds = !from.isInteger && from.suffix != "logical" && toReal.isInteger;
    out += "convert_";
    out += toReal.name;
    // OpenCL C has saturating conversions for integer targets only.
    if (toReal.isInteger) out += "_sat";
    out += '(';
    if (rounds) out += "round(";
    out += x;
    if (rounds) out += ')';
    out += ')';
  };
  // An integer target goes part by part through appendReal, giving for cint8
  // (char2)(convert_char_sat(round(v.x)), convert_char_sat(round(v.y))). A floating target needs
  // neither rounding nor saturation, so one vector conversion such as convert_float2(v) does.
  if (from.isComplex && to.isComplex) {
    if (toReal.isInteger) {
      out += '(';
      out += to.name;
      out += ")(";
      appendReal(value + ".x");
      out += ", ";
      appendReal(value + ".y");
      out += ')';
      return;
    }
    out += "convert_";
    out += to.name;
    out += '(';
    out += value;
    out += ')';
    return;
  }
  if (to.isComplex) {  // a real value with a zero imaginary part
    out += '(';
    out += to.name;
    out += ")(";
    appendReal(value);
    out += ", 0)";
    return;
  }
  appendReal(from.isComplex ? value + ".x" : value);  // a complex value keeps its real part
}

// The order matters: numbering comes before the checks because their messages name nodes, and the
// body comes before the shared text because only the finished body shows whether double precision
// is needed.
KernelSource Writer::write() {
  namer_.assignNumbers(function_.dataInputs, function_.closures);
  checkHandles();

  KernelSource source;
  source.target = Target::opencl;
  source.openmp = false;

  // Begins at the parameter list, since the kernel's name is derived from this very text.
  std::string kernel;
  kernel.reserve(5000);
  {
    TextWriter out(kernel);
    out += "(const ulong n";
    std::size_t index = 0;
    // Outputs come before inputs, in the signature and in source.arguments alike. The leading n
    // has no entry there, so entry k is kernel parameter k + 1.
    for (const auto& output : function_.outputs) {
      const OpenClType& type = typeOf(output->resultClass, output->resultComplexity, output.get());
      out += ", __global ";
      out += type.name;
      out += "* out";
      out += std::to_string(index++);
      source.arguments.push_back({true, output, std::string(type.name), type.size, false});
    }
    index = 0;
    for (const auto& data : function_.dataInputs) {
      const OpenClType& type = typeOf(data->classID, data->complexity, data.get());
      out += ", __global const ";
      out += type.name;
      out += "* in";
      out += std::to_string(index++);
      const bool scalar = std::any_of(options_.scalarInputs.begin(), options_.scalarInputs.end(),
                                      [&](const auto& s) { return s.get() == data.get(); });
      source.arguments.push_back({false, data, std::string(type.name), type.size, scalar});
    }
    // The global size may exceed n, for instance when rounded up to a work-group multiple: with n
    // = 1000 and 1024 items, items 1000 to 1023 return before touching a buffer.
    out += ")\n{\n    const size_t i = get_global_id(0);\n    if (i >= n) return;\n";

    index = 0;
    for (const auto& data : function_.dataInputs) {
      // The outputs take the first entries, so with 2 outputs data input 0 is entry 2.
      const Argument& argument = source.arguments[function_.outputs.size() + index];
      const OpenClType& type = checkedType(data->classID, data->complexity);
      out += "    const ";
      out += type.name;
      out += ' ';
      out += namer_.nameOf(data.get());
      // A scalar input is read at element 0 by every work item, so its buffer needs just one
      // element.
      const std::string element = "in" + std::to_string(index) + (argument.scalar ? "[0]" : "[i]");
      // A logical element of a host's buffer may be any non-zero byte.
      out += type.suffix == "logical" ? " = (uchar)(" + element + " != 0);\n"
                                      : " = " + element + ";\n";
      ++index;
    }

    // Each statement declares a constant that later ones use by name, so a closure must stand
    // after the closures it reads.
    for (const auto& closure : function_.closures) {
      // Intermediate results are not arguments, so this is the first time their classes are
      // checked.
      const OpenClType& type =
          typeOf(closure->resultClass, closure->resultComplexity, closure.get());
      out += "    const ";
      out += type.name;
      out += ' ';
      out += namer_.nameOf(closure.get());
      out += " = ";
      if (gpucompiler::detail::isConversion(*closure)) {
        appendConversion(out, *closure, type);
      } else {
        appendCall(out, *closure);
      }
      out += ";\n";
    }

    index = 0;
    // Stored after every load and statement, so within a work item an output sharing an input's
    // buffer cannot change a value still to be read.
    for (const auto& output : function_.outputs) {
      out += "    out";
      out += std::to_string(index++);
      out += "[i] = ";
      out += namer_.nameOf(output.get());
      out += ";\n";
    }
    out += "}\n";
  }

  std::string shared;
  // The definition has to stand before the element library, whose double-precision part depends on
  // it.
  if (usesDouble_) shared += kOpenClFp64Line;
  shared += options_.elementLibrary.empty() ? openClElementLibrary()
                                            : std::string_view(options_.elementLibrary);
  shared += kOpenClKernelSeparator;
  shared += "__kernel void ";
  // The hash covers all the text except the name, so equal kernels get equal names, and a change
  // to the library or to the double-precision line changes the name too.
  source.key = hashKey(shared, kernel);
  source.name = "gpucompiler_" + source.key;
  source.text = std::move(shared);
  // The shared text ends in "__kernel void " and the body starts with "(", so the name fits
  // exactly between them.
  source.text += source.name;
  source.text += kernel;
  return source;
}

}  // namespace

// The pointer refers to the static table, so callers may keep it and must not free it.
const OpenClType* openClType(hvClassID classID, hvComplexity complexity) noexcept {
  const std::int32_t row = static_cast<std::int32_t>(classID) - kFirstClass;
  // Classes numbered below logical give a negative row, and those past the last row are cut off as
  // well.
  if (row < 0 || row >= static_cast<std::int32_t>(std::size(kTypes))) return nullptr;
  const TypeRow& types = kTypes[row];
  const OpenClType& type = complexity == hvReal ? types.real : types.complex;
  return type.name.empty() ? nullptr : &type;
}

// A fresh Writer for each call, so no numbering or double-precision flag carries over from one
// kernel to the next.
KernelSource writeOpenClKernel(const SimpleFunction& function, const KernelOptions& options) {
  return Writer(function, options).write();
}

}  // namespace gpucompiler::kernels::detail
