// The kinds of reduction beyond the plain ones, in the interpreter and the compiled kernel on one,
// two and many threads (the rows handed out by the test's own threads through runShaped), with
// OpenMP and in OpenCL: max and min with the index of the element kept (Reduction::index),
// against Octave's rules (indices from 1, of equal values the first, NaN left out unless all are
// NaN, where the index is the first NaN's; an empty line gives an empty result), and sum, any
// and all of complex values (the exact sum per part, the sequential one a plain loop's bits).
#include <algorithm>
#include <cmath>
#include <complex>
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

// Runs a reduction kernel of `f` with the options in one tier, the rows run by `threads` threads
// of the test's own, each taking every threads-th block of three rows.
gk::RunResult runIn(gk::KernelCache& cache, const SimpleFunction& f, gk::KernelOptions options,
                    void* const* outs, const void* const* in, Tier tier, unsigned threads) {
  options.openmp = tier == Tier::openmp;
  options.compilePolicy = gk::CompilePolicy::never;
  if (tier == Tier::opencl) {
    const gk::KernelSource source = gk::writeKernel(f, gk::Target::opencl, options);
    return opencl_test::compiler()->build(source).run(source, options.inputShapes, outs, in);
  }
  const gk::TieredKernel kernel = cache.tiered(f, options);
  if (tier != Tier::interpreted) kernel.waitCompiled();
  return gk::runShaped(kernel.source(), options.inputShapes, outs, in,
                       [&](std::size_t n, void* const* o, const void* const* i) {
                         if (tier == Tier::openmp) {
                           kernel.run(n, o, i);
                           return;
                         }
                         // Any split of the rows gives the same partials.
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

// [m, i] = max (or min) of cast(x) of `shape` along the reduction's dimension in one tier.
Extremes extremes(gk::KernelCache& cache, hvClassID c, const std::vector<double>& x,
                  const gk::Extents& shape, gk::Reduction reduction, Tier tier, unsigned threads) {
  reduction.index = true;
  const CastOf f(c);
  gk::KernelOptions options;
  options.reduction = reduction;
  options.inputShapes = {shape};
  const std::size_t room = std::max<std::size_t>(x.size(), 8);
  std::vector<unsigned char> values(room * 8, 0x5A);
  std::vector<double> indices(room, -7);
  void* outs[] = {values.data(), indices.data()};
  const void* in[] = {x.data()};
  const gk::RunResult result = runIn(cache, *f.function, options, outs, in, tier, threads);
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
  std::vector<double> x(40000 * 3);  // the elements of shape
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

// ---- Complex values ----

// conj(x) of one complex input of class c: exact, so that the sums are of known values.
struct ConjOf {
  boost::shared_ptr<Data> x;
  std::unique_ptr<SimpleFunction> function;
  explicit ConjOf(hvClassID c) : x(Data::build(c, gpucompiler::hvComplex, true)) {
    const auto z = Closure::build(Operation("conj", c, gpucompiler::hvComplex), Input(x), c,
                                  gpucompiler::hvComplex, true);
    gk::normalizeAll({z});
    function = std::make_unique<SimpleFunction>(z);
  }
};

// A reduction of conj(z) of `shape` in one tier: each result's parts as doubles (a logical
// result's byte in re), and the result's extents.
std::vector<std::complex<double>> complexReduced(gk::KernelCache& cache, hvClassID c,
                                                 const std::vector<std::complex<double>>& z,
                                                 const gk::Extents& shape, gk::Reduction reduction,
                                                 Tier tier, unsigned threads, gk::Extents& extents,
                                                 std::vector<double>* indices = nullptr) {
  const ConjOf f(c);
  gk::KernelOptions options;
  options.reduction = reduction;
  options.inputShapes = {shape};
  std::vector<unsigned char> in(z.size() * (c == hvDouble ? 16 : 8) + 16);
  for (std::size_t i = 0; i < z.size(); ++i) {
    if (c == hvDouble) {
      std::memcpy(in.data() + 16 * i, &z[i], 16);
    } else {
      const std::complex<float> w(static_cast<float>(z[i].real()), static_cast<float>(z[i].imag()));
      std::memcpy(in.data() + 8 * i, &w, 8);
    }
  }
  std::vector<unsigned char> out(std::max<std::size_t>(z.size(), 8) * 16, 0x5A);
  std::vector<double> index(std::max<std::size_t>(z.size(), 8), -7);
  void* outs[] = {out.data(), index.data()};
  const void* ins[] = {in.data()};
  extents = runIn(cache, *f.function, options, outs, ins, tier, threads).extents;
  std::vector<std::complex<double>> r;
  if (indices != nullptr) {
    indices->assign(index.begin(), index.begin() + static_cast<std::ptrdiff_t>(count(extents)));
  }
  for (std::size_t m = 0; m < count(extents); ++m) {
    if (reduction.kind == gk::ReductionKind::any || reduction.kind == gk::ReductionKind::all) {
      r.emplace_back(out[m], 0);
    } else if (c == hvDouble) {
      r.push_back(reinterpret_cast<const std::complex<double>*>(out.data())[m]);
    } else {
      const std::complex<float> w = reinterpret_cast<const std::complex<float>*>(out.data())[m];
      r.emplace_back(w.real(), w.imag());
    }
  }
  return r;
}

std::vector<std::pair<Tier, unsigned>> everyTier() {
  std::vector<std::pair<Tier, unsigned>> tiers;
  const unsigned many = std::max(3U, std::thread::hardware_concurrency());
  for (const Tier t : {Tier::interpreted, Tier::compiled}) {
    for (const unsigned threads : {1U, 2U, many}) tiers.emplace_back(t, threads);
  }
  if (kOpenmpRuns) tiers.emplace_back(Tier::openmp, 1);
  if (opencl_test::compiler() != nullptr) tiers.emplace_back(Tier::opencl, 1);
  return tiers;
}

// Lines longer than a chunk whose large parts cancel: the default sum is each part's exact sum
// (the small parts' total, exact in the class), and the sequential option a plain loop of
// complex adds, in every tier and thread count, for double and single.
TEST(ComplexReductions, SumIsExactPerPartAndSequentialIsThePlainLoop) {
  const gk::Extents shape{40000, 3};
  std::mt19937 g(5);
  std::uniform_int_distribution<int> small(-512, 512);
  std::vector<std::complex<double>> z(40000 * 3);  // the elements of shape
  for (auto& v : z) v = {small(g) / 64.0, small(g) / 64.0};
  for (std::size_t m = 0; m < 3; ++m) {
    // big terms that cancel, in different chunks: a sequential sum loses what lies between
    z[40000 * m + 10] = {1e30, -3e29};
    z[40000 * m + 30000] = {-1e30, 3e29};
  }
  gk::KernelCache cache(std::filesystem::path(), {});
  for (const hvClassID c : {hvDouble, gpucompiler::hvSingle}) {
    for (const int dim : {-1, 0}) {
      const std::size_t lines = dim < 0 ? 1 : 3;
      std::vector<std::complex<double>> exact(lines), sequential(lines);
      for (std::size_t m = 0; m < lines; ++m) {
        std::complex<double> smallSum = 0;
        std::complex<double> plain = 0;
        std::complex<float> plainSingle = 0;
        for (std::size_t k = 0; k < (dim < 0 ? z.size() : 40000U); ++k) {
          const std::complex<double> v = std::conj(z[m * 40000 + k]);
          if (std::abs(v.real()) < 1e3) smallSum += v;  // exact: multiples of 1/64, few of them
          plain += v;
          plainSingle +=
              std::complex<float>(static_cast<float>(v.real()), static_cast<float>(v.imag()));
        }
        exact[m] = c == hvDouble ? smallSum
                                 : std::complex<double>(static_cast<float>(smallSum.real()),
                                                        static_cast<float>(smallSum.imag()));
        sequential[m] = c == hvDouble ? plain : std::complex<double>(plainSingle);
      }
      for (const auto& [tier, threads] : everyTier()) {
        SCOPED_TRACE("class " + std::to_string(static_cast<int>(c)) + " dim " +
                     std::to_string(dim) + " tier " + std::to_string(static_cast<int>(tier)) +
                     " threads " + std::to_string(threads));
        gk::Extents extents;
        EXPECT_EQ(exact, complexReduced(cache, c, z, shape, {gk::ReductionKind::sum, dim}, tier,
                                        threads, extents));
        EXPECT_EQ((dim < 0 ? gk::Extents{1, 1} : gk::Extents{1, 3}), extents);
        EXPECT_EQ(sequential,
                  complexReduced(cache, c, z, shape, {gk::ReductionKind::sum, dim, true}, tier,
                                 threads, extents));
      }
    }
  }
}

struct ComplexTruthCase {
  std::complex<double> z;
  double any, all;  // Octave 7's any (z) and all (z)
};

// A value is nonzero where either part is; any leaves out a value with a NaN part, all counts it.
const ComplexTruthCase kComplexTruthCases[] = {
    {{kNaN, 1}, 0, 1}, {{kNaN, 0}, 0, 1}, {{0, kNaN}, 0, 1}, {{0, 0}, 0, 0},
    {{0, 1}, 1, 1},    {{-0.0, 0}, 0, 0}, {{2, 0}, 1, 1},    {{kNaN, kNaN}, 0, 1},
};

TEST(ComplexReductions, AnyAndAllTakeAValueAsNonzeroWhereEitherPartIs) {
  gk::KernelCache cache(std::filesystem::path(), {});
  for (const ComplexTruthCase& c : kComplexTruthCases) {
    SCOPED_TRACE(std::to_string(c.z.real()) + " " + std::to_string(c.z.imag()));
    for (const auto& [tier, threads] : everyTier()) {
      if (threads > 2) continue;
      gk::Extents extents;
      EXPECT_EQ(c.any, complexReduced(cache, hvDouble, {c.z}, {1, 1}, {gk::ReductionKind::any},
                                      tier, threads, extents)[0]
                           .real());
      EXPECT_EQ(c.all, complexReduced(cache, hvDouble, {c.z}, {1, 1}, {gk::ReductionKind::all},
                                      tier, threads, extents)[0]
                           .real());
    }
  }
  // A whole line: any finds the one value with a finite nonzero part among NaN and zeros.
  const std::vector<std::complex<double>> line = {{kNaN, 1}, {0, 0}, {0, -2}, {0, kNaN}};
  gk::Extents extents;
  EXPECT_EQ(1, complexReduced(cache, hvDouble, line, {4, 1}, {gk::ReductionKind::any},
                              Tier::compiled, 1, extents)[0]
                   .real());
  EXPECT_EQ(0, complexReduced(cache, hvDouble, line, {4, 1}, {gk::ReductionKind::all},
                              Tier::interpreted, 1, extents)[0]
                   .real());
}

struct ComplexExtremeCase {
  const char* what;
  std::vector<std::complex<double>> z;
  gk::ReductionKind kind;
  std::complex<double> m;  // Octave 7's [m, i] = max (z) (or min)
  double i;
};

// conj is taken of each row's values: the rows hold Octave's results for the conjugates.
const double kM0 = -0.0;  // conj gives +0
const double kInf = std::numeric_limits<double>::infinity();

const ComplexExtremeCase kComplexExtremeCases[] = {
    {"equal magnitudes: the largest phase",
     {{1, -1}, {1, 1}, {-1, -1}, {std::sqrt(2.0), kM0}},
     gk::ReductionKind::max,
     {-1, 1},
     3},
    {"the smallest phase",
     {{0, -1}, {0, 1}, {-1, kM0}, {1, kM0}},
     gk::ReductionKind::min,
     {0, -1},
     2},
    {"the largest phase, pi",
     {{0, -1}, {0, 1}, {-1, kM0}, {1, kM0}},
     gk::ReductionKind::max,
     {-1, 0},
     3},
    {"magnitudes equal once rounded", {{1, -1e-9}, {-1, kM0}}, gk::ReductionKind::max, {-1, 0}, 2},
    {"magnitudes equal once rounded, min",
     {{1, -1e-9}, {-1, kM0}},
     gk::ReductionKind::min,
     {1, 1e-9},
     1},
    {"3+4i, 5, 4+3i", {{3, -4}, {5, kM0}, {4, -3}}, gk::ReductionKind::max, {3, 4}, 1},
    {"3+4i, 5, 4+3i, min", {{3, -4}, {5, kM0}, {4, -3}}, gk::ReductionKind::min, {5, 0}, 2},
    {"ties keep the first", {{1, kM0}, {1, kM0}}, gk::ReductionKind::max, {1, 0}, 1},
    {"a NaN part is left out",
     {{kNaN, -1}, {2, kM0}, {kNaN, kM0}},
     gk::ReductionKind::max,
     {2, 0},
     2},
    {"all NaN: the first", {{kNaN, kNaN}, {kNaN, kM0}}, gk::ReductionKind::min, {kNaN, kNaN}, 1},
    {"all NaN: the first's value",
     {{0.1, kNaN}, {kNaN, kM0}},
     gk::ReductionKind::max,
     {0.1, kNaN},
     1},
    {"a phase of -pi counts as pi", {{-1, 0}, {0, -1}}, gk::ReductionKind::max, {-1, kM0}, 1},
    {"a phase rounded to -pi counts as pi",
     {{1e16, kM0}, {-1e16, 1}},
     gk::ReductionKind::max,
     {-1e16, -1},
     2},
    {"a NaN part is passed over until a value is kept",
     {{kInf, kNaN}, {5, kM0}},
     gk::ReductionKind::max,
     {5, 0},
     2},
    {"then one of infinite magnitude is beyond",
     {{5, kM0}, {kNaN, kInf}},
     gk::ReductionKind::max,
     {kNaN, -kInf},
     2},
    {"but never below", {{kInf, kNaN}, {5, kM0}}, gk::ReductionKind::min, {5, 0}, 2},
    {"nor of a phase beyond", {{kInf, -1}, {kInf, kNaN}}, gk::ReductionKind::max, {kInf, 1}, 1},
    {"nor kept where it leads", {{kInf, kNaN}, {kInf, -1}}, gk::ReductionKind::max, {kInf, 1}, 2},
};

bool sameBits(std::complex<double> a, std::complex<double> b) {
  const auto same = [](double x, double y) {
    return (std::isnan(x) && std::isnan(y)) || (x == y && std::signbit(x) == std::signbit(y));
  };
  return same(a.real(), b.real()) && same(a.imag(), b.imag());
}

TEST(ComplexReductions, MaxAndMinCompareMagnitudeThenPhaseAsOctave) {
  gk::KernelCache cache(std::filesystem::path(), {});
  for (const ComplexExtremeCase& c : kComplexExtremeCases) {
    SCOPED_TRACE(c.what);
    for (const auto& [tier, threads] : everyTier()) {
      if (threads > 2) continue;
      SCOPED_TRACE("tier " + std::to_string(static_cast<int>(tier)) + " threads " +
                   std::to_string(threads));
      gk::Extents extents;
      std::vector<double> indices;
      const std::vector<std::complex<double>> m =
          complexReduced(cache, hvDouble, c.z, {1, c.z.size()}, {c.kind, 1, false, true}, tier,
                         threads, extents, &indices);
      ASSERT_EQ(1U, m.size());
      EXPECT_TRUE(sameBits(c.m, m[0])) << m[0];
      EXPECT_EQ((std::vector<double>{c.i}), indices);
    }
  }
}

// Long lines of values of few magnitudes (so that ties are many) with NaN parts, some of infinite
// magnitude at the start of a chunk, and a line of NaN parts only: every tier and thread count
// gives a plain loop's values and indices by the C library's magnitude and phase, for double and
// single.
TEST(ComplexReductions, MaxAndMinOfLongLinesGiveTheSameIndicesEverywhere) {
  const gk::Extents shape{40000, 3};
  std::mt19937 g(8);
  std::uniform_int_distribution<int> u(-5, 5);
  std::vector<std::complex<double>> z(40000 * 3);  // the elements of shape
  for (auto& v : z) v = {static_cast<double>(u(g)), static_cast<double>(u(g))};
  z[7] = {kNaN, 1};
  for (std::size_t k = 0; k < 40000; ++k) z[40000 + k] = {1, kNaN};
  // the first of chunk 1 of line 0: a NaN part of infinite magnitude, beyond every value before
  z[16384] = {kNaN, -kInf};
  // line 2 leads with one, passed over, and holds one in chunk 2 that a loop takes
  z[80000] = {kInf, kNaN};
  z[80000 + 33000] = {-kInf, kNaN};
  gk::KernelCache cache(std::filesystem::path(), {});
  for (const hvClassID c : {hvDouble, gpucompiler::hvSingle}) {
    for (const gk::ReductionKind kind : {gk::ReductionKind::max, gk::ReductionKind::min}) {
      const bool max = kind == gk::ReductionKind::max;
      std::vector<std::complex<double>> expected;
      std::vector<double> expectedIndices;
      for (std::size_t m = 0; m < 3; ++m) {
        bool seen = false;
        double at = 0;
        std::complex<double> kept(kNaN, kNaN);
        for (std::size_t k = 0; k < 40000; ++k) {
          const std::complex<double> v = std::conj(z[40000 * m + k]);
          if (!seen && (std::isnan(v.real()) || std::isnan(v.imag()))) {
            if (at == 0) {
              at = static_cast<double>(k + 1);
              kept = v;  // the result while no value is free of NaN
            }
            continue;
          }
          // the magnitude and phase in the class, as the kernels compute them
          const auto better = [&](auto a, auto b) {
            const auto ma = std::abs(a), mb = std::abs(b);
            if (ma != mb) return max ? ma > mb : ma < mb;
            // a phase of -pi counts as pi
            const auto pi = static_cast<decltype(ma)>(3.14159265358979323846);
            const auto pa = std::arg(a) == -pi ? pi : std::arg(a);
            const auto pb = std::arg(b) == -pi ? pi : std::arg(b);
            return max ? pa > pb : pa < pb;
          };
          const bool take =
              !seen || (c == hvDouble ? better(v, kept)
                                      : better(std::complex<float>(v), std::complex<float>(kept)));
          if (take) {
            kept = v;
            at = static_cast<double>(k + 1);
            seen = true;
          }
        }
        expected.push_back(kept);
        expectedIndices.push_back(at);
      }
      for (const auto& [tier, threads] : everyTier()) {
        SCOPED_TRACE("class " + std::to_string(static_cast<int>(c)) + " kind " +
                     std::to_string(static_cast<int>(kind)) + " tier " +
                     std::to_string(static_cast<int>(tier)) + " threads " +
                     std::to_string(threads));
        gk::Extents extents;
        std::vector<double> indices;
        const std::vector<std::complex<double>> got = complexReduced(
            cache, c, z, shape, {kind, 0, false, true}, tier, threads, extents, &indices);
        EXPECT_EQ(expectedIndices, indices);
        ASSERT_EQ(expected.size(), got.size());
        for (std::size_t m = 0; m < got.size(); ++m) {
          EXPECT_TRUE(sameBits(expected[m], got[m])) << m << " " << got[m];
        }
      }
    }
  }
}

// prod of complex values is the plain loop of complex products of each line from 1, a host's
// (GCC's complex multiplication, with C99's infinities): long lines of values near the unit
// circle, lines of specials, in every tier and thread count, for double and single.
TEST(ComplexReductions, ProdIsTheSequentialComplexProductOfEachLine) {
  std::mt19937 g(12);
  std::uniform_real_distribution<double> angle(-3.2, 3.2), near(0.999, 1.001);
  std::vector<std::complex<double>> z(40000 * 3);  // a {40000, 3} array
  for (auto& v : z) v = std::polar(near(g), angle(g));
  z[5] = {0, -0.0};
  z[40000 + 17] = {kInf, 0};  // line 1 meets an infinity: the recovery's infinities after it
  z[80000 + 20000] = {kNaN, 1};
  const std::vector<std::complex<double>> specials = {
      {1, 2}, {kInf, 0},    {3, -1},        {0, kInf},       {-0.0, 0}, {kNaN, kNaN},
      {2, 0}, {kInf, kNaN}, {1e200, 1e200}, {1e200, -1e200}, {-1, -0.0}};
  struct Run {
    const std::vector<std::complex<double>>* z;
    gk::Extents shape;
    int dim;
  };
  const Run runs[] = {{&z, {40000, 3}, 0},
                      {&z, {40000, 3}, -1},
                      {&z, {400, 300}, 1},
                      {&specials, {1, specials.size()}, 1},
                      {&specials, {specials.size(), 1}, 0}};
  gk::KernelCache cache(std::filesystem::path(), {});
  for (const hvClassID c : {hvDouble, gpucompiler::hvSingle}) {
    for (const Run& run : runs) {
      const std::size_t length =
          run.dim < 0 ? run.z->size() : run.shape[static_cast<std::size_t>(run.dim)];
      const std::size_t lines = run.z->size() / length;
      const std::size_t inner = run.dim == 1 ? run.shape[0] : 1;
      std::vector<std::complex<double>> expected;
      for (std::size_t m = 0; m < lines; ++m) {
        std::complex<double> acc = 1;
        std::complex<float> accSingle = 1;
        const std::size_t base = m % inner + m / inner * inner * length;
        for (std::size_t k = 0; k < length; ++k) {
          const std::complex<double> v = std::conj((*run.z)[base + k * inner]);
          acc *= v;
          accSingle *=
              std::complex<float>(static_cast<float>(v.real()), static_cast<float>(v.imag()));
        }
        expected.push_back(c == hvDouble ? acc : std::complex<double>(accSingle));
      }
      for (const auto& [tier, threads] : everyTier()) {
        SCOPED_TRACE("class " + std::to_string(static_cast<int>(c)) + " dim " +
                     std::to_string(run.dim) + " length " + std::to_string(length) + " tier " +
                     std::to_string(static_cast<int>(tier)) + " threads " +
                     std::to_string(threads));
        for (const bool sequential : {false, true}) {
          gk::Extents extents;
          const std::vector<std::complex<double>> got = complexReduced(
              cache, c, *run.z, run.shape, {gk::ReductionKind::prod, run.dim, sequential}, tier,
              threads, extents);
          ASSERT_EQ(expected.size(), got.size());
          for (std::size_t m = 0; m < got.size(); ++m) {
            EXPECT_TRUE(sameBits(expected[m], got[m]))
                << m << " " << got[m] << " against " << expected[m];
          }
        }
      }
    }
  }
  gk::Extents extents;
  EXPECT_EQ((std::vector<std::complex<double>>{{1, 0}, {1, 0}}),
            complexReduced(cache, hvDouble, {}, {0, 2}, {gk::ReductionKind::prod, 0},
                           Tier::interpreted, 1, extents));
}

// ---- CUDA ----

// The CUDA texts of these kinds (complex sums exact and sequential, any, max with the index), run
// on the host through the tests' shim on a grid of two blocks of three threads, give the
// compiled C++ kernel's bits; nvcc and ptxas compile them for the device where they are found.
TEST(ComplexReductions, CudaTextsGiveTheCompiledBits) {
  struct Case {
    const SimpleFunction* f;
    gk::Reduction reduction;
  };
  const ConjOf conj(hvDouble);
  const CastOf cast(hvDouble);
  const Case cases[] = {{conj.function.get(), {gk::ReductionKind::sum, 0}},
                        {conj.function.get(), {gk::ReductionKind::sum, -1, true}},
                        {conj.function.get(), {gk::ReductionKind::any, 1}},
                        {conj.function.get(), {gk::ReductionKind::min, 0, false, true}},
                        {cast.function.get(), {gk::ReductionKind::max, 0, false, true}}};
  const gk::Extents shape{20000, 3};
  std::string text = "#include \"cuda_host_shim.hpp\"\n";
  std::vector<gk::KernelSource> sources;
  for (const Case& c : cases) {
    gk::KernelOptions options;
    options.reduction = c.reduction;
    options.inputShapes = {shape};
    sources.push_back(gk::writeKernel(*c.f, gk::Target::cuda, options));
    const gk::KernelSource& k = sources.back();
    const std::string in = k.arguments.back().typeName;
    text += k.text + "extern \"C\" void " + k.name +
            "_host(size_t n, void* const* o, const void* const* i) {\n"
            "  gridDim.x = 2;\n  blockDim.x = 3;\n"
            "  for (unsigned b = 0; b < 2; ++b) {\n    for (unsigned t = 0; t < 3; ++t) {\n"
            "      blockIdx.x = b;\n      threadIdx.x = t;\n      " +
            k.name + "(n, o[0], o[1], static_cast<const " + in +
            "*>(i[0]), static_cast<const size_t*>(i[1]));\n    }\n  }\n}\n";
  }
  const auto& t = kerneltest::tools();
  kerneltest::Scratch scratch;
  if (!t.nvcc.empty() && !t.ptxas.empty()) {
    std::string device;
    for (const gk::KernelSource& k : sources) device += k.text;
    scratch.write("kinds.cu", device);
    const auto ptx =
        kerneltest::run({t.nvcc, "--ptx", "-std=c++17", "-arch=sm_75", "-Werror", "all-warnings",
                         "-o", scratch.path("kinds.ptx"), scratch.path("kinds.cu")});
    ASSERT_EQ(0, ptx.exitCode) << ptx.output.substr(0, 20000);
    const auto cubin = kerneltest::run(
        {t.ptxas, "-arch=sm_75", "-o", scratch.path("kinds.cubin"), scratch.path("kinds.ptx")});
    ASSERT_EQ(0, cubin.exitCode) << cubin.output.substr(0, 20000);
  }
  scratch.write("kinds.cpp", text);
  const auto built = kerneltest::compileShared(scratch, "kinds.cpp",
                                               {"-I", GPUCOMPILER_TEST_SOURCE_DIR}, "kinds.so");
  ASSERT_EQ(0, built.exitCode) << built.output.substr(0, 20000);
  kerneltest::SharedObject so(scratch.path("kinds.so"));
  std::mt19937 g(3);
  std::uniform_real_distribution<double> u(-4, 4);
  std::vector<double> x(2 * count(shape));  // a complex line's parts, or twice the real values
  for (double& v : x) v = u(g);
  x[6] = x[8] = 0;
  x[40] = kNaN;
  gk::KernelCache cache(std::filesystem::path(), {});
  for (std::size_t k = 0; k < sources.size(); ++k) {
    SCOPED_TRACE("case " + std::to_string(k));
    using Hosted = void (*)(std::size_t, void* const*, const void* const*);
    const auto entry = reinterpret_cast<Hosted>(so.symbol(sources[k].name + "_host"));
    std::vector<double> cuda(2 * count(shape), -7), cpp(2 * count(shape), -7);
    std::vector<double> cudaIndex(count(shape), -7), cppIndex(count(shape), -7);
    void* cudaOut[] = {cuda.data(), cudaIndex.data()};
    void* cppOut[] = {cpp.data(), cppIndex.data()};
    const void* in[] = {x.data()};
    gk::KernelOptions options;
    options.reduction = cases[k].reduction;
    options.inputShapes = {shape};
    const gk::RunResult onCuda = gk::runShaped(
        sources[k], options.inputShapes, cudaOut, in,
        [entry](std::size_t n, void* const* o, const void* const* i) { entry(n, o, i); });
    const gk::RunResult onCpp = runIn(cache, *cases[k].f, options, cppOut, in, Tier::compiled, 1);
    EXPECT_EQ(onCpp.extents, onCuda.extents);
    EXPECT_EQ(0, std::memcmp(cpp.data(), cuda.data(), cpp.size() * sizeof(double)));
    EXPECT_EQ(cppIndex, cudaIndex);
  }
}

}  // namespace

namespace {

// ---- Lines lying apart ----

// A reduction along a dimension past the first, whose lines lie `inner` elements apart, that the
// host tiers run in tiles of adjacent lines: the shape and the dimension (from 0). Lines of a few
// elements and lines of more than one chunk; tiles whole and cut short, one or several slabs.
struct ApartCase {
  gk::Extents shape;
  int dim;
};
const ApartCase kApartCases[] = {
    {{70, 3, 5}, 1},      // inner 70: tiles of 32, 32 and 6, five slabs of lines of 3
    {{70, 3, 5}, 2},      // inner 210, lines of 5
    {{5, 33, 7}, 2},      // inner 165
    {{40, 17000}, 1},     // lines of two chunks: a tile of 32, one of 8
    {{3, 11, 16390}, 2},  // inner 33: a tile of 32 and one of a single line, two chunks each
};

// The array with the reduced dimension moved first: its lines contiguous, in the result's order.
std::vector<unsigned char> linesFirst(const std::vector<unsigned char>& x, std::size_t size,
                                      const gk::Extents& shape, std::size_t d) {
  std::size_t inner = 1, outer = 1;
  for (std::size_t k = 0; k < shape.size(); ++k) (k < d ? inner : outer) *= k == d ? 1 : shape[k];
  const std::size_t length = shape[d];
  std::vector<unsigned char> y(x.size());
  for (std::size_t o = 0; o < outer; ++o) {
    for (std::size_t k = 0; k < length; ++k) {
      for (std::size_t i = 0; i < inner; ++i) {
        std::memcpy(&y[(k + length * (i + inner * o)) * size],
                    &x[(i + inner * (k + length * o)) * size], size);
      }
    }
  }
  return y;
}

// cast(x) of class c (complex where `complex`) with a second output, x > 100 in the real part,
// ORed into the run's flags.
struct CheckedCast {
  std::unique_ptr<SimpleFunction> function;
  CheckedCast(hvClassID c, bool complex) {
    const gpucompiler::hvComplexity cx = complex ? gpucompiler::hvComplex : hvReal;
    const auto x = Data::build(complex ? c : hvDouble, cx, true);
    const auto z =
        Closure::build(Operation("cast", complex ? c : hvDouble, cx), Input(x), c, cx, true);
    const auto re = complex ? boost::shared_ptr<Closure>(Closure::build(Operation("real", c, cx),
                                                                        Input(x), c, hvReal, false))
                            : nullptr;
    const Input value = complex ? Input(re) : Input(x);
    const auto check = Closure::build(Operation("gt", complex ? c : hvDouble, hvReal),
                                      std::vector<Input>{value, gpucompiler::Literal::build(100)},
                                      gpucompiler::hvLogical, hvReal, true);
    gk::normalizeAll({z, check});
    function = std::make_unique<SimpleFunction>(std::vector<boost::shared_ptr<Closure>>{z, check});
  }
};

// Values of line m at k for class c: spread over magnitudes, with zeros, ties, NaNs (a line all
// NaN), large values that cancel (beyond the block's range, and within it, leaving the others'
// low bits to the value-by-value adds), subnormals and an infinity for the floating classes, a
// value over 100 in one line only (the flags).
double apartValue(std::size_t m, std::size_t k, std::size_t length, bool floating,
                  std::mt19937& g) {
  std::uniform_real_distribution<double> u(0.9, 1.1);
  double v = (k % 3 == 0 ? -1 : 1) * u(g);
  if (!floating) return std::round(4 * v * static_cast<double>(k % 5));
  if (m % 5 == 0 && k == length / 2) v = 0;
  if (m % 9 == 1 && length > 2) v = (k == 1 || k == length - 1) ? 7.5 : v;  // a tie
  if (m % 7 == 3 && k == (m / 7) % length) v = kNaN;
  if (m == 2) v = kNaN;
  if (m % 11 == 5 && length > 2) v = k == 0 ? 1e306 : k == length - 1 ? -1e306 : v;
  if (m % 13 == 4 && k == length / 3) v = 3e-310;
  // 2^60 cancelled: the other values' low bits lie below the block's grids.
  if (m % 19 == 6 && length > 2) v = k == 0 ? 0x1p60 : k == length - 1 ? -0x1p60 : v;
  if (m % 17 == 8 && k == length - 1) v = std::numeric_limits<double>::infinity();
  if (m == 37 && k == length - 1) v = 300;
  return v;
}

struct ApartRun {
  std::vector<unsigned char> values;
  std::vector<double> indices;
  gk::RunResult result;
};

ApartRun runApart(gk::KernelCache& cache, const SimpleFunction& f, const gk::Extents& shape,
                  const gk::Reduction& reduction, const std::vector<unsigned char>& x, Tier tier,
                  unsigned threads) {
  gk::KernelOptions options;
  options.reduction = reduction;
  options.inputShapes = {shape};
  ApartRun r;
  r.values.assign(count(shape) * 16 + 16, 0x5A);
  r.indices.assign(count(shape) + 1, -7);
  void* outs[] = {r.values.data(), r.indices.data()};
  const void* in[] = {x.data()};
  r.result = runIn(cache, f, options, outs, in, tier, threads);
  r.values.resize(count(r.result.extents) * 16);
  r.indices.resize(count(r.result.extents));
  return r;
}

// Every kind and class along a dimension whose lines lie apart, in the interpreter and the
// compiled kernel on one and several threads and with OpenMP: the bits of the same lines laid
// out contiguously and reduced along the first dimension, one line at a time, the check flags
// too.
TEST(ReductionsApart, EveryKindAndClassGivesTheBitsOfContiguousLines) {
  struct Kind {
    gk::Reduction reduction;
    bool complex;  // also of complex values
  };
  const Kind kinds[] = {{{gk::ReductionKind::sum, 0}, true},
                        {{gk::ReductionKind::sum, 0, true}, true},
                        {{gk::ReductionKind::prod, 0}, false},
                        {{gk::ReductionKind::max, 0}, true},
                        {{gk::ReductionKind::min, 0}, true},
                        {{gk::ReductionKind::max, 0, false, true}, true},
                        {{gk::ReductionKind::min, 0, false, true}, true},
                        {{gk::ReductionKind::any, 0}, true},
                        {{gk::ReductionKind::all, 0}, true}};
  struct Class {
    hvClassID c;
    bool complex;
  };
  const Class classes[] = {{hvDouble, false},
                           {gpucompiler::hvSingle, false},
                           {gpucompiler::hvInt8, false},
                           {gpucompiler::hvUInt16, false},
                           {gpucompiler::hvInt64, false},
                           {gpucompiler::hvLogical, false},
                           {hvDouble, true},
                           {gpucompiler::hvSingle, true}};
  gk::KernelCache cache(std::filesystem::path(), {});
  for (const Class& cls : classes) {
    const bool floating = cls.c == hvDouble || cls.c == gpucompiler::hvSingle;
    const std::size_t part = cls.c == gpucompiler::hvSingle ? 4 : 8;
    const std::size_t size = cls.complex ? 2 * part : 8;  // real classes read a double input
    const CheckedCast f(cls.c, cls.complex);
    // Double: every case and tier; the other classes two cases, interpreted and compiled.
    const bool full = cls.c == hvDouble;
    std::vector<std::pair<Tier, unsigned>> tiers = {{Tier::interpreted, 1}, {Tier::compiled, 1}};
    if (full) tiers.emplace_back(Tier::compiled, 3);
    if (full && kOpenmpRuns) tiers.emplace_back(Tier::openmp, 1);
    for (std::size_t c = 0; c < (full ? std::size(kApartCases) : 2); ++c) {
      const ApartCase& a = kApartCases[full ? c : c * 3];
      const auto d = static_cast<std::size_t>(a.dim);
      std::size_t inner = 1;
      for (std::size_t k = 0; k < d; ++k) inner *= a.shape[k];
      const std::size_t length = a.shape[d];
      std::vector<unsigned char> x(count(a.shape) * size);
      std::mt19937 g(static_cast<unsigned>(c));
      bool over = false;
      for (std::size_t i = 0; i < count(a.shape); ++i) {
        const std::size_t m = i % inner + i / (inner * length) * inner;
        const std::size_t k = i / inner % length;
        const double re = apartValue(m, k, length, floating, g);
        const double im = apartValue(m + 3, length - 1 - k, length, floating, g);
        over = over || re > 100;
        if (!cls.complex) {
          std::memcpy(&x[i * size], &re, 8);
        } else if (part == 8) {
          std::memcpy(&x[i * size], &re, 8);
          std::memcpy(&x[i * size + 8], &im, 8);
        } else {
          const float parts[] = {static_cast<float>(re), static_cast<float>(im)};
          std::memcpy(&x[i * size], parts, 8);
        }
      }
      gk::Extents first{length};
      for (std::size_t k = 0; k < a.shape.size(); ++k) {
        if (k != d) first.push_back(a.shape[k]);
      }
      const std::vector<unsigned char> y = linesFirst(x, size, a.shape, d);
      for (const Kind& kind : kinds) {
        if (cls.complex && !kind.complex) continue;
        gk::Reduction along = kind.reduction;
        along.dimension = a.dim;
        SCOPED_TRACE("class " + std::to_string(static_cast<int>(cls.c)) +
                     (cls.complex ? " complex" : "") + " case " + std::to_string(c) + " kind " +
                     std::to_string(static_cast<int>(along.kind)) +
                     (along.sequential ? " sequential" : "") + (along.index ? " index" : ""));
        const ApartRun expected =
            runApart(cache, *f.function, first, kind.reduction, y, Tier::compiled, 1);
        EXPECT_EQ((std::vector<std::uint64_t>{over ? 1U : 0U}), expected.result.flags);
        for (const auto& [tier, threads] : tiers) {
          SCOPED_TRACE("tier " + std::to_string(static_cast<int>(tier)) + " threads " +
                       std::to_string(threads));
          const ApartRun got = runApart(cache, *f.function, a.shape, along, x, tier, threads);
          gk::Extents result = a.shape;
          result[d] = 1;
          EXPECT_EQ(result, got.result.extents);
          EXPECT_EQ(expected.values, got.values);
          if (along.index) {
            EXPECT_EQ(expected.indices, got.indices);
          }
          EXPECT_EQ(expected.result.flags, got.result.flags);
        }
      }
    }
  }
}

// The kinds whose value depends on the order, of doubles along the second and third dimensions:
// the sequential sum and product bit for bit a plain loop over each line, max and min with
// the index a plain loop's value and first position.
TEST(ReductionsApart, OrderedKindsAreThePlainLoopOverEachLine) {
  gk::KernelCache cache(std::filesystem::path(), {});
  const CheckedCast f(hvDouble, false);
  for (const ApartCase& a : kApartCases) {
    const auto d = static_cast<std::size_t>(a.dim);
    std::size_t inner = 1;
    for (std::size_t k = 0; k < d; ++k) inner *= a.shape[k];
    const std::size_t length = a.shape[d];
    const std::size_t lines = count(a.shape) / length;
    std::vector<double> v(count(a.shape));
    std::mt19937 g(11);
    for (std::size_t i = 0; i < v.size(); ++i) {
      const std::size_t m = i % inner + i / (inner * length) * inner;
      v[i] = apartValue(m, i / inner % length, length, true, g);
    }
    std::vector<unsigned char> x(v.size() * 8);
    std::memcpy(x.data(), v.data(), x.size());
    std::vector<double> sum(lines), prod(lines), max(lines), min(lines), maxAt(lines), minAt(lines);
    for (std::size_t m = 0; m < lines; ++m) {
      const std::size_t base = m % inner + m / inner * inner * length;
      double s = 0, p = 1;
      bool seen = false;
      max[m] = min[m] = kNaN;
      maxAt[m] = minAt[m] = 0;
      for (std::size_t k = 0; k < length; ++k) {
        const double e = v[base + k * inner];
        s += e;
        p *= e;
        if (std::isnan(e)) {
          if (!seen && maxAt[m] == 0) maxAt[m] = minAt[m] = static_cast<double>(k + 1);
          continue;
        }
        if (!seen || e > max[m]) {
          max[m] = e;
          maxAt[m] = static_cast<double>(k + 1);
        }
        if (!seen || e < min[m]) {
          min[m] = e;
          minAt[m] = static_cast<double>(k + 1);
        }
        seen = true;
      }
      sum[m] = s;
      prod[m] = p;
    }
    const auto asDoubles = [](const ApartRun& r) {
      std::vector<double> out(r.indices.size());
      std::memcpy(out.data(), r.values.data(), out.size() * 8);
      return out;
    };
    const auto sameBits = [](const std::vector<double>& e, const std::vector<double>& got) {
      ASSERT_EQ(e.size(), got.size());
      EXPECT_EQ(0, std::memcmp(e.data(), got.data(), e.size() * 8));
    };
    std::vector<std::pair<Tier, unsigned>> tiers = {{Tier::interpreted, 1}, {Tier::compiled, 2}};
    if (kOpenmpRuns) tiers.emplace_back(Tier::openmp, 1);
    for (const auto& [tier, threads] : tiers) {
      SCOPED_TRACE("dimension " + std::to_string(a.dim) + " inner " + std::to_string(inner) +
                   " tier " + std::to_string(static_cast<int>(tier)));
      sameBits(sum, asDoubles(runApart(cache, *f.function, a.shape,
                                       {gk::ReductionKind::sum, a.dim, true}, x, tier, threads)));
      sameBits(prod, asDoubles(runApart(cache, *f.function, a.shape,
                                        {gk::ReductionKind::prod, a.dim, true}, x, tier, threads)));
      const ApartRun mx = runApart(cache, *f.function, a.shape,
                                   {gk::ReductionKind::max, a.dim, false, true}, x, tier, threads);
      sameBits(max, asDoubles(mx));
      EXPECT_EQ(maxAt, mx.indices);
      const ApartRun mn = runApart(cache, *f.function, a.shape,
                                   {gk::ReductionKind::min, a.dim, false, true}, x, tier, threads);
      sameBits(min, asDoubles(mn));
      EXPECT_EQ(minAt, mn.indices);
    }
  }
}

}  // namespace
