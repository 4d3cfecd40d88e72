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

// The parts of the library's C++ and CUDA text, each compiled where the kernel defines
// GPUCOMPILER_KERNEL_NEEDS_<part> (common.hpp), and the rounded functions of the vector math
// library, each declared where it defines GPUCOMPILER_KERNEL_MATH_<function>
// (cpp_vector_math.hpp): bits of LibraryNeeds in this order, parts first.
constexpr std::string_view kParts[] = {
    "order",   "integer", "cxmath", "convert", "plus",    "minus",   "times",  "rdivide", "ldivide",
    "power",   "mod",     "rem",    "atan2",   "hypot",   "extreme", "sqrt",   "exp",     "log",
    "logbase", "sin",     "cos",    "tan",     "asin",    "acos",    "atan",   "sinh",    "cosh",
    "tanh",    "floor",   "ceil",   "round",   "fix",     "uplus",   "uminus", "abs",     "real",
    "conj",    "sign",    "imag",   "angle",   "compare", "logical", "tests",  "complex",
};
constexpr std::size_t kPartCount = sizeof kParts / sizeof kParts[0];
constexpr std::string_view kMathFunctions[] = {
    "exp",  "log",  "log2", "log10", "sin",  "cos",   "tan",   "asin",
    "acos", "atan", "sinh", "cosh",  "tanh", "atan2", "hypot", "pow",
};
constexpr std::size_t kMathCount = sizeof kMathFunctions / sizeof kMathFunctions[0];
static_assert(kPartCount + kMathCount <= 64, "LibraryNeeds holds a bit for each");

// The bit of a part or a function; a name not in the tables does not compile.
constexpr LibraryNeeds part(std::string_view name) {
  for (std::size_t i = 0; i < kPartCount; ++i) {
    if (kParts[i] == name) return LibraryNeeds{1} << i;
  }
  throw "not a part of the library";
}
constexpr LibraryNeeds math(std::string_view name) {
  for (std::size_t i = 0; i < kMathCount; ++i) {
    if (kMathFunctions[i] == name) return LibraryNeeds{1} << (kPartCount + i);
  }
  throw "not a function of the vector math library";
}

// The rounded functions that complex arithmetic calls for a magnitude, a logarithm, an
// exponential and the circular and hyperbolic functions.
constexpr LibraryNeeds kCxAbs = math("hypot");
constexpr LibraryNeeds kCxLog = math("log") | math("hypot") | math("atan2");
constexpr LibraryNeeds kCxExp = math("exp") | math("cos") | math("sin");
constexpr LibraryNeeds kCxTrig = math("sin") | math("cos") | math("sinh") | math("cosh");
constexpr LibraryNeeds kCxRoot = math("hypot") | kCxLog;

struct NamedOperation {
  std::string_view name;
  const OperationInfo* info;
  LibraryNeeds needs;         // for real values
  LibraryNeeds complexNeeds;  // more for complex values
};

