// The kinds of reduction beyond the plain ones: max and min with the index of the element kept
// (Reduction::index), in the interpreter and the compiled kernel, on one, two and many threads
// (the rows handed out by the test's own threads through runShaped), and in OpenCL, against
// Octave's rules: indices from 1, of equal values the first, NaN left out unless all are NaN,
// where the index is the first NaN's; an empty line gives an empty result.
#include <algorithm>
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
#include "opencl_test_support.hpp"

namespace {

namespace gk = gpucompiler::kernels;

using gpucompiler::Closure;
using gpucompiler::Data;
using gpucompiler::hvClassID;
using gpucompiler::hvDouble;
using gpucompiler::hvReal;
using gpucompiler::Input;
using gpucompiler::Operation;
using gpucompiler::SimpleFunction;

// The OpenMP runtime is not instrumented for ThreadSanitizer: under it the OpenMP tier is left out.
#if defined(GPUCOMPILER_TEST_THREAD_SANITIZER)
constexpr bool kOpenmpRuns = false;
#else
constexpr bool kOpenmpRuns = true;
#endif

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::size_t count(const gk::Extents& e) {
  std::size_t n = 1;
  for (const std::size_t d : e) n *= d;
  return n;
}

// The element m of a result of class c at `bytes`, as a double.
double elementAt(hvClassID c, const unsigned char* bytes, std::size_t m) {
  const auto get = [&](auto type) {
    decltype(type) v;
    std::memcpy(&v, bytes + m * sizeof v, sizeof v);
    return static_cast<double>(v);
  };
  switch (c) {
    case hvDouble:
      return get(double{});
    case gpucompiler::hvSingle:
      return get(float{});
    case gpucompiler::hvInt8:
      return get(static_cast<signed char>(0));
    case gpucompiler::hvUInt8:
      return get(static_cast<unsigned char>(0));
    case gpucompiler::hvInt16:
      return get(std::int16_t{});
    case gpucompiler::hvUInt32:
      return get(std::uint32_t{});
    case gpucompiler::hvInt64:
      return get(std::int64_t{});
    default:
      throw std::invalid_argument("no result class of the test");
  }
}

// cast(x) to class c of one double input: the function reduced.
struct CastOf {
  boost::shared_ptr<Data> x = Data::build(hvDouble, hvReal, true);
  std::unique_ptr<SimpleFunction> function;
  explicit CastOf(hvClassID c) {
    const auto z = Closure::build(Operation("cast", hvDouble, hvReal), Input(x), c, hvReal, true);
    gk::normalizeAll({z});
    function = std::make_unique<SimpleFunction>(z);
  }
};

// How the rows of a reduction's run are handed out.
enum class Tier { interpreted, compiled, openmp, opencl };

struct Extremes {
  gk::Extents extents;
  std::vector<double> values, indices;
};

// [m, i] = max (or min) of cast(x) of `shape` along the reduction's dimension in one tier, the
// rows run by `threads` threads of the test's own, each taking every threads-th block of rows.
Extremes extremes(gk::KernelCache& cache, hvClassID c, const std::vector<double>& x,
                  const gk::Extents& shape, gk::Reduction reduction, Tier tier, unsigned threads) {
  reduction.index = true;
  const CastOf f(c);
  gk::KernelOptions options;
  options.openmp = tier == Tier::openmp;
  options.compilePolicy = gk::CompilePolicy::never;
  options.reduction = reduction;
  options.inputShapes = {shape};
  const std::size_t room = std::max<std::size_t>(x.size(), 8);
  std::vector<unsigned char> values(room * 8, 0x5A);
  std::vector<double> indices(room, -7);
  void* outs[] = {values.data(), indices.data()};
  const void* in[] = {x.data()};
  gk::RunResult result;
  if (tier == Tier::opencl) {
    const gk::KernelSource source = gk::writeKernel(*f.function, gk::Target::opencl, options);
    result = opencl_test::compiler()->build(source).run(source, options.inputShapes, outs, in);
  } else {
    const gk::TieredKernel kernel = cache.tiered(*f.function, options);
    if (tier != Tier::interpreted) kernel.waitCompiled();
    result = gk::runShaped(kernel.source(), options.inputShapes, outs, in,
                           [&](std::size_t n, void* const* o, const void* const* i) {
                             if (tier == Tier::openmp) {
                               kernel.run(n, o, i);
                               return;
                             }
                             // Blocks of three rows dealt round the threads: any split gives the
                             // same partials.
                             std::vector<std::thread> team;
                             for (unsigned t = 0; t < threads; ++t) {
                               team.emplace_back([&, t] {
                                 for (std::size_t b = 3 * t; b < n; b += 3 * threads)
                                   kernel.run(b, std::min(n, b + 3), o, i);
                               });
                             }
                             for (std::thread& member : team) member.join();
                           });
  }
  Extremes e;
  e.extents = result.extents;
  const hvClassID resultClass = gk::reductionClass(reduction.kind, c);
  for (std::size_t m = 0; m < count(result.extents); ++m) {
    e.values.push_back(elementAt(resultClass, values.data(), m));
    e.indices.push_back(indices[m]);
  }
  return e;
}

// The reference: each line's kept value and index from 1, by Octave's rules, in a plain loop.
Extremes referenceOf(const std::vector<double>& v, const gk::Extents& shape, int dim, bool max) {
  std::size_t inner = 1, length = count(shape);
  Extremes e;
  e.extents = {1, 1};
  if (dim >= 0) {
    const auto d = static_cast<std::size_t>(dim);
    for (std::size_t k = 0; k < d && k < shape.size(); ++k) inner *= shape[k];
    length = d < shape.size() ? shape[d] : 1;
    e.extents = shape;
    if (d < shape.size()) e.extents[d] = 1;
  }
  for (std::size_t m = 0; m < count(e.extents); ++m) {
    const std::size_t base = m % inner + m / inner * inner * length;
    double kept = kNaN, at = 0;
    for (std::size_t k = 0; k < length; ++k) {
      const double x = v[base + k * inner];
      if (std::isnan(x)) {
        if (at == 0) at = static_cast<double>(k + 1);
      } else if (std::isnan(kept) || (max ? x > kept : x < kept)) {
        kept = x;
        at = static_cast<double>(k + 1);
      }
    }
    e.values.push_back(kept);
    e.indices.push_back(at);
  }
  return e;
}

void expectSame(const Extremes& expected, const Extremes& got) {
  EXPECT_EQ(expected.extents, got.extents);
  EXPECT_EQ(expected.indices, got.indices);
  ASSERT_EQ(expected.values.size(), got.values.size());
  for (std::size_t m = 0; m < got.values.size(); ++m) {
    if (std::isnan(expected.values[m])) {
      EXPECT_TRUE(std::isnan(got.values[m])) << "line " << m;
    } else {
      EXPECT_EQ(expected.values[m], got.values[m]) << "line " << m;
      EXPECT_EQ(std::signbit(expected.values[m]), std::signbit(got.values[m])) << "line " << m;
    }
  }
}

struct IndexCase {
  const char* what;
  std::vector<double> x;
  gk::Extents shape;
  gk::ReductionKind kind;
  int dim;
  gk::Extents extents;  // the expected result, Octave 7's
  std::vector<double> values, indices;
};

const double kMinusZero = -0.0;

// Rows as Octave 7 gives [m, i] = max (x, [], dim + 1) (dim -1: max (x(:))).
const IndexCase kIndexCases[] = {
    {"ties keep the first", {3, 1, 3, 2}, {1, 4}, gk::ReductionKind::max, 1, {1, 1}, {3}, {1}},
    {"NaN is left out",
     {kNaN, kNaN, 3, kNaN, 3},
     {1, 5},
     gk::ReductionKind::max,
     -1,
     {1, 1},
     {3},
     {3}},
    {"all NaN: the first NaN",
     {kNaN, kNaN},
     {1, 2},
     gk::ReductionKind::min,
     1,
     {1, 1},
     {kNaN},
     {1}},
    {"-0 before 0", {kMinusZero, 0}, {1, 2}, gk::ReductionKind::max, 1, {1, 1}, {kMinusZero}, {1}},
    {"0 before -0", {0, kMinusZero}, {1, 2}, gk::ReductionKind::min, 1, {1, 1}, {0}, {1}},
    {"columns", {1, 5, 2, 7, 7, kNaN}, {3, 2}, gk::ReductionKind::max, 0, {1, 2}, {5, 7}, {2, 1}},
    {"rows",
     {1, 5, 2, 7, 7, kNaN},
     {3, 2},
     gk::ReductionKind::min,
     1,
     {3, 1},
     {1, 5, 2},
     {1, 1, 1}},
    {"a dimension past the last",
     {4, kNaN},
     {1, 2},
     gk::ReductionKind::max,
     2,
     {1, 2},
     {4, kNaN},
     {1, 1}},
    {"an empty column", {}, {0, 3}, gk::ReductionKind::max, 0, {0, 3}, {}, {}},
    {"empty rows", {}, {3, 0}, gk::ReductionKind::min, 1, {3, 0}, {}, {}},
    {"nothing", {}, {0, 0}, gk::ReductionKind::max, -1, {0, 0}, {}, {}},
};

TEST(ReductionIndex, OctavesRowsInEveryTierAndThreadCount) {
  gk::KernelCache cache(std::filesystem::path(), {});
  for (const IndexCase& c : kIndexCases) {
    SCOPED_TRACE(c.what);
    const Extremes expected{c.extents, c.values, c.indices};
    for (const Tier tier : {Tier::interpreted, Tier::compiled, Tier::opencl}) {
      if (tier == Tier::opencl && opencl_test::compiler() == nullptr) continue;
      for (const unsigned threads : {1U, 2U}) {
        SCOPED_TRACE("tier " + std::to_string(static_cast<int>(tier)) + ", threads " +
                     std::to_string(threads));
        expectSame(expected,
                   extremes(cache, hvDouble, c.x, c.shape, {c.kind, c.dim}, tier, threads));
      }
    }
  }
}

// Lines longer than a chunk (16384 elements), with NaNs, ties across chunks and a line of NaNs
// only, in every real class: every tier and thread count gives the reference's values and
// indices, so that the partials carry the index and are combined in chunk order.
TEST(ReductionIndex, LongLinesOfEveryClassGiveTheSameIndicesEverywhere) {
  const hvClassID classes[] = {hvDouble,
                               gpucompiler::hvSingle,
                               gpucompiler::hvInt8,
                               gpucompiler::hvUInt8,
                               gpucompiler::hvInt16,
                               gpucompiler::hvUInt32,
                               gpucompiler::hvInt64,
                               gpucompiler::hvLogical};
  const gk::Extents shape{40000, 3};
  std::mt19937 g(11);
  std::uniform_int_distribution<int> u(-60, 60);
  std::vector<double> x(count(shape));
  for (double& v : x) v = u(g);
  x[20] = kNaN;  // before the first largest of line 0
  for (std::size_t k = 0; k < 40000; ++k) x[40000 + k] = kNaN;  // line 1: NaN only
  x[80000 + 5] = 90;                                            // line 2: ties in chunks 0 and 2
  x[80000 + 35000] = 90;
  x[80000 + 17000] = -90;
  x[80000 + 39999] = -90;
  const unsigned many = std::max(3U, std::thread::hardware_concurrency());
  gk::KernelCache cache(std::filesystem::path(), {});
  for (const hvClassID c : classes) {
    // The values as the cast gives them: logical 0 or 1, unsigned saturated at 0; NaN stays in
    // the floating classes only (it converts to 0).
    const bool floating = c == hvDouble || c == gpucompiler::hvSingle;
    std::vector<double> v(x);
    for (double& e : v) {
      if (std::isnan(e) && !floating) e = 0;
      if (c == gpucompiler::hvLogical) e = e != 0 ? 1 : 0;
      if (c == gpucompiler::hvUInt8 || c == gpucompiler::hvUInt32) e = std::max(e, 0.0);
    }
    for (const gk::ReductionKind kind : {gk::ReductionKind::max, gk::ReductionKind::min}) {
      for (const int dim : {-1, 0}) {
        SCOPED_TRACE("class " + std::to_string(static_cast<int>(c)) + " kind " +
                     std::to_string(static_cast<int>(kind)) + " dim " + std::to_string(dim));
        const Extremes expected = referenceOf(v, shape, dim, kind == gk::ReductionKind::max);
        for (const Tier tier : {Tier::interpreted, Tier::compiled, Tier::openmp, Tier::opencl}) {
          if (tier == Tier::opencl && opencl_test::compiler() == nullptr) continue;
          if (tier == Tier::openmp && !kOpenmpRuns) continue;
          for (const unsigned threads : {1U, 2U, many}) {
            if (tier >= Tier::openmp && threads != 1) continue;  // its own team, or a device
            SCOPED_TRACE("tier " + std::to_string(static_cast<int>(tier)) + ", threads " +
                         std::to_string(threads));
            expectSame(expected, extremes(cache, c, v, shape, {kind, dim}, tier, threads));
          }
        }
      }
    }
  }
}

TEST(ReductionIndex, IsRefusedForKindsOtherThanMaxAndMin) {
  const CastOf f(hvDouble);
  for (const gk::ReductionKind kind : {gk::ReductionKind::sum, gk::ReductionKind::prod,
                                       gk::ReductionKind::any, gk::ReductionKind::all}) {
    gk::KernelOptions options;
    options.inputShapes = {{4, 2}};
    options.reduction = {kind, 0, false, true};
    EXPECT_THROW(gk::writeKernel(*f.function, gk::Target::cpp, options), std::invalid_argument);
  }
}

// The index changes the text, and so the key: the partial is another struct.
TEST(ReductionIndex, HasAKernelOfItsOwn) {
  const CastOf f(hvDouble);
  gk::KernelOptions options;
  options.inputShapes = {{4, 2}};
  options.reduction = {gk::ReductionKind::max, 0};
  const gk::KernelSource plain = gk::writeKernel(*f.function, gk::Target::cpp, options);
  options.reduction.index = true;
  EXPECT_NE(plain.key, gk::writeKernel(*f.function, gk::Target::cpp, options).key);
  EXPECT_NE(plain.key, gk::writeKernel(*f.function, gk::Target::opencl, options).key);
}

}  // namespace
