// writeKernel's fast path against its full check: random functions, some well made, some with a
// fault of every kind writeKernel refuses, some with their closures in reverse order, written for
// every target and both kinds of element library. writeKernel checks each closure as the writer
// meets it and hands what it cannot decide to the full check; its verdict and message must be
// the full check's (survey, then the scalar inputs) in every case.
#include <algorithm>
#include <cstddef>
#include <iterator>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpucompiler/gpucompiler.hpp"
#include "gpucompiler/kernels.hpp"
#include "kernels/elements/operations.hpp"
#include "kernels/write/kernel_checks.hpp"
#include "kernels/write/kernel_text.hpp"

namespace {

using namespace gpucompiler;
using kernels::KernelOptions;
using kernels::Target;
using Roots = std::vector<boost::shared_ptr<Closure>>;

// Accepted, or the message of what was thrown.
struct Verdict {
  bool accepted = false;
  std::string message;
  bool operator==(const Verdict& other) const {
    return accepted == other.accepted && message == other.message;
  }
};

std::ostream& operator<<(std::ostream& out, const Verdict& verdict) {
  return out << (verdict.accepted ? "accepted" : "refused: " + verdict.message);
}

template <class Call>
Verdict verdictOf(const Call& call) {
  try {
    call();
    return {true, {}};
  } catch (const std::invalid_argument& error) {
    return {false, error.what()};
  } catch (const std::exception& error) {
    return {false, std::string("not std::invalid_argument: ") + error.what()};
  }
}

Verdict fullCheck(const SimpleFunction& f, const KernelOptions& options) {
  return verdictOf([&] {
    kernels::detail::survey(f, options.elementLibrary.empty());
    kernels::detail::scalarFlags(f, options);
  });
}

Verdict fastPath(const SimpleFunction& f, Target target, const KernelOptions& options) {
  return verdictOf([&] { kernels::writeKernel(f, target, options); });
}

struct Type {
  hvClassID classID;
  hvComplexity complexity;
};

constexpr hvClassID kIntegers[] = {hvInt8,  hvUInt8,  hvInt16, hvUInt16,
                                   hvInt32, hvUInt32, hvInt64, hvUInt64};

// The operations the generator calls: every name of the table with its arities, the conversion,
// and names the reference library does not define (one of them reserved in C++).
struct Call {
  const char* name;
  std::size_t inputs;
};
std::vector<Call> calls() {
  const char* const names[] = {
      "plus",  "minus",  "times", "rdivide", "ldivide", "power", "max",      "min",    "mod",
      "rem",   "atan2",  "hypot", "eq",      "ne",      "lt",    "le",       "gt",     "ge",
      "and",   "or",     "xor",   "not",     "isnan",   "isinf", "isfinite", "abs",    "sqrt",
      "floor", "uminus", "real",  "imag",    "conj",    "angle", "exp",      "complex"};
  std::vector<Call> found;
  for (const char* name : names) {
    const kernels::detail::NameInfo info = kernels::detail::lookUpName(name);
    for (unsigned char i = 0; i < info.rowCount; ++i) found.push_back({name, info.rows[i].inputs});
  }
  return found;
}

class Generator {
 public:
  explicit Generator(unsigned seed) : random_(seed) {}

  std::size_t below(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }
  bool chance(double p) { return std::bernoulli_distribution(p)(random_); }

  // Real floating point and logical only, or any class; now and then one without a type or a
  // complex integer, which writeKernel refuses.
  Type type(bool realFloat) {
    if (realFloat) {
      const hvClassID classes[] = {hvDouble, hvSingle, hvLogical};
      const hvClassID c = classes[below(3)];
      return {c, c == hvLogical && chance(0.3) ? hvComplex : hvReal};
    }
    if (chance(0.03)) return {chance(0.5) ? hvClassID(4) : hvClassID(1000), hvReal};
    const std::size_t pick = below(14);
    if (pick < 8) return {kIntegers[pick], chance(0.03) ? hvComplex : hvReal};
    if (pick == 8) return {hvLogical, hvReal};
    return {pick % 2 == 0 ? hvDouble : hvSingle, pick >= 12 ? hvComplex : hvReal};
  }

  Input literal() {
    const double values[] = {3, 0.5, -1, 300, 1e20};
    return Literal::build(values[below(std::size(values))]);
  }

