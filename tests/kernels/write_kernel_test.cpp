// writeKernel: the parameter layout, the function's text inside the kernel, the key and the name,
// and the rejection of what it can see is wrong, for every target. Running the kernels is
// element_values_test.
#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/variant/get.hpp>
#include <gtest/gtest.h>

#include "gpucompiler/gpucompiler.hpp"
#include "gpucompiler/kernels.hpp"
#include "kernel_test_support.hpp"
#include "kernels/elements/element_library.hpp"
#include "sample_function.hpp"

namespace {

using namespace gpucompiler;
using kernels::KernelOptions;
using kernels::KernelSource;
using kernels::Target;
using kernels::writeKernel;
using Inputs = std::vector<Input>;
using Roots = std::vector<boost::shared_ptr<Closure>>;

// Counts matches that may overlap, because each search starts one character past the previous
// match: "aa" in "aaa" gives 2. The result is 0 when the piece does not occur. Tests use it to
// prove that a text such as the library occurs exactly once.
std::size_t count(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
    ++n;
  }
  return n;
}

// getAsString's text with the two forms a kernel writes differently.
std::string kernelForm(std::string text) {
  // The search resumes at the position just rewritten, not after it. This ends because the
  // replacement does not contain the searched text. The 15 is the length of " = static_cast<", so
  // it must change together with that literal. For example " = static_cast<float>(v)" becomes " =
  // convert<float>(v)".
  for (std::size_t at = 0; (at = text.find(" = static_cast<", at)) != std::string::npos;) {
    text.replace(at, 15, " = convert<");
  }
  // The same scheme with the 7 characters of " = and(". The leading " = " limits the change to
  // calls whose result is assigned, and the underscore added before the parenthesis keeps the new
  // text from matching again.
  for (std::size_t at = 0; (at = text.find(" = and(", at)) != std::string::npos;) {
    text.replace(at, 7, " = and_(");
  }
  return text;
}

// The sample nodes together with the function built from them, so that a test can compare what a
// kernel reports with the nodes by address. Every Sample builds its own nodes, which the test of
// stable keys relies on.
struct Sample {
  kerneltest::SampleFunction nodes = kerneltest::sampleFunction();
  // Members are initialised in the order they are declared, so nodes must stay above f: this
  // initialiser reads nodes.roots through this. The roots are normalised in place before the
  // function is built, so nodes and f describe the same normalised graph.
  SimpleFunction f = [this] {
    kernels::normalizeAll(nodes.roots);
    return SimpleFunction(nodes.roots);
  }();
};

// The sample has two outputs, y and b, and two data inputs, x and w, so the kernel takes four
// arguments. Numbering restarts for the inputs: w is argument 3 of the kernel but in1 in its text.
TEST(WriteKernel, ArgumentsAreOutputsThenDataInputs) {
  const Sample s;
  ASSERT_EQ(2u, s.f.dataInputs.size());
  for (const Target target : {Target::cpp, Target::cuda}) {
    KernelOptions options;
    // Only w is marked scalar, which should change the scalar flag of the last row below and the
    // way the text reads w, and leave the type name and the element size as they would be for an
    // array.
    options.scalarInputs = {s.nodes.w};
    const KernelSource k = writeKernel(s.f, target, options);
    ASSERT_EQ(4u, k.arguments.size());
    const char* doubleName = "double";
    const struct {
      bool isOutput;
      const void* node;
      const char* typeName;
      std::size_t elementSize;
      bool scalar;
    } expected[] = {{true, s.nodes.y.get(), doubleName, 8, false},
                    {true, s.nodes.b.get(), "bool", 1, false},
                    {false, s.nodes.x.get(), "int", 4, false},
                    {false, s.nodes.w.get(), doubleName, 8, true}};
    // The index is streamed into each expectation, since one failing line would otherwise not tell
    // which of the four arguments is wrong. The fixed bound relies on the ASSERT on the size
    // above, which ends the test before an element outside the list is read.
    for (std::size_t i = 0; i < 4; ++i) {
      const auto& a = k.arguments[i];
      EXPECT_EQ(expected[i].isOutput, a.isOutput) << i;
      // The node is a variant holding either a Closure or a Data handle. isOutput chooses which
      // one to take out, and boost::get throws if the variant holds the other, so a flag that
      // disagrees with its node also fails the test. Both sides become plain addresses so that one
      // comparison serves both kinds.
      const void* node =
          a.isOutput
              ? static_cast<const void*>(boost::get<boost::shared_ptr<Closure>>(a.node).get())
              : boost::get<boost::shared_ptr<Data>>(a.node).get();
      EXPECT_EQ(expected[i].node, node) << i;
      EXPECT_EQ(expected[i].typeName, a.typeName) << i;
      EXPECT_EQ(expected[i].elementSize, a.elementSize) << i;
      EXPECT_EQ(expected[i].scalar, a.scalar) << i;
    }
    EXPECT_NE(std::string::npos, k.text.find("in1[0]"));  // the scalar input
    // An input not listed in scalarInputs is read per element, so x appears with the loop index
    // where w has the fixed index 0.
    EXPECT_NE(std::string::npos, k.text.find("in0[i]"));
  }
}

