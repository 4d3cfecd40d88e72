// Every allocation of every public operation, failed in turn.
//
// Each operation is run with allocation n made to fail, for n = 0, 1, 2, ... until a run
// completes without a fault. After every failed run the test checks that std::bad_alloc reached
// the caller, that the objects are in the state the operation promises on failure, that calling
// it again without a fault gives exactly the result of a run that never failed, and, once the
// run's objects are dropped, that no allocation is left behind. Every operation is exhausted
// twice: with only allocation n failing, and with every allocation from n on failing.
//
// After the tests the program prints, for each operation, how many allocation points were failed.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/variant/get.hpp>
#include <gtest/gtest.h>

#include "allocation_injector.hpp"
#include "codegen/text_writer.hpp"
#include "expression/address_table.hpp"
#include "gpucompiler/gpucompiler.hpp"
#include "trees.hpp"

namespace alloc_failure {
namespace {

using gpucompiler::Closure;
using gpucompiler::CodeBuilderForCPlusPlus;
using gpucompiler::CodeBuilderForCUDA;
using gpucompiler::CodeBuilderForKORVEX;
using gpucompiler::Data;
using gpucompiler::Input;
using gpucompiler::Literal;
using gpucompiler::Operation;
using gpucompiler::SimpleFunction;
using test_support::nodeOf;
using test_support::useCountOf;

// ---- The runner ----------------------------------------------------------------------------

struct Row {
  std::string operation;
  std::uint64_t transientPoints = 0;
  std::uint64_t persistentPoints = 0;
  std::int64_t leaked = 0;
};

std::vector<Row>& table() {
  static std::vector<Row> rows;
  return rows;
}

struct RunOutcome {
  bool faulted = false;
  std::int64_t leaked = 0;
};

// A Case is made afresh for every run, outside the injection, and holds the objects of the run:
//   call()               the operation under test; run with the injection, and again for the retry
//   checkAfterFailure()  the objects as the operation leaves them when it fails
//   checkResult()        the objects after a call that completed, first time or on retry
//   kFailedCallKeepsNothing  whether a failed call must leave the allocation count unchanged
template <class Case>
RunOutcome runOnce(const typename Case::Context& context, std::uint64_t failAt, FailureMode mode) {
  RunOutcome outcome;
  const std::int64_t baseline = liveAllocations();
  {
    Case run(context);
    const std::int64_t beforeCall = liveAllocations();
    bool threw = false;
    InjectionCounts counts;
    {
      FaultInjection injection(failAt, mode);
      try {
        run.call();
      } catch (const std::bad_alloc&) {
        threw = true;
      }
      counts = injection.stop();
    }
    outcome.faulted = counts.faults > 0;
    if (outcome.faulted) {
      EXPECT_TRUE(threw) << "the injected failure did not reach the caller as std::bad_alloc";
      if constexpr (Case::kFailedCallKeepsNothing) {
        EXPECT_EQ(beforeCall, liveAllocations()) << "the failed call kept allocations";
      }
      if (threw) {
        run.checkAfterFailure();
        run.call();
      }
    } else {
      EXPECT_FALSE(threw) << "std::bad_alloc without an injected failure";
    }
    run.checkResult();
  }
  outcome.leaked = liveAllocations() - baseline;
  return outcome;
}

constexpr std::uint64_t kMostPoints = 100000;  // an operation that allocates more never ends

template <class Case>
void failEveryAllocation(const std::string& operation, const typename Case::Context& context) {
  Row row;
  row.operation = operation;
  for (const FailureMode mode : {FailureMode::kTransient, FailureMode::kPersistent}) {
    std::uint64_t failAt = 0;
    for (;; ++failAt) {
      SCOPED_TRACE(
          operation +
          (mode == FailureMode::kTransient ? ", only allocation " : ", allocations from ") +
          std::to_string(failAt) + " failing");
      const RunOutcome outcome = runOnce<Case>(context, failAt, mode);
      row.leaked += outcome.leaked;
      // A failed expectation allocates its message, which would count as a leak.
      if (!::testing::Test::HasFailure()) {
        EXPECT_EQ(0, outcome.leaked) << "allocations were left once the objects were dropped";
      }
      if (::testing::Test::HasFailure() || !outcome.faulted) break;
      if (failAt == kMostPoints) {
        ADD_FAILURE() << "still failing after " << kMostPoints << " allocation points";
        break;
      }
    }
    (mode == FailureMode::kTransient ? row.transientPoints : row.persistentPoints) = failAt;
  }
  EXPECT_LT(0u, row.transientPoints) << "the injector saw no allocation of the operation";
  table().push_back(row);
}

// ---- Checks shared by the cases ------------------------------------------------------------

// An empty list with room for a record of every run of both modes.
std::vector<std::size_t> roomForRuns() {
  std::vector<std::size_t> records;
  records.reserve(4096);
  return records;
}

// Adds a record of the current run to a list made by roomForRuns. Growing the list would count as
// an allocation left behind by the run, so the room must be there already.
void record(std::vector<std::size_t>& records, std::size_t value) {
  if (records.size() < records.capacity()) {
    records.push_back(value);
  } else {
    ADD_FAILURE() << "no room reserved for the record of this run";
  }
}

// The root of a tree after a normalisation that never failed.
struct NormalForm {
  std::string rootShape;
  std::vector<std::string> entries;      // the shape at each position
  std::vector<std::string> castsInside;  // the "cast" below a "complex" at a position, or empty
  std::vector<std::size_t> converted;    // the positions that get a conversion, in order
};

NormalForm normalFormOf(Tree (*make)()) {
  const Tree tree = make();
  const std::vector<Input> before = tree.root->inputs;
  tree.root->ensureSSAForm();
  NormalForm normal;
  normal.rootShape = shapeOf(*tree.root, tree);
  for (std::size_t i = 0; i < before.size(); ++i) {
    const Input& entry = tree.root->inputs[i];
    if (nodeOf(entry) != nodeOf(before[i])) normal.converted.push_back(i);
    normal.entries.push_back(shapeOf(entry, tree));
    std::string cast;
    if (entry.which() == 0) {
      const Closure& conversion = *boost::get<ClosureHandle>(entry);
      if (conversion.operation.name == "complex" && conversion.inputs.size() == 1 &&
          conversion.inputs[0].which() == 0) {
        cast = shapeOf(conversion.inputs[0], tree);
      }
    }
    normal.castsInside.push_back(cast);
  }
  return normal;
}

// Follows the root of a tree through a normalisation that may fail part-way: before the failing
// position every entry is converted, after it every entry is the one it was, and the failing
// position holds its entry or, where two conversions are needed, the finished "cast".
class RootWatch {
 public:
  explicit RootWatch(const Tree& tree)
      : tree_(tree), before_(tree.root->inputs), onlyLeavesBefore_(tree.root->hasOnlyLeafInputs) {}

