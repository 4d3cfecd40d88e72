// Tiered kernels: the interpreter against the compiled kernel of the same function, bit for bit,
// on the element library's table, on random functions (scalar inputs, outputs in place of their
// inputs, values across blocks) and on math functions of constants; the swap to the compiled
// kernel while threads run; the three compile policies; cache hits, which never interpret; and
// the functions the interpreter refuses. The compiled kernels of a comparison share one shared
// object, compiled with the flags the cache's compiler uses.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "compile_expect.hpp"
#include "element_cases.hpp"
#include "gpucompiler/gpucompiler.hpp"
#include "gpucompiler/kernels.hpp"
#include "kernel_test_support.hpp"
#include "random_functions.hpp"

namespace {

namespace gk = gpucompiler::kernels;
namespace rf = random_functions;
using gpucompiler::Closure;
using gpucompiler::Data;
using gpucompiler::hvClassID;
using gpucompiler::Input;
using gpucompiler::Literal;
using gpucompiler::Operation;
using gpucompiler::SimpleFunction;

// Kernels compiled into one shared object with the program and flags of the cache's compiler.
class CompiledTogether {
 public:
  explicit CompiledTogether(const std::vector<gk::KernelSource>& sources) {
    std::string text;
    for (const gk::KernelSource& source : sources) text += source.text;
    scratch_.write("kernels.cpp", text);
    const gk::HostCompiler compiler;
    std::vector<std::string> argv = {compiler.program()};
    for (const std::string& flag : compiler.flags(sources.front())) argv.push_back(flag);
    argv.insert(argv.end(), {"-o", scratch_.path("kernels.so"), scratch_.path("kernels.cpp")});
    const kerneltest::RunResult result = kerneltest::run(argv);
    if (result.exitCode != 0) throw std::runtime_error(result.output.substr(0, 20000));
    object_ = std::make_unique<kerneltest::SharedObject>(scratch_.path("kernels.so"));
  }
  gk::HostKernelEntry entry(const gk::KernelSource& source) const {
    return reinterpret_cast<gk::HostKernelEntry>(object_->symbol(source.name));
  }

 private:
  kerneltest::Scratch scratch_;
  std::unique_ptr<kerneltest::SharedObject> object_;
};

gk::KernelOptions interpretOnly() {
  gk::KernelOptions options;
  options.compilePolicy = gk::CompilePolicy::never;
  return options;
}

// The buffers of one run: copies of the inputs, and outputs filled with a pattern; an output in
// place of an input is that input's copy.
struct Buffers {
  std::vector<std::vector<unsigned char>> inputs;
  std::vector<std::vector<unsigned char>> outputs;
  std::vector<int> inPlaceOf;  // per output: the input it replaces, or -1
  std::vector<const void*> in;
  std::vector<void*> out;