// A complex single value is two floats of 4 bytes, hence an element size of 8. The targets name
// the type differently. Argument 0 is the output and argument 1 the input, so the two name checks
// cover one of each.
TEST(WriteKernel, ComplexArgumentsHaveTwoParts) {
  auto x = Data::build(hvSingle, hvComplex, true);
  auto r =
      Closure::build(Operation("conj", hvSingle, hvComplex), Input(x), hvSingle, hvComplex, true);
  const SimpleFunction f(r);
  const KernelSource cpp = writeKernel(f, Target::cpp);
  const KernelSource cuda = writeKernel(f, Target::cuda);
  EXPECT_EQ("std::complex<float>", cpp.arguments[0].typeName);
  EXPECT_EQ("float2", cuda.arguments[1].typeName);
  EXPECT_EQ(8u, cpp.arguments[1].elementSize);
  EXPECT_NE(std::string::npos, cpp.text.find("#define GPUCOMPILER_KERNEL_USES_COMPLEX 1\n"));
}

TEST(WriteKernel, FunctionIsTheCoreTextInsideItsOwnNamespace) {
  const Sample s;
  const std::string cpp = CodeBuilderForCPlusPlus().getAsString(s.f);
  const std::string cuda = CodeBuilderForCUDA().getAsString(s.f);
  // These two assertions keep the test meaningful: if the sample's text lost its conversion or its
  // "and" call, kernelForm would have nothing to rewrite and the comparisons below would no longer
  // cover those forms.
  ASSERT_NE(std::string::npos, cpp.find("static_cast<"));
  ASSERT_NE(std::string::npos, cpp.find(" = and("));
  const KernelSource kc = writeKernel(s.f, Target::cpp);
  const KernelSource ku = writeKernel(s.f, Target::cuda);
  // In C++ the loop over the elements follows the function in its namespace.
  EXPECT_NE(std::string::npos, kc.text.find("namespace " + kc.name + " {\n" + kernelForm(cpp) +
                                            "void elements(size_t begin, size_t end, "));
  // The CUDA text closes the namespace right after the function, with no elements function between
  // them. The loop variable's declaration is looked for in the text by OpenmpAndIndex32Loops.
  EXPECT_NE(std::string::npos, ku.text.find("namespace " + ku.name + " {\n" + kernelForm(cuda) +
                                            "}  // namespace " + ku.name + "\n"));
  // The function is in an unnamed namespace, the entry has C linkage and the name.
  EXPECT_NE(std::string::npos, kc.text.find("namespace gpucompiler_elements {\nnamespace {\n"));
  // The C++ entry has the same parameter list for every function: a range of elements and two
  // arrays of untyped pointers. A caller can therefore run a part of the elements without knowing
  // the argument types.
  EXPECT_NE(std::string::npos, kc.text.find("void " + kc.name +
                                            "(gpucompiler_elements::size_t begin, "
                                            "gpucompiler_elements::size_t end,\n    void* const* "
                                            "outputs, const void* const* inputs) {"));
  // The CUDA entry takes the number of elements and one typed pointer per argument, in the order
  // of KernelSource::arguments: the outputs y and b as out0 and out1, then x and w as in0 and in1.
  // Inputs are const.
  EXPECT_NE(std::string::npos, ku.text.find("extern \"C\" __global__ void " + ku.name +
                                            "(size_t n, double* __restrict__ out0, bool* "
                                            "__restrict__ out1, const int* __restrict__ in0, "
                                            "const double* __restrict__ in1)"));
}

