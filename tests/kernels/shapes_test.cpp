// Shapes and reductions: broadcast inputs against an element-by-element reference in both tiers
// (the interpreter and the compiled kernel, with and without OpenMP), what the key depends on, the
// reductions' rules (NaN, ties, empty inputs, flags), sums against an exact reference computed
// here by another method, and the same bits for any thread count and tier.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gpucompiler/gpucompiler.hpp"
#include "gpucompiler/kernels.hpp"
#include "kernel_test_support.hpp"
#include "opencl_test_support.hpp"

namespace {

namespace gk = gpucompiler::kernels;

// The OpenMP runtime is not instrumented for ThreadSanitizer, which then sees races in its
// barriers: under it the OpenMP kernels are left out.
#if defined(GPUCOMPILER_TEST_THREAD_SANITIZER)
constexpr bool kOpenmpRuns = false;
#else
constexpr bool kOpenmpRuns = true;
#endif

using gpucompiler::Closure;
using gpucompiler::Data;
using gpucompiler::hvClassID;
using gpucompiler::hvDouble;
using gpucompiler::hvLogical;
using gpucompiler::hvReal;
using gpucompiler::Input;
using gpucompiler::Literal;
using gpucompiler::Operation;
using gpucompiler::SimpleFunction;

// z = x .* y + 1 of two double inputs; with `check`, a second output x > 100 (logical).
struct Triad {
  boost::shared_ptr<Data> x = Data::build(hvDouble, hvReal, true);
  boost::shared_ptr<Data> y = Data::build(hvDouble, hvReal, true);
  std::unique_ptr<SimpleFunction> function;
  explicit Triad(bool check = false) {
    const auto t = Closure::build(Operation("times", hvDouble, hvReal), std::vector<Input>{x, y},
                                  hvDouble, hvReal, false);
    const auto z = Closure::build(Operation("plus", hvDouble, hvReal),
                                  std::vector<Input>{t, Literal::build(1)}, hvDouble, hvReal, true);
    std::vector<boost::shared_ptr<Closure>> roots{z};
    if (check) {
      roots.push_back(Closure::build(Operation("gt", hvDouble, hvReal),
                                     std::vector<Input>{x, Literal::build(100)}, hvLogical, hvReal,
                                     true));
    }
    gk::normalizeAll(roots);
    function = std::make_unique<SimpleFunction>(roots);
  }
  // The shapes in the order of the function's data inputs.
  gk::Shapes order(const gk::Extents& xs, const gk::Extents& ys) const {
    return function->dataInputs.front().get() == x.get() ? gk::Shapes{xs, ys} : gk::Shapes{ys, xs};
  }
  std::vector<const void*> inputs(const double* xs, const double* ys) const {
    return function->dataInputs.front().get() == x.get() ? std::vector<const void*>{xs, ys}
                                                         : std::vector<const void*>{ys, xs};
  }
};

std::size_t count(const gk::Extents& e) {
  std::size_t n = 1;
  for (const std::size_t d : e) n *= d;
  return n;
}

std::vector<double> values(std::size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(-4, 4);
  std::vector<double> v(n);
  for (double& e : v) e = u(g);
  return v;
}

// The broadcast of x .* y + 1, element by element, column-major over the output's extents.
std::vector<double> broadcastReference(const gk::Extents& xs, const std::vector<double>& x,
                                       const gk::Extents& ys, const std::vector<double>& y,
                                       gk::Extents& out) {
  const std::size_t rank = std::max(xs.size(), ys.size());
  const auto at = [](const gk::Extents& e, std::size_t d) { return d < e.size() ? e[d] : 1; };
  out.assign(rank, 1);
  for (std::size_t d = 0; d < rank; ++d) out[d] = std::max(at(xs, d), at(ys, d));
  std::vector<double> z(count(out));
  for (std::size_t i = 0; i < z.size(); ++i) {
    std::size_t rest = i, xi = 0, yi = 0, xstep = 1, ystep = 1;
    for (std::size_t d = 0; d < rank; ++d) {
      const std::size_t index = rest % out[d];
      rest /= out[d];
      xi += (at(xs, d) == 1 ? 0 : index) * xstep;
      yi += (at(ys, d) == 1 ? 0 : index) * ystep;
      xstep *= at(xs, d);
      ystep *= at(ys, d);
    }
    z[i] = x[xi] * y[yi] + 1;
  }
  return z;
}

struct BroadcastCase {
  gk::Extents x, y;
};

const BroadcastCase kBroadcastCases[] = {
    {{3, 1}, {1, 1000}},           // a short column against a long row: the row loops inside
    {{1000, 1}, {1, 3}},           // a long column against a short row
    {{700, 1}, {1, 3000}},         // 2.1 million elements: an OpenMP team
    {{2, 1, 4}, {1, 3, 1}},        // three dimensions, none merging
    {{5, 6}, {5, 1}},              // a matrix against a column
    {{5, 6}, {1, 6}},              // a matrix against a row
    {{4, 1, 3, 2}, {4, 5, 3, 1}},  // four dimensions
    {{1, 1}, {1, 9}},              // a scalar against a row: the flat loop
    {{17, 3}, {17, 3}},            // one size: the flat loop
};

// Every case through the interpreter and the compiled kernel, with and without OpenMP: the
// reference's bits in all three.
TEST(Shapes, BroadcastGivesTheReferenceInEveryTier) {
  for (const bool openmp : {false, kOpenmpRuns}) {
    for (const BroadcastCase& c : kBroadcastCases) {
      gk::KernelCache cache(std::filesystem::path(), {});  // cases of one layout share a kernel
      SCOPED_TRACE(std::to_string(c.x.size()) + "-d x, openmp " + std::to_string(openmp) +
                   ", x extent " + std::to_string(c.x[0]) + ", y extent " +
                   std::to_string(c.y.back()));
      const Triad f;
      const std::vector<double> x = values(count(c.x), 1);
      const std::vector<double> y = values(count(c.y), 2);
      gk::Extents out;
      const std::vector<double> expected = broadcastReference(c.x, x, c.y, y, out);
      gk::KernelOptions options;
      options.openmp = openmp;
      options.compilePolicy = gk::CompilePolicy::never;
      options.inputShapes = f.order(c.x, c.y);
      const gk::TieredKernel kernel = cache.tiered(*f.function, options);
      const std::vector<const void*> in = f.inputs(x.data(), y.data());
      for (const gk::Tier tier : {gk::Tier::interpreted, gk::Tier::compiled}) {
        if (tier == gk::Tier::compiled) kernel.waitCompiled();
        ASSERT_EQ(tier, kernel.tier());
        std::vector<double> z(expected.size(), -7);
        void* outs[] = {z.data()};
        const gk::RunResult result = kernel.run(options.inputShapes, outs, in.data());
        EXPECT_EQ(out, result.extents);
        EXPECT_EQ(0, std::memcmp(expected.data(), z.data(), z.size() * sizeof(double)));
      }
    }
  }
}

// A shaped run with a host's limit and hook (team_run.hpp), in both tiers: a limit of one runs
// on the calling thread with the reference's bits, the hook seeing the index space once; a hook
// that says stop leaves `stopped` set and the chunks after it unrun.
TEST(Shapes, ShapedRunsTakeAHostsLimitAndHook) {
  gk::KernelCache cache(std::filesystem::path(), {});
  const Triad f;
  const gk::Extents xs = {700, 1}, ys = {1, 3000};
  const std::vector<double> x = values(count(xs), 1);
  const std::vector<double> y = values(count(ys), 2);
  gk::Extents out;
  const std::vector<double> expected = broadcastReference(xs, x, ys, y, out);
  gk::KernelOptions options;
  options.openmp = true;
  options.compilePolicy = gk::CompilePolicy::never;
  options.inputShapes = f.order(xs, ys);
  const gk::TieredKernel kernel = cache.tiered(*f.function, options);
  const std::vector<const void*> in = f.inputs(x.data(), y.data());
  for (const gk::Tier tier : {gk::Tier::interpreted, gk::Tier::compiled}) {
    SCOPED_TRACE(static_cast<int>(tier));
    if (tier == gk::Tier::compiled) kernel.waitCompiled();
    ASSERT_EQ(tier, kernel.tier());
    for (const bool stop : {false, true}) {
      SCOPED_TRACE(stop);
      std::vector<double> z(expected.size(), -7);
      void* outs[] = {z.data()};
      const std::thread::id caller = std::this_thread::get_id();
      std::size_t hooks = 0;
      std::size_t next = 0;
      bool inOrder = true;
      gk::TeamRun how;
      how.threadLimit = 1;
      how.afterChunk = [&](std::size_t begin, std::size_t end) {
        inOrder = inOrder && begin == next && end > begin && std::this_thread::get_id() == caller;
        next = end;
        return !(stop && ++hooks == 2);
      };
      bool stopped = !stop;
      const gk::RunResult result = kernel.run(options.inputShapes, outs, in.data(), how, stopped);
      EXPECT_TRUE(inOrder);
      EXPECT_EQ(stop, stopped);
      if (!stop) {
        EXPECT_EQ(out, result.extents);
        EXPECT_EQ(0, std::memcmp(expected.data(), z.data(), z.size() * sizeof(double)));
      } else {
        EXPECT_EQ(2U, hooks);
        EXPECT_EQ(-7, z.back()) << "a chunk after the stop ran";
      }
    }
  }
}

// An output beyond the caches' size (67 MB, rows 8 bytes off a multiple of 16) goes around them
// in the compiled kernel, with and without OpenMP: still the reference's bits, every row whole.
TEST(Shapes, LargeBroadcastOutputHasTheReferenceBits) {
  const gk::Extents xs{3001, 1}, ys{1, 2800};
  const Triad f;
  const std::vector<double> x = values(count(xs), 3);
  const std::vector<double> y = values(count(ys), 4);
  gk::Extents out;
  const std::vector<double> expected = broadcastReference(xs, x, ys, y, out);
  gk::KernelCache cache(std::filesystem::path(), {});
  for (const bool openmp : {false, kOpenmpRuns}) {
    gk::KernelOptions options;
    options.openmp = openmp;
    options.compilePolicy = gk::CompilePolicy::never;
    options.inputShapes = f.order(xs, ys);
    const gk::TieredKernel kernel = cache.tiered(*f.function, options);
    kernel.waitCompiled();
    ASSERT_EQ(gk::Tier::compiled, kernel.tier());
    std::vector<double> z(expected.size(), -7);
    void* outs[] = {z.data()};
    const std::vector<const void*> in = f.inputs(x.data(), y.data());
    kernel.run(options.inputShapes, outs, in.data());
    EXPECT_EQ(0, std::memcmp(expected.data(), z.data(), z.size() * sizeof(double)))
        << "openmp " << openmp;
  }
}

// The text, and so the key, depends on the merged layout only: shapes of other sizes that merge
// alike share a kernel, one size and scalars give the text written without shapes.
TEST(Shapes, KeyHoldsTheMergedLayoutOnly) {
  const Triad f;
  const auto key = [&](const gk::Extents& xs, const gk::Extents& ys) {
    gk::KernelOptions options;
    options.inputShapes = f.order(xs, ys);
    return gk::writeKernel(*f.function, gk::Target::cpp, options);
  };
  EXPECT_EQ(key({3, 1}, {1, 1000}).key, key({7, 1}, {1, 50}).key);
  EXPECT_EQ(key({30, 1}, {1, 40}).key, key({1000, 1}, {1, 3}).key);
  EXPECT_NE(key({3, 1}, {1, 1000}).key, key({30, 1}, {1, 1000}).key);  // another loop order
  EXPECT_NE(key({3, 1}, {1, 1000}).key, key({2, 1, 4}, {1, 3, 1}).key);
  // Extents of 1 and dimensions that merge change nothing.
  EXPECT_EQ(key({20, 1}, {1, 30}).key, key({20, 1, 1}, {1, 30, 1}).key);
  EXPECT_EQ(key({4, 5, 1}, {1, 1, 6}).key, key({20, 1}, {1, 6}).key);
  const gk::KernelSource plain = gk::writeKernel(*f.function, gk::Target::cpp);
  EXPECT_EQ(plain.text, key({17, 3}, {17, 3}).text);
  gk::KernelOptions scalar;
  scalar.scalarInputs = {f.y};
  EXPECT_EQ(gk::writeKernel(*f.function, gk::Target::cpp, scalar).text, key({4, 9}, {1, 1}).text);
  const gk::KernelLayout layout = key({3, 1}, {1, 1000}).layout;
  EXPECT_EQ(2U, layout.rank);
  // The row of 1000 loops inside: the output read 3 apart, x at one element, y contiguous.
  const bool xFirst = f.function->dataInputs.front().get() == f.x.get();
  ASSERT_EQ(3U, layout.innerStrides.size());
  EXPECT_EQ(gk::InnerStride::other, layout.innerStride(0));
  EXPECT_EQ(gk::InnerStride::zero, layout.innerStride(xFirst ? 1 : 2));
  EXPECT_EQ(gk::InnerStride::one, layout.innerStride(xFirst ? 2 : 1));
}

TEST(Shapes, ShapesThatDoNotFitAreRefused) {
  const Triad f;
  gk::KernelOptions options;
  options.inputShapes = f.order({3, 2}, {4, 2});
  EXPECT_THROW(gk::writeKernel(*f.function, gk::Target::cpp, options), std::invalid_argument);
  options.inputShapes = {{3, 1}};
  EXPECT_THROW(gk::writeKernel(*f.function, gk::Target::cpp, options), std::invalid_argument);
  options.inputShapes = f.order({3, 1}, {1, 5});
  options.scalarInputs = {f.x};
  EXPECT_THROW(gk::writeKernel(*f.function, gk::Target::cpp, options), std::invalid_argument);
  // A run whose shapes merge otherwise than the kernel's.
  options.scalarInputs.clear();
  options.compilePolicy = gk::CompilePolicy::never;
  gk::KernelCache cache(std::filesystem::path(), {});
  const gk::TieredKernel kernel = cache.tiered(*f.function, options);
  std::vector<double> x(40), y(40), z(40);
  void* outs[] = {z.data()};
  const std::vector<const void*> in = f.inputs(x.data(), y.data());
  EXPECT_THROW(kernel.run(f.order({1, 5}, {3, 1}), outs, in.data()), std::invalid_argument);
  EXPECT_THROW(kernel.run(f.order({40}, {40}), outs, in.data()), std::invalid_argument);
  EXPECT_NO_THROW(kernel.run(f.order({2, 1}, {1, 9}), outs, in.data()));
}

// ---- Reductions ----

// An exact reference by another method: the sum's exact value as non-overlapping doubles
// (error-free transformations), rounded to the nearest at the end with the half-way check.
double exactSum(const std::vector<double>& x) {
  std::vector<double> partials;
  for (double v : x) {
    std::size_t i = 0;
    for (double p : partials) {
      if (std::fabs(v) < std::fabs(p)) std::swap(v, p);
      const double hi = v + p;
      const double lo = p - (hi - v);
      if (lo != 0) partials[i++] = lo;
      v = hi;
    }
    partials.resize(i);
    partials.push_back(v);
  }
  if (partials.empty()) return 0;
  std::size_t n = partials.size();
  double hi = partials[--n];
  double lo = 0;
  while (n > 0) {
    const double v = hi;
    const double p = partials[--n];
    hi = v + p;
    lo = p - (hi - v);
    if (lo != 0) break;
  }
  if (n > 0 && ((lo < 0 && partials[n - 1] < 0) || (lo > 0 && partials[n - 1] > 0))) {
    const double y = lo * 2;
    const double v = hi + y;
    if (y == v - hi) hi = v;
  }
  return hi;
}

// Runs a reduction of z = x .* y + 1 (x of `shape`, y scalar 1, so z = x + 1) in one tier; the
// result and the run's outcome.
struct Reduced {
  std::vector<double> values;
  gk::RunResult result;
};

Reduced reduce(gk::KernelCache& cache, const gk::Reduction& reduction, const gk::Extents& shape,
               const std::vector<double>& x, bool compiled, bool openmp = false) {
  const Triad f(true);
  gk::KernelOptions options;
  options.openmp = openmp;
  options.compilePolicy = gk::CompilePolicy::never;
  options.reduction = reduction;
  options.inputShapes = f.order(shape, {1, 1});
  const gk::TieredKernel kernel = cache.tiered(*f.function, options);
  if (compiled) kernel.waitCompiled();
  const double one = 0;
  const std::vector<const void*> in = f.inputs(x.data(), &one);
  // Every value is x .* 0 + 1: x enters only through the check; reductions of x itself below.
  Reduced r;
  r.values.assign(std::max<std::size_t>(x.size(), 1), -7);
  void* outs[] = {r.values.data()};
  r.result = kernel.run(options.inputShapes, outs, in.data());
  r.values.resize(count(r.result.extents));
  return r;
}

// sum(x) of one input, compiled or interpreted, with the options given.
std::vector<double> sumOf(gk::KernelCache& cache, const std::vector<double>& x,
                          const gk::Extents& shape, gk::Reduction reduction, bool compiled,
                          bool openmp, gk::Extents* extents = nullptr) {
  const auto data = Data::build(hvDouble, hvReal, true);
  // x .* 1 keeps every bit of x.
  const auto z =
      Closure::build(Operation("times", hvDouble, hvReal),
                     std::vector<Input>{data, Literal::build(1)}, hvDouble, hvReal, true);
  gk::normalizeAll({z});
  const SimpleFunction f(z);
  gk::KernelOptions options;
  options.openmp = openmp;
  options.compilePolicy = gk::CompilePolicy::never;
  options.reduction = reduction;
  options.inputShapes = {shape};
  const gk::TieredKernel kernel = cache.tiered(f, options);
  if (compiled) kernel.waitCompiled();
  std::vector<double> out(std::max<std::size_t>(x.size(), 8), -7);  // an empty line gives several
  void* outs[] = {out.data()};
  const void* in[] = {x.data()};
  const gk::RunResult result = kernel.run(options.inputShapes, outs, in);
  if (extents != nullptr) *extents = result.extents;
  out.resize(count(result.extents));
  return out;
}

// Ill-conditioned data: large terms that cancel, each with its negation among the n values, and
// small ones that carry the sum.
std::vector<double> illConditioned(std::size_t n, unsigned seed) {
  std::mt19937_64 g(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  std::uniform_int_distribution<int> e(-40, 40);
  std::vector<double> x;
  while (2 * (x.size() + 2) <= n) {
    const double big = std::ldexp(u(g), e(g) + 60);
    const double small = std::ldexp(u(g), e(g));
    x.push_back(big);
    x.push_back(small);
  }
  std::vector<double> negated(x);
  for (std::size_t i = 0; i < x.size(); i += 2) negated[i] = -x[i];
  x.insert(x.end(), negated.begin(), negated.end());
  x.resize(n, 0.5);
  std::shuffle(x.begin(), x.end(), g);
  return x;
}

// The default sum is the correctly rounded sum, in both tiers, whatever the thread count; the
// sequential option is the plain loop's bits.
TEST(Reductions, SumIsCorrectlyRoundedInEveryTierAndSequentialIsThePlainLoop) {
  gk::KernelCache cache(std::filesystem::path(), {});
  for (const std::size_t n :
       {std::size_t{1}, std::size_t{1000}, std::size_t{100003}, std::size_t{3000000}}) {
    SCOPED_TRACE(n);
    const std::vector<double> x = illConditioned(n, static_cast<unsigned>(n));
    const double exact = exactSum(x);
    double sequential = 0;
    for (const double v : x) sequential += v;
    // the data is hard: a plain loop loses the small terms under the large ones' rounding
    if (n >= 1000) {
      EXPECT_NE(exact, sequential);
    }
    for (const bool compiled : {false, true}) {
      for (const bool openmp : {false, kOpenmpRuns}) {
        const std::vector<double> s =
            sumOf(cache, x, {n, 1}, {gk::ReductionKind::sum}, compiled, openmp);
        ASSERT_EQ(1U, s.size());
        EXPECT_EQ(exact, s[0]) << "compiled " << compiled << " openmp " << openmp;
        gk::Reduction ordered{gk::ReductionKind::sum, -1, true};
        EXPECT_EQ(sequential, sumOf(cache, x, {n, 1}, ordered, compiled, openmp)[0]);
      }
    }
  }
}

// Sums of values that cancel exactly, overflow or hold specials.
TEST(Reductions, SumRoundsOnceAndKeepsTheSpecials) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double tiny = std::numeric_limits<double>::denorm_min();
  struct Row {
    std::vector<double> x;
    double expected;
  };
  const Row rows[] = {
      {{1e308, 1e308, -1e308}, 1e308},  // no overflow on the way
      {{1e308, 1e308}, inf},
      {{0.1, 1e300, -1e300}, 0.1},
      {{1, 0x1p-53, 0x1p-106}, 1 + 0x1p-52},  // above the half way: up
      {{1, 0x1p-53}, 1},                      // half way: to even
      {{tiny, tiny, -tiny}, tiny},
      {{-0.0, -0.0}, 0.0},
      {{inf, 1}, inf},
      {{inf, -inf}, nan},
      {{nan, 1}, nan},
      {{-3, 2.5}, -0.5},
  };
  gk::KernelCache cache(std::filesystem::path(), {});
  for (const Row& row : rows) {
    for (const bool compiled : {false, true}) {
      const double s =
          sumOf(cache, row.x, {row.x.size()}, {gk::ReductionKind::sum}, compiled, false)[0];
      if (std::isnan(row.expected)) {
        EXPECT_TRUE(std::isnan(s)) << row.x.front();
      } else {
        EXPECT_EQ(row.expected, s) << row.x.front() << " compiled " << compiled;
        EXPECT_EQ(std::signbit(row.expected), std::signbit(s));
      }
    }
  }
}

// Values of random significands spread over `spread` binades below 2^scale, half of them
// cancelled by their negations where `cancel`, shuffled.
std::vector<double> spreadValues(std::size_t n, int scale, int spread, bool cancel) {
  std::mt19937_64 g(static_cast<unsigned>(n * 131 + static_cast<std::size_t>(spread)) +
                    static_cast<unsigned>(scale + 2000));
  std::uniform_real_distribution<double> u(-1, 1);
  std::uniform_int_distribution<int> e(0, spread);
  std::vector<double> x(n);
  for (double& v : x) v = std::ldexp(u(g), scale - e(g));
  if (cancel) {
    for (std::size_t i = 0; i + 1 < n; i += 2) {
      x[i + 1] = i == 0 ? -0.75 * x[i] : -x[i];  // something is left
    }
  }
  std::shuffle(x.begin(), x.end(), g);
  return x;
}

// Sums of every spread of magnitudes about every scale, in blocks filled partly and whole: values
// that a block's fast split takes whole, those just out of its reach, subnormals and the ends of
// the range, each against the exact reference in both tiers.
TEST(Reductions, SumIsCorrectlyRoundedForEverySpreadAndScale) {
  gk::KernelCache cache(std::filesystem::path(), {});
  const int scales[] = {-1060, -1000, -991, -990, -989, -960, 0, 40, 999, 1001, 1002, 1005};
  const int spreads[] = {0, 26, 27, 28, 29, 52, 80, 200};
  for (const int scale : scales) {
    for (const int spread : spreads) {
      for (const std::size_t n : {std::size_t{17}, std::size_t{1025}, std::size_t{20000}}) {
        for (const bool cancel : {false, true}) {
          SCOPED_TRACE("scale " + std::to_string(scale) + " spread " + std::to_string(spread) +
                       " n " + std::to_string(n) + (cancel ? " cancelled" : ""));
          const std::vector<double> x = spreadValues(n, scale, spread, cancel);
          const double exact = exactSum(x);
          for (const bool compiled : {false, true}) {
            const std::vector<double> s =
                sumOf(cache, x, {n, 1}, {gk::ReductionKind::sum}, compiled, false);
            EXPECT_EQ(exact, s[0]) << "compiled " << compiled;
          }
        }
      }
    }
  }
}

// A special or a value out of a block's fast reach anywhere in a block of ordinary values still
// gives the exact sum (or the special), wherever it lies.
TEST(Reductions, SumOfABlockWithOneOutlierAnywhere) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double outliers[] = {inf, -inf, nan, 0x1p-60, -0x1p-900, 0x1p-1074, 0x1p1000, 0x1p-1022};
  gk::KernelCache cache(std::filesystem::path(), {});
  for (const double outlier : outliers) {
    for (const std::size_t at : {std::size_t{0}, std::size_t{15}, std::size_t{1023},
                                 std::size_t{1024}, std::size_t{3000}}) {
      SCOPED_TRACE(std::to_string(outlier) + " at " + std::to_string(at));
      std::vector<double> x = spreadValues(3001, 1, 10, true);
      x[at] = outlier;
      const double exact = std::isfinite(outlier) ? exactSum(x) : outlier;
      for (const bool compiled : {false, true}) {
        const double s =
            sumOf(cache, x, {x.size(), 1}, {gk::ReductionKind::sum}, compiled, false)[0];
        if (std::isnan(exact)) {
          EXPECT_TRUE(std::isnan(s)) << "compiled " << compiled;
        } else {
          EXPECT_EQ(exact, s) << "compiled " << compiled;
        }
      }
    }
  }
}

