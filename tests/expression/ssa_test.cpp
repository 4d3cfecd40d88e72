// isSSAForm and ensureSSAForm: which inputs get "cast" and "complex" closures, and what those
// closures look like.
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/expect.hpp"
#include "support/nodes.hpp"

namespace gc = gpucompiler;
using test_support::ClosureHandle;
using test_support::closureIn;
using test_support::data;
using test_support::DataHandle;
using test_support::expectInvalidArgument;
using test_support::nodeOf;

namespace {

// Checks that normalising a closure wraps each input whose class or complexity differs from what
// the operation requires, and leaves matching inputs, the closure's other members and lower
// closures as they were. Tables pair an input factory with the conversions expected around that
// input; one test runs the rows singly, another puts a whole table into one closure. expectChain
// walks the produced closures inwards and compares each with its Conversion. Since ensureSSAForm
// changes the closure in place, the tests keep handles to the original nodes and record earlier
// state before calling it.
ClosureHandle closureWith(gc::hvClassID requiredClass, gc::hvComplexity requiredComplexity,
                          const std::vector<gc::Input>& inputs, bool isOutput = false) {
  return gc::Closure::build(gc::Operation("f", requiredClass, requiredComplexity), inputs,
                            requiredClass, requiredComplexity, isOutput);
}

// A closure whose value has the given class and complexity, over one literal.
ClosureHandle closureOfType(gc::hvClassID resultClass, gc::hvComplexity resultComplexity) {
  // The literal counts as a double real value, which is what "g" requires, so this closure is
  // itself in SSA form whatever result type is asked for. A conversion around it can therefore
  // come only from the result type given here.
  return gc::Closure::build(gc::Operation("g", gc::hvDouble, gc::hvReal),
                            std::vector<gc::Input>{gc::Literal::build(1)}, resultClass,
                            resultComplexity, false);
}

// One inserted conversion closure, as it should be.
struct Conversion {
  std::string name;
  // The required pair describes the value going into the conversion and the result pair the value
  // coming out. The required pair has to equal the type of the wrapped node, or the conversion
  // would not be in SSA form itself.
  gc::hvClassID requiredClass;
  gc::hvComplexity requiredComplexity;
  gc::hvClassID resultClass;
  gc::hvComplexity resultComplexity;
};

// A cast changes the class alone, so one complexity serves as both the required and the result
// complexity. For example, cast(hvInt32, hvComplex, hvSingle) expects int32 complex in and single
// complex out.
Conversion cast(gc::hvClassID from, gc::hvComplexity complexity, gc::hvClassID to) {
  return {"cast", from, complexity, to, complexity};
}
// The class is the one after any cast, because the cast sits inside. For int32 complex data under
// a single real operation the inner cast yields single complex, so this conversion is listed with
// hvSingle and not hvInt32.
Conversion complexTo(gc::hvClassID classID, gc::hvComplexity from, gc::hvComplexity to) {
  return {"complex", classID, from, classID, to};
}

// Gives the flag a conversion around this input must carry. A conversion has just one input, so
// its flag is that input's own, and the same value holds at every depth of a chain.
bool allDataFlaggedOf(const gc::Input& input) {
  if (const auto closure = closureIn(input)) return closure->allDataFlagged;
  if (const auto* leaf = boost::get<DataHandle>(&input)) return (*leaf)->flag;
  return true;  // a literal
}

// Follows the conversion chain at `entry`, outermost first, and checks that it ends at the very
// node `original` was.
void expectChain(const gc::Input& entry, const std::vector<Conversion>& chain,
                 const gc::Input& original) {
  // Points into the inputs of the closures being walked. The local handle of each step ends with
  // its iteration, but the pointer stays valid because the entry owns the whole chain. With an
  // empty chain the loop is skipped and the entry itself must be the original node.
  const gc::Input* at = &entry;
  for (std::size_t depth = 0; depth < chain.size(); ++depth) {
    SCOPED_TRACE(testing::Message() << "conversion " << depth << " from the outside");
    const Conversion& expected = chain[depth];
    const ClosureHandle conversion = closureIn(*at);
    // A failed ASSERT leaves only this function, not the test that called it. It must come before
    // the reads below, which would otherwise go through an empty handle.
    ASSERT_TRUE(conversion) << "no conversion closure";
    EXPECT_EQ(expected.name, conversion->operation.name);
    EXPECT_EQ(expected.requiredClass, conversion->operation.requiredClass);
    EXPECT_EQ(expected.requiredComplexity, conversion->operation.requiredComplexity);
    EXPECT_EQ(expected.resultClass, conversion->resultClass);
    EXPECT_EQ(expected.resultComplexity, conversion->resultComplexity);
    EXPECT_FALSE(conversion->isOutput);
    EXPECT_TRUE(conversion->isSSAForm());
    ASSERT_EQ(1u, conversion->inputs.size());
    const bool onOriginal = depth + 1 == chain.size();
    // Only the innermost conversion can have a leaf as its input, and only if the original is not
    // a closure (which() is 0 for closures). For int32 complex data under single real, the outer
    // "complex" expects false since it holds the cast, and the inner "cast" expects true.
    EXPECT_EQ(onOriginal && original.which() != 0, conversion->hasOnlyLeafInputs);
    EXPECT_EQ(allDataFlaggedOf(original), conversion->allDataFlagged);
    at = &conversion->inputs[0];
  }
  EXPECT_EQ(original.which(), at->which());
  EXPECT_EQ(nodeOf(original), nodeOf(*at)) << "the chain does not end at the original node";
}

struct Row {
  const char* description;
  // A factory rather than a stored node: each call builds a new input, so no node is shared
  // between runs of a row.
  std::function<gc::Input()> input;
  std::vector<Conversion> chain;  // outermost first; empty when the entry stays
};

// Operations that require class single and real values.
std::vector<Row> singleRealRows() {
  // A literal has class double and complexity real, so here it needs a cast but no complexity
  // conversion. Where both differ, the complexity conversion is listed first because the cast is
  // applied to the node first. The unflagged row shows that the flag has no say in whether an
  // input is converted.
  return {
      {"single real data", [] { return gc::Input(data(gc::hvSingle, gc::hvReal)); }, {}},
      {"double real data",
       [] { return gc::Input(data(gc::hvDouble, gc::hvReal)); },
       {cast(gc::hvDouble, gc::hvReal, gc::hvSingle)}},
      {"literal",
       [] { return gc::Input(gc::Literal::build(0.5)); },
       {cast(gc::hvDouble, gc::hvReal, gc::hvSingle)}},
      {"single complex data",
       [] { return gc::Input(data(gc::hvSingle, gc::hvComplex)); },
       {complexTo(gc::hvSingle, gc::hvComplex, gc::hvReal)}},
      {"int32 complex data",
       [] { return gc::Input(data(gc::hvInt32, gc::hvComplex)); },
       {complexTo(gc::hvSingle, gc::hvComplex, gc::hvReal),
        cast(gc::hvInt32, gc::hvComplex, gc::hvSingle)}},
      {"closure of single real value",
       [] { return gc::Input(closureOfType(gc::hvSingle, gc::hvReal)); },
       {}},
      {"unflagged double data",
       [] { return gc::Input(data(gc::hvDouble, gc::hvReal, false)); },
       {cast(gc::hvDouble, gc::hvReal, gc::hvSingle)}},
      {"closure of uint8 complex value",
       [] { return gc::Input(closureOfType(gc::hvUInt8, gc::hvComplex)); },
       {complexTo(gc::hvSingle, gc::hvComplex, gc::hvReal),
        cast(gc::hvUInt8, gc::hvComplex, gc::hvSingle)}},
      {"unnamed class",
       [] { return gc::Input(data(static_cast<gc::hvClassID>(0), gc::hvReal)); },
       {cast(static_cast<gc::hvClassID>(0), gc::hvReal, gc::hvSingle)}},
  };
}

// Operations that require class double and complex values.
std::vector<Row> doubleComplexRows() {
  // The literal already has the right class here, so only its complexity is converted. Logical
  // real data needs both steps: the cast gives double real, and the outer closure turns that into
  // double complex.
  return {
      {"literal",
       [] { return gc::Input(gc::Literal::build(2)); },
       {complexTo(gc::hvDouble, gc::hvReal, gc::hvComplex)}},
      {"double complex data", [] { return gc::Input(data(gc::hvDouble, gc::hvComplex)); }, {}},
      // Complexities compare for equality only: another complex value still differs.
      {"double data of complexity 2",
       [] { return gc::Input(data(gc::hvDouble, static_cast<gc::hvComplexity>(2))); },
       {complexTo(gc::hvDouble, static_cast<gc::hvComplexity>(2), gc::hvComplex)}},
      {"logical real data",
       [] { return gc::Input(data(gc::hvLogical, gc::hvReal)); },
       {complexTo(gc::hvDouble, gc::hvReal, gc::hvComplex),
        cast(gc::hvLogical, gc::hvReal, gc::hvDouble)}},
  };
}

struct Requirement {
  const char* description;
  gc::hvClassID classID;
  gc::hvComplexity complexity;
  std::vector<Row> rows;
};

std::vector<Requirement> requirements() {
  return {{"single, real", gc::hvSingle, gc::hvReal, singleRealRows()},
          {"double, complex", gc::hvDouble, gc::hvComplex, doubleComplexRows()}};
}

TEST(EnsureSSAForm, ConvertsEachKindOfInputAlone) {
  for (const Requirement& requirement : requirements()) {
    for (const Row& row : requirement.rows) {
      SCOPED_TRACE(testing::Message()
                   << "requires " << requirement.description << "; " << row.description);
      const gc::Input original = row.input();
      const auto closure = closureWith(requirement.classID, requirement.complexity, {original});
      // Has to be read before the call, because inserting a conversion turns the flag false.
      // Double data under single real starts as true and ends as false, while a matching closure
      // input is false both before and after.
      const bool leafOnly = closure->hasOnlyLeafInputs;
      EXPECT_EQ(row.chain.empty(), closure->isSSAForm());

      closure->ensureSSAForm();

      EXPECT_TRUE(closure->isSSAForm());
      ASSERT_EQ(1u, closure->inputs.size());
      expectChain(closure->inputs[0], row.chain, original);
      EXPECT_EQ(leafOnly && row.chain.empty(), closure->hasOnlyLeafInputs);
    }
  }
}

TEST(EnsureSSAForm, ConvertsEveryPositionOfOneClosureOnItsOwn) {
  for (const Requirement& requirement : requirements()) {
    SCOPED_TRACE(requirement.description);
    std::vector<gc::Input> originals;
    for (const Row& row : requirement.rows) originals.push_back(row.input());
    // The closure is an output here, yet expectChain still requires isOutput to be false on each
    // conversion, so the mark must not pass to inserted closures.
    const auto closure = closureWith(requirement.classID, requirement.complexity, originals, true);

    closure->ensureSSAForm();

    EXPECT_TRUE(closure->isSSAForm());
    ASSERT_EQ(originals.size(), closure->inputs.size());
    for (std::size_t i = 0; i < originals.size(); ++i) {
      SCOPED_TRACE(requirement.rows[i].description);
      expectChain(closure->inputs[i], requirement.rows[i].chain, originals[i]);
    }
    // Both tables hold leaves that need converting, so the flag must be false for each. The double
    // complex table has nothing but leaves, so there the change comes from the conversions alone.
    EXPECT_FALSE(closure->hasOnlyLeafInputs);
  }
}

TEST(EnsureSSAForm, LeavesTheClosuresOwnMembersAlone) {
  const auto x = data(gc::hvInt8, gc::hvComplex, false);
  // The required type (double real) and the result type (uint16 complex) differ on purpose.
  // Normalisation converts inputs to the required type and must leave the declared result alone.
  // Of the inputs, x needs both conversions and the literal needs none.
  const auto closure = gc::Closure::build(gc::Operation("times", gc::hvDouble, gc::hvReal),
                                          std::vector<gc::Input>{x, gc::Literal::build(3)},
                                          gc::hvUInt16, gc::hvComplex, true);
  // Makes sure the flag starts as false because of the unflagged x; otherwise the later check
  // could not show that the conversions preserve it.
  ASSERT_FALSE(closure->allDataFlagged);

  closure->ensureSSAForm();

  EXPECT_EQ("times", closure->operation.name);
  EXPECT_EQ(gc::hvDouble, closure->operation.requiredClass);
  EXPECT_EQ(gc::hvReal, closure->operation.requiredComplexity);
  EXPECT_EQ(2u, closure->inputs.size());
  EXPECT_EQ(gc::hvUInt16, closure->resultClass);
  EXPECT_EQ(gc::hvComplex, closure->resultComplexity);
  EXPECT_FALSE(closure->allDataFlagged);
  EXPECT_TRUE(closure->isOutput);
  // The converted data is unchanged and now held by the cast instead of the closure.
  EXPECT_EQ(gc::hvInt8, x->classID);
  EXPECT_EQ(gc::hvComplex, x->complexity);
  EXPECT_EQ(2, x.use_count());
}

TEST(EnsureSSAForm, ClosureWithoutInputsIsInSSAFormAndStaysAsItIs) {
  const auto closure = closureWith(gc::hvSingle, gc::hvComplex, {});
  EXPECT_TRUE(closure->isSSAForm());
  closure->ensureSSAForm();
  EXPECT_TRUE(closure->inputs.empty());
  // With no inputs there is no closure among them, so the flag is true, just as the SSA check
  // holds for an empty list.
  EXPECT_TRUE(closure->hasOnlyLeafInputs);
}

TEST(EnsureSSAForm, MatchingInputsKeepTheirHandlesAndTheLeafFlag) {
  const auto x = data(gc::hvDouble, gc::hvReal);
  const auto one = gc::Literal::build(1);
  const auto leafOnly = closureWith(gc::hvDouble, gc::hvReal, {x, one, x});
  const auto sub = closureOfType(gc::hvDouble, gc::hvReal);
  const auto withSub = closureWith(gc::hvDouble, gc::hvReal, {sub, x});

  leafOnly->ensureSSAForm();
  withSub->ensureSSAForm();

  EXPECT_TRUE(leafOnly->hasOnlyLeafInputs);
  EXPECT_EQ(x.get(), nodeOf(leafOnly->inputs[0]));
  EXPECT_EQ(one.get(), nodeOf(leafOnly->inputs[1]));
  EXPECT_EQ(x.get(), nodeOf(leafOnly->inputs[2]));
  EXPECT_FALSE(withSub->hasOnlyLeafInputs);
  EXPECT_EQ(sub.get(), nodeOf(withSub->inputs[0]));
  EXPECT_EQ(x.get(), nodeOf(withSub->inputs[1]));
  // The four are the local handle, two positions in leafOnly and one in withSub. A higher count
  // would mean that normalisation kept an extra reference to a matching input.
  EXPECT_EQ(4, x.use_count());
  EXPECT_EQ(2, sub.use_count());
}

TEST(EnsureSSAForm, OneNodeAtTwoPositionsGetsTwoChains) {
  const auto x = data(gc::hvDouble, gc::hvReal);
  const auto closure = closureWith(gc::hvSingle, gc::hvReal, {x, x, x});

  closure->ensureSSAForm();

  const auto first = closureIn(closure->inputs[0]);
  const auto second = closureIn(closure->inputs[1]);
  const auto third = closureIn(closure->inputs[2]);
  ASSERT_TRUE(first && second && third);
  EXPECT_NE(first.get(), second.get());
  EXPECT_NE(second.get(), third.get());
  // All three pairs are compared because the first two checks alone would still allow the first
  // and third positions to share one cast.
  EXPECT_NE(first.get(), third.get());
  for (const auto& conversion : {first, second, third}) {
    EXPECT_EQ("cast", conversion->operation.name);
    ASSERT_EQ(1u, conversion->inputs.size());
    EXPECT_EQ(x.get(), nodeOf(conversion->inputs[0]));
  }
  EXPECT_EQ(4, x.use_count());  // this test and one per cast; the closure holds x no more
}

TEST(EnsureSSAForm, OtherUsersOfAConvertedNodeStillHoldItDirectly) {
  const auto x = data(gc::hvInt32, gc::hvReal);
  const auto sub = closureOfType(gc::hvDouble, gc::hvReal);
  // This closure shares both nodes with the converted one. It requires int32 real, so x matches
  // but the double sub does not, and it must still be out of SSA form after the other closure is
  // normalised.
  const auto other = closureWith(gc::hvInt32, gc::hvReal, {x, sub});
  const auto converted = closureWith(gc::hvSingle, gc::hvReal, {x, sub});

  converted->ensureSSAForm();

  EXPECT_EQ(x.get(), nodeOf(other->inputs[0]));
  EXPECT_EQ(sub.get(), nodeOf(other->inputs[1]));
  EXPECT_FALSE(other->isSSAForm());
  expectChain(converted->inputs[0], {cast(gc::hvInt32, gc::hvReal, gc::hvSingle)}, x);
  expectChain(converted->inputs[1], {cast(gc::hvDouble, gc::hvReal, gc::hvSingle)}, sub);
}

TEST(EnsureSSAForm, LeavesSubClosuresAsTheyAre) {
  const auto x = data(gc::hvInt8, gc::hvComplex);
  const auto one = gc::Literal::build(1);
  // Neither sub's inputs match sub's operation; sub's value matches the parent, lower's not.
  const auto sub =
      gc::Closure::build(gc::Operation("f", gc::hvSingle, gc::hvReal),
                         std::vector<gc::Input>{x, one}, gc::hvDouble, gc::hvReal, false);
  const auto lower = gc::Closure::build(gc::Operation("f", gc::hvSingle, gc::hvReal),
                                        std::vector<gc::Input>{x}, gc::hvInt16, gc::hvReal, false);
  const auto parent = closureWith(gc::hvDouble, gc::hvReal, {sub, lower});
  // Confirms that sub starts with inputs its operation does not accept. Without this, finding it
  // unconverted afterwards would not show that normalisation stops at the parent's direct inputs.
  ASSERT_FALSE(sub->isSSAForm());

  parent->ensureSSAForm();

  EXPECT_TRUE(parent->isSSAForm());
  EXPECT_EQ(sub.get(), nodeOf(parent->inputs[0]));
  expectChain(parent->inputs[1], {cast(gc::hvInt16, gc::hvReal, gc::hvDouble)}, lower);
  for (const auto& untouched : {sub, lower}) {
    EXPECT_FALSE(untouched->isSSAForm());
    // Would be false if x had been wrapped in place, since a conversion is a closure and not a
    // leaf.
    EXPECT_TRUE(untouched->hasOnlyLeafInputs);
    EXPECT_EQ(x.get(), nodeOf(untouched->inputs[0]));
  }
  EXPECT_EQ(2u, sub->inputs.size());
  EXPECT_EQ(one.get(), nodeOf(sub->inputs[1]));
}

TEST(EnsureSSAForm, SecondCallChangesNothing) {
  const auto x = data(gc::hvInt32, gc::hvComplex);
  const auto y = data(gc::hvSingle, gc::hvReal);
  const auto closure =
      closureWith(gc::hvSingle, gc::hvReal,
                  {x, y, gc::Literal::build(4), closureOfType(gc::hvDouble, gc::hvComplex)});
  closure->ensureSSAForm();
  std::vector<const void*> once;
  for (const gc::Input& entry : closure->inputs) once.push_back(nodeOf(entry));
  // Taken after the first call, when x is held by the local handle and its one cast. The second
  // call must add no further holder.
  const long xReferences = x.use_count();

  closure->ensureSSAForm();

  std::vector<const void*> twice;
  for (const gc::Input& entry : closure->inputs) twice.push_back(nodeOf(entry));
  EXPECT_EQ(once, twice);
  EXPECT_EQ(y.get(), twice[1]);
  EXPECT_EQ(xReferences, x.use_count());
  // The conversions themselves were not wrapped again.
  expectChain(closure->inputs[0],
              {complexTo(gc::hvSingle, gc::hvComplex, gc::hvReal),
               cast(gc::hvInt32, gc::hvComplex, gc::hvSingle)},
              x);
}

TEST(IsSSAForm, LooksOnlyAtTheDirectInputsClassAndComplexity) {
  struct Case {
    const char* description;
    std::function<ClosureHandle()> closure;
    bool expected;
  };
  const Case cases[] = {
      {"literal under double real",
       [] { return closureWith(gc::hvDouble, gc::hvReal, {gc::Literal::build(7)}); }, true},
      {"literal under double complex",
       [] { return closureWith(gc::hvDouble, gc::hvComplex, {gc::Literal::build(7)}); }, false},
      {"class differs in the last input",
       [] {
         // The first input matches and only the second differs, so a check that stopped at the
         // first match would give the wrong answer.
         return closureWith(gc::hvInt64, gc::hvReal,
                            {data(gc::hvInt64, gc::hvReal), data(gc::hvUInt64, gc::hvReal)});
       },
       false},
      {"complexity differs",
       [] { return closureWith(gc::hvInt64, gc::hvReal, {data(gc::hvInt64, gc::hvComplex)}); },
       false},
      {"sub-closure counts by its result, not its inputs",
       [] {
         // This closure is not in SSA form itself: it requires single complex but gets logical
         // real. Its int8 real result is what the parent requires, so the parent's answer is still
         // true.
         const auto sub =
             gc::Closure::build(gc::Operation("f", gc::hvSingle, gc::hvComplex),
                                std::vector<gc::Input>{data(gc::hvLogical, gc::hvReal)}, gc::hvInt8,
                                gc::hvReal, false);
         return closureWith(gc::hvInt8, gc::hvReal, {sub});
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(c.expected, c.closure()->isSSAForm());
  }
}

TEST(EnsureSSAForm, RejectsAnInputEmptiedAfterConstruction) {
  const auto closure = closureWith(gc::hvSingle, gc::hvReal, {data(gc::hvSingle, gc::hvReal)});
  // The entry is replaced after building because Closure::build rejects empty handles. The variant
  // still holds the data alternative, now with a null handle, and both calls below must report it
  // as an invalid argument instead of reading through it.
  closure->inputs[0] = DataHandle();
  expectInvalidArgument([&] { closure->isSSAForm(); }, "");
  expectInvalidArgument([&] { closure->ensureSSAForm(); }, "");
}

}  // namespace