// The names of the macros of one kind in a text: NEEDS_ or MATH_ after GPUCOMPILER_KERNEL_.
std::vector<std::string> macroNames(const std::string& text, const std::string& kind) {
  // Collects each name once, however often the text defines or tests its macro, and returns them
  // sorted. Callers compare the result with == and must sort the list they expect.
  std::vector<std::string> names;
  const std::string head = "GPUCOMPILER_KERNEL_" + kind;
  for (std::size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
    // The name runs up to the first character that is not a letter or digit, so an underscore ends
    // it too: "GPUCOMPILER_KERNEL_NEEDS_convert 1" gives "convert". The cast is needed because
    // std::isalnum is undefined for a negative char.
    std::size_t end = at + head.size();
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) != 0)) ++end;
    const std::string name = text.substr(at + head.size(), end - at - head.size());
    // A comment's GPUCOMPILER_KERNEL_NEEDS_<part> names none.
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
      names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WriteKernel, ElementLibraryIncludedOnceOrReplaced) {
  const Sample s;
  for (const Target target : {Target::cpp, Target::cuda}) {
    const std::string library(kernels::elementLibrary(target));
    // A check that there is a real library to look for. The two counts that follow would say
    // little about a text that is empty or only a few characters long.
    ASSERT_GT(library.size(), 1000u);
    EXPECT_EQ(1u, count(writeKernel(s.f, target).text, library));
    KernelOptions own;
    // A non-empty elementLibrary takes the place of the built-in text instead of being added to
    // it, so the counts below are 0 for the one and 1 for the other.
    own.elementLibrary = "// the host's own operations\n";
    const KernelSource k = writeKernel(s.f, target, own);
    EXPECT_EQ(0u, count(k.text, library));
    EXPECT_EQ(1u, count(k.text, own.elementLibrary));
  }
}

// The parts the library's text is made of are the ones the table of operations asks for, and so
// are the rounded functions of the C++ text: the lists name every one of the text and no other.
TEST(WriteKernel, LibraryPartsAreTheTablesParts) {
  std::vector<std::string> parts(std::begin(kernels::detail::kLibraryParts),
                                 std::end(kernels::detail::kLibraryParts));
  std::vector<std::string> functions(std::begin(kernels::detail::kMathFunctions),
                                     std::end(kernels::detail::kMathFunctions));
  // The lists may be in any order in the source, while macroNames returns sorted names. Since it
  // also drops repeats, a name listed twice in an array would make the comparison fail.
  std::sort(parts.begin(), parts.end());
  std::sort(functions.begin(), functions.end());
  for (const Target target : {Target::cpp, Target::cuda}) {
    EXPECT_EQ(parts, macroNames(std::string(kernels::elementLibrary(target)), "NEEDS_"));
  }
  EXPECT_EQ(functions, macroNames(std::string(kernels::elementLibrary(Target::cpp)), "MATH_"));
}

// A kernel asks for the parts of the operations it calls, of the classes of its values and of
// its conversions, and for the rounded functions those call, nothing more.
TEST(WriteKernel, KernelAsksForThePartsItCalls) {
  // One operation on values of one class and complexity, with what the kernel should ask for.
  // Parts and functions are separate lists with names of their own: log10 needs the part logbase
  // and the function log10, and power needs the function pow.
  struct Case {
    const char* operation;
    hvClassID classID;
    hvComplexity complexity;
    std::vector<std::string> parts;
    std::vector<std::string> functions;
  };
  // The complex exp row follows from the formula e^(a+bi) = e^a (cos b + i sin b), which takes cos
  // and sin besides exp. Rows with an empty second list call no rounded function, as plus on
  // doubles does.
  const Case cases[] = {
      {"plus", hvDouble, hvReal, {"plus"}, {}},
      {"times", hvInt32, hvReal, {"integer", "order", "times"}, {}},
      {"exp", hvDouble, hvReal, {"exp"}, {"exp"}},
      {"exp", hvDouble, hvComplex, {"cxmath", "exp"}, {"cos", "exp", "sin"}},
      {"lt", hvSingle, hvReal, {"compare", "order"}, {}},
      {"max", hvUInt8, hvReal, {"extreme", "integer", "order"}, {}},
      {"log10", hvDouble, hvReal, {"logbase"}, {"log10"}},
      {"power", hvSingle, hvReal, {"power"}, {"pow"}},
  };
  for (const Case& c : cases) {
    auto x = Data::build(c.classID, c.complexity, true);
    const Operation operation(c.operation, c.classID, c.complexity);
    // A comparison gives a logical result whatever the class of its operands, so the closure's
    // result class differs from the operation's class for lt. For the other operations the two are
    // the same.
    const bool comparison = std::string(c.operation) == "lt";
    const bool unary = std::string(c.operation) == "exp" || std::string(c.operation) == "log10";
    auto root = unary ? Closure::build(operation, Input(x), c.classID, c.complexity, true)
                      : Closure::build(operation, Inputs{x, x}, comparison ? hvLogical : c.classID,
                                       c.complexity, true);
    const std::string text = writeKernel(SimpleFunction(root), Target::cpp).text;
    std::vector<std::string> parts = c.parts;
    std::sort(parts.begin(), parts.end());
    // Only the text before the first GPUCOMPILER_EL_ definition is searched. The element library
    // further down names every part itself, so searching the whole text would find all of them for
    // any kernel. Were that marker absent, find would return npos, substr would take everything
    // and the comparison would fail.
    EXPECT_EQ(parts, macroNames(text.substr(0, text.find("#define GPUCOMPILER_EL_")), "NEEDS_"))
        << c.operation;
    std::vector<std::string> functions = c.functions;
    std::sort(functions.begin(), functions.end());
    EXPECT_EQ(functions, macroNames(text.substr(0, text.find("#define GPUCOMPILER_EL_")), "MATH_"))
        << c.operation;
  }
  // The C library's math: the parts, no function of the vector math library.
  {
    // The same complex exp as in the table, now with vectorMath off. The parts stay cxmath and
    // exp, because the operations are still called, while the list of functions goes from three
    // names to none.
    auto x = Data::build(hvDouble, hvComplex, true);
    auto y =
        Closure::build(Operation("exp", hvDouble, hvComplex), Input(x), hvDouble, hvComplex, true);
    KernelOptions libraryMath;
    libraryMath.vectorMath = false;
    const std::string text = writeKernel(SimpleFunction(y), Target::cpp, libraryMath).text;
    const std::string asked = text.substr(0, text.find("#define GPUCOMPILER_EL_"));
    EXPECT_EQ((std::vector<std::string>{"cxmath", "exp"}), macroNames(asked, "NEEDS_"));
    EXPECT_EQ(std::vector<std::string>{}, macroNames(asked, "MATH_"));
  }
  // A conversion asks for convert.
  auto x = Data::build(hvDouble, hvReal, true);
  // The operation's class is double and the closure's result class is single. That difference is
  // what puts a conversion into the kernel.
  auto cast = Closure::build(Operation("cast", hvDouble, hvReal), Input(x), hvSingle, hvReal, true);
  EXPECT_NE(std::string::npos, writeKernel(SimpleFunction(cast), Target::cpp)
                                   .text.find("#define GPUCOMPILER_KERNEL_NEEDS_convert 1\n"));
}

