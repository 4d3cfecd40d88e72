#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "codegen/render_input.hpp"
#include "codegen/statement.hpp"
#include "codegen/text_writer.hpp"
#include "codegen/type_tables.hpp"
#include "codegen/typed_function_writer.hpp"
#include "expression/address_table.hpp"
#include "expression/input_access.hpp"
#include "expression/node_identity.hpp"
#include "gpucompiler/kernels/kernel_source.hpp"
#include "kernels/element_library.hpp"
#include "kernels/kernel_text.hpp"
#include "kernels/opencl_writer.hpp"

namespace gpucompiler::kernels {

namespace {

using gpucompiler::detail::TypeNameLookup;

using detail::kNamePlaceholder;
using detail::kNamePrefix;
// Names a thread keeps formatted between calls; larger functions format the rest each time.
constexpr std::size_t kKeptNames = std::size_t{1} << 18;

[[noreturn]] void reject(const std::string& what) { detail::rejectKernel(what); }

std::string varName(std::size_t number) { return "var" + std::to_string(number); }

// An operation name in quotes for a message, cut after 64 bytes (at a character boundary), so
// that a huge name is not copied into every message about it.
std::string quoted(const std::string& name) {
  constexpr std::size_t kShown = 64;
  if (name.size() <= kShown) return '"' + name + '"';
  std::size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return '"' + name.substr(0, cut) + "\u2026\"";
}

const char* className(hvClassID classID) {
  static const char* const names[] = {"logical", "unknown", "unknown", "double", "single",
                                      "int8",    "uint8",   "int16",   "uint16", "int32",
                                      "uint32",  "int64",   "uint64"};
  return classID >= 3 && classID <= 15 ? names[classID - 3] : "unknown";
}

bool hasType(hvClassID classID) { return classID == hvLogical || (classID >= 6 && classID <= 15); }
bool isIntegerClass(hvClassID classID) { return classID >= hvInt8 && classID <= hvUInt64; }
bool isComplex(hvClassID classID, hvComplexity complexity) {
  return complexity != hvReal && classID != hvLogical;  // logical values have one type
}

std::size_t elementSize(hvClassID classID, hvComplexity complexity) {
  static const std::size_t sizes[] = {sizeof(bool), 0, 0, 8, 4, 1, 1, 2, 2, 4, 4, 8, 8};
  if (classID < 3 || classID > 15) return 0;
  const std::size_t size = sizes[classID - 3];
  return isComplex(classID, complexity) ? 2 * size : size;
}

// Rejects a node whose class has no type in the kernel's language (the type names are the
// core's, whichever element library is used), and with the reference library a complex value of
// an integer class: only double and single have complex values. `node` names it for the message.
template <class Name>
void checkClass(const Name& node, hvClassID classID, hvComplexity complexity, bool reference) {
  if (!hasType(classID)) {
    reject(node() + " has class " + std::to_string(classID) +
           ", which has no type in the kernel's language");
  }
  if (reference && isComplex(classID, complexity) && isIntegerClass(classID)) {
    reject(node() + " is complex " + className(classID) +
           ", which the element library does not support: only double and single have complex "
           "values");
  }
}

// The class and complexity of an input's node, without a call into the core per input.
struct InputType {
  hvClassID classID;
  hvComplexity complexity;
};
InputType typeOf(const Input& input) {
  if (const Closure* c = gpucompiler::detail::closureOf(input)) {
    return {c->resultClass, c->resultComplexity};
  }
  if (const Data* d = gpucompiler::detail::dataOf(input)) return {d->classID, d->complexity};
  return {hvDouble, hvReal};  // a literal
}

// What the checks found out about the function.
struct Survey {
  bool anyComplex = false;   // some node has a complex type
  bool anyReserved = false;  // some operation name is a reserved word
};

// Looks operation names up, remembering the last: neighbouring closures often share theirs.
class NameLookup {
 public:
  const detail::NameInfo& operator()(const std::string& name) {
    if (!valid_ || name != last_) {
      info_ = detail::lookUpName(name);
      last_ = name;
      valid_ = true;
    }
    return info_;
  }

