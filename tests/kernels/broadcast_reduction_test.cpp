// Reductions of inputs that broadcast: x .* y + 1 of a column against a row (and other shapes)
// reduced by every kind along every dimension, in the interpreter, the compiled kernel and with
// OpenMP, give the bits (values, indices and flags) of the same reduction over the broadcast
// values written out first, which the flat reduction's own tests hold to its references; the
// sequential sum is also held to a plain loop here, and the key to the merged rank.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpucompiler/gpucompiler.hpp"
#include "gpucompiler/kernels.hpp"

namespace {

namespace gk = gpucompiler::kernels;

using gpucompiler::Closure;
using gpucompiler::Data;
using gpucompiler::hvDouble;
using gpucompiler::hvLogical;
using gpucompiler::hvReal;
using gpucompiler::Input;
using gpucompiler::Literal;
using gpucompiler::Operation;
using gpucompiler::SimpleFunction;

// The OpenMP runtime is not instrumented for ThreadSanitizer: under it the OpenMP tier is left out.
#if defined(GPUCOMPILER_TEST_THREAD_SANITIZER)
constexpr bool kOpenmpRuns = false;
#else
constexpr bool kOpenmpRuns = true;
#endif

std::size_t count(const gk::Extents& e) {
  std::size_t n = 1;
  for (const std::size_t d : e) n *= d;
  return n;
}

std::size_t extentOf(const gk::Extents& e, std::size_t d) { return d < e.size() ? e[d] : 1; }

// z = x .* y + 1 of two double inputs and the check x > 100, ORed into the run's flags.
struct Triad {
  boost::shared_ptr<Data> x = Data::build(hvDouble, hvReal, true);
  boost::shared_ptr<Data> y = Data::build(hvDouble, hvReal, true);
  std::unique_ptr<SimpleFunction> function;
  Triad() {
    const auto t = Closure::build(Operation("times", hvDouble, hvReal), std::vector<Input>{x, y},
                                  hvDouble, hvReal, false);
    const auto z = Closure::build(Operation("plus", hvDouble, hvReal),
                                  std::vector<Input>{t, Literal::build(1)}, hvDouble, hvReal, true);
    const auto check =
        Closure::build(Operation("gt", hvDouble, hvReal),
                       std::vector<Input>{x, Literal::build(100)}, hvLogical, hvReal, true);
    gk::normalizeAll({z, check});
    function = std::make_unique<SimpleFunction>(std::vector<boost::shared_ptr<Closure>>{z, check});
  }
  bool xFirst() const { return function->dataInputs.front().get() == x.get(); }
  gk::Shapes order(const gk::Extents& xs, const gk::Extents& ys) const {
    return xFirst() ? gk::Shapes{xs, ys} : gk::Shapes{ys, xs};
  }
  std::vector<const void*> inputs(const double* xs, const double* ys) const {
    return xFirst() ? std::vector<const void*>{xs, ys} : std::vector<const void*>{ys, xs};
  }
};

// x .* y + 1 element by element over the broadcast extents, column-major.
std::vector<double> broadcastValues(const gk::Extents& xs, const std::vector<double>& x,
                                    const gk::Extents& ys, const std::vector<double>& y,
                                    gk::Extents& out) {
  const std::size_t rank = std::max(xs.size(), ys.size());
  out.assign(rank, 1);
  for (std::size_t d = 0; d < rank; ++d) out[d] = std::max(extentOf(xs, d), extentOf(ys, d));
  std::vector<double> z(count(out));
  for (std::size_t i = 0; i < z.size(); ++i) {
    std::size_t rest = i, xi = 0, yi = 0, xstep = 1, ystep = 1;
    for (std::size_t d = 0; d < rank; ++d) {
      const std::size_t index = rest % out[d];
      rest /= out[d];
      xi += (extentOf(xs, d) == 1 ? 0 : index) * xstep;
      yi += (extentOf(ys, d) == 1 ? 0 : index) * ystep;
      xstep *= extentOf(xs, d);
      ystep *= extentOf(ys, d);
    }
    z[i] = x[xi] * y[yi] + 1;
  }
  return z;
}

// Values in [-4, 4] with zeros, NaNs and (with `high`) one value above 100 among them.
std::vector<double> valuesOf(std::size_t n, unsigned seed, bool high) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(-4, 4);
  std::vector<double> v(n);
  for (double& e : v) e = u(g);
  for (std::size_t i = 3; i < n; i += 11) v[i] = 0;
  for (std::size_t i = 5; i < n; i += 13) v[i] = std::numeric_limits<double>::quiet_NaN();
  if (high && n > 1) v[n / 2] = 300;
  return v;
}