TEST(WriteKernel, NameIsDerivedFromTheKey) {
  const Sample s;
  for (const Target target : {Target::cpp, Target::cuda}) {
    const KernelSource k = writeKernel(s.f, target);
    ASSERT_EQ(32u, k.key.size());
    // The key has to be lower-case hexadecimal: isxdigit alone would accept A to F as well. These
    // characters are also valid within the C++ identifier made from the key on the next line.
    for (const char c : k.key) EXPECT_TRUE(std::isxdigit(c) && !std::isupper(c)) << k.key;
    EXPECT_EQ("gpucompiler_" + k.key, k.name);
    EXPECT_EQ(5u, count(k.text, k.name));  // comment, namespace twice, entry, call
  }
}

TEST(WriteKernel, KeyIsStableAcrossRebuildsAndProcesses) {
  // The two samples are equal in structure but consist of different nodes at different addresses,
  // both alive at once. Equal keys therefore show that no address enters the key.
  const Sample first, second;
  const std::string cpp = writeKernel(first.f, Target::cpp).key;
  const std::string cuda = writeKernel(first.f, Target::cuda).key;
  EXPECT_EQ(cpp, writeKernel(second.f, Target::cpp).key);
  EXPECT_NE(cpp, cuda);
  // A separate program prints the C++ key and then the CUDA key, each on its own line. Comparing
  // them catches anything in the key that varies from one process to the next. The exit code is
  // checked first so that a failed start shows the program's output and not a puzzling difference
  // of keys.
  const auto printed = kerneltest::run({GPUCOMPILER_TEST_KEY_PRINTER});
  ASSERT_EQ(0, printed.exitCode) << printed.output;
  EXPECT_EQ(cpp + "\n" + cuda + "\n", printed.output);
}