  // mayBeComplete: the failure may come after the normalisation has finished. Adds the failing
  // position (the number of positions once complete) to failingPositions.
  void checkAfterFailure(const NormalForm& normal, bool mayBeComplete,
                         std::vector<std::size_t>& failingPositions) {
    const Closure& root = *tree_.root;
    ASSERT_EQ(before_.size(), root.inputs.size());
    std::size_t position = 0;
    while (position < root.inputs.size() &&
           shapeOf(root.inputs[position], tree_) == normal.entries[position]) {
      ++position;
    }
    bool converted = false;
    for (std::size_t i = 0; i < root.inputs.size(); ++i) {
      converted = converted || nodeOf(root.inputs[i]) != nodeOf(before_[i]);
    }
    EXPECT_EQ(onlyLeavesBefore_ && !converted, root.hasOnlyLeafInputs)
        << "hasOnlyLeafInputs does not say whether an entry holds a conversion";
    afterFailure_ = root.inputs;
    failing_ = position;
    record(failingPositions, position);
    if (position == root.inputs.size()) {
      EXPECT_TRUE(mayBeComplete) << "the call failed, yet every position was converted";
      return;
    }
    EXPECT_FALSE(root.isSSAForm());

    const Input& entry = root.inputs[position];
    const bool previous = nodeOf(entry) == nodeOf(before_[position]);
    const std::string& cast = normal.castsInside[position];
    EXPECT_TRUE(previous || (!cast.empty() && shapeOf(entry, tree_) == cast))
        << "the failing position " << position << " holds " << shapeOf(entry, tree_)
        << "; expected its previous entry" << (cast.empty() ? "" : " or ") << cast;
    for (std::size_t i = position + 1; i < root.inputs.size(); ++i) {
      EXPECT_EQ(nodeOf(before_[i]), nodeOf(root.inputs[i]))
          << "position " << i << ", after the failing one, was changed";
    }
  }

