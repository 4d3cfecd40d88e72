// The list of operations against what reads it and what is kept beside it by hand: resultOf and
// writeKernel's check of a closure's declared type, the element table's cases, and the texts of
// the library (common.hpp for C++ and CUDA, opencl_library.cl), which define a function for each
// row of the list and none other.
#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "element_cases.hpp"
#include "gpucompiler/gpucompiler.hpp"
#include "gpucompiler/kernels.hpp"
#include "kernels/elements/operation_list.hpp"

namespace {

namespace gk = gpucompiler::kernels;
using gpucompiler::Closure;
using gpucompiler::Data;
using gpucompiler::hvClassID;
using gpucompiler::hvComplex;
using gpucompiler::hvComplexity;
using gpucompiler::hvDouble;
using gpucompiler::hvInt16;
using gpucompiler::hvInt32;
using gpucompiler::hvInt64;
using gpucompiler::hvInt8;
using gpucompiler::hvLogical;
using gpucompiler::hvReal;
using gpucompiler::hvSingle;
using gpucompiler::hvUInt16;
using gpucompiler::hvUInt32;
using gpucompiler::hvUInt64;
using gpucompiler::hvUInt8;
using gpucompiler::Input;
using gpucompiler::Literal;
using gpucompiler::Operation;
using gpucompiler::SimpleFunction;

// A row of the list as the C++ text knows it.
struct ListedRow {
  std::string name;
  std::string object;  // the C++ function object
  std::string part;    // the part of the text that defines it
  unsigned inputs;
};

std::vector<ListedRow> listedRows() {
  // NOLINTNEXTLINE(cppcoreguidelines-macro-usage): expands the list of operations
#define ROW1(name, object, part, ...) {#name, #object, #part, 1},
  // NOLINTNEXTLINE(cppcoreguidelines-macro-usage): expands the list of operations
#define ROW2(name, object, part, ...) {#name, #object, #part, 2},
  return {GPUCOMPILER_KERNEL_OPERATIONS(ROW1, ROW2)};
#undef ROW1
#undef ROW2
}

constexpr gk::ValueType kL{hvLogical, hvReal};
constexpr gk::ValueType kD{hvDouble, hvReal};
constexpr gk::ValueType kS{hvSingle, hvReal};
constexpr gk::ValueType kCD{hvDouble, hvComplex};
constexpr gk::ValueType kCS{hvSingle, hvComplex};
constexpr gk::ValueType kI8{hvInt8, hvReal};
constexpr gk::ValueType kU8{hvUInt8, hvReal};
constexpr gk::ValueType kI16{hvInt16, hvReal};
constexpr gk::ValueType kU16{hvUInt16, hvReal};
constexpr gk::ValueType kI32{hvInt32, hvReal};
constexpr gk::ValueType kU32{hvUInt32, hvReal};
constexpr gk::ValueType kI64{hvInt64, hvReal};
constexpr gk::ValueType kU64{hvUInt64, hvReal};

std::string typeName(const gk::ValueType& t) {
  return std::to_string(t.classID) + (t.complexity == hvReal ? " real" : " complex");
}

TEST(ResultOf, GivesTheClassAndComplexityOfTheLibrarysRule) {
  struct Case {
    gk::ValueType expected;
    const char* operation;
    std::vector<gk::ValueType> inputs;
  };
  const Case cases[] = {
      {kD, "plus", {kD, kD}},      {kS, "plus", {kD, kS}},  // single over double
      {kD, "plus", {kL, kL}},                               // logical counts as double
      {kI8, "times", {kD, kI8}},                            // an integer class wins
      {kU16, "minus", {kU16, kL}},                          // over logical too
      {kCS, "rdivide", {kCD, kS}},                          // complex if an input is
      {kCD, "power", {kL, kCD}},                            // of the arithmetic class
      {kI32, "max", {kI32, kI32}}, {kS, "atan2", {kS, kD}},
      {kL, "lt", {kCD, kI64}},  // comparisons give logical values
      {kL, "eq", {kS, kS}},        {kL, "xor", {kU8, kCS}},
      {kL, "not", {kCD}},          {kL, "isnan", {kI16}},
      {kD, "uminus", {kL}},  // logical counts as double
      {kI64, "uminus", {kI64}},    {kCS, "sqrt", {kCS}},
      {kD, "abs", {kCD}},  // abs, real, imag and angle give real values
      {kS, "real", {kCS}},         {kS, "imag", {kCS}},
      {kD, "angle", {kCD}},        {kCD, "conj", {kCD}},
      {kU32, "floor", {kU32}},     {kCS, "complex", {kS}},  // a real value's complex form
      {kD, "complex", {kCD}},                               // a complex value's real part
      {kL, "complex", {kL}},                                // a logical value stays as it is
      {kCS, "complex", {kD, kS}},                           // two real parts
      {kCD, "complex", {kL, kD}},
  };
  for (const Case& c : cases) {
    const gk::ValueType result = gk::resultOf(c.operation, c.inputs);
    EXPECT_EQ(typeName(c.expected), typeName(result)) << c.operation;
  }
  // A closure's inputs, a literal being a real double.
  const auto x = Data::build(hvSingle, hvReal, true);
  EXPECT_EQ(typeName(kS), typeName(gk::resultOf("times", {x, Literal::build(2)})));
  EXPECT_EQ(typeName(kD), typeName(gk::resultOf("plus", {Literal::build(1), Literal::build(2)})));
}

TEST(ResultOf, RefusesWhatTheLibraryDoesNotDefine) {
  struct Case {
    const char* message;
    const char* operation;
    std::vector<gk::ValueType> inputs;
  };
  const Case cases[] = {
      {"\"frobnicate\" is not an operation of the element library", "frobnicate", {kD}},
      {"\"plus\" takes no 3 inputs", "plus", {kD, kD, kD}},
      {"\"sqrt\" takes no 2 inputs", "sqrt", {kD, kD}},
      {"\"plus\" does not combine int8 and int16 values", "plus", {kI8, kI16}},
      {"\"mod\" of 2 inputs does not take a complex value", "mod", {kD, kCD}},
      {"\"complex\" of 2 inputs does not take a complex value", "complex", {kCS, kS}},
      {"\"times\" would give a complex int32 value", "times", {kCD, kI32}},
      {"\"complex\" would give a complex uint8 value", "complex", {kU8}},
      {"\"abs\" has a complex int16 input", "abs", {{hvInt16, hvComplex}}},
      {"\"abs\" has an input of class 4, which has no type", "abs", {{hvClassID(4), hvReal}}},
  };
  for (const Case& c : cases) {
    try {
      gk::resultOf(c.operation, c.inputs);
      ADD_FAILURE() << c.message << ": no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string::npos, std::string(e.what()).find(c.message))
          << c.message << " in " << e.what();
    }
  }
}

// The list's rows are the public list's, with the host's names, and writeKernel takes each of
// them, called with double values, on every target.
TEST(Operations, AreTheListsRowsAndWriteKernelTakesEach) {
  const std::vector<ListedRow> listed = listedRows();
  const std::vector<gk::OperationName>& rows = gk::operations();
  ASSERT_EQ(listed.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(listed[i].name, rows[i].name);
    EXPECT_EQ(listed[i].inputs, rows[i].inputs);
    EXPECT_EQ(listed[i].name, rows[i].hostName);
    std::vector<Input> inputs;
    for (unsigned k = 0; k < rows[i].inputs; ++k)
      inputs.emplace_back(Data::build(hvDouble, hvReal, true));
    const gk::ValueType type = gk::resultOf(rows[i].name, inputs);
    const auto root = Closure::build(Operation(std::string(rows[i].name), hvDouble, hvReal), inputs,
                                     type.classID, type.complexity, true);
    for (const gk::Target target : {gk::Target::cpp, gk::Target::cuda, gk::Target::opencl}) {
      EXPECT_NO_THROW(gk::writeKernel(
          SimpleFunction(std::vector<boost::shared_ptr<Closure>>{root, root}), target))
          << rows[i].name;
    }
  }
}

// The element table's cases, written by hand from the library's rules and run on every target,
// cover every row of the list, each declared with the class resultOf gives.
TEST(Operations, ElementTableHasCasesOfEveryRowOfTheirResult) {
  std::set<std::pair<std::string, std::size_t>> covered;
  for (const element_cases::Case& c : element_cases::allCases()) {
    if (std::string(c.op) == "cast") continue;
    covered.insert({c.op, c.args.size()});
    std::vector<gk::ValueType> inputs;
    for (const element_cases::Typed& a : c.args) {
      inputs.push_back(a.literal ? kD : gk::ValueType{a.type.classID, a.type.complexity});
    }
    const gk::ValueType expected{c.expected.type.classID, c.expected.type.complexity};
    EXPECT_EQ(typeName(expected), typeName(gk::resultOf(c.op, inputs)))
        << element_cases::signatureOf(c);
  }
  for (const gk::OperationName& row : gk::operations()) {
    EXPECT_EQ(1u, covered.count({std::string(row.name), row.inputs}))
        << row.name << " of " << row.inputs << " inputs has no case";
  }
}

bool isNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '#' || c == '<' || c == '>';
}