// The key of x + y on two Data against functions and options that differ in one thing, for every
// target: a row's key differs from it for the targets the row names, and is the same for the rest
// (options a target does not use change nothing there).
TEST(WriteKernel, KeyTellsKernelsApart) {
  auto x = Data::build(hvDouble, hvReal, true);
  auto y = Data::build(hvDouble, hvReal, true);
  const Operation plus("plus", hvDouble, hvReal);
  const SimpleFunction twice(Closure::build(plus, Inputs{x, y}, hvDouble, hvReal, true));
  // The same operation and classes as twice, but with one Data used for both operands, so the
  // kernel has one input where x + y has two.
  const SimpleFunction once(Closure::build(plus, Inputs{x, x}, hvDouble, hvReal, true));
  const SimpleFunction fresh(Closure::build(
      plus, Inputs{Data::build(hvDouble, hvReal, true), Data::build(hvDouble, hvReal, true)},
      hvDouble, hvReal, true));
  // Each of these sets a single option and leaves the rest at their defaults, so a key that
  // changes can be put down to that option.
  KernelOptions openmp, scalar, library, index32, fast;
  openmp.openmp = true;
  fast.fastMath = true;
  scalar.scalarInputs = {y};
  library.elementLibrary = "template <class A, class B> auto plus(A a, B b) { return a + b; }\n";
  index32.index32 = true;
  const std::vector<Target> every = {Target::cpp, Target::cuda, Target::opencl};
  const struct {
    const char* change;
    const SimpleFunction* f;
    KernelOptions options;
    std::vector<Target> keyDiffersFor;
  } rows[] = {
      {"the same function of other nodes", &fresh, {}, {}},
      {"x + x on one Data", &once, {}, every},
      {"a scalar input", &twice, scalar, every},
      {"a host's element library", &twice, library, every},
      {"OpenMP", &twice, openmp, {Target::cpp}},
      {"32-bit indices", &twice, index32, {Target::cuda}},
      {"the faster math", &twice, fast, {Target::cpp}},
  };
  for (const Target target : every) {
    // The base key is taken again for each target, because the target itself is part of what the
    // key tells apart.
    const std::string base = writeKernel(twice, target).key;
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.change) + ", target " +
                   std::to_string(static_cast<int>(target)));
      const std::string key = writeKernel(*row.f, target, row.options).key;
      if (std::find(row.keyDiffersFor.begin(), row.keyDiffersFor.end(), target) !=
          row.keyDiffersFor.end()) {
        EXPECT_NE(base, key);
      } else {
        EXPECT_EQ(base, key);
      }
    }
  }
  EXPECT_NE(std::string::npos, writeKernel(twice, Target::cpp, fast)
                                   .text.find("\n#define GPUCOMPILER_KERNEL_FAST_MATH 1\n"));
}

TEST(WriteKernel, OpenmpAndIndex32Loops) {
  const Sample s;
  // Both options are set at once for both targets. The C++ kernel takes up openmp, and the CUDA
  // kernel takes up index32 and reports openmp as false.
  KernelOptions options;
  options.openmp = true;
  options.index32 = true;
  const KernelSource cpp = writeKernel(s.f, Target::cpp, options);
  EXPECT_TRUE(cpp.openmp);
  // The kernel tells its chunk, by which CompiledKernel::run schedules it (2^19 over its cost, of
  // which exp is 64), a power of two; its entry runs the range it is given, as without OpenMP.
  EXPECT_NE(std::string::npos,
            cpp.text.find("__attribute__((visibility(\"default\")))\n#endif\nconst "
                          "gpucompiler_elements::size_t " +
                          cpp.name + "_chunk = 4096;\n"));
  EXPECT_EQ(std::string::npos, cpp.text.find("#pragma omp parallel"));
  // The chunk constant belongs to OpenMP kernels alone, so a caller cannot expect to find that
  // symbol in a plain one.
  EXPECT_EQ(std::string::npos, writeKernel(s.f, Target::cpp).text.find("_chunk"));
  const KernelSource cuda = writeKernel(s.f, Target::cuda, options);
  EXPECT_FALSE(cuda.openmp);
  EXPECT_NE(std::string::npos, cuda.text.find("for (unsigned int i = "));
  EXPECT_FALSE(writeKernel(s.f, Target::cpp).openmp);
  // The loop, in the function's namespace, and the entry that calls it on its range.
  const std::string plain = writeKernel(s.f, Target::cpp).text;
  // The expected text includes the closing braces and the namespace comment, which pins the loop
  // as the last thing in the function's namespace. The index runs from begin to end and not from
  // 0, so a partial range touches its own elements only.
  EXPECT_NE(std::string::npos,
            plain.find("#pragma omp simd\n  for (size_t i = begin; i < end; ++i) {\n    "
                       "aggregateClosureFcn(out0[i], out1[i], in0[i], in1[i]);\n  }\n}\n}  // "
                       "namespace "));
  EXPECT_NE(std::string::npos, plain.find("::elements(begin, end, outputs, inputs);\n}\n"));
}

// ---- Bad input: std::invalid_argument naming the node ----

void expectRejected(const SimpleFunction& f, const std::string& expected,
                    const KernelOptions& options = {}, Target target = Target::cpp) {
  // Passes when writeKernel throws std::invalid_argument and the message contains the expected
  // text anywhere in it. An exception of another type leaves this function and fails the test that
  // called it.
  try {
    writeKernel(f, target, options);
    ADD_FAILURE() << "accepted; expected a message with: " << expected;
  } catch (const std::invalid_argument& error) {
    EXPECT_NE(std::string::npos, std::string(error.what()).find(expected)) << error.what();
  }
}