 private:
  std::string last_;
  detail::NameInfo info_{};
  bool valid_ = false;
};

// The checks of one closure against the reference library.
template <class Name>
void checkOperation(const Closure& closure, const detail::NameInfo& name, const Name& node) {
  // Quoted only for a message: most closures pass.
  const auto op = [&closure] { return quoted(closure.operation.name); };
  if (name.operation == nullptr) {
    reject(node() + " calls " + op() + ", which the element library does not define");
  }
  const std::size_t count = closure.inputs.size();
  if (count < name.operation->minInputs || count > name.operation->maxInputs) {
    reject(node() + " calls " + op() + " with " + std::to_string(count) +
           " inputs; the element library's " + op() + " takes " +
           std::to_string(name.operation->minInputs) +
           (name.operation->maxInputs != name.operation->minInputs
                ? " or " + std::to_string(name.operation->maxInputs)
                : std::string()));
  }
  hvClassID integerClass = hvLogical;
  for (const Input& input : closure.inputs) {
    const InputType type = typeOf(input);
    if (!name.operation->takesComplex && isComplex(type.classID, type.complexity)) {
      std::string message = node();
      message += " applies " + op() + " to a complex value, which the element library's ";
      message += op();
      message += " does not take";
      reject(message);
    }
    if (name.operation->oneIntegerClass && isIntegerClass(type.classID)) {
      if (integerClass != hvLogical && integerClass != type.classID) {
        reject(node() + " applies " + op() + " to " + className(integerClass) + " and " +
               className(type.classID) + " values, which do not combine");
      }
      integerClass = type.classID;
    }
  }
}

// The checks of the data inputs; true if one is complex.
bool surveyData(const SimpleFunction& f, bool reference) {
  bool anyComplex = false;
  for (std::size_t j = 0; j < f.dataInputs.size(); ++j) {
    const Data* data = f.dataInputs[j].get();
    if (data == nullptr) reject("dataInputs[" + std::to_string(j) + "] is an empty handle");
    anyComplex = anyComplex || isComplex(data->classID, data->complexity);
    checkClass([j] { return varName(j + 1) + " (a Data)"; }, data->classID, data->complexity,
               reference);
  }
  return anyComplex;
}

void rejectEmptyInputs(const Closure& closure, const std::string& node) {
  for (std::size_t i = 0; i < closure.inputs.size(); ++i) {
    if (gpucompiler::detail::addressOf(closure.inputs[i]) == nullptr) {
      reject("input " + std::to_string(i) + " of " + node + " (" + quoted(closure.operation.name) +
             ") is an empty handle");
    }
  }
}

// Rejects an input of a closure that is not in the function's lists, which the text could not
// name: a host may have edited dataInputs or closures after the function was made.
template <class Name>
void checkMembers(const gpucompiler::detail::AddressTable<>& members, const Closure& closure,
                  const Closure* previous, const Name& node) {
  for (std::size_t i = 0; i < closure.inputs.size(); ++i) {
    const Input& input = closure.inputs[i];
    // Most inputs are the closure just before, which is in the list: no lookup for those.
    if (gpucompiler::detail::kindOf(input) == gpucompiler::detail::kLiteralInput ||
        gpucompiler::detail::addressOf(input) == previous ||
        members.contains(gpucompiler::detail::addressKey(gpucompiler::detail::addressOf(input)))) {
      continue;
    }
    reject("input " + std::to_string(i) + " of " + node() + " (" + quoted(closure.operation.name) +
           ") is " +
           (gpucompiler::detail::dataOf(input) != nullptr
                ? "a Data missing from the function's dataInputs"
                : "a Closure missing from the function's closures"));
  }
}

Survey survey(const SimpleFunction& f, bool reference) {
  Survey found;
  found.anyComplex = surveyData(f, reference);
  const std::size_t dataCount = f.dataInputs.size();
  gpucompiler::detail::AddressTable<> members;
  members.reserve(dataCount + f.closures.size());
  for (const auto& data : f.dataInputs) members.insert(gpucompiler::detail::addressKey(data.get()));
  for (const auto& closure : f.closures) {
    members.insert(gpucompiler::detail::addressKey(closure.get()));
  }
  NameLookup lookUp;
  for (std::size_t k = 0; k < f.closures.size(); ++k) {
    const Closure* closure = f.closures[k].get();
    if (closure == nullptr) reject("closures[" + std::to_string(k) + "] is an empty handle");
    const auto node = [&] { return varName(dataCount + k + 1); };
    for (const Input& input : closure->inputs) {
      if (gpucompiler::detail::addressOf(input) == nullptr) rejectEmptyInputs(*closure, node());
    }
    checkMembers(members, *closure, k > 0 ? f.closures[k - 1].get() : nullptr, node);
    found.anyComplex =
        found.anyComplex || isComplex(closure->resultClass, closure->resultComplexity);
    if (gpucompiler::detail::isConversion(*closure)) {
      checkClass(node, closure->resultClass, closure->resultComplexity, reference);
      continue;
    }
    const detail::NameInfo& name = lookUp(closure->operation.name);
    found.anyReserved = found.anyReserved || name.reserved;
    checkClass(node, closure->resultClass, closure->resultComplexity, reference);
    if (!reference) continue;
    checkOperation(*closure, name, node);
  }
  for (std::size_t i = 0; i < f.outputs.size(); ++i) {
    if (!f.outputs[i]) reject("outputs[" + std::to_string(i) + "] is an empty handle");
    if (!members.contains(gpucompiler::detail::addressKey(f.outputs[i].get()))) {
      reject("outputs[" + std::to_string(i) + "] is not among the function's closures");
    }
  }
  return found;
}

// Appends the core's text of the function, with a "cast" calling convert and reserved operation
// names suffixed. Each thread keeps its formatted names between calls, up to kKeptNames.
void appendFunction(std::string& text, const SimpleFunction& f, bool cuda, bool anyReserved) {
  thread_local std::vector<std::string> names;
  gpucompiler::detail::TypedTextStyle style;
  style.conversion = "convert<";
  style.suffixed = anyReserved ? &detail::isReservedWord : nullptr;
  if (cuda) {
    gpucompiler::detail::appendTypedFunction(text, f, names,
                                             "__device__ inline void aggregateClosureKernel(",
                                             gpucompiler::detail::cudaTypeName, style);
  } else {
    gpucompiler::detail::appendTypedFunction(text, f, names, "void aggregateClosureFcn(",
                                             gpucompiler::detail::cppTypeName, style);
  }
  if (names.size() > kKeptNames) {
    names.resize(kKeptNames);
    names.shrink_to_fit();
  }
}

// Appends the kernel's text piece by piece, noting where the name stands. The many small pieces
// of the parameters go through the core's text cursor (bulk()), the library and the function
// straight into the string.
class KernelText {
 public:
  explicit KernelText(std::size_t size) { text_.reserve(size); }
  KernelText& operator<<(std::string_view piece) {
    if (writer_) {
      *writer_ += piece;
    } else {
      text_ += piece;
    }
    return *this;
  }
  KernelText& operator<<(std::size_t number) {
    char digits[24];
    char* const end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    return *this << std::string_view(digits, static_cast<std::size_t>(end - digits));
  }
  // The string, to append to it directly; not while bulk() is on.
  std::string& raw() { return text_; }
  // From here on through the cursor, with room for at least `size` more characters.
  void bulk(std::size_t size) {
    text_.reserve(text_.size() + size);
    writer_.emplace(text_);
  }
  KernelText& name() {
    namePositions_.push_back(writer_ ? writer_->size() : text_.size());
    return *this << kNamePlaceholder;
  }
  // The key of the text as written, then the text with the name put in.
  std::string finish(std::string& key) {
    writer_.reset();
    key = detail::kernelKey(text_);
    const std::string name = std::string(kNamePrefix) + key;
    for (const std::size_t position : namePositions_) {
      std::memcpy(&text_[position], name.data(), name.size());  // as long as the placeholder
    }
    return std::move(text_);
  }