// The word of name characters at text[at], and where it ends.
std::string wordAt(const std::string& text, std::size_t& at) {
  const std::size_t start = at;
  while (at < text.size() && isNameCharacter(text[at])) ++at;
  return text.substr(start, at - start);
}

bool inMacroDefinition(const std::string& text, std::size_t at) {
  const std::size_t line = text.rfind('\n', at) + 1;
  return text.compare(line, 7, "#define") == 0;
}

// The C++ and CUDA text defines each row's function object in the row's part, and no object that
// is not a row's.
TEST(Operations, CppTextDefinesEachRowInItsPart) {
  const std::string text(gk::elementLibrary(gk::Target::cpp));
  std::map<std::string, std::size_t> defined;  // the object and where
  const auto define = [&](const std::string& object, std::size_t at) {
    if (object.find('#') != std::string::npos) return;  // a macro's parameter
    EXPECT_EQ(0u, defined.count(object)) << object << " is defined twice";
    defined[object] = at;
  };
  for (const char* macro :
       {"GPUCOMPILER_EL_BINARY_OP(", "GPUCOMPILER_EL_UNARY_OP(", "GPUCOMPILER_EL_COMPARISON("}) {
    for (std::size_t at = text.find(macro); at != std::string::npos;
         at = text.find(macro, at + 1)) {
      if (inMacroDefinition(text, at)) continue;
      std::size_t end = at + std::string(macro).size();
      define(wordAt(text, end), at);
    }
  }
  const std::string object = "GPUCOMPILER_EL_OBJECT ";
  for (std::size_t at = text.find(object); at != std::string::npos;
       at = text.find(object, at + 1)) {
    std::size_t end = at + object.size();
    const std::string type = wordAt(text, end);
    if (inMacroDefinition(text, at) || type.empty() || text[end] != ' ') continue;
    ++end;
    const std::string name = wordAt(text, end);
    if (type.find('#') == std::string::npos && text.compare(end, 2, "{}") == 0) define(name, at);
  }
  std::set<std::string> objects;
  for (const ListedRow& row : listedRows()) {
    objects.insert(row.object);
    const auto found = defined.find(row.object);
    ASSERT_NE(defined.end(), found) << row.object << " is not defined";
    const std::size_t condition = text.rfind("\n#if ", found->second);
    ASSERT_NE(std::string::npos, condition);
    const std::string guard =
        text.substr(condition + 1, text.find('\n', condition + 1) - condition);
    EXPECT_NE(std::string::npos, guard.find("GPUCOMPILER_KERNEL_NEEDS_" + row.part + ")"))
        << row.object << " is not in the part " << row.part << ": " << guard;
  }
  for (const auto& d : defined) EXPECT_EQ(1u, objects.count(d.first)) << d.first << " is no row's";
}