// A function of one closure, not normalised: the root is given twice.
SimpleFunction one(const char* op, const Inputs& inputs, hvClassID resultClass = hvDouble,
                   hvComplexity complexity = hvReal) {
  // Messages number the variables with the distinct Data first and the closures after them. So the
  // closure is var2 for {x} and for {x, x}, which have one Data, and var3 for {z, x}, which have
  // two.
  auto root =
      Closure::build(Operation(op, resultClass, complexity), inputs, resultClass, complexity, true);
  return SimpleFunction(Roots{root, root});
}

TEST(WriteKernelErrors, EmptyHandles) {
  auto x = Data::build(hvDouble, hvReal, true);
  SimpleFunction f = one("abs", {x});
  // Each broken function starts as its own copy of f. The edits go to the copies because f itself
  // is used again by the last check, where nothing but the options may be wrong.
  SimpleFunction noData = f;
  noData.dataInputs[0].reset();
  expectRejected(noData, "dataInputs[0] is an empty handle");
  SimpleFunction noClosure = f;
  noClosure.closures[0].reset();
  expectRejected(noClosure, "closures[0] is an empty handle");
  SimpleFunction noOutput = f;
  noOutput.outputs[0].reset();
  expectRejected(noOutput, "outputs[0] is an empty handle");
  auto holder =
      Closure::build(Operation("abs", hvDouble, hvReal), Input(x), hvDouble, hvReal, true);
  // The function is built while holder is still complete, and the input is emptied afterwards. The
  // function shares the closure with holder, so it sees the change. The message can still call the
  // closure var2, since x remains in dataInputs.
  SimpleFunction emptyInput(holder);
  holder->inputs[0] = boost::shared_ptr<Data>();
  expectRejected(emptyInput, "input 0 of var2 (\"abs\") is an empty handle");
  KernelOptions options;
  options.scalarInputs = {nullptr};
  expectRejected(f, "scalarInputs[0] is an empty handle", options);
}

TEST(WriteKernelErrors, ScalarInputOfAnotherFunction) {
  auto x = Data::build(hvDouble, hvReal, true);
  KernelOptions options;
  // The second Data has the same class and complexity as x but is another node, and it is refused:
  // scalar inputs are matched by identity and not by type. The valid x in front shows that the
  // message gives the index of the wrong entry, 1.
  options.scalarInputs = {x, Data::build(hvDouble, hvReal, true)};
  expectRejected(one("abs", {x}), "scalarInputs[1] is not a Data of the function", options);
}