 private:
  std::string text_;
  std::optional<gpucompiler::detail::TextWriter> writer_;
  std::vector<std::size_t> namePositions_;
};

void writeLibrary(KernelText& out, const KernelOptions& options, Target target,
                  const Survey& found) {
  if (target == Target::cpp) {
    out << "#include <cstddef>\n";
    // The C++ element library includes <complex> only for kernels that need it.
    if (found.anyComplex) out << "#define GPUCOMPILER_KERNEL_USES_COMPLEX 1\n";
  }
  if (options.elementLibrary.empty()) {
    out << detail::referenceLibrary(target == Target::cpp ? 0 : 1);
    return;
  }
  // A host's library is guarded too, so that several kernels can share a translation unit.
  const std::string guard =
      "GPUCOMPILER_KERNEL_LIBRARY_" + detail::kernelKey(options.elementLibrary);
  out << "#ifndef " << guard << "\n#define " << guard << "\n"
      << options.elementLibrary << "\n#endif\n";
}

// The parameters of the kernel, in its order: the outputs, then the data inputs.
std::vector<Argument> argumentsOf(const SimpleFunction& f, TypeNameLookup typeName,
                                  const std::vector<bool>& scalar) {
  std::vector<Argument> arguments;
  arguments.reserve(f.outputs.size() + f.dataInputs.size());
  for (const auto& output : f.outputs) {
    arguments.push_back({true, Input(output),
                         std::string(typeName(output->resultClass, output->resultComplexity)),
                         elementSize(output->resultClass, output->resultComplexity), false});
  }
  for (std::size_t j = 0; j < f.dataInputs.size(); ++j) {
    const auto& data = f.dataInputs[j];
    arguments.push_back({false, Input(data), std::string(typeName(data->classID, data->complexity)),
                         elementSize(data->classID, data->complexity), scalar[j]});
  }
  return arguments;
}

// The CUDA entry's head and its grid-stride loop.
void writeCudaEntry(KernelText& out, const std::vector<Argument>& arguments,
                    const KernelOptions& options) {
  out << "extern \"C\" __global__ void ";
  out.name() << "(size_t n";
  std::size_t outputs = 0;
  std::size_t inputs = 0;
  for (const Argument& a : arguments) {
    if (a.isOutput) {
      out << ", " << a.typeName << "* __restrict__ out" << outputs++;
    } else {
      out << ", const " << a.typeName << "* __restrict__ in" << inputs++;
    }
  }
  out << ") {\n";
  if (options.index32) {
    // The step stops at the end instead of wrapping around when n is close to 2^32.
    out << "  const unsigned int count = static_cast<unsigned int>(n);\n"
           "  const unsigned int stride = blockDim.x * gridDim.x;\n"
           "  for (unsigned int i = blockIdx.x * blockDim.x + threadIdx.x; i < count;\n"
           "       i = count - i > stride ? i + stride : count) {\n";
  } else {
    out << "  for (size_t i = blockIdx.x * static_cast<size_t>(blockDim.x) + threadIdx.x; i < n;\n"
           "       i += static_cast<size_t>(blockDim.x) * gridDim.x) {\n";
  }
}

// The C++ entry's head, its typed buffers and its loop over [begin, end).
void writeCppEntry(KernelText& out, const std::vector<Argument>& arguments,
                   const KernelOptions& options) {
  out << "extern \"C\"\n#if defined(__GNUC__)\n__attribute__((visibility(\"default\")))\n#endif\n"
         "void ";
  out.name() << "(std::size_t begin, std::size_t end, void* const* outputs,\n"
             << "    const void* const* inputs) {\n";
  // An empty range reads no pointer: a caller may pass none for it.
  out << "  if (begin >= end) return;\n";
  std::size_t outputs = 0;
  std::size_t inputs = 0;
  for (const Argument& a : arguments) {
    if (a.isOutput) {
      out << "  " << a.typeName << "* const out" << outputs << " = static_cast<" << a.typeName
          << "*>(outputs[" << outputs << "]);\n";
      ++outputs;
    } else {
      out << "  const " << a.typeName << "* const in" << inputs << " = static_cast<const "
          << a.typeName << "*>(inputs[" << inputs << "]);\n";
      ++inputs;
    }
  }
  if (outputs == 0) out << "  (void)outputs;\n";
  if (inputs == 0) out << "  (void)inputs;\n";
  if (options.openmp) out << "#pragma omp parallel for simd\n";
  out << "  for (std::size_t i = begin; i < end; ++i) {\n";
}

// The call of the function for one element: the outputs, then the data inputs, each at index i
// or, for a scalar input, at 0.
void writeCall(KernelText& out, const std::vector<Argument>& arguments, bool cuda) {
  out << "    gpucompiler_elements::";
  out.name() << (cuda ? "::aggregateClosureKernel(" : "::aggregateClosureFcn(");
  std::size_t outputs = 0;
  std::size_t inputs = 0;
  std::string_view separator;
  for (const Argument& a : arguments) {
    out << separator;
    if (a.isOutput) {
      out << "out" << outputs++ << "[i]";
    } else {
      out << "in" << inputs++ << (a.scalar ? "[0]" : "[i]");
    }
    separator = ", ";
  }
  out << ");\n  }\n}\n";
}

// Throws for a value outside the enumeration, which would otherwise be taken for some target.
void checkTarget(Target target, const char* function) {
  if (target != Target::cpp && target != Target::cuda && target != Target::opencl) {
    throw std::invalid_argument(std::string("gpucompiler::kernels::") + function + ": target " +
                                std::to_string(static_cast<int>(target)) + " is not a Target");
  }
}

}  // namespace

namespace detail {

void rejectKernel(const std::string& what) {
  throw std::invalid_argument("gpucompiler::kernels::writeKernel: " + what);
}

// One flag per data input: read as one element for every index.
std::vector<bool> scalarFlags(const SimpleFunction& f, const KernelOptions& options) {
  std::vector<bool> scalar(f.dataInputs.size(), false);
  for (std::size_t i = 0; i < options.scalarInputs.size(); ++i) {
    const Data* data = options.scalarInputs[i].get();
    if (data == nullptr) rejectKernel("scalarInputs[" + std::to_string(i) + "] is an empty handle");
    bool found = false;
    for (std::size_t j = 0; j < f.dataInputs.size(); ++j) {
      if (f.dataInputs[j].get() == data) {
        scalar[j] = true;
        found = true;
      }
    }
    if (!found)
      rejectKernel("scalarInputs[" + std::to_string(i) + "] is not a Data of the function");
  }
  return scalar;
}

std::string kernelKey(std::string_view text) {
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, XXH3_128bits(text.data(), text.size()));
  static const char digits[] = "0123456789abcdef";
  std::string key;
  key.reserve(32);
  for (const unsigned char byte : canonical.digest) {
    key += digits[byte >> 4];
    key += digits[byte & 15];
  }
  return key;
}

}  // namespace detail

