// Random fused functions for the tests that run two implementations of one kernel against each
// other: data inputs of random classes, closures of random operations on earlier nodes and
// constants, normalised, every closure an output; random elements of every class, edge values
// often; and the comparison of two results.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "gpucompiler/gpucompiler.hpp"
#include "gpucompiler/kernels.hpp"

namespace random_functions {

using gpucompiler::Closure;
using gpucompiler::Data;
using gpucompiler::hvClassID;
using gpucompiler::hvComplexity;
using gpucompiler::Input;
using gpucompiler::Literal;
using gpucompiler::Operation;
namespace gk = gpucompiler::kernels;

struct Type {
  hvClassID classID;
  bool complex;
};

inline constexpr hvClassID kIntegers[] = {
    gpucompiler::hvInt8,  gpucompiler::hvUInt8,  gpucompiler::hvInt16, gpucompiler::hvUInt16,
    gpucompiler::hvInt32, gpucompiler::hvUInt32, gpucompiler::hvInt64, gpucompiler::hvUInt64};

inline bool isInteger(hvClassID c) {
  return c >= gpucompiler::hvInt8 && c <= gpucompiler::hvUInt64;
}
inline bool isFloating(hvClassID c) {
  return c == gpucompiler::hvDouble || c == gpucompiler::hvSingle;
}

inline std::size_t realBytes(hvClassID c) {
  switch (c) {
    case gpucompiler::hvLogical:
    case gpucompiler::hvInt8:
    case gpucompiler::hvUInt8:
      return 1;
    case gpucompiler::hvInt16:
    case gpucompiler::hvUInt16:
      return 2;
    case gpucompiler::hvSingle:
    case gpucompiler::hvInt32:
    case gpucompiler::hvUInt32:
      return 4;
    default:
      return 8;
  }
}

// Which classes an operation of the generator takes, and what it gives.
enum class Takes { numbers, realNumbers, integers, floating, realFloating, anything };
struct OperationKind {
  const char* name;
  int arity;
  Takes takes;
  enum Gives { same, logical, real, flipped } gives;
};

// Exact operations: the same sequence of IEEE operations, or exact integer arithmetic, in both
// languages.
inline const OperationKind kExact[] = {
    {"plus", 2, Takes::numbers, OperationKind::same},
    {"minus", 2, Takes::numbers, OperationKind::same},
    {"times", 2, Takes::numbers, OperationKind::same},
    {"rdivide", 2, Takes::numbers, OperationKind::same},
    {"ldivide", 2, Takes::numbers, OperationKind::same},
    {"power", 2, Takes::integers, OperationKind::same},
    {"mod", 2, Takes::realNumbers, OperationKind::same},
    {"rem", 2, Takes::realNumbers, OperationKind::same},
    {"max", 2, Takes::realNumbers, OperationKind::same},
    {"min", 2, Takes::realNumbers, OperationKind::same},
    {"uminus", 1, Takes::numbers, OperationKind::same},
    {"uplus", 1, Takes::numbers, OperationKind::same},
    {"abs", 1, Takes::realNumbers, OperationKind::same},
    {"sign", 1, Takes::realNumbers, OperationKind::same},
    {"sqrt", 1, Takes::realFloating, OperationKind::same},
    {"floor", 1, Takes::numbers, OperationKind::same},
    {"ceil", 1, Takes::numbers, OperationKind::same},
    {"round", 1, Takes::numbers, OperationKind::same},
    {"fix", 1, Takes::numbers, OperationKind::same},
    {"real", 1, Takes::numbers, OperationKind::real},
    {"imag", 1, Takes::numbers, OperationKind::real},
    {"conj", 1, Takes::numbers, OperationKind::same},
    {"eq", 2, Takes::anything, OperationKind::logical},
    {"ne", 2, Takes::anything, OperationKind::logical},
    {"lt", 2, Takes::anything, OperationKind::logical},
    {"le", 2, Takes::anything, OperationKind::logical},
    {"gt", 2, Takes::anything, OperationKind::logical},
    {"ge", 2, Takes::anything, OperationKind::logical},
    {"and", 2, Takes::anything, OperationKind::logical},
    {"or", 2, Takes::anything, OperationKind::logical},
    {"xor", 2, Takes::anything, OperationKind::logical},
    {"not", 1, Takes::anything, OperationKind::logical},
    {"isnan", 1, Takes::anything, OperationKind::logical},
    {"isinf", 1, Takes::anything, OperationKind::logical},
    {"isfinite", 1, Takes::anything, OperationKind::logical},
    {"complex", 1, Takes::floating, OperationKind::flipped},
    {"cast", 1, Takes::anything, OperationKind::same},
};

// Functions of a math library, applied at the root.
inline const char* const kTranscendental[] = {"exp",  "log",  "log2", "log10", "sin",  "cos", "tan",
                                              "asin", "acos", "atan", "sinh",  "cosh", "tanh"};

class Generator {
 public:
  explicit Generator(unsigned seed) : random_(seed) {}

