// The interpreter's plan run over ranges: disjoint ranges of one call, run by several threads at
// once in any order, give the bytes of one run over the whole call, with outputs in their own
// buffers and in place of their inputs, and with ranges that start and end inside blocks. A shaped
// plan's ranges, of a broadcast or a reduction's chunks, likewise.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gpucompiler/gpucompiler.hpp"
#include "gpucompiler/kernels.hpp"
#include "kernels/interpret/plan.hpp"
#include "random_functions.hpp"

namespace {

namespace gk = gpucompiler::kernels;
namespace rf = random_functions;
using gk::detail::interpret::Plan;

// A call's buffers: the inputs, then the outputs, each output in its own buffer or in place of
// the first input of its type not yet taken.
struct Call {
  std::vector<std::vector<unsigned char>> buffers;
  std::vector<void*> out;
  std::vector<const void*> in;
};

Call makeCall(const gk::KernelSource& source, std::size_t n, bool inPlace, rf::Generator& g) {
  Call call;
  std::vector<std::size_t> outputs;
  std::vector<bool> taken;
  for (const gk::Argument& argument : source.arguments) {
    const std::size_t rows = argument.scalar ? 1 : n;
    call.buffers.emplace_back(rows * argument.elementSize, 0xA5);
    if (argument.isOutput) {
      outputs.push_back(call.buffers.size() - 1);
      continue;
    }
    for (std::size_t row = 0; row < rows; ++row) {
      g.element(rf::typeOf(argument.node), call.buffers.back().data() + row * argument.elementSize);
    }
  }
  taken.assign(source.arguments.size(), false);
  for (std::size_t a = 0; a < source.arguments.size(); ++a) {
    const gk::Argument& argument = source.arguments[a];
    if (!argument.isOutput) {
      call.in.push_back(call.buffers[a].data());
      continue;
    }
    void* at = call.buffers[a].data();
    for (std::size_t j = outputs.size(); inPlace && j < source.arguments.size(); ++j) {
      const gk::Argument& input = source.arguments[j];
      if (!taken[j] && !input.scalar && input.elementSize == argument.elementSize &&
          rf::typeOf(input.node).classID == rf::typeOf(argument.node).classID) {
        taken[j] = true;
        at = call.buffers[j].data();
        break;
      }
    }
    call.out.push_back(at);
  }
  return call;
}

TEST(InterpretPlan, RangesOnSeveralThreadsGiveTheBytesOfOneRun) {
  // Range lengths: within a block, a block and a bit, many blocks.
  const std::size_t lengths[] = {1, 63, 300, 1000, 4097, 9000};
  constexpr std::size_t kThreads = 4;
  rf::Generator g(4242);
  for (std::size_t i = 0; i < 24; ++i) {
    const rf::RandomFunction nodes = rf::randomFunction(g, 6 + g.below(14), i % 4 == 3);
    const gpucompiler::SimpleFunction f(nodes.roots);
    // Some data inputs read as scalars, which an output in place of another input never is.
    gk::KernelOptions options;
    if (i % 3 == 0) options.scalarInputs.push_back(f.dataInputs.back());
    const gk::KernelSource source = gk::writeKernel(f, gk::Target::cpp, options);
    std::string why;
    const auto plan = Plan::make(f, source, why);
    ASSERT_TRUE(plan) << why;
    const std::size_t length = lengths[i % std::size(lengths)];
    const std::size_t n = length * 7 + g.below(length + 1);
    for (const bool inPlace : {false, true}) {
      rf::Generator data(static_cast<unsigned>(1000 + i));
      const Call whole = makeCall(source, n, inPlace, data);
      rf::Generator again(static_cast<unsigned>(1000 + i));
      const Call ranges = makeCall(source, n, inPlace, again);
      plan->run(n, whole.out.data(), whole.in.data());
      // Threads take the ranges as they come free, as a scheduler would hand them out.
      std::atomic<std::size_t> next{0};
      std::vector<std::thread> threads;
      for (std::size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
          for (std::size_t begin; (begin = next.fetch_add(length)) < n;) {
            plan->run(begin, std::min(n, begin + length), ranges.out.data(), ranges.in.data());
          }
        });
      }
      for (std::thread& thread : threads) thread.join();
      for (std::size_t b = 0; b < whole.buffers.size(); ++b) {
        EXPECT_TRUE(whole.buffers[b] == ranges.buffers[b])
            << "function " << i << (inPlace ? " in place" : "") << ", buffer " << b << ", n " << n
            << ", ranges of " << length << ", in\n"
            << source.text.substr(source.text.rfind("void aggregateClosureFcn"));
      }
    }
  }
}

// A range that starts past 0 reads and writes its own elements only.
TEST(InterpretPlan, RangeTouchesOnlyItsElements) {
  const auto x = gpucompiler::Data::build(gpucompiler::hvDouble, gpucompiler::hvReal, true);
  const auto y = gpucompiler::Closure::build(
      gpucompiler::Operation("plus", gpucompiler::hvDouble, gpucompiler::hvReal),
      std::vector<gpucompiler::Input>{x, gpucompiler::Literal::build(1)}, gpucompiler::hvDouble,
      gpucompiler::hvReal, true);
  gk::normalizeAll({y});
  const gpucompiler::SimpleFunction f({y});
  std::string why;
  const auto plan = Plan::make(f, gk::writeKernel(f, gk::Target::cpp), why);
  ASSERT_TRUE(plan) << why;
  constexpr std::size_t n = 5000;
  std::vector<double> in(n), out(n, -7);
  for (std::size_t i = 0; i < n; ++i) in[i] = static_cast<double>(i);
  const void* inputs[] = {in.data()};
  void* outputs[] = {out.data()};
  plan->run(1000, 4100, outputs, inputs);
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_EQ(i >= 1000 && i < 4100 ? static_cast<double>(i) + 1 : -7.0, out[i]) << "at " << i;
  }
}