 private:
  std::mt19937 random_;
};

// A random function and the options to write it with.
struct Case {
  SimpleFunction f;
  KernelOptions options;
};

// The function's closures call a few operations and have a few types, so that closures of one
// shape, which the fast path may judge once, meet inputs of other types. Its data are of real
// floating-point classes and logical, or of any class; so are its closures, or of any class
// while the data are not (then the nodes met first in a reversed list may all be the former).
Case randomCase(Generator& g, const std::vector<Call>& table) {
  const std::size_t mode = g.below(3);
  const bool realData = mode != 2;
  const bool realClosures = mode == 0;
  std::vector<Input> nodes;
  std::vector<boost::shared_ptr<Data>> data;
  for (std::size_t i = 0, n = 1 + g.below(4); i < n; ++i) {
    const Type t = g.type(realData);
    data.push_back(Data::build(t.classID, t.complexity, true));
    nodes.emplace_back(data.back());
  }
  std::vector<Call> palette;
  std::vector<Type> types;
  for (std::size_t i = 0, n = 1 + g.below(4); i < n; ++i) {
    palette.push_back(table[g.below(table.size())]);
  }
  // The first type is of the data's kinds, so that the nodes met first may all be.
  types.push_back(g.type(realData));
  for (std::size_t i = 0, n = g.below(3); i < n; ++i) types.push_back(g.type(realClosures));
  Roots closures;
  const std::size_t count = 1 + g.below(12);
  for (std::size_t k = 0; k < count; ++k) {
    Call call = palette[g.below(palette.size())];
    if (g.chance(0.15)) call = {"cast", 1};
    if (g.chance(0.02)) call = {g.chance(0.5) ? "frobnicate" : "class", 1};
    std::size_t inputs = call.inputs;
    if (g.chance(0.03)) inputs = inputs == 1 ? 2 : 3;  // an arity the library lacks
    std::vector<Input> in;
    for (std::size_t i = 0; i < inputs; ++i) {
      in.push_back(g.chance(0.15) ? g.literal() : nodes[nodes.size() - 1 - g.below(nodes.size())]);
    }
    // The root often has the first type: in a reversed list it is met first.
    const Type t = types[k + 1 == count && g.chance(0.5) ? 0 : g.below(types.size())];
    closures.push_back(Closure::build(Operation(call.name, t.classID, t.complexity), in, t.classID,
                                      t.complexity, k + 1 == count || g.chance(0.2)));
    nodes.emplace_back(closures.back());
  }
  Roots roots;
  for (const auto& closure : closures) {
    if (closure->isOutput) roots.push_back(closure);
  }
  if (roots.size() == 1) roots.push_back(roots.front());  // several roots: nothing is normalised

  Case c{SimpleFunction(roots), {}};
  SimpleFunction& f = c.f;
  if (g.chance(0.3)) std::reverse(f.closures.begin(), f.closures.end());
  // At most one fault of the lists, the handles or the options; the calls have theirs.
  switch (g.below(16)) {
    case 0:
      if (!f.dataInputs.empty()) f.dataInputs[g.below(f.dataInputs.size())].reset();
      break;
    case 1:
      f.closures[g.below(f.closures.size())].reset();
      break;
    case 2:
      f.outputs[g.below(f.outputs.size())].reset();
      break;
    case 3: {
      auto& closure = closures[g.below(closures.size())];
      auto& inputs = closure->inputs;
      if (!inputs.empty()) inputs[g.below(inputs.size())] = boost::shared_ptr<Data>();
      break;
    }
    case 4:
      if (!f.dataInputs.empty()) {
        f.dataInputs.erase(f.dataInputs.begin() + static_cast<long>(g.below(f.dataInputs.size())));
      }
      break;
    case 5:
      f.closures.erase(f.closures.begin() + static_cast<long>(g.below(f.closures.size())));
      break;
    case 6:
      f.outputs.push_back(Closure::build(Operation("abs", hvDouble, hvReal), Input(data[0]),
                                         hvDouble, hvReal, true));
      break;
    case 7: {
      auto& closure = closures[g.below(closures.size())];
      if (closure->operation.name == "cast") closure->inputs.clear();
      break;
    }
    case 8:
      c.options.scalarInputs = {Data::build(hvDouble, hvReal, true)};
      break;
    case 9:
      c.options.scalarInputs = {nullptr};
      break;
    case 10:
    case 11:
      c.options.scalarInputs = {data[g.below(data.size())]};
      break;
    default:
      break;
  }
  if (g.chance(0.25)) c.options.elementLibrary = "// the host's operations\n";
  return c;
}

TEST(KernelChecks, FastPathGivesTheFullChecksVerdictForEveryTarget) {
  // What the functions must have met between them: every kind of refusal, and acceptance.
  const char* const kinds[] = {"dataInputs[",
                               "closures[",
                               "outputs[",
                               ") is an empty handle",
                               "a Data missing from the function's dataInputs",
                               "a Closure missing from the function's closures",
                               "is not among the function's closures",
                               "has no input to convert",
                               "which has no type in the kernel's language",
                               ", which the element library does not support",
                               "which the element library does not define",
                               " inputs; the element library's ",
                               "to a complex value, which the element library's",
                               "values, which do not combine",
                               "needs a complex ",
                               "scalarInputs[0] is an empty handle",
                               "is not a Data of the function"};
  std::vector<std::size_t> met(std::size(kinds), 0);
  std::size_t accepted = 0;
  const std::vector<Call> table = calls();
  Generator g(20240611);
  for (int i = 0; i < 5000; ++i) {
    const Case c = randomCase(g, table);
    const Verdict full = fullCheck(c.f, c.options);
    for (const Target target : {Target::cpp, Target::cuda, Target::opencl}) {
      ASSERT_EQ(full, fastPath(c.f, target, c.options))
          << "function " << i << ", target " << static_cast<int>(target) << ", "
          << (c.options.elementLibrary.empty() ? "reference" : "host") << " library";
    }
    accepted += full.accepted ? 1 : 0;
    for (std::size_t k = 0; k < std::size(kinds); ++k) {
      if (full.message.find(kinds[k]) != std::string::npos) ++met[k];
    }
  }
  EXPECT_GT(accepted, 500u);
  for (std::size_t k = 0; k < std::size(kinds); ++k) EXPECT_GT(met[k], 0u) << kinds[k];
}

}  // namespace
