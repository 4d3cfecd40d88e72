// HostCompiler's optimisation flags change no number: the element library's table, random fused
// functions and integer results of negative values near zero read back as floating point, all
// compiled into one object with the compiler's flags and again without each optimisation flag,
// give the same bytes; and the interpreter gives them too. A compiler that folds a conversion to
// an integer and back into trunc() gives -0 for such a zero, which 1 ./ z and 7 ./ z show.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "element_cases.hpp"
#include "gpucompiler/gpucompiler.hpp"
#include "gpucompiler/kernels.hpp"
#include "kernel_test_support.hpp"
#include "random_functions.hpp"

namespace {

namespace gk = gpucompiler::kernels;
namespace rf = random_functions;
namespace ec = element_cases;
using gpucompiler::Closure;
using gpucompiler::Data;
using gpucompiler::hvClassID;
using gpucompiler::Input;
using gpucompiler::Literal;
using gpucompiler::Operation;
using gpucompiler::SimpleFunction;

// The flags of HostCompiler::flags that are there for speed; the last two are GCC's for a source
// above HostCompiler::largeSourceBytes.
const char* const kOptimisationFlags[] = {"-O2",
                                          "-fno-semantic-interposition",
                                          "-fno-math-errno",
                                          "-fno-trapping-math",
                                          "-fopenmp-simd",
                                          "-march=native",
                                          "-fira-algorithm=priority",
                                          "-fno-tree-ter"};

// The kernels compiled together. In the small unit the compiler inlines the library's functions
// into each kernel, as it does for a kernel compiled alone; the large one, the table with a copy
// of every other kernel, is so large that it keeps them out of line, as in a large kernel, and
// vectorises the statements of each function on their own.
enum class Unit { small, large };
constexpr Unit kUnits[] = {Unit::small, Unit::large};

// One kernel of the set: the function, its interpreted tier, whose source is the kernel compiled
// here, its elements and its outputs' sizes and classes.
struct Subject {
  Unit unit;
  std::string what;
  const SimpleFunction* function = nullptr;
  gk::TieredKernel interpreted;
  std::size_t n = 0;
  std::vector<std::vector<unsigned char>> inputs;
  std::vector<std::size_t> outputBytes;
  std::vector<hvClassID> outputClasses;
};

using Outputs = std::vector<std::vector<unsigned char>>;

Outputs run(const Subject& subject, gk::HostKernelEntry entry) {
  Outputs outputs;
  std::vector<void*> out;
  std::vector<const void*> in;
  for (const std::size_t bytes : subject.outputBytes) outputs.emplace_back(bytes, 0xA5);
  for (auto& output : outputs) out.push_back(output.data());
  for (const auto& input : subject.inputs) in.push_back(input.data());
  if (entry != nullptr) {
    entry(0, subject.n, out.data(), in.data());
  } else {
    subject.interpreted.run(subject.n, out.data(), in.data());
  }
  return outputs;
}

gk::KernelOptions interpretOnly() {
  gk::KernelOptions options;
  options.compilePolicy = gk::CompilePolicy::never;
  return options;
}

template <class T>
void put(std::vector<unsigned char>& buffer, T value) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
  buffer.insert(buffer.end(), bytes, bytes + sizeof value);
}

// An element of a real class from a double (an integer class: the whole value, its bits
// truncated to the class's width).
void putValue(std::vector<unsigned char>& buffer, hvClassID c, double v) {
  if (c == gpucompiler::hvDouble) return put(buffer, v);
  if (c == gpucompiler::hvSingle) return put(buffer, static_cast<float>(v));
  const auto bits = static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
  const auto* bytes = reinterpret_cast<const unsigned char*>(&bits);
  buffer.insert(buffer.end(), bytes, bytes + rf::realBytes(c));  // little-endian: the low bytes
}

// Negative values that round to 0 or to -1 beside it, their positive and signed-zero
// neighbours, and a few that do not round near zero.
const double kNearZero[] = {-0.4,
                            -0.49999999999999994,
                            -0.5,
                            -1e-300,
                            -0.0,
                            0.0,
                            0.3,
                            -0.7,
                            -1e-10,
                            -1.5,
                            0.5,
                            -2.5,
                            std::numeric_limits<double>::quiet_NaN()};
// Dividends and divisors whose quotients are negative and near zero, and zeros over negatives.
const double kDividends[] = {-1, 0, 1, -2, -3, 5, -127};
const double kDivisors[] = {3, -3, 1000, 2, -7, 0, 254};

// Functions of an integer value z of class C made from a negative value near zero, read back as
// double and as single, and by operations that tell the zeros' signs apart: 1 ./ double(z) and
// 7 ./ z in the class.
struct NearZeroFunction {
  std::vector<boost::shared_ptr<Data>> data;
  std::unique_ptr<SimpleFunction> function;
};