  Buffers(const std::vector<std::vector<unsigned char>>& data,
          const std::vector<std::size_t>& sizes, const std::vector<int>& inPlace)
      : inputs(data), inPlaceOf(inPlace) {
    for (std::size_t o = 0; o < sizes.size(); ++o) {
      outputs.emplace_back(inPlace[o] < 0 ? sizes[o] : 0, 0xA5);
    }
    for (const auto& buffer : inputs) in.push_back(buffer.data());
    for (std::size_t o = 0; o < outputs.size(); ++o) {
      out.push_back(inPlace[o] < 0 ? outputs[o].data()
                                   : inputs[static_cast<std::size_t>(inPlace[o])].data());
    }
  }
  const unsigned char* output(std::size_t o) const { return static_cast<unsigned char*>(out[o]); }
};

// Runs the element library's table: every case through the interpreter, against the values the
// table gives and, bit for bit, against the compiled kernel.
TEST(TieredKernel, InterpreterGivesTheTableValuesAndTheCompiledBits) {
  const std::vector<element_cases::Case> cases = element_cases::allCases();
  const std::vector<element_cases::Group> groups = element_cases::makeGroups(cases);
  // The tiered kernels take the rounded functions from the C library, as the interpreter does.
  gk::KernelOptions libraryMath;
  libraryMath.vectorMath = false;
  std::vector<gk::KernelSource> sources;
  for (const auto& group : groups) {
    sources.push_back(gk::writeKernel(*group.function, gk::Target::cpp, libraryMath));
  }
  const CompiledTogether compiled(sources);
  gk::KernelCache cache(std::filesystem::path(), {});
  for (const auto& group : groups) {
    const gk::TieredKernel kernel = cache.tiered(*group.function, interpretOnly());
    ASSERT_EQ(gk::Tier::interpreted, kernel.tier())
        << group.cases.front()->op << ": " << kernel.refusal();
    const gk::KernelSource& source = sources[static_cast<std::size_t>(&group - groups.data())];
    ASSERT_EQ(source.key, kernel.source().key);
    element_cases::Buffers interpreted = element_cases::buffersFor(group);
    kernel.run(group.cases.size(), interpreted.outputPointers.data(),
               interpreted.inputPointers.data());
    element_cases::checkResults(group, interpreted, "interpreted");
    element_cases::Buffers fromCompiler = element_cases::buffersFor(group);
    compiled.entry(source)(0, group.cases.size(), fromCompiler.outputPointers.data(),
                           fromCompiler.inputPointers.data());
    const hvClassID type = group.cases.front()->expected.type.classID;
    const std::size_t part = rf::realBytes(type);
    for (std::size_t at = 0; at < fromCompiler.outputs[0].size(); at += part) {
      EXPECT_TRUE(rf::same(type, &fromCompiler.outputs[0][at], &interpreted.outputs[0][at], 0))
          << group.cases.front()->op << ", byte " << at;
    }
  }
}

// The functions the host computes with the C library give the host's bits in the interpreter,
// which computes with the C library too (and so do the C++ kernels without vector math, by the
// test above); erfinv and erfcinv, the host's own algorithm, are held to the table's tolerance.
TEST(TieredKernel, OctavesFunctionsGiveOctavesBits) {
  std::vector<element_cases::Case> cases = element_cases::octaveFunctionCases();
  for (element_cases::Case& c : cases) {
    const std::string op = c.op;
    if (op != "erfinv" && op != "erfcinv") c.tolerance = 0;
    // Octave's single values, written with 9 digits, are these floats.
    if (c.expected.type.classID == gpucompiler::hvSingle)
      c.expected.re = static_cast<float>(c.expected.re);
  }
  gk::KernelCache cache(std::filesystem::path(), {});
  for (const auto& group : element_cases::makeGroups(cases)) {
    const gk::TieredKernel kernel = cache.tiered(*group.function, interpretOnly());
    ASSERT_EQ(gk::Tier::interpreted, kernel.tier()) << kernel.refusal();
    element_cases::Buffers interpreted = element_cases::buffersFor(group);
    kernel.run(group.cases.size(), interpreted.outputPointers.data(),
               interpreted.inputPointers.data());
    element_cases::checkResults(group, interpreted, "interpreted");
  }
}

// Every call of an operation that writeKernel takes, with inputs of every class, complexity and
// kind of constant, is one the interpreter runs; "cast" to every class. The operations are the
// library's rows.
TEST(TieredKernel, InterpreterRunsEveryCallWriteKernelTakes) {
  struct Operand {
    hvClassID classID;
    gpucompiler::hvComplexity complexity;
    double literal;  // NaN for a Data
  };
  std::vector<Operand> operands;
  for (const hvClassID c :
       {gpucompiler::hvLogical, gpucompiler::hvDouble, gpucompiler::hvSingle, gpucompiler::hvInt8,
        gpucompiler::hvUInt8, gpucompiler::hvInt16, gpucompiler::hvUInt16, gpucompiler::hvInt32,
        gpucompiler::hvUInt32, gpucompiler::hvInt64, gpucompiler::hvUInt64}) {
    operands.push_back({c, gpucompiler::hvReal, std::nan("")});
    if (c == gpucompiler::hvDouble || c == gpucompiler::hvSingle) {
      operands.push_back({c, gpucompiler::hvComplex, std::nan("")});
    }
  }
  operands.push_back({gpucompiler::hvDouble, gpucompiler::hvReal, 3});    // a whole constant
  operands.push_back({gpucompiler::hvDouble, gpucompiler::hvReal, 0.5});  // a double constant
  const auto input = [](const Operand& o) -> Input {
    if (!std::isnan(o.literal)) return Literal::build(o.literal);
    return Data::build(o.classID, o.complexity, true);
  };
  gk::KernelCache cache(std::filesystem::path(), {});
  std::size_t taken = 0;
  // With `defined`, writeKernel must take the call.
  const auto check = [&](const std::string& name, std::vector<Input> inputs, hvClassID resultClass,
                         gpucompiler::hvComplexity resultComplexity, const std::string& what,
                         bool defined = false) {
    const hvClassID requiredClass = gpucompiler::getInputClass(inputs.front());
    const auto closure = Closure::build(
        Operation(name, requiredClass, gpucompiler::getInputComplexity(inputs.front())), inputs,
        resultClass, resultComplexity, true);
    const SimpleFunction f(std::vector<boost::shared_ptr<Closure>>{closure, closure});
    try {
      gk::writeKernel(f, gk::Target::cpp);
    } catch (const std::invalid_argument& e) {
      EXPECT_FALSE(defined) << what << ": " << e.what();
      return;  // not a call of the library
    }
    ++taken;
    const gk::TieredKernel kernel = cache.tiered(f, interpretOnly());
    EXPECT_EQ("", kernel.refusal()) << what;
  };
  // A call declared with the library's result, and as complex double where that converts to it
  // exactly; one the library does not define is refused by writeKernel too.
  const auto checkCall = [&](const std::string& name, const std::vector<Input>& inputs,
                             const std::string& what) {
    gk::ValueType result;
    try {
      result = gk::resultOf(name, inputs);
    } catch (const std::invalid_argument&) {
      const auto closure =
          Closure::build(Operation(name, gpucompiler::hvDouble, gpucompiler::hvReal), inputs,
                         gpucompiler::hvDouble, gpucompiler::hvComplex, true);
      const SimpleFunction f(
          std::vector<boost::shared_ptr<Closure>>{closure, closure});  // as given
      EXPECT_THROW(gk::writeKernel(f, gk::Target::cpp), std::invalid_argument) << what;
      return;
    }
    check(name, inputs, result.classID, result.complexity, what, true);
    check(name, inputs, gpucompiler::hvDouble, gpucompiler::hvComplex, what + " as complex double");
  };
  const auto describe = [](const Operand& o) {
    return std::to_string(o.classID) + "." + std::to_string(o.complexity) + " (" +
           std::to_string(o.literal) + ")";
  };
  for (const gk::OperationName& row : gk::operations()) {
    const std::string name(row.name);
    for (const Operand& a : operands) {
      if (row.inputs == 1) {
        checkCall(name, {input(a)}, name + " of " + describe(a));
        continue;
      }
      for (const Operand& b : operands) {
        checkCall(name, {input(a), input(b)}, name + " of " + describe(a) + " and " + describe(b));
      }
    }
  }
  for (const Operand& a : operands) {
    for (const Operand& to : operands) {
      if (std::isnan(to.literal)) {
        check("cast", {input(a)}, to.classID, to.complexity, "cast of " + describe(a));
      }
    }
  }
  EXPECT_LT(4000U, taken);
}

// A random function with some closures left out of the outputs, so that the interpreter keeps
// values of its own, and some data inputs read as scalars.
struct Function {
  rf::RandomFunction nodes;
  std::unique_ptr<SimpleFunction> function;
  gk::KernelOptions options = interpretOnly();
};

Function randomFunction(rf::Generator& g, bool transcendentalRoot) {
  Function made;
  made.nodes = rf::randomFunction(g, 8 + g.below(12), transcendentalRoot);
  made.function = std::make_unique<SimpleFunction>(made.nodes.roots);
  std::vector<boost::shared_ptr<Closure>>& outputs = made.function->outputs;
  for (std::size_t o = outputs.size() - 1; o-- > 0;) {
    if (g.chance(0.4)) outputs.erase(outputs.begin() + static_cast<std::ptrdiff_t>(o));
  }
  for (const auto& data : made.function->dataInputs) {
    if (g.chance(0.2)) made.options.scalarInputs.push_back(data);
  }
  return made;
}

// Random functions over random elements: the interpreter and the compiled kernel give the same
// values, a NaN any NaN, with the outputs in their own buffers and, where an output has an
// input's type, in that input's buffer.
TEST(TieredKernel, RandomFunctionsGiveTheCompiledBits) {
  constexpr std::size_t kFunctions = 48;
  rf::Generator g(90210);
  gk::KernelCache cache(std::filesystem::path(), {});
  std::vector<Function> functions;
  std::vector<gk::TieredKernel> kernels;
  std::vector<gk::KernelSource> sources;
  for (std::size_t i = 0; i < kFunctions; ++i) {
    functions.push_back(randomFunction(g, i % 3 == 2));
    kernels.push_back(cache.tiered(*functions.back().function, functions.back().options));
    ASSERT_EQ(gk::Tier::interpreted, kernels.back().tier()) << kernels.back().refusal();
    sources.push_back(kernels.back().source());
  }
  const CompiledTogether compiled(sources);

  for (std::size_t i = 0; i < kFunctions; ++i) {
    const gk::KernelSource& source = sources[i];
    // Across the interpreter's blocks for some, a few elements for the others.
    const std::size_t n = i % 2 == 0 ? 4096 + 1000 + g.below(100) : 1 + g.below(60);
    std::vector<std::vector<unsigned char>> data;
    std::vector<std::size_t> outputBytes;
    std::vector<rf::Type> outputTypes;
    std::vector<rf::Type> inputTypes;
    for (const gk::Argument& argument : source.arguments) {
      const rf::Type type = rf::typeOf(argument.node);
      const std::size_t rows = argument.scalar ? 1 : n;
      if (argument.isOutput) {
        outputBytes.push_back(rows * argument.elementSize);
        outputTypes.push_back(type);
        continue;
      }
      inputTypes.push_back(type);
      data.emplace_back(rows * argument.elementSize);
      for (std::size_t row = 0; row < rows; ++row) {
        g.element(type, data.back().data() + row * argument.elementSize);
      }
    }
    for (const bool inPlace : {false, true}) {
      std::vector<int> inPlaceOf(outputBytes.size(), -1);
      std::vector<bool> taken(inputTypes.size(), false);
      for (std::size_t o = 0; inPlace && o < outputBytes.size(); ++o) {
        for (std::size_t j = 0; j < inputTypes.size(); ++j) {
          const gk::Argument& input = source.arguments[outputBytes.size() + j];
          if (!taken[j] && !input.scalar && inputTypes[j].classID == outputTypes[o].classID &&
              inputTypes[j].complex == outputTypes[o].complex) {
            inPlaceOf[o] = static_cast<int>(j);
            taken[j] = true;
            break;
          }
        }
      }
      Buffers interpreted(data, outputBytes, inPlaceOf);
      Buffers fromCompiler(data, outputBytes, inPlaceOf);
      Buffers inRanges(data, outputBytes, inPlaceOf);
      kernels[i].run(n, interpreted.out.data(), interpreted.in.data());
      compiled.entry(source)(0, n, fromCompiler.out.data(), fromCompiler.in.data());
      // The same elements in ranges of random lengths, as a host's threads hand them out.
      for (std::size_t begin = 0; begin < n;) {
        const std::size_t end = std::min(n, begin + 1 + g.below(3000));
        kernels[i].run(begin, end, inRanges.out.data(), inRanges.in.data());
        begin = end;
      }
      for (std::size_t o = 0; o < outputBytes.size(); ++o) {
        EXPECT_EQ(0, std::memcmp(interpreted.output(o), inRanges.output(o), outputBytes[o]))
            << "function " << i << (inPlace ? " in place" : "") << ", output " << o << ", n " << n
            << ": the ranges' bytes are not the whole run's";
      }
      for (std::size_t o = 0; o < outputBytes.size(); ++o) {
        const std::size_t part = rf::realBytes(outputTypes[o].classID);
        std::size_t wrong = 0;
        std::size_t first = 0;
        for (std::size_t at = 0; at < outputBytes[o]; at += part) {
          if (!rf::same(outputTypes[o].classID, fromCompiler.output(o) + at,
                        interpreted.output(o) + at, 0) &&
              wrong++ == 0) {
            first = at;
          }
        }
        EXPECT_EQ(0U, wrong) << "function " << i << (inPlace ? " in place" : "") << ", output " << o
                             << ", first at byte " << first << ", n " << n << ", in\n"
                             << source.text.substr(source.text.rfind("void aggregateClosureFcn"));
      }
    }
  }
}

// Random functions with OpenMP over enough elements for a team: the interpreter's threads, each
// on its share, give the bits of the compiled kernel, in place of the inputs where an output has
// an input's type. The kernel compared is compiled without OpenMP, whose runtime keeps threads
// in its code after a run (an object unloaded under them would fault) and is not instrumented
// for ThreadSanitizer; a team computes each element as one thread does.
TEST(TieredKernel, RandomFunctionsOnThreadsGiveTheCompiledBits) {
  constexpr std::size_t kFunctions = 6;
  constexpr std::size_t kGrain = 524288;  // the OpenMP entry's elements a thread
  rf::Generator g(31337);
  gk::KernelCache cache(std::filesystem::path(), {});
  std::vector<Function> functions;
  std::vector<gk::TieredKernel> kernels;
  std::vector<gk::KernelSource> sources;
  for (std::size_t i = 0; i < kFunctions; ++i) {
    functions.push_back(randomFunction(g, false));
    sources.push_back(
        gk::writeKernel(*functions.back().function, gk::Target::cpp, functions.back().options));
    functions.back().options.openmp = true;
    kernels.push_back(cache.tiered(*functions.back().function, functions.back().options));
    ASSERT_EQ(gk::Tier::interpreted, kernels.back().tier()) << kernels.back().refusal();
    ASSERT_TRUE(kernels.back().source().openmp);
  }
  const CompiledTogether compiled(sources);
  for (std::size_t i = 0; i < kFunctions; ++i) {
    const gk::KernelSource& source = sources[i];
    const std::size_t n = (2 + i % 2) * kGrain + g.below(3000);
    std::vector<std::vector<unsigned char>> data;
    std::vector<std::size_t> outputBytes;
    std::vector<rf::Type> outputTypes;
    std::vector<int> inPlaceOf;
    std::vector<bool> taken;
    for (const gk::Argument& argument : source.arguments) {
      const rf::Type type = rf::typeOf(argument.node);
      const std::size_t rows = argument.scalar ? 1 : n;
      if (argument.isOutput) {
        outputBytes.push_back(rows * argument.elementSize);
        outputTypes.push_back(type);
        continue;
      }
      data.emplace_back(rows * argument.elementSize);
      for (std::size_t row = 0; row < rows; ++row) {
        g.element(type, data.back().data() + row * argument.elementSize);
      }
    }
    // The outputs in place of an input of their type where there is one.
    taken.assign(data.size(), false);
    for (std::size_t o = 0; o < outputBytes.size(); ++o) {
      inPlaceOf.push_back(-1);
      for (std::size_t j = 0; j < data.size(); ++j) {
        const gk::Argument& input = source.arguments[outputBytes.size() + j];
        const rf::Type type = rf::typeOf(input.node);
        if (!taken[j] && !input.scalar && type.classID == outputTypes[o].classID &&
            type.complex == outputTypes[o].complex) {
          inPlaceOf.back() = static_cast<int>(j);
          taken[j] = true;
          break;
        }
      }
    }
    Buffers interpreted(data, outputBytes, inPlaceOf);
    Buffers fromCompiler(data, outputBytes, inPlaceOf);
    kernels[i].run(n, interpreted.out.data(), interpreted.in.data());
    compiled.entry(source)(0, n, fromCompiler.out.data(), fromCompiler.in.data());
    for (std::size_t o = 0; o < outputBytes.size(); ++o) {
      const std::size_t part = rf::realBytes(outputTypes[o].classID);
      std::size_t wrong = 0;
      std::size_t first = 0;
      for (std::size_t at = 0; at < outputBytes[o]; at += part) {
        if (!rf::same(outputTypes[o].classID, fromCompiler.output(o) + at,
                      interpreted.output(o) + at, 0) &&
            wrong++ == 0) {
          first = at;
        }
      }
      EXPECT_EQ(0U, wrong) << "function " << i << ", output " << o << ", first at byte " << first
                           << ", n " << n << ", in\n"
                           << source.text.substr(source.text.rfind("void aggregateClosureFcn"));
    }
  }
}

// A function of 1500 closures, each reading the one before and one 40 back, every tenth an
// output: values stay live across many statements, in scratch they share, over several blocks.
TEST(TieredKernel, LongFunctionGivesTheCompiledBits) {
  const auto x = Data::build(gpucompiler::hvDouble, gpucompiler::hvReal, true);
  const auto y = Data::build(gpucompiler::hvSingle, gpucompiler::hvReal, true);
  std::vector<Input> values = {x, y};
  std::vector<boost::shared_ptr<Closure>> roots;
  const char* const operations[] = {"plus", "minus", "max", "times"};
  for (std::size_t k = 0; k < 1500; ++k) {
    const Input& back = values[values.size() > 40 ? values.size() - 40 : 0];
    const std::vector<Input> inputs = {values.back(),
                                       k % 4 == 3 ? Input(Literal::build(0.5)) : back};
    const auto closure =
        Closure::build(Operation(operations[k % 4], gpucompiler::hvDouble, gpucompiler::hvReal),
                       inputs, gpucompiler::hvDouble, gpucompiler::hvReal, k % 10 == 9);
    values.emplace_back(closure);
    if (k % 10 == 9) roots.push_back(closure);
  }
  gk::normalizeAll(roots);
  const SimpleFunction f(roots);
  gk::KernelCache cache(std::filesystem::path(), {});
  const gk::TieredKernel kernel = cache.tiered(f, interpretOnly());
  ASSERT_EQ(gk::Tier::interpreted, kernel.tier()) << kernel.refusal();
  const CompiledTogether compiled({kernel.source()});
  constexpr std::size_t n = 2 * 4096 + 77;
  std::vector<double> xs(n);
  std::vector<float> ys(n);
  for (std::size_t i = 0; i < n; ++i) {
    xs[i] = static_cast<double>(i % 97) * 0.125 - 3;
    ys[i] = static_cast<float>(i % 13) - 6.5F;
  }
  std::vector<std::vector<double>> a(roots.size(), std::vector<double>(n));
  std::vector<std::vector<double>> b = a;
  std::vector<void*> aOut, bOut;
  for (std::size_t o = 0; o < roots.size(); ++o) {
    aOut.push_back(a[o].data());
    bOut.push_back(b[o].data());
  }
  // The data inputs in the order of the function's first uses of them.
  const bool xFirst = f.dataInputs.front() == x;
  const void* in[] = {xFirst ? static_cast<const void*>(xs.data()) : ys.data(),
                      xFirst ? static_cast<const void*>(ys.data()) : xs.data()};
  kernel.run(n, aOut.data(), in);
  compiled.entry(kernel.source())(0, n, bOut.data(), in);
  std::size_t wrong = 0;
  for (std::size_t o = 0; o < roots.size(); ++o) {
    for (std::size_t i = 0; i < n; ++i) {
      const auto* at = reinterpret_cast<const unsigned char*>(&a[o][i]);
      if (!rf::same(gpucompiler::hvDouble, reinterpret_cast<const unsigned char*>(&b[o][i]), at,
                    0)) {
        ++wrong;
      }
    }
  }
  EXPECT_EQ(0U, wrong);
}

// Elements of every class for the comparison of every call: the edges of each class (zeros of
// both signs, infinities, NaNs, the largest and smallest normal and subnormal values, the
// integers' bounds and their neighbours, floating values at and past the integer classes'
// bounds), and values of random magnitude; each part of a complex value on its own.
class EdgeValues {
 public:
  explicit EdgeValues(unsigned seed) : random_(seed) {}