  std::size_t below(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }
  bool chance(double p) { return std::bernoulli_distribution(p)(random_); }

  Type anyType() {
    const std::size_t pick = below(13);
    if (pick < 8) return {kIntegers[pick], false};
    if (pick == 8) return {gpucompiler::hvLogical, false};
    if (pick < 11) return {pick == 9 ? gpucompiler::hvDouble : gpucompiler::hvSingle, false};
    return {pick == 11 ? gpucompiler::hvDouble : gpucompiler::hvSingle, true};
  }

  static bool accepts(Takes takes, Type t) {
    switch (takes) {
      case Takes::anything:
        return true;
      case Takes::numbers:
        return t.classID != gpucompiler::hvLogical;
      case Takes::realNumbers:
        return t.classID != gpucompiler::hvLogical && !t.complex;
      case Takes::integers:
        return isInteger(t.classID);
      case Takes::floating:
        return isFloating(t.classID);
      case Takes::realFloating:
        return isFloating(t.classID) && !t.complex;
    }
    return false;
  }

  // A class an operation computes in.
  Type required(Takes takes) {
    for (;;) {
      const Type t = anyType();
      if (accepts(takes, t)) return t;
    }
  }

  // An element of the class, edge values often.
  void element(Type t, unsigned char* at) {
    const std::size_t parts = t.complex ? 2 : 1;
    for (std::size_t p = 0; p < parts; ++p) part(t.classID, at + p * realBytes(t.classID));
  }

  double constant() {
    static const double values[] = {0,    1,   -1,   2,   3,    -7,    0.5,
                                    -2.5, 100, 1e10, 255, -128, 65536, -0.4};
    return values[below(std::size(values))];
  }

 private:
  void part(hvClassID c, unsigned char* at) {
    if (c == gpucompiler::hvLogical) {
      at[0] = static_cast<unsigned char>(below(2));
      return;
    }
    if (isFloating(c)) {
      double v = 0;
      switch (below(8)) {
        case 0:
          v = static_cast<double>(static_cast<int>(below(21)) - 10);
          break;
        case 1:
          v = std::numeric_limits<double>::quiet_NaN();
          break;
        case 2:
          v = chance(0.5) ? HUGE_VAL : -HUGE_VAL;
          break;
        case 3:
          v = std::uniform_real_distribution<double>(-1e12, 1e12)(random_);
          break;
        case 4:
          v = static_cast<double>(static_cast<int>(below(9)) - 4) + 0.5;
          break;
        case 5:  // a fraction near zero, mostly negative: rounds to a zero of either sign
          v = std::uniform_real_distribution<double>(-1, 0.25)(random_);
          break;
        default:
          v = std::uniform_real_distribution<double>(-100, 100)(random_);
          break;
      }
      if (c == gpucompiler::hvSingle) {
        const float f = static_cast<float>(v);
        std::memcpy(at, &f, sizeof f);
      } else {
        std::memcpy(at, &v, sizeof v);
      }
      return;
    }
    // Integers: every bit pattern, or a small value, or an edge of the range.
    std::uint64_t bits = random_();
    switch (below(4)) {
      case 0:
        bits = static_cast<std::uint64_t>(static_cast<std::int64_t>(below(21)) - 10);
        break;
      case 1:
        bits = chance(0.5) ? ~std::uint64_t{0} >> 1U : std::uint64_t{1} << 63U;  // max, min
        if (realBytes(c) < 8) bits >>= (8 - realBytes(c)) * 8;
        break;
      default:
        break;
    }
    std::memcpy(at, &bits, realBytes(c));  // little-endian: the low bytes
  }