// Every kind along each dimension of a 3-d array, in both tiers, against a loop of the rule here.
TEST(Reductions, EveryKindAlongEveryDimensionInBothTiers) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const gk::Extents shape{4, 3, 5};
  std::vector<double> x = values(60, 9);
  for (std::size_t i = 0; i < x.size(); i += 7) x[i] = 0;
  x[5] = nan;
  x[17] = x[18] = x[19] = nan;  // the line (1..3, 1, 1) of dimension 0 holds NaNs and one value
  x[16] = nan;                  // line (0..3, 1, 1) along dimension 0: all NaN
  const gk::ReductionKind kinds[] = {gk::ReductionKind::sum, gk::ReductionKind::prod,
                                     gk::ReductionKind::max, gk::ReductionKind::min,
                                     gk::ReductionKind::any, gk::ReductionKind::all};
  gk::KernelCache cache(std::filesystem::path(), {});
  for (const gk::ReductionKind kind : kinds) {
    for (int dim = -1; dim < 4; ++dim) {
      SCOPED_TRACE("kind " + std::to_string(static_cast<int>(kind)) + " dim " +
                   std::to_string(dim));
      // The reference: lines of the dimension (or all), each reduced in index order.
      gk::Extents out = shape;
      std::size_t inner = 1, length = 60;
      if (dim >= 0) {
        inner = 1;
        for (int d = 0; d < dim && d < 3; ++d) inner *= shape[static_cast<std::size_t>(d)];
        length = dim < 3 ? shape[static_cast<std::size_t>(dim)] : 1;
        if (dim < 3) out[static_cast<std::size_t>(dim)] = 1;
      } else {
        out = {1, 1};
      }
      std::vector<double> expected(count(out));
      for (std::size_t m = 0; m < expected.size(); ++m) {
        const std::size_t base = m % inner + m / inner * inner * length;
        double acc = kind == gk::ReductionKind::prod || kind == gk::ReductionKind::all ? 1 : 0;
        bool seen = false;
        std::vector<double> line;
        for (std::size_t k = 0; k < length; ++k) line.push_back(x[base + k * inner]);
        if (kind == gk::ReductionKind::sum) acc = exactSum(line);
        for (const double v : line) {
          switch (kind) {
            case gk::ReductionKind::prod:
              acc *= v;
              break;
            case gk::ReductionKind::max:
            case gk::ReductionKind::min:
              if (std::isnan(v)) break;
              if (!seen || (kind == gk::ReductionKind::max ? v > acc : v < acc)) acc = v;
              seen = true;
              break;
            case gk::ReductionKind::any:
              acc = acc != 0 || (v != 0 && !std::isnan(v)) ? 1 : 0;
              break;
            case gk::ReductionKind::all:
              acc = acc != 0 && v != 0 ? 1 : 0;
              break;
            default:
              break;
          }
        }
        if ((kind == gk::ReductionKind::max || kind == gk::ReductionKind::min) && !seen) acc = nan;
        expected[m] = acc;
      }
      for (const bool compiled : {false, true}) {
        gk::Extents extents;
        const std::vector<double> got = [&] {
          if (kind != gk::ReductionKind::any && kind != gk::ReductionKind::all) {
            return sumOf(cache, x, shape, {kind, dim}, compiled, false, &extents);
          }
          // any and all give logical results: one byte each.
          std::vector<double> bytes =
              sumOf(cache, x, shape, {kind, dim}, compiled, false, &extents);
          std::vector<double> truth;
          const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
          for (std::size_t i = 0; i < count(extents); ++i) truth.push_back(b[i]);
          return truth;
        }();
        EXPECT_EQ(out, extents);
        ASSERT_EQ(expected.size(), got.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
          if (std::isnan(expected[i])) {
            EXPECT_TRUE(std::isnan(got[i])) << i;
          } else {
            EXPECT_EQ(expected[i], got[i]) << i << " compiled " << compiled;
          }
        }
      }
    }
  }
}