  // The root normalised as by a call that never failed; after a failure, the retry kept what the
  // failed call had done.
  void checkResult(const NormalForm& normal) const {
    const Closure& root = *tree_.root;
    EXPECT_EQ(normal.rootShape, shapeOf(root, tree_));
    EXPECT_TRUE(root.isSSAForm());
    if (afterFailure_.empty()) return;
    for (std::size_t i = 0; i < failing_ && i < root.inputs.size(); ++i) {
      EXPECT_EQ(nodeOf(afterFailure_[i]), nodeOf(root.inputs[i]))
          << "the retry replaced the conversion at position " << i;
    }
    if (failing_ >= root.inputs.size()) return;
    const Input& left = afterFailure_[failing_];
    if (nodeOf(left) == nodeOf(before_[failing_])) return;
    // The failed call left a finished "cast"; the retry must wrap that very closure.
    const Input& entry = root.inputs[failing_];
    ASSERT_EQ(0, entry.which());
    const Closure& complex = *boost::get<ClosureHandle>(entry);
    ASSERT_EQ(1u, complex.inputs.size());
    EXPECT_EQ(nodeOf(left), nodeOf(complex.inputs[0]))
        << "the retry did not reuse the cast at position " << failing_;
  }

 private:
  const Tree& tree_;
  std::vector<Input> before_;
  bool onlyLeavesBefore_;
  std::vector<Input> afterFailure_;  // empty until a call has failed
  std::size_t failing_ = 0;
};

// failingPositions holds the failing position of every failed run, first those with one failing
// allocation, then those with every later allocation failing too, each in the order of the
// allocation that failed. A failure at a later allocation never leaves less converted: in each
// mode the failing position moves through every position that gets a conversion, in order, and
// with endsComplete reaches the end, where the failures after the normalisation come.
void checkProgress(const std::vector<std::size_t>& failingPositions, const NormalForm& normal,
                   bool endsComplete) {
  std::vector<std::size_t> expected = normal.converted;
  if (endsComplete) expected.push_back(normal.entries.size());
  ASSERT_EQ(0u, failingPositions.size() % 2);
  const auto middle =
      failingPositions.begin() + static_cast<std::ptrdiff_t>(failingPositions.size() / 2);
  for (const auto& [first, last] :
       {std::pair(failingPositions.begin(), middle), std::pair(middle, failingPositions.end())}) {
    std::vector<std::size_t> visited;
    std::unique_copy(first, last, std::back_inserter(visited));
    EXPECT_EQ(expected, visited);
  }
}

// The index of the first entry that is not "var" followed by its position plus one, or the size.
std::size_t firstWrongName(const std::vector<std::string>& cache) {
  for (std::size_t i = 0; i < cache.size(); ++i) {
    if (cache[i] != "var" + std::to_string(i + 1)) return i;
  }
  return cache.size();
}

std::vector<long> useCountsOf(const std::vector<Input>& inputs) {
  std::vector<long> counts;
  for (const Input& input : inputs) counts.push_back(useCountOf(input));
  return counts;
}

struct NoContext {};

// ---- Leaves ---------------------------------------------------------------------------------

struct DataBuild {
  using Context = NoContext;
  static constexpr bool kFailedCallKeepsNothing = true;
  boost::shared_ptr<Data> result;

  explicit DataBuild(const Context&) {}
  void call() { result = Data::build(gpucompiler::hvInt64, gpucompiler::hvComplex, false); }
  void checkAfterFailure() const { EXPECT_FALSE(result); }
  void checkResult() const {
    ASSERT_TRUE(result);
    EXPECT_EQ(gpucompiler::hvInt64, result->classID);
    EXPECT_EQ(gpucompiler::hvComplex, result->complexity);
    EXPECT_FALSE(result->flag);
    EXPECT_EQ(1, result.use_count());
  }
};

struct LiteralBuild {
  using Context = NoContext;
  static constexpr bool kFailedCallKeepsNothing = true;
  boost::shared_ptr<Literal> result;