  std::size_t below(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }

  void element(rf::Type t, unsigned char* at) {
    const std::size_t parts = t.complex ? 2 : 1;
    for (std::size_t p = 0; p < parts; ++p) part(t.classID, at + p * rf::realBytes(t.classID));
  }

  // The edges of a class, each part of a complex value any of eight, and random elements to 40.
  std::vector<std::vector<unsigned char>> edges(rf::Type t) {
    std::vector<std::vector<unsigned char>> values;
    const std::size_t part = rf::realBytes(t.classID);
    if (rf::isFloating(t.classID)) {
      const double parts[] = {0,
                              -0.0,
                              1,
                              -2.5,
                              HUGE_VAL,
                              -HUGE_VAL,
                              NAN,
                              t.classID == gpucompiler::hvSingle
                                  ? static_cast<double>(std::numeric_limits<float>::max())
                                  : std::numeric_limits<double>::max()};
      for (const double re : parts) {
        for (std::size_t im = 0; im < (t.complex ? std::size(parts) : 1); ++im) {
          values.emplace_back(part * (t.complex ? 2 : 1));
          store(t.classID, re, values.back().data());
          if (t.complex) store(t.classID, parts[im], values.back().data() + part);
        }
      }
    } else if (t.classID != gpucompiler::hvLogical) {
      const unsigned bits = 8U * static_cast<unsigned>(part);
      const bool signedClass =
          t.classID == gpucompiler::hvInt8 || t.classID == gpucompiler::hvInt16 ||
          t.classID == gpucompiler::hvInt32 || t.classID == gpucompiler::hvInt64;
      const std::uint64_t all = bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
      const std::uint64_t max = signedClass ? all >> 1U : all;
      const std::uint64_t min = signedClass ? max + 1 : 0;
      for (const std::int64_t small : {-100, -7, -2, -1, 0, 1, 2, 3, 7, 100}) {
        if (!signedClass && small < 0) continue;
        values.emplace_back(part);
        const auto value = static_cast<std::uint64_t>(small);
        std::memcpy(values.back().data(), &value, part);
      }
      for (const std::uint64_t edge : {min, min + 1, max - 1, max}) {
        values.emplace_back(part);
        std::memcpy(values.back().data(), &edge, part);
      }
    }
    while (values.size() < 40) {
      values.emplace_back(part * (t.complex ? 2 : 1));
      element(t, values.back().data());
    }
    return values;
  }

  // A constant of the text: a whole number or a double, edges often.
  double constant() {
    static const double values[] = {
        0,       1,      -1,  2,    3,    -3,    7,       127,    -128, 255,      65536,     0x1p32,
        -0x1p53, 0x1p62, 0.5, -2.5, -0.0, 1e300, -1e-310, 0x1p63, 1e19, HUGE_VAL, -HUGE_VAL, NAN};
    return values[below(std::size(values))];
  }

 private:
  double floating(bool single) {
    static const double edges[] = {0,
                                   -0.0,
                                   1,
                                   -1,
                                   0.5,
                                   -2.5,
                                   3,
                                   HUGE_VAL,
                                   -HUGE_VAL,
                                   std::numeric_limits<double>::quiet_NaN(),
                                   -std::numeric_limits<double>::quiet_NaN(),
                                   std::numeric_limits<double>::max(),
                                   -std::numeric_limits<double>::max(),
                                   std::numeric_limits<double>::min(),
                                   std::numeric_limits<double>::denorm_min(),
                                   -std::numeric_limits<double>::denorm_min(),
                                   std::numeric_limits<float>::max(),
                                   -std::numeric_limits<float>::max(),
                                   std::numeric_limits<float>::min(),
                                   std::numeric_limits<float>::denorm_min(),
                                   -std::numeric_limits<float>::denorm_min(),
                                   127.5,
                                   -128.5,
                                   255.5,
                                   2147483647.5,
                                   -2147483648.5,
                                   0x1p63,
                                   -0x1p63,
                                   0x1p64,
                                   0x1p53 + 2,
                                   1e300,
                                   -1e-300};
    switch (below(4)) {
      case 0:
      case 1:
        return edges[below(std::size(edges))];
      case 2: {  // any magnitude of the class, either sign
        const double lowest = single ? -150 : -1075;
        const double highest = single ? 128 : 1024;
        const double e = std::uniform_real_distribution<double>(lowest, highest)(random_);
        return (below(2) == 0 ? 1 : -1) * std::exp2(e);
      }
      default:
        return std::uniform_real_distribution<double>(-300, 300)(random_);
    }
  }

  static void store(hvClassID c, double v, unsigned char* at) {
    if (c == gpucompiler::hvSingle) {
      const float f = static_cast<float>(v);
      std::memcpy(at, &f, sizeof f);
    } else {
      std::memcpy(at, &v, sizeof v);
    }
  }

