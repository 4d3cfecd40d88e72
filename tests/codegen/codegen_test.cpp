// The CUDA, C++ and KORVEX texts of whole functions.
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "gpucompiler/gpucompiler.hpp"
#include "support/expect.hpp"
#include "support/nodes.hpp"

namespace gc = gpucompiler;

namespace {

using test_support::closure;
using test_support::ClosureHandle;
using test_support::data;
using test_support::expectInvalidArgument;
using test_support::literal;
using Roots = std::vector<ClosureHandle>;

// Both heads end at the opening parenthesis, where the text that the two typed targets can share
// begins; the tests append parameters and body to them or cut them off.
const std::string kCudaHead = "__device__ inline void aggregateClosureKernel(";
const std::string kCppHead = "void aggregateClosureFcn(";

struct Texts {
  std::string cuda;
  std::string cpp;
  std::string korvex;
};

// Every call makes new builders, so its texts serve as the reference for builders that have been
// used, prefilled or made to fail before.
Texts writeAll(const gc::SimpleFunction& function) {
  return {gc::CodeBuilderForCUDA().getAsString(function),
          gc::CodeBuilderForCPlusPlus().getAsString(function),
          gc::CodeBuilderForKORVEX().getAsString(function)};
}

void expectTexts(const Texts& expected, const gc::SimpleFunction& function) {
  const Texts actual = writeAll(function);
  EXPECT_EQ(expected.cuda, actual.cuda);
  EXPECT_EQ(expected.cpp, actual.cpp);
  EXPECT_EQ(expected.korvex, actual.korvex);
}

// The typed head followed by the same parameters and body in both typed targets.
Texts typed(const std::string& parameters, const std::string& body, const std::string& korvex) {
  // Fits only functions whose types both targets spell alike, such as the real classes and
  // unknown. A complex type is double2 in one and std::complex<double> in the other, so tests with
  // complex values write both texts out.
  return {kCudaHead + parameters + ")\n{\n" + body + "}\n",
          kCppHead + parameters + ")\n{\n" + body + "}\n", korvex};
}

// The worked examples; the first is also the typical request of a host.
gc::SimpleFunction plusThree(gc::hvClassID xClass) {
  auto x = data(xClass);
  // The operation wants double real values: a double x goes straight in, while an int32 x makes
  // the constructor add a cast, and the literal 3 is taken as it is.
  return gc::SimpleFunction(closure("plus", {x, literal(3)}, true));
}

gc::SimpleFunction singleTimesTwoComplex() {
  auto x = data(gc::hvSingle);
  // The operation wants double complex inputs, so the single x passes through a cast and then
  // complex(), and the literal 2 through complex() alone.
  return gc::SimpleFunction(closure("times", {x, literal(2)}, true, gc::hvDouble, gc::hvComplex));
}

// As assembled, x and y are var1 and var2, P is var3, Q var4 and S var5. P is shared by both
// outputs, has no output flag and so becomes a typed local.
gc::SimpleFunction twoOutputs() {
  auto x = data();
  auto y = data();
  auto p = closure("f", {x, y}, false);
  auto q = closure("g", {p, literal(3)}, true);
  auto s = closure("h", {p, x}, true);
  return gc::SimpleFunction(Roots{q, s});
}

TEST(CodeBuilders, WorkedExamples) {
  // Numbers go to the arguments first and then to the closures in evaluation order; a literal
  // takes none. Here x is var1 and the sum var2.
  expectTexts(typed("double& var2, double const var1", "    var2 = plus(var1, 3);\n",
                    "function [var2] = aggregateClosureFcn(var1)\n"
                    "\n"
                    "var2 = plus(var1, 3);\n"),
              plusThree(gc::hvDouble));

  // The inserted cast is a closure like any other: it takes var2 and moves the output on to var3.
  expectTexts(typed("double& var3, int const var1",
                    "    double const var2 = static_cast<double >(var1);\n"
                    "    var3 = plus(var2, 3);\n",
                    "function [var3] = aggregateClosureFcn(var1)\n"
                    "\n"
                    "var2 = cast(var1, 'double');\n"
                    "var3 = plus(var2, 3);\n"),
              plusThree(gc::hvInt32));

  // x is var1, its cast var2, the two complex() calls var3 and var4, and the product var5. The
  // output type in the head comes from the closure's double complex value, the argument type from
  // x's own class, float.
  expectTexts({"__device__ inline void aggregateClosureKernel(double2& var5, float const var1)\n"
               "{\n"
               "    double const var2 = static_cast<double >(var1);\n"
               "    double2 const var3 = complex(var2);\n"
               "    double2 const var4 = complex(2);\n"
               "    var5 = times(var3, var4);\n"
               "}\n",
               "void aggregateClosureFcn(std::complex<double>& var5, float const var1)\n"
               "{\n"
               "    double const var2 = static_cast<double >(var1);\n"
               "    std::complex<double> const var3 = complex(var2);\n"
               "    std::complex<double> const var4 = complex(2);\n"
               "    var5 = times(var3, var4);\n"
               "}\n",
               "function [var5] = aggregateClosureFcn(var1)\n"
               "\n"
               "var2 = cast(var1, 'double');\n"
               "var3 = complex(var2);\n"
               "var4 = complex(2);\n"
               "var5 = times(var3, var4);\n"},
              singleTimesTwoComplex());

  expectTexts(typed("double& var4, double& var5, double const var1, double const var2",
                    "    double const var3 = f(var1, var2);\n"
                    "    var4 = g(var3, 3);\n"
                    "    var5 = h(var3, var1);\n",
                    "function [var4, var5] = aggregateClosureFcn(var1, var2)\n"
                    "\n"
                    "var3 = f(var1, var2);\n"
                    "var4 = g(var3, 3);\n"
                    "var5 = h(var3, var1);\n"),
              twoOutputs());
}

// The outputs list is public: a statement takes the output form exactly when its closure is a
// member of outputs, wherever it stands there, and the head lists outputs in their own order.
TEST(CodeBuilders, TheOutputStatementIsChosenByMembershipOfOutputs) {
  struct Row {
    const char* what;
    std::function<void(gc::SimpleFunction&)> change;  // applied to the function of twoOutputs
    std::string parameters;                           // the output parameters of the head
    std::string body;
    std::string korvexOutputs;
  };
  // Rows that only reorder or repeat outputs leave the set of members, and with it this body,
  // unchanged.
  const std::string asAssembled =
      "    double const var3 = f(var1, var2);\n    var4 = g(var3, 3);\n    var5 = h(var3, var1);\n";
  // Q keeps its output flag in the third row but, no longer listed, is written as a typed local. P
  // never had the flag, yet once listed it becomes a parameter and loses the type in its
  // statement. The writer thus goes by the list alone.
  const Row rows[] = {
      {"as assembled", [](gc::SimpleFunction&) {}, "double& var4, double& var5", asAssembled,
       "var4, var5"},
      {"reversed", [](gc::SimpleFunction& f) { std::swap(f.outputs[0], f.outputs[1]); },
       "double& var5, double& var4", asAssembled, "var5, var4"},
      {"the first dropped", [](gc::SimpleFunction& f) { f.outputs.erase(f.outputs.begin()); },
       "double& var5",
       "    double const var3 = f(var1, var2);\n    double const var4 = g(var3, 3);\n"
       "    var5 = h(var3, var1);\n",
       "var5"},
      {"a closure without the flag added first",
       [](gc::SimpleFunction& f) { f.outputs.insert(f.outputs.begin(), f.closures.front()); },
       "double& var3, double& var4, double& var5",
       "    var3 = f(var1, var2);\n    var4 = g(var3, 3);\n    var5 = h(var3, var1);\n",
       "var3, var4, var5"},
      // One reference parameter per listing; the statement assigns to the variable once.
      {"the second listed twice", [](gc::SimpleFunction& f) { f.outputs.push_back(f.outputs[1]); },
       "double& var4, double& var5, double& var5", asAssembled, "var4, var5, var5"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    gc::SimpleFunction function = twoOutputs();
    row.change(function);
    // The KORVEX statements carry no types, so they are the same in every row and only the
    // bracketed output list changes.
    expectTexts(typed(row.parameters + ", double const var1, double const var2", row.body,
                      "function [" + row.korvexOutputs +
                          "] = aggregateClosureFcn(var1, var2)\n\n"
                          "var3 = f(var1, var2);\nvar4 = g(var3, 3);\nvar5 = h(var3, var1);\n"),
                function);
  }
}

// The lists are public too. A node listed twice keeps the number of its first place, and the
// entries after it keep theirs (with dataInputs x and closures P, P, Q: x is var1, P var2, Q
// var4); lists in an order of the host's own keep the numbers of their places.
TEST(CodeBuilders, RepeatedAndReorderedEntriesKeepTheNumbersOfTheirFirstPlaces) {
  struct Row {
    const char* what;
    std::function<void(gc::SimpleFunction&)> change;  // applied to Q = g(P, y), P = f(x, y)
    std::string parameters;
    std::string body;
    std::string korvex;
  };
  // Arguments and closures are numbered through by place. With dataInputs x, x, y the places are
  // 1, 2, 3: x is var1 both times, y is var3, and P and Q follow as var4 and var5. With closures
  // Q, P the places are 3 and 4, so Q is var3 and reads var4: statements follow the list and are
  // not sorted by dependency.
  const Row rows[] = {
      {"as assembled", [](gc::SimpleFunction&) {},
       "double& var4, double const var1, double const var2",
       "    double const var3 = f(var1, var2);\n    var4 = g(var3, var2);\n",
       "function [var4] = aggregateClosureFcn(var1, var2)\n\n"
       "var3 = f(var1, var2);\nvar4 = g(var3, var2);\n"},
      {"closures P, P, Q",
       [](gc::SimpleFunction& f) { f.closures.insert(f.closures.begin(), f.closures.front()); },
       "double& var5, double const var1, double const var2",
       "    double const var3 = f(var1, var2);\n    double const var3 = f(var1, var2);\n"
       "    var5 = g(var3, var2);\n",
       "function [var5] = aggregateClosureFcn(var1, var2)\n\n"
       "var3 = f(var1, var2);\nvar3 = f(var1, var2);\nvar5 = g(var3, var2);\n"},
      {"closures P, Q, P", [](gc::SimpleFunction& f) { f.closures.push_back(f.closures.front()); },
       "double& var4, double const var1, double const var2",
       "    double const var3 = f(var1, var2);\n    var4 = g(var3, var2);\n"
       "    double const var3 = f(var1, var2);\n",
       "function [var4] = aggregateClosureFcn(var1, var2)\n\n"
       "var3 = f(var1, var2);\nvar4 = g(var3, var2);\nvar3 = f(var1, var2);\n"},
      {"dataInputs x, x, y",
       [](gc::SimpleFunction& f) {
         f.dataInputs.insert(f.dataInputs.begin(), f.dataInputs.front());
       },
       "double& var5, double const var1, double const var1, double const var3",
       "    double const var4 = f(var1, var3);\n    var5 = g(var4, var3);\n",
       "function [var5] = aggregateClosureFcn(var1, var1, var3)\n\n"
       "var4 = f(var1, var3);\nvar5 = g(var4, var3);\n"},
      {"dataInputs y, x",
       [](gc::SimpleFunction& f) { std::swap(f.dataInputs[0], f.dataInputs[1]); },
       "double& var4, double const var1, double const var2",
       "    double const var3 = f(var2, var1);\n    var4 = g(var3, var1);\n",
       "function [var4] = aggregateClosureFcn(var1, var2)\n\n"
       "var3 = f(var2, var1);\nvar4 = g(var3, var1);\n"},
      {"closures Q, P", [](gc::SimpleFunction& f) { std::swap(f.closures[0], f.closures[1]); },
       "double& var3, double const var1, double const var2",
       "    var3 = g(var4, var2);\n    double const var4 = f(var1, var2);\n",
       "function [var3] = aggregateClosureFcn(var1, var2)\n\n"
       "var3 = g(var4, var2);\nvar4 = f(var1, var2);\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto x = data();
    auto y = data();
    gc::SimpleFunction function(closure("g", {closure("f", {x, y}, false), y}, true));
    row.change(function);
    expectTexts(typed(row.parameters, row.body, row.korvex), function);
  }
}

// However short the function, its text starts with room for 5000 characters.
TEST(CodeBuilders, TheTextIsGivenRoomForAtLeast5000Characters) {
  const gc::SimpleFunction function = plusThree(gc::hvDouble);
  // The strings must get here with the buffer the builder reserved: Texts is filled directly from
  // the return values, since a copy may reserve only what the text needs.
  const Texts texts = writeAll(function);
  EXPECT_LE(5000u, texts.cuda.capacity());
  EXPECT_LE(5000u, texts.cpp.capacity());
  EXPECT_LE(5000u, texts.korvex.capacity());
}

TEST(CodeBuilders, FunctionWithoutDataInputs) {
  // With no arguments the closure itself is var1, and no comma follows the output parameter.
  expectTexts(typed("double& var1", "    var1 = plus(1, 2);\n",
                    "function [var1] = aggregateClosureFcn()\n\nvar1 = plus(1, 2);\n"),
              gc::SimpleFunction(closure("plus", {literal(1), literal(2)}, true)));
}

TEST(CodeBuilders, FunctionsWithoutOutputs) {
  auto x = data();
  // Without outputs the typed head starts with the arguments, the KORVEX brackets stay empty, and
  // the root is a typed local like any other closure.
  expectTexts(typed("double const var1", "    double const var2 = f(var1);\n",
                    "function [] = aggregateClosureFcn(var1)\n\nvar2 = f(var1);\n"),
              gc::SimpleFunction(closure("f", {x}, false)));

  auto y = data();
  auto z = data(gc::hvSingle);
  // Each declaration takes the type of its own closure: the second root has a single value and is
  // written as float const. The arguments y and z come before both closures as var1 and var2.
  expectTexts(typed("double const var1, float const var2",
                    "    double const var3 = f(var1, 1);\n    float const var4 = g(var2);\n",
                    "function [] = aggregateClosureFcn(var1, var2)\n\n"
                    "var3 = f(var1, 1);\nvar4 = g(var2);\n"),
              gc::SimpleFunction(Roots{closure("f", {y, literal(1)}, false),
                                       closure("g", {z}, false, gc::hvSingle)}));

  // Even with nothing to write, the typed targets keep the braces and KORVEX keeps the blank line
  // after its head.
  expectTexts(typed("", "", "function [] = aggregateClosureFcn()\n\n"),
              gc::SimpleFunction(Roots{}));
}

TEST(CodeBuilders, ClosuresWithoutInputsCallWithAnEmptyList) {
  auto x = data();
  // A closure without inputs is still a closure, not an argument: it becomes the statement for
  // var2 and adds no parameter.
  auto noise = closure("rand", {}, false);
  expectTexts(typed("double& var3, double const var1",
                    "    double const var2 = rand();\n    var3 = plus(var1, var2);\n",
                    "function [var3] = aggregateClosureFcn(var1)\n\n"
                    "var2 = rand();\nvar3 = plus(var1, var2);\n"),
              gc::SimpleFunction(closure("plus", {x, noise}, true)));

  expectTexts(typed("double& var1", "    var1 = rand();\n",
                    "function [var1] = aggregateClosureFcn()\n\nvar1 = rand();\n"),
              gc::SimpleFunction(closure("rand", {}, true)));
}

TEST(CodeBuilders, OnlyTheExactNameCastIsAConversion) {
  // Other case, surrounding spaces and longer names all count as ordinary calls, and the name goes
  // into the text unchanged, spaces included.
  for (const char* name : {"Cast", "static_cast", "CAST", "cast ", " cast", "casts", ""}) {
    SCOPED_TRACE(std::string("operation \"") + name + "\"");
    auto x = data();
    auto call = closure(name, {x}, false);
    const std::string n = name;
    expectTexts(typed("double& var3, double const var1",
                      "    double const var2 = " + n + "(var1);\n    var3 = g(var2);\n",
                      "function [var3] = aggregateClosureFcn(var1)\n\n"
                      "var2 = " +
                          n + "(var1);\nvar3 = g(var2);\n"),
                gc::SimpleFunction(closure("g", {call}, true)));
  }
}

TEST(CodeBuilders, AConversionWritesOnlyItsFirstInput) {
  auto x = data();
  auto y = data();
  // Only x is written in the conversion. y is read by no statement, yet it remains an input of a
  // closure and so keeps its parameter and the number var2; the literal 7 leaves no trace.
  auto conversion = closure("cast", {x, y, literal(7)}, false);
  expectTexts(typed("double& var4, double const var1, double const var2",
                    "    double const var3 = static_cast<double >(var1);\n"
                    "    var4 = g(var3);\n",
                    "function [var4] = aggregateClosureFcn(var1, var2)\n\n"
                    "var3 = cast(var1, 'double');\nvar4 = g(var3);\n"),
              gc::SimpleFunction(closure("g", {conversion}, true)));
}

TEST(CodeBuilders, AnOutputThatIsAConversionAssignsItsParameter) {
  auto x = data(gc::hvInt32);
  auto negated = closure("uminus", {x}, false, gc::hvInt32);
  // The classes inside the braces say what the operation requires of its input, the later ones
  // what it gives. The target type comes from the latter, so an int32 value goes in and a cast to
  // double is written.
  auto conversion = gc::Closure::build({"cast", gc::hvInt32, gc::hvReal}, negated, gc::hvDouble,
                                       gc::hvReal, true);
  expectTexts(typed("double& var3, int const var1",
                    "    int const var2 = uminus(var1);\n"
                    "    var3 = static_cast<double >(var2);\n",
                    "function [var3] = aggregateClosureFcn(var1)\n\n"
                    "var2 = uminus(var1);\nvar3 = cast(var2, 'double');\n"),
              gc::SimpleFunction(conversion));
}

TEST(CodeBuilders, ConversionsToComplexAndIntegerTypes) {
  auto x = data();
  auto toComplex =
      gc::Closure::build({"cast", gc::hvDouble, gc::hvReal}, x, gc::hvDouble, gc::hvComplex, false);
  auto toInt8 =
      gc::Closure::build({"cast", gc::hvDouble, gc::hvReal}, x, gc::hvInt8, gc::hvReal, false);
  auto toComplexInt8 =
      gc::Closure::build({"cast", gc::hvDouble, gc::hvReal}, x, gc::hvInt8, gc::hvComplex, false);
  // Class value 4 has no type name in the builders, so the conversion is written to unknown.
  auto toNoType = gc::Closure::build({"cast", gc::hvDouble, gc::hvReal}, x,
                                     static_cast<gc::hvClassID>(4), gc::hvReal, false);
  const gc::SimpleFunction function(Roots{toComplex, toInt8, toComplexInt8, toNoType});

  // The typed targets show complexity in the type, char2 or std::complex<char>. The KORVEX cast
  // names the class alone, so the real and the complex int8 conversion read the same, and the
  // double complex one reads 'double'. The four roots keep their order as var2 to var5.
  expectTexts(
      {kCudaHead + "double const var1)\n{\n" +
           "    double2 const var2 = static_cast<double2 >(var1);\n"
           "    char const var3 = static_cast<char >(var1);\n"
           "    char2 const var4 = static_cast<char2 >(var1);\n"
           "    unknown const var5 = static_cast<unknown >(var1);\n"
           "}\n",
       kCppHead + "double const var1)\n{\n" +
           "    std::complex<double> const var2 = static_cast<std::complex<double> >(var1);\n"
           "    char const var3 = static_cast<char >(var1);\n"
           "    std::complex<char> const var4 = static_cast<std::complex<char> >(var1);\n"
           "    unknown const var5 = static_cast<unknown >(var1);\n"
           "}\n",
       "function [] = aggregateClosureFcn(var1)\n\n"
       "var2 = cast(var1, 'double');\n"
       "var3 = cast(var1, 'int8');\n"
       "var4 = cast(var1, 'int8');\n"
       "var5 = cast(var1, 'unknown');\n"},
      function);
}

TEST(CodeBuilders, ClassesWithoutATypeAreWrittenAsUnknown) {
  auto x = data(static_cast<gc::hvClassID>(4));
  // The input's class equals the class required, so no cast is inserted. The value is complex with
  // a class that has no type, and both targets write plain unknown, without a complex form around
  // it.
  auto r = gc::Closure::build({"f", static_cast<gc::hvClassID>(4), gc::hvReal},
                              std::vector<gc::Input>{x}, static_cast<gc::hvClassID>(-1),
                              gc::hvComplex, true);
  expectTexts(typed("unknown& var2, unknown const var1", "    var2 = f(var1);\n",
                    "function [var2] = aggregateClosureFcn(var1)\n\nvar2 = f(var1);\n"),
              gc::SimpleFunction(r));
}

TEST(CodeBuilders, TheSameNodeTwiceIsWrittenTwice) {
  auto x = data();
  auto p = closure("minus", {x, x}, false);
  expectTexts(typed("double& var3, double const var1",
                    "    double const var2 = minus(var1, var1);\n    var3 = plus(var2, var2);\n",
                    "function [var3] = aggregateClosureFcn(var1)\n\n"
                    "var2 = minus(var1, var1);\nvar3 = plus(var2, var2);\n"),
              gc::SimpleFunction(closure("plus", {p, p}, true)));
}

// An output read by a later statement is read under its own name.
TEST(CodeBuilders, LaterStatementsReadAnOutputByItsName) {
  auto x = data();
  // q is an output and also an input of s, so it is a reference parameter that the next statement
  // reads; no local copy is declared.
  auto q = closure("g", {x}, true);
  auto s = closure("h", {q, x}, true);
  expectTexts(typed("double& var2, double& var3, double const var1",
                    "    var2 = g(var1);\n    var3 = h(var2, var1);\n",
                    "function [var2, var3] = aggregateClosureFcn(var1)\n\n"
                    "var2 = g(var1);\nvar3 = h(var2, var1);\n"),
              gc::SimpleFunction(s));
}

TEST(CodeBuilders, LiteralsAreWrittenInPlaceAsTheirValue) {
  struct Row {
    double value;
    const char* text;
  };
  // A whole number such as -3 is written without a fraction, yet 1e20 is spelled out in digits
  // with .0 at the end, and of these rows only the tiny value keeps an exponent.
  const Row rows[] = {{2.5, "2.5"},
                      {0.5, "0.5"},
                      {-3, "-3"},
                      {1e20, "100000000000000000000.0"},
                      {1e-300, "1e-300"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto x = data();
    auto y = data();
    const std::string call = std::string("f(var1, var2, ") + row.text + ")";
    expectTexts(
        typed("double& var3, double const var1, double const var2", "    var3 = " + call + ";\n",
              "function [var3] = aggregateClosureFcn(var1, var2)\n\nvar3 = " + call + ";\n"),
        gc::SimpleFunction(closure("f", {x, y, literal(row.value)}, true)));
  }
}

// A chain of closures over one Data, each an output when isOutput(i) says so.
gc::SimpleFunction chain(std::size_t length, const std::function<bool(std::size_t)>& isOutput) {
  // Starts as the Data and then holds the closure of the step before, so closure i is var(i + 2)
  // and reads var(i + 1): closure 0 is written var2 = f(var1, 0).
  gc::Input previous = data();
  ClosureHandle last;
  Roots roots;
  for (std::size_t i = 0; i < length; ++i) {
    last = closure("f", {previous, literal(static_cast<double>(i))}, isOutput(i));
    previous = last;
  }
  // length must be at least 1: with 0, last is still an empty handle here and would be passed on
  // as a root.
  roots.push_back(last);
  return gc::SimpleFunction(roots);
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A final newline ends the last line without starting another, while an empty line inside the
  // text is kept: "a\n\nb\n" gives a, an empty string and b.
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TEST(CodeBuilders, OneLinePerClosureAndNoOtherLines) {
  for (std::size_t k : {1u, 2u, 5u, 40u}) {
    SCOPED_TRACE("closures: " + std::to_string(k));
    // The last closure and every third one are outputs, so longer functions mix both kinds of
    // statement and the count must hold for either.
    const Texts texts = writeAll(chain(k, [k](std::size_t i) { return i + 1 == k || i % 3 == 0; }));

    const std::vector<std::string> korvex = linesOf(texts.korvex);
    // The head, the blank line and one line for each closure.
    ASSERT_EQ(k + 2, korvex.size());
    EXPECT_EQ('\n', texts.korvex.back());
    EXPECT_EQ("", korvex[1]);
    // Closure lines start at index 2, which matches the first closure's number: korvex[2] reads
    // var2 = f(var1, 0);.
    for (std::size_t i = 2; i < korvex.size(); ++i) {
      EXPECT_EQ("var" + std::to_string(i) + " = f(var" + std::to_string(i - 1) + ", " +
                    std::to_string(i - 2) + ");",
                korvex[i]);
    }

    for (const std::string* text : {&texts.cuda, &texts.cpp}) {
      const std::vector<std::string> lines = linesOf(*text);
      // The head, both braces and one line for each closure.
      ASSERT_EQ(k + 3, lines.size());
      EXPECT_EQ("{", lines[1]);
      EXPECT_EQ("}", lines.back());
      EXPECT_EQ('\n', text->back());
      for (std::size_t i = 2; i + 1 < lines.size(); ++i) {
        EXPECT_EQ("    ", lines[i].substr(0, 4));
        EXPECT_NE(' ', lines[i][4]);
      }
    }
  }
}

// Every "var" followed by digits, in the order of the text.
std::vector<std::string> variableNames(const std::string& text) {
  std::vector<std::string> names;
  for (std::size_t at = text.find("var"); at != std::string::npos; at = text.find("var", at)) {
    // end is npos when the digits run to the end of the text; substr then takes all that is left.
    // A "var" followed by some other character gives end == at + 3 and is passed over.
    const std::size_t end = text.find_first_not_of("0123456789", at + 3);
    if (end != at + 3) names.push_back(text.substr(at, end - at));
    at += 3;
  }
  return names;
}

// A mesh of shared nodes, conversions and several outputs over four arguments.
gc::SimpleFunction mesh() {
  auto a = data();
  auto b = data(gc::hvSingle);
  auto c = data(gc::hvInt32);
  auto d = data(gc::hvDouble, gc::hvComplex);
  auto p = closure("f", {a, literal(2.5), a}, false);
  auto q = closure("g", {p, closure("cast", {b, c}, false)}, true);
  auto r = closure("h", {q, p, d}, false, gc::hvDouble, gc::hvComplex);
  // The root wants double complex values, so the constructor adds conversions for a, b, c and the
  // literal, while r already fits.
  auto root = closure("k", {r, c, b, a, literal(1e20)}, true, gc::hvDouble, gc::hvComplex);
  return gc::SimpleFunction(root);
}

TEST(CodeBuilders, EveryTargetUsesTheSameNamesInTheSameOrder) {
  const gc::SimpleFunction function = mesh();
  const Texts texts = writeAll(function);
  const std::vector<std::string> names = variableNames(texts.korvex);
  // Makes sure the comparisons below run over a real number of names and do not pass on empty
  // lists.
  EXPECT_LT(20u, names.size());
  EXPECT_EQ(names, variableNames(texts.cuda));
  EXPECT_EQ(names, variableNames(texts.cpp));
}

TEST(CodeBuilders, TheTextDoesNotDependOnTheNameCache) {
  // More nodes than one prefill names, so the cache grows while writing.
  const gc::SimpleFunction function = chain(1500, [](std::size_t i) { return i % 100 == 99; });
  const Texts expected = writeAll(function);
  // 1500 closures after one Data need 1501 names; the last closure, i = 1499, reads var1500.
  EXPECT_NE(std::string::npos, expected.korvex.find("var1501 = f(var1500, 1499);\n"));

  gc::CodeBuilderForCUDA cuda;
  gc::CodeBuilderForCPlusPlus cpp;
  gc::CodeBuilderForKORVEX korvex;
  cuda.initVarNameCache();
  cpp.initVarNameCache();
  korvex.initVarNameCache();
  // A second prefill has to leave the names in step with their places; the size checked below is
  // 2000, more than the 1501 names needed.
  korvex.initVarNameCache();
  // The first round may extend the cache, the second runs on whatever the first has left in it.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(expected.cuda, cuda.getAsString(function));
    EXPECT_EQ(expected.cpp, cpp.getAsString(function));
    EXPECT_EQ(expected.korvex, korvex.getAsString(function));
  }
  EXPECT_LE(1501u, cuda.varNameCache.size());
  EXPECT_EQ("var1501", cuda.varNameCache[1500]);
  EXPECT_EQ(2000u, korvex.varNameCache.size());

  // A builder that has written a larger function writes a small one exactly as a new builder.
  EXPECT_EQ(writeAll(twoOutputs()).cpp, cpp.getAsString(twoOutputs()));
}

TEST(CodeBuilders, RealFunctionsDifferBetweenTypedTargetsOnlyInTheHead) {
  std::vector<gc::Input> inputs;
  for (int classValue : {3, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}) {
    inputs.push_back(data(static_cast<gc::hvClassID>(classValue)));
  }
  inputs.push_back(literal(0.25));
  auto sum = closure("sum", inputs, true);
  auto narrow = closure("narrow", inputs, true, gc::hvInt16);
  // With several roots the constructor converts nothing, so both closures are normalised by hand
  // first.
  sum->ensureSSAForm();     // a conversion to double for every input but the double and literal
  narrow->ensureSSAForm();  // and one to short for every input but the int16
  const gc::SimpleFunction function(Roots{sum, narrow});
  // Without conversions there would be just the two roots, so this shows that casts are among the
  // statements compared.
  ASSERT_LT(10u, function.closures.size());

  const Texts texts = writeAll(function);
  ASSERT_EQ(kCudaHead, texts.cuda.substr(0, kCudaHead.size()));
  ASSERT_EQ(kCppHead, texts.cpp.substr(0, kCppHead.size()));
  EXPECT_EQ(texts.cpp.substr(kCppHead.size()), texts.cuda.substr(kCudaHead.size()));
}

TEST(CodeBuilders, ACastWithoutInputsIsRejectedAndTheBuilderStaysUsable) {
  auto x = data();
  auto empty = closure("cast", {}, false);
  // Assembly accepts the cast without inputs; the error comes only when a text is written. x is
  // var1 and the empty cast var2, the name the test expects in the error.
  const gc::SimpleFunction bad(closure("plus", {x, empty}, true));
  const Texts good = writeAll(twoOutputs());

  gc::CodeBuilderForCUDA cuda;
  gc::CodeBuilderForCPlusPlus cpp;
  gc::CodeBuilderForKORVEX korvex;
  const struct {
    const char* target;
    std::function<void()> write;
  } rows[] = {
      {"CUDA", [&] { static_cast<void>(cuda.getAsString(bad)); }},
      {"C++", [&] { static_cast<void>(cpp.getAsString(bad)); }},
      {"KORVEX", [&] { static_cast<void>(korvex.getAsString(bad)); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.target);
    expectInvalidArgument(row.write, "var2");
  }
  EXPECT_EQ(good.cuda, cuda.getAsString(twoOutputs()));
  EXPECT_EQ(good.cpp, cpp.getAsString(twoOutputs()));
  EXPECT_EQ(good.korvex, korvex.getAsString(twoOutputs()));
  // The failed call must not leave changed names in the cache: entry i still reads var(i + 1).
  for (std::size_t i = 0; i < korvex.varNameCache.size(); ++i) {
    EXPECT_EQ("var" + std::to_string(i + 1), korvex.varNameCache[i]);
  }
}

// The lists of a function are public, so a host may leave an empty handle in one. Every builder
// rejects it with the list and the position, also where it stands far down a function large
// enough that the writer reads ahead of the statement it writes, and stays usable.
TEST(CodeBuilders, AnEmptyHandleInTheFunctionsListsIsRejectedNamingItsPlace) {
  enum class List { closures, dataInputs, outputs };
  // Empties one handle and returns the name of the list, as the error message spells it. at()
  // throws for a position outside the list, so a wrong row cannot go unnoticed.
  const auto makeHole = [](gc::SimpleFunction& function, List list, std::size_t position) {
    switch (list) {
      case List::closures:
        function.closures.at(position).reset();
        return "closures";
      case List::dataInputs:
        function.dataInputs.at(position).reset();
        return "dataInputs";
      case List::outputs:
        break;
    }
    function.outputs.at(position).reset();
    return "outputs";
  };
  const gc::SimpleFunction small = twoOutputs();
  constexpr std::size_t kLong = 60000;
  ClosureHandle last = closure("f", {data(), literal(1)}, false);
  // Every closure takes only the one before it, and only the last is an output; the single Data
  // stays out of the count of closures checked below.
  for (std::size_t i = 1; i < kLong; ++i) last = closure("f", {last}, i + 1 == kLong);
  const gc::SimpleFunction chain(last);
  ASSERT_EQ(kLong, chain.closures.size());
  const struct {
    const gc::SimpleFunction& function;
    List list;
    std::size_t position;
  } holes[] = {
      {small, List::closures, 0},          // P, the input of both outputs
      {small, List::closures, 1},          // Q, an output, which the head names first
      {small, List::dataInputs, 1},        // y
      {small, List::outputs, 0},           // Q
      {small, List::outputs, 1},           // S, after an output that was written
      {chain, List::dataInputs, 0},        // the only Data
      {chain, List::closures, kLong - 5},  // far down a function that is read ahead
  };

  gc::CodeBuilderForCUDA cuda;
  gc::CodeBuilderForCPlusPlus cpp;
  gc::CodeBuilderForKORVEX korvex;
  const struct {
    const char* builder;
    std::function<std::string(const gc::SimpleFunction&)> write;
  } builders[] = {
      {"CodeBuilderForCUDA", [&](const gc::SimpleFunction& f) { return cuda.getAsString(f); }},
      {"CodeBuilderForCPlusPlus", [&](const gc::SimpleFunction& f) { return cpp.getAsString(f); }},
      {"CodeBuilderForKORVEX", [&](const gc::SimpleFunction& f) { return korvex.getAsString(f); }},
  };
  const Texts expected = writeAll(small);
  for (const auto& builder : builders) {
    for (const auto& hole : holes) {
      // Copies the lists, not the nodes: the hole is made in the copy, and the function that the
      // other rows and builders use stays whole.
      gc::SimpleFunction holed = hole.function;
      const std::string list = makeHole(holed, hole.list, hole.position);
      SCOPED_TRACE(std::string(builder.builder) + " " + list);
      // The whole message is expected, with the list that holds the hole: where Q is emptied in
      // closures, outputs still holds it, and the error must name closures[1].
      expectInvalidArgument([&] { static_cast<void>(builder.write(holed)); },
                            "gpucompiler::" + std::string(builder.builder) +
                                "::getAsString: " + list + "[" + std::to_string(hole.position) +
                                "] holds an empty handle");
    }
  }
  // Each builder has by now rejected all seven functions; its next text must equal that of a new
  // one.
  EXPECT_EQ(expected.cuda, cuda.getAsString(small));
  EXPECT_EQ(expected.cpp, cpp.getAsString(small));
  EXPECT_EQ(expected.korvex, korvex.getAsString(small));
}

}  // namespace