// What the reference element library does not define, refused the same way by every target, and
// what a host's own library may define: its own operations, complex integers, any classes
// combined. A row names the targets that refuse it with the message; the others accept it.
TEST(WriteKernelErrors, RefusedByTarget) {
  auto x = Data::build(hvDouble, hvReal, true);
  auto z = Data::build(hvDouble, hvComplex, true);
  auto w = Data::build(hvDouble, hvComplex, true);
  auto i8 = Data::build(hvInt8, hvReal, true);
  auto i16 = Data::build(hvInt16, hvReal, true);
  auto ci32 = Data::build(hvInt32, hvComplex, true);
  KernelOptions own, foreignScalar;
  own.elementLibrary = "/* the host's functions */\n";
  foreignScalar.scalarInputs = {Data::build(hvDouble, hvReal, true)};
  const std::vector<Target> every = {Target::cpp, Target::cuda, Target::opencl};
  const std::vector<Target> none;
  // A row's text may be just the beginning of the message, since the rest of it need not match.
  // Rows that every target accepts have an empty text, which then serves only the trace.
  const struct {
    std::string expected;
    SimpleFunction f;
    KernelOptions options;
    std::vector<Target> refusedBy;
  } rows[] = {
      {"var2 calls \"frobnicate\", which the element library does not define",
       one("frobnicate", {x}),
       {},
       every},
      {"var2 calls \"plus\" with 3 inputs; the element library's \"plus\" takes 2",
       one("plus", {x, x, x}),
       {},
       every},
      {"var2 calls \"complex\" with 3 inputs; the element library's \"complex\" takes 1 or 2",
       one("complex", {x, x, x}, hvDouble, hvComplex),
       {},
       every},
      {"var2 calls \"sqrt\" with 2 inputs", one("sqrt", {x, x}), {}, every},
      {"var3 applies \"mod\" to a complex value, which the element library's \"mod\" does not "
       "take",
       one("mod", {z, x}),
       {},
       every},
      {"var3 applies \"mod\" to a complex value",
       one("mod", {z, w}, hvDouble, hvComplex),
       {},
       every},
      {"var3 applies \"complex\" to a complex value, which the element library's \"complex\" of 2 "
       "inputs does not take",
       one("complex", {z, x}, hvDouble, hvComplex),
       {},
       every},
      {"var3 applies \"plus\" to int8 and int16 values, which do not combine",
       one("plus", {i8, i16}, hvInt8),
       {},
       every},
      {"var3 needs a complex int8 value, which the element library does not support: only double "
       "and single have complex values",
       one("plus", {i8, z}, hvDouble, hvComplex),
       {},
       every},
      {"var2 needs a complex int8 value", one("complex", {i8}, hvDouble, hvComplex), {}, every},
      {"var3 needs a complex int16 value",
       one("complex", {i16, x}, hvDouble, hvComplex),
       {},
       every},
      {"var1 (a Data) is complex int32", one("abs", {ci32}, hvInt32), {}, every},
      {"var1 (a Data) is complex int32", one("uplus", {ci32}, hvInt32, hvComplex), {}, every},
      {"var2 is complex uint16", one("conj", {x}, hvUInt16, hvComplex), {}, every},
      {"var1 (a Data) has class 4",
       one("abs", {Data::build(hvClassID(4), hvReal, true)}),
       {},
       every},
      {"var2 has class 4, which has no type", one("plus", {x, x}, hvClassID(4)), {}, every},
      {"scalarInputs[0] is not a Data of the function", one("plus", {x, x}), foreignScalar, every},
      // Comparisons take two integer classes; complex(z) keeps a complex value's real part.
      {"", one("lt", {i8, i16}, hvLogical), {}, none},
      {"", one("complex", {z}), {}, none},
      {"", one("frobnicate", {x}), own, none},
      {"", one("uplus", {ci32}, hvInt32, hvComplex), own, none},
      {"", one("plus", {i8, i16}, hvInt8), own, none},
  };
  for (const auto& row : rows) {
    for (const Target target : every) {
      SCOPED_TRACE(row.expected + " for target " + std::to_string(static_cast<int>(target)));
      if (std::find(row.refusedBy.begin(), row.refusedBy.end(), target) != row.refusedBy.end()) {
        // Adding the prefix requires the row's text to follow directly after the function's name
        // in the message, which is stricter than finding it anywhere.
        expectRejected(row.f, "gpucompiler::kernels::writeKernel: " + row.expected, row.options,
                       target);
      } else {
        EXPECT_NO_THROW(writeKernel(row.f, target, row.options));
      }
    }
  }
}

TEST(WriteKernelErrors, HostLibraryNamesAreNotChecked) {
  auto x = Data::build(hvDouble, hvReal, true);
  KernelOptions own;
  own.elementLibrary = "double frobnicate(double v) { return v; }\n";
  const KernelSource k = writeKernel(one("frobnicate", {x}), Target::cpp, own);
  // With a host's library an unknown operation is written into the kernel under its own name,
  // leaving it to that library to define it. The call also shows the numbering: x is var1 and the
  // closure var2.
  EXPECT_NE(std::string::npos, k.text.find("var2 = frobnicate(var1);"));
  // Reserved names keep their suffix with any library.
  EXPECT_NE(
      std::string::npos,
      writeKernel(one("or", {x, x}, hvLogical), Target::cpp, own).text.find("or_(var1, var1)"));
}

TEST(WriteKernelErrors, ClassWithoutTypeWhicheverLibrary) {
  KernelOptions own;
  own.elementLibrary = "template <class T> T abs(T v) { return v; }\n";
  // A class number that has no type is refused with the host's library too, since the kernel has
  // to declare its variables whatever library it includes. A bad class on the Data is reported for
  // var1, and one on the result for var2.
  const struct {
    hvClassID dataClass, resultClass;
    const char* expected;
  } cases[] = {{hvClassID(1000), hvDouble, "var1 (a Data) has class 1000"},
               {hvClassID(4), hvDouble, "var1 (a Data) has class 4"},
               {hvDouble, hvClassID(5), "var2 has class 5"},
               {hvDouble, hvClassID(-1), "var2 has class -1"}};
  for (const auto& c : cases) {
    const SimpleFunction f = one("abs", {Data::build(c.dataClass, hvReal, true)}, c.resultClass);
    for (const Target target : {Target::cpp, Target::cuda}) {
      expectRejected(f, c.expected, {}, target);
      expectRejected(f, c.expected, own, target);
    }
  }
}