  void part(hvClassID c, unsigned char* at) {
    if (c == gpucompiler::hvLogical) {
      at[0] = static_cast<unsigned char>(below(2));
      return;
    }
    if (rf::isFloating(c)) {
      store(c, floating(c == gpucompiler::hvSingle), at);
      return;
    }
    // Integers: the bounds and their neighbours, small values, any bits, any bits of fewer.
    const unsigned bits = 8U * static_cast<unsigned>(rf::realBytes(c));
    const bool signedClass = c == gpucompiler::hvInt8 || c == gpucompiler::hvInt16 ||
                             c == gpucompiler::hvInt32 || c == gpucompiler::hvInt64;
    const std::uint64_t all = bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
    const std::uint64_t max = signedClass ? all >> 1U : all;
    const std::uint64_t min = signedClass ? max + 1 : 0;  // the bit pattern of the minimum
    std::uint64_t value = random_();
    switch (below(6)) {
      case 0:
        value = below(2) == 0 ? max - below(2) : min + below(2);
        break;
      case 1:
        value = static_cast<std::uint64_t>(static_cast<std::int64_t>(below(11)) - 5);
        break;
      case 2:
        value >>= below(bits);
        break;
      default:
        break;
    }
    std::memcpy(at, &value, rf::realBytes(c));  // little-endian: the low bytes
  }