  explicit LiteralBuild(const Context&) {}
  void call() { result = Literal::build(-1234.5); }
  void checkAfterFailure() const { EXPECT_FALSE(result); }
  void checkResult() const {
    ASSERT_TRUE(result);
    EXPECT_EQ(-1234.5, result->value);
    EXPECT_EQ(1, result.use_count());
  }
};

TEST(AllocationFailure, DataBuild) { failEveryAllocation<DataBuild>("Data::build", {}); }

TEST(AllocationFailure, LiteralBuild) { failEveryAllocation<LiteralBuild>("Literal::build", {}); }

// ---- Closures -------------------------------------------------------------------------------

// The caller's nodes keep their reference counts when the build fails; the closure holds one
// more reference per entry when it succeeds.
class ClosureBuildBase {
 public:
  static constexpr bool kFailedCallKeepsNothing = true;

  void checkAfterFailure() const {
    EXPECT_FALSE(result_);
    EXPECT_EQ(countsBefore_, useCountsOf(given_));
  }

  void checkResult() const {
    ASSERT_TRUE(result_);
    EXPECT_EQ(1, result_.use_count());
    const Closure& closure = *result_;
    EXPECT_EQ(operation_.name, closure.operation.name);
    EXPECT_EQ(operation_.requiredClass, closure.operation.requiredClass);
    EXPECT_EQ(operation_.requiredComplexity, closure.operation.requiredComplexity);
    EXPECT_EQ(gpucompiler::hvSingle, closure.resultClass);
    EXPECT_EQ(gpucompiler::hvComplex, closure.resultComplexity);
    EXPECT_TRUE(closure.isOutput);
    EXPECT_FALSE(closure.hasOnlyLeafInputs);
    EXPECT_FALSE(closure.allDataFlagged);
    ASSERT_EQ(given_.size(), closure.inputs.size());
    std::vector<long> expected = countsBefore_;
    for (std::size_t i = 0; i < given_.size(); ++i) {
      EXPECT_EQ(nodeOf(given_[i]), nodeOf(closure.inputs[i])) << "input " << i;
      for (const Input& other : given_) expected[i] += nodeOf(other) == nodeOf(given_[i]) ? 1 : 0;
    }
    EXPECT_EQ(expected, useCountsOf(given_));
  }

 protected:
  explicit ClosureBuildBase(std::vector<Input> given)
      : given_(std::move(given)), countsBefore_(useCountsOf(given_)) {}

  // x's flag is false, so the inner closure's allDataFlagged is false too.
  static boost::shared_ptr<Data> unflaggedData() {
    return Data::build(gpucompiler::hvDouble, gpucompiler::hvReal, false);
  }
  static ClosureHandle innerOn(const Input& x) {
    return Closure::build(
        Operation("elementwiseInnerProductTerm", gpucompiler::hvDouble, gpucompiler::hvReal), x,
        gpucompiler::hvDouble, gpucompiler::hvReal, false);
  }

  const Operation operation_{"elementwiseWeightedHypotenuse", gpucompiler::hvDouble,
                             gpucompiler::hvReal};
  const std::vector<Input> given_;
  const std::vector<long> countsBefore_;
  ClosureHandle result_;
};

class ClosureBuildFromList : public ClosureBuildBase {
 public:
  using Context = NoContext;

  explicit ClosureBuildFromList(const Context&) : ClosureBuildBase(makeInputs()) {}
  void call() {
    result_ =
        Closure::build(operation_, given_, gpucompiler::hvSingle, gpucompiler::hvComplex, true);
  }

 private:
  static std::vector<Input> makeInputs() {
    const boost::shared_ptr<Data> x = unflaggedData();
    return {x, Literal::build(2.5), innerOn(x), x};
  }
};

class ClosureBuildFromInput : public ClosureBuildBase {
 public:
  using Context = NoContext;

  explicit ClosureBuildFromInput(const Context&) : ClosureBuildBase(makeInputs()) {}
  void call() {
    result_ = Closure::build(operation_, given_.front(), gpucompiler::hvSingle,
                             gpucompiler::hvComplex, true);
  }

 private:
  static std::vector<Input> makeInputs() { return {innerOn(unflaggedData())}; }
};

TEST(AllocationFailure, ClosureBuild) {
  failEveryAllocation<ClosureBuildFromList>("Closure::build (list of inputs)", {});
  failEveryAllocation<ClosureBuildFromInput>("Closure::build (one input)", {});
}

// ---- Normalisation --------------------------------------------------------------------------

struct EnsureSSAForm {
  struct Context {
    NormalForm normal = normalFormOf(makeWideRoot);
    mutable std::vector<std::size_t> failingPositions = roomForRuns();  // filled by the runs
  };
  static constexpr bool kFailedCallKeepsNothing = false;  // conversions made so far stay

