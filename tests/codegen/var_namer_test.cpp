// The variable names of a function: the builders' name cache and the numbering of one call.
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "codegen/var_namer.hpp"
#include "gpucompiler/gpucompiler.hpp"

namespace gc = gpucompiler;
using gc::detail::appendVarNames;
using gc::detail::VarNamer;

namespace {

using DataList = std::vector<boost::shared_ptr<gc::Data>>;
using ClosureList = std::vector<boost::shared_ptr<gc::Closure>>;

// Each call passes the same arguments, so the nodes it returns differ only in their address.
boost::shared_ptr<gc::Data> makeData() { return gc::Data::build(gc::hvDouble, gc::hvReal, true); }

// Takes one input and is not an output. Chains are made by passing one closure as the input of the
// next.
boost::shared_ptr<gc::Closure> makeClosure(const gc::Input& input) {
  return gc::Closure::build({"f", gc::hvDouble, gc::hvReal}, input, gc::hvDouble, gc::hvReal,
                            false);
}

// The returned list owns the nodes and has to outlive the lookups, since a node is found by its
// address.
DataList makeDataList(std::size_t count) {
  DataList list;
  for (std::size_t i = 0; i < count; ++i) list.push_back(makeData());
  return list;
}

// Checks the cache invariant: entry i is "var" followed by i + 1.
void expectNamesByPosition(const std::vector<std::string>& cache) {
  // ASSERT_EQ leaves only this helper, at the first wrong name; the calling test goes on.
  for (std::size_t i = 0; i < cache.size(); ++i) {
    ASSERT_EQ("var" + std::to_string(i + 1), cache[i]) << "at position " << i;
  }
}

TEST(VarNameCache, AppendsContinueFromTheCurrentSize) {
  std::vector<std::string> cache;
  appendVarNames(cache, 1000);
  ASSERT_EQ(1000u, cache.size());
  EXPECT_EQ("var1", cache.front());
  EXPECT_EQ("var1000", cache.back());
  expectNamesByPosition(cache);

  // The second call starts from the current size of 1000, so the entry at index 1000 becomes
  // "var1001" and not a second "var1".
  appendVarNames(cache, 1000);
  ASSERT_EQ(2000u, cache.size());
  EXPECT_EQ("var1001", cache[1000]);
  EXPECT_EQ("var2000", cache.back());
  expectNamesByPosition(cache);

  appendVarNames(cache, 0);
  EXPECT_EQ(2000u, cache.size());
}

TEST(VarNameCache, NamesHaveNoLeadingZerosAndNoFixedWidth) {
  std::vector<std::string> cache;
  appendVarNames(cache, 12345);
  EXPECT_EQ("var9", cache[8]);
  EXPECT_EQ("var10", cache[9]);
  EXPECT_EQ("var100", cache[99]);
  EXPECT_EQ("var12345", cache.back());
  expectNamesByPosition(cache);
}

TEST(VarNameCache, ImpossibleGrowthThrowsLengthErrorAndKeepsTheNames) {
  std::vector<std::string> cache;
  appendVarNames(cache, 3);
  // Adding this count to the 3 names present would wrap around to 2 in 64 bits, so a plain check
  // of the sum would let it through.
  EXPECT_THROW(appendVarNames(cache, std::numeric_limits<std::uint64_t>::max()), std::length_error);
  // Here the count alone is within the vector's limit, and only together with the 3 existing names
  // does it exceed it.
  EXPECT_THROW(appendVarNames(cache, cache.max_size()), std::length_error);
  EXPECT_EQ((std::vector<std::string>{"var1", "var2", "var3"}), cache);
}

TEST(VarNameCache, EveryBuilderPrefillsAThousandNamesPerCall) {
  gc::CodeBuilderForCUDA cuda;
  gc::CodeBuilderForCPlusPlus cpp;
  gc::CodeBuilderForKORVEX korvex;
  // Construction leaves the cache empty; the names appear only with initVarNameCache.
  EXPECT_TRUE(cuda.varNameCache.empty());
  EXPECT_TRUE(cpp.varNameCache.empty());
  EXPECT_TRUE(korvex.varNameCache.empty());

  cuda.initVarNameCache();
  cpp.initVarNameCache();
  korvex.initVarNameCache();
  // The loop goes over pointers, so it checks the builders' own vectors and not copies of them.
  for (const auto* cache : {&cuda.varNameCache, &cpp.varNameCache, &korvex.varNameCache}) {
    ASSERT_EQ(1000u, cache->size());
    EXPECT_EQ("var1000", cache->back());
    expectNamesByPosition(*cache);
  }

  // A second call appends another thousand instead of starting over, so the size doubles and
  // numbering goes on at 1001.
  cuda.initVarNameCache();
  cpp.initVarNameCache();
  korvex.initVarNameCache();
  for (const auto* cache : {&cuda.varNameCache, &cpp.varNameCache, &korvex.varNameCache}) {
    ASSERT_EQ(2000u, cache->size());
    EXPECT_EQ("var1001", (*cache)[1000]);
    EXPECT_EQ("var2000", cache->back());
    expectNamesByPosition(*cache);
  }
}

TEST(VarNamer, NumbersDataInputsFirstThenClosures) {
  const auto x = makeData();
  const auto y = makeData();
  const auto p = makeClosure(x);
  const auto q = makeClosure(p);
  const auto r = makeClosure(y);
  std::vector<std::string> cache;
  VarNamer namer(cache);
  // Data inputs take 1 and 2, then the closures take 3 to 5 in list order.
  namer.assignNumbers({x, y}, {p, q, r});

  // The counter holds the last number given out, not the next one.
  EXPECT_EQ(5u, namer.counter);
  EXPECT_EQ("var1", namer.nameOf(x.get()));
  EXPECT_EQ("var2", namer.nameOf(y.get()));
  EXPECT_EQ("var3", namer.nameOf(p.get()));
  EXPECT_EQ("var4", namer.nameOf(q.get()));
  EXPECT_EQ("var5", namer.nameOf(r.get()));
  // nameOfInput takes any handle that converts to an Input and finds the same number as nameOf
  // does for the node's address.
  EXPECT_EQ("var1", namer.nameOfInput(x));
  EXPECT_EQ("var4", namer.nameOfInput(q));
}

TEST(VarNamer, NodesAreToldApartByAddressNotContents) {
  const auto x = makeData();
  const auto twin = makeData();  // equal members, another object
  std::vector<std::string> cache;
  VarNamer namer(cache);
  namer.assignNumbers({x, twin}, {});
  EXPECT_EQ("var1", namer.nameOf(x.get()));
  EXPECT_EQ("var2", namer.nameOf(twin.get()));
}

TEST(VarNamer, ARepeatedNodeKeepsItsFirstNumberAndTheCounterStillAdvances) {
  const auto x = makeData();
  const auto p = makeClosure(x);
  const auto q = makeClosure(p);
  std::vector<std::string> cache;
  VarNamer namer(cache);
  // x takes 1 and p takes 2. The second p uses up 3 without being stored, so q gets 4.
  namer.assignNumbers({x}, {p, p, q});

  EXPECT_EQ(4u, namer.counter);
  EXPECT_EQ(3u, namer.numbers.size());
  EXPECT_EQ("var1", namer.nameOf(x.get()));
  EXPECT_EQ("var2", namer.nameOf(p.get()));
  EXPECT_EQ("var4", namer.nameOf(q.get()));
  // The three entries hold 1, 2 and 4: no node has number 3.
  for (const auto& [node, number] :
       {std::pair<const void*, std::uint64_t>{x.get(), 1}, {p.get(), 2}, {q.get(), 4}}) {
    // The numbers are keyed by addressKey of the node pointer, so a direct lookup has to convert
    // the address the same way.
    const std::uint64_t* found = namer.numbers.find(gc::detail::addressKey(node));
    ASSERT_NE(nullptr, found);
    EXPECT_EQ(number, *found);
  }
}

TEST(VarNamer, AFunctionWithoutDataInputsNumbersItsFirstClosureOne) {
  // The closure's literal input takes no number, which leaves 1 for the closure itself.
  const auto p = makeClosure(gc::Literal::build(1));
  std::vector<std::string> cache;
  VarNamer namer(cache);
  namer.assignNumbers({}, {p});
  EXPECT_EQ("var1", namer.nameOf(p.get()));
}

TEST(VarNamer, EmptyListsNumberNothing) {
  std::vector<std::string> cache;
  VarNamer namer(cache);
  namer.assignNumbers({}, {});
  EXPECT_EQ(0u, namer.numbers.size());
  EXPECT_EQ(0u, namer.counter);
  EXPECT_TRUE(cache.empty());
}

TEST(VarNamer, EveryNamerNumbersFromOne) {
  const auto x = makeData();
  const auto y = makeData();
  std::vector<std::string> cache;
  {
    // The first namer ends with this scope while the cache lives on. The names are shared between
    // namers, but the numbers belong to one namer.
    VarNamer first(cache);
    first.assignNumbers({x, y}, {});
    EXPECT_EQ("var2", first.nameOf(y.get()));
  }
  VarNamer second(cache);
  second.assignNumbers({y}, {});
  // y was "var2" under the first namer and is "var1" here; x was not given to this namer, so
  // looking it up throws.
  EXPECT_EQ("var1", second.nameOf(y.get()));
  EXPECT_THROW(second.nameOf(x.get()), std::logic_error);
}

TEST(VarNamer, NameIsAReferenceIntoTheCache) {
  const auto x = makeData();
  std::vector<std::string> cache;
  // The cache is filled beforehand so that the lookup does not grow it. Growth can reallocate the
  // vector, which would invalidate references to names taken earlier.
  appendVarNames(cache, 5);
  VarNamer namer(cache);
  namer.assignNumbers({x}, {});
  EXPECT_EQ(&cache[0], &namer.nameOf(x.get()));
}

TEST(VarNamer, AnEmptyCacheGrowsToTheNumberAskedForPlusTen) {
  const DataList data = makeDataList(5);
  std::vector<std::string> cache;
  VarNamer namer(cache);
  namer.assignNumbers(data, {});
  // Number 5 is asked for first while the cache is empty, so it grows to 5 + 10 = 15 names. The
  // later lookup of number 1 finds its name there and adds nothing.
  EXPECT_EQ("var5", namer.nameOf(data[4].get()));
  EXPECT_EQ(15u, cache.size());
  EXPECT_EQ("var1", namer.nameOf(data[0].get()));
  EXPECT_EQ(15u, cache.size());
  expectNamesByPosition(cache);
}

TEST(VarNamer, AFullCacheGrowsOnlyPastItsLastName) {
  const DataList data = makeDataList(1001);
  std::vector<std::string> cache;
  appendVarNames(cache, 1000);
  VarNamer namer(cache);
  namer.assignNumbers(data, {});

  // Number 1000 is the last one the cache covers. The size is still 1000 afterwards, so neither
  // assigning 1001 numbers nor this lookup has grown it.
  EXPECT_EQ("var1000", namer.nameOf(data[999].get()));
  EXPECT_EQ(1000u, cache.size());
  // Number 1001 is one past the end, so the cache grows to 1001 + 10 = 1011 names.
  EXPECT_EQ("var1001", namer.nameOf(data[1000].get()));
  ASSERT_EQ(1011u, cache.size());
  EXPECT_EQ("var1011", cache.back());
  expectNamesByPosition(cache);
}

TEST(VarNamer, AnUnnumberedAddressIsALogicError) {
  const auto x = makeData();
  const auto stranger = makeData();
  const auto literal = gc::Literal::build(2);
  std::vector<std::string> cache;
  VarNamer namer(cache);
  namer.assignNumbers({x}, {});

  EXPECT_THROW(namer.nameOf(stranger.get()), std::logic_error);
  EXPECT_THROW(namer.nameOf(nullptr), std::logic_error);
  EXPECT_THROW(namer.nameOfInput(stranger), std::logic_error);
  EXPECT_THROW(namer.nameOfInput(literal), std::logic_error);  // literals are never numbered
  // The failed lookups leave the namer usable, with its existing number unchanged.
  EXPECT_EQ("var1", namer.nameOf(x.get()));
}

}  // namespace