  std::mt19937_64 random_;
};

// Every call writeKernel takes, of every operation with operands of every class and complexity and
// constants of both kinds, "cast" to every class: the interpreter on one thread gives the
// compiled kernel's bits (a NaN any NaN) on the edge values of every class. A kernel of each
// operation holds all its calls, on shared inputs of each type.
TEST(TieredKernel, EveryCallOnEdgeValuesGivesTheCompiledBits) {
  constexpr std::size_t n = 1500;
  EdgeValues g(4242);
  std::vector<rf::Type> types;
  for (const hvClassID c :
       {gpucompiler::hvLogical, gpucompiler::hvDouble, gpucompiler::hvSingle, gpucompiler::hvInt8,
        gpucompiler::hvUInt8, gpucompiler::hvInt16, gpucompiler::hvUInt16, gpucompiler::hvInt32,
        gpucompiler::hvUInt32, gpucompiler::hvInt64, gpucompiler::hvUInt64}) {
    types.push_back({c, false});
    if (rf::isFloating(c)) types.push_back({c, true});
  }
  const auto complexity = [](rf::Type t) {
    return t.complex ? gpucompiler::hvComplex : gpucompiler::hvReal;
  };
  struct Kernel {
    std::unique_ptr<SimpleFunction> function;
    gk::TieredKernel tiered;
    std::vector<std::string> calls;  // per output
  };
  std::vector<Kernel> kernels;
  gk::KernelCache cache(std::filesystem::path(), {});
  bool through = false;  // the second pass (below)
  // One kernel of the closures of each operation (or of the casts).
  const auto addKernel = [&](const std::vector<std::pair<std::vector<Input>, rf::Type>>& calls,
                             const std::string& name, const std::vector<std::string>& what,
                             const std::vector<boost::shared_ptr<Data>>& scalars) {
    std::vector<boost::shared_ptr<Closure>> roots;
    std::vector<std::string> names;
    for (std::size_t k = 0; k < calls.size(); ++k) {
      const Input& first = calls[k].first.front();
      const auto closure = Closure::build(
          Operation(name == "cast" ? "cast" : name, gpucompiler::getInputClass(first),
                    gpucompiler::getInputComplexity(first)),
          calls[k].first, calls[k].second.classID, complexity(calls[k].second), true);
      const SimpleFunction alone(std::vector<boost::shared_ptr<Closure>>{closure});
      try {
        gk::writeKernel(alone, gk::Target::cpp);
      } catch (const std::invalid_argument&) {
        continue;  // not a call of the library
      }
      names.push_back(what[k]);
      if (!through) {
        roots.push_back(closure);
        continue;
      }
      // The call's value in scratch that the run gives back once it is converted to the output.
      const auto value = Closure::build(closure->operation, calls[k].first, closure->resultClass,
                                        closure->resultComplexity, false);
      roots.push_back(Closure::build(Operation("cast", value->resultClass, value->resultComplexity),
                                     Input(value), value->resultClass, value->resultComplexity,
                                     true));
    }
    if (roots.empty()) return;
    Kernel kernel;
    kernel.function = std::make_unique<SimpleFunction>(roots);
    gk::KernelOptions options = interpretOnly();
    for (const auto& input : kernel.function->dataInputs) {
      if (std::find(scalars.begin(), scalars.end(), input) != scalars.end()) {
        options.scalarInputs.push_back(input);
      }
    }
    kernel.tiered = cache.tiered(*kernel.function, options);
    ASSERT_EQ(gk::Tier::interpreted, kernel.tiered.tier())
        << name << ": " << kernel.tiered.refusal();
    kernel.calls = std::move(names);
    kernels.push_back(std::move(kernel));
  };
  // The inputs: a Data of each type, shared by the calls of a kernel, and constants. The second
  // time each call reads each Data through a statement of its own, a conversion to the Data's
  // own class, and its value is converted to the output: the scratch of both is given back after
  // the call, for the next call's to take; and half the Data are scalars.
  const std::size_t constants = types.size();  // an operand index past the Data: a constant
  std::vector<boost::shared_ptr<Data>> data;
  std::vector<boost::shared_ptr<Data>> scalars;
  const auto operand = [&](std::size_t k, std::string& what) -> Input {
    if (k < constants) {
      const bool scalar = std::find(scalars.begin(), scalars.end(), data[k]) != scalars.end();
      what += std::to_string(types[k].classID) + (types[k].complex ? "c" : "") +
              (scalar ? " scalar" : "") + (through ? " through a cast" : "");
      if (!through) return data[k];
      return Closure::build(Operation("cast", types[k].classID, complexity(types[k])),
                            Input(data[k]), types[k].classID, complexity(types[k]), false);
    }
    const double value = g.constant();
    std::ostringstream text;
    text << value;
    what += "constant " + text.str();
    return Literal::build(value);
  };
  for (const bool pass : {false, true}) {
    through = pass;
    data.clear();
    scalars.clear();
    for (const rf::Type t : types) {
      data.push_back(Data::build(t.classID, complexity(t), true));
      if (through && g.below(2) == 0) scalars.push_back(data.back());
    }
    for (const gk::OperationName& row : gk::operations()) {
      const std::string name(row.name);
      std::vector<std::pair<std::vector<Input>, rf::Type>> calls;
      std::vector<std::string> what;
      const auto addCall = [&](std::vector<Input> inputs, std::string described) {
        gk::ValueType result;
        try {
          result = gk::resultOf(name, inputs);
        } catch (const std::invalid_argument&) {
          return;
        }
        calls.push_back({std::move(inputs),
                         {result.classID, result.complexity != gpucompiler::hvReal &&
                                              result.classID != gpucompiler::hvLogical}});
        what.push_back(name + " of " + described);
      };
      // Each operand a Data of each type or, twice over, a constant.
      for (std::size_t a = 0; a < constants + 2; ++a) {
        if (row.inputs == 1) {
          std::string described;
          Input x = operand(a, described);
          addCall({x}, described);
          continue;
        }
        for (std::size_t b = 0; b < constants + 2; ++b) {
          if (a >= constants && b >= constants) continue;  // a call of constants runs once
          std::string described;
          Input x = operand(a, described);
          described += " and ";
          Input y = operand(b, described);
          addCall({x, y}, described);
        }
      }
      addKernel(calls, name, what, scalars);
    }
    {
      std::vector<std::pair<std::vector<Input>, rf::Type>> calls;
      std::vector<std::string> what;
      for (std::size_t a = 0; a < constants; ++a) {
        for (const rf::Type to : types) {
          if (to.complex && !types[a].complex) continue;  // a cast keeps the complexity
          std::string described = "cast of ";
          Input x = operand(a, described);
          calls.push_back({{x}, to});
          what.push_back(described + " to " + std::to_string(to.classID) + (to.complex ? "c" : ""));
        }
      }
      addKernel(calls, "cast", what, scalars);
    }
  }
  std::vector<gk::KernelSource> sources;
  for (const Kernel& kernel : kernels) sources.push_back(kernel.tiered.source());
  // Compiled in four parts at once: one text of them all takes twice the time.
  constexpr std::size_t kParts = 4;
  std::vector<std::unique_ptr<CompiledTogether>> parts(kParts);
  std::vector<std::string> failures(kParts);
  {
    std::vector<std::thread> compilers;
    for (std::size_t p = 0; p < kParts; ++p) {
      compilers.emplace_back([&, p] {
        std::vector<gk::KernelSource> part;
        for (std::size_t i = p; i < sources.size(); i += kParts) part.push_back(sources[i]);
        try {
          parts[p] = std::make_unique<CompiledTogether>(part);
        } catch (const std::exception& e) {
          failures[p] = e.what();
        }
      });
    }
    for (std::thread& compiler : compilers) compiler.join();
  }
  for (const std::string& failure : failures) ASSERT_EQ("", failure);

  std::size_t compared = 0;
  for (std::size_t i = 0; i < kernels.size(); ++i) {
    const gk::KernelSource& source = sources[i];
    std::vector<std::vector<unsigned char>> inputs;
    std::vector<std::size_t> outputBytes;
    std::vector<rf::Type> outputTypes;
    for (const gk::Argument& argument : source.arguments) {
      if (argument.isOutput) {
        outputBytes.push_back(n * argument.elementSize);
        outputTypes.push_back(rf::typeOf(argument.node));
        continue;
      }
      const std::size_t rows = argument.scalar ? 1 : n;
      inputs.emplace_back(rows * argument.elementSize);
      for (std::size_t row = 0; row < rows; ++row) {
        g.element(rf::typeOf(argument.node), inputs.back().data() + row * argument.elementSize);
      }
    }
    const std::vector<int> apart(outputBytes.size(), -1);
    Buffers interpreted(inputs, outputBytes, apart);
    Buffers fromCompiler(inputs, outputBytes, apart);
    kernels[i].tiered.run(n, interpreted.out.data(), interpreted.in.data());
    parts[i % kParts]->entry(source)(0, n, fromCompiler.out.data(), fromCompiler.in.data());
    for (std::size_t o = 0; o < outputBytes.size(); ++o) {
      const std::size_t part = rf::realBytes(outputTypes[o].classID);
      const std::size_t parts = outputTypes[o].complex ? 2 : 1;
      std::size_t wrong = 0;
      std::size_t first = 0;
      for (std::size_t at = 0; at < outputBytes[o]; at += part) {
        if (!rf::same(outputTypes[o].classID, fromCompiler.output(o) + at,
                      interpreted.output(o) + at, 0) &&
            wrong++ == 0) {
          first = at / (part * parts);
        }
      }
      ++compared;
      EXPECT_EQ(0U, wrong) << kernels[i].calls[o] << ": first at element " << first;
    }
  }
  EXPECT_LT(6000U, compared);
}

// A statement of the library's class for its inputs, as a host's lowering builds them; and the
// selections of such a lowering, whose constants reach vector loops of other kinds as scalars
// spread over the block.
Input libraryCall(const char* name, const std::vector<Input>& inputs) {
  const gk::ValueType t = gk::resultOf(name, inputs);
  return Closure::build(Operation(name, t.classID, t.complexity), inputs, t.classID, t.complexity,
                        false);
}
Input castTo(const Input& x, hvClassID to) {
  return Closure::build(
      Operation("cast", gpucompiler::getInputClass(x), gpucompiler::getInputComplexity(x)), {x}, to,
      gpucompiler::hvReal, false);
}
// x where m holds, else y, for an integer class: x * m + y * !m.
Input selectInteger(const Input& m, const Input& x, const Input& y, hvClassID c) {
  return libraryCall("plus", {libraryCall("times", {castTo(x, c), m}),
                              libraryCall("times", {castTo(y, c), libraryCall("not", {m})})});
}
// x where m holds, else y, for a floating class: x * (m / m) and y * (!m / !m), the larger.
Input selectFloating(const Input& m, const Input& x, const Input& y) {
  const Input notM = libraryCall("not", {m});
  return libraryCall("max", {libraryCall("times", {x, libraryCall("rdivide", {m, m})}),
                             libraryCall("times", {y, libraryCall("rdivide", {notM, notM})})});
}

// Functions of many statements whose constants, converted to a class, are spread over the block
// for a loop without a scalar form, after values whose scratch the run gives back: the power of
// two signed integers with a negative exponent's values selected (1 for a base of 1, +-1 for -1,
// else 0), and the product of two complex single values with a NaN part made 0 before the
// recovery of an infinite one. On every pair of edge values of the class, the interpreter gives
// the compiled bits.
TEST(TieredKernel, ConstantsSpreadAfterFreedValuesGiveTheCompiledBits) {
  struct Row {
    const char* what;
    hvClassID classID;
    bool complex;
    Input (*build)(const Input& a, const Input& b, hvClassID c);
  };
  const auto power = [](const Input& a, const Input& b, hvClassID c) {
    const Input lit2 = Literal::build(2);
    const Input odd = libraryCall("ne", {libraryCall("rem", {b, lit2}), Input(Literal::build(0))});
    const Input minusOne = selectInteger(odd, Literal::build(-1), Literal::build(1), c);
    const Input negative =
        selectInteger(libraryCall("eq", {a, Input(Literal::build(1))}), Literal::build(1),
                      selectInteger(libraryCall("eq", {a, Input(Literal::build(-1))}), minusOne,
                                    Literal::build(0), c),
                      c);
    return selectInteger(libraryCall("lt", {b, Input(Literal::build(0))}), negative,
                         libraryCall("power", {a, b}), c);
  };
  // The real part of a * b as a product that recovers infinities computes it: a part that is
  // NaN where another's product is NaN made 0 before it multiplies.
  const auto product = [](const Input& a, const Input& b, hvClassID c) {
    const Input re[] = {libraryCall("real", {a}), libraryCall("real", {b})};
    const Input im[] = {libraryCall("imag", {a}), libraryCall("imag", {b})};
    const Input nan = libraryCall("isnan", {libraryCall("times", {re[0], im[1]})});
    const Input x = selectFloating(nan, castTo(Literal::build(0), c), re[0]);
    return libraryCall("minus",
                       {libraryCall("times", {x, re[1]}), libraryCall("times", {im[0], im[1]})});
  };
  const Row rows[] = {
      {"int8 power", gpucompiler::hvInt8, false, power},
      {"int16 power", gpucompiler::hvInt16, false, power},
      {"int32 power", gpucompiler::hvInt32, false, power},
      {"int64 power", gpucompiler::hvInt64, false, power},
      {"complex single product", gpucompiler::hvSingle, true, product},
      {"complex double product", gpucompiler::hvDouble, true, product},
  };
  gk::KernelCache cache(std::filesystem::path(), {});
  EdgeValues g(1789);
  for (const Row& row : rows) {
    const gpucompiler::hvComplexity complexity =
        row.complex ? gpucompiler::hvComplex : gpucompiler::hvReal;
    const auto a = Data::build(row.classID, complexity, true);
    const auto b = Data::build(row.classID, complexity, true);
    const Input result = row.build(a, b, row.classID);
    const auto root = boost::get<boost::shared_ptr<Closure>>(result);
    root->isOutput = true;
    const SimpleFunction f(std::vector<boost::shared_ptr<Closure>>{root});
    const gk::TieredKernel kernel = cache.tiered(f, interpretOnly());
    ASSERT_EQ(gk::Tier::interpreted, kernel.tier()) << row.what << ": " << kernel.refusal();
    const CompiledTogether compiled({kernel.source()});
    // Every pair of the class's edge values, a in the outer loop.
    const rf::Type type{row.classID, row.complex};
    const std::size_t size = rf::realBytes(row.classID) * (row.complex ? 2 : 1);
    const std::vector<std::vector<unsigned char>> values = g.edges(type);
    const std::size_t count = values.size();
    const std::size_t n = count * count;
    std::vector<std::vector<unsigned char>> inputs(2, std::vector<unsigned char>(n * size));
    for (std::size_t i = 0; i < n; ++i) {
      std::memcpy(&inputs[0][i * size], values[i / count].data(), size);
      std::memcpy(&inputs[1][i * size], values[i % count].data(), size);
    }
    if (f.dataInputs.front() != a) std::swap(inputs[0], inputs[1]);
    const std::size_t outputSize =
        rf::realBytes(root->resultClass) * (root->resultComplexity == gpucompiler::hvReal ? 1 : 2);
    Buffers interpreted(inputs, {n * outputSize}, {-1});
    Buffers fromCompiler(inputs, {n * outputSize}, {-1});
    kernel.run(n, interpreted.out.data(), interpreted.in.data());
    compiled.entry(kernel.source())(0, n, fromCompiler.out.data(), fromCompiler.in.data());
    std::size_t wrong = 0;
    const std::size_t part = rf::realBytes(root->resultClass);
    for (std::size_t at = 0; at < n * outputSize; at += part) {
      if (!rf::same(root->resultClass, fromCompiler.output(0) + at, interpreted.output(0) + at,
                    0)) {
        ++wrong;
      }
    }
    EXPECT_EQ(0U, wrong) << row.what << ", of " << n << " elements";
  }
}

// g(f(a, b), c) for each two of plus, minus, times and rdivide, on double and on single values,
// with the operands of f and g each vectors or a constant of either kind, f's value either of
// g's operands: the statements the interpreter runs as one loop give the compiled bits, on random
// elements that include infinities, NaNs, zeros of both signs and subnormals.
TEST(TieredKernel, TwoStatementsOfCheapArithmeticGiveTheCompiledBits) {
  const char* const names[] = {"plus", "minus", "times", "rdivide"};
  // The operands of f: vectors, a constant second (0.5 or 3), a constant first.
  enum class Shape { vectors, halfSecond, threeSecond, halfFirst, threeFirst };
  constexpr int kShapes = 5;
  constexpr std::size_t n = 1000 + 333;
  rf::Generator g(2718);
  gk::KernelCache cache(std::filesystem::path(), {});
  struct Case {
    std::unique_ptr<SimpleFunction> function;
    gk::TieredKernel kernel;
    std::string what;
  };
  std::vector<Case> cases;
  std::vector<gk::KernelSource> sources;
  int variant = 0;
  for (const char* f : names) {
    for (const char* second : names) {
      for (const hvClassID type : {gpucompiler::hvDouble, gpucompiler::hvSingle}) {
        // Each case another shape of f's operands, of c and of the side f's value is on.
        const auto shape = static_cast<Shape>(variant % kShapes);
        const int c = variant / kShapes % 3;  // a vector, 0.5 or 3
        const bool valueSecond = variant / 15 % 2 == 1;
        ++variant;
        const Operation op(f, type, gpucompiler::hvReal);
        const Operation then(second, type, gpucompiler::hvReal);
        const auto x = Data::build(type, gpucompiler::hvReal, true);
        const auto y = Data::build(type, gpucompiler::hvReal, true);
        const auto z = Data::build(type, gpucompiler::hvReal, true);
        const Input half = Literal::build(0.5);
        const Input three = Literal::build(3);
        std::vector<Input> first = {x, y};
        if (shape == Shape::halfSecond || shape == Shape::threeSecond) {
          first[1] = shape == Shape::halfSecond ? half : three;
        } else if (shape != Shape::vectors) {
          first = {shape == Shape::halfFirst ? half : three, x};
        }
        const auto v = Closure::build(op, first, type, gpucompiler::hvReal, false);
        const Input other = c == 0 ? Input(z) : c == 1 ? half : three;
        const auto out = Closure::build(
            then, valueSecond ? std::vector<Input>{other, v} : std::vector<Input>{v, other}, type,
            gpucompiler::hvReal, true);
        gk::normalizeAll({out});
        Case made;
        made.function =
            std::make_unique<SimpleFunction>(std::vector<boost::shared_ptr<Closure>>{out});
        made.kernel = cache.tiered(*made.function, interpretOnly());
        ASSERT_EQ(gk::Tier::interpreted, made.kernel.tier()) << made.kernel.refusal();
        made.what = std::string(second) + (valueSecond ? "(c, " : "(") + f + " of shape " +
                    std::to_string(static_cast<int>(shape)) + (valueSecond ? ")" : ", c)") +
                    ", c " + std::to_string(c) + ", class " + std::to_string(type);
        sources.push_back(made.kernel.source());
        cases.push_back(std::move(made));
      }
    }
  }
  const CompiledTogether compiled(sources);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const gk::KernelSource& source = sources[i];
    std::vector<std::vector<unsigned char>> data;
    std::vector<std::size_t> outputBytes;
    hvClassID type = gpucompiler::hvDouble;
    for (const gk::Argument& argument : source.arguments) {
      if (argument.isOutput) {
        outputBytes.push_back(n * argument.elementSize);
        type = rf::typeOf(argument.node).classID;
        continue;
      }
      data.emplace_back(n * argument.elementSize);
      for (std::size_t row = 0; row < n; ++row) {
        g.element(rf::typeOf(argument.node), data.back().data() + row * argument.elementSize);
      }
    }
    Buffers interpreted(data, outputBytes, {-1});
    Buffers fromCompiler(data, outputBytes, {-1});
    cases[i].kernel.run(n, interpreted.out.data(), interpreted.in.data());
    compiled.entry(source)(0, n, fromCompiler.out.data(), fromCompiler.in.data());
    std::size_t wrong = 0;
    for (std::size_t at = 0; at < outputBytes[0]; at += rf::realBytes(type)) {
      if (!rf::same(type, fromCompiler.output(0) + at, interpreted.output(0) + at, 0)) ++wrong;
    }
    EXPECT_EQ(0U, wrong) << cases[i].what;
  }
}

