// Concurrent use of the library as the host may do it: handles copied and released on many
// threads, functions assembled from separate roots over shared leaves, closures normalised once
// and then assembled as roots and below roots on many threads, deep trees released on several
// threads at once, and one function written by separate builders side by side. Every
// result is compared with the one a single thread gets. Run under ThreadSanitizer these tests
// also prove that nothing is written without synchronisation.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/variant/get.hpp>
#include <boost/weak_ptr.hpp>
#include <gtest/gtest.h>

#include "gpucompiler/gpucompiler.hpp"

namespace gpucompiler {
namespace {

using ClosureHandle = boost::shared_ptr<Closure>;
using DataHandle = boost::shared_ptr<Data>;
using LiteralHandle = boost::shared_ptr<Literal>;

constexpr unsigned kThreads = 6;

// Runs body(i) for i in [0, count) on count threads, released together once all of them
// are running, and returns when all have finished.
template <typename Body>
void runTogether(unsigned count, Body body) {
  std::atomic<unsigned> waiting{count};
  std::vector<std::thread> threads;
  threads.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    threads.emplace_back([&waiting, &body, i] {
      waiting.fetch_sub(1);
      while (waiting.load() != 0) std::this_thread::yield();
      body(i);
    });
  }
  for (std::thread& thread : threads) thread.join();
}

Operation op(const char* name, hvClassID requiredClass = hvDouble,
             hvComplexity requiredComplexity = hvReal) {
  return Operation(name, requiredClass, requiredComplexity);
}

std::vector<const void*> addressesOf(const std::vector<DataHandle>& handles) {
  std::vector<const void*> addresses;
  for (const DataHandle& handle : handles) addresses.push_back(handle.get());
  return addresses;
}

// Threads that only copy and release handles to a few shared nodes run beside threads that
// build closures on the same nodes. Closures built on them must see the nodes as they are, and
// once everything is released every node is held exactly as before: no count change was lost.
TEST(SharedNodeHandles, CopiesAndReleasesRaceWithClosuresBuiltOnTheNodes) {
  const DataHandle flagged = Data::build(hvDouble, hvReal, true);
  const DataHandle unflagged = Data::build(hvSingle, hvComplex, false);
  const LiteralHandle three = Literal::build(3);
  const ClosureHandle shared =
      Closure::build(op("plus"), {flagged, three}, hvDouble, hvReal, false);
  const long flaggedCount = flagged.use_count();
  const long unflaggedCount = unflagged.use_count();
  const long threeCount = three.use_count();
  const long sharedCount = shared.use_count();

  constexpr int kRounds = 2000;
  constexpr std::size_t kKept = 32;  // closures a builder keeps before releasing them
  std::vector<int> wrongClosures(kThreads, 0);

  runTogether(kThreads, [&](unsigned thread) {
    if (thread % 2 == 0) {
      std::vector<Input> copies;
      copies.reserve(kKept * 4);
      for (int round = 0; round < kRounds; ++round) {
        copies.emplace_back(flagged);
        copies.emplace_back(unflagged);
        copies.emplace_back(three);
        copies.push_back(copies.back());
        Input copy = shared;
        copies.push_back(std::move(copy));
        if (copies.size() >= kKept * 4) copies.clear();
      }
      return;
    }
    std::vector<ClosureHandle> kept;
    kept.reserve(kKept);
    for (int round = 0; round < kRounds; ++round) {
      const ClosureHandle mixed = Closure::build(
          op("f"), {shared, unflagged, shared, three, flagged}, hvDouble, hvReal, true);
      const ClosureHandle single = Closure::build(op("g"), Input(shared), hvDouble, hvReal, false);
      const bool right =
          mixed->inputs.size() == 5 && boost::get<ClosureHandle>(mixed->inputs[0]) == shared &&
          boost::get<ClosureHandle>(mixed->inputs[2]) == shared &&
          boost::get<DataHandle>(mixed->inputs[1]) == unflagged && !mixed->hasOnlyLeafInputs &&
          !mixed->allDataFlagged && single->inputs.size() == 1 &&
          boost::get<ClosureHandle>(single->inputs[0]) == shared && single->allDataFlagged;
      if (!right) ++wrongClosures[thread];
      kept.push_back(mixed);
      kept.push_back(single);
      if (kept.size() >= kKept) kept.clear();
    }
  });

  for (unsigned thread = 0; thread < kThreads; ++thread) {
    EXPECT_EQ(0, wrongClosures[thread]) << "closures built on thread " << thread;
  }
  EXPECT_EQ(flaggedCount, flagged.use_count());
  EXPECT_EQ(unflaggedCount, unflagged.use_count());
  EXPECT_EQ(threeCount, three.use_count());
  EXPECT_EQ(sharedCount, shared.use_count());
}

// Leaves, and one closure over leaves, that the roots of every thread share.
struct SharedLeaves {
  DataHandle real = Data::build(hvDouble, hvReal, true);
  DataHandle complexInt = Data::build(hvInt32, hvComplex, false);
  DataHandle complexSingle = Data::build(hvSingle, hvComplex, true);
  LiteralHandle three = Literal::build(3);
  ClosureHandle product = Closure::build(op("times"), {real, three}, hvDouble, hvReal, false);
};

// Several roots of one function, made afresh for every call; they reach the shared nodes only.
std::vector<ClosureHandle> makeRoots(const SharedLeaves& leaves) {
  const ClosureHandle p = Closure::build(
      op("minus"), {leaves.product, leaves.complexInt, leaves.real}, hvDouble, hvReal, true);
  const ClosureHandle q =
      Closure::build(op("plus"), {p, leaves.product, leaves.three}, hvDouble, hvReal, true);
  const ClosureHandle r =
      Closure::build(op("cast"), Input(leaves.complexInt), hvDouble, hvComplex, false);
  return {q, p, r};
}

// One root that needs conversions at most positions, over the shared nodes.
ClosureHandle makeRootNeedingConversions(const SharedLeaves& leaves) {
  return Closure::build(op("times", hvSingle, hvComplex),
                        {leaves.real, leaves.complexInt, leaves.three, leaves.product,
                         leaves.complexSingle, leaves.real},
                        hvSingle, hvComplex, true);
}

struct Assembled {
  std::string text;
  std::vector<const void*> dataInputs;
  std::vector<const void*> closures;
};

Assembled observe(const std::string& text, const SimpleFunction& function) {
  Assembled seen{text, addressesOf(function.dataInputs), {}};
  for (const ClosureHandle& closure : function.closures) seen.closures.push_back(closure.get());
  return seen;
}

// Where the function lists the shared closure, or -1.
std::ptrdiff_t positionOf(const Closure* closure, const Assembled& seen) {
  for (std::size_t i = 0; i < seen.closures.size(); ++i) {
    if (seen.closures[i] == closure) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

TEST(ConcurrentAssembly, SeveralRootsPerThreadOverSharedLeaves) {
  const SharedLeaves leaves;
  const SimpleFunction reference(makeRoots(leaves));
  const std::string expected = CodeBuilderForKORVEX().getAsString(reference);
  const std::vector<const void*> expectedData = {leaves.real.get(), leaves.complexInt.get()};
  ASSERT_EQ(expectedData, addressesOf(reference.dataInputs));

  constexpr int kRounds = 200;
  std::vector<std::vector<Assembled>> seen(kThreads);
  runTogether(kThreads, [&](unsigned thread) {
    CodeBuilderForKORVEX builder;
    for (int round = 0; round < kRounds; ++round) {
      const SimpleFunction function(makeRoots(leaves));
      seen[thread].push_back(observe(builder.getAsString(function), function));
    }
  });

  for (unsigned thread = 0; thread < kThreads; ++thread) {
    for (const Assembled& result : seen[thread]) {
      EXPECT_EQ(expected, result.text) << "thread " << thread;
      EXPECT_EQ(expectedData, result.dataInputs) << "thread " << thread;
      EXPECT_EQ(0, positionOf(leaves.product.get(), result)) << "thread " << thread;
    }
  }
}

// The one-root constructor normalises its root; every thread normalises roots of its own while
// the nodes below them, shared by all, are only read.
TEST(ConcurrentAssembly, OneRootPerFunctionOverSharedLeaves) {
  const SharedLeaves leaves;
  const SimpleFunction reference(makeRootNeedingConversions(leaves));
  const long realCount = leaves.real.use_count();
  const long productCount = leaves.product.use_count();
  const std::string expected = CodeBuilderForCPlusPlus().getAsString(reference);
  const std::ptrdiff_t expectedPosition =
      positionOf(leaves.product.get(), observe(expected, reference));
  ASSERT_NE(-1, expectedPosition);
  const std::vector<const void*> expectedData = {leaves.real.get(), leaves.complexInt.get(),
                                                 leaves.complexSingle.get()};

  constexpr int kRounds = 200;
  std::vector<std::vector<Assembled>> seen(kThreads);
  std::vector<int> notNormalised(kThreads, 0);
  runTogether(kThreads, [&](unsigned thread) {
    CodeBuilderForCPlusPlus builder;
    for (int round = 0; round < kRounds; ++round) {
      const ClosureHandle root = makeRootNeedingConversions(leaves);
      const SimpleFunction function(root);
      if (!root->isSSAForm() || function.closures.back() != root) ++notNormalised[thread];
      seen[thread].push_back(observe(builder.getAsString(function), function));
    }
  });

  for (unsigned thread = 0; thread < kThreads; ++thread) {
    EXPECT_EQ(0, notNormalised[thread]) << "thread " << thread;
    for (const Assembled& result : seen[thread]) {
      EXPECT_EQ(expected, result.text) << "thread " << thread;
      EXPECT_EQ(expectedData, result.dataInputs) << "thread " << thread;
      EXPECT_EQ(expectedPosition, positionOf(leaves.product.get(), result)) << "thread " << thread;
    }
  }
  // The shared closure is below every root and is never normalised itself.
  ASSERT_EQ(2u, leaves.product->inputs.size());
  EXPECT_EQ(leaves.real, boost::get<DataHandle>(leaves.product->inputs[0]));
  EXPECT_EQ(leaves.three, boost::get<LiteralHandle>(leaves.product->inputs[1]));
  EXPECT_TRUE(leaves.product->hasOnlyLeafInputs);
  EXPECT_EQ(realCount, leaves.real.use_count());
  EXPECT_EQ(productCount, leaves.product.use_count());
}

// Closures that stand below one another and are shared by every thread: closure k takes the
// two before it and a leaf, and its operation requires another class or complexity than most of
// its inputs have, so that each needs conversions of its own.
struct SharedLattice {
  static constexpr std::size_t kSize = 10;
  std::vector<Input> leaves = {Data::build(hvInt32, hvReal, true),
                               Data::build(hvSingle, hvComplex, true),
                               Data::build(hvDouble, hvReal, false), Literal::build(2)};
  std::vector<ClosureHandle> closures;

  SharedLattice() {
    constexpr hvClassID kClasses[] = {hvDouble, hvSingle, hvInt32, hvDouble};
    constexpr hvComplexity kComplexities[] = {hvReal, hvComplex, hvReal, hvComplex};
    const char* const kNames[] = {"plus", "times", "minus", "f", "g"};
    for (std::size_t k = 0; k < kSize; ++k) {
      std::vector<Input> inputs;
      if (k >= 2) inputs.emplace_back(closures[k - 2]);
      if (k >= 1) inputs.emplace_back(closures[k - 1]);
      inputs.push_back(leaves[k % leaves.size()]);
      const hvClassID classID = kClasses[k % 4];
      const hvComplexity complexity = kComplexities[k % 4];
      closures.push_back(Closure::build(op(kNames[k % 5], classID, complexity), inputs, classID,
                                        complexity, k % 3 != 1));
    }
  }
};

// A root of one thread's own over two shared closures and a leaf, which needs conversions too.
ClosureHandle makeRootOver(const SharedLattice& lattice, std::size_t k) {
  return Closure::build(
      op("h", hvSingle, hvReal),
      {lattice.closures[k], lattice.leaves[2], lattice.closures[(k + 3) % SharedLattice::kSize]},
      hvSingle, hvReal, true);
}

struct ThreeTexts {
  std::string cuda;
  std::string cpp;
  std::string korvex;
  friend bool operator==(const ThreeTexts& a, const ThreeTexts& b) {
    return a.cuda == b.cuda && a.cpp == b.cpp && a.korvex == b.korvex;
  }
};

// The addresses every shared closure holds as its inputs, and its leaf flag.
std::vector<std::vector<const void*>> shapeOf(const SharedLattice& lattice) {
  std::vector<std::vector<const void*>> shape;
  for (const ClosureHandle& closure : lattice.closures) {
    std::vector<const void*> entries;
    for (const Input& input : closure->inputs) {
      entries.push_back(boost::apply_visitor(
          [](const auto& handle) -> const void* { return handle.get(); }, input));
    }
    entries.push_back(closure->hasOnlyLeafInputs ? &lattice : nullptr);
    shape.push_back(std::move(entries));
  }
  return shape;
}

// Closures normalised once, each by a function of its own as a host does when it first writes
// it, are then shared: every thread assembles functions of one root, some of them a shared
// closure that other threads meet lower down at the same time, others a root of its own over
// them, and writes them in all three targets. Assembly of a normalised tree only reads it, so
// every text is the one a single thread writes and the shared closures stay as they were.
TEST(ConcurrentAssembly, OneRootFunctionsOverClosuresNormalisedOnce) {
  const SharedLattice lattice;
  for (const ClosureHandle& closure : lattice.closures) {
    const SimpleFunction once(closure);
  }
  const auto shape = shapeOf(lattice);
  const auto write = [](const SimpleFunction& function, CodeBuilderForCUDA& cuda,
                        CodeBuilderForCPlusPlus& cpp, CodeBuilderForKORVEX& korvex) {
    return ThreeTexts{cuda.getAsString(function), cpp.getAsString(function),
                      korvex.getAsString(function)};
  };
  std::vector<ThreeTexts> sharedRoots;
  std::vector<ThreeTexts> ownRoots;
  {
    CodeBuilderForCUDA cuda;
    CodeBuilderForCPlusPlus cpp;
    CodeBuilderForKORVEX korvex;
    for (std::size_t k = 0; k < SharedLattice::kSize; ++k) {
      sharedRoots.push_back(write(SimpleFunction(lattice.closures[k]), cuda, cpp, korvex));
      ownRoots.push_back(write(SimpleFunction(makeRootOver(lattice, k)), cuda, cpp, korvex));
    }
  }
  ASSERT_EQ(shape, shapeOf(lattice)) << "a second normalisation changed a shared closure";

  constexpr unsigned kAssemblers = 8;
  constexpr std::size_t kRounds = 60;
  std::vector<std::vector<std::size_t>> wrong(kAssemblers);  // rounds with another text
  runTogether(kAssemblers, [&](unsigned thread) {
    CodeBuilderForCUDA cuda;
    CodeBuilderForCPlusPlus cpp;
    CodeBuilderForKORVEX korvex;
    for (std::size_t round = 0; round < kRounds; ++round) {
      // Neighbouring threads take neighbouring closures, each the root of one and below the
      // root of the next.
      const std::size_t k = (thread + round) % SharedLattice::kSize;
      const bool own = (thread + round) % 3 == 0;
      const SimpleFunction function(own ? makeRootOver(lattice, k) : lattice.closures[k]);
      if (!(write(function, cuda, cpp, korvex) == (own ? ownRoots[k] : sharedRoots[k]))) {
        wrong[thread].push_back(round);
      }
    }
  });

  for (unsigned thread = 0; thread < kAssemblers; ++thread) {
    EXPECT_EQ(std::vector<std::size_t>{}, wrong[thread]) << "rounds of thread " << thread;
  }
  EXPECT_EQ(shape, shapeOf(lattice));
}

ClosureHandle extendChain(Input below, std::size_t depth) {
  ClosureHandle top;
  for (std::size_t level = 0; level < depth; ++level) {
    top = Closure::build(op("negate"), below, hvDouble, hvReal, false);
    below = top;
  }
  return top;
}

// How many levels below `top` a chain of one-input closures reaches before it ends, up to
// `limit`.
std::size_t chainDepthBelow(const Closure& top, std::size_t limit) {
  std::size_t depth = 0;
  const Closure* closure = &top;
  while (depth < limit && closure->inputs.size() == 1 && closure->inputs[0].which() == 0) {
    closure = boost::get<ClosureHandle>(closure->inputs[0]).get();
    ++depth;
  }
  return depth;
}

// Threads hold the only handles to chains of their own, all standing on one deep common base.
// At once they release their chains, so several of them reach the base together. Where nobody
// else holds the base, exactly one of them must end up freeing it, without recursing once per
// level (the base is deep enough to overflow a thread's stack otherwise). In every other round
// one more thread holds the base and keeps walking down it until all chains are gone: the
// releasing threads must leave a closure that another thread holds untouched.
TEST(ConcurrentRelease, ChainsOnACommonDeepBase) {
  constexpr std::size_t kBaseDepth = 100000;
  constexpr std::size_t kWalk = 2000;
  constexpr std::size_t kChainDepths[] = {1, 2, 64, 1000};
  const DataHandle leaf = Data::build(hvDouble, hvReal, true);

  for (const std::size_t chainDepth : kChainDepths) {
    for (const bool baseHeld : {false, true}) {
      const unsigned releasers = baseHeld ? kThreads - 1 : kThreads;
      std::vector<ClosureHandle> held;
      {
        const ClosureHandle base = extendChain(leaf, kBaseDepth);
        for (unsigned thread = 0; thread < releasers; ++thread) {
          held.push_back(extendChain(base, chainDepth));
        }
        if (baseHeld) held.push_back(base);
      }
      ASSERT_EQ(2, leaf.use_count());
      std::atomic<unsigned> released{0};
      std::size_t walked = kWalk;
      runTogether(kThreads, [&](unsigned thread) {
        if (thread < releasers) {
          held[thread].reset();
          released.fetch_add(1);
          return;
        }
        bool last = false;
        do {
          last = released.load() == releasers;
          walked = std::min(walked, chainDepthBelow(*held[thread], kWalk));
        } while (!last);
        held[thread].reset();
      });
      EXPECT_EQ(kWalk, walked) << "base walked beside chains of depth " << chainDepth;
      EXPECT_EQ(1, leaf.use_count()) << "chains of depth " << chainDepth;
    }
  }
}

// A host that keeps weak references to inner closures locks them on several threads while one
// thread releases the only handle to the root. A closure that lock() hands out is alive and must
// be whole: releasing the tree may free it only once no handle is left, never empty it under a
// reader. Under ThreadSanitizer a release that emptied a closure still reachable through a weak
// reference is also reported as a race between the release and the reader.
TEST(ConcurrentRelease, WeakReferencesLockedWhileTheRootIsReleased) {
  constexpr std::size_t kRounds = 400;
  constexpr std::size_t kMiddles = 16;
  constexpr unsigned kReaders = kThreads - 1;
  const DataHandle leaf = Data::build(hvDouble, hvReal, true);

  // Round r: root = f(middle 0, ..., middle 15), middle i = g(h(leaf), leaf).
  std::vector<ClosureHandle> roots;
  std::vector<std::vector<boost::weak_ptr<Closure>>> middles(kRounds);
  for (std::size_t round = 0; round < kRounds; ++round) {
    std::vector<Input> inputs;
    for (std::size_t i = 0; i < kMiddles; ++i) {
      const ClosureHandle inner = Closure::build(op("h"), Input(leaf), hvDouble, hvReal, false);
      const ClosureHandle middle = Closure::build(op("g"), {inner, leaf}, hvDouble, hvReal, false);
      middles[round].emplace_back(middle);
      inputs.emplace_back(middle);
    }
    roots.push_back(Closure::build(op("f"), inputs, hvDouble, hvReal, true));
  }

  std::atomic<std::size_t> arrived{0};   // readers that have reached a round, over all rounds
  std::atomic<std::size_t> released{0};  // rounds whose root is gone
  std::vector<long> locked(kThreads, 0);
  std::vector<long> broken(kThreads, 0);
  runTogether(kThreads, [&](unsigned thread) {
    for (std::size_t round = 0; round < kRounds; ++round) {
      if (thread == kReaders) {
        while (arrived.load() < kReaders * (round + 1)) std::this_thread::yield();
        roots[round].reset();
        released.store(round + 1);
        continue;
      }
      arrived.fetch_add(1);
      bool any = true;
      while (any || released.load() <= round) {
        any = false;
        for (const boost::weak_ptr<Closure>& weak : middles[round]) {
          const ClosureHandle middle = weak.lock();
          if (!middle) continue;
          any = true;
          ++locked[thread];
          const std::vector<Input>& inputs = middle->inputs;
          const ClosureHandle* inner = nullptr;
          const DataHandle* data = nullptr;
          if (inputs.size() == 2) {
            inner = boost::get<ClosureHandle>(&inputs[0]);
            data = boost::get<DataHandle>(&inputs[1]);
          }
          const bool whole = inner != nullptr && *inner && (*inner)->inputs.size() == 1 &&
                             data != nullptr && *data == leaf;
          if (!whole) ++broken[thread];
        }
      }
    }
  });

  long lockedInAll = 0;
  for (unsigned thread = 0; thread < kReaders; ++thread) {
    EXPECT_EQ(0, broken[thread]) << "closures found emptied on thread " << thread;
    lockedInAll += locked[thread];
  }
  EXPECT_GT(lockedInAll, 0) << "no reader ever locked a closure";
  EXPECT_EQ(1, leaf.use_count());
}

// A function large enough that a builder's names outgrow initVarNameCache, with conversions,
// complex values, literals and several outputs.
std::vector<ClosureHandle> makeLargeFunctionRoots() {
  constexpr hvClassID kClasses[] = {hvDouble,  hvSingle, hvInt32,
                                    hvLogical, hvUInt8,  static_cast<hvClassID>(4)};
  constexpr const char* kNames[] = {"plus", "times", "cast", "complex", "Cast"};
  std::vector<Input> nodes;
  for (int i = 0; i < 24; ++i) {
    nodes.emplace_back(Data::build(kClasses[i % 6], static_cast<hvComplexity>(i % 2), i % 3 != 0));
  }
  std::vector<ClosureHandle> roots;
  for (std::size_t i = 0; i < 1300; ++i) {
    const std::size_t n = nodes.size();
    std::vector<Input> inputs = {nodes[(i * 7) % n], nodes[(i * 13 + 5) % n]};
    if (i % 4 == 0) inputs.emplace_back(Literal::build(static_cast<double>(i) - 600.5));
    if (i % 5 == 1) inputs.emplace_back(Literal::build(static_cast<double>(i)));
    const ClosureHandle closure =
        Closure::build(op(kNames[i % 5]), inputs, kClasses[i % 6],
                       static_cast<hvComplexity>((i / 3) % 2), i % 97 == 0 || i + 1 == 1300);
    nodes.emplace_back(closure);
    roots.push_back(closure);
  }
  return roots;
}

template <typename Builder>
std::string writeWithFreshBuilder(const SimpleFunction& function, bool initCache) {
  Builder builder;
  if (initCache) builder.initVarNameCache();
  return builder.getAsString(function);
}

// Six builders, two per target (one with its name cache pre-filled, one without, so that both
// grow theirs while writing), write the same function at the same time, while two more threads
// copy and release handles to the function's nodes.
TEST(ConcurrentWriting, OneFunctionBySeparateBuildersOfAllTargets) {
  const SimpleFunction function(makeLargeFunctionRoots());
  ASSERT_GT(function.closures.size() + function.dataInputs.size(), 1000u);
  const std::string expected[3] = {
      CodeBuilderForCUDA().getAsString(function),
      CodeBuilderForCPlusPlus().getAsString(function),
      CodeBuilderForKORVEX().getAsString(function),
  };

  constexpr unsigned kWriters = 6;
  constexpr int kWrites = 6;
  std::vector<std::vector<std::string>> written(kWriters);
  runTogether(kWriters + 2, [&](unsigned thread) {
    if (thread >= kWriters) {
      for (int round = 0; round < 50; ++round) {
        std::vector<ClosureHandle> copies(function.closures);
        std::vector<Input> inputs(copies.back()->inputs);
      }
      return;
    }
    const bool initCache = thread >= 3;
    for (int write = 0; write < kWrites; ++write) {
      switch (thread % 3) {
        case 0:
          written[thread].push_back(writeWithFreshBuilder<CodeBuilderForCUDA>(function, initCache));
          break;
        case 1:
          written[thread].push_back(
              writeWithFreshBuilder<CodeBuilderForCPlusPlus>(function, initCache));
          break;
        default:
          written[thread].push_back(
              writeWithFreshBuilder<CodeBuilderForKORVEX>(function, initCache));
          break;
      }
    }
  });

  for (unsigned thread = 0; thread < kWriters; ++thread) {
    for (const std::string& text : written[thread]) {
      EXPECT_EQ(expected[thread % 3], text) << "writer " << thread;
    }
  }
}

}  // namespace
}  // namespace gpucompiler
