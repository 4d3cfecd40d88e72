// Builds the worked examples and prints, for each, the assembled lists and the three texts.
#include <cstdio>
#include <string>
#include <vector>

#include "gpucompiler/gpucompiler.hpp"

namespace gc = gpucompiler;

namespace {

// Each text comes from a new builder, so no variable names carry over between the three. The
// builder and the string it returns live until the end of the printf statement, which keeps the
// c_str() pointer valid while it is printed.
void show(const char* title, const gc::SimpleFunction& function) {
  std::printf("== %s: %zu closures, %zu data inputs, %zu outputs\n", title,
              function.closures.size(), function.dataInputs.size(), function.outputs.size());
  std::printf("-- CUDA\n%s", gc::CodeBuilderForCUDA().getAsString(function).c_str());
  std::printf("-- C++\n%s", gc::CodeBuilderForCPlusPlus().getAsString(function).c_str());
  std::printf("-- KORVEX\n%s\n", gc::CodeBuilderForKORVEX().getAsString(function).c_str());
}

// x op literal, with op requiring (opClass, opComplexity), for the first three examples.
gc::SimpleFunction unary(const char* op, gc::hvClassID xClass, gc::hvClassID opClass,
                         gc::hvComplexity opComplexity, double literal) {
  auto x = gc::Data::build(xClass, gc::hvReal, true);
  // The result is declared with the class and complexity op requires, while x keeps its own. For
  // int32 x + 3, op requires hvDouble but x is hvInt32, so the closure is not in SSA form as
  // built.
  auto r = gc::Closure::build({op, opClass, opComplexity}, {x, gc::Literal::build(literal)},
                              opClass, opComplexity, true);
  return gc::SimpleFunction(r);
}

}  // namespace

int main() {
  std::printf("libqzgpucompiler %s, built %s\n\n", libqzgpucompiler_version,
              libqzgpucompiler_build_date);

  show("x + 3", unary("plus", gc::hvDouble, gc::hvDouble, gc::hvReal, 3));
  show("int32 x + 3", unary("plus", gc::hvInt32, gc::hvDouble, gc::hvReal, 3));
  show("single x times 2, complex", unary("times", gc::hvSingle, gc::hvDouble, gc::hvComplex, 2));

  // Only the class and complexity are read from this one, by the lambda below, so f, g and h share
  // the same requirements.
  const gc::Operation same("", gc::hvDouble, gc::hvReal);
  auto op = [&](const char* name) {
    return gc::Operation(name, same.requiredClass, same.requiredComplexity);
  };
  auto x = gc::Data::build(gc::hvDouble, gc::hvReal, true);
  auto y = gc::Data::build(gc::hvDouble, gc::hvReal, true);
  // Both outputs take this handle as input, so they share one node: q is g(f(x, y), 3) and s is
  // h(f(x, y), x).
  auto p = gc::Closure::build(op("f"), {x, y}, gc::hvDouble, gc::hvReal, false);
  auto q = gc::Closure::build(op("g"), {p, gc::Literal::build(3)}, gc::hvDouble, gc::hvReal, true);
  auto s = gc::Closure::build(op("h"), {p, x}, gc::hvDouble, gc::hvReal, true);
  show("two outputs", gc::SimpleFunction(std::vector<boost::shared_ptr<gc::Closure>>{q, s}));
  return 0;
}