// f(c) * x for math functions f and constants c: chosen ones, where a compiler evaluating the call
// while compiling rounds otherwise than the run-time library, and random ones. Both tiers give the
// run-time library's value.
TEST(TieredKernel, MathOfConstantsIsComputedAtRunTimeByBothTiers) {
  struct Math {
    const char* name;
    double low, high;
    std::vector<double> chosen;
  };
  const std::vector<Math> functions = {
      {"exp", -20, 20, {-15.366236236727126, 17.305059180986675, -13.859246454216748}},
      {"log", 0.001, 1000, {2.4071066152951244, 333.49532968174253}},
      {"sin", -10, 10, {-6.8502368485418881, 6.4494067751225792}},
      {"cos", -10, 10, {-2.4407463829085358, -4.8786516712136159}},
      {"tan", -1.5, 1.5, {-0.097174945724602502, -1.381044657101091}},
      {"asin", -1, 1, {-0.16872871576528792, 0.31927396375666595}},
      {"acos", -1, 1, {0.57384475261988799, 0.86800447333954511}},
      {"atan", -10, 10, {-5.6875197385413205, -3.4844485288911979}},
      {"sinh", -10, 10, {6.4869979352154807, 3.336160292681809}},
      {"cosh", -10, 10, {9.8475846363189881, -5.0656022556850422}},
      {"tanh", -3, 3, {0.16868082940780482, -1.1088419050665745}},
      {"log2", 0.001, 1000, {752.4230268263243, 993.91610980017515}},
      {"log10", 0.001, 1000, {391.13565288272372, 714.12394250429281}},
  };
  constexpr std::size_t kRandom = 48;
  std::mt19937_64 random(777);
  gk::KernelCache cache(std::filesystem::path(), {});
  std::vector<std::unique_ptr<SimpleFunction>> made;
  std::vector<gk::TieredKernel> kernels;
  std::vector<gk::KernelSource> sources;
  for (const Math& math : functions) {
    for (const hvClassID classID : {gpucompiler::hvDouble, gpucompiler::hvSingle}) {
      const auto x = Data::build(classID, gpucompiler::hvReal, true);
      std::vector<double> constants = math.chosen;
      std::uniform_real_distribution<double> within(math.low, math.high);
      while (constants.size() < kRandom) constants.push_back(within(random));
      std::vector<boost::shared_ptr<Closure>> roots;
      for (const double c : constants) {
        const auto value = Closure::build(
            Operation(math.name, gpucompiler::hvDouble, gpucompiler::hvReal),
            Input(Literal::build(c)), gpucompiler::hvDouble, gpucompiler::hvReal, false);
        roots.push_back(Closure::build(Operation("times", classID, gpucompiler::hvReal),
                                       std::vector<Input>{x, value}, classID, gpucompiler::hvReal,
                                       true));
      }
      gk::normalizeAll(roots);
      made.push_back(std::make_unique<SimpleFunction>(roots));
      kernels.push_back(cache.tiered(*made.back(), interpretOnly()));
      sources.push_back(kernels.back().source());
    }
  }
  const CompiledTogether compiled(sources);
  for (std::size_t k = 0; k < kernels.size(); ++k) {
    const std::size_t outputs = sources[k].arguments.size() - 1;
    const std::size_t size = sources[k].arguments.back().elementSize;
    ASSERT_TRUE(size == 4 || size == 8);
    std::vector<unsigned char> x(2 * size);
    const double values[] = {1.0, -0.75};
    for (std::size_t i = 0; i < 2; ++i) {
      if (size == 8) {
        std::memcpy(&x[i * size], &values[i], size);
      } else {
        const auto single = static_cast<float>(values[i]);
        std::memcpy(&x[i * size], &single, size);
      }
    }
    std::vector<std::vector<unsigned char>> a(outputs, std::vector<unsigned char>(2 * size));
    std::vector<std::vector<unsigned char>> b = a;
    std::vector<void*> aOut, bOut;
    for (std::size_t o = 0; o < outputs; ++o) {
      aOut.push_back(a[o].data());
      bOut.push_back(b[o].data());
    }
    const void* in[] = {x.data()};
    kernels[k].run(2, aOut.data(), in);
    compiled.entry(sources[k])(0, 2, bOut.data(), in);
    for (std::size_t o = 0; o < outputs; ++o) {
      EXPECT_EQ(b[o], a[o]) << functions[k / 2].name << (size == 8 ? " double" : " single")
                            << ", constant " << o;
    }
  }
}

// A function of exp on doubles, with a constant, for the tests of the compile itself.
struct ExpFunction {
  boost::shared_ptr<Data> x = Data::build(gpucompiler::hvDouble, gpucompiler::hvReal, true);
  std::unique_ptr<SimpleFunction> function;
  explicit ExpFunction(double offset = 2) {
    const Operation exp("exp", gpucompiler::hvDouble, gpucompiler::hvReal);
    const Operation plus("plus", gpucompiler::hvDouble, gpucompiler::hvReal);
    const auto e = Closure::build(exp, Input(x), gpucompiler::hvDouble, gpucompiler::hvReal, false);
    const auto r = Closure::build(plus, std::vector<Input>{e, Literal::build(offset)},
                                  gpucompiler::hvDouble, gpucompiler::hvReal, true);
    function = std::make_unique<SimpleFunction>(r);
  }
};

std::vector<double> ramp(std::size_t n) {
  std::vector<double> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<double>(i % 1000) * 1e-2 - 3;
  return x;
}

std::vector<double> runOn(const gk::TieredKernel& kernel, const std::vector<double>& x) {
  std::vector<double> y(x.size(), -1);
  void* out[] = {y.data()};
  const void* in[] = {x.data()};
  kernel.run(x.size(), out, in);
  return y;
}

// Threads run the kernel over and over while its compile finishes: every run gives the values of
// the first, whichever tier it started with, and the kernel ends compiled.
TEST(TieredKernel, SwapsToTheCompiledKernelWhileThreadsRun) {
  gk::KernelCache cache(std::filesystem::path(), {});
  const ExpFunction f;
  gk::KernelOptions options;
  options.compilePolicy = gk::CompilePolicy::atOnce;
  const gk::TieredKernel kernel = cache.tiered(*f.function, options);
  const std::vector<double> x = ramp(5000);
  const std::vector<double> expected = runOn(kernel, x);
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::atomic<int> runs{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      while (!done.load()) {
        if (runOn(kernel, x) != expected) ++wrong;
        ++runs;
      }
    });
  }
  kernel.waitCompiled();
  const int runsAtSwap = runs.load();
  while (runs.load() < runsAtSwap + 8) std::this_thread::yield();
  done = true;
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, wrong.load());
  EXPECT_EQ(gk::Tier::compiled, kernel.tier());
  EXPECT_EQ(expected, runOn(kernel, x));
  EXPECT_EQ(1U, cache.stats().compiles);
}