enum class Tier { interpreted, compiled, openmp };

// A run's values and indices (as doubles) and its result.
struct Reduced {
  std::vector<double> values, indices;
  gk::RunResult result;
};

// The bytes of a result: any and all give one byte an element, the others doubles.
std::vector<double> resultValues(const std::vector<double>& buffer, gk::ReductionKind kind,
                                 std::size_t n) {
  if (kind != gk::ReductionKind::any && kind != gk::ReductionKind::all) {
    return {buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n)};
  }
  std::vector<double> truth;
  const auto* b = reinterpret_cast<const unsigned char*>(buffer.data());
  for (std::size_t i = 0; i < n; ++i) truth.push_back(b[i]);
  return truth;
}

gk::KernelOptions optionsOf(const gk::Reduction& reduction, Tier tier) {
  gk::KernelOptions options;
  options.openmp = tier == Tier::openmp;
  options.compilePolicy = gk::CompilePolicy::never;
  options.reduction = reduction;
  return options;
}

Reduced runTriad(gk::KernelCache& cache, const Triad& f, const gk::Shapes& shapes,
                 const std::vector<const void*>& in, std::size_t elements,
                 const gk::Reduction& reduction, Tier tier) {
  gk::KernelOptions options = optionsOf(reduction, tier);
  options.inputShapes = shapes;
  const gk::TieredKernel kernel = cache.tiered(*f.function, options);
  if (tier != Tier::interpreted) kernel.waitCompiled();
  std::vector<double> values(elements + 8, -7), indices(elements + 8, -7);
  void* outs[] = {values.data(), indices.data()};
  Reduced r;
  r.result = kernel.run(shapes, outs, in.data());
  const std::size_t n = count(r.result.extents);
  r.values = resultValues(values, reduction.kind, n);
  r.indices.assign(indices.begin(), indices.begin() + static_cast<std::ptrdiff_t>(n));
  return r;
}

// The same reduction of z already written out, through z .* 1 of one input of z's shape.
Reduced runFlat(gk::KernelCache& cache, const std::vector<double>& z, const gk::Extents& shape,
                const gk::Reduction& reduction, Tier tier) {
  const auto data = Data::build(hvDouble, hvReal, true);
  const auto one =
      Closure::build(Operation("times", hvDouble, hvReal),
                     std::vector<Input>{data, Literal::build(1)}, hvDouble, hvReal, true);
  gk::normalizeAll({one});
  const SimpleFunction f(one);
  gk::KernelOptions options = optionsOf(reduction, tier);
  options.inputShapes = {shape};
  const gk::TieredKernel kernel = cache.tiered(f, options);
  if (tier != Tier::interpreted) kernel.waitCompiled();
  std::vector<double> values(z.size() + 8, -7), indices(z.size() + 8, -7);
  void* outs[] = {values.data(), indices.data()};
  const void* in[] = {z.data()};
  Reduced r;
  r.result = kernel.run(options.inputShapes, outs, in);
  const std::size_t n = count(r.result.extents);
  r.values = resultValues(values, reduction.kind, n);
  r.indices.assign(indices.begin(), indices.begin() + static_cast<std::ptrdiff_t>(n));
  return r;
}

