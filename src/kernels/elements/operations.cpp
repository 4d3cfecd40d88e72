/*
 * Holds the operations as rows fixed at compile time and answers what is known of a name. A static
 * assertion first proves the order and the marks of the rows, because the lookup relies on them.
 * The first call of lookUpName builds a hash table from the rows and the reserved words, and later
 * calls only read it. Its answer points into the row array, and rowFor then picks the row of the
 * wanted arity from that run.
 */
#include "kernels/elements/operations.hpp"

#include <cstddef>
#include <string_view>
#include <unordered_map>

namespace gpucompiler::kernels::detail {

namespace {

// Short names for the columns of the table below. A row holds two bools side by side, which the
// compiler would take in either order, so the names show which column a value fills.
constexpr Accepts kAny = Accepts::anyValue;
constexpr Accepts kReal = Accepts::realValues;
// Fills the `exact` column, which matters for integer results: kExact computes them in integer
// arithmetic, kViaDouble in double with a rounding at the end.
constexpr bool kExact = true;
constexpr bool kViaDouble = false;
constexpr bool kReserved = true;

// The rounded functions that complex arithmetic calls for a magnitude, a logarithm, an
// exponential and the circular and hyperbolic functions.
constexpr LibraryNeeds kCxAbs = math("hypot");
// The logarithm of z is log|z| + i·atan2(im, re), hence the three functions. The 44 library parts
// take bits 0 to 43, so this mask has bits 45 (log), 57 (atan2) and 58 (hypot).
constexpr LibraryNeeds kCxLog = math("log") | math("hypot") | math("atan2");
// exp(a + bi) is exp(a)·(cos b + i·sin b).
constexpr LibraryNeeds kCxExp = math("exp") | math("cos") | math("sin");
// One set serves the whole family, since sin(a + bi) = sin a·cosh b + i·cos a·sinh b already takes
// all four.
constexpr LibraryNeeds kCxTrig = math("sin") | math("cos") | math("sinh") | math("cosh");
// For asin and acos, whose complex forms combine a square root, which needs a magnitude, with a
// logarithm. The bit of hypot is in kCxLog too, and OR-ing it twice changes nothing.
constexpr LibraryNeeds kCxRoot = math("hypot") | kCxLog;

// Every operation of the reference library, under the name its texts give it.
constexpr OperationRow kOperations[] = {
    {"plus", 2, kAny, Result::arithmetic, kExact, false, part("plus"), 0},
    {"minus", 2, kAny, Result::arithmetic, kExact, false, part("minus"), 0},
    {"times", 2, kAny, Result::arithmetic, kExact, false, part("times"), 0},
    {"rdivide", 2, kAny, Result::arithmetic, kExact, false, part("rdivide"), 0},
    {"ldivide", 2, kAny, Result::arithmetic, kExact, false, part("ldivide"), 0},
    {"power", 2, kAny, Result::arithmetic, kExact, false, part("power") | math("pow"),
     kCxExp | kCxLog},
    {"max", 2, kAny, Result::arithmetic, kExact, false, part("extreme"), kCxAbs | math("atan2")},
    {"min", 2, kAny, Result::arithmetic, kExact, false, part("extreme"), kCxAbs | math("atan2")},
    {"mod", 2, kReal, Result::arithmetic, kExact, false, part("mod"), 0},
    {"rem", 2, kReal, Result::arithmetic, kExact, false, part("rem"), 0},
    {"atan2", 2, kReal, Result::arithmetic, kViaDouble, false, part("atan2") | math("atan2"), 0},
    {"hypot", 2, kReal, Result::arithmetic, kViaDouble, false, part("hypot") | math("hypot"), 0},
    {"eq", 2, kAny, Result::equality, kExact, false, part("compare") | part("order"), 0},
    {"ne", 2, kAny, Result::equality, kExact, false, part("compare") | part("order"), 0},
    {"lt", 2, kAny, Result::order, kExact, false, part("compare") | part("order"), 0},
    {"le", 2, kAny, Result::order, kExact, false, part("compare") | part("order"), 0},
    {"gt", 2, kAny, Result::order, kExact, false, part("compare") | part("order"), 0},
    {"ge", 2, kAny, Result::order, kExact, false, part("compare") | part("order"), 0},
    {"and", 2, kAny, Result::truth, kExact, kReserved, part("logical"), 0},
    {"or", 2, kAny, Result::truth, kExact, kReserved, part("logical"), 0},
    {"xor", 2, kAny, Result::truth, kExact, kReserved, part("logical"), 0},
    {"not", 1, kAny, Result::truth, kExact, kReserved, part("logical"), 0},
    {"isnan", 1, kAny, Result::test, kExact, false, part("tests"), 0},
    {"isinf", 1, kAny, Result::test, kExact, false, part("tests"), 0},
    {"isfinite", 1, kAny, Result::test, kExact, false, part("tests"), 0},
    {"uminus", 1, kAny, Result::ofInput, kExact, false, part("uminus"), 0},
    {"uplus", 1, kAny, Result::ofInput, kExact, false, part("uplus"), 0},
    {"abs", 1, kAny, Result::ofInput, kExact, false, part("abs"), kCxAbs},
    {"sign", 1, kAny, Result::ofInput, kExact, false, part("sign"), kCxAbs},
    {"sqrt", 1, kAny, Result::ofInput, kViaDouble, false, part("sqrt"), kCxAbs},
    {"exp", 1, kAny, Result::ofInput, kViaDouble, false, part("exp") | math("exp"), kCxExp},
    {"log", 1, kAny, Result::ofInput, kViaDouble, false, part("log") | math("log"), kCxLog},
    {"log2", 1, kAny, Result::ofInput, kViaDouble, false, part("logbase") | math("log2"), kCxLog},
    {"log10", 1, kAny, Result::ofInput, kViaDouble, false, part("logbase") | math("log10"), kCxLog},
    {"sin", 1, kAny, Result::ofInput, kViaDouble, false, part("sin") | math("sin"), kCxTrig},
    {"cos", 1, kAny, Result::ofInput, kViaDouble, false, part("cos") | math("cos"), kCxTrig},
    {"tan", 1, kAny, Result::ofInput, kViaDouble, false, part("tan") | math("tan"), kCxTrig},
    {"asin", 1, kAny, Result::ofInput, kViaDouble, false, part("asin") | math("asin"), kCxRoot},
    {"acos", 1, kAny, Result::ofInput, kViaDouble, false, part("acos") | math("acos"), kCxRoot},
    {"atan", 1, kAny, Result::ofInput, kViaDouble, false, part("atan") | math("atan"), kCxLog},
    {"sinh", 1, kAny, Result::ofInput, kViaDouble, false, part("sinh") | math("sinh"), kCxTrig},
    {"cosh", 1, kAny, Result::ofInput, kViaDouble, false, part("cosh") | math("cosh"), kCxTrig},
    {"tanh", 1, kAny, Result::ofInput, kViaDouble, false, part("tanh") | math("tanh"), kCxTrig},
    {"floor", 1, kAny, Result::ofInput, kExact, false, part("floor"), 0},
    {"ceil", 1, kAny, Result::ofInput, kExact, false, part("ceil"), 0},
    {"round", 1, kAny, Result::ofInput, kExact, false, part("round"), 0},
    {"fix", 1, kAny, Result::ofInput, kExact, false, part("fix"), 0},
    {"real", 1, kAny, Result::ofInput, kExact, false, part("real"), 0},
    {"imag", 1, kAny, Result::ofInput, kExact, false, part("imag"), 0},
    {"conj", 1, kAny, Result::ofInput, kExact, false, part("conj"), 0},
    {"angle", 1, kAny, Result::ofInput, kViaDouble, false, part("angle") | math("atan2"), 0},
    {"complex", 1, kAny, Result::complexPart, kExact, false, part("complex"), 0},
    {"complex", 2, kReal, Result::complexPart, kExact, false, part("complex"), 0},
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

// Compares whole words, case included, by a linear scan. Being constexpr, it can run inside the
// static assertion below; lookups at run time use the hash table instead.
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
    // Checks both directions: a keyword without its mark fails, and so does a mark on an ordinary
    // name.
    if (kOperations[i].reserved != isReservedWord(kOperations[i].name)) return false;
    // Starting after i compares each pair of rows once.
    for (std::size_t j = i + 1; j < count; ++j) {
      if (kOperations[j].name != kOperations[i].name) continue;
      // A later row of the same name must directly follow another row of that name. With rows
      // plus, minus, plus, i = 0 and j = 2 find minus at j - 1 and fail; the two rows of complex
      // pass, as j - 1 is i itself.
      if (kOperations[j - 1].name != kOperations[i].name) return false;
      // rowFor returns the first row of the wanted arity, so a second one could never be reached.
      if (kOperations[j].inputs == kOperations[i].inputs) return false;
    }
  }
  return true;
}
// A badly placed or badly marked row stops the build here, before any lookup can go wrong.
static_assert(rowsAreConsistent(),
              "an operation's rows must be adjacent, of distinct arities and "
              "marked reserved exactly where C++ reserves the name");

using NameTable = std::unordered_map<std::string_view, NameInfo>;

// Merges the two lists into one entry per name. The keys and the row pointers refer to string
// literals and to a static array, so they outlive the table.
NameTable makeNameTable() {
  NameTable table;
  for (const OperationRow& row : kOperations) {
    // The first access to a name inserts an entry with null rows, a count of 0 and no mark.
    NameInfo& name = table[row.name];
    // Only the first row's address is kept; rowFor reaches the others by indexing from it, which
    // works because they are adjacent.
    if (name.rows == nullptr) name.rows = &row;
    ++name.rowCount;
    // Rows of one name carry the same mark, as asserted above, so writing it again for a second
    // row changes nothing.
    name.reserved = row.reserved;
  }
  // Must add to entries, not replace them: `and` keeps its row, while `while` gets a new entry
  // with null rows that is only marked reserved.
  for (const std::string_view word : kReservedWords) table[word].reserved = true;
  return table;
}

}  // namespace

NameInfo lookUpName(std::string_view name) {
  // Built once, at the first call, even if several threads arrive together; being const
  // afterwards, it can be read without a lock.
  static const NameTable table = makeNameTable();
  const auto found = table.find(name);
  // An unknown name gives a count of 0, so rowFor returns null without touching the null rows. The
  // result is a copy, but its row pointer stays valid for the whole run.
  return found == table.end() ? NameInfo{} : found->second;
}

}  // namespace gpucompiler::kernels::detail
