// The OpenCL kernel text: the layout a host builds its buffers from, the statements with the
// numbering and constants of the other targets. What writeKernel refuses, and the key, are
// write_kernel_test's, for every target.
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/variant/get.hpp>
#include <gtest/gtest.h>

#include "gpucompiler/gpucompiler.hpp"
#include "gpucompiler/kernels.hpp"

namespace {

using gpucompiler::Closure;
using gpucompiler::Data;
using gpucompiler::Input;
using gpucompiler::Literal;
using gpucompiler::Operation;
using gpucompiler::SimpleFunction;
using gpucompiler::kernels::KernelOptions;
using gpucompiler::kernels::KernelSource;
using gpucompiler::kernels::Target;
using gpucompiler::kernels::writeKernel;

// Builds small function graphs from Data, Literal and Closure nodes, has writeKernel turn them
// into OpenCL C, and compares the resulting text and argument list with literals. No device is
// opened and nothing is compiled, so these tests also run on a machine without OpenCL. The graph
// goes through SimpleFunction into writeKernel; kernelPart then cuts the library text away and
// hides the generated name, so that an edit to the library does not disturb the expected strings.
// Since whole statements are compared, a change in spacing, numbering or helper names in the
// writer shows up here.
constexpr auto kDouble = gpucompiler::hvDouble;
constexpr auto kSingle = gpucompiler::hvSingle;
constexpr auto kReal = gpucompiler::hvReal;
constexpr auto kComplex = gpucompiler::hvComplex;

// Must match the marker in the generated text character for character, newlines included, because
// kernelPart finds the kernel by it alone.
constexpr const char* kSeparator = "\n/* ---- kernel ---- */\n";

// The kernel after the element library, its functions and its entry, with its name replaced by
// NAME.
std::string kernelPart(const KernelSource& source) {
  // The last marker counts, so the same characters earlier in the text would not move the cut.
  const std::size_t at = source.text.rfind(kSeparator);
  EXPECT_NE(std::string::npos, at);
  std::string kernel = source.text.substr(at + std::string(kSeparator).size());
  std::size_t name = kernel.find(source.name);
  EXPECT_NE(std::string::npos, name);
  // The name occurs several times, also as the prefix of the helper functions, as in NAME_elements
  // and NAME_terms. Searching again from the same position terminates because the inserted NAME
  // does not contain the longer generated name.
  for (; name != std::string::npos; name = kernel.find(source.name, name)) {
    kernel.replace(name, source.name.size(), "NAME");
  }
  return kernel;
}

// The operation takes its class and complexity from the input x, while c and cx declare the type
// of the result. For a cast these differ, and that difference is the conversion under test.
boost::shared_ptr<Closure> unary(const std::string& name, const Input& x, gpucompiler::hvClassID c,
                                 gpucompiler::hvComplexity cx, bool output) {
  return Closure::build(
      Operation(name, gpucompiler::getInputClass(x), gpucompiler::getInputComplexity(x)), x, c, cx,
      output);
}

// Variables are numbered inputs first, then closures: x is var1 and the sum var2, while the
// literal 3 takes no number and is written in place. The output pointer carries the number of the
// closure it receives, hence pvar2.
TEST(OpenClWriter, WritesOneStatementPerClosureWithTheCoreNumbering) {
  // x: double; R = plus(x, 3), the first worked example of the other targets.
  const auto x = Data::build(kDouble, kReal, true);
  const auto r = Closure::build(Operation("plus", kDouble, kReal), {x, Literal::build(3)}, kDouble,
                                kReal, true);
  const KernelSource source = writeKernel(SimpleFunction(r), Target::opencl);
  // The i < n test in the expected kernel lets the global size exceed n: a work item at or past n
  // reads and writes no element.
  EXPECT_EQ(
      "void NAME_elements(double* const pvar2, const double var1)\n"
      "{\n"
      "    const double var2 = plus_double_double(var1, 3);\n"
      "    *pvar2 = var2;\n"
      "}\n"
      "__kernel void NAME(const ulong n, __global double* out0, __global const double* in0)\n"
      "{\n"
      "    const ulong i = get_global_id(0);\n"
      "    if (i < n) {\n"
      "        double v0;\n"
      "        NAME_elements(&v0, in0[i]);\n"
      "        out0[i] = v0;\n"
      "    }\n"
      "}\n",
      kernelPart(source));
  EXPECT_EQ(Target::opencl, source.target);
  // Position 0 is required, not mere presence: the define has to come before any library text that
  // depends on it.
  EXPECT_EQ(0U, source.text.find("#define GPUCOMPILER_FP64 1\n"));
  ASSERT_EQ(2U, source.arguments.size());
  EXPECT_TRUE(source.arguments[0].isOutput);
  // The argument refers to the very node that was built, not to an equal one, so a host can match
  // buffers to nodes by pointer. Outputs come before inputs in the list.
  EXPECT_EQ(r.get(), boost::get<boost::shared_ptr<Closure>>(source.arguments[0].node).get());
  EXPECT_EQ("double", source.arguments[0].typeName);
  EXPECT_EQ(8U, source.arguments[0].elementSize);
  EXPECT_FALSE(source.arguments[1].isOutput);
  EXPECT_EQ(x.get(), boost::get<boost::shared_ptr<Data>>(source.arguments[1].node).get());
  EXPECT_EQ(32U, source.key.size());
  // The name contains the key, so it changes whenever the key does; this is why the expected texts
  // say NAME.
  EXPECT_EQ("gpucompiler_" + source.key, source.name);
}

// The two conversions added by normalisation take numbers of their own: x is var1, its cast var2,
// the two complex values var3 and var4, and the product var5.
TEST(OpenClWriter, ConversionsAreOpenClConversionsAndComplexValuesAreVectors) {
  // x: single; R = times(x, 2) on complex doubles: normalisation makes complex(cast(x)) and
  // complex(2), the third worked example of the other targets.
  const auto x = Data::build(kSingle, kReal, true);
  const auto r = Closure::build(Operation("times", kDouble, kComplex), {x, Literal::build(2)},
                                kDouble, kComplex, true);
  const KernelSource source = writeKernel(SimpleFunction(r), Target::opencl);
  EXPECT_EQ(
      "void NAME_elements(double2* const pvar5, const float var1)\n"
      "{\n"
      "    const double var2 = convert_double(var1);\n"
      "    const double2 var3 = complex_double(var2);\n"
      "    const double2 var4 = complex_double(2);\n"
      "    const double2 var5 = times_cdouble_cdouble(var3, var4);\n"
      "    *pvar5 = var5;\n"
      "}\n"
      "__kernel void NAME(const ulong n, __global double2* out0, __global const float* in0)\n"
      "{\n"
      "    const ulong i = get_global_id(0);\n"
      "    if (i < n) {\n"
      "        double2 v0;\n"
      "        NAME_elements(&v0, in0[i]);\n"
      "        out0[i] = v0;\n"
      "    }\n"
      "}\n",
      kernelPart(source));
  // A complex double takes two 8-byte parts, 16 bytes in all. The input stays at the 4 bytes of a
  // single, because the widening happens inside the kernel and not in the host's buffer.
  EXPECT_EQ(16U, source.arguments[0].elementSize);
  EXPECT_EQ("double2", source.arguments[0].typeName);
  EXPECT_EQ(4U, source.arguments[1].elementSize);
}

TEST(OpenClWriter, ConversionTexts) {
  // The expected text is the whole right side of the statement that defines var2, with var1 as the
  // value being converted.
  struct Row {
    const char* expected;
    gpucompiler::hvClassID from;
    gpucompiler::hvComplexity fromComplexity;
    gpucompiler::hvClassID to;
    gpucompiler::hvComplexity toComplexity;
  };
  // Floating point to integer goes through a gc_ function, whereas integer to integer uses
  // OpenCL's saturating built-in, so an int32 of 40000 becomes 32767 as int16. A complex value is
  // logically true if either part is nonzero: 0 + 2i gives 1. Complex to real keeps only the x
  // part, and a cast to the same type is a plain copy.
  const Row rows[] = {
      {"gc_int8_of_double(var1)", kDouble, kReal, gpucompiler::hvInt8, kReal},
      {"gc_uint64_of_single(var1)", kSingle, kReal, gpucompiler::hvUInt64, kReal},
      {"convert_short_sat(var1)", gpucompiler::hvInt32, kReal, gpucompiler::hvInt16, kReal},
      {"convert_float(var1)", gpucompiler::hvInt64, kReal, kSingle, kReal},
      {"convert_float(var1)", kDouble, kReal, kSingle, kReal},
      {"convert_int_sat(var1)", gpucompiler::hvLogical, kReal, gpucompiler::hvInt32, kReal},
      {"(uchar)(var1 != 0)", kDouble, kReal, gpucompiler::hvLogical, kReal},
      {"(uchar)(var1.x != 0 || var1.y != 0)", kSingle, kComplex, gpucompiler::hvLogical, kReal},
      {"convert_float2(var1)", kDouble, kComplex, kSingle, kComplex},
      {"(double2)(convert_double(var1), 0)", kSingle, kReal, kDouble, kComplex},
      {"convert_float(var1.x)", kDouble, kComplex, kSingle, kReal},
      {"var1", kDouble, kReal, kDouble, kReal},
  };
  for (const Row& row : rows) {
    // A fresh input per row keeps the numbering the same throughout: var1 is the input and var2
    // the cast, even though the closure is listed twice as a root.
    const auto x = Data::build(row.from, row.fromComplexity, true);
    const auto k = unary("cast", x, row.to, row.toComplexity, true);
    const std::string kernel = kernelPart(
        writeKernel(SimpleFunction(std::vector<boost::shared_ptr<Closure>>{k, k}), Target::opencl));
    // Matching from the equals sign to the semicolon keeps a short expectation honest: the row
    // that expects only var1 would not be met by convert_double(var1).
    EXPECT_NE(std::string::npos, kernel.find(std::string(" var2 = ") + row.expected + ";\n"))
        << row.expected << " in\n"
        << kernel;
  }
}

TEST(OpenClWriter, ConstantsKeepTheCoreTextAndLiteralConversionsSeeADouble) {
  const auto x = Data::build(kDouble, kReal, true);
  const auto plusHalf = Closure::build(Operation("plus", kDouble, kReal), {x, Literal::build(0.5)},
                                       kDouble, kReal, true);
  // Negative infinity has no decimal digits to print, so the expected text spells it -inf.
  const auto timesInf = Closure::build(Operation("times", kDouble, kReal),
                                       {plusHalf, Literal::build(-HUGE_VAL)}, kDouble, kReal, true);
  // The literal 2.5 counts as a double, so the int32 cast picks gc_int32_of_double. Its statement
  // is var4 because numbering runs on across the roots: var2 and var3 belong to the first.
  const auto toInt = unary("cast", Literal::build(2.5), gpucompiler::hvInt32, kReal, true);
  const std::string kernel = kernelPart(writeKernel(
      SimpleFunction(std::vector<boost::shared_ptr<Closure>>{timesInf, toInt}), Target::opencl));
  EXPECT_NE(std::string::npos,
            kernel.find("    const double var2 = plus_double_double(var1, 0.5);\n"))
      << kernel;
  EXPECT_NE(std::string::npos,
            kernel.find("    const double var3 = times_double_double(var2, -inf);\n"))
      << kernel;
  EXPECT_NE(std::string::npos, kernel.find("    const int var4 = gc_int32_of_double(2.5);\n"))
      << kernel;
}

TEST(OpenClWriter, ScalarAndLogicalInputs) {
  const auto x = Data::build(gpucompiler::hvLogical, kReal, true);
  const auto y = Data::build(gpucompiler::hvLogical, kReal, true);
  const auto r = Closure::build(Operation("and", gpucompiler::hvLogical, kReal), {x, y},
                                gpucompiler::hvLogical, kReal, true);
  KernelOptions options;
  // Scalar inputs are named by node, so y must be the same Data object that the closure uses. Only
  // its read changes, to in1[0] for every work item; the element function takes it like any other
  // value.
  options.scalarInputs = {y};
  const KernelSource source = writeKernel(SimpleFunction(r), Target::opencl, options);
  // Logical inputs are compared with 0 as they are read, so a host byte of 2 reaches the element
  // function as 1 and the logical functions see only 0 or 1.
  EXPECT_EQ(
      "void NAME_elements(uchar* const pvar3, const uchar var1, const uchar var2)\n"
      "{\n"
      "    const uchar var3 = and_logical_logical(var1, var2);\n"
      "    *pvar3 = var3;\n"
      "}\n"
      "__kernel void NAME(const ulong n, __global uchar* out0, __global const uchar* in0, "
      "__global const uchar* in1)\n"
      "{\n"
      "    const ulong i = get_global_id(0);\n"
      "    if (i < n) {\n"
      "        uchar v0;\n"
      "        NAME_elements(&v0, (uchar)(in0[i] != 0), (uchar)(in1[0] != 0));\n"
      "        out0[i] = v0;\n"
      "    }\n"
      "}\n",
      kernelPart(source));
  // Nothing in double precision: the text does not ask for cl_khr_fp64.
  EXPECT_EQ(std::string::npos, source.text.find("#define GPUCOMPILER_FP64"));
  // The order is the output, then x, then y; one byte per element matches uchar.
  ASSERT_EQ(3U, source.arguments.size());
  EXPECT_EQ(1U, source.arguments[0].elementSize);
  EXPECT_FALSE(source.arguments[1].scalar);
  EXPECT_TRUE(source.arguments[2].scalar);
}

// A closure of scalar inputs only is computed once per work group, by its first work item, before
// the barrier every item reaches; the element function gets the term and the scalar read once.
TEST(OpenClWriter, ScalarTermsAreComputedOncePerWorkGroup) {
  const auto x = Data::build(kDouble, kReal, true);
  const auto y = Data::build(kDouble, kReal, true);
  // Both yy and e depend on y alone and form the term. r also needs x, so it stays per element,
  // and s uses y directly, which is why the element function receives y besides the term.
  const auto yy = Closure::build(Operation("times", kDouble, kReal), {y, y}, kDouble, kReal, false);
  const auto e = unary("exp", yy, kDouble, kReal, false);
  const auto r = Closure::build(Operation("minus", kDouble, kReal), {x, e}, kDouble, kReal, false);
  const auto s = Closure::build(Operation("plus", kDouble, kReal), {r, y}, kDouble, kReal, true);
  KernelOptions options;
  options.scalarInputs = {y};
  const std::string kernel = kernelPart(writeKernel(SimpleFunction(s), Target::opencl, options));
  // The two functions number their variables separately, each from var1. In NAME_elements var1 is
  // x, var2 the finished term and var3 the scalar y, so the closures there start at var4.
  EXPECT_EQ(
      "void NAME_terms(double* const pvar3, const double var1)\n"
      "{\n"
      "    const double var2 = times_double_double(var1, var1);\n"
      "    const double var3 = exp_double(var2);\n"
      "    *pvar3 = var3;\n"
      "}\n"
      "void NAME_elements(double* const pvar5, const double var1, const double var2, "
      "const double var3)\n"
      "{\n"
      "    const double var4 = minus_double_double(var1, var2);\n"
      "    const double var5 = plus_double_double(var4, var3);\n"
      "    *pvar5 = var5;\n"
      "}\n",
      kernel.substr(0, kernel.find("__kernel")))
      << kernel;
  // y is the first data input: the terms read it once, the element function reads x at i.
  const std::size_t terms = kernel.find(
      "    __local double groupTerm0;\n"
      "    if (get_local_id(0) == 0) {\n"
      "        double term0;\n"
      "        NAME_terms(&term0, in0[0]);\n"
      "        groupTerm0 = term0;\n"
      "    }\n"
      "    barrier(CLK_LOCAL_MEM_FENCE);\n"
      "    const double term0 = groupTerm0;\n"
      "    const double s0 = in0[0];\n");
  const std::size_t element = kernel.find("    if (i < n) {\n");
  ASSERT_NE(std::string::npos, terms) << kernel;
  // The order matters: with n = 100 and a global size of 128, items 100 to 127 skip the guarded
  // block. A barrier inside it would not be reached by the whole group, which OpenCL requires.
  EXPECT_LT(terms, element);
  EXPECT_NE(std::string::npos, kernel.find("        NAME_elements(&v0, in1[i], term0, s0);\n"))
      << kernel;
}

TEST(OpenClWriter, MixedClassesAreComposedOfOneClassFunctions) {
  using gpucompiler::hvInt64;
  using gpucompiler::hvInt8;
  using gpucompiler::hvLogical;
  // The expected text is again the full right side, here with the operand conversions nested in
  // the call rather than given statements of their own.
  struct Row {
    const char* expected;
    const char* operation;
    std::vector<Input> inputs;
  };
  // Each call builds a new Data node, so two calls in a row give two distinct inputs, var1 and
  // var2, even when their types agree.
  const auto i8 = [] { return Input(Data::build(hvInt8, kReal, true)); };
  const auto i64 = [] { return Input(Data::build(hvInt64, kReal, true)); };
  const auto d = [] { return Input(Data::build(kDouble, kReal, true)); };
  const auto s = [] { return Input(Data::build(kSingle, kReal, true)); };
  const auto cd = [] { return Input(Data::build(kDouble, kComplex, true)); };
  const auto l = [] { return Input(Data::build(hvLogical, kReal, true)); };
  const auto c = [](double v) { return Input(Literal::build(v)); };
  // A literal stays in the integer class only if that class holds it exactly: 3 does for int8, but
  // 300 exceeds 127 and 2.5 has a fraction, so those are computed in double and converted back. An
  // int64 is not simply converted to double for a comparison with one, since 2^53 + 1 would round
  // to 2^53 and appear equal to it.
  const std::vector<Row> rows = {
      {"plus_int8_int8(var1, (char)(3))", "plus", {i8(), c(3)}},
      {"gc_int8_of_double(plus_double_double(convert_double(var1), 300))", "plus", {i8(), c(300)}},
      {"gc_int8_of_double(times_double_double(convert_double(var1), 2.5))",
       "times",
       {i8(), c(2.5)}},
      {"gc_int8_of_double(plus_double_double(convert_double(var1), var2))", "plus", {i8(), d()}},
      {"plus_int8_int8(var1, convert_char(var2))", "plus", {i8(), l()}},
      {"plus_single_single(var1, convert_float(var2))", "plus", {s(), d()}},
      {"plus_single_single(var1, (float)(2))", "plus", {s(), c(2)}},
      {"plus_double_double(convert_double(var1), convert_double(var2))", "plus", {l(), l()}},
      {"rdivide_double_double(1, 2)", "rdivide", {c(1), c(2)}},
      {"gc_scale_cdouble(var1, var2)", "times", {cd(), d()}},
      {"plus_cdouble_cdouble(var1, (double2)(3, 0))", "plus", {cd(), c(3)}},
      {"gc_int8_of_double(sqrt_double(convert_double(var1)))", "sqrt", {i8()}},
      {"uminus_double(convert_double(var1))", "uminus", {l()}},
      {"gc_lt(gc_order_ld(var1, var2))", "lt", {i64(), d()}},
      {"gc_ge(gc_order_ll((long)(var1), (long)(-1)))", "ge", {i8(), c(-1)}},
      {"eq_cdouble_cdouble(var1, (double2)(var2, 0))", "eq", {cd(), d()}},
      {"lt_int8_int8(var1, var2)", "lt", {i8(), i8()}},
      {"and_logical_logical((uchar)(var1 != 0), (uchar)(var2 != 0))", "and", {i8(), d()}},
      {"not_logical((uchar)(var1.x != 0 || var1.y != 0))", "not", {cd()}},
      {"var1", "complex", {l()}},
      {"complex_single_single(var1, (float)(2))", "complex", {s(), c(2)}},
  };
  for (const Row& row : rows) {
    // Declared as the library's result, which writeKernel requires where it is not double.
    const auto type = gpucompiler::kernels::resultOf(row.operation, row.inputs);
    // The operation is labelled double and real in every row, yet the expected functions follow
    // the classes of the actual inputs.
    const auto root = Closure::build(Operation(row.operation, kDouble, kReal), row.inputs,
                                     type.classID, type.complexity, true);
    const std::string kernel = kernelPart(writeKernel(
        SimpleFunction(std::vector<boost::shared_ptr<Closure>>{root, root}), Target::opencl));
    EXPECT_NE(std::string::npos, kernel.find(std::string(" = ") + row.expected + ";\n"))
        << row.expected << " in\n"
        << kernel;
  }
}

TEST(OpenClWriter, HostElementLibraryReplacesTheReference) {
  const auto x = Data::build(kDouble, kReal, true);
  const auto r =
      Closure::build(Operation("frobnicate", kDouble, kReal), Input(x), kDouble, kReal, true);
  KernelOptions own;
  // The writer forms the called name from the operation and its input class, frobnicate_double, so
  // a host library must define its functions under such names. An operation absent from the
  // built-in list is accepted here because the library text is replaced.
  own.elementLibrary = "double frobnicate_double(double a) { return a; }\n";
  const KernelSource source = writeKernel(SimpleFunction(r), Target::opencl, own);
  EXPECT_EQ(std::string::npos, source.text.find("gpucompiler reference element library"));
  EXPECT_NE(std::string::npos, source.text.find(own.elementLibrary));
  EXPECT_NE(std::string::npos, kernelPart(source).find("frobnicate_double(var1)"));
  KernelOptions other;
  other.elementLibrary = "double frobnicate_double(double a) { return -a; }\n";
  // The graph is the same and only the library text differs, by one minus sign. The key must still
  // change, otherwise two kernels with different results would share a key and a name.
  EXPECT_NE(writeKernel(SimpleFunction(r), Target::opencl, other).key, source.key);
}

}  // namespace
