// Leaves, inputs and their queries; closures, their flags, sharing and release.
#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/weak_ptr.hpp>
#include <gtest/gtest.h>

#include "support/expect.hpp"
#include "support/nodes.hpp"

namespace gc = gpucompiler;
using test_support::ClosureHandle;
using test_support::DataHandle;
using test_support::expectInvalidArgument;
using test_support::LiteralHandle;
using test_support::nodeOf;

namespace {

// Shared by most tests below as a filler operation. Its required class and complexity need not
// match the inputs, since building a closure does not compare them.
const gc::Operation kPlus("plus", gc::hvDouble, gc::hvReal);

// Goes through the list form of build even for one input; the single-input form has its own test.
ClosureHandle closureOn(const std::vector<gc::Input>& inputs, bool isOutput = false) {
  return gc::Closure::build(kPlus, inputs, gc::hvDouble, gc::hvReal, isOutput);
}

// --- Leaves and queries ---------------------------------------------------------------------

TEST(Data, KeepsEveryClassAndComplexityUnchanged) {
  // Class and complexity are plain integers so that rows can hold values outside the named ones,
  // such as -7 or the int32 limits.
  struct Row {
    std::int32_t classID;
    std::int32_t complexity;
    bool flag;
  };
  const Row rows[] = {
      {6, 0, true},
      {0, 0, false},  // no type name: passes through
      {3, 1, true},
      {15, 2, false},  // another complex value
      {16, 0, true},
      {-1, -7, true},
      {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min(), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message()
                 << "class " << row.classID << ", complexity " << row.complexity);
    const auto data = gc::Data::build(static_cast<gc::hvClassID>(row.classID),
                                      static_cast<gc::hvComplexity>(row.complexity), row.flag);
    ASSERT_TRUE(data);
    EXPECT_EQ(row.classID, data->classID);
    EXPECT_EQ(row.complexity, data->complexity);
    EXPECT_EQ(row.flag, data->flag);
    // The returned handle is the only owner, so the node goes away with it unless an Input or a
    // closure takes a share.
    EXPECT_EQ(1, data.use_count());

    // The queries take an Input, so the handle is wrapped first; they must report the same raw
    // values as the node's own fields.
    const gc::Input input = data;
    EXPECT_TRUE(gc::inputIsData(input));
    EXPECT_EQ(row.classID, gc::getInputClass(input));
    EXPECT_EQ(row.complexity, gc::getInputComplexity(input));
  }
}

TEST(Data, EqualArgumentsGiveDistinctNodes) {
  const auto a = gc::Data::build(gc::hvSingle, gc::hvReal, true);
  const auto b = gc::Data::build(gc::hvSingle, gc::hvReal, true);
  // Nodes are not pooled by value: identity is the address, and sharing happens only when a caller
  // passes the same handle again.
  EXPECT_NE(a.get(), b.get());
}

TEST(Literal, CountsAsRealDoubleWhateverItsValue) {
  const double values[] = {0.0,
                           -0.0,
                           -2.5,
                           1e308,
                           std::numeric_limits<double>::denorm_min(),
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()};
  for (const double value : values) {
    SCOPED_TRACE(testing::Message() << "value " << value);
    const auto literal = gc::Literal::build(value);
    ASSERT_TRUE(literal);
    // NaN compares unequal to itself, so it needs isnan in place of EXPECT_EQ.
    if (std::isnan(value)) {
      EXPECT_TRUE(std::isnan(literal->value));
    } else {
      EXPECT_EQ(value, literal->value);
      // 0.0 and -0.0 compare equal, so only the sign bit shows that the negative zero was kept.
      EXPECT_EQ(std::signbit(value), std::signbit(literal->value));
    }
    const gc::Input input = literal;
    EXPECT_FALSE(gc::inputIsData(input));
    // A literal has no class of its own to report; the queries answer double and real even for
    // infinity or NaN.
    EXPECT_EQ(gc::hvDouble, gc::getInputClass(input));
    EXPECT_EQ(gc::hvReal, gc::getInputComplexity(input));
  }
}

TEST(Input, AlternativesStandInTheHostsOrder) {
  const auto x = gc::Data::build(gc::hvDouble, gc::hvReal, true);
  // which() gives the position in the variant: 0 for a closure, 1 for data, 2 for a literal.
  // Reordering the alternatives would change these numbers for code that relies on them.
  EXPECT_EQ(0, gc::Input(closureOn({x})).which());
  EXPECT_EQ(1, gc::Input(x).which());
  EXPECT_EQ(2, gc::Input(gc::Literal::build(1)).which());
}

TEST(Input, CopySharesTheNode) {
  const auto x = gc::Data::build(gc::hvDouble, gc::hvReal, true);
  const gc::Input first = x;
  const gc::Input second = first;
  EXPECT_EQ(x.get(), nodeOf(second));
  // The three owners are x, first and second: copying an Input adds a reference and does not clone
  // the node.
  EXPECT_EQ(3, x.use_count());
}

TEST(Input, ClosureReportsItsOwnClassAndComplexityNotThoseOfItsInputs) {
  const auto x = gc::Data::build(gc::hvDouble, gc::hvReal, true);
  // Neither the operation nor the input has class 9 or complexity 1.
  const auto closure = gc::Closure::build(kPlus, std::vector<gc::Input>{x, gc::Literal::build(2)},
                                          gc::hvUInt8, gc::hvComplex, false);
  const gc::Input input = closure;
  EXPECT_FALSE(gc::inputIsData(input));
  EXPECT_EQ(gc::hvUInt8, gc::getInputClass(input));
  EXPECT_EQ(gc::hvComplex, gc::getInputComplexity(input));

  // Values such as 42 and -3 pass through a closure unchanged, just as they do through a data
  // node.
  const auto unknown =
      gc::Closure::build(kPlus, std::vector<gc::Input>{x}, static_cast<gc::hvClassID>(42),
                         static_cast<gc::hvComplexity>(-3), false);
  EXPECT_EQ(42, gc::getInputClass(unknown));
  EXPECT_EQ(-3, gc::getInputComplexity(unknown));
}

TEST(InputQueries, RejectAnEmptyHandleOfEachKind) {
  // A default-constructed handle is null, yet its type still selects the alternative, so the
  // variant itself holds a value and only the pointer inside is empty.
  const gc::Input empties[] = {ClosureHandle(), DataHandle(), LiteralHandle()};
  for (const gc::Input& empty : empties) {
    SCOPED_TRACE(testing::Message() << "alternative " << empty.which());
    expectInvalidArgument([&] { gc::inputIsData(empty); }, "");
    expectInvalidArgument([&] { gc::getInputClass(empty); }, "");
    expectInvalidArgument([&] { gc::getInputComplexity(empty); }, "");
  }
  // The same call is checked for two texts: the name of the query that failed and the reason.
  const auto complexityOfEmpty = [] { gc::getInputComplexity(DataHandle()); };
  expectInvalidArgument(complexityOfEmpty, "getInputComplexity");
  expectInvalidArgument(complexityOfEmpty, "empty handle");
}

// --- Closure construction -------------------------------------------------------------------

TEST(Closure, CopiesTheOperationTheInputsAndTheArguments) {
  gc::Operation operation("times", gc::hvSingle, gc::hvComplex);
  const auto x = gc::Data::build(gc::hvSingle, gc::hvComplex, true);
  const auto two = gc::Literal::build(2);
  // The list adds one reference to each node, on top of the handles x and two.
  std::vector<gc::Input> inputs{x, two};

  const auto closure = gc::Closure::build(operation, inputs, gc::hvInt16, gc::hvReal, true);
  // The caller's values may change afterwards; the closure keeps its copies.
  operation.name = "changed";
  operation.requiredClass = gc::hvLogical;
  // Clearing drops the list's references, so the counts of 2 below come from this test's handle
  // and the closure's own copy of the input.
  inputs.clear();

  EXPECT_EQ("times", closure->operation.name);
  EXPECT_EQ(gc::hvSingle, closure->operation.requiredClass);
  EXPECT_EQ(gc::hvComplex, closure->operation.requiredComplexity);
  ASSERT_EQ(2u, closure->inputs.size());
  EXPECT_EQ(x.get(), nodeOf(closure->inputs[0]));
  EXPECT_EQ(two.get(), nodeOf(closure->inputs[1]));
  EXPECT_EQ(gc::hvInt16, closure->resultClass);
  EXPECT_EQ(gc::hvReal, closure->resultComplexity);
  EXPECT_TRUE(closure->isOutput);
  EXPECT_EQ(1, closure.use_count());
  EXPECT_EQ(2, x.use_count());
  EXPECT_EQ(2, two.use_count());
}

TEST(Closure, ConstructorAndBuildAgree) {
  // Unflagged data together with a closure input makes both derived flags false, so the loop below
  // also compares values that differ from the plain all-true case.
  const auto x = gc::Data::build(gc::hvDouble, gc::hvReal, false);
  const auto sub = closureOn({gc::Literal::build(1)});
  const std::vector<gc::Input> inputs{sub, x};
  // This closure is a local object without a shared handle. It holds references to its inputs just
  // as the built one does.
  const gc::Closure local(kPlus, inputs, gc::hvSingle, gc::hvComplex, true);
  const auto built = gc::Closure::build(kPlus, inputs, gc::hvSingle, gc::hvComplex, true);

  // The list type is spelled out because the two pointers differ in constness, which would leave
  // the element type impossible to deduce.
  for (const gc::Closure* closure :
       std::initializer_list<const gc::Closure*>{&local, built.get()}) {
    EXPECT_EQ("plus", closure->operation.name);
    ASSERT_EQ(2u, closure->inputs.size());
    EXPECT_EQ(sub.get(), nodeOf(closure->inputs[0]));
    EXPECT_EQ(x.get(), nodeOf(closure->inputs[1]));
    EXPECT_FALSE(closure->hasOnlyLeafInputs);
    EXPECT_EQ(gc::hvSingle, closure->resultClass);
    EXPECT_EQ(gc::hvComplex, closure->resultComplexity);
    EXPECT_FALSE(closure->allDataFlagged);
    EXPECT_TRUE(closure->isOutput);
  }
  EXPECT_EQ(4, x.use_count());  // this test's handle, the list and the two closures
}

// One case for the derived flags. The inputs come from a function, so a row creates its nodes only
// when the loop reaches it.
struct FlagRow {
  const char* description;
  std::function<std::vector<gc::Input>()> inputs;
  // False as soon as one direct input is a closure; data and literals both count as leaves.
  bool hasOnlyLeafInputs;
  // Combines the flags of direct data inputs with the same field of direct closure inputs.
  // Literals have no influence on it.
  bool allDataFlagged;
};

DataHandle flagged() { return gc::Data::build(gc::hvDouble, gc::hvReal, true); }
DataHandle unflagged() { return gc::Data::build(gc::hvDouble, gc::hvReal, false); }
LiteralHandle literal() { return gc::Literal::build(1); }

TEST(Closure, DerivesItsTwoFlagsFromItsDirectInputs) {
  // With no inputs nothing can make either flag false, so both are true.
  const FlagRow rows[] = {
      {"no inputs", [] { return std::vector<gc::Input>{}; }, true, true},
      {"literals only",
       [] {
         return std::vector<gc::Input>{literal(), literal()};
       },
       true, true},
      {"flagged data and a literal",
       [] {
         return std::vector<gc::Input>{flagged(), literal(), flagged()};
       },
       true, true},
      {"unflagged data first",
       [] {
         return std::vector<gc::Input>{unflagged(), literal()};
       },
       true, false},
      {"unflagged data last",
       [] {
         // The unflagged node stands last, so a check that looked only at the first data input
         // would wrongly give true.
         return std::vector<gc::Input>{literal(), flagged(), unflagged()};
       },
       true, false},
      {"flagged data, literal, closure over unflagged data",
       [] {
         // Both direct leaves pass; the nested closure alone makes both flags false, the second
         // through its own allDataFlagged.
         return std::vector<gc::Input>{flagged(), literal(), closureOn({unflagged()})};
       },
       false, false},
      {"closure after unflagged data",
       [] {
         // The closure over a literal is itself all flagged, so the data node decides the second
         // flag and the closure the first. A scan that stopped at the unflagged data would miss
         // the closure.
         return std::vector<gc::Input>{unflagged(), closureOn({literal()})};
       },
       false, false},
      {"closure over flagged data and a literal",
       [] {
         // The two flags are independent: a closure input clears the first, while its own true
         // value leaves the second true.
         return std::vector<gc::Input>{closureOn({flagged()}), literal()};
       },
       false, true},
      {"closure over literals only", [] { return std::vector<gc::Input>{closureOn({literal()})}; },
       false, true},
      // The flag of unflagged data passes up through every level.
      {"closure over a closure over unflagged data",
       [] {
         // The innermost closure is false because of its data, the middle one takes that over, and
         // the tested one takes it from the middle. Each level reads only its direct inputs.
         return std::vector<gc::Input>{closureOn({closureOn({unflagged(), literal()})})};
       },
       false, false},
  };
  for (const FlagRow& row : rows) {
    SCOPED_TRACE(row.description);
    const auto closure = closureOn(row.inputs());
    EXPECT_EQ(row.hasOnlyLeafInputs, closure->hasOnlyLeafInputs);
    EXPECT_EQ(row.allDataFlagged, closure->allDataFlagged);
  }
}

TEST(Closure, AcceptsAnythingTheOperationDoesNotRequire) {
  // No check of names, classes, complexities or the number of inputs.
  const auto x = gc::Data::build(gc::hvLogical, gc::hvComplex, true);
  // The operation asks for class 99 and complexity 5, while the inputs are logical data given
  // three times and a literal, and the result class is -4. All of it is stored as given.
  const auto closure = gc::Closure::build(
      gc::Operation("", static_cast<gc::hvClassID>(99), static_cast<gc::hvComplexity>(5)),
      std::vector<gc::Input>{x, x, x, gc::Literal::build(0)}, static_cast<gc::hvClassID>(-4),
      gc::hvReal, false);
  EXPECT_EQ("", closure->operation.name);
  EXPECT_EQ(4u, closure->inputs.size());
  EXPECT_EQ(-4, closure->resultClass);
}

// --- Sharing and reference counts -----------------------------------------------------------

TEST(Closure, NodeGivenTwiceStandsTwiceAndIsReferencedTwice) {
  const auto x = gc::Data::build(gc::hvDouble, gc::hvReal, true);
  const auto sub = closureOn({x});
  const auto closure = closureOn({x, sub, x, sub});
  // Repeated inputs are not merged: position and multiplicity are kept, and each entry owns one
  // reference.
  ASSERT_EQ(4u, closure->inputs.size());
  EXPECT_EQ(x.get(), nodeOf(closure->inputs[0]));
  EXPECT_EQ(sub.get(), nodeOf(closure->inputs[1]));
  EXPECT_EQ(x.get(), nodeOf(closure->inputs[2]));
  EXPECT_EQ(sub.get(), nodeOf(closure->inputs[3]));
  EXPECT_EQ(4, x.use_count());    // this test, sub, and two entries of closure
  EXPECT_EQ(3, sub.use_count());  // this test and two entries of closure
}

TEST(Closure, SingleInputBuildSharesTheNodeAndMatchesTheListForm) {
  const gc::Operation negate("negate", gc::hvSingle, gc::hvComplex);
  const auto x = gc::Data::build(gc::hvSingle, gc::hvComplex, false);
  const gc::Input input = x;

  // An Input argument selects the overload for one input, which must give the same closure as a
  // list with that one entry.
  const auto single = gc::Closure::build(negate, input, gc::hvSingle, gc::hvReal, true);
  // The temporary list is gone: this test's handle, `input` and the one entry.
  EXPECT_EQ(3, x.use_count());
  const auto listed =
      gc::Closure::build(negate, std::vector<gc::Input>{input}, gc::hvSingle, gc::hvReal, true);
  // The second closure adds its own entry to the three references counted above.
  EXPECT_EQ(4, x.use_count());

  // The braced list copies both handles for the duration of the loop; those copies are gone before
  // single's count is checked below.
  for (const auto& closure : {single, listed}) {
    EXPECT_EQ("negate", closure->operation.name);
    EXPECT_EQ(gc::hvSingle, closure->operation.requiredClass);
    EXPECT_EQ(gc::hvComplex, closure->operation.requiredComplexity);
    ASSERT_EQ(1u, closure->inputs.size());
    EXPECT_EQ(x.get(), nodeOf(closure->inputs[0]));
    EXPECT_TRUE(closure->hasOnlyLeafInputs);
    EXPECT_FALSE(closure->allDataFlagged);
    EXPECT_EQ(gc::hvSingle, closure->resultClass);
    EXPECT_EQ(gc::hvReal, closure->resultComplexity);
    EXPECT_TRUE(closure->isOutput);
  }

  const auto onClosure =
      gc::Closure::build(negate, gc::Input(single), gc::hvSingle, gc::hvReal, false);
  EXPECT_FALSE(onClosure->hasOnlyLeafInputs);
  // x is unflagged, so single is not all flagged, and the closure above it inherits that although
  // it has no data input of its own.
  EXPECT_FALSE(onClosure->allDataFlagged);
  // The owners are single itself and the one entry of onClosure; the temporary Input has been
  // destroyed.
  EXPECT_EQ(2, single.use_count());
}

TEST(Closure, ReleasingTheRootFreesUnsharedNodesAndKeepsSharedOnes) {
  const auto shared = gc::Data::build(gc::hvDouble, gc::hvReal, true);
  const auto keptSub = closureOn({shared});
  // Weak pointers observe the nodes without owning them, so they do not affect the counts and can
  // tell afterwards whether a node was freed.
  boost::weak_ptr<gc::Data> privateData;
  boost::weak_ptr<gc::Literal> privateLiteral;
  boost::weak_ptr<gc::Closure> privateSub;
  boost::weak_ptr<gc::Closure> privateSubSub;
  boost::weak_ptr<gc::Closure> root;
  {
    const auto data = gc::Data::build(gc::hvSingle, gc::hvReal, false);
    const auto one = gc::Literal::build(1);
    const auto subSub = closureOn({data, one});
    const auto sub = closureOn({subSub, shared, keptSub});
    // data is used twice inside this graph, here and in subSub, but nothing outside the scope
    // holds it, so it must still be freed.
    const auto top = closureOn({sub, keptSub, data}, true);
    privateData = data;
    privateLiteral = one;
    privateSub = sub;
    privateSubSub = subSub;
    root = top;
    EXPECT_EQ(3, shared.use_count());   // this test, keptSub and sub
    EXPECT_EQ(3, keptSub.use_count());  // this test, sub and top
  }
  // The scope's handles are gone, so the root was the last handle to everything private.
  EXPECT_TRUE(root.expired());
  EXPECT_TRUE(privateSub.expired());
  EXPECT_TRUE(privateSubSub.expired());
  EXPECT_TRUE(privateData.expired());
  EXPECT_TRUE(privateLiteral.expired());
  // The references from sub and top are gone, which leaves this test's handle.
  EXPECT_EQ(1, keptSub.use_count());
  EXPECT_EQ(2, shared.use_count());  // this test and keptSub
  // Releasing the root must not strip the inputs of a closure that somebody else still holds.
  ASSERT_EQ(1u, keptSub->inputs.size());
  EXPECT_EQ(shared.get(), nodeOf(keptSub->inputs[0]));
}

TEST(Closure, ReleasingAClosureLeavesANodeHeldOnlyBelowAnotherClosureAlive) {
  boost::weak_ptr<gc::Closure> deep;
  ClosureHandle other;
  {
    const auto bottom = closureOn({gc::Literal::build(1)});
    const auto middle = closureOn({bottom});
    // top and other share middle, while bottom is owned by middle alone once this scope has ended.
    const auto top = closureOn({middle});
    other = closureOn({middle});  // holds middle, and through it bottom
    deep = bottom;
  }
  // bottom survives through the chain from other to middle to bottom, although no handle refers to
  // it directly.
  ASSERT_FALSE(deep.expired());
  const auto middle = test_support::closureIn(other->inputs[0]);
  ASSERT_TRUE(middle);
  ASSERT_EQ(1u, middle->inputs.size());
  // The address is compared as well, to show that middle still points to the original node.
  EXPECT_EQ(deep.lock().get(), nodeOf(middle->inputs[0]));
}

// A handle a host takes from a weak reference keeps that closure whole: releasing the root frees
// what is above it and leaves it and everything below it as built.
TEST(Closure, AHandleLockedFromAWeakReferenceKeepsItsInputsThroughTheRootsRelease) {
  const auto x = gc::Data::build(gc::hvDouble, gc::hvReal, true);
  boost::weak_ptr<gc::Closure> weakMiddle;
  boost::weak_ptr<gc::Closure> weakAbove;
  boost::weak_ptr<gc::Closure> weakBottom;
  ClosureHandle root;
  {
    const auto bottom = closureOn({x, gc::Literal::build(2)});
    const auto middle = closureOn({bottom, x});
    const auto above = closureOn({middle});
    // The root reaches middle twice, directly and through above, so its release drops two
    // references to the same closure.
    root = closureOn({above, middle}, true);
    weakBottom = bottom;
    weakMiddle = middle;
    weakAbove = above;
  }
  // The lock has to come before the reset: it makes this test an owner of middle, and without it
  // the release would free middle too.
  const ClosureHandle middle = weakMiddle.lock();
  ASSERT_TRUE(middle);
  root.reset();

  EXPECT_TRUE(weakAbove.expired());
  // The entries in root and above are gone, so the locked handle is the only owner left.
  EXPECT_EQ(1, middle.use_count());
  ASSERT_EQ(2u, middle->inputs.size());
  // bottom was not locked before the release; that it can be locked now shows that middle kept it
  // alive.
  const ClosureHandle bottom = weakBottom.lock();
  ASSERT_TRUE(bottom);
  EXPECT_EQ(bottom.get(), nodeOf(middle->inputs[0]));
  EXPECT_EQ(x.get(), nodeOf(middle->inputs[1]));
  ASSERT_EQ(2u, bottom->inputs.size());
  EXPECT_EQ(x.get(), nodeOf(bottom->inputs[0]));
  EXPECT_EQ(3, x.use_count());  // this test, middle and bottom
}

// --- Empty handles --------------------------------------------------------------------------

TEST(Closure, RejectsAnEmptyHandleNamingItsPositionAndKeepsNothing) {
  const auto x = gc::Data::build(gc::hvDouble, gc::hvReal, true);
  const auto sub = closureOn({x});
  const gc::Input empties[] = {ClosureHandle(), DataHandle(), LiteralHandle()};
  for (const gc::Input& empty : empties) {
    SCOPED_TRACE(testing::Message() << "alternative " << empty.which());
    // The empty handle stands between two valid nodes, so the failing position is not 0 and a
    // valid input comes before it.
    const std::vector<gc::Input> inputs{x, empty, sub};
    // The three ways to create a closure go through the same check. The single-input form has one
    // entry, so its empty handle is at position 0, while the lists have theirs at position 1.
    const struct {
      const char* what;
      std::function<void()> call;
      const char* position;
    } rows[] = {
        {"the constructor",
         [&] { const gc::Closure closure(kPlus, inputs, gc::hvDouble, gc::hvReal, false); },
         "input 1 "},
        {"build", [&] { gc::Closure::build(kPlus, inputs, gc::hvDouble, gc::hvReal, false); },
         "input 1 "},
        {"the single-input build",
         [&] { gc::Closure::build(kPlus, empty, gc::hvDouble, gc::hvReal, false); }, "input 0 "},
    };
    for (const auto& row : rows) {
      SCOPED_TRACE(row.what);
      expectInvalidArgument(row.call, row.position);
    }
    // Only the list holds references besides this test's handles; nothing was kept.
    EXPECT_EQ(3, x.use_count());  // this test, sub and the list
    // The two owners are this test's handle and the list. A failed construction must give back
    // whatever it had already copied.
    EXPECT_EQ(2, sub.use_count());
  }
  // The list of each round has been destroyed, so x is held by this test and sub, and sub by this
  // test alone.
  EXPECT_EQ(2, x.use_count());
  EXPECT_EQ(1, sub.use_count());
}

TEST(Closure, NamesTheFirstEmptyPosition) {
  const auto one = gc::Literal::build(1);
  // Positions 3 and 4 are both empty, with handles of different kinds; the error names the lower
  // one.
  const std::vector<gc::Input> inputs{one, one, one, DataHandle(), ClosureHandle()};
  expectInvalidArgument([&] { gc::Closure::build(kPlus, inputs, gc::hvDouble, gc::hvReal, false); },
                        "input 3 ");
  // The owners are this test's handle and the three entries of the list; the rejected build holds
  // none.
  EXPECT_EQ(4, one.use_count());
}

}  // namespace