  explicit EnsureSSAForm(const Context& context) : context(context) {}
  void call() { tree.root->ensureSSAForm(); }
  void checkAfterFailure() {
    watch.checkAfterFailure(context.normal, false, context.failingPositions);
  }
  void checkResult() const { watch.checkResult(context.normal); }

  const Context& context;
  const Tree tree = makeWideRoot();
  RootWatch watch{tree};
};

TEST(AllocationFailure, EnsureSSAForm) {
  const EnsureSSAForm::Context context;
  ASSERT_TRUE(std::any_of(context.normal.castsInside.begin(), context.normal.castsInside.end(),
                          [](const std::string& cast) { return !cast.empty(); }))
      << "some position of the wide root should need both conversions: "
      << context.normal.rootShape;
  failEveryAllocation<EnsureSSAForm>("Closure::ensureSSAForm", context);
  checkProgress(context.failingPositions, context.normal, false);
}

// ---- Function assembly ----------------------------------------------------------------------

struct FunctionContext {
  NormalForm normal = normalFormOf(makeLargeTree);
  std::string shape = shapeOfFunction();
  mutable std::vector<std::size_t> failingPositions = roomForRuns();  // filled by the runs

  static std::string shapeOfFunction() {
    const Tree tree = makeLargeTree();
    return shapeOf(SimpleFunction(tree.root), tree);
  }
};

// The one-root constructor, or the vector constructor with that root alone, which does the same.
template <bool kThroughVector>
struct FunctionFromRoot {
  using Context = FunctionContext;
  static constexpr bool kFailedCallKeepsNothing = false;  // the normalisation stays applied

  explicit FunctionFromRoot(const Context& context) : context(context) {}
  void call() {
    if (kThroughVector) {
      function.emplace(roots);
    } else {
      function.emplace(tree.root);
    }
  }
  void checkAfterFailure() {
    EXPECT_FALSE(function.has_value());
    watch.checkAfterFailure(context.normal, true, context.failingPositions);
  }
  void checkResult() const {
    ASSERT_TRUE(function.has_value());
    EXPECT_EQ(context.shape, shapeOf(*function, tree));
    watch.checkResult(context.normal);
  }

  const Context& context;
  const Tree tree = makeLargeTree();
  const std::vector<ClosureHandle> roots{tree.root};
  RootWatch watch{tree};
  std::optional<SimpleFunction> function;
};

struct SeveralRootsContext {
  std::vector<std::string> rootShapes;
  std::string shape;

  SeveralRootsContext() {
    const Tree tree = makeLargeTree();
    const std::vector<ClosureHandle> roots = severalRootsOf(tree);
    for (const ClosureHandle& root : roots) rootShapes.push_back(shapeOf(*root, tree));
    shape = shapeOf(SimpleFunction(roots), tree);
  }
};

// Several roots: nothing is normalised, so neither a failure nor success changes a root.
struct FunctionFromRoots {
  using Context = SeveralRootsContext;
  static constexpr bool kFailedCallKeepsNothing = true;

  explicit FunctionFromRoots(const Context& context) : context(context) {}
  void call() { function.emplace(roots); }
  void checkAfterFailure() const {
    EXPECT_FALSE(function.has_value());
    checkRootsUnchanged();
  }
  void checkResult() const {
    ASSERT_TRUE(function.has_value());
    EXPECT_EQ(context.shape, shapeOf(*function, tree));
    checkRootsUnchanged();
  }
  void checkRootsUnchanged() const {
    for (std::size_t i = 0; i < roots.size(); ++i) {
      EXPECT_EQ(context.rootShapes[i], shapeOf(*roots[i], tree)) << "root " << i;
    }
  }