// Of equal values the first stays, an empty input gives the empty values, and the check output
// is ORed into the run's flags.
TEST(Reductions, TiesEmptyInputsAndFlags) {
  gk::KernelCache cache(std::filesystem::path(), {});
  for (const bool compiled : {false, true}) {
    const double minusZero = -0.0;
    EXPECT_TRUE(std::signbit(
        sumOf(cache, {minusZero, 0.0}, {2}, {gk::ReductionKind::max}, compiled, false)[0]));
    EXPECT_FALSE(std::signbit(
        sumOf(cache, {0.0, minusZero}, {2}, {gk::ReductionKind::max}, compiled, false)[0]));
    EXPECT_TRUE(std::signbit(
        sumOf(cache, {minusZero, 0.0}, {2}, {gk::ReductionKind::min}, compiled, false)[0]));
    gk::Extents extents;
    EXPECT_TRUE(
        sumOf(cache, {}, {0, 3}, {gk::ReductionKind::max, 0}, compiled, false, &extents).empty());
    EXPECT_EQ((gk::Extents{0, 3}), extents);
    EXPECT_EQ((std::vector<double>{0, 0, 0}),
              sumOf(cache, {}, {0, 3}, {gk::ReductionKind::sum, 0}, compiled, false, &extents));
    EXPECT_EQ((gk::Extents{1, 3}), extents);
    EXPECT_EQ((std::vector<double>{1}),
              sumOf(cache, {}, {0, 0}, {gk::ReductionKind::prod}, compiled, false));
    // Flags: x > 100 ORed over the elements.
    const Reduced low =
        reduce(cache, {gk::ReductionKind::sum}, {3, 2}, {1, 2, 3, 4, 5, 6}, compiled);
    EXPECT_EQ((std::vector<double>{6}), low.values);
    EXPECT_EQ((std::vector<std::uint64_t>{0}), low.result.flags);
    const Reduced high =
        reduce(cache, {gk::ReductionKind::sum}, {3, 2}, {1, 2, 300, 4, 5, 6}, compiled);
    EXPECT_EQ((std::vector<std::uint64_t>{1}), high.result.flags);
  }
}

