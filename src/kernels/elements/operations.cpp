/*
 * Answers which operations the element library has and what type a call of one gives. A name
 * table, built once from the rows of kOperations and the list of reserved words, maps a name to
 * its run of rows. resultOf looks the name up there, picks the row by the number of inputs, passes
 * the inputs through CallCheck in order and then applies the row's result columns. A call that
 * breaks a rule ends in std::invalid_argument, with a message naming the operation. A compile-time
 * check holds the rows to the layout that the lookup relies on.
 */
#include "kernels/elements/operations.hpp"

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "codegen/type_tables.hpp"

namespace gpucompiler::kernels::detail {

namespace {

// The keywords of C++ up to C++20 and its alternative tokens: none can name a function.
constexpr std::string_view kReservedWords[] = {
    "alignas",       "alignof",     "and",
    "and_eq",        "asm",         "auto",
    "bitand",        "bitor",       "bool",
    "break",         "case",        "catch",
    "char",          "char8_t",     "char16_t",
    "char32_t",      "class",       "compl",
    "concept",       "const",       "consteval",
    "constexpr",     "constinit",   "const_cast",
    "continue",      "co_await",    "co_return",
    "co_yield",      "decltype",    "default",
    "delete",        "do",          "double",
    "dynamic_cast",  "else",        "enum",
    "explicit",      "export",      "extern",
    "false",         "float",       "for",
    "friend",        "goto",        "if",
    "inline",        "int",         "long",
    "mutable",       "namespace",   "new",
    "noexcept",      "not",         "not_eq",
    "nullptr",       "operator",    "or",
    "or_eq",         "private",     "protected",
    "public",        "register",    "reinterpret_cast",
    "requires",      "return",      "short",
    "signed",        "sizeof",      "static",
    "static_assert", "static_cast", "struct",
    "switch",        "template",    "this",
    "thread_local",  "throw",       "true",
    "try",           "typedef",     "typeid",
    "typename",      "union",       "unsigned",
    "using",         "virtual",     "void",
    "volatile",      "wchar_t",     "while",
    "xor",           "xor_eq",
};

constexpr bool isReservedWord(std::string_view name) {
  for (const std::string_view word : kReservedWords) {
    if (word == name) return true;
  }
  return false;
}

// The rows of a name stand one after the other, each row's mark of a reserved name is the word
// list's, and no two rows of a name have one arity: a lookup finds a name's rows as one run.
constexpr bool rowsAreConsistent() {
  for (std::size_t i = 0; i < kOperationCount; ++i) {
    // A row's mark comes from comparing its name with its object name, so this ties two
    // independent sources: "and" with and_ must be in the word list, "bitxor" with bitxor must
    // not.
    if (kOperations[i].reserved != isReservedWord(kOperations[i].name)) return false;
    for (std::size_t j = i + 1; j < kOperationCount; ++j) {
      if (kOperations[j].name != kOperations[i].name) continue;
      // The row just before a later match must have the same name too. Rows 0 and 2 of one name
      // with another name in row 1 fail here.
      if (kOperations[j - 1].name != kOperations[i].name) return false;
      if (kOperations[j].inputs == kOperations[i].inputs) return false;
    }
  }
  return true;
}
static_assert(rowsAreConsistent(),
              "an operation's rows must be adjacent, of distinct arities and "
              "marked reserved exactly where C++ reserves the name");

using NameTable = std::unordered_map<std::string_view, NameInfo>;

NameTable makeNameTable() {
  NameTable table;
  for (const OperationRow& row : kOperations) {
    NameInfo& name = table[row.name];
    // Only the first row's address is kept; rowFor reaches the others by counting on from it,
    // which is why a name's rows must be adjacent. "complex" gets a count of 2.
    if (name.rows == nullptr) name.rows = &row;
    ++name.rowCount;
    name.reserved = row.reserved;
  }
  // Adds the words that are no operation, such as "while", with null rows, so a caller can tell a
  // reserved name from an unknown one.
  for (const std::string_view word : kReservedWords) table[word].reserved = true;
  return table;
}

}  // namespace

NameInfo lookUpName(std::string_view name) {
  static const NameTable table = makeNameTable();
  const auto found = table.find(name);
  return found == table.end() ? NameInfo{} : found->second;
}

}  // namespace gpucompiler::kernels::detail

