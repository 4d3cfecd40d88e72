// Closures of scalar inputs only are computed once per call of a kernel's loop, not once per
// element: seen through a host library's function that counts its calls into the value it returns,
// so that a term computed for every element gives every element another value.
#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpucompiler/gpucompiler.hpp"
#include "gpucompiler/kernels.hpp"

namespace {

using namespace gpucompiler;
namespace gk = gpucompiler::kernels;
using Inputs = std::vector<Input>;
using DataHandle = boost::shared_ptr<Data>;
using ClosureHandle = boost::shared_ptr<Closure>;

// counted(a) is 1000 a plus the number of its calls so far, this one included.
constexpr const char* kCountingLibrary =
    "namespace gpucompiler_elements {\n"
    "double counted(double a) {\n"
    "  static double calls = 0;\n"
    "  calls += 1;\n"
    "  return 1000 * a + calls;\n"
    "}\n"
    "template <class A, class B> double plus(A a, B b) { return a + b; }\n"
    "template <class A, class B> double minus(A a, B b) { return a - b; }\n"
    "template <class A, class B> double times(A a, B b) { return a * b; }\n"
    "template <class T, class A> T convert(A a) { return static_cast<T>(a); }\n"
    "}\n";

ClosureHandle call(const char* name, const Inputs& inputs, bool output = false) {
  return Closure::build(Operation(name, hvDouble, hvReal), inputs, hvDouble, hvReal, output);
}

struct Case {
  const char* what;
  // The root of x and y.
  ClosureHandle (*root)(const DataHandle& x, const DataHandle& y);
  bool scalarY;
  // The value at element i of x = i + 1 and y = 2 (every element of y 2 when it is an array).
  double (*expected)(double x, std::size_t i);
};

TEST(ScalarTerms, ComputedOncePerCall) {
  const Case cases[] = {
      {"x - counted(y)",
       [](const DataHandle& x, const DataHandle& y) {
         return call("minus", {x, call("counted", {y})}, true);
       },
       true, [](double x, std::size_t) { return x - 2001; }},
      // A term of terms: counted(counted(y) + 1) = 1000 * 2002 + 2.
      {"x + counted(counted(y) + 1)",
       [](const DataHandle& x, const DataHandle& y) {
         return call(
             "plus",
             {x, call("counted", {call("plus", {call("counted", {y}), Literal::build(1)})})}, true);
       },
       true, [](double x, std::size_t) { return x + 2002002; }},
      // A term that also reads the scalar input directly, which the element closure reads too.
      {"(x + y) * (counted(y) * y)",
       [](const DataHandle& x, const DataHandle& y) {
         return call("times", {call("plus", {x, y}), call("times", {call("counted", {y}), y})},
                     true);
       },
       true, [](double x, std::size_t) { return (x + 2) * 4002; }},
      // A term that reads a conversion of a constant: counted(y) * 3 = 6003.
      {"x - counted(y) * cast(3)",
       [](const DataHandle& x, const DataHandle& y) {
         return call("minus",
                     {x, call("times", {call("counted", {y}), call("cast", {Literal::build(3)})})},
                     true);
       },
       true, [](double x, std::size_t) { return x - 6003; }},
      // Not scalar: counted runs for every element, the i-th call at element i.
      {"x - counted(y), y an array",
       [](const DataHandle& x, const DataHandle& y) {
         return call("minus", {x, call("counted", {y})}, true);
       },
       false, [](double x, std::size_t i) { return x - 2000 - static_cast<double>(i + 1); }},
  };
  const std::size_t n = 64;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DataHandle x = Data::build(hvDouble, hvReal, true);
    const DataHandle y = Data::build(hvDouble, hvReal, true);
    const SimpleFunction f(c.root(x, y));
    gk::KernelOptions options;
    options.elementLibrary = kCountingLibrary;
    if (c.scalarY) options.scalarInputs = {y};
    const gk::KernelSource source = gk::writeKernel(f, gk::Target::cpp, options);
    const gk::CompiledKernel kernel = gk::HostCompiler().compile(source);
    std::vector<double> xs(n), ys(n, 2.0), out(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) xs[i] = static_cast<double>(i + 1);
    std::vector<const void*> inputs;
    for (const gk::Argument& argument : source.arguments) {
      if (argument.isOutput) continue;
      const bool isX = boost::get<DataHandle>(argument.node) == x;
      inputs.push_back(isX ? xs.data() : ys.data());
    }
    void* outputs[] = {out.data()};
    kernel.run(n, outputs, inputs.data());
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_EQ(c.expected(xs[i], i), out[i]) << "element " << i;
    }
  }
}

// The CUDA entry computes the terms before its grid-stride loop, each thread once; the element
// function reads the term and no closure of it.
TEST(ScalarTerms, CudaEntryComputesTheTermsBeforeItsLoop) {
  const DataHandle x = Data::build(hvDouble, hvReal, true);
  const DataHandle y = Data::build(hvDouble, hvReal, true);
  const SimpleFunction f(call("minus", {x, call("exp", {call("times", {y, y})})}, true));
  gk::KernelOptions options;
  options.scalarInputs = {y};
  const std::string text = gk::writeKernel(f, gk::Target::cuda, options).text;
  const std::size_t entry = text.find("__global__ void");
  ASSERT_NE(std::string::npos, entry);
  const std::size_t terms = text.find("::scalarTerms(term0, in", entry);
  const std::size_t loop = text.find("for (", entry);
  ASSERT_NE(std::string::npos, terms);
  EXPECT_LT(terms, loop);
  const std::size_t elementFunction = text.find("aggregateClosureKernel(");
  const std::size_t elementEnd = text.find('}', elementFunction);
  EXPECT_EQ(std::string::npos,
            text.substr(elementFunction, elementEnd - elementFunction).find("exp("));
}

}  // namespace