TEST(Reductions, ClassesAndEmptyValuesOfTheKinds) {
  EXPECT_EQ(gpucompiler::hvDouble, gk::reductionClass(gk::ReductionKind::sum, gpucompiler::hvInt8));
  EXPECT_EQ(gpucompiler::hvSingle,
            gk::reductionClass(gk::ReductionKind::sum, gpucompiler::hvSingle));
  EXPECT_EQ(gpucompiler::hvInt16, gk::reductionClass(gk::ReductionKind::max, gpucompiler::hvInt16));
  EXPECT_EQ(gpucompiler::hvDouble,
            gk::reductionClass(gk::ReductionKind::min, gpucompiler::hvLogical));
  EXPECT_EQ(gpucompiler::hvLogical,
            gk::reductionClass(gk::ReductionKind::any, gpucompiler::hvDouble));
  EXPECT_THROW(gk::reductionClass(gk::ReductionKind::none, gpucompiler::hvDouble),
               std::invalid_argument);
  EXPECT_EQ(0, gk::reductionEmptyValue(gk::ReductionKind::sum));
  EXPECT_EQ(1, gk::reductionEmptyValue(gk::ReductionKind::prod));
  EXPECT_EQ(1, gk::reductionEmptyValue(gk::ReductionKind::all));
  EXPECT_TRUE(std::isnan(gk::reductionEmptyValue(gk::ReductionKind::max)));
}