KernelSource writeKernel(const SimpleFunction& function, Target target,
                         const KernelOptions& options) {
  checkTarget(target, "writeKernel");
  const bool reference = options.elementLibrary.empty();
  const Survey found = survey(function, reference);
  if (target == Target::opencl) {
    return detail::writeOpenClKernel(function, options, detail::scalarFlags(function, options));
  }
  const bool cuda = target == Target::cuda;

  KernelSource source;
  source.target = target;
  source.openmp = !cuda && options.openmp;
  source.arguments = argumentsOf(
      function, cuda ? gpucompiler::detail::cudaTypeName : gpucompiler::detail::cppTypeName,
      detail::scalarFlags(function, options));

  const std::string_view library =
      reference ? detail::referenceLibrary(cuda ? 1 : 0) : std::string_view(options.elementLibrary);
  // Room for the library, about 64 characters a statement and 160 a parameter, so that the
  // text is not moved while it is written.
  const std::size_t entrySize = 2048 + 128 * source.arguments.size();
  KernelText out(library.size() + entrySize + 64 * function.closures.size() +
                 32 * source.arguments.size());
  out << "// Kernel ";
  out.name() << ", written by libqzgpucompiler_kernels.\n";
  writeLibrary(out, options, target, found);
  // The function has internal linkage and a namespace of its own, inside the library's
  // namespace so that its calls find the library's operations before any global name.
  out << "\nnamespace gpucompiler_elements {\nnamespace {\nnamespace ";
  out.name() << " {\n";
  appendFunction(out.raw(), function, cuda, found.anyReserved);
  out.bulk(entrySize);
  out << "}  // namespace ";
  out.name() << "\n}  // namespace\n}  // namespace gpucompiler_elements\n\n";
  if (cuda) {
    writeCudaEntry(out, source.arguments, options);
  } else {
    writeCppEntry(out, source.arguments, options);
  }
  writeCall(out, source.arguments, cuda);

  source.text = out.finish(source.key);
  source.name = std::string(kNamePrefix) + source.key;
  return source;
}

std::string_view elementLibrary(Target target) {
  checkTarget(target, "elementLibrary");
  if (target == Target::opencl) return detail::openClElementLibrary();
  return detail::referenceLibrary(target == Target::cpp ? 0 : 1);
}

}  // namespace gpucompiler::kernels