NearZeroFunction nearZeroFunction(hvClassID c, const std::string& source) {
  const auto real = gpucompiler::hvReal;
  const auto D = gpucompiler::hvDouble;
  NearZeroFunction made;
  boost::shared_ptr<Closure> z;
  if (source == "cast double" || source == "cast single") {
    made.data.push_back(
        Data::build(source == "cast double" ? D : gpucompiler::hvSingle, real, true));
    z = Closure::build(Operation("cast", made.data[0]->classID, real), Input(made.data[0]), c, real,
                       true);
  } else if (source == "rdivide") {
    made.data = {Data::build(c, real, true), Data::build(c, real, true)};
    z = Closure::build(Operation("rdivide", c, real),
                       std::vector<Input>{made.data[0], made.data[1]}, c, real, true);
  } else if (source == "rdivide constant") {
    made.data = {Data::build(c, real, true)};
    z = Closure::build(Operation("rdivide", c, real),
                       std::vector<Input>{made.data[0], Literal::build(3)}, c, real, true);
  } else {  // "times double": the integer class wins
    made.data = {Data::build(c, real, true), Data::build(D, real, true)};
    z = Closure::build(Operation("times", c, real), std::vector<Input>{made.data[0], made.data[1]},
                       c, real, true);
  }
  const auto asDouble = Closure::build(Operation("cast", c, real), Input(z), D, real, true);
  const auto asSingle =
      Closure::build(Operation("cast", c, real), Input(z), gpucompiler::hvSingle, real, true);
  const auto reciprocal =
      Closure::build(Operation("rdivide", D, real), std::vector<Input>{Literal::build(1), asDouble},
                     D, real, true);
  const auto seven = Closure::build(Operation("rdivide", c, real),
                                    std::vector<Input>{Literal::build(7), z}, c, real, true);
  std::vector<boost::shared_ptr<Closure>> roots = {z, asDouble, asSingle, reciprocal, seven};
  gk::normalizeAll(roots);
  made.function = std::make_unique<SimpleFunction>(roots);
  return made;
}

// The elements of a near-zero function: every value for a conversion, every pair of dividend and
// divisor or of integer and double.
void nearZeroElements(Subject& subject, const NearZeroFunction& made, const std::string& source) {
  std::vector<std::vector<double>> columns(made.data.size());
  if (source == "cast double" || source == "cast single") {
    columns[0].assign(std::begin(kNearZero), std::end(kNearZero));
  } else if (source == "rdivide constant") {
    columns[0].assign(std::begin(kDividends), std::end(kDividends));
  } else {
    const bool quotient = source == "rdivide";
    const std::vector<double> second =
        quotient ? std::vector<double>(std::begin(kDivisors), std::end(kDivisors))
                 : std::vector<double>{0.3, -0.3, 0.1, -1e-300, -0.0, 0.49, -0.51};
    for (const double a : kDividends) {
      for (const double b : second) {
        columns[0].push_back(a);
        columns[1].push_back(b);
      }
    }
  }
  subject.n = columns[0].size();
  // The kernel's inputs in the order of its arguments, which is that of the function's data.
  for (const auto& data : subject.function->dataInputs) {
    std::size_t column = 0;
    while (made.data[column] != data) ++column;
    subject.inputs.emplace_back();
    for (const double v : columns[column]) putValue(subject.inputs.back(), data->classID, v);
  }
}

// The bytes of an element, last first (as a little-endian number).
std::string bytesAt(const std::vector<unsigned char>& buffer, std::size_t at, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string text = "0x";
  for (std::size_t k = size; k-- > 0;) {
    text += digits[buffer[at + k] >> 4U];
    text += digits[buffer[at + k] & 15U];
  }
  return text;
}

// The input elements of row `row`, as bytesAt gives them.
std::string inputsAt(const Subject& subject, std::size_t row) {
  std::string text;
  std::size_t k = 0;
  for (const gk::Argument& argument : subject.interpreted.source().arguments) {
    if (argument.isOutput) continue;
    const std::size_t size = argument.elementSize;
    text += (text.empty() ? "" : ", ") + bytesAt(subject.inputs[k++], row * size, size);
  }
  return text;
}