TEST(WriteKernelErrors, ListsEditedByTheHost) {
  auto x = Data::build(hvDouble, hvReal, true);
  auto y = Data::build(hvDouble, hvReal, true);
  auto a = Closure::build(Operation("abs", hvDouble, hvReal), Input(x), hvDouble, hvReal, false);
  auto r =
      Closure::build(Operation("plus", hvDouble, hvReal), Inputs{a, y}, hvDouble, hvReal, true);
  // Built from r alone; a becomes part of the function because r takes it. The assertions below
  // fix the starting point of two Data and two closures before the lists are edited.
  const SimpleFunction f(r);
  ASSERT_EQ(2u, f.dataInputs.size());
  ASSERT_EQ(2u, f.closures.size());
  SimpleFunction strayOutput = f;
  strayOutput.outputs.push_back(
      Closure::build(Operation("abs", hvDouble, hvReal), Input(x), hvDouble, hvReal, true));
  SimpleFunction missingData = f;
  // Erases y wherever it stands, so the test does not depend on the order in which the function
  // lists its Data.
  missingData.dataInputs.erase(missingData.dataInputs.begin() + (f.dataInputs[0] == y ? 0 : 1));
  SimpleFunction missingClosure = f;
  missingClosure.closures.erase(missingClosure.closures.begin());  // a, which r takes
  // The numbers follow the edited lists. Complete, the function has x, y, a and r, which would
  // make r var4. With one Data or one closure removed there are three entries left, and r is var3
  // in both messages.
  const struct {
    const SimpleFunction* f;
    const char* expected;
  } cases[] = {{&strayOutput, "outputs[1] is not among the function's closures"},
               {&missingData,
                "input 1 of var3 (\"plus\") is a Data missing from the function's "
                "dataInputs"},
               {&missingClosure,
                "input 0 of var3 (\"plus\") is a Closure missing from the "
                "function's closures"}};
  KernelOptions own;
  own.elementLibrary = "// the host's own operations\n";
  for (const auto& c : cases) {
    for (const Target target : {Target::cpp, Target::cuda}) {
      expectRejected(*c.f, c.expected, {}, target);
      expectRejected(*c.f, c.expected, own, target);
    }
  }
}

TEST(WriteKernelErrors, LongOperationNamesAreCutInMessages) {
  auto x = Data::build(hvDouble, hvReal, true);
  // 64 bytes that should be shown, followed by 2^20 (1048576) that should not. A message that
  // copied the name whole would be over a megabyte long.
  const std::string longName = std::string(64, 'q') + std::string(1 << 20, 'z');
  // A name cut inside a character of several bytes keeps the character whole or leaves it out.
  const std::string accented = std::string(63, 'q') + "\xc3\xa9" + std::string(100, 'z');
  const std::string ellipsis = "\xe2\x80\xa6";
  // In the accented name the two-byte character occupies bytes 64 and 65, so a cut after 64 bytes
  // would split it; the expected text stops after the 63 letters before it. The short name "mod"
  // is shown whole, with no ellipsis.
  const struct {
    SimpleFunction f;
    std::string shown;
  } cases[] = {
      {one(longName.c_str(), {x}), "var2 calls \"" + std::string(64, 'q') + ellipsis + "\","},
      {one(accented.c_str(), {x}), "var2 calls \"" + std::string(63, 'q') + ellipsis + "\","},
      {one("mod", {Data::build(hvDouble, hvComplex, true), x}), "applies \"mod\" to"}};
  for (const auto& c : cases) {
    try {
      writeKernel(c.f, Target::cpp);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& error) {
      const std::string message = error.what();
      // The message printed on a failure is itself limited to 300 characters, so that a name left
      // uncut does not flood the test's output.
      EXPECT_NE(std::string::npos, message.find(c.shown)) << message.substr(0, 300);
      EXPECT_LT(message.size(), 300u) << message.substr(0, 300);
    }
  }
  // The message about an empty handle also quotes the operation's name, so the same cut is checked
  // there.
  auto holder =
      Closure::build(Operation(longName, hvDouble, hvReal), Input(x), hvDouble, hvReal, true);
  SimpleFunction emptyInput(holder);
  holder->inputs[0] = boost::shared_ptr<Data>();
  expectRejected(emptyInput, "input 0 of var2 (\"" + std::string(64, 'q') + ellipsis +
                                 "\") is an empty handle");
}

TEST(WriteKernelErrors, TargetOutsideTheEnumeration) {
  auto x = Data::build(hvDouble, hvReal, true);
  // A cast can give a Target a number that no enumerator has. writeKernel and elementLibrary can
  // each be called directly with such a value, and each has to refuse it.
  for (const int value : {9, -1, 3}) {
    expectRejected(one("abs", {x}), "target " + std::to_string(value) + " is not a Target", {},
                   static_cast<Target>(value));
    EXPECT_THROW(kernels::elementLibrary(static_cast<Target>(value)), std::invalid_argument);
  }
}

}  // namespace
