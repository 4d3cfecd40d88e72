// Trees far deeper and wider than any stack: a host that fuses x = x + 1 in a loop builds a chain
// of a million closures, and building, assembling, writing and releasing it must not recurse
// once per level.
#include <sys/resource.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include <boost/weak_ptr.hpp>
#include <gtest/gtest.h>

#include "support/nodes.hpp"

namespace gc = gpucompiler;
using test_support::ClosureHandle;
using test_support::DataHandle;
using test_support::nodeOf;

namespace {

constexpr std::size_t kChainLength = 1000000;
// Deep enough to overflow the stack many times over if released recursively.
constexpr std::size_t kLadderLength = 250000;
constexpr rlim_t kDefaultStack = 8u << 20;

const gc::Operation kPlus("plus", gc::hvDouble, gc::hvReal);

// Holds the main thread to the usual 8 MiB of stack while a test runs, also where the shell
// allows more, so that a walk recursing once per level fails here as it would for the host.
// The kernel checks the limit whenever the stack grows, so lowering it now takes effect.
class DeepTree : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, getrlimit(RLIMIT_STACK, &saved_));
    if (saved_.rlim_cur != RLIM_INFINITY && saved_.rlim_cur <= kDefaultStack) return;
    rlimit capped = saved_;
    capped.rlim_cur = kDefaultStack;
    ASSERT_EQ(0, setrlimit(RLIMIT_STACK, &capped));
    restore_ = true;
  }

  void TearDown() override {
    if (restore_) setrlimit(RLIMIT_STACK, &saved_);
  }

 private:
  rlimit saved_{};
  bool restore_ = false;
};

// x = x + 1, `length` times, each step with a literal of its own; only the last step is an
// output.
struct Chain {
  DataHandle x = gc::Data::build(gc::hvDouble, gc::hvReal, true);
  ClosureHandle root;
  boost::weak_ptr<gc::Closure> first;

  explicit Chain(std::size_t length) {
    root = gc::Closure::build(kPlus, std::vector<gc::Input>{x, gc::Literal::build(1)}, gc::hvDouble,
                              gc::hvReal, length == 1);
    first = root;
    for (std::size_t i = 1; i < length; ++i) {
      root = gc::Closure::build(kPlus, std::vector<gc::Input>{root, gc::Literal::build(1)},
                                gc::hvDouble, gc::hvReal, i + 1 == length);
    }
  }
};

// Each closure takes the one before it, or x, as its first input.
void expectChainInOrder(const Chain& chain, const gc::SimpleFunction& function) {
  ASSERT_EQ(kChainLength, function.closures.size());
  EXPECT_EQ(chain.first.lock(), function.closures.front());
  EXPECT_EQ(chain.root, function.closures.back());
  const void* previous = chain.x.get();
  for (std::size_t i = 0; i < function.closures.size(); ++i) {
    const gc::Closure& closure = *function.closures[i];
    if (closure.inputs.size() != 2 || nodeOf(closure.inputs[0]) != previous) {
      ADD_FAILURE() << "closure " << i << " does not take closure " << i - 1;
      return;
    }
    previous = &closure;
  }
  ASSERT_EQ(1u, function.dataInputs.size());
  EXPECT_EQ(chain.x, function.dataInputs.front());
  ASSERT_EQ(1u, function.outputs.size());
  EXPECT_EQ(chain.root, function.outputs.front());
}

std::string var(std::size_t number) { return "var" + std::to_string(number); }

std::size_t digitsOf(std::size_t number) {
  std::size_t digits = 1;
  for (; number >= 10; number /= 10) ++digits;
  return digits;
}

