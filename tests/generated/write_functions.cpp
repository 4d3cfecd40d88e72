// Writes the C++ and the CUDA text of a set of functions, each in a namespace of its own, for the
// checkers that compile and run them:
//
//   write_functions <C++ output file> <CUDA output file>
//
// The checkers call each function by its namespace and know its parameters: outputs first, in
// the order of the function's outputs list, then the data arguments in first-use order.
#include <cmath>
#include <cstdio>
#include <exception>
#include <fstream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "gpucompiler/gpucompiler.hpp"
#include "support/nodes.hpp"

namespace gc = gpucompiler;

namespace {

using test_support::closure;
using test_support::ClosureHandle;
using test_support::data;
using test_support::literal;
using Roots = std::vector<ClosureHandle>;

// Builds a fixed table of small functions and writes each one as text in two languages.
// functions() makes the table, fileText() runs one builder over it and wraps each result in a
// namespace named after its entry, and writeFile() saves the text. Both files come from the same
// table, so the checkers hold the same functions against each other.
struct Generated {
  const char* name;
  gc::SimpleFunction function;
  bool forCuda;  // false where the CUDA text cannot be compiled for the device
};

// Each name becomes a namespace that the checkers spell out, so names must be distinct, valid C++
// identifiers. The order of outputs and the first use of each data argument fix the parameter
// order, so a change to either changes the calls in the checkers.
std::vector<Generated> functions() {
  std::vector<Generated> all;
  auto add = [&all](const char* name, gc::SimpleFunction function, bool forCuda = true) {
    all.push_back({name, std::move(function), forCuda});
  };

  add("plus_three", gc::SimpleFunction(closure("plus", {data(gc::hvDouble), literal(3)}, true)));
  add("int_plus_three", gc::SimpleFunction(closure("plus", {data(gc::hvInt32), literal(3)}, true)));
  add("single_times_two_complex",
      gc::SimpleFunction(
          closure("times", {data(gc::hvSingle), literal(2)}, true, gc::hvDouble, gc::hvComplex)));
  {
    auto x = data(gc::hvDouble);
    auto y = data(gc::hvDouble);
    // Both roots use p. With x = 5 and y = 2, p is 3 and the outputs are 7.5 and 8.
    auto p = closure("minus", {x, y}, false);
    add("two_outputs", gc::SimpleFunction(Roots{closure("times", {p, literal(2.5)}, true),
                                                closure("plus", {p, x}, true)}));
  }
  {
    // The host may reorder the public outputs list; the parameters follow it.
    auto x = data(gc::hvDouble);
    auto y = data(gc::hvDouble);
    auto p = closure("minus", {x, y}, false);
    gc::SimpleFunction reordered(
        Roots{closure("times", {p, literal(2.5)}, true), closure("plus", {p, x}, true)});
    // The swap comes after construction, so the text must follow the list as it stands when
    // written: for x = 5 and y = 2 the first parameter receives 8 and the second 7.5.
    std::swap(reordered.outputs[0], reordered.outputs[1]);
    add("reordered_outputs", std::move(reordered));
  }
  {
    auto x = data(gc::hvDouble);
    auto y = data(gc::hvDouble);
    auto p = closure("minus", {x, y}, false);
    // p is used three times, twice here and once in the root: x = 5 and y = 2 give p = 3, q = 9
    // and a result of 12.
    auto q = closure("times", {p, p}, true);
    add("shared_nodes", gc::SimpleFunction(closure("plus", {q, p}, true)));
  }
  {
    auto x = data(gc::hvDouble);
    const double inf = std::numeric_limits<double>::infinity();
    // The position in this table is the position of the output parameter. The values sit at the
    // edges of number printing: 1 + 2^-52 is the next double after 1 and needs 17 significant
    // digits, 2^63 is one past the largest signed 64-bit integer, and above 2^53 doubles skip
    // whole numbers.
    const std::pair<const char*, double> uses[] = {
        {"plus", 1e20},
        {"times", 0.1},
        {"plus", -std::ldexp(1.0, 63)},
        {"times", 1 + std::ldexp(1.0, -52)},
        {"times", 1e-300},
        {"minus", -0.5},
        {"plus", std::ldexp(1.0, 53)},
        {"plus", 12345},
        {"plus", 2.5},
        {"times", 1e300},
        {"plus", std::ldexp(1.0, 63)},
        {"plus", inf},
        {"plus", -inf},
        {"plus", std::numeric_limits<double>::quiet_NaN()},
        {"plus", -3},
        {"times", 1e-5},
    };
    Roots roots;
    for (const auto& [name, value] : uses)
      roots.push_back(closure(name, {x, literal(value)}, true));
    add("literals", gc::SimpleFunction(roots));
  }
  {
    auto x = data(gc::hvDouble);
    // Losing the sign of the zero shows in the division: 1 / -0.0 is minus infinity, but 1 / 0.0
    // is plus infinity. The integer literal -0 would lose it, being plain 0.
    add("negative_zero", gc::SimpleFunction(Roots{closure("divide", {x, literal(-0.0)}, true),
                                                  closure("times", {x, literal(-0.0)}, true)}));
  }
  // The sum runs left to right, so the 64-bit integer meets the single before any double: a
  // partial sum of 16777217 becomes 16777216 there.
  add("mixed_classes",
      gc::SimpleFunction(closure("sum",
                                 {data(gc::hvLogical), data(gc::hvUInt8), data(gc::hvInt64),
                                  data(gc::hvSingle), data(gc::hvDouble), literal(2.5)},
                                 true)));
  add("to_single",
      gc::SimpleFunction(closure("times", {data(gc::hvDouble), literal(2.5)}, true, gc::hvSingle)));
  add("to_int32", gc::SimpleFunction(
                      closure("plus", {data(gc::hvInt32), data(gc::hvDouble)}, true, gc::hvInt32)));
  add("complex_to_real",
      gc::SimpleFunction(
          closure("plus", {data(gc::hvDouble, gc::hvComplex), data(gc::hvDouble)}, true)));
  add("complex_times",
      gc::SimpleFunction(closure("times", {data(gc::hvDouble, gc::hvComplex), data(gc::hvDouble)},
                                 true, gc::hvDouble, gc::hvComplex)));
  add("complex_single",
      gc::SimpleFunction(closure("times", {data(gc::hvSingle, gc::hvComplex), literal(2)}, true,
                                 gc::hvSingle, gc::hvComplex)));
  add("no_data", gc::SimpleFunction(closure("plus", {literal(1), literal(2)}, true)));
  {
    auto x = data(gc::hvDouble);
    add("no_inputs", gc::SimpleFunction(closure("plus", {x, closure("pi", {}, false)}, true)));
  }
  // The only root is flagged false, where the other entries flag theirs true.
  add("no_outputs", gc::SimpleFunction(closure("times", {data(gc::hvDouble), literal(2)}, false)));
  // The built-in vector types of CUDA have no conversions between each other, so a class
  // conversion of a complex value compiles only in C++.
  add("complex_class_conversion",
      gc::SimpleFunction(
          closure("times", {data(gc::hvDouble, gc::hvComplex), data(gc::hvSingle, gc::hvComplex)},
                  true, gc::hvDouble, gc::hvComplex)),
      false);
  return all;
}

// The cuda flag must match Builder, as nothing here ties them together. The outer namespace is the
// one where real_operations.hpp defines inf and nan, so those bare words resolve in the text.
template <class Builder>
std::string fileText(const std::vector<Generated>& all, bool cuda) {
  std::string text = "// Written by write_functions at build time.\nnamespace generated {\n";
  Builder builder;
  for (const Generated& generated : all) {
    if (cuda && !generated.forCuda) continue;
    text += "\nnamespace ";
    text += generated.name;
    text += " {\n";
    text += builder.getAsString(generated.function);
    text += "}  // namespace ";
    text += generated.name;
    text += "\n";
  }
  text += "\n}  // namespace generated\n";
  return text;
}

// Output is buffered, so a full disk may show only at close; testing the stream afterwards also
// catches a failed open or write.
bool writeFile(const char* path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "write_functions: cannot write %s\n", path);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: write_functions <C++ output> <CUDA output>\n");
    return 2;
  }
  try {
    const std::vector<Generated> all = functions();
    // If the first write fails, the second file is not attempted. An exception while the CUDA text
    // is built leaves the C++ file already written, but the exit code is still 1.
    const bool written = writeFile(argv[1], fileText<gc::CodeBuilderForCPlusPlus>(all, false)) &&
                         writeFile(argv[2], fileText<gc::CodeBuilderForCUDA>(all, true));
    return written ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "write_functions: %s\n", error.what());
    return 1;
  }
}