class OptimisationFlags : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cases_ = new std::vector<ec::Case>(ec::allCases());
    groups_ = new std::vector<ec::Group>(ec::makeGroups(*cases_));
    nearZero_ = new std::vector<NearZeroFunction>();
    randoms_ = new std::vector<std::unique_ptr<SimpleFunction>>();
    cache_ = new gk::KernelCache(std::filesystem::path(), {});
    subjects_ = new std::vector<Subject>();
    addTable();
    addNearZero();
    addRandom();
    const std::size_t small = subjects_->size();
    for (std::size_t s = 0; s < small; ++s) {
      if ((*subjects_)[s].unit != Unit::small) continue;
      Subject copy = (*subjects_)[s];
      copy.unit = Unit::large;
      copy.what += ", beside the table";
      subjects_->push_back(std::move(copy));
    }
  }
  static void TearDownTestSuite() {
    delete subjects_;
    delete cache_;
    delete randoms_;
    delete nearZero_;
    delete groups_;
    delete cases_;
  }

  static Subject& add(Unit unit, const std::string& what, const SimpleFunction& function) {
    Subject subject;
    subject.unit = unit;
    subject.what = what;
    subject.function = &function;
    subject.interpreted = cache_->tiered(function, interpretOnly());
    EXPECT_EQ(gk::Tier::interpreted, subject.interpreted.tier())
        << what << ": " << subject.interpreted.refusal();
    subjects_->push_back(std::move(subject));
    return subjects_->back();
  }

  // The outputs of the source's arguments not yet given a size: n elements each.
  static void sizeOutputs(Subject& subject) {
    for (const gk::Argument& argument : subject.interpreted.source().arguments) {
      if (!argument.isOutput) continue;
      subject.outputBytes.push_back(subject.n * argument.elementSize);
      subject.outputClasses.push_back(rf::typeOf(argument.node).classID);
    }
  }

  static void addTable() {
    for (const ec::Group& group : *groups_) {
      Subject& subject = add(Unit::large, ec::signatureOf(*group.cases.front()), *group.function);
      ec::Buffers buffers = ec::buffersFor(group);
      subject.n = group.cases.size();
      subject.inputs = std::move(buffers.inputs);
      sizeOutputs(subject);
    }
  }

  static void addNearZero() {
    const char* const sources[] = {"cast double", "cast single", "rdivide", "rdivide constant",
                                   "times double"};
    for (const hvClassID c : rf::kIntegers) {
      for (const std::string source : sources) {
        nearZero_->push_back(nearZeroFunction(c, source));
        Subject& subject = add(Unit::small, "near zero, class " + std::to_string(c) + ", " + source,
                               *nearZero_->back().function);
        nearZeroElements(subject, nearZero_->back(), source);
        sizeOutputs(subject);
      }
    }
  }

  static void addRandom() {
    constexpr std::size_t kFunctions = 64;
    rf::Generator g(4711);
    for (std::size_t i = 0; i < kFunctions; ++i) {
      const rf::RandomFunction nodes = rf::randomFunction(g, 6 + g.below(10), i % 4 == 3);
      randoms_->push_back(std::make_unique<SimpleFunction>(nodes.roots));
      Subject& subject =
          add(Unit::small, "random function " + std::to_string(i), *randoms_->back());
      randomElements(subject, g, 200 + g.below(100));
    }
  }

  // n random elements of every input, and the outputs' sizes.
  static void randomElements(Subject& subject, rf::Generator& g, std::size_t n) {
    subject.n = n;
    for (const gk::Argument& argument : subject.interpreted.source().arguments) {
      if (argument.isOutput) continue;
      subject.inputs.emplace_back(subject.n * argument.elementSize);
      for (std::size_t row = 0; row < subject.n; ++row) {
        g.element(rf::typeOf(argument.node),
                  subject.inputs.back().data() + row * argument.elementSize);
      }
    }
    sizeOutputs(subject);
  }

  // The kernels of one unit in one translation unit.
  static gk::KernelSource unitSource(Unit unit) {
    gk::KernelSource all;
    all.target = gk::Target::cpp;
    for (const Subject& subject : *subjects_) {
      if (subject.unit == unit) all.text += subject.interpreted.source().text;
    }
    return all;
  }

  // The outputs of the unit's subjects, from one shared object of their kernels compiled with
  // `flags`, into their places in `outputs`.
  static void runUnit(Unit unit, const std::vector<std::string>& flags,
                      std::vector<Outputs>& outputs) {
    const gk::HostCompiler compiler;
    kerneltest::Scratch scratch;
    scratch.write("kernels.cpp", unitSource(unit).text);
    std::vector<std::string> argv = {compiler.program()};
    argv.insert(argv.end(), flags.begin(), flags.end());
    argv.insert(argv.end(), {"-o", scratch.path("kernels.so"), scratch.path("kernels.cpp")});
    const kerneltest::RunResult result = kerneltest::run(argv);
    if (result.exitCode != 0) throw std::runtime_error(result.output.substr(0, 20000));
    const kerneltest::SharedObject object(scratch.path("kernels.so"));
    outputs.resize(subjects_->size());
    for (std::size_t s = 0; s < subjects_->size(); ++s) {
      const Subject& subject = (*subjects_)[s];
      if (subject.unit != unit) continue;
      const auto entry =
          reinterpret_cast<gk::HostKernelEntry>(object.symbol(subject.interpreted.source().name));
      outputs[s] = run(subject, entry);
    }
  }

  // Every subject's outputs with the compiler's flags for its unit.
  static std::vector<Outputs> compiledOutputs() {
    const gk::HostCompiler compiler;
    std::vector<Outputs> outputs;
    for (const Unit unit : kUnits) runUnit(unit, compiler.flags(unitSource(unit)), outputs);
    return outputs;
  }

  // Checks the outputs of the unit's subjects in `got` against `expected` element by element
  // (`how`: where got comes from), the bytes the same but that a NaN matches any NaN; says the
  // first element that differs in each output, with its inputs.
  static void expectSame(const std::vector<Outputs>& expected, const std::vector<Outputs>& got,
                         const std::string& how, Unit unit) {
    for (std::size_t s = 0; s < subjects_->size(); ++s) {
      const Subject& subject = (*subjects_)[s];
      if (subject.unit != unit) continue;
      for (std::size_t o = 0; o < subject.outputBytes.size(); ++o) {
        const hvClassID type = subject.outputClasses[o];
        const std::size_t part = rf::realBytes(type);
        const std::vector<unsigned char>& a = expected[s][o];
        const std::vector<unsigned char>& b = got[s][o];
        std::size_t wrong = 0, first = 0;
        for (std::size_t at = 0; at < a.size(); at += part) {
          if (!rf::same(type, &a[at], &b[at], 0) && wrong++ == 0) first = at;
        }
        const std::string& text = subject.interpreted.source().text;
        EXPECT_EQ(0U, wrong) << how << ": " << subject.what << ", output " << o
                             << ", first at byte " << first << " of " << a.size() << ": "
                             << bytesAt(b, first, part) << " for " << bytesAt(a, first, part)
                             << " from "
                             << inputsAt(subject, first / (subject.outputBytes[o] / subject.n))
                             << ", in\n"
                             << text.substr(text.rfind("void aggregateClosureFcn"));
      }
    }
  }

  static std::vector<ec::Case>* cases_;
  static std::vector<ec::Group>* groups_;
  static std::vector<NearZeroFunction>* nearZero_;
  static std::vector<std::unique_ptr<SimpleFunction>>* randoms_;
  static gk::KernelCache* cache_;
  static std::vector<Subject>* subjects_;
};
std::vector<ec::Case>* OptimisationFlags::cases_ = nullptr;
std::vector<ec::Group>* OptimisationFlags::groups_ = nullptr;
std::vector<NearZeroFunction>* OptimisationFlags::nearZero_ = nullptr;
std::vector<std::unique_ptr<SimpleFunction>>* OptimisationFlags::randoms_ = nullptr;
gk::KernelCache* OptimisationFlags::cache_ = nullptr;
std::vector<Subject>* OptimisationFlags::subjects_ = nullptr;