// The OpenCL kernels of the broadcast cases give the reference's bits (the operations are exact).
TEST(Shapes, OpenClBroadcastGivesTheReference) {
  GPUCOMPILER_REQUIRE_OPENCL();
  for (const BroadcastCase& c : kBroadcastCases) {
    SCOPED_TRACE("x extent " + std::to_string(c.x[0]) + ", y extent " + std::to_string(c.y.back()));
    const Triad f;
    const std::vector<double> x = values(count(c.x), 5);
    const std::vector<double> y = values(count(c.y), 6);
    gk::Extents out;
    const std::vector<double> expected = broadcastReference(c.x, x, c.y, y, out);
    gk::KernelOptions options;
    options.inputShapes = f.order(c.x, c.y);
    const gk::KernelSource source = gk::writeKernel(*f.function, gk::Target::opencl, options);
    const gk::OpenClKernel kernel = opencl_test::compiler()->build(source);
    std::vector<double> z(expected.size(), -7);
    void* outs[] = {z.data()};
    const std::vector<const void*> in = f.inputs(x.data(), y.data());
    EXPECT_EQ(out, kernel.run(source, options.inputShapes, outs, in.data()).extents);
    EXPECT_EQ(0, std::memcmp(expected.data(), z.data(), z.size() * sizeof(double)));
  }
}