namespace gpucompiler::kernels {

namespace {

// Being noreturn, it lets resultOf use the row after its null check and lets the fault cases end
// without a break.
[[noreturn]] void refuse(std::string_view operation, const std::string& why) {
  throw std::invalid_argument("gpucompiler::kernels::resultOf: \"" + std::string(operation) +
                              "\" " + why);
}

std::string typeName(hvClassID classID, hvComplexity complexity) {
  std::string name(gpucompiler::detail::korvexTypeName(classID, hvReal));
  return detail::isComplexValue(classID, complexity) ? "complex " + name : name;
}

}  // namespace

ValueType resultOf(std::string_view operation, const std::vector<ValueType>& inputs) {
  const detail::NameInfo name = detail::lookUpName(operation);
  // Tests the rows rather than the reserved mark: "while" is refused here, while "and" has a row
  // and passes.
  if (name.rows == nullptr) refuse(operation, "is not an operation of the element library");
  const detail::OperationRow* row = name.rowFor(inputs.size());
  if (row == nullptr) {
    refuse(operation, "takes no " + std::to_string(inputs.size()) + " inputs");
  }
  detail::CallCheck call(*row);
  for (const ValueType& input : inputs) {
    if (!detail::hasType(input.classID)) {
      refuse(operation, "has an input of class " + std::to_string(input.classID) +
                            ", which has no type in the kernels' languages");
    }
    // Caught before take, so a complexInteger fault below comes from combining inputs that are
    // valid singly, such as plus of a complex double and a real int32.
    if (detail::isInteger(input.classID) &&
        detail::isComplexValue(input.classID, input.complexity)) {
      refuse(operation, "has a complex " + typeName(input.classID, hvReal) +
                            " input: only double and single have complex values");
    }
    // Stops at the first fault, so later inputs are not examined and the message concerns the
    // earliest one.
    if (!call.take(input.classID, input.complexity)) break;
  }
  // finish judges the call as a whole, so it runs only once every input has been taken.
  if (call.fault().kind == detail::CallFault::none) call.finish();
  const detail::CallFault& fault = call.fault();
  switch (fault.kind) {
    case detail::CallFault::none:
      break;
    case detail::CallFault::complexInput:
      refuse(operation,
             "of " + std::to_string(inputs.size()) + " inputs does not take a complex value");
    case detail::CallFault::integerClasses:
      refuse(operation, "does not combine " + typeName(fault.first, hvReal) + " and " +
                            typeName(fault.second, hvReal) + " values");
    case detail::CallFault::complexInteger:
      refuse(operation, "would give a complex " + typeName(fault.first, hvReal) +
                            " value: only double and single have complex values");
  }
  // For plus of a real single and a real int32 the integer class wins, giving a real int32.
  return detail::resultOfRow(*row, inputs.data(), inputs.size());
}

ValueType resultOf(std::string_view operation, const std::vector<Input>& inputs) {
  std::vector<ValueType> types;
  types.reserve(inputs.size());
  for (const Input& input : inputs) {
    types.push_back({getInputClass(input), getInputComplexity(input)});
  }
  return resultOf(operation, types);
}

// Has one entry per row, not per name, so "complex" is listed twice, with 1 and with 2 inputs. The
// list is built on the first call and the reference stays valid afterwards.
const std::vector<OperationName>& operations() {
  static const std::vector<OperationName> names = [] {
    std::vector<OperationName> made;
    for (const detail::OperationRow& row : detail::kOperations) {
      made.push_back({row.name, row.hostName, row.inputs});
    }
    return made;
  }();
  return names;
}

}  // namespace gpucompiler::kernels