// The chain's statements stand between the lines `head` and `tail`; the closure numbered n (x
// being number 1) writes statement(n). Checks both ends, the number of lines and the size.
template <typename Statement>
void expectText(const std::string& text, const std::string& head, Statement statement,
                const std::string& tail) {
  const std::size_t last = kChainLength + 1;
  const std::string start = head + statement(2) + statement(3);
  const std::string end = statement(last - 1) + statement(last) + tail;
  ASSERT_GE(text.size(), start.size() + end.size());
  EXPECT_EQ(start, text.substr(0, start.size()));
  EXPECT_EQ(end, text.substr(text.size() - end.size()));

  const auto lines = [](const std::string& piece) {
    return static_cast<std::size_t>(std::count(piece.begin(), piece.end(), '\n'));
  };
  EXPECT_EQ(lines(head) + kChainLength + lines(tail), lines(text));

  // Statements differ in length only with the digits of their two numbers.
  std::size_t expectedSize = head.size() + tail.size();
  std::size_t digitsKey = 0;
  std::size_t statementSize = 0;
  for (std::size_t number = 2; number <= last; ++number) {
    const std::size_t key = digitsOf(number) * 100 + digitsOf(number - 1);
    if (key != digitsKey) {
      digitsKey = key;
      statementSize = statement(number).size();
    }
    expectedSize += statementSize;
  }
  EXPECT_EQ(expectedSize, text.size());
}

void expectTexts(const gc::SimpleFunction& function) {
  const std::string last = var(kChainLength + 1);
  const auto typedStatement = [](std::size_t number) {
    const std::string call = var(number) + " = plus(" + var(number - 1) + ", 1);\n";
    return number == kChainLength + 1 ? "    " + call : "    double const " + call;
  };
  {
    SCOPED_TRACE("KORVEX");
    const std::string text = gc::CodeBuilderForKORVEX().getAsString(function);
    const auto statement = [](std::size_t number) {
      return var(number) + " = plus(" + var(number - 1) + ", 1);\n";
    };
    expectText(text, "function [" + last + "] = aggregateClosureFcn(var1)\n\n", statement, "");
  }
  {
    SCOPED_TRACE("C++");
    const std::string text = gc::CodeBuilderForCPlusPlus().getAsString(function);
    expectText(text, "void aggregateClosureFcn(double& " + last + ", double const var1)\n{\n",
               typedStatement, "}\n");
  }
  {
    SCOPED_TRACE("CUDA");
    const std::string text = gc::CodeBuilderForCUDA().getAsString(function);
    expectText(text,
               "__device__ inline void aggregateClosureKernel(double& " + last +
                   ", double const var1)\n{\n",
               typedStatement, "}\n");
  }
}

TEST_F(DeepTree, MillionClosureChainIsBuiltAssembledWrittenAndReleased) {
  Chain chain(kChainLength);
  {
    const gc::SimpleFunction function(chain.root);
    expectChainInOrder(chain, function);
    EXPECT_TRUE(chain.root->isSSAForm());
    expectTexts(function);
  }
  EXPECT_EQ(1, chain.root.use_count());
  chain.root.reset();
  EXPECT_TRUE(chain.first.expired());
  EXPECT_EQ(1, chain.x.use_count());
}

TEST_F(DeepTree, ChainOfLinksReferencedTwiceIsAssembledAndReleased) {
  const auto x = gc::Data::build(gc::hvDouble, gc::hvReal, true);
  auto root =
      gc::Closure::build(kPlus, std::vector<gc::Input>{x, x}, gc::hvDouble, gc::hvReal, false);
  const boost::weak_ptr<gc::Closure> first = root;
  for (std::size_t i = 1; i < kLadderLength; ++i) {
    root = gc::Closure::build(kPlus, std::vector<gc::Input>{root, root}, gc::hvDouble, gc::hvReal,
                              i + 1 == kLadderLength);
  }
  {
    const gc::SimpleFunction function(root);
    ASSERT_EQ(kLadderLength, function.closures.size());
    EXPECT_EQ(first.lock(), function.closures.front());
    EXPECT_EQ(root, function.closures.back());
    EXPECT_EQ(3, function.closures[kLadderLength / 2].use_count());  // the list and two entries
    ASSERT_EQ(1u, function.dataInputs.size());
    EXPECT_EQ(x, function.dataInputs.front());
    EXPECT_EQ(1u, function.outputs.size());
  }
  root.reset();
  EXPECT_TRUE(first.expired());
  EXPECT_EQ(1, x.use_count());
}