// Every kind over values of every real class (x converted to the class): the interpreter, the
// compiled kernel and OpenCL give the same bits, and sum and max the values of loops here (the
// integer and logical values are small, so that their sums are exact in double).
TEST(Reductions, EveryClassInEveryTier) {
  const hvClassID classes[] = {gpucompiler::hvSingle, gpucompiler::hvInt8,  gpucompiler::hvUInt16,
                               gpucompiler::hvInt32,  gpucompiler::hvInt64, gpucompiler::hvLogical,
                               gpucompiler::hvUInt8,  gpucompiler::hvDouble};
  const gk::ReductionKind kinds[] = {gk::ReductionKind::sum, gk::ReductionKind::prod,
                                     gk::ReductionKind::max, gk::ReductionKind::min,
                                     gk::ReductionKind::any, gk::ReductionKind::all};
  std::vector<double> x(6 * 5);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<double>((i * 7) % 11) - 3.25;
  x[4] = 0;
  gk::KernelCache cache(std::filesystem::path(), {});
  for (const hvClassID c : classes) {
    const auto d = Data::build(hvDouble, hvReal, true);
    const auto z = Closure::build(Operation("cast", hvDouble, hvReal), Input(d), c, hvReal, true);
    gk::normalizeAll({z});
    const SimpleFunction f(z);
    // The values as the kernels convert them: rounded, saturated, logical 0 or 1.
    std::vector<double> v(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double r = std::round(x[i]);
      v[i] = c == hvDouble                ? x[i]
             : c == gpucompiler::hvSingle ? static_cast<double>(static_cast<float>(x[i]))
             : c == hvLogical             ? (x[i] != 0 ? 1 : 0)
             : (c == gpucompiler::hvUInt8 || c == gpucompiler::hvUInt16) ? std::max(r, 0.0)
                                                                         : r;
    }
    for (const gk::ReductionKind kind : kinds) {
      for (const int dim : {-1, 1}) {
        SCOPED_TRACE("class " + std::to_string(static_cast<int>(c)) + " kind " +
                     std::to_string(static_cast<int>(kind)) + " dim " + std::to_string(dim));
        gk::KernelOptions options;
        options.inputShapes = {{6, 5}};
        options.reduction = {kind, dim};
        options.compilePolicy = gk::CompilePolicy::never;
        const gk::TieredKernel kernel = cache.tiered(f, options);
        const std::size_t lines = dim < 0 ? 1 : 6;
        std::vector<unsigned char> interpreted(lines * 8, 0x5A), compiled(lines * 8, 0x5A),
            cl(lines * 8, 0x5A);
        const void* in[] = {x.data()};
        void* out[] = {interpreted.data()};
        kernel.run(options.inputShapes, out, in);
        kernel.waitCompiled();
        out[0] = compiled.data();
        kernel.run(options.inputShapes, out, in);
        EXPECT_EQ(interpreted, compiled);
        if (opencl_test::compiler() != nullptr) {
          const gk::KernelSource source = gk::writeKernel(f, gk::Target::opencl, options);
          out[0] = cl.data();
          opencl_test::compiler()->build(source).run(source, options.inputShapes, out, in);
          EXPECT_EQ(compiled, cl);
        }
        // sum and max against loops over the converted values, as the result class holds them.
        if (kind != gk::ReductionKind::sum && kind != gk::ReductionKind::max) continue;
        const hvClassID result = gk::reductionClass(kind, c);
        for (std::size_t m = 0; m < lines; ++m) {
          double expected = kind == gk::ReductionKind::sum ? 0 : -1e300;
          for (std::size_t k = 0; k < (dim < 0 ? 30U : 5U); ++k) {
            const double e = dim < 0 ? v[k] : v[m + 6 * k];
            expected = kind == gk::ReductionKind::sum ? expected + e : std::max(expected, e);
          }
          double got = 0;
          const unsigned char* at = compiled.data();
          switch (result) {
            case hvDouble:
              got = reinterpret_cast<const double*>(at)[m];
              break;
            case gpucompiler::hvSingle:
              got = reinterpret_cast<const float*>(at)[m];
              break;
            case gpucompiler::hvInt8:
              got = reinterpret_cast<const signed char*>(at)[m];
              break;
            case gpucompiler::hvUInt8:
              got = at[m];
              break;
            case gpucompiler::hvUInt16:
              got = reinterpret_cast<const std::uint16_t*>(at)[m];
              break;
            case gpucompiler::hvInt32:
              got = reinterpret_cast<const std::int32_t*>(at)[m];
              break;
            case gpucompiler::hvInt64:
              got = static_cast<double>(reinterpret_cast<const std::int64_t*>(at)[m]);
              break;
            default:
              FAIL() << "no result class " << result;
          }
          EXPECT_EQ(expected, got) << "line " << m;
        }
      }
    }
  }
}