void expectSameBits(const std::vector<double>& expected, const std::vector<double>& got,
                    const char* what) {
  ASSERT_EQ(expected.size(), got.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) {
    std::uint64_t a = 0, b = 0;
    std::memcpy(&a, &expected[i], sizeof a);
    std::memcpy(&b, &got[i], sizeof b);
    if (std::isnan(expected[i]) && std::isnan(got[i])) continue;
    EXPECT_EQ(a, b) << what << " " << i << ": " << expected[i] << " against " << got[i];
  }
}

struct Case {
  gk::Extents x, y;
};

const Case kCases[] = {
    {{5, 1}, {1, 7}},           // a column against a row
    {{1, 7}, {5, 1}},           // a row against a column
    {{4, 3, 5}, {4, 1, 5}},     // a matrix of pages against one page's columns
    {{1, 3, 1}, {4, 1, 5}},     // three dimensions, none merging
    {{6, 5}, {6, 1}},           // a matrix against a column: x - mean (x)
    {{6, 5}, {1, 5}},           // a matrix against a row
    {{3, 1}, {1, 40000}},       // lines along dimension 1 of three chunks
    {{700, 1}, {1, 300}},       // 210000 elements: many chunks over all of them
    {{2, 1, 3, 2}, {2, 4, 1}},  // four dimensions
};

// Every kind along every dimension, with the index for max and min and the sequential order for
// sum and prod, in every tier: the bits of the reduction of the broadcast values written out,
// the flags the check's OR.
TEST(BroadcastReductions, GiveTheBitsOfTheValuesWrittenOut) {
  const Triad f;
  gk::KernelCache cache(std::filesystem::path(), {});
  struct Kind {
    gk::ReductionKind kind;
    bool sequential, index;
  };
  const Kind kinds[] = {
      {gk::ReductionKind::sum, false, false},  {gk::ReductionKind::sum, true, false},
      {gk::ReductionKind::prod, false, false}, {gk::ReductionKind::prod, true, false},
      {gk::ReductionKind::max, false, true},   {gk::ReductionKind::min, false, false},
      {gk::ReductionKind::min, false, true},   {gk::ReductionKind::any, false, false},
      {gk::ReductionKind::all, false, false},
  };
  unsigned seed = 1;
  for (const Case& c : kCases) {
    const bool big = count(c.x) * count(c.y) > 100000;
    seed += 2;
    const std::vector<double> x = valuesOf(count(c.x), seed, seed % 4 == 1);
    const std::vector<double> y = valuesOf(count(c.y), seed + 1, false);
    gk::Extents shape;
    const std::vector<double> z = broadcastValues(c.x, x, c.y, y, shape);
    bool high = false;
    for (const double v : x) high = high || v > 100;
    const std::vector<const void*> in = f.inputs(x.data(), y.data());
    for (const Kind& k : kinds) {
      for (int dim = -1; dim <= static_cast<int>(shape.size()); ++dim) {
        // The large cases take the kinds whose order matters, not every one.
        if (big && k.kind != gk::ReductionKind::sum && k.kind != gk::ReductionKind::max) continue;
        const gk::Reduction reduction{k.kind, dim, k.sequential, k.index};
        for (const Tier tier : {Tier::interpreted, Tier::compiled, Tier::openmp}) {
          if (tier == Tier::openmp && !kOpenmpRuns) continue;
          SCOPED_TRACE("x " + std::to_string(count(c.x)) + " y " + std::to_string(count(c.y)) +
                       " kind " + std::to_string(static_cast<int>(k.kind)) + " dim " +
                       std::to_string(dim) + (k.sequential ? " sequential" : "") + " tier " +
                       std::to_string(static_cast<int>(tier)));
          const Reduced got = runTriad(cache, f, f.order(c.x, c.y), in, z.size(), reduction, tier);
          const Reduced expected = runFlat(cache, z, shape, reduction, Tier::interpreted);
          EXPECT_EQ(expected.result.extents, got.result.extents);
          expectSameBits(expected.values, got.values, "value");
          if (k.index) expectSameBits(expected.indices, got.indices, "index");
          const std::uint64_t flag = high && !z.empty() ? 1 : 0;
          EXPECT_EQ((std::vector<std::uint64_t>{flag}), got.result.flags);
        }
      }
    }
  }
}