  const Context& context;
  const Tree tree = makeLargeTree();
  const std::vector<ClosureHandle> roots = severalRootsOf(tree);
  std::optional<SimpleFunction> function;
};

TEST(AllocationFailure, SimpleFunction) {
  for (const bool throughVector : {false, true}) {
    const FunctionContext context;
    if (throughVector) {
      failEveryAllocation<FunctionFromRoot<true>>("SimpleFunction (vector of one root)", context);
    } else {
      failEveryAllocation<FunctionFromRoot<false>>("SimpleFunction (one root)", context);
    }
    checkProgress(context.failingPositions, context.normal, true);
  }
  failEveryAllocation<FunctionFromRoots>("SimpleFunction (vector of four roots)",
                                         SeveralRootsContext());
}

// ---- Code builders --------------------------------------------------------------------------

// A builder that already holds 1000 names grows to 2000; the names appended before a failure
// stay, and every entry keeps its name.
template <class Builder>
struct InitVarNameCache {
  using Context = NoContext;
  static constexpr bool kFailedCallKeepsNothing = false;  // names appended so far may stay

  explicit InitVarNameCache(const Context&) {
    builder.initVarNameCache();
    sizeBefore = builder.varNameCache.size();
  }
  void call() { builder.initVarNameCache(); }
  void checkAfterFailure() {
    const auto& cache = builder.varNameCache;
    EXPECT_LE(sizeBefore, cache.size());
    EXPECT_GE(sizeBefore + 1000, cache.size());
    EXPECT_EQ(cache.size(), firstWrongName(cache));
    sizeBefore = cache.size();
  }
  void checkResult() const {
    const auto& cache = builder.varNameCache;
    EXPECT_EQ(sizeBefore + 1000, cache.size());
    EXPECT_EQ(cache.size(), firstWrongName(cache));
  }

  Builder builder;
  std::size_t sizeBefore = 0;
};

template <class Builder>
struct BuilderContext {
  Tree tree = makeLargeTree();
  SimpleFunction function{tree.root};
  std::string reference = Builder().getAsString(function);
  mutable std::vector<std::size_t> cacheSizes = roomForRuns();  // after each failed run
};

// kPrefilled: the builder's cache holds 1000 names before the call; otherwise it is empty and
// grows inside getAsString.
template <class Builder, bool kPrefilled>
struct GetAsString {
  using Context = BuilderContext<Builder>;
  static constexpr bool kFailedCallKeepsNothing = false;  // names appended so far may stay

  explicit GetAsString(const Context& context) : context(context) {
    if (kPrefilled) builder.initVarNameCache();
    sizeBefore = builder.varNameCache.size();
  }
  void call() { text = builder.getAsString(context.function); }
  void checkAfterFailure() const {
    EXPECT_FALSE(text.has_value());
    const auto& cache = builder.varNameCache;
    EXPECT_LE(sizeBefore, cache.size());
    EXPECT_EQ(cache.size(), firstWrongName(cache));
    record(context.cacheSizes, cache.size());
  }
  void checkResult() const {
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(context.reference, *text);
    EXPECT_EQ(builder.varNameCache.size(), firstWrongName(builder.varNameCache));
  }