// Threads asking at once for kernels of one function, each its own SimpleFunction, share one
// compile.
TEST(TieredKernel, ThreadsAskingForOneKernelShareOneCompile) {
  gk::KernelCache cache(std::filesystem::path(), {});
  const std::vector<double> x = ramp(300);
  gk::KernelOptions options;
  options.compilePolicy = gk::CompilePolicy::atOnce;
  std::vector<std::vector<double>> results(6);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < results.size(); ++t) {
    threads.emplace_back([&, t] {
      const ExpFunction f;
      const gk::TieredKernel kernel = cache.tiered(*f.function, options);
      runOn(kernel, x);
      kernel.waitCompiled();
      results[t] = runOn(kernel, x);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& result : results) EXPECT_EQ(results.front(), result);
  EXPECT_EQ(1U, cache.stats().compiles);
}

// The policies: when the compile is asked for, as compiling() shows, and what the kernel does
// until then.
TEST(TieredKernel, PolicyDecidesWhenToCompile) {
  struct Row {
    gk::CompilePolicy policy;
    bool askedAtOnce;      // right after tiered()
    bool askedAfterSmall;  // after runs of fewer elements than compileAfterElements
    bool askedAfterLarge;  // after runs of more
  };
  const Row rows[] = {
      {gk::CompilePolicy::atOnce, true, true, true},
      {gk::CompilePolicy::never, false, false, false},
      {gk::CompilePolicy::whenItPays, false, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.policy));
    gk::KernelCache cache(std::filesystem::path(), {});
    const ExpFunction f;
    gk::KernelOptions options;
    options.compilePolicy = row.policy;
    options.compileAfterElements = 3000;
    const gk::TieredKernel kernel = cache.tiered(*f.function, options);
    const auto asked = [&] { return kernel.compiling() || kernel.tier() == gk::Tier::compiled; };
    EXPECT_EQ(row.askedAtOnce, asked());
    const std::vector<double> x = ramp(1000);
    runOn(kernel, x);
    runOn(kernel, x);
    EXPECT_EQ(row.askedAfterSmall, asked());
    runOn(kernel, x);
    EXPECT_EQ(row.askedAfterLarge, asked());
    kernel.waitCompiled();  // whatever the policy
    EXPECT_EQ(gk::Tier::compiled, kernel.tier());
    EXPECT_FALSE(kernel.compiling());
    EXPECT_EQ(1U, cache.stats().compiles);
  }
}

// Ranges of elements in both tiers: a vector input read from the range's first element, a scalar
// one as it is, the output written there only; the policy counts each range's elements.
TEST(TieredKernel, RangesRunTheirElementsInBothTiers) {
  const auto x = Data::build(gpucompiler::hvDouble, gpucompiler::hvReal, true);
  const auto s = Data::build(gpucompiler::hvDouble, gpucompiler::hvReal, true);
  const Operation times("times", gpucompiler::hvDouble, gpucompiler::hvReal);
  const Operation exp("exp", gpucompiler::hvDouble, gpucompiler::hvReal);
  const auto product = Closure::build(times, std::vector<Input>{x, s}, gpucompiler::hvDouble,
                                      gpucompiler::hvReal, false);
  const SimpleFunction function(
      Closure::build(exp, Input(product), gpucompiler::hvDouble, gpucompiler::hvReal, true));
  gk::KernelCache cache(std::filesystem::path(), {});
  gk::KernelOptions options;
  options.compilePolicy = gk::CompilePolicy::whenItPays;
  options.compileAfterElements = 18000;
  options.scalarInputs = {s};
  const gk::TieredKernel kernel = cache.tiered(function, options);
  ASSERT_EQ(gk::Tier::interpreted, kernel.tier()) << kernel.refusal();
  const std::vector<double> in = ramp(9000);
  const double scale = 0.75;
  std::vector<double> whole(in.size(), -1);
  {
    void* out[] = {whole.data()};
    const void* inputs[] = {in.data(), &scale};
    kernel.run(in.size(), out, inputs);
  }
  EXPECT_FALSE(kernel.compiling());  // 9000 interpreted elements: the policy asks at 18000
  const std::size_t cuts[] = {0, 1, 4096, 4097, 4097, 8191, 9000};  // across blocks, one empty
  for (const gk::Tier tier : {gk::Tier::interpreted, gk::Tier::compiled}) {
    SCOPED_TRACE(static_cast<int>(tier));
    if (tier == gk::Tier::compiled) kernel.waitCompiled();
    ASSERT_EQ(tier, kernel.tier());
    std::vector<double> ranged(in.size() + 1, -1);  // one more: nothing is written past the end
    void* out[] = {ranged.data()};
    const void* inputs[] = {in.data(), &scale};
    for (std::size_t c = 0; c + 1 < std::size(cuts); ++c) {
      kernel.run(cuts[c + 1], cuts[c], out, inputs);  // begin after end: nothing
      kernel.run(cuts[c], cuts[c + 1], out, inputs);
    }
    EXPECT_EQ(whole, std::vector<double>(ranged.begin(), ranged.end() - 1));
    EXPECT_EQ(-1, ranged.back());
    // The ranges' 9000 elements and the whole run's make the 18000 the policy waits for.
    if (tier == gk::Tier::interpreted) {
      EXPECT_TRUE(kernel.compiling() || kernel.tier() == gk::Tier::compiled);
    }
  }
}

// A host's run on the team (team_run.hpp), in both tiers: the hook sees each chunk once, on the
// thread that ran it, with the values of a plain run written before it; a limit of one keeps every
// chunk on the calling thread, in order; a hook that says stop, or throws, ends the run there.
TEST(TieredKernel, HostsRunOnTheTeamWithALimitAndAHook) {
  gk::KernelCache cache(std::filesystem::path(), {});
  const ExpFunction f;
  gk::KernelOptions options;
  options.compilePolicy = gk::CompilePolicy::never;
  const gk::TieredKernel kernel = cache.tiered(*f.function, options);
  ASSERT_EQ(gk::Tier::interpreted, kernel.tier()) << kernel.refusal();
  const std::vector<double> x = ramp(300001);
  const std::vector<double> expected = runOn(kernel, x);
  for (const gk::Tier tier : {gk::Tier::interpreted, gk::Tier::compiled}) {
    SCOPED_TRACE(static_cast<int>(tier));
    if (tier == gk::Tier::compiled) kernel.waitCompiled();
    ASSERT_EQ(tier, kernel.tier());
    for (const unsigned limit : {0U, 1U, 2U}) {
      SCOPED_TRACE(limit);
      std::vector<double> y(x.size(), -1);
      void* out[] = {y.data()};
      const void* in[] = {x.data()};
      std::mutex mutex;
      std::vector<std::pair<std::size_t, std::size_t>> ranges;
      std::set<std::thread::id> threads;
      bool unwritten = false;  // a chunk's values not there when its hook ran
      gk::TeamRun how;
      how.threadLimit = limit;
      how.afterChunk = [&](std::size_t begin, std::size_t end) {
        const bool written = std::equal(y.begin() + static_cast<std::ptrdiff_t>(begin),
                                        y.begin() + static_cast<std::ptrdiff_t>(end),
                                        expected.begin() + static_cast<std::ptrdiff_t>(begin));
        const std::lock_guard<std::mutex> lock(mutex);
        unwritten = unwritten || !written;
        ranges.emplace_back(begin, end);
        threads.insert(std::this_thread::get_id());
        return true;
      };
      EXPECT_TRUE(kernel.run(x.size(), out, in, how));
      EXPECT_EQ(expected, y);
      EXPECT_FALSE(unwritten);
      if (limit == 1) {
        EXPECT_EQ(std::set<std::thread::id>{std::this_thread::get_id()}, threads);
        EXPECT_TRUE(std::is_sorted(ranges.begin(), ranges.end()));
      }
      if (limit != 0) {
        EXPECT_LE(threads.size(), limit);
      }
      std::sort(ranges.begin(), ranges.end());
      ASSERT_LT(1U, ranges.size());
      const std::size_t chunk = ranges.front().second;
      std::size_t next = 0;
      for (const auto& [begin, end] : ranges) {
        EXPECT_EQ(next, begin);
        EXPECT_EQ(std::min(x.size(), begin + chunk), end);
        next = end;
      }
      EXPECT_EQ(x.size(), next);
    }
    // Stopped after the third chunk, or by a throw in the third: no chunk after it begins.
    for (const bool throws : {false, true}) {
      SCOPED_TRACE(throws);
      std::vector<double> y(x.size(), -1);
      void* out[] = {y.data()};
      const void* in[] = {x.data()};
      std::size_t hooks = 0;
      std::size_t stopAt = 0;
      gk::TeamRun how;
      how.threadLimit = 1;
      how.afterChunk = [&](std::size_t, std::size_t end) {
        if (++hooks < 3) return true;
        stopAt = end;
        if (throws) throw std::runtime_error("stop");
        return false;
      };
      if (throws) {
        EXPECT_THROW(kernel.run(x.size(), out, in, how), std::runtime_error);
      } else {
        EXPECT_FALSE(kernel.run(x.size(), out, in, how));
      }
      EXPECT_EQ(3U, hooks);
      ASSERT_LT(stopAt, x.size());
      EXPECT_TRUE(
          std::equal(y.begin(), y.begin() + static_cast<std::ptrdiff_t>(stopAt), expected.begin()));
      EXPECT_TRUE(std::all_of(y.begin() + static_cast<std::ptrdiff_t>(stopAt), y.end(),
                              [](double v) { return v == -1; }));
    }
  }
}