// The sequential sum along dimension 1 of a column against a row is the plain loop along the row.
TEST(BroadcastReductions, SequentialSumIsThePlainLoopOfEachLine) {
  const Triad f;
  gk::KernelCache cache(std::filesystem::path(), {});
  const std::size_t rows = 4, columns = 50000;
  std::vector<double> x(rows), y(columns);
  std::mt19937_64 g(7);
  std::uniform_real_distribution<double> u(-1, 1);
  for (double& v : x) v = std::ldexp(u(g), 30);
  for (double& v : y) v = u(g);
  const std::vector<const void*> in = f.inputs(x.data(), y.data());
  for (const Tier tier : {Tier::interpreted, Tier::compiled, Tier::openmp}) {
    if (tier == Tier::openmp && !kOpenmpRuns) continue;
    const Reduced got = runTriad(cache, f, f.order({rows, 1}, {1, columns}), in, rows * columns,
                                 {gk::ReductionKind::sum, 1, true}, tier);
    ASSERT_EQ((gk::Extents{rows, 1}), got.result.extents);
    for (std::size_t i = 0; i < rows; ++i) {
      double acc = 0;
      for (std::size_t j = 0; j < columns; ++j) acc += x[i] * y[j] + 1;
      EXPECT_EQ(acc, got.values[i]) << i;
    }
  }
}

// Broadcasts that merge alike share one kernel, whatever their sizes; a same-size reduction's
// kernel is another, and refuses a run whose shapes broadcast.
TEST(BroadcastReductions, KeyHoldsTheMergedRankOnly) {
  const Triad f;
  const auto keyOf = [&](const gk::Shapes& shapes, int dim) {
    gk::KernelOptions options;
    options.inputShapes = shapes;
    options.reduction = {gk::ReductionKind::sum, dim};
    return gk::writeKernel(*f.function, gk::Target::cpp, options).key;
  };
  const std::string column = keyOf(f.order({5, 1}, {1, 7}), -1);
  EXPECT_EQ(column, keyOf(f.order({500, 1}, {1, 3}), -1));
  EXPECT_EQ(column, keyOf(f.order({1, 9}, {4, 1}), -1));
  EXPECT_NE(column, keyOf(f.order({5, 7}, {5, 7}), -1));
  EXPECT_NE(column, keyOf(f.order({5, 1}, {1, 7}), 1));
  EXPECT_NE(column, keyOf(f.order({1, 3, 1}, {4, 1, 5}), -1));

  gk::KernelOptions options;
  options.inputShapes = f.order({5, 7}, {1, 1});
  options.reduction = {gk::ReductionKind::sum};
  options.compilePolicy = gk::CompilePolicy::never;
  gk::KernelCache cache(std::filesystem::path(), {});
  const gk::TieredKernel same = cache.tiered(*f.function, options);
  std::vector<double> x(35, 1), y(35, 2), out(40);
  void* outs[] = {out.data(), nullptr};
  const std::vector<const void*> in = f.inputs(x.data(), y.data());
  EXPECT_THROW(same.run(f.order({5, 1}, {1, 7}), outs, in.data()), std::invalid_argument);
  options.inputShapes = f.order({5, 1}, {1, 7});
  const gk::TieredKernel broadcast = cache.tiered(*f.function, options);
  EXPECT_THROW(broadcast.run(f.order({1, 3, 1}, {4, 1, 5}), outs, in.data()),
               std::invalid_argument);
  EXPECT_THROW(broadcast.run(f.order({5, 2}, {1, 7}), outs, in.data()), std::invalid_argument);
  const gk::RunResult r = broadcast.run(f.order({1, 7}, {5, 1}), outs, in.data());
  EXPECT_EQ((gk::Extents{1, 1}), r.extents);
  EXPECT_EQ(35.0 * 3, out[0]);
}

}  // namespace
