// SimpleFunction: the three lists collected from one or several trees.
#include <cstddef>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/weak_ptr.hpp>
#include <gtest/gtest.h>

#include "support/expect.hpp"
#include "support/nodes.hpp"

namespace gc = gpucompiler;
using test_support::closure;
using test_support::ClosureHandle;
using test_support::closureIn;
using test_support::DataHandle;
using test_support::expectInvalidArgument;
using test_support::nodeOf;
using Names = std::vector<std::string>;
using Roots = std::vector<ClosureHandle>;

namespace {

// A double, real Data: the inputs of closure() need no conversion when they are such.
DataHandle realData(bool flag = true) { return test_support::data(gc::hvDouble, gc::hvReal, flag); }

// Gives nodes readable names, so that lists compare as lists of names in failure messages.
class Labels {
 public:
  // Labels a node and hands the same node back, so that a node can be named inside the expression
  // that builds a tree. The table keeps only the raw address: a label never keeps a node alive,
  // and whoever compares lists must hold the nodes meanwhile.
  template <typename Node>
  boost::shared_ptr<Node> add(const std::string& name, const boost::shared_ptr<Node>& node) {
    names_[node.get()] = name;
    return node;
  }

  template <typename Node>
  std::vector<std::string> of(const std::vector<boost::shared_ptr<Node>>& nodes) const {
    std::vector<std::string> result;
    for (const auto& node : nodes) {
      // A node without a label still takes its place in the result, so an unexpected entry shows
      // up at its position in the failure message instead of shortening the list.
      const auto found = names_.find(node.get());
      result.push_back(found != names_.end() ? found->second : "<unlabelled>");
    }
    return result;
  }

