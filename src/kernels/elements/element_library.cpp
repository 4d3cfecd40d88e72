#include "kernels/elements/element_library.hpp"

#include <string>
#include <string_view>
#include <unordered_map>

#include "gpucompiler/kernels/kernel_source.hpp"

namespace gpucompiler::kernels::detail {

namespace {

constexpr OperationInfo kArithmetic{2, 2, true, true};
constexpr OperationInfo kRealArithmetic{2, 2, false, true};
constexpr OperationInfo kComparison{2, 2, true, false};
constexpr OperationInfo kUnary{1, 1, true, false};
constexpr OperationInfo kComplexPart{1, 2, true, true};

struct NamedOperation {
  std::string_view name;
  const OperationInfo* info;
};

// Every operation of the reference library, under the name the text gives it.
constexpr NamedOperation kOperations[] = {
    {"plus", &kArithmetic},
    {"minus", &kArithmetic},
    {"times", &kArithmetic},
    {"rdivide", &kArithmetic},
    {"ldivide", &kArithmetic},
    {"power", &kArithmetic},
    {"max", &kArithmetic},
    {"min", &kArithmetic},
    {"mod", &kRealArithmetic},
    {"rem", &kRealArithmetic},
    {"atan2", &kRealArithmetic},
    {"hypot", &kRealArithmetic},
    {"eq", &kComparison},
    {"ne", &kComparison},
    {"lt", &kComparison},
    {"le", &kComparison},
    {"gt", &kComparison},
    {"ge", &kComparison},
    {"and", &kComparison},
    {"or", &kComparison},
    {"xor", &kComparison},
    {"not", &kUnary},
    {"isnan", &kUnary},
    {"isinf", &kUnary},
    {"isfinite", &kUnary},
    {"uminus", &kUnary},
    {"uplus", &kUnary},
    {"abs", &kUnary},
    {"sign", &kUnary},
    {"sqrt", &kUnary},
    {"exp", &kUnary},
    {"log", &kUnary},
    {"log2", &kUnary},
    {"log10", &kUnary},
    {"sin", &kUnary},
    {"cos", &kUnary},
    {"tan", &kUnary},
    {"asin", &kUnary},
    {"acos", &kUnary},
    {"atan", &kUnary},
    {"sinh", &kUnary},
    {"cosh", &kUnary},
    {"tanh", &kUnary},
    {"floor", &kUnary},
    {"ceil", &kUnary},
    {"round", &kUnary},
    {"fix", &kUnary},
    {"real", &kUnary},
    {"imag", &kUnary},
    {"conj", &kUnary},
    {"angle", &kUnary},
    {"complex", &kComplexPart},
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

using NameTable = std::unordered_map<std::string_view, NameInfo>;

NameTable makeNameTable() {
  NameTable table;
  for (const auto& entry : kOperations) table[entry.name].operation = entry.info;
  for (const auto word : kReservedWords) table[word].reserved = true;
  return table;
}

const NameTable& nameTable() {
  static const NameTable table = makeNameTable();
  return table;
}

std::string assemble(const std::string_view* parts, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += parts[i];
  return text;
}

}  // namespace

NameInfo lookUpName(std::string_view name) {
  const NameTable& table = nameTable();
  const auto found = table.find(name);
  return found == table.end() ? NameInfo{nullptr, false} : found->second;
}

bool isReservedWord(std::string_view name) { return lookUpName(name).reserved; }

std::string_view referenceLibrary(int target) {
  static const std::string cpp = assemble(kCppElementParts, kCppElementPartsCount);
  static const std::string cuda = assemble(kCudaElementParts, kCudaElementPartsCount);
  return target == 0 ? std::string_view(cpp) : std::string_view(cuda);
}

std::string_view openClElementLibrary() {
  static const std::string text = assemble(kOpenClElementParts, kOpenClElementPartsCount);
  return text;
}

}  // namespace gpucompiler::kernels::detail