// Every operation of the reference library, under the name the text gives it, with the part it
// is in and the rounded functions it calls.
constexpr NamedOperation kOperations[] = {
    {"plus", &kArithmetic, part("plus"), 0},
    {"minus", &kArithmetic, part("minus"), 0},
    {"times", &kArithmetic, part("times"), 0},
    {"rdivide", &kArithmetic, part("rdivide"), 0},
    {"ldivide", &kArithmetic, part("ldivide"), 0},
    {"power", &kArithmetic, part("power") | math("pow"), kCxExp | kCxLog},
    {"max", &kArithmetic, part("extreme"), kCxAbs | math("atan2")},
    {"min", &kArithmetic, part("extreme"), kCxAbs | math("atan2")},
    {"mod", &kRealArithmetic, part("mod"), 0},
    {"rem", &kRealArithmetic, part("rem"), 0},
    {"atan2", &kRealArithmetic, part("atan2") | math("atan2"), 0},
    {"hypot", &kRealArithmetic, part("hypot") | math("hypot"), 0},
    {"eq", &kComparison, part("compare") | part("order"), 0},
    {"ne", &kComparison, part("compare") | part("order"), 0},
    {"lt", &kComparison, part("compare") | part("order"), 0},
    {"le", &kComparison, part("compare") | part("order"), 0},
    {"gt", &kComparison, part("compare") | part("order"), 0},
    {"ge", &kComparison, part("compare") | part("order"), 0},
    {"and", &kComparison, part("logical"), 0},
    {"or", &kComparison, part("logical"), 0},
    {"xor", &kComparison, part("logical"), 0},
    {"not", &kUnary, part("logical"), 0},
    {"isnan", &kUnary, part("tests"), 0},
    {"isinf", &kUnary, part("tests"), 0},
    {"isfinite", &kUnary, part("tests"), 0},
    {"uminus", &kUnary, part("uminus"), 0},
    {"uplus", &kUnary, part("uplus"), 0},
    {"abs", &kUnary, part("abs"), kCxAbs},
    {"sign", &kUnary, part("sign"), kCxAbs},
    {"sqrt", &kUnary, part("sqrt"), kCxAbs},
    {"exp", &kUnary, part("exp") | math("exp"), kCxExp},
    {"log", &kUnary, part("log") | math("log"), kCxLog},
    {"log2", &kUnary, part("logbase") | math("log2"), kCxLog},
    {"log10", &kUnary, part("logbase") | math("log10"), kCxLog},
    {"sin", &kUnary, part("sin") | math("sin"), kCxTrig},
    {"cos", &kUnary, part("cos") | math("cos"), kCxTrig},
    {"tan", &kUnary, part("tan") | math("tan"), kCxTrig},
    {"asin", &kUnary, part("asin") | math("asin"), kCxRoot},
    {"acos", &kUnary, part("acos") | math("acos"), kCxRoot},
    {"atan", &kUnary, part("atan") | math("atan"), kCxLog},
    {"sinh", &kUnary, part("sinh") | math("sinh"), kCxTrig},
    {"cosh", &kUnary, part("cosh") | math("cosh"), kCxTrig},
    {"tanh", &kUnary, part("tanh") | math("tanh"), kCxTrig},
    {"floor", &kUnary, part("floor"), 0},
    {"ceil", &kUnary, part("ceil"), 0},
    {"round", &kUnary, part("round"), 0},
    {"fix", &kUnary, part("fix"), 0},
    {"real", &kUnary, part("real"), 0},
    {"imag", &kUnary, part("imag"), 0},
    {"conj", &kUnary, part("conj"), 0},
    {"angle", &kUnary, part("angle") | math("atan2"), 0},
    {"complex", &kComplexPart, part("complex"), 0},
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
  for (const auto& entry : kOperations) {
    NameInfo& info = table[entry.name];
    info.operation = entry.info;
    info.needs = entry.needs;
    info.complexNeeds = entry.complexNeeds;
  }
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
  return found == table.end() ? NameInfo{nullptr, false, 0, 0} : found->second;
}

LibraryNeeds integerNeeds() { return part("integer") | part("order"); }

LibraryNeeds complexNeeds() { return part("cxmath"); }

LibraryNeeds conversionNeeds() { return part("convert"); }

std::string needsDefinitions(LibraryNeeds needs) {
  std::string text = "#define GPUCOMPILER_KERNEL_PARTS 1\n";
  for (std::size_t i = 0; i < kPartCount + kMathCount; ++i) {
    if ((needs >> i & 1U) == 0) continue;
    const bool isPart = i < kPartCount;
    ((text += isPart ? "#define GPUCOMPILER_KERNEL_NEEDS_" : "#define GPUCOMPILER_KERNEL_MATH_") +=
     isPart ? kParts[i] : kMathFunctions[i - kPartCount]) += " 1\n";
  }
  return text;
}

LibraryNeeds allNeeds() {
  constexpr std::size_t bits = kPartCount + kMathCount;
  return bits == 64 ? ~LibraryNeeds{0} : (LibraryNeeds{1} << bits) - 1;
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