// A million closures side by side below one root, all over one shared closure: the root's
// release meets the whole width at once and the shared node last.
TEST_F(DeepTree, MillionWideFanInIsAssembledAndReleased) {
  const auto x = gc::Data::build(gc::hvDouble, gc::hvReal, true);
  auto shared =
      gc::Closure::build(kPlus, std::vector<gc::Input>{x, x}, gc::hvDouble, gc::hvReal, false);
  const boost::weak_ptr<gc::Closure> weakShared = shared;
  std::vector<gc::Input> wide;
  wide.reserve(kChainLength);
  for (std::size_t i = 0; i < kChainLength; ++i) {
    wide.emplace_back(gc::Closure::build(kPlus,
                                         std::vector<gc::Input>{shared, gc::Literal::build(1)},
                                         gc::hvDouble, gc::hvReal, false));
  }
  shared.reset();
  const boost::weak_ptr<gc::Closure> weakMiddle = boost::get<ClosureHandle>(wide[kChainLength / 2]);
  auto root = gc::Closure::build(kPlus, wide, gc::hvDouble, gc::hvReal, true);
  wide.clear();
  {
    const gc::SimpleFunction function(root);
    ASSERT_EQ(kChainLength + 2, function.closures.size());
    EXPECT_EQ(weakShared.lock(), function.closures.front());
    EXPECT_EQ(root, function.closures.back());
  }
  EXPECT_EQ(static_cast<long>(kChainLength), weakShared.use_count());
  root.reset();
  EXPECT_TRUE(weakMiddle.expired());
  EXPECT_TRUE(weakShared.expired());
  EXPECT_EQ(1, x.use_count());
}

// A balanced binary tree of closures over literals, 2^17 - 1 closures in all, below one root that
// also takes every leaf closure once more.
TEST_F(DeepTree, WideAndBalancedTreesAreReleased) {
  constexpr std::size_t kLeaves = std::size_t{1} << 16;
  std::vector<ClosureHandle> level;
  level.reserve(kLeaves);
  for (std::size_t i = 0; i < kLeaves; ++i) {
    level.push_back(gc::Closure::build(kPlus, gc::Input(gc::Literal::build(1.5)), gc::hvDouble,
                                       gc::hvReal, false));
  }
  std::vector<gc::Input> leafInputs(level.begin(), level.end());
  const boost::weak_ptr<gc::Closure> aLeaf = level[kLeaves / 3];
  while (level.size() > 1) {
    std::vector<ClosureHandle> above;
    above.reserve(level.size() / 2);
    for (std::size_t i = 0; i + 1 < level.size(); i += 2) {
      above.push_back(gc::Closure::build(kPlus, std::vector<gc::Input>{level[i], level[i + 1]},
                                         gc::hvDouble, gc::hvReal, false));
    }
    level.swap(above);
  }
  std::vector<gc::Input> rootInputs{level.front()};
  level.clear();
  rootInputs.insert(rootInputs.end(), leafInputs.begin(), leafInputs.end());
  auto root = gc::Closure::build(kPlus, rootInputs, gc::hvDouble, gc::hvReal, true);
  rootInputs.clear();
  leafInputs.clear();
  {
    const gc::SimpleFunction function(root);
    EXPECT_EQ(2 * kLeaves, function.closures.size());
    EXPECT_EQ(root, function.closures.back());
    EXPECT_TRUE(function.dataInputs.empty());
  }
  EXPECT_EQ(2, aLeaf.use_count());  // its parent and the root
  root.reset();
  EXPECT_TRUE(aLeaf.expired());
}

}  // namespace