// The OpenCL text defines a function for each row, named after its operation and the classes of
// its inputs (plus_##C##_##C, sqrt_csingle), and none for an operation of no row.
TEST(Operations, OpenClTextDefinesEachRowAndNoOther) {
  const std::string text(gk::elementLibrary(gk::Target::opencl));
  std::set<std::pair<std::string, unsigned>> defined;
  const std::string function = "GC_FN ";
  for (std::size_t at = text.find(function); at != std::string::npos;
       at = text.find(function, at + 1)) {
    std::size_t end = at + function.size();
    wordAt(text, end);  // the result's type
    if (inMacroDefinition(text, at) || text[end] != ' ') continue;
    ++end;
    std::string name = wordAt(text, end);
    if (text.compare(end, 1, "(") != 0 || name.compare(0, 3, "gc_") == 0) continue;
    name.erase(std::remove(name.begin(), name.end(), '#'), name.end());
    const std::size_t split = name.find('_');
    ASSERT_NE(std::string::npos, split) << name;
    const std::string classes = name.substr(split);
    const auto inputs = static_cast<unsigned>(std::count(classes.begin(), classes.end(), '_'));
    defined.insert({name.substr(0, split), inputs});
  }
  std::set<std::pair<std::string, unsigned>> rows;
  for (const gk::OperationName& row : gk::operations()) {
    rows.insert({std::string(row.name), row.inputs});
  }
  EXPECT_EQ(rows, defined);
}