  std::mt19937_64 random_;
};

// A random function: data inputs of random classes, closures of random operations on earlier
// nodes and constants, normalised; every closure is an output, so that each value is compared.
struct RandomFunction {
  std::vector<boost::shared_ptr<Data>> data;
  std::vector<boost::shared_ptr<Closure>> roots;
};

inline Type typeOf(const Input& input) {
  return {gpucompiler::getInputClass(input),
          gpucompiler::getInputComplexity(input) != gpucompiler::hvReal &&
              gpucompiler::getInputClass(input) != gpucompiler::hvLogical};
}

inline RandomFunction randomFunction(Generator& g, std::size_t closures, bool transcendentalRoot) {
  RandomFunction f;
  std::vector<Input> nodes;
  for (int i = 0; i < 3; ++i) {
    const Type t = g.anyType();
    f.data.push_back(
        Data::build(t.classID, t.complex ? gpucompiler::hvComplex : gpucompiler::hvReal, true));
    nodes.push_back(f.data.back());
  }
  std::vector<boost::shared_ptr<Closure>> all;
  for (std::size_t k = 0; k < closures; ++k) {
    const OperationKind& op = kExact[g.below(std::size(kExact))];
    std::vector<Input> inputs;
    for (int a = 0; a < op.arity; ++a) {
      if (g.chance(0.15)) {
        inputs.push_back(Literal::build(g.constant()));
      } else {
        inputs.push_back(nodes[nodes.size() - 1 - g.below(std::min<std::size_t>(nodes.size(), 6))]);
      }
    }
    // Mostly the class of the first input, so that values pass through few conversions.
    Type in = g.required(op.takes);
    const Type first = typeOf(inputs.front());
    if (g.chance(0.7) && g.accepts(op.takes, first)) in = first;
    // Normalising a complex value for an integer class would make a complex integer: a constant
    // stands in for it.
    for (Input& input : inputs) {
      if (isInteger(in.classID) && typeOf(input).complex) input = Literal::build(g.constant());
    }
    Type out = in;
    if (op.gives == OperationKind::logical) out = {gpucompiler::hvLogical, false};
    if (op.gives == OperationKind::real) out.complex = false;
    if (op.gives == OperationKind::flipped) out.complex = !in.complex;
    if (std::string(op.name) == "cast") {
      in = typeOf(inputs.front());  // a conversion requires its input's own class
      out = g.anyType();
      out.complex = out.complex && in.complex;  // a cast keeps the complexity, as normalising does
    }
    const auto closure = Closure::build(
        Operation(op.name, in.classID, in.complex ? gpucompiler::hvComplex : gpucompiler::hvReal),
        inputs, out.classID, out.complex ? gpucompiler::hvComplex : gpucompiler::hvReal, true);
    all.push_back(closure);
    nodes.push_back(closure);
  }
  if (transcendentalRoot) {
    const Type t = {g.chance(0.5) ? gpucompiler::hvDouble : gpucompiler::hvSingle, false};
    const char* name = kTranscendental[g.below(std::size(kTranscendental))];
    all.push_back(Closure::build(Operation(name, t.classID, gpucompiler::hvReal), nodes.back(),
                                 t.classID, gpucompiler::hvReal, true));
  }
  for (const auto& closure : all) {
    if (closure->isOutput) f.roots.push_back(closure);
  }
  gk::normalizeAll(f.roots);
  return f;
}

// Equal values: the same bytes, a NaN any NaN; floating point within `ulps` units in the last
// place when ulps is not 0.
inline bool same(hvClassID c, const unsigned char* a, const unsigned char* b, int ulps) {
  if (!isFloating(c)) return std::memcmp(a, b, realBytes(c)) == 0;
  double x = 0;
  double y = 0;
  if (c == gpucompiler::hvSingle) {
    float fx = 0;
    float fy = 0;
    std::memcpy(&fx, a, 4);
    std::memcpy(&fy, b, 4);
    x = fx;
    y = fy;
  } else {
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
  }
  if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
  if (ulps == 0 || std::isinf(x) || std::isinf(y)) return std::memcmp(&x, &y, sizeof x) == 0;
  const double m = std::fabs(x);
  const double ulp = c == gpucompiler::hvSingle
                         ? static_cast<double>(std::nextafter(static_cast<float>(m), HUGE_VALF) -
                                               static_cast<float>(m))
                         : std::nextafter(m, HUGE_VAL) - m;
  return std::fabs(x - y) <= ulps * ulp;
}

// The buffers of one run of a kernel over `rows` elements: random inputs of each input argument's
// type, and two sets of outputs, for the run under test and the one it is held to.
struct RunBuffers {
  std::vector<std::vector<unsigned char>> inputs, expected, actual;
  std::vector<const void*> in;
  std::vector<void*> expectedOut, actualOut;
};

inline RunBuffers runBuffers(const gk::KernelSource& source, std::size_t rows, Generator& g) {
  RunBuffers b;
  for (const gk::Argument& argument : source.arguments) {
    if (argument.isOutput) {
      b.expected.emplace_back(rows * argument.elementSize);
      b.actual.emplace_back(rows * argument.elementSize);
      continue;
    }
    const Type t = typeOf(argument.node);
    b.inputs.emplace_back(rows * argument.elementSize);
    for (std::size_t row = 0; row < rows; ++row)
      g.element(t, b.inputs.back().data() + row * argument.elementSize);
  }
  for (const auto& buffer : b.inputs) b.in.push_back(buffer.data());
  for (auto& buffer : b.expected) b.expectedOut.push_back(buffer.data());
  for (auto& buffer : b.actual) b.actualOut.push_back(buffer.data());
  return b;
}

}  // namespace random_functions