 private:
  std::map<const void*, std::string> names_;
};

// What a row builds and what it expects of it. The roots keep the labelled nodes alive while the
// addresses in labels are looked up; a test that leaves roots empty has to hold its nodes itself.
struct Assembly {
  Labels labels;
  Roots roots;
  Names closures;
  Names dataInputs;
  Names outputs;
};

void expectLists(const Assembly& expected, const gc::SimpleFunction& function) {
  EXPECT_EQ(expected.closures, expected.labels.of(function.closures));
  EXPECT_EQ(expected.dataInputs, expected.labels.of(function.dataInputs));
  EXPECT_EQ(expected.outputs, expected.labels.of(function.outputs));
}

struct Example {
  const char* description;
  // A recipe rather than a finished tree, so that each constructor under test gets nodes that no
  // earlier assembly has worked on.
  std::function<Assembly()> build;
};

const Example kExamples[] = {
    {"R takes (x, Q), Q takes (y)",
     [] {
       Assembly a;
       const auto x = a.labels.add("x", realData());
       const auto y = a.labels.add("y", realData());
       const auto q = a.labels.add("Q", closure("q", {y}, true));
       const auto r = a.labels.add("R", closure("r", {x, q}, false));
       a.roots = {r};
       // Evaluation order meets y before x, although the walk meets x first.
       a.closures = {"Q", "R"};
       a.dataInputs = {"y", "x"};
       a.outputs = {"Q"};
       return a;
     }},
    // The same when nothing but the trees holds the nodes, so that every node is met through
    // its only handle, and one level deeper: the walk meets x, then y, then z.
    {"R takes (x, Q), Q takes (y, P), P takes (z); only the trees hold the nodes",
     [] {
       Assembly a;
       auto p = a.labels.add("P", closure("p", {a.labels.add("z", realData())}, false));
       auto q =
           a.labels.add("Q", closure("q", {a.labels.add("y", realData()), std::move(p)}, true));
       // No local handle outlives the lambda: once it returns, R is held by a.roots alone and each
       // other node by the one input that takes it.
       a.roots = {
           a.labels.add("R", closure("r", {a.labels.add("x", realData()), std::move(q)}, true))};
       a.closures = {"P", "Q", "R"};
       a.dataInputs = {"z", "y", "x"};
       a.outputs = {"Q", "R"};
       return a;
     }},
    // With every node held twice, looked up in the table: x, met first by R, takes the place
    // of its first use, by P.
    {"R takes (x, Q), Q takes (y, P), P takes (z, x); every node held twice",
     [] {
       Assembly a;
       const auto x = a.labels.add("x", realData());
       const auto y = a.labels.add("y", realData());
       const auto z = a.labels.add("z", realData());
       const auto p = a.labels.add("P", closure("p", {z, x}, false));
       const auto q = a.labels.add("Q", closure("q", {y, p}, false));
       const auto r = a.labels.add("R", closure("r", {x, q}, true));
       a.roots = {r};
       a.closures = {"P", "Q", "R"};
       a.dataInputs = {"z", "x", "y"};
       a.outputs = {"R"};
       return a;
     }},
    {"roots Q, T; P takes (x, y), Q takes (P, 3), T takes (P, x)",
     [] {
       Assembly a;
       const auto x = a.labels.add("x", realData());
       const auto y = a.labels.add("y", realData());
       const auto p = a.labels.add("P", closure("p", {x, y}, false));
       const auto q = a.labels.add("Q", closure("q", {p, gc::Literal::build(3)}, true));
       const auto t = a.labels.add("T", closure("t", {p, x}, true));
       a.roots = {q, t};
       // Q brings P and itself; T finds P listed and adds only itself. The literal 3 enters no
       // list.
       a.closures = {"P", "Q", "T"};
       a.dataInputs = {"x", "y"};
       a.outputs = {"Q", "T"};
       return a;
     }},
    {"roots Q, P; P takes (x), Q takes (P, P)",
     [] {
       Assembly a;
       const auto x = a.labels.add("x", realData());
       const auto p = a.labels.add("P", closure("p", {x}, true));
       const auto q = a.labels.add("Q", closure("q", {p, p}, false));
       a.roots = {q, p};
       a.closures = {"P", "Q"};
       a.dataInputs = {"x"};
       // Q is a root but carries no output flag, so it is missing here: outputs are chosen by the
       // flag, not by being a root.
       a.outputs = {"P"};
       return a;
     }},
    {"roots R, R; R takes (x, x)",
     [] {
       Assembly a;
       const auto x = a.labels.add("x", realData());
       const auto r = a.labels.add("R", closure("r", {x, x}, true));
       // The repeated root is listed once. With two entries this row skips the one-root
       // constructor.
       a.roots = {r, r};
       a.closures = {"R"};
       a.dataInputs = {"x"};
       a.outputs = {"R"};
       return a;
     }},
};

TEST(SimpleFunction, CollectsTheWorkedExamples) {
  for (const Example& example : kExamples) {
    SCOPED_TRACE(example.description);
    const Assembly assembly = example.build();
    expectLists(assembly, gc::SimpleFunction(assembly.roots));
    if (assembly.roots.size() == 1) {
      SCOPED_TRACE("one-root constructor");
      // The labels know the addresses of one tree only, so the second function is compared with
      // the expectations built along with its own nodes.
      const Assembly again = example.build();
      expectLists(again, gc::SimpleFunction(again.roots.front()));
    }
  }
}

// Enough shared nodes that the table of nodes met outgrows its own slots and grows on the heap:
// closure k takes closure k - 1, closure k - 2 and Data k % 7, so every node has several handles.
TEST(SimpleFunction, ManySharedNodesAreEachListedOnceInOrder) {
  std::vector<DataHandle> data;
  for (int k = 0; k < 7; ++k) data.push_back(realData());
  std::vector<ClosureHandle> closures;
  for (std::size_t k = 0; k < 300; ++k) {
    std::vector<gc::Input> inputs;
    if (k >= 1) inputs.emplace_back(closures[k - 1]);
    if (k >= 2) inputs.emplace_back(closures[k - 2]);
    inputs.emplace_back(data[k % 7]);
    closures.push_back(closure("f", inputs, k % 5 == 0));
  }
  // Closure 299 reaches every other one through its k - 1 input, so the second root, closure 150,
  // adds nothing. 299 % 5 is 4, so the first root is no output, and the sixty outputs are closures
  // 0, 5 and so on up to 295.
  const gc::SimpleFunction function(Roots{closures.back(), closures[150]});
  EXPECT_EQ(closures, function.closures) << "each closure after both of its inputs, in build order";
  EXPECT_EQ(data, function.dataInputs) << "Data k first used by closure k";
  std::vector<ClosureHandle> outputs;
  for (std::size_t k = 0; k < closures.size(); k += 5) outputs.push_back(closures[k]);
  EXPECT_EQ(outputs, function.outputs);
}

TEST(SimpleFunction, RootWithLeafInputsOnly) {
  for (const bool isOutput : {true, false}) {
    SCOPED_TRACE(isOutput ? "output" : "not an output");
    Assembly a;
    const auto x = a.labels.add("x", realData());
    const auto y = a.labels.add("y", realData());
    const auto one = gc::Literal::build(1);
    const auto r = a.labels.add("R", closure("r", {one, x, y, one, x}, isOutput));

    const gc::SimpleFunction function(r);

    a.closures = {"R"};
    a.dataInputs = {"x", "y"};
    a.outputs = isOutput ? Names{"R"} : Names{};
    expectLists(a, function);
    EXPECT_EQ(3, one.use_count());  // literals stay in the closure's inputs only
  }
}

TEST(SimpleFunction, ClosureReachedTwiceStandsOnceBeforeAllItsUsers) {
  Assembly a;
  const auto x = a.labels.add("x", realData());
  const auto y = a.labels.add("y", realData());
  const auto p = a.labels.add("P", closure("p", {y}, true));
  const auto q = a.labels.add("Q", closure("q", {p, x}, false));
  const auto s = a.labels.add("S", closure("s", {q, p}, true));
  // S needs Q and Q needs P, so the order is P, Q, S, R, and R's own entries for Q and P add
  // nothing. P is evaluated before Q, so its y is listed before Q's x.
  const auto r = a.labels.add("R", closure("r", {s, q, p, x}, true));

  const gc::SimpleFunction function(r);

  a.closures = {"P", "Q", "S", "R"};
  a.dataInputs = {"y", "x"};
  a.outputs = {"P", "S", "R"};
  expectLists(a, function);
}

TEST(SimpleFunction, EarlierRootsAlreadyListTheirSubClosures) {
  Assembly a;
  const auto x = a.labels.add("x", realData());
  const auto y = a.labels.add("y", realData());
  const auto p = a.labels.add("P", closure("p", {x}, true));
  const auto q = a.labels.add("Q", closure("q", {p}, true));
  // T names y before P, yet P is evaluated first, so P's x leads dataInputs.
  const auto t = a.labels.add("T", closure("t", {y, p}, true));

  // Outputs follow evaluation order, not the order of the roots.
  const gc::SimpleFunction function(Roots{t, q, p, t});

  // T brings P and itself, the second root brings Q, and the last two roots are already listed.
  a.closures = {"P", "T", "Q"};
  a.dataInputs = {"x", "y"};
  a.outputs = {"P", "T", "Q"};
  expectLists(a, function);
}

TEST(SimpleFunction, NoRootsGiveThreeEmptyLists) {
  const gc::SimpleFunction function(Roots{});
  EXPECT_TRUE(function.closures.empty());
  EXPECT_TRUE(function.dataInputs.empty());
  EXPECT_TRUE(function.outputs.empty());
}

TEST(SimpleFunction, TreeWithoutOutputsGivesEmptyOutputs) {
  const auto x = realData();
  const auto p = closure("p", {x}, false);
  const gc::SimpleFunction function(closure("q", {p, x}, false));
  EXPECT_EQ(2u, function.closures.size());
  EXPECT_EQ(1u, function.dataInputs.size());
  EXPECT_TRUE(function.outputs.empty());
}

// Root R = plus(x, S, 3) requiring double real values, where x is int32 data and S a closure of
// double real value over double data y whose own operation requires single values.
struct NeedsConversion {
  // Members are initialised in the order they stand: s reads y, and r reads x and s, so each must
  // come after the nodes it uses.
  DataHandle x = gc::Data::build(gc::hvInt32, gc::hvReal, false);
  DataHandle y = realData();
  // S gives a double value, which R can take as it is, but its own operation wants single where y
  // is double. That S still has no conversion after assembly shows that only the root was touched.
  ClosureHandle s = gc::Closure::build(gc::Operation("s", gc::hvSingle, gc::hvReal),
                                       std::vector<gc::Input>{y}, gc::hvDouble, gc::hvReal, true);
  ClosureHandle r = closure("plus", {x, s, gc::Literal::build(3)}, true);
};

void expectRootNormalised(const NeedsConversion& tree, const gc::SimpleFunction& function) {
  ASSERT_EQ(3u, tree.r->inputs.size());
  const auto cast = closureIn(tree.r->inputs[0]);
  ASSERT_TRUE(cast);
  EXPECT_EQ("cast", cast->operation.name);
  EXPECT_EQ(tree.x.get(), nodeOf(cast->inputs.at(0)));
  EXPECT_FALSE(tree.r->hasOnlyLeafInputs);
  // Only the root is normalised.
  EXPECT_EQ(tree.s.get(), nodeOf(tree.r->inputs[1]));
  EXPECT_EQ(tree.y.get(), nodeOf(tree.s->inputs.at(0)));
  EXPECT_FALSE(tree.s->isSSAForm());

  Labels labels;
  labels.add("x", tree.x);
  labels.add("y", tree.y);
  labels.add("S", tree.s);
  labels.add("R", tree.r);
  // The cast does not exist before the function is assembled, so it can only be labelled now.
  // Standing in for x as R's first input, it is evaluated first, which puts it ahead of S and x
  // ahead of y.
  labels.add("cast", cast);
  EXPECT_EQ((Names{"cast", "S", "R"}), labels.of(function.closures));
  EXPECT_EQ((Names{"x", "y"}), labels.of(function.dataInputs));  // x through the cast
  EXPECT_EQ((Names{"S", "R"}), labels.of(function.outputs));
}

TEST(SimpleFunction, OneRootIsNormalisedByEitherConstructor) {
  {
    SCOPED_TRACE("one-root constructor");
    // const covers the handles, not the nodes behind them: the constructor still replaces the
    // first input of the root. Each block therefore builds a tree of its own.
    const NeedsConversion tree;
    expectRootNormalised(tree, gc::SimpleFunction(tree.r));
  }
  {
    SCOPED_TRACE("vector of one root");
    const NeedsConversion tree;
    expectRootNormalised(tree, gc::SimpleFunction(Roots{tree.r}));
  }
}

TEST(SimpleFunction, SeveralRootsAreNotNormalised) {
  const NeedsConversion first;
  const NeedsConversion second;
  const gc::SimpleFunction function(Roots{first.r, second.r});

  for (const NeedsConversion* tree : {&first, &second}) {
    EXPECT_EQ(tree->x.get(), nodeOf(tree->r->inputs[0]));
    EXPECT_FALSE(tree->r->isSSAForm());
  }
  Labels labels;
  labels.add("x1", first.x);
  labels.add("y1", first.y);
  labels.add("S1", first.s);
  labels.add("R1", first.r);
  labels.add("x2", second.x);
  labels.add("y2", second.y);
  labels.add("S2", second.s);
  labels.add("R2", second.r);
  EXPECT_EQ((Names{"S1", "R1", "S2", "R2"}), labels.of(function.closures));
  // Without a cast, x is first used by R itself, after S has used y, so y comes before x in each
  // pair. With one normalised root the order is the reverse.
  EXPECT_EQ((Names{"y1", "x1", "y2", "x2"}), labels.of(function.dataInputs));
  EXPECT_EQ((Names{"S1", "R1", "S2", "R2"}), labels.of(function.outputs));
}

TEST(SimpleFunction, SharesOwnershipOfEveryListedNode) {
  boost::weak_ptr<gc::Closure> root;
  boost::weak_ptr<gc::Closure> sub;
  boost::weak_ptr<gc::Data> data;
  // The locals end with the lambda, so the weak pointers, which add nothing to use_count, then see
  // only the handles kept by the function and the tree.
  auto function = [&] {
    const auto x = realData();
    const auto p = closure("p", {x, x}, false);
    const auto r = closure("r", {p, x}, true);
    root = r;
    sub = p;
    data = x;
    return gc::SimpleFunction(r);
  }();
  // Only the function and the tree hold the nodes now.
  ASSERT_FALSE(root.expired());
  EXPECT_EQ(2, root.use_count());  // closures and outputs
  EXPECT_EQ(2, sub.use_count());   // closures and the root
  EXPECT_EQ(4, data.use_count());  // dataInputs and three entries of the tree

  function.closures.clear();
  // The root's second and last handle goes here; its release frees the sub-closure, and with both
  // gone their three handles to the Data.
  function.outputs.clear();
  EXPECT_TRUE(root.expired());
  EXPECT_TRUE(sub.expired());
  EXPECT_EQ(1, data.use_count());
  function.dataInputs.clear();
  EXPECT_TRUE(data.expired());
}

TEST(SimpleFunction, RejectsAnEmptyRootAndChangesNothing) {
  const NeedsConversion tree;
  const ClosureHandle empty;
  // Braces are needed: written with parentheses, this statement would declare a variable named
  // empty instead of constructing from the handle.
  expectInvalidArgument([&] { gc::SimpleFunction{empty}; }, "");
  expectInvalidArgument([&] { gc::SimpleFunction(Roots{empty}); }, "");

  struct Case {
    Roots roots;
    // Positions count from 0 over the vector as given, repeats included: after S, R, R the empty
    // handle is root 3.
    const char* position;
  };
  {
    // The cases hold handles to tree.r and tree.s, so they live in a block of their own; still
    // alive below, they would raise the use counts checked there.
    const Case cases[] = {
        {{tree.r, empty}, "root 1 "},
        {{empty, tree.r}, "root 0 "},
        {{tree.s, tree.r, tree.r, empty}, "root 3 "},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.position);
      expectInvalidArgument([&] { const gc::SimpleFunction function(c.roots); }, c.position);
    }
  }
  // No handle was kept, and the root that a vector of one would normalise was not touched.
  EXPECT_EQ(tree.x.get(), nodeOf(tree.r->inputs[0]));
  EXPECT_FALSE(tree.r->isSSAForm());
  EXPECT_EQ(1, tree.r.use_count());
  EXPECT_EQ(2, tree.s.use_count());
  EXPECT_EQ(2, tree.x.use_count());
}

TEST(SimpleFunction, RejectsAnInputEmptiedAfterConstruction) {
  struct Case {
    const char* description;
    gc::Input empty;
  };
  const Case cases[] = {{"closure", ClosureHandle()}, {"data", DataHandle()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    const auto x = realData();
    const auto p = closure("p", {x}, false);
    const auto q = closure("q", {p, x}, true);
    const auto r = closure("r", {q}, true);
    // q takes p at 0 and x at 1. which() is the index of the alternative an Input holds, so the
    // empty closure handle replaces p and the empty Data handle replaces x.
    q->inputs[c.empty.which() == 0 ? 0 : 1] = c.empty;
    // Here the empty input lies one level below a root, and with two roots no normalising takes
    // place; the next line makes q itself the single root.
    expectInvalidArgument([&] { gc::SimpleFunction(Roots{r, p}); }, "");
    expectInvalidArgument([&] { gc::SimpleFunction{q}; }, "");
  }
}

}  // namespace