  const Context& context;
  Builder builder;
  std::size_t sizeBefore = 0;
  std::optional<std::string> text;
};

// cacheSizes holds the size of the name cache after every failed run of a builder that started
// with an empty cache or 1000 names, first with one failing allocation, then with every later one
// failing too. The names appended before a failure stay: a failure at a later allocation never
// leaves fewer names, and failures after the last growth leave as many as a call that completed
// (finalSize).
void checkNamesStay(const std::vector<std::size_t>& cacheSizes, std::size_t finalSize) {
  ASSERT_EQ(0u, cacheSizes.size() % 2);
  const auto middle = cacheSizes.begin() + static_cast<std::ptrdiff_t>(cacheSizes.size() / 2);
  for (const auto& [first, last] :
       {std::pair(cacheSizes.begin(), middle), std::pair(middle, cacheSizes.end())}) {
    ASSERT_NE(first, last);
    EXPECT_TRUE(std::is_sorted(first, last)) << "a later failure left fewer names";
    EXPECT_EQ(finalSize, *std::max_element(first, last));
  }
}

// The room a builder's text starts with for the function, as the writers reserve it.
template <class Builder>
std::size_t initialRoomOf(const SimpleFunction& function) {
  const auto form = std::is_same_v<Builder, CodeBuilderForKORVEX>
                        ? gpucompiler::detail::TextForm::untyped
                        : gpucompiler::detail::TextForm::typed;
  return gpucompiler::detail::initialTextRoom(
      form, function.outputs.size() + function.dataInputs.size(), function.closures.size());
}

template <class Builder>
void failEveryAllocationOfBuilder(const std::string& name) {
  failEveryAllocation<InitVarNameCache<Builder>>(name + "::initVarNameCache", {});

  {
    const BuilderContext<Builder> context;
    // The text must outgrow the room the builder reserves (never less than 5000 characters),
    // and a new builder's cache must grow while it writes, so that both growths are among the
    // failed allocations.
    ASSERT_LE(5000u, initialRoomOf<Builder>(context.function));
    ASSERT_LT(initialRoomOf<Builder>(context.function), context.reference.size());
    Builder fresh;
    fresh.getAsString(context.function);
    ASSERT_LT(context.function.closures.size(), fresh.varNameCache.size());
    failEveryAllocation<GetAsString<Builder, false>>(name + "::getAsString (empty name cache)",
                                                     context);
    checkNamesStay(context.cacheSizes, fresh.varNameCache.size());
  }
  {
    const BuilderContext<Builder> context;
    failEveryAllocation<GetAsString<Builder, true>>(name + "::getAsString (after initVarNameCache)",
                                                    context);
    checkNamesStay(context.cacheSizes, 1000);
  }
}

TEST(AllocationFailure, CodeBuilderForCUDA) {
  failEveryAllocationOfBuilder<CodeBuilderForCUDA>("CodeBuilderForCUDA");
}

TEST(AllocationFailure, CodeBuilderForCPlusPlus) {
  failEveryAllocationOfBuilder<CodeBuilderForCPlusPlus>("CodeBuilderForCPlusPlus");
}

TEST(AllocationFailure, CodeBuilderForKORVEX) {
  failEveryAllocationOfBuilder<CodeBuilderForKORVEX>("CodeBuilderForKORVEX");
}

// ---- The table of node addresses -----------------------------------------------------------

// Filling the table of the assembly and the numbering: every growth, the first from the table's
// own slots onto the heap, is an allocation point. A failed growth leaves the table as it was:
// the entries added before it keep their values and nothing of the failing one is there.
struct AddressTableFill {
  using Context = NoContext;
  static constexpr bool kFailedCallKeepsNothing = false;  // the room taken before the failure
  static constexpr std::size_t kKeys = 1000;

  explicit AddressTableFill(const Context&) {}
  static std::uint64_t keyOf(std::size_t i) { return 0x7f0000010000 + 48 * i; }
  void call() {
    for (std::size_t i = 0; i < kKeys; ++i) numbers.tryEmplace(keyOf(i), i + 1);
  }
  void checkAfterFailure() const {
    const std::size_t kept = numbers.size();
    EXPECT_LT(kept, kKeys);
    EXPECT_LE(kept, numbers.slotCount() / 4 * 3);
    for (std::size_t i = 0; i < kKeys; ++i) {
      const std::uint64_t* number = numbers.find(keyOf(i));
      if (i < kept) {
        ASSERT_NE(nullptr, number) << "entry " << i << " was lost";
        EXPECT_EQ(i + 1, *number);
      } else {
        EXPECT_EQ(nullptr, number) << "entry " << i << " is there although its growth failed";
      }
    }
  }
  void checkResult() const {
    EXPECT_EQ(kKeys, numbers.size());
    EXPECT_TRUE(numbers.onHeap());
    for (std::size_t i = 0; i < kKeys; ++i) {
      const std::uint64_t* number = numbers.find(keyOf(i));
      ASSERT_NE(nullptr, number) << "entry " << i;
      EXPECT_EQ(i + 1, *number);
    }
  }