// With the compiler's flags and with each optimisation flag left out, the same bytes.
TEST_F(OptimisationFlags, LeavingOutAnyOptimisationFlagChangesNoByte) {
  const gk::HostCompiler compiler;
  const std::vector<Outputs> expected = compiledOutputs();
  std::size_t varied = 0;
  for (const char* const optimisation : kOptimisationFlags) {
    bool found = false;
    for (const Unit unit : kUnits) {
      const std::vector<std::string> flags = compiler.flags(unitSource(unit));
      std::vector<std::string> without;
      for (const std::string& flag : flags) {
        if (flag != optimisation) without.push_back(flag);
      }
      if (without.size() == flags.size()) continue;  // not among this compiler's flags
      found = true;
      std::vector<Outputs> got;
      runUnit(unit, without, got);
      expectSame(expected, got, std::string("without ") + optimisation, unit);
    }
    varied += found ? 1 : 0;
  }
  // Every flag but those of a large source for GCC.
  EXPECT_LE(6U, varied);
}

// The interpreter gives the compiled kernels' bytes.
TEST_F(OptimisationFlags, InterpreterGivesTheCompiledBytes) {
  const std::vector<Outputs> compiled = compiledOutputs();
  std::vector<Outputs> interpreted;
  for (const Subject& subject : *subjects_) interpreted.push_back(run(subject, nullptr));
  for (const Unit unit : kUnits) expectSame(compiled, interpreted, "interpreted", unit);
}

}  // namespace
