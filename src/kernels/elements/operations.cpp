#include "kernels/elements/operations.hpp"

#include <cstddef>
#include <string_view>
#include <unordered_map>

namespace gpucompiler::kernels::detail {

namespace {

constexpr Accepts kAny = Accepts::anyValue;
constexpr Accepts kReal = Accepts::realValues;
constexpr bool kExact = true;
constexpr bool kViaDouble = false;
constexpr bool kReserved = true;

// Every operation of the reference library, under the name its texts give it.
constexpr OperationRow kOperations[] = {
    {"plus", 2, kAny, Result::arithmetic, kExact, false},
    {"minus", 2, kAny, Result::arithmetic, kExact, false},
    {"times", 2, kAny, Result::arithmetic, kExact, false},
    {"rdivide", 2, kAny, Result::arithmetic, kExact, false},
    {"ldivide", 2, kAny, Result::arithmetic, kExact, false},
    {"power", 2, kAny, Result::arithmetic, kExact, false},
    {"max", 2, kAny, Result::arithmetic, kExact, false},
    {"min", 2, kAny, Result::arithmetic, kExact, false},
    {"mod", 2, kReal, Result::arithmetic, kExact, false},
    {"rem", 2, kReal, Result::arithmetic, kExact, false},
    {"atan2", 2, kReal, Result::arithmetic, kViaDouble, false},
    {"hypot", 2, kReal, Result::arithmetic, kViaDouble, false},
    {"eq", 2, kAny, Result::equality, kExact, false},
    {"ne", 2, kAny, Result::equality, kExact, false},
    {"lt", 2, kAny, Result::order, kExact, false},
    {"le", 2, kAny, Result::order, kExact, false},
    {"gt", 2, kAny, Result::order, kExact, false},
    {"ge", 2, kAny, Result::order, kExact, false},
    {"and", 2, kAny, Result::truth, kExact, kReserved},
    {"or", 2, kAny, Result::truth, kExact, kReserved},
    {"xor", 2, kAny, Result::truth, kExact, kReserved},
    {"not", 1, kAny, Result::truth, kExact, kReserved},
    {"isnan", 1, kAny, Result::test, kExact, false},
    {"isinf", 1, kAny, Result::test, kExact, false},
    {"isfinite", 1, kAny, Result::test, kExact, false},
    {"uminus", 1, kAny, Result::ofInput, kExact, false},
    {"uplus", 1, kAny, Result::ofInput, kExact, false},
    {"abs", 1, kAny, Result::ofInput, kExact, false},
    {"sign", 1, kAny, Result::ofInput, kExact, false},
    {"sqrt", 1, kAny, Result::ofInput, kViaDouble, false},
    {"exp", 1, kAny, Result::ofInput, kViaDouble, false},
    {"log", 1, kAny, Result::ofInput, kViaDouble, false},
    {"log2", 1, kAny, Result::ofInput, kViaDouble, false},
    {"log10", 1, kAny, Result::ofInput, kViaDouble, false},
    {"sin", 1, kAny, Result::ofInput, kViaDouble, false},
    {"cos", 1, kAny, Result::ofInput, kViaDouble, false},
    {"tan", 1, kAny, Result::ofInput, kViaDouble, false},
    {"asin", 1, kAny, Result::ofInput, kViaDouble, false},
    {"acos", 1, kAny, Result::ofInput, kViaDouble, false},
    {"atan", 1, kAny, Result::ofInput, kViaDouble, false},
    {"sinh", 1, kAny, Result::ofInput, kViaDouble, false},
    {"cosh", 1, kAny, Result::ofInput, kViaDouble, false},
    {"tanh", 1, kAny, Result::ofInput, kViaDouble, false},
    {"floor", 1, kAny, Result::ofInput, kExact, false},
    {"ceil", 1, kAny, Result::ofInput, kExact, false},
    {"round", 1, kAny, Result::ofInput, kExact, false},
    {"fix", 1, kAny, Result::ofInput, kExact, false},
    {"real", 1, kAny, Result::ofInput, kExact, false},
    {"imag", 1, kAny, Result::ofInput, kExact, false},
    {"conj", 1, kAny, Result::ofInput, kExact, false},
    {"angle", 1, kAny, Result::ofInput, kViaDouble, false},
    {"complex", 1, kAny, Result::complexPart, kExact, false},
    {"complex", 2, kReal, Result::complexPart, kExact, false},
};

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
  constexpr std::size_t count = sizeof kOperations / sizeof kOperations[0];
  for (std::size_t i = 0; i < count; ++i) {
    if (kOperations[i].reserved != isReservedWord(kOperations[i].name)) return false;
    for (std::size_t j = i + 1; j < count; ++j) {
      if (kOperations[j].name != kOperations[i].name) continue;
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
    if (name.rows == nullptr) name.rows = &row;
    ++name.rowCount;
    name.reserved = row.reserved;
  }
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