// z = x .* y + 1 of two double inputs; with `check`, a second output x > 0 (logical), a
// reduction's flag.
gpucompiler::SimpleFunction triad(bool check) {
  using namespace gpucompiler;  // NOLINT(google-build-using-namespace): the node builders
  const auto x = Data::build(hvDouble, hvReal, true);
  const auto y = Data::build(hvDouble, hvReal, true);
  const auto t = Closure::build(Operation("times", hvDouble, hvReal), std::vector<Input>{x, y},
                                hvDouble, hvReal, false);
  std::vector<boost::shared_ptr<Closure>> roots{
      Closure::build(Operation("plus", hvDouble, hvReal), std::vector<Input>{t, Literal::build(1)},
                     hvDouble, hvReal, true)};
  if (check) {
    roots.push_back(Closure::build(Operation("gt", hvDouble, hvReal),
                                   std::vector<Input>{x, Literal::build(0)}, hvLogical, hvReal,
                                   true));
  }
  gk::normalizeAll(roots);
  return SimpleFunction(roots);
}

// A shaped plan (a broadcast, or a reduction's chunks) run in ranges on several threads gives
// the bytes and flags of one run over all its indices.
TEST(InterpretPlan, ShapedRangesGiveTheBytesOfOneRun) {
  struct Case {
    gk::Extents x, y;
    gk::Reduction reduction;
  };
  const Case cases[] = {
      {{300, 1}, {1, 40}, {}},                                 // rows inside one block each
      {{5000, 1}, {1, 3}, {}},                                 // rows of more than one block
      {{2, 1, 40}, {1, 30, 1}, {}},                            // three dimensions
      {{7, 900}, {1, 1}, {gk::ReductionKind::sum, 0}},         // many short lines
      {{900, 7}, {1, 1}, {gk::ReductionKind::max, 1}},         // lines across the inner extent
      {{60000}, {1}, {gk::ReductionKind::prod, -1}},           // one line, chunked
      {{300, 20}, {1, 1}, {gk::ReductionKind::sum, 1, true}},  // sequential lines
  };
  constexpr std::size_t kThreads = 3;
  const std::size_t lengths[] = {1, 7, 300};
  rf::Generator g(77);
  for (const Case& c : cases) {
    const bool reduction = c.reduction.kind != gk::ReductionKind::none;
    const gpucompiler::SimpleFunction f = triad(reduction);
    ASSERT_EQ(2U, f.dataInputs.size());
    gk::KernelOptions options;
    options.reduction = c.reduction;
    options.inputShapes = {c.x, c.y};  // in either order, whole and ranges alike
    const gk::KernelSource source = gk::writeKernel(f, gk::Target::cpp, options);
    ASSERT_TRUE(source.layout.shaped());
    std::string why;
    const auto plan = Plan::make(f, source, why);
    ASSERT_TRUE(plan) << why;
    // Every buffer of the broadcast's length: whichever data input takes x's shape, it fits.
    std::size_t elements = 1;
    for (std::size_t d = 0; d < std::max(c.x.size(), c.y.size()); ++d) {
      elements *= std::max(d < c.x.size() ? c.x[d] : 1, d < c.y.size() ? c.y[d] : 1);
    }
    std::vector<double> x(elements), y(elements);
    // Values near 1 either side of 0: a product of many keeps its bits, half the checks hold.
    for (std::vector<double>* v : {&x, &y}) {
      for (double& e : *v) {
        e = (g.below(2) == 0 ? -1.0 : 1.0) * (1 + static_cast<double>(g.below(1000)) / 1e6);
      }
    }
    const void* in[] = {x.data(), y.data()};
    std::vector<double> wholeOut(elements, -7);
    std::vector<unsigned char> wholeCheck(elements, 0xA5);
    void* wholeOuts[] = {wholeOut.data(), wholeCheck.data()};
    const gk::RunResult whole = gk::runShaped(
        source, options.inputShapes, wholeOuts, in,
        [&](std::size_t n, void* const* o, const void* const* i) { plan->run(n, o, i); });
    for (const std::size_t length : lengths) {
      SCOPED_TRACE("case of x extent " + std::to_string(c.x[0]) + ", ranges of " +
                   std::to_string(length));
      std::vector<double> out(elements, -7);
      std::vector<unsigned char> check(elements, 0xA5);
      void* outs[] = {out.data(), check.data()};
      const gk::RunResult ranges =
          gk::runShaped(source, options.inputShapes, outs, in,
                        [&](std::size_t n, void* const* o, const void* const* i) {
                          std::atomic<std::size_t> next{0};
                          std::vector<std::thread> threads;
                          for (std::size_t t = 0; t < kThreads; ++t) {
                            threads.emplace_back([&] {
                              for (std::size_t begin; (begin = next.fetch_add(length)) < n;) {
                                plan->run(begin, std::min(n, begin + length), o, i);
                              }
                            });
                          }
                          for (std::thread& thread : threads) thread.join();
                        });
      EXPECT_EQ(whole.extents, ranges.extents);
      EXPECT_EQ(whole.flags, ranges.flags);
      EXPECT_EQ(0, std::memcmp(wholeOut.data(), out.data(), out.size() * sizeof(double)));
      EXPECT_TRUE(wholeCheck == check);
    }
  }
}

}  // namespace
