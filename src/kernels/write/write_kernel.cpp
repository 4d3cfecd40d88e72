#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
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
#include "codegen/typed_function_writer_impl.hpp"
#include "expression/address_table.hpp"
#include "expression/input_access.hpp"
#include "expression/node_identity.hpp"
#include "gpucompiler/kernels/kernel_source.hpp"
#include "kernels/elements/element_library.hpp"
#include "kernels/system/digest.hpp"
#include "kernels/system/hash_avx2.hpp"
#include "kernels/write/kernel_text.hpp"
#include "kernels/write/opencl_writer.hpp"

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

// The checks of dataInputs[j]; true if it is complex.
bool checkData(std::size_t j, const Data* data, bool reference) {
  if (data == nullptr) reject("dataInputs[" + std::to_string(j) + "] is an empty handle");
  checkClass([j] { return varName(j + 1) + " (a Data)"; }, data->classID, data->complexity,
             reference);
  return isComplex(data->classID, data->complexity);
}

// The checks of the data inputs; true if one is complex.
bool surveyData(const SimpleFunction& f, bool reference) {
  bool anyComplex = false;
  for (std::size_t j = 0; j < f.dataInputs.size(); ++j) {
    anyComplex = checkData(j, f.dataInputs[j].get(), reference) || anyComplex;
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

// True if no list of the function holds an empty handle; the writer reads every node they hold.
bool handlesPresent(const SimpleFunction& f) {
  for (const auto& data : f.dataInputs) {
    if (!data) return false;
  }
  for (const auto& closure : f.closures) {
    if (!closure) return false;
  }
  for (const auto& output : f.outputs) {
    if (!output) return false;
  }
  return true;
}

template <class Word>
Word wordAt(std::string_view text, std::size_t at) {
  Word word;
  std::memcpy(&word, text.data() + at, sizeof word);
  return word;
}

// Equal texts. Names are short, and comparing them in words costs less than the call of memcmp
// that comparing strings makes.
bool sameText(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  if (n > 16) return a == b;
  if (n >= 8) {
    return wordAt<std::uint64_t>(a, 0) == wordAt<std::uint64_t>(b, 0) &&
           wordAt<std::uint64_t>(a, n - 8) == wordAt<std::uint64_t>(b, n - 8);
  }
  if (n >= 4) {
    return wordAt<std::uint32_t>(a, 0) == wordAt<std::uint32_t>(b, 0) &&
           wordAt<std::uint32_t>(a, n - 4) == wordAt<std::uint32_t>(b, n - 4);
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// The operation names met last, with what the library knows of them: a function calls few
// operations, and comparing a name with those costs less than hashing it for the table.
class NameCache {
 public:
  const detail::NameInfo& operator()(const std::string& name) {
    const Entry& last = entries_[last_];
    if (name.size() == last.size && name.size() >= 4 && name.size() <= 16) {
      const Words words = wordsOf(name);
      if (words.head == last.words.head && words.tail == last.words.tail) return last.info;
    }
    return find(name);
  }

 private:
  // A name of 4 to 16 characters as two words, read from its start and from its end, which may
  // overlap: with its length, they tell it apart from every other such name.
  struct Words {
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
  };
  static Words wordsOf(std::string_view name) {
    if (name.size() >= 8) {
      return {wordAt<std::uint64_t>(name, 0), wordAt<std::uint64_t>(name, name.size() - 8)};
    }
    return {wordAt<std::uint32_t>(name, 0), wordAt<std::uint32_t>(name, name.size() - 4)};
  }

  [[gnu::noinline]] const detail::NameInfo& find(const std::string& name) {
    for (std::size_t i = 0; i < used_; ++i) {
      if (entries_[i].name == name) {
        last_ = i;
        return entries_[i].info;
      }
    }
    last_ = used_ < kEntries ? used_++ : next_++ % kEntries;
    Entry& entry = entries_[last_];
    entry.name = name;
    entry.size = name.size() >= 4 && name.size() <= 16 ? name.size() : 0;
    if (entry.size != 0) entry.words = wordsOf(name);
    entry.info = detail::lookUpName(name);
    return entry.info;
  }

  static constexpr std::size_t kEntries = 4;
  struct Entry {
    std::string name;
    std::size_t size = 0;  // 0 for a name not compared in words
    Words words;
    detail::NameInfo info{};
  };
  Entry entries_[kEntries];
  std::size_t used_ = 0;
  std::size_t last_ = 0;  // the entry found last
  std::size_t next_ = 0;  // the entry replaced next once all are used
};

// The type of an input's node; false for an empty handle.
bool presentType(const Input& input, InputType& type) {
  switch (gpucompiler::detail::kindOf(input)) {
    case gpucompiler::detail::kClosureInput:
      if (const Closure* c = gpucompiler::detail::closureOf(input)) {
        type = {c->resultClass, c->resultComplexity};
        return true;
      }
      return false;
    case gpucompiler::detail::kDataInput:
      if (const Data* d = gpucompiler::detail::dataOf(input)) {
        type = {d->classID, d->complexity};
        return true;
      }
      return false;
    case gpucompiler::detail::kLiteralInput:
      type = {hvDouble, hvReal};
      return gpucompiler::detail::literalOf(input) != nullptr;
  }
  return false;
}

// What a node's class and complexity tell the quick checks below: bits of kinds of values.
constexpr unsigned kRealFloat = 0;  // real floating point or logical: no bit
constexpr unsigned kInteger = 1;
constexpr unsigned kComplexValue = 2;
constexpr unsigned kUntyped = 4;  // no type in the kernel's language
unsigned typeKind(hvClassID classID, hvComplexity complexity) {
  if (!hasType(classID)) return kUntyped;
  return (isIntegerClass(classID) ? kInteger : 0U) |
         (isComplex(classID, complexity) ? kComplexValue : 0U);
}

// The checks of survey, made closure by closure as the writer meets them, in a quick form that
// accepts only what survey accepts and may refuse more; what it refuses, survey decides, once for
// the whole function (it throws for the first fault, and when it finds none the rest need no
// test). The writer itself fails on every input it writes that is an empty handle or missing from
// the function's lists, which writeKernel then hands to survey too; a conversion writes its first
// input only, so one with more goes to survey. While every node met so far is real floating point
// or logical, the types of a closure's inputs need no test: they are such nodes or literals; if an
// integer or complex node turns up later, survey checks what was let through.
class QuickChecks {
 public:
  QuickChecks(const SimpleFunction& f, bool reference, unsigned dataKinds)
      : f_(f), reference_(reference), kinds_(dataKinds) {}

  // True if the closure's operation name is written with a "_". A closure of the shape of one
  // that passed before, while the inputs' types need no test, gets its verdict at once; the rest
  // is out of the writer's loop.
  bool operator()(const Closure& closure) {
    const Shape shape = shapeOf(closure);
    for (std::size_t i = 0; i < shapeCount_; ++i) {
      if (shapes_[i].shape == shape) return shapes_[i].reserved;
    }
    return check(closure, shape);
  }

  // A closure's shape: what the checks of a call read of the closure itself. Its operation name
  // is told apart by two words from its ends and its length (a name of 1 to 16 characters), with
  // the class, the complexity and the number of inputs beside; `sizes` 0 stands for no shape.
  struct Shape {
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    std::uint64_t type = 0;   // class and complexity
    std::uint64_t sizes = 0;  // the name's length and the number of inputs
    bool operator==(const Shape& other) const {
      return head == other.head && tail == other.tail && type == other.type && sizes == other.sizes;
    }
  };
  static Shape shapeOf(const Closure& closure) {
    const std::string_view name = closure.operation.name;
    const std::size_t n = name.size();
    if (n - 1 > 15) return {};  // none, or longer than 16
    Shape shape;
    if (n >= 8) {
      shape.head = wordAt<std::uint64_t>(name, 0);
      shape.tail = wordAt<std::uint64_t>(name, n - 8);
    } else if (n >= 4) {
      shape.head = wordAt<std::uint32_t>(name, 0);
      shape.tail = wordAt<std::uint32_t>(name, n - 4);
    } else if (n >= 2) {
      shape.head = wordAt<std::uint16_t>(name, 0);
      shape.tail = wordAt<std::uint16_t>(name, n - 2);
    } else {
      shape.head = static_cast<unsigned char>(name[0]);
    }
    shape.type = static_cast<std::uint32_t>(closure.resultClass) |
                 std::uint64_t{static_cast<std::uint32_t>(closure.resultComplexity)} << 32;
    shape.sizes = n | std::uint64_t{closure.inputs.size()} << 8;
    return shape;
  }

  // The quick checks of a closure whose verdict is not known yet; keeps its shape's verdict where
  // that holds for every closure of the shape.
  [[gnu::noinline]] bool check(const Closure& closure, const Shape& shape) {
    const unsigned kind = typeKind(closure.resultClass, closure.resultComplexity);
    if ((kinds_ | kind) != kinds_) {
      kinds_ |= kind;
      shapeCount_ = 0;  // verdicts given while no input needed a test
    }
    if (gpucompiler::detail::isConversion(closure)) {
      if (!surveyed_ && (closure.inputs.size() > 1 || !typed(kind))) confirm();
      remember(shape, false);
      return false;
    }
    const detail::NameInfo& name = names_(closure.operation.name);
    if (!surveyed_ && !typed(kind)) confirm();
    if (reference_ && !surveyed_) {
      const detail::OperationInfo* const operation = name.operation;
      const std::size_t count = closure.inputs.size();
      if (operation == nullptr || count < operation->minInputs || count > operation->maxInputs) {
        confirm();
      } else if (kinds_ == kRealFloat) {
        unchecked_ = true;
      } else {
        checkInputs(closure, *operation);
      }
    }
    if (kinds_ == kRealFloat || surveyed_ || !reference_) remember(shape, name.reserved);
    return name.reserved;
  }

  void remember(const Shape& shape, bool reserved) {
    if (shape.sizes == 0) return;
    shapes_[shapeCount_ < kShapes ? shapeCount_++ : nextShape_++ % kShapes] = {shape, reserved};
  }

  // Ends the checks once the function is written.
  void finish() {
    if (reference_ && !surveyed_ && unchecked_ && kinds_ != kRealFloat) confirm();
  }
  bool anyComplex() const { return (kinds_ & kComplexValue) != 0; }

 private:
  [[gnu::noinline]] void confirm() {
    survey(f_, reference_);
    surveyed_ = true;
  }

  // A node's kind has a type in the kernel's language, and with the reference library it is not
  // a complex integer.
  bool typed(unsigned kind) const {
    return kind != kUntyped && (!reference_ || kind != (kInteger | kComplexValue));
  }

  [[gnu::noinline]] void checkInputs(const Closure& closure,
                                     const detail::OperationInfo& operation) {
    hvClassID integerClass = hvLogical;
    for (const Input& input : closure.inputs) {
      InputType type{};
      if (!presentType(input, type) ||
          (!operation.takesComplex && isComplex(type.classID, type.complexity))) {
        return confirm();
      }
      if (operation.oneIntegerClass && isIntegerClass(type.classID)) {
        if (integerClass != hvLogical && integerClass != type.classID) return confirm();
        integerClass = type.classID;
      }
    }
  }

  const SimpleFunction& f_;
  bool reference_;
  unsigned kinds_;          // the TypeKinds of the data and of the closures met so far
  bool unchecked_ = false;  // some closure's inputs were let through untested
  bool surveyed_ = false;   // survey passed: every closure is known good
  NameCache names_;
  // The verdicts of shapes met last: whether the name is written with a "_".
  static constexpr std::size_t kShapes = 4;
  struct Verdict {
    Shape shape;
    bool reserved = false;
  };
  Verdict shapes_[kShapes];
  std::size_t shapeCount_ = 0;
  std::size_t nextShape_ = 0;
};

// Appends the core's text of the function, with a "cast" calling convert and reserved operation
// names suffixed, checking each closure on the way. Each thread keeps its formatted names between
// calls, up to kKeptNames.
void appendFunction(std::string& text, const SimpleFunction& f, bool cuda, QuickChecks& checks) {
  thread_local std::vector<std::string> names;
  gpucompiler::detail::TypedTextStyle style;
  style.conversion = "convert<";
  if (cuda) {
    gpucompiler::detail::appendTypedFunctionChecked(
        text, f, names, "__device__ inline void aggregateClosureKernel(",
        gpucompiler::detail::cudaTypeName, style, checks);
  } else {
    gpucompiler::detail::appendTypedFunctionChecked(text, f, names, "void aggregateClosureFcn(",
                                                    gpucompiler::detail::cppTypeName, style,
                                                    checks);
  }
  if (names.size() > kKeptNames) {
    names.resize(kKeptNames);
    names.shrink_to_fit();
  }
}

// The hash in 32 hex digits.
std::string keyText(const XXH128_hash_t& hash) {
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, hash);
  return detail::hexDigits(canonical.digest, sizeof canonical.digest);
}

// Continues the hash over the text, with the AVX2 form of the hash where the processor has it.
void updateHash(XXH3_state_t& state, std::string_view text) {
#if defined(GPUCOMPILER_HASH_AVX2)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) {
    detail::updateHashAvx2(&state, text.data(), text.size());
    return;
  }
#endif
  XXH3_128bits_update(&state, text.data(), text.size());
}

// The text before the function: the first line, the element library and the opening of the
// function's namespaces, and the hash state after it. With the reference library it is the same
// for every kernel of a target, so that a kernel copies it and hashes only what follows.
struct Prefix {
  std::string text;
  std::size_t names[2] = {};  // where the name's placeholder stands in text
  XXH3_state_t hashed{};
};

Prefix makePrefix(Target target, bool anyComplex, std::string_view hostLibrary) {
  Prefix prefix;
  std::string& text = prefix.text;
  text += "// Kernel ";
  prefix.names[0] = text.size();
  text += kNamePlaceholder;
  text += ", written by libqzgpucompiler_kernels.\n";
  if (target == Target::cpp) {
    text += "#include <cstddef>\n";
    // The C++ element library includes <complex> only for kernels that need it.
    if (anyComplex) text += "#define GPUCOMPILER_KERNEL_USES_COMPLEX 1\n";
  }
  if (hostLibrary.empty()) {
    text += detail::referenceLibrary(target == Target::cpp ? 0 : 1);
  } else {
    // A host's library is guarded too, so that several kernels can share a translation unit.
    const std::string guard = "GPUCOMPILER_KERNEL_LIBRARY_" + detail::kernelKey(hostLibrary);
    text += "#ifndef " + guard + "\n#define " + guard + "\n";
    text += hostLibrary;
    text += "\n#endif\n";
  }
  // The function has internal linkage and a namespace of its own, inside the library's
  // namespace so that its calls find the library's operations before any global name.
  text += "\nnamespace gpucompiler_elements {\nnamespace {\nnamespace ";
  prefix.names[1] = text.size();
  text += kNamePlaceholder;
  text += " {\n";
  XXH3_128bits_reset(&prefix.hashed);
  XXH3_128bits_update(&prefix.hashed, text.data(), text.size());
  return prefix;
}

// The prefix with the reference library, made once per target and complexity.
const Prefix& referencePrefix(Target target, bool anyComplex) {
  static const Prefix prefixes[] = {makePrefix(Target::cpp, false, {}),
                                    makePrefix(Target::cpp, true, {}),
                                    makePrefix(Target::cuda, false, {})};
  if (target == Target::cuda) return prefixes[2];
  return prefixes[anyComplex ? 1 : 0];
}

// The decimal digits of a number.
class Digits {
 public:
  explicit Digits(std::size_t number)
      : size_(static_cast<std::size_t>(
            std::to_chars(digits_, digits_ + sizeof digits_, number).ptr - digits_)) {}
  std::string_view text() const { return {digits_, size_}; }

 private:
  char digits_[24] = {};
  std::size_t size_;
};

// The first number with more than `width` digits, or the largest number.
std::size_t widthEnd(std::size_t width) {
  std::size_t end = 1;
  for (std::size_t i = 0; i < width; ++i) {
    if (end > static_cast<std::size_t>(-1) / 10) return static_cast<std::size_t>(-1);
    end *= 10;
  }
  return end;
}

// The kernel's text after the function, the entry and the call, and where the name stands in it,
// to put it in once the key is known.
class EntryText {
 public:
  explicit EntryText(std::string& text) : text_(text) {}

  EntryText& operator<<(std::string_view piece) {
    text_ += piece;
    return *this;
  }
  EntryText& name() {
    names_[nameCount_++] = text_.size();
    return *this << kNamePlaceholder;
  }
  const std::size_t* names() const { return names_; }
  std::size_t nameCount() const { return nameCount_; }

  // Appends a line for each number from `first` to `first + count - 1`, which
  // `writeLine(*this, digits)` writes through << and number(digits). The lines of numbers of one
  // width differ only in their digits: the first is written from its pieces, the next ones are
  // copies of it with their own digits put in, one copy instead of a dozen pieces per line. They
  // are copied from the first, not from the line just written, whose last stores the processor
  // would have to finish before reading it.
  template <class WriteLine>
  void numbered(std::size_t first, std::size_t count, const WriteLine& writeLine) {
    const std::size_t end = first + count;
    while (first < end) {
      const Digits digits(first);
      const std::size_t width = digits.text().size();
      const std::size_t lines = std::min(end, widthEnd(width)) - first;
      lineStart_ = text_.size();
      places_ = 0;
      writeLine(*this, digits.text());
      const std::size_t length = text_.size() - lineStart_;
      text_.resize(lineStart_ + lines * length);
      // The loop's values in locals: the characters it stores might otherwise be taken to
      // change them.
      const char* const model = &text_[lineStart_];
      char* const last = &text_[lineStart_] + (lines - 1) * length;
      const std::size_t at = at_[0];
      const std::size_t secondAt = places_ == 2 ? at_[1] : at;
      char number[sizeof(std::size_t) * 3];
      std::memcpy(number, digits.text().data(), width);
      for (char* line = &text_[lineStart_]; line != last;) {
        line += length;
        gpucompiler::detail::copyShortText(line, model, length);
        // The number counted up and put in, a digit at a time: a wider read of digits just
        // stored one by one would wait for the stores.
        bool carry = true;
        for (std::size_t d = width; d-- > 0;) {
          char digit = number[d];
          if (carry) {
            carry = digit == '9';
            digit = carry ? '0' : static_cast<char>(digit + 1);
          }
          number[d] = digit;
          line[at + d] = digit;
          line[secondAt + d] = digit;
        }
      }
      first += lines;
    }
  }
  // Appends the line's number, in a line of numbered().
  EntryText& number(std::string_view digits) {
    at_[places_++] = text_.size() - lineStart_;  // one or two places a line
    return *this << digits;
  }

 private:
  std::string& text_;
  std::size_t names_[4] = {};
  std::size_t nameCount_ = 0;
  std::size_t lineStart_ = 0;  // where the line numbered() writes starts
  std::size_t at_[2] = {};     // where its number stands in it
  std::size_t places_ = 0;
};

// The number of arguments from arguments[i] on that are `like` it.
template <class Like>
std::size_t runOf(const std::vector<Argument>& arguments, std::size_t i, const Like& like) {
  std::size_t j = i + 1;
  while (j < arguments.size() && like(arguments[j])) ++j;
  return j - i;
}

// Makes an Argument where emplace_back constructs it, in the vector's storage: push_back of a
// braced Argument would build it apart and move it in.
template <class Node>
struct ArgumentOf {
  const boost::shared_ptr<Node>& node;
  bool isOutput = false;
  std::string_view typeName;
  std::size_t elementSize = 0;
  bool scalar = false;
  operator Argument() const {  // NOLINT(google-explicit-constructor): what emplace_back calls
    return {isOutput, Input(node), std::string(typeName), elementSize, scalar};
  }
};

// What the parameters of one class and complexity need, looked up and checked when the type
// changes from one parameter to the next: mostly they share it.
class ParameterTypes {
 public:
  ParameterTypes(TypeNameLookup typeName, bool reference)
      : typeName_(typeName), reference_(reference) {}

  struct Type {
    std::string_view name;
    std::size_t elementSize = 0;
    unsigned kind = 0;  // TypeKind
  };
  // The type of dataInputs[j], checked as checkData checks it.
  const Type& ofData(std::size_t j, const Data& data) {
    if (!same(data.classID, data.complexity)) {
      checkData(j, &data, reference_);
      set(data.classID, data.complexity);
    }
    return type_;
  }
  const Type& of(hvClassID classID, hvComplexity complexity) {
    if (!same(classID, complexity)) set(classID, complexity);
    return type_;
  }

 private:
  bool same(hvClassID classID, hvComplexity complexity) const {
    return known_ && classID == classID_ && complexity == complexity_;
  }
  void set(hvClassID classID, hvComplexity complexity) {
    classID_ = classID;
    complexity_ = complexity;
    type_ = {typeName_(classID, complexity), elementSize(classID, complexity),
             typeKind(classID, complexity)};
    known_ = true;
  }

  TypeNameLookup typeName_;
  bool reference_;
  bool known_ = false;
  hvClassID classID_{};
  hvComplexity complexity_{};
  Type type_;
};

// The parameters of the kernel, in its order: the outputs, then the data inputs, which are
// checked on the way (none is an empty handle). Tells the TypeKinds of the data and whether an
// output is complex.
std::vector<Argument> argumentsOf(
    const SimpleFunction& f, TypeNameLookup typeName, const std::vector<bool>& scalar,
    bool reference,
    unsigned& dataKinds,  // NOLINT(bugprone-easily-swappable-parameters)
    bool& complexOutput) {
  std::vector<Argument> arguments;
  arguments.reserve(f.outputs.size() + f.dataInputs.size());
  ParameterTypes types(typeName, reference);
  for (const auto& output : f.outputs) {
    const ParameterTypes::Type& type = types.of(output->resultClass, output->resultComplexity);
    complexOutput = complexOutput || (type.kind & kComplexValue) != 0;
    arguments.emplace_back(ArgumentOf<Closure>{output, true, type.name, type.elementSize, false});
  }
  for (std::size_t j = 0; j < f.dataInputs.size(); ++j) {
    const auto& data = f.dataInputs[j];
    const ParameterTypes::Type& type = types.ofData(j, *data);
    dataKinds |= type.kind;
    arguments.emplace_back(ArgumentOf<Data>{data, false, type.name, type.elementSize, scalar[j]});
  }
  return arguments;
}

// Writes a line for each run of arguments of one kind and type: `write(a, first, count)` for
// the run of `count` from `a` on, numbered from `first` among the outputs or the data inputs.
template <class Write>
void forEachTypeRun(const std::vector<Argument>& arguments, const Write& write) {
  std::size_t outputs = 0;
  std::size_t inputs = 0;
  for (std::size_t i = 0; i < arguments.size();) {
    const Argument& a = arguments[i];
    const std::size_t run = runOf(arguments, i, [&a](const Argument& b) {
      return b.isOutput == a.isOutput && sameText(b.typeName, a.typeName);
    });
    write(a, a.isOutput ? outputs : inputs, run);
    (a.isOutput ? outputs : inputs) += run;
    i += run;
  }
}

// The CUDA entry's head and its grid-stride loop.
void writeCudaEntry(EntryText& out, const std::vector<Argument>& arguments,
                    const KernelOptions& options) {
  out << "extern \"C\" __global__ void ";
  out.name() << "(size_t n";
  forEachTypeRun(arguments, [&out](const Argument& a, std::size_t first, std::size_t count) {
    out.numbered(first, count, [&a](EntryText& parameter, std::string_view number) {
      parameter << (a.isOutput ? ", " : ", const ") << a.typeName
                << (a.isOutput ? "* __restrict__ out" : "* __restrict__ in");
      parameter.number(number);
    });
  });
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
void writeCppEntry(EntryText& out, const std::vector<Argument>& arguments,
                   const KernelOptions& options) {
  out << "extern \"C\"\n#if defined(__GNUC__)\n__attribute__((visibility(\"default\")))\n#endif\n"
         "void ";
  out.name() << "(std::size_t begin, std::size_t end, void* const* outputs,\n"
             << "    const void* const* inputs) {\n";
  // An empty range reads no pointer: a caller may pass none for it.
  out << "  if (begin >= end) return;\n";
  forEachTypeRun(arguments, [&out](const Argument& a, std::size_t first, std::size_t count) {
    if (a.isOutput) {
      out.numbered(first, count, [&a](EntryText& line, std::string_view number) {
        line << "  " << a.typeName << "* const out";
        line.number(number) << " = static_cast<" << a.typeName << "*>(outputs[";
        line.number(number) << "]);\n";
      });
    } else {
      out.numbered(first, count, [&a](EntryText& line, std::string_view number) {
        line << "  const " << a.typeName << "* const in";
        line.number(number) << " = static_cast<const " << a.typeName << "*>(inputs[";
        line.number(number) << "]);\n";
      });
    }
  });
  const bool anyOutput = !arguments.empty() && arguments.front().isOutput;
  const bool anyInput = !arguments.empty() && !arguments.back().isOutput;
  if (!anyOutput) out << "  (void)outputs;\n";
  if (!anyInput) out << "  (void)inputs;\n";
  if (options.openmp) out << "#pragma omp parallel for simd\n";
  out << "  for (std::size_t i = begin; i < end; ++i) {\n";
}

// The call of the function for one element: the outputs, then the data inputs, each at index i
// or, for a scalar input, at 0.
void writeCall(EntryText& out, const std::vector<Argument>& arguments, bool cuda) {
  out << "    gpucompiler_elements::";
  out.name() << (cuda ? "::aggregateClosureKernel(" : "::aggregateClosureFcn(");
  std::size_t outputs = 0;
  std::size_t inputs = 0;
  std::string_view separator;
  for (std::size_t i = 0; i < arguments.size();) {
    const Argument& a = arguments[i];
    // The first value has no separator, so it is a run of its own.
    const std::size_t run = separator.empty() ? 1 : runOf(arguments, i, [&a](const Argument& b) {
      return b.isOutput == a.isOutput && b.scalar == a.scalar;
    });
    out.numbered(a.isOutput ? outputs : inputs, run,
                 [&a, separator](EntryText& value, std::string_view number) {
                   value << separator << (a.isOutput ? "out" : "in");
                   value.number(number) << (a.isOutput || !a.scalar ? "[i]" : "[0]");
                 });
    (a.isOutput ? outputs : inputs) += run;
    i += run;
    separator = ", ";
  }
  out << ");\n  }\n}\n";
}

// The kernel, checked on the way; what fails is checked again by writeKernel.
KernelSource writeChecked(const SimpleFunction& function, Target target,
                          const KernelOptions& options) {
  const bool cuda = target == Target::cuda;
  const bool reference = options.elementLibrary.empty();
  if (!handlesPresent(function)) survey(function, reference);  // rejects the first empty handle

  KernelSource source;
  source.target = target;
  source.openmp = !cuda && options.openmp;
  unsigned dataKinds = kRealFloat;
  bool complexOutput = false;
  source.arguments = argumentsOf(
      function, cuda ? gpucompiler::detail::cudaTypeName : gpucompiler::detail::cppTypeName,
      detail::scalarFlags(function, options), reference, dataKinds, complexOutput);
  const bool complexData = (dataKinds & kComplexValue) != 0;

  // Whether the C++ library needs <complex> is known once the function is written; a kernel
  // whose parameters are all real mostly computes no complex value in between.
  Prefix hostPrefix;
  const auto prefixFor = [&](bool anyComplex) -> const Prefix& {
    if (reference) return referencePrefix(target, anyComplex);
    hostPrefix = makePrefix(target, anyComplex, options.elementLibrary);
    return hostPrefix;
  };
  const Prefix* prefix = &prefixFor(complexData || complexOutput);
  std::string text;
  // Room for the function as the core reserves it, and about 160 characters a parameter.
  text.reserve(prefix->text.size() +
               gpucompiler::detail::initialTextRoom(gpucompiler::detail::TextForm::typed,
                                                    source.arguments.size(),
                                                    function.closures.size()) +
               2048 + 160 * source.arguments.size());
  text = prefix->text;
  QuickChecks checks(function, reference, dataKinds);
  appendFunction(text, function, cuda, checks);
  checks.finish();
  const bool anyComplex = checks.anyComplex();
  if (!cuda && anyComplex != (complexData || complexOutput)) {
    const std::size_t written = prefix->text.size();
    prefix = &prefixFor(anyComplex);
    text.replace(0, written, prefix->text);
  }

  EntryText out(text);
  out << "}  // namespace ";
  out.name() << "\n}  // namespace\n}  // namespace gpucompiler_elements\n\n";
  if (cuda) {
    writeCudaEntry(out, source.arguments, options);
  } else {
    writeCppEntry(out, source.arguments, options);
  }
  writeCall(out, source.arguments, cuda);

  // The key of the text as written, then the text with the name put in.
  XXH3_state_t state = prefix->hashed;
  updateHash(state, std::string_view(text).substr(prefix->text.size()));
  source.key = keyText(XXH3_128bits_digest(&state));
  source.name = std::string(kNamePrefix) + source.key;
  for (const std::size_t position : prefix->names) {
    std::memcpy(&text[position], source.name.data(), source.name.size());
  }
  for (std::size_t i = 0; i < out.nameCount(); ++i) {
    std::memcpy(&text[out.names()[i]], source.name.data(), source.name.size());
  }
  source.text = std::move(text);
  return source;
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
  return keyText(XXH3_128bits(text.data(), text.size()));
}

}  // namespace detail

KernelSource writeKernel(const SimpleFunction& function, Target target,
                         const KernelOptions& options) {
  checkTarget(target, "writeKernel");
  const bool reference = options.elementLibrary.empty();
  if (target == Target::opencl) {
    survey(function, reference);
    return detail::writeOpenClKernel(function, options, detail::scalarFlags(function, options));
  }
  try {
    return writeChecked(function, target, options);
  } catch (...) {
    // The writing checks the parameters first and each closure as it meets it: the checks run
    // again in the order of the lists, so that of several faults the first is reported. What the
    // writer itself found follows when they pass.
    survey(function, reference);
    detail::scalarFlags(function, options);
    throw;
  }
}

std::string_view elementLibrary(Target target) {
  checkTarget(target, "elementLibrary");
  if (target == Target::opencl) return detail::openClElementLibrary();
  return detail::referenceLibrary(target == Target::cpp ? 0 : 1);
}

}  // namespace gpucompiler::kernels