// A kernel the cache holds in memory starts compiled; one in its directory is found behind the
// call, without a compile being asked for, and is not compiled again.
TEST(TieredKernel, CacheHitStartsCompiled) {
  const kerneltest::Scratch directory;
  const std::vector<double> x = ramp(100);
  std::vector<double> expected;
  {
    gk::KernelCache cache(directory.path("cache"));
    const ExpFunction f;
    const gk::TieredKernel first = cache.tiered(*f.function);
    expected = runOn(first, x);
    first.waitCompiled();
    // Another function of the same nodes' shape is the same kernel: a hit in memory.
    const ExpFunction g;
    const gk::TieredKernel again = cache.tiered(*g.function);
    EXPECT_EQ(gk::Tier::compiled, again.tier());
    EXPECT_EQ(1U, cache.stats().compiles);
    EXPECT_EQ(expected, runOn(again, x));
  }
  gk::KernelCache reopened(directory.path("cache"));
  const ExpFunction h;
  const gk::TieredKernel fromDisk = reopened.tiered(*h.function, interpretOnly());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (fromDisk.tier() != gk::Tier::compiled && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(gk::Tier::compiled, fromDisk.tier());
  EXPECT_FALSE(fromDisk.compiling());
  EXPECT_EQ(1U, reopened.stats().diskHits);
  EXPECT_EQ(0U, reopened.stats().compiles);
  EXPECT_EQ(expected, runOn(fromDisk, x));
}

// KernelCache::tiered answers before the compiler's probe ends: with a compiler whose --version
// takes two seconds and a new cache directory, the first result comes from the interpreter while
// the probe is still running (the compiler notes when it starts and ends); the compile behind it
// still gives the kernel.
TEST(TieredKernel, FirstResultDoesNotWaitForASlowProbe) {
  const kerneltest::Scratch scratch;
  const std::string marks = scratch.path("marks");
  scratch.write("slow-c++", "#!/bin/sh\n[ \"$1\" = --version ] && { echo started >> '" + marks +
                                "'; sleep 2; echo ended >> '" + marks +
                                "'; echo slow 1.0; exit 0; }\nexec '" +
                                gk::HostCompiler().program() + "' \"$@\"\n");
  ASSERT_EQ(0, ::chmod(scratch.path("slow-c++").c_str(), 0700));
  gk::HostCompilerOptions slow;
  slow.compiler = scratch.path("slow-c++");
  gk::KernelCache cache(scratch.path("cache"), slow);
  const ExpFunction f;
  const std::vector<double> x = {0, 1, -2.5};
  const gk::TieredKernel kernel = cache.tiered(*f.function);
  const std::vector<double> first = runOn(kernel, x);
  const auto marked = [&marks] {
    std::ifstream stream(marks);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
  };
  const std::string atFirstResult = marked();
  EXPECT_EQ(gk::Tier::interpreted, kernel.tier());
  EXPECT_EQ((std::vector<double>{std::exp(0.0) + 2, std::exp(1.0) + 2, std::exp(-2.5) + 2}), first);
  EXPECT_EQ(std::string::npos, atFirstResult.find("ended")) << atFirstResult;
  kernel.waitCompiled();
  EXPECT_EQ("started\nended\n", marked());
  EXPECT_EQ(first, runOn(kernel, x));
  EXPECT_EQ(1U, cache.stats().compiles);
}

// What the interpreter cannot run goes straight to the compiler: a host's own element library,
// and a value that C++ converts to its variable's integer class implicitly.
TEST(TieredKernel, RefusedFunctionsGoStraightToTheCompiler) {
  gk::KernelCache cache(std::filesystem::path(), {});
  const ExpFunction f;
  gk::KernelOptions own = interpretOnly();
  own.elementLibrary =
      "namespace gpucompiler_elements {\n"
      "double exp(double v) { return v; }\n"
      "double plus(double a, double b) { return a + b; }\n"
      "}\n";
  const gk::TieredKernel kernel = cache.tiered(*f.function, own);
  EXPECT_EQ(gk::Tier::compiled, kernel.tier());
  EXPECT_EQ("the kernel calls a host's own element library", kernel.refusal());
  EXPECT_EQ((std::vector<double>{2.5, 3}), runOn(kernel, {0.5, 1}));

  // A sum of doubles declared int32, which C++ would convert by truncating: writeKernel refuses
  // it, naming both classes, so neither tier runs it.
  const auto a = Data::build(gpucompiler::hvDouble, gpucompiler::hvReal, true);
  const auto sum = Closure::build(Operation("plus", gpucompiler::hvDouble, gpucompiler::hvReal),
                                  std::vector<Input>{a, Literal::build(0.25)}, gpucompiler::hvInt32,
                                  gpucompiler::hvReal, true);
  const SimpleFunction truncated(std::vector<boost::shared_ptr<Closure>>{sum, sum});  // as given
  try {
    cache.tiered(truncated, interpretOnly());
    ADD_FAILURE() << "a double sum declared int32 was taken";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(
        std::string("gpucompiler::kernels::writeKernel: var2 is declared int32, but the element "
                    "library's \"plus\" gives double for its inputs, which does not convert to "
                    "int32 exactly"),
        e.what());
  }
}

// Without a compiler the interpreter answers all the same; asking for the compiled kernel throws
// the compiler's failure, as many times as it is asked.
TEST(TieredKernel, InterpretsWithoutACompiler) {
  gk::HostCompilerOptions missing;
  missing.compiler = "/nonexistent/c++";
  gk::KernelCache cache(std::filesystem::path(), missing);
  const ExpFunction f;
  const gk::TieredKernel kernel = cache.tiered(*f.function);
  EXPECT_EQ(gk::Tier::interpreted, kernel.tier());
  EXPECT_EQ("", kernel.refusal());
  const std::vector<double> x = {0, 1, -2.5};
  EXPECT_EQ((std::vector<double>{std::exp(0.0) + 2, std::exp(1.0) + 2, std::exp(-2.5) + 2}),
            runOn(kernel, x));
  EXPECT_THROW(kernel.waitCompiled(), gk::CompileError);
  EXPECT_THROW(kernel.waitCompiled(), gk::CompileError);
  EXPECT_EQ(gk::Tier::interpreted, kernel.tier());
  EXPECT_FALSE(kernel.compiling());
}

// A background compile cancelled by the cache's hook while two threads wait for it: both get
// CompileCancelled at once, the kernel interprets on with the same values, and once the hook is
// quiet whenItPays asks again after as many elements again. The wrapper sleeps before compiling
// while the file `slow` exists.
TEST(TieredKernel, CancelledBackgroundCompileLeavesTheInterpreterRunning) {
  const kerneltest::Scratch scratch;
  const std::string real = gk::HostCompiler().program();
  scratch.write("sleepy-c++", "#!/bin/sh\ncase \" $* \" in *' --version '*|*' -### '*) exec '" +
                                  real + "' \"$@\";; esac\n[ -e '" + scratch.path("slow") +
                                  "' ] && { : > '" + scratch.path("started") +
                                  "'; sleep 30; }\nexec '" + real + "' \"$@\"\n");
  ::chmod(scratch.path("sleepy-c++").c_str(), 0700);
  scratch.write("slow", "");
  std::atomic<bool> cancel{false};
  gk::HostCompilerOptions host;
  host.compiler = scratch.path("sleepy-c++");
  host.cancelled = [&] { return cancel.load(); };
  gk::KernelCache cache(std::filesystem::path(), host);
  const ExpFunction f;
  gk::KernelOptions options;
  options.compileAfterElements = 3000;
  const gk::TieredKernel kernel = cache.tiered(*f.function, options);
  const std::vector<double> x = ramp(1000);
  const std::vector<double> expected = runOn(kernel, x);
  for (int run = 0; run < 2; ++run) EXPECT_EQ(expected, runOn(kernel, x));
  EXPECT_TRUE(kernel.compiling());
  for (int i = 0; i < 3000 && !std::filesystem::exists(scratch.path("started")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(std::filesystem::exists(scratch.path("started"))) << "the compile did not start";

  std::vector<std::string> errors(2);
  std::vector<std::thread> waiting;
  for (std::string& error : errors) {
    waiting.emplace_back(
        [&] { error = compile_test::cancelledErrorOf([&] { kernel.waitCompiled(); }); });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // both are waiting by now
  const auto cancelledAt = std::chrono::steady_clock::now();
  cancel = true;
  for (std::thread& thread : waiting) thread.join();
  EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, std::chrono::seconds(10));
  for (const std::string& error : errors) {
    EXPECT_NE(std::string::npos, error.find("was cancelled (HostCompilerOptions::cancelled)"))
        << error;
  }
  EXPECT_EQ(gk::Tier::interpreted, kernel.tier());
  EXPECT_FALSE(kernel.compiling());
  EXPECT_EQ(expected, runOn(kernel, x));

  cancel = false;
  std::filesystem::remove(scratch.path("slow"));
  EXPECT_EQ(expected, runOn(kernel, x));
  EXPECT_FALSE(kernel.compiling()) << "asked again before another 3000 elements";
  EXPECT_EQ(expected, runOn(kernel, x));
  EXPECT_TRUE(kernel.compiling() || kernel.tier() == gk::Tier::compiled);
  kernel.waitCompiled();
  EXPECT_EQ(gk::Tier::compiled, kernel.tier());
  EXPECT_EQ(expected, runOn(kernel, x));
  EXPECT_EQ(2U, cache.stats().compiles);
}

TEST(TieredKernel, EmptyKernelThrows) {
  const gk::TieredKernel empty;
  EXPECT_FALSE(empty);
  EXPECT_EQ(gk::Tier::interpreted, empty.tier());
  EXPECT_THROW(empty.run(0, nullptr, nullptr), std::logic_error);
  EXPECT_THROW(empty.waitCompiled(), std::logic_error);
  EXPECT_THROW(empty.source(), std::logic_error);
}

// A kernel that outlives its cache keeps interpreting; it can no longer be compiled.
TEST(TieredKernel, OutlivesItsCache) {
  gk::TieredKernel kernel;
  const ExpFunction f;
  {
    gk::KernelCache cache(std::filesystem::path(), {});
    kernel = cache.tiered(*f.function, interpretOnly());
  }
  const std::vector<double> x = ramp(10);
  EXPECT_EQ(runOn(kernel, x), runOn(kernel, x));
  EXPECT_THROW(kernel.waitCompiled(), std::logic_error);
  EXPECT_EQ(gk::Tier::interpreted, kernel.tier());
}

}  // namespace