// A closure's declared type must be the library's result for its inputs, or a type every value
// of that converts to exactly; on every target, and where the quick checks have seen the
// closure's shape before.
TEST(WriteKernelDeclaredType, IsTheResultOrAnExactConversion) {
  struct Case {
    bool taken;
    const char* operation;
    std::vector<gk::ValueType> inputs;
    gk::ValueType declared;
  };
  const Case cases[] = {
      {true, "plus", {kD, kD}, kD},
      {true, "plus", {kS, kS}, kD},   // single to double
      {false, "plus", {kD, kD}, kS},  // double to single rounds
      {true, "plus", {kD, kS}, kD},   // single wins, and converts to double exactly
      {true, "lt", {kD, kD}, kD},     // logical to any class
      {true, "lt", {kD, kD}, kI8},
      {true, "lt", {kD, kD}, kCS},
      {false, "plus", {kD, kD}, kL},  // to logical only from logical
      {true, "plus", {kI8, kI8}, kI16},
      {true, "plus", {kU8, kU8}, kI16},
      {true, "plus", {kU16, kU16}, kU32},
      {false, "plus", {kI8, kI8}, kU16},  // negative values
      {false, "plus", {kU32, kU32}, kI32},
      {true, "plus", {kI32, kI32}, kD},
      {false, "plus", {kI64, kI64}, kD},  // beyond 2^53
      {false, "plus", {kU64, kU64}, kI64},
      {true, "plus", {kI16, kI16}, kS},
      {false, "plus", {kI32, kI32}, kS},  // beyond 2^24
      {false, "plus", {kD, kD}, kI32},    // floating point to an integer class
      {true, "plus", {kD, kD}, kCD},      // a real value to complex
      {true, "sqrt", {kS}, kCD},
      {false, "times", {kCD, kD}, kD},  // a complex value to real
      {true, "abs", {kCD}, kCD},        // a real magnitude, as a complex value
      {false, "complex", {kD}, kD},     // a complex value to real
      {true, "complex", {kCD}, kD},
  };
  for (const Case& c : cases) {
    std::vector<Input> inputs;
    for (const gk::ValueType& t : c.inputs)
      inputs.emplace_back(Data::build(t.classID, t.complexity, true));
    const auto root =
        Closure::build(Operation(c.operation, c.declared.classID, c.declared.complexity), inputs,
                       c.declared.classID, c.declared.complexity, true);
    const SimpleFunction f(std::vector<boost::shared_ptr<Closure>>{root, root});
    for (const gk::Target target : {gk::Target::cpp, gk::Target::cuda, gk::Target::opencl}) {
      const std::string what = std::string(c.operation) + " declared " + typeName(c.declared) +
                               ", target " + std::to_string(static_cast<int>(target));
      if (c.taken) {
        EXPECT_NO_THROW(gk::writeKernel(f, target)) << what;
      } else {
        EXPECT_THROW(gk::writeKernel(f, target), std::invalid_argument) << what;
      }
    }
  }
}

TEST(WriteKernelDeclaredType, RefusalNamesBothTypes) {
  const auto x = Data::build(hvDouble, hvReal, true);
  const auto root = Closure::build(Operation("plus", hvSingle, hvReal), {x, Literal::build(1)},
                                   hvSingle, hvReal, true);
  const SimpleFunction f(std::vector<boost::shared_ptr<Closure>>{root, root});
  for (const gk::Target target : {gk::Target::cpp, gk::Target::cuda, gk::Target::opencl}) {
    try {
      gk::writeKernel(f, target);
      ADD_FAILURE() << "taken";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string("gpucompiler::kernels::writeKernel: var2 is declared single, but the "
                            "element library's \"plus\" gives double for its inputs, which does "
                            "not convert to single exactly"),
                e.what());
    }
  }
  // A host's own library makes its own conversions.
  gk::KernelOptions own;
  own.elementLibrary = "// the host's operations\n";
  EXPECT_NO_THROW(gk::writeKernel(f, gk::Target::cpp, own));
}

// Two closures of one shape (name, declared type, number of inputs) whose inputs differ: the quick
// checks give the second no verdict of the first, among real floating-point values and beside
// integer ones.
TEST(WriteKernelDeclaredType, EachClosureOfAShapeIsChecked) {
  for (const hvClassID declared : {hvSingle, hvInt8}) {
    for (const bool goodFirst : {true, false}) {
      const auto own = Data::build(declared, hvReal, true);
      const auto d = Data::build(hvDouble, hvReal, true);
      const Operation plus("plus", declared, hvReal);
      const auto good = Closure::build(plus, {own, own}, declared, hvReal, false);
      const auto bad = Closure::build(plus, {d, d}, declared, hvReal, false);
      const auto both = Closure::build(Operation("times", declared, hvReal),
                                       {Input(good), Input(bad)}, declared, hvReal, true);
      const auto first = goodFirst ? good : bad;
      const auto second = goodFirst ? bad : good;
      const SimpleFunction f(std::vector<boost::shared_ptr<Closure>>{first, second, both});
      for (const gk::Target target : {gk::Target::cpp, gk::Target::cuda}) {
        try {
          gk::writeKernel(f, target);
          ADD_FAILURE() << "taken: declared " << declared << ", good first " << goodFirst;
        } catch (const std::invalid_argument& e) {
          EXPECT_NE(std::string::npos,
                    std::string(e.what()).find("but the element library's \"plus\" gives double"))
              << e.what();
        }
      }
    }
  }
}

}  // namespace