// ---- CUDA ----

using HostedCudaEntry = void (*)(std::size_t, void* const*, const void* const*, unsigned, unsigned);

// Calls a shaped CUDA kernel on the host once for every thread of a grid: the typed buffers, and
// the run's words after the inputs (a reduction: its partials and flags first).
std::string trampoline(const gk::KernelSource& k) {
  const bool reduces = k.layout.reduction.kind != gk::ReductionKind::none;
  std::string call = k.name + "(n";
  std::size_t outputs = 0, inputs = 0;
  if (reduces) call += ", outputs[0], outputs[1]";
  for (const auto& a : k.arguments) {
    if (a.isOutput) {
      if (!reduces) {
        call += ", static_cast<" + a.typeName + "*>(outputs[" + std::to_string(outputs) + "])";
      }
      ++outputs;
    } else {
      call += ", static_cast<const " + a.typeName + "*>(inputs[" + std::to_string(inputs++) + "])";
    }
  }
  call += ", static_cast<const size_t*>(inputs[" + std::to_string(inputs) + "]))";
  return "extern \"C\" void " + k.name +
         "_host(size_t n, void* const* outputs, const void* const* inputs, unsigned blocks, "
         "unsigned threads) {\n"
         "  gridDim.x = blocks;\n  blockDim.x = threads;\n"
         "  for (unsigned b = 0; b < blocks; ++b) {\n"
         "    for (unsigned t = 0; t < threads; ++t) {\n"
         "      blockIdx.x = b;\n      threadIdx.x = t;\n      " +
         call + ";\n    }\n  }\n}\n";
}

struct CudaCase {
  gk::KernelOptions options;
  gk::Extents x, y;
};

std::vector<CudaCase> cudaCases() {
  std::vector<CudaCase> cases;
  for (const BroadcastCase& c : {kBroadcastCases[0], kBroadcastCases[3], kBroadcastCases[6]}) {
    cases.push_back({{}, c.x, c.y});
  }
  const gk::Reduction reductions[] = {{gk::ReductionKind::sum},
                                      {gk::ReductionKind::sum, 1},
                                      {gk::ReductionKind::max, 0},
                                      {gk::ReductionKind::prod, 1, true},
                                      {gk::ReductionKind::any},
                                      {gk::ReductionKind::max, 0, false, true},
                                      {gk::ReductionKind::min, -1, false, true}};
  for (const gk::Reduction& r : reductions) {
    CudaCase c{{}, {40, 1000}, {1, 1}};
    c.options.reduction = r;
    cases.push_back(c);
  }
  // Reductions of inputs that broadcast: each input read with its own strides.
  const CudaCase broadcasts[] = {
      {{}, {40, 1}, {1, 1000}},
      {{}, {40, 1}, {1, 1000}},
      {{}, {1, 1000}, {40, 1}},
      {{}, {4, 1, 3}, {4, 5, 1}},
  };
  const gk::Reduction broadcastReductions[] = {{gk::ReductionKind::sum},
                                               {gk::ReductionKind::min, 1, false, true},
                                               {gk::ReductionKind::prod, 1, true},
                                               {gk::ReductionKind::max, 1}};
  for (std::size_t k = 0; k < 4; ++k) {
    CudaCase c = broadcasts[k];
    c.options.reduction = broadcastReductions[k];
    cases.push_back(c);
  }
  return cases;
}

// For max and min with the index: a NaN before a line's largest, and column 7 NaN only, whose
// index is its first NaN's.
void setNaNs(const CudaCase& c, std::vector<double>& x) {
  if (!c.options.reduction.index || x.size() < 8 * 40) return;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  x[41] = nan;
  for (std::size_t k = 0; k < 40; ++k) x[7 * 40 + k] = nan;
}

