#include "kernels/elements/operations.hpp"

#include <cstddef>
#include <string_view>
#include <unordered_map>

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
    if (kOperations[i].reserved != isReservedWord(kOperations[i].name)) return false;
    for (std::size_t j = i + 1; j < kOperationCount; ++j) {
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
