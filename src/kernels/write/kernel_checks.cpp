#include "kernels/write/kernel_checks.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

#include "codegen/statement.hpp"
#include "codegen/type_tables.hpp"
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

std::string className(hvClassID classID) {
  return std::string(gpucompiler::detail::korvexTypeName(classID, hvReal));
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
  if (reference && isComplexValue(classID, complexity) && isInteger(classID)) {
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

// The type of an input's node (a literal is a real double); false for an empty handle.
bool typeOf(const Input& input, InputType& type) {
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

// The rules of the row applied to the closure's inputs, whose types it keeps in `types` (the
// row takes one or two); false at the first input that breaks them, or if the result does.
bool callDefined(CallCheck& call, const Closure& closure, ValueType* types) {
  std::size_t i = 0;
  for (const Input& input : closure.inputs) {
    InputType type{};
    if (!typeOf(input, type) || !call.take(type.classID, type.complexity)) return false;
    types[i++] = {type.classID, type.complexity};
  }
  return call.finish();
}

// True if the closure's declared type is the row's result for its inputs, or one it converts to
// exactly.
bool declaresResult(const Closure& closure, const OperationRow& row, const ValueType* types) {
  return convertsExactly(resultOfRow(row, types, row.inputs),
                         {closure.resultClass, closure.resultComplexity});
}

std::string typeName(const ValueType& type) {
  return isComplexValue(type.classID, type.complexity) ? "complex " + className(type.classID)
                                                       : className(type.classID);
}

// The checks of one closure against the reference library; its inputs are no empty handles.
template <class Name>
void checkOperation(const Closure& closure, const NameInfo& name, const Name& node) {
  // Quoted only for a message: most closures pass.
  const auto op = [&closure] { return quoted(closure.operation.name); };
  if (name.rows == nullptr) {
    reject(node() + " calls " + op() + ", which the element library does not define");
  }
  const std::size_t count = closure.inputs.size();
  const OperationRow* row = name.rowFor(count);
  if (row == nullptr) {
    std::string arities;
    for (unsigned char i = 0; i < name.rowCount; ++i) {
      if (i != 0) arities += i + 1 == name.rowCount ? " or " : ", ";
      arities += std::to_string(name.rows[i].inputs);
    }
    reject(node() + " calls " + op() + " with " + std::to_string(count) +
           " inputs; the element library's " + op() + " takes " + arities);
  }
  CallCheck call(*row);
  ValueType types[2];
  if (callDefined(call, closure, types)) {
    if (declaresResult(closure, *row, types)) return;
    const ValueType result = resultOfRow(*row, types, row->inputs);
    const ValueType declared{closure.resultClass, closure.resultComplexity};
    reject(node() + " is declared " + typeName(declared) + ", but the element library's " + op() +
           " gives " + typeName(result) + " for its inputs, which does not convert to " +
           typeName(declared) + " exactly");
  }
  const CallFault& fault = call.fault();
  switch (fault.kind) {
    case CallFault::complexInput: {
      // An operation of several arities is named with the one that does not take the value.
      const std::string arity =
          name.rowCount > 1 ? " of " + std::to_string(count) + " inputs" : std::string();
      reject(node() + " applies " + op() + " to a complex value, which the element library's " +
             op() + arity + " does not take");
    }
    case CallFault::integerClasses:
      reject(node() + " applies " + op() + " to " + className(fault.first) + " and " +
             className(fault.second) + " values, which do not combine");
    case CallFault::complexInteger:
    case CallFault::none:
      break;
  }
  reject(node() + " needs a complex " + className(fault.first) +
         " value, which the element library does not support: only double and single have "
         "complex values");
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

}  // namespace

void checkData(std::size_t j, const Data* data, bool reference) {
  if (data == nullptr) reject("dataInputs[" + std::to_string(j) + "] is an empty handle");
  checkClass([j] { return varName(j + 1) + " (a Data)"; }, data->classID, data->complexity,
             reference);
}

void survey(const SimpleFunction& f, bool reference) {
  for (std::size_t j = 0; j < f.dataInputs.size(); ++j) {
    checkData(j, f.dataInputs[j].get(), reference);
  }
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
    if (gpucompiler::detail::isConversion(*closure)) {
      if (closure->inputs.empty()) {
        reject("the \"cast\" closure " + node() + " has no input to convert");
      }
      checkClass(node, closure->resultClass, closure->resultComplexity, reference);
      continue;
    }
    checkClass(node, closure->resultClass, closure->resultComplexity, reference);
    if (reference) checkOperation(*closure, lookUp(closure->operation.name), node);
  }
  for (std::size_t i = 0; i < f.outputs.size(); ++i) {
    if (!f.outputs[i]) reject("outputs[" + std::to_string(i) + "] is an empty handle");
    if (!members.contains(gpucompiler::detail::addressKey(f.outputs[i].get()))) {
      reject("outputs[" + std::to_string(i) + "] is not among the function's closures");
    }
  }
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

unsigned typeKind(hvClassID classID, hvComplexity complexity) {
  if (!hasType(classID)) return kUntyped;
  return (isInteger(classID) ? kInteger : 0U) |
         (isComplexValue(classID, complexity) ? kComplexValue : 0U);
}

bool QuickChecks::check(const Closure& closure, const Shape& shape) {
  const unsigned kind = typeKind(closure.resultClass, closure.resultComplexity);
  if ((kinds_ | kind) != kinds_) {
    kinds_ |= kind;
    shapeCount_ = 0;  // verdicts given while no input needed a test
  }
  if (gpucompiler::detail::isConversion(closure)) {
    needs_ |= kConversionNeeds;
    if (!surveyed() && (closure.inputs.size() != 1 || !typed(kind))) confirm();
    remember(shape, false);
    return false;
  }
  const NameInfo& name = names_(closure.operation.name);
  // The rows of a name are in one part; each row tells what it needs.
  for (unsigned char i = 0; i < name.rowCount; ++i) {
    needs_ |= name.rows[i].needs;
    complexNeeds_ |= name.rows[i].complexNeeds;
  }
  if (!surveyed() && !typed(kind)) confirm();
  if (reference_ && !surveyed()) {
    const OperationRow* const row = name.rowFor(closure.inputs.size());
    if (row == nullptr) {
      confirm();
    } else if (kinds_ == kRealFloat && declaresAnyRealResult(closure, *row)) {
      // Real floating-point and logical values break no row's rules, and every result of such
      // values converts to the declared type.
      unchecked_ = true;
    } else {
      return checkAndRemember(closure, *row, shape, name.reserved);
    }
  }
  if (kinds_ == kRealFloat || surveyed() || !reference_) remember(shape, name.reserved);
  return name.reserved;
}

void QuickChecks::finish() {
  if (reference_ && !surveyed() && unchecked_ && kinds_ != kRealFloat) confirm();
}

void QuickChecks::confirm() { surveyOnce(f_, reference_, surveyed_); }

bool QuickChecks::checkAndRemember(const Closure& closure, const OperationRow& row,
                                   const Shape& shape, bool reserved) {
  checkInputs(closure, row);
  remember(shape, reserved, surveyed() ? kAnyInputTypes : inputTypes(closure));
  return reserved;
}

std::uint64_t QuickChecks::inputTypes(const Closure& closure) {
  std::uint64_t packed = 0;
  const std::size_t count = closure.inputs.size() < 2 ? closure.inputs.size() : 2;
  for (std::size_t i = 0; i < count; ++i) {
    InputType type{};
    if (!typeOf(closure.inputs[i], type) || static_cast<std::uint32_t>(type.classID) > 0xFFFF ||
        static_cast<std::uint32_t>(type.complexity) > 0xFFFF) {
      return kNoInputTypes;
    }
    packed |= (std::uint64_t{static_cast<std::uint32_t>(type.classID)} |
               std::uint64_t{static_cast<std::uint32_t>(type.complexity)} << 16)
              << (32 * i);
  }
  return packed;
}

void QuickChecks::checkInputs(const Closure& closure, const OperationRow& row) {
  CallCheck call(row);
  ValueType types[2];
  if (!callDefined(call, closure, types) || !declaresResult(closure, row, types)) confirm();
}

namespace {

// For each row, the declared types (bit 2 * class + complex) that every result the row gives for
// real floating-point or logical inputs converts to exactly, made once while compiling: the quick
// checks ask it for every closure whose shape they have not met.
struct RealResultMasks {
  std::uint32_t of[kOperationCount] = {};
};
constexpr RealResultMasks realResultMasks() {
  constexpr ValueType kReals[] = {{hvLogical, hvReal}, {hvSingle, hvReal}, {hvDouble, hvReal}};
  RealResultMasks masks;
  for (std::size_t row = 0; row < kOperationCount; ++row) {
    for (unsigned bit = 0; bit < 32; ++bit) {
      const ValueType declared{static_cast<hvClassID>(bit / 2), bit % 2 != 0 ? hvComplex : hvReal};
      bool every = true;
      for (const ValueType& a : kReals) {
        for (const ValueType& b : kReals) {
          const ValueType types[] = {a, b};
          every =
              every && convertsExactly(
                           resultOfRow(kOperations[row], types, kOperations[row].inputs), declared);
        }
      }
      if (every) masks.of[row] |= std::uint32_t{1} << bit;
    }
  }
  return masks;
}
constexpr RealResultMasks kRealResultMasks = realResultMasks();

}  // namespace

bool QuickChecks::declaresAnyRealResult(const Closure& closure, const OperationRow& row) {
  const auto classID = static_cast<unsigned>(closure.resultClass);
  const auto complexity = static_cast<unsigned>(closure.resultComplexity);
  if (classID >= 16 || complexity > 1) return false;  // the full check decides
  const auto index = static_cast<std::size_t>(&row - kOperations);
  return (kRealResultMasks.of[index] >> (classID * 2 + complexity) & 1U) != 0;
}

}  // namespace gpucompiler::kernels::detail