// The CUDA texts of broadcasts and reductions, compiled as C++ with the shim and run on a grid of
// two blocks of three threads through runShaped, give the compiled C++ kernel's bits, flags too.
TEST(Shapes, CudaKernelsRunOnTheHostShim) {
  const Triad f(true);
  std::vector<CudaCase> cases = cudaCases();
  std::vector<gk::KernelSource> sources;
  std::string text = "#include \"cuda_host_shim.hpp\"\n";
  for (CudaCase& c : cases) {
    c.options.inputShapes = f.order(c.x, c.y);
    sources.push_back(gk::writeKernel(*f.function, gk::Target::cuda, c.options));
    text += sources.back().text + trampoline(sources.back());
  }
  kerneltest::Scratch scratch;
  scratch.write("kernels.cpp", text);
  const auto built = kerneltest::compileShared(scratch, "kernels.cpp",
                                               {"-I", GPUCOMPILER_TEST_SOURCE_DIR}, "kernels.so");
  ASSERT_EQ(0, built.exitCode) << built.output.substr(0, 20000);
  kerneltest::SharedObject so(scratch.path("kernels.so"));
  gk::KernelCache cache(std::filesystem::path(), {});
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const CudaCase& c = cases[k];
    SCOPED_TRACE("case " + std::to_string(k));
    std::vector<double> x = values(count(c.x), 3);
    std::vector<double> y = values(count(c.y), 4);
    if (y.size() == 1) y[0] = 1.5;
    x[2] = 250;  // a check bit set
    setNaNs(c, x);
    const std::vector<const void*> in = f.inputs(x.data(), y.data());
    const auto entry = reinterpret_cast<HostedCudaEntry>(so.symbol(sources[k].name + "_host"));
    std::vector<double> cuda(x.size() * y.size(), -7), cpp(x.size() * y.size(), -7);
    std::vector<unsigned char> cudaCheck(cuda.size(), 0xA5), cppCheck(cuda.size(), 0xA5);
    void* cudaOut[] = {cuda.data(), cudaCheck.data()};
    void* cppOut[] = {cpp.data(), cppCheck.data()};
    const gk::RunResult onCuda = gk::runShaped(
        sources[k], c.options.inputShapes, cudaOut, in.data(),
        [entry](std::size_t n, void* const* o, const void* const* i) { entry(n, o, i, 2, 3); });
    gk::KernelOptions options = c.options;
    options.compilePolicy = gk::CompilePolicy::atOnce;
    const gk::TieredKernel kernel = cache.tiered(*f.function, options);
    kernel.waitCompiled();
    const gk::RunResult onCpp = kernel.run(c.options.inputShapes, cppOut, in.data());
    EXPECT_EQ(onCpp.extents, onCuda.extents);
    EXPECT_EQ(onCpp.flags, onCuda.flags);
    EXPECT_EQ(0, std::memcmp(cpp.data(), cuda.data(), count(onCpp.extents) * sizeof(double)));
    if (c.options.reduction.kind == gk::ReductionKind::none || c.options.reduction.index) {
      EXPECT_EQ(cppCheck, cudaCheck);  // the check output, or the indices
    } else {
      EXPECT_EQ((std::vector<std::uint64_t>{1}), onCuda.flags);
    }
  }
}

// The OpenCL kernels of the reductions (and broadcasts) of the CUDA cases give the compiled C++
// kernel's bits and flags.
TEST(Shapes, OpenClReductionsGiveTheCompiledBits) {
  GPUCOMPILER_REQUIRE_OPENCL();
  const Triad f(true);
  gk::KernelCache cache(std::filesystem::path(), {});
  std::vector<CudaCase> cases = cudaCases();
  for (std::size_t k = 0; k < cases.size(); ++k) {
    CudaCase& c = cases[k];
    SCOPED_TRACE("case " + std::to_string(k));
    c.options.inputShapes = f.order(c.x, c.y);
    const gk::KernelSource source = gk::writeKernel(*f.function, gk::Target::opencl, c.options);
    const gk::OpenClKernel kernel = opencl_test::compiler()->build(source);
    std::vector<double> x = values(count(c.x), 7);
    std::vector<double> y = values(count(c.y), 8);
    if (y.size() == 1) y[0] = 1.5;
    x[2] = 250;  // a check bit set
    setNaNs(c, x);
    const std::vector<const void*> in = f.inputs(x.data(), y.data());
    std::vector<double> cl(x.size() * y.size(), -7), cpp(x.size() * y.size(), -7);
    std::vector<unsigned char> clCheck(cl.size(), 0xA5), cppCheck(cl.size(), 0xA5);
    void* clOut[] = {cl.data(), clCheck.data()};
    void* cppOut[] = {cpp.data(), cppCheck.data()};
    const gk::RunResult onCl = kernel.run(source, c.options.inputShapes, clOut, in.data());
    gk::KernelOptions options = c.options;
    options.compilePolicy = gk::CompilePolicy::atOnce;
    const gk::TieredKernel compiled = cache.tiered(*f.function, options);
    compiled.waitCompiled();
    const gk::RunResult onCpp = compiled.run(c.options.inputShapes, cppOut, in.data());
    EXPECT_EQ(onCpp.extents, onCl.extents);
    EXPECT_EQ(onCpp.flags, onCl.flags);
    EXPECT_EQ(0, std::memcmp(cpp.data(), cl.data(), count(onCpp.extents) * sizeof(double)));
    if (c.options.reduction.kind == gk::ReductionKind::none || c.options.reduction.index) {
      EXPECT_EQ(cppCheck, clCheck);
    }
  }
}

TEST(Shapes, CudaKernelsCompileForTheDevice) {
  const auto& t = kerneltest::tools();
  if (t.nvcc.empty() || t.ptxas.empty()) {
    GTEST_SKIP() << "nvcc or ptxas not found (not on PATH, not in CUDA_PATH or /usr/local/cuda): "
                    "the CUDA kernels are not compiled for the device";
  }
  const Triad f(true);
  std::string text;
  for (CudaCase& c : cudaCases()) {
    c.options.inputShapes = f.order(c.x, c.y);
    text += gk::writeKernel(*f.function, gk::Target::cuda, c.options).text;
  }
  kerneltest::Scratch scratch;
  scratch.write("kernels.cu", text);
  const auto ptx =
      kerneltest::run({t.nvcc, "--ptx", "-std=c++17", "-arch=sm_75", "-Werror", "all-warnings",
                       "-o", scratch.path("kernels.ptx"), scratch.path("kernels.cu")});
  ASSERT_EQ(0, ptx.exitCode) << ptx.output.substr(0, 20000);
  const auto cubin = kerneltest::run(
      {t.ptxas, "-arch=sm_75", "-o", scratch.path("kernels.cubin"), scratch.path("kernels.ptx")});
  ASSERT_EQ(0, cubin.exitCode) << cubin.output.substr(0, 20000);
}

}  // namespace
