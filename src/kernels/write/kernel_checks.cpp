#include "kernels/write/kernel_checks.hpp"

#include <cstddef>
#include <string>

#include "codegen/statement.hpp"
#include "expression/address_table.hpp"
#include "expression/input_access.hpp"
#include "expression/node_identity.hpp"
#include "kernels/write/kernel_text.hpp"

namespace gpucompiler::kernels::detail {

namespace {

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

}  // namespace

// The checks of dataInputs[j]; true if it is complex.
bool checkData(std::size_t j, const Data* data, bool reference) {
  if (data == nullptr) reject("dataInputs[" + std::to_string(j) + "] is an empty handle");
  checkClass([j] { return varName(j + 1) + " (a Data)"; }, data->classID, data->complexity,
             reference);
  return isComplex(data->classID, data->complexity);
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

void surveyOnce(const SimpleFunction& f, bool reference, Surveyed& surveyed) {
  if (surveyed != Surveyed::no) return;
  surveyed = Surveyed::started;
  survey(f, reference);
  surveyed = Surveyed::passed;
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

std::size_t elementSize(hvClassID classID, hvComplexity complexity) {
  static const std::size_t sizes[] = {sizeof(bool), 0, 0, 8, 4, 1, 1, 2, 2, 4, 4, 8, 8};
  if (classID < 3 || classID > 15) return 0;
  const std::size_t size = sizes[classID - 3];
  return isComplex(classID, complexity) ? 2 * size : size;
}

unsigned typeKind(hvClassID classID, hvComplexity complexity) {
  if (!hasType(classID)) return kUntyped;
  return (isIntegerClass(classID) ? kInteger : 0U) |
         (isComplex(classID, complexity) ? kComplexValue : 0U);
}

bool QuickChecks::check(const Closure& closure, const Shape& shape) {
  const unsigned kind = typeKind(closure.resultClass, closure.resultComplexity);
  if ((kinds_ | kind) != kinds_) {
    kinds_ |= kind;
    shapeCount_ = 0;  // verdicts given while no input needed a test
  }
  if (gpucompiler::detail::isConversion(closure)) {
    needs_ |= detail::conversionNeeds();
    if (!surveyed() && (closure.inputs.size() > 1 || !typed(kind))) confirm();
    remember(shape, false);
    return false;
  }
  const detail::NameInfo& name = names_(closure.operation.name);
  needs_ |= name.needs;
  complexNeeds_ |= name.complexNeeds;
  if (!surveyed() && !typed(kind)) confirm();
  if (reference_ && !surveyed()) {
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
  if (kinds_ == kRealFloat || surveyed() || !reference_) remember(shape, name.reserved);
  return name.reserved;
}

void QuickChecks::finish() {
  if (reference_ && !surveyed() && unchecked_ && kinds_ != kRealFloat) confirm();
}

void QuickChecks::confirm() { surveyOnce(f_, reference_, surveyed_); }

void QuickChecks::checkInputs(const Closure& closure, const OperationInfo& operation) {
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

}  // namespace gpucompiler::kernels::detail