  gpucompiler::detail::AddressTable<std::uint64_t> numbers;
};

TEST(AllocationFailure, AddressTable) {
  failEveryAllocation<AddressTableFill>("AddressTable (1000 entries)", {});
}

// ---- The injector itself --------------------------------------------------------------------

// Every replaced form counts its allocation, and fails it when chosen: the throwing forms with
// std::bad_alloc, the nothrow forms with null.
struct AllocationForm {
  const char* name;
  bool nothrow;
  void* (*allocate)();
  void (*release)(void*);
};

constexpr std::size_t kSize = 40;
constexpr std::align_val_t kAlignment{64};

// Clang declares the sized forms of operator delete only with -fsized-deallocation.
#if defined(__cpp_sized_deallocation)
void releaseSized(void* p) { ::operator delete(p, kSize); }
void releaseArraySized(void* p) { ::operator delete[](p, kSize); }
void releaseSizedAligned(void* p) { ::operator delete(p, kSize, kAlignment); }
void releaseArraySizedAligned(void* p) { ::operator delete[](p, kSize, kAlignment); }
#else
void releaseSized(void* p) { ::operator delete(p); }
void releaseArraySized(void* p) { ::operator delete[](p); }
void releaseSizedAligned(void* p) { ::operator delete(p, kAlignment); }
void releaseArraySizedAligned(void* p) { ::operator delete[](p, kAlignment); }
#endif

const AllocationForm kForms[] = {
    {"new", false, [] { return ::operator new(kSize); }, releaseSized},
    {"new[]", false, [] { return ::operator new[](kSize); },
     [](void* p) { ::operator delete[](p); }},
    {"new nothrow", true, [] { return ::operator new(kSize, std::nothrow); },
     [](void* p) { ::operator delete(p, std::nothrow); }},
    {"new[] nothrow", true, [] { return ::operator new[](kSize, std::nothrow); },
     releaseArraySized},
    {"new aligned", false, [] { return ::operator new(kSize, kAlignment); }, releaseSizedAligned},
    {"new[] aligned", false, [] { return ::operator new[](kSize, kAlignment); },
     [](void* p) { ::operator delete[](p, kAlignment); }},
    {"new aligned nothrow", true, [] { return ::operator new(kSize, kAlignment, std::nothrow); },
     [](void* p) { ::operator delete(p, kAlignment, std::nothrow); }},
    {"new[] aligned nothrow", true,
     [] { return ::operator new[](kSize, kAlignment, std::nothrow); }, releaseArraySizedAligned},
};

// Allocates three times with the form; returns the allocations, null where one failed.
std::array<void*, 3> allocateThrice(const AllocationForm& form) {
  std::array<void*, 3> results{};
  for (void*& result : results) {
    if (form.nothrow) {
      result = form.allocate();
    } else {
      try {
        result = form.allocate();
      } catch (const std::bad_alloc&) {
        result = nullptr;
      }
    }
  }
  return results;
}

TEST(AllocationInjector, FailsTheChosenAllocationOfEveryForm) {
  for (const AllocationForm& form : kForms) {
    SCOPED_TRACE(form.name);
    for (const FailureMode mode : {FailureMode::kTransient, FailureMode::kPersistent}) {
      const std::int64_t before = liveAllocations();
      std::array<void*, 3> results{};
      InjectionCounts counts;
      {
        FaultInjection injection(1, mode);
        results = allocateThrice(form);
        counts = injection.stop();
      }
      EXPECT_EQ(3u, counts.allocations);
      EXPECT_EQ(mode == FailureMode::kTransient ? 1u : 2u, counts.faults);
      EXPECT_NE(nullptr, results[0]);
      EXPECT_EQ(nullptr, results[1]);
      EXPECT_EQ(mode == FailureMode::kTransient, results[2] != nullptr);
      EXPECT_EQ(before + (mode == FailureMode::kTransient ? 2 : 1), liveAllocations());
      for (void* result : results) {
        if (result != nullptr) form.release(result);
      }
      EXPECT_EQ(before, liveAllocations());
    }
  }
}

TEST(AllocationInjector, AlignedFormsHonourTheAlignment) {
  for (const AllocationForm& form : kForms) {
    void* memory = form.allocate();
    ASSERT_NE(nullptr, memory);
    if (std::string(form.name).find("aligned") != std::string::npos) {
      EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(memory) % static_cast<std::size_t>(kAlignment))
          << form.name;
    }
    form.release(memory);
  }
}

void printTable() {
  std::printf("\nAllocation points failed per operation (every one failed in turn):\n\n");
  std::printf("| Operation | Points, one failure | Points, all later fail too | Leaked |\n");
  std::printf("|---|--:|--:|--:|\n");
  for (const Row& row : table()) {
    std::printf("| %s | %llu | %llu | %lld |\n", row.operation.c_str(),
                static_cast<unsigned long long>(row.transientPoints),
                static_cast<unsigned long long>(row.persistentPoints),
                static_cast<long long>(row.leaked));
  }
  std::fflush(stdout);
}

}  // namespace
}  // namespace alloc_failure

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  if (!alloc_failure::table().empty()) alloc_failure::printTable();
  return status;
}
