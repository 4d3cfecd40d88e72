#include "kernels/elements/reduction_combine.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace gpucompiler::kernels::detail {

namespace reduce {
// The kernels' own text, so that the interpreter adds elements as they do. Read as a system
// header (src/kernels), as the kernels' compiler reads it.
#include <elements/reductions.hpp>
}  // namespace reduce

namespace {

using reduce::ComplexExtreme;
using reduce::ComplexSum;
using reduce::ExactSum;
using reduce::Extreme;
using reduce::ExtremeAt;
using reduce::Running;
using reduce::RunningPair;
using reduce::SumRun;
using reduce::Truth;

// Calls `act(T{}, R{})` with the C++ types of a value class and its reduction's result class.
template <class Act>
void withTypes(ReductionKind kind, hvClassID value, const Act& act) {
  const hvClassID result = reductionClass(kind, value);
  const auto withResult = [&](auto t) {
    switch (result) {
      case hvDouble:
        return act(t, double{});
      case hvSingle:
        return act(t, float{});
      default:
        return act(t, t);  // max and min keep the class, any and all ignore it
    }
  };
  switch (value) {
    case hvLogical:
      return withResult(bool{});
    case hvDouble:
      return withResult(double{});
    case hvSingle:
      return withResult(float{});
    case hvInt8:
      return withResult(char{});
    case hvUInt8:
      return withResult(static_cast<unsigned char>(0));
    case hvInt16:
      return withResult(short{});
    case hvUInt16:
      return withResult(static_cast<unsigned short>(0));
    case hvInt32:
      return withResult(int{});
    case hvUInt32:
      return withResult(0U);
    case hvInt64:
      return withResult(0LL);
    case hvUInt64:
      return withResult(0ULL);
  }
  throw std::invalid_argument("gpucompiler::kernels: a reduction of a class without a type");
}

bool exact(const Reduction& r) { return r.kind == ReductionKind::sum && !r.sequential; }

bool indexed(const Reduction& r) {
  return r.index && (r.kind == ReductionKind::max || r.kind == ReductionKind::min);
}

// An integer value hidden from the optimiser before it is widened, as the kernels' text has it
// (entry_text.cpp): a zero is then +0.
template <class T>
T opaque(T value) {
  if constexpr (!std::is_floating_point_v<T>) __asm__("" : "+r"(value));
  return value;
}

template <class P>
P& as(void* partial) {
  return *static_cast<P*>(partial);
}

template <class P>
P read(const void* partials, std::size_t at) {
  P p{};
  std::memcpy(&p, static_cast<const unsigned char*>(partials) + at * sizeof(P), sizeof(P));
  return p;
}

template <class R>
void store(void* result, std::size_t at, R value) {
  std::memcpy(static_cast<unsigned char*>(result) + at * sizeof(R), &value, sizeof(R));
}

// The bit at `position` of the carried digits, digit 66 holding every bit from 2112 on.
unsigned bitAt(const ExactSum& s, std::size_t position) {
  const std::size_t k = std::min<std::size_t>(position / 32, reduce::kSumDigits - 1);
  const std::size_t offset = position - 32 * k;
  if (offset >= 63) return 0;
  return static_cast<unsigned>(static_cast<unsigned long long>(s.digit[k]) >> offset) & 1U;
}

// The position of the highest bit set in the carried, non-negative digits; none when all are 0.
std::optional<std::size_t> highestBit(const ExactSum& s) {
  for (std::size_t k = reduce::kSumDigits; k-- > 0;) {
    if (s.digit[k] == 0) continue;
    auto d = static_cast<unsigned long long>(s.digit[k]);
    std::size_t width = 0;
    while (d != 0) {
      ++width;
      d >>= 1U;
    }
    return 32 * k + width - 1;
  }
  return std::nullopt;
}

// The bits from `top` down to `low`, rounded to nearest, ties to even, by the bits below.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): from the highest bit down to the lowest
unsigned long long roundedBits(const ExactSum& s, std::size_t top, std::size_t low) {
  unsigned long long q = 0;
  for (std::size_t b = top + 1; b-- > low;) q = q << 1U | bitAt(s, b);
  if (low > 0 && bitAt(s, low - 1) != 0) {
    bool sticky = false;
    for (std::size_t b = 0; b + 1 < low && !sticky; ++b) sticky = bitAt(s, b) != 0;
    if (sticky || (q & 1U) != 0) ++q;
  }
  return q;
}

// A sum's value over `count` values: exact (its digits) or running in the result's class.
template <class T, class R>
void addToSum(const Reduction& reduction, void* partial, const T* v, std::size_t count) {
  if (exact(reduction)) {
    auto& s = as<ExactSum>(partial);
    SumRun run{};
    reduce::Reduce::startRun(run);
    double block[reduce::kSumBlock];
    for (std::size_t first = 0; first < count; first += reduce::kSumBlock) {
      const std::size_t size = std::min<std::size_t>(count - first, reduce::kSumBlock);
      for (std::size_t j = 0; j < size; ++j) block[j] = static_cast<double>(v[first + j]);
      reduce::Reduce::addBlock(s, run, block, size);
    }
    reduce::Reduce::flushRun(s, run);
  } else if constexpr (std::is_floating_point_v<R>) {
    R& a = as<Running<R>>(partial).value;
    for (std::size_t i = 0; i < count; ++i) a += static_cast<R>(v[i]);
  }
}

// A line's exact sum over its chunks' partials, rounded to the result's class.
template <class R>
R combinedExactSum(const void* partials, std::size_t first, std::size_t chunks) {
  ExactSum s{};
  reduce::Reduce::clearSum(s);
  for (std::size_t c = 0; c < chunks; ++c) {
    reduce::Reduce::mergeSum(s, read<ExactSum>(partials, first + c));
  }
  return static_cast<R>(roundExactSum(&s, sizeof(R) == sizeof(float)));
}

// Chunk by chunk: the first chunk's value, then plus (`sum`) or times the next ones.
template <class R>
R combinedRunning(bool sum, const void* partials, std::size_t first, std::size_t chunks) {
  R a = sum ? R(0) : R(1);
  for (std::size_t c = 0; c < chunks; ++c) {
    const R v = read<Running<R>>(partials, first + c).value;
    a = c == 0 ? v : sum ? a + v : a * v;
  }
  return a;
}

// A line's largest (`max`) or smallest value over its chunks' partials; NaN for a float line
// that saw no number.
template <class T>
T combinedExtreme(bool max, const void* partials, std::size_t first, std::size_t chunks) {
  Extreme<T> e{};
  reduce::Reduce::clearExtreme(e);
  for (std::size_t c = 0; c < chunks; ++c) {
    const auto p = read<Extreme<T>>(partials, first + c);
    if ((p.state & 1U) != 0) {
      if (max) {
        reduce::Reduce::addMax(e, p.value);
      } else {
        reduce::Reduce::addMin(e, p.value);
      }
    }
    e.state |= p.state & 2U;
  }
  if constexpr (std::is_floating_point_v<T>) {
    if ((e.state & 1U) == 0) e.value = std::numeric_limits<T>::quiet_NaN();
  }
  return e.value;
}

// A line's largest (`max`) or smallest value and its index from 1 over its chunks' partials, in
// chunk order: a later chunk's value only where strictly beyond, the first NaN's index where no
// value is a number (the value then NaN for a float line).
template <class T>
T combinedExtremeAt(bool max, const void* partials, std::size_t first, std::size_t chunks,
                    double& index) {
  ExtremeAt<T> e{};
  reduce::Reduce::clearExtremeAt(e);
  for (std::size_t c = 0; c < chunks; ++c) {
    const auto p = read<ExtremeAt<T>>(partials, first + c);
    if ((p.state & 1U) != 0) reduce::Reduce::addExtremeAt(e, p.value, p.at, max);
    if ((p.state & 2U) != 0 && (e.state & 2U) == 0) {
      e.nanAt = p.nanAt;
      e.state |= 2U;
    }
  }
  index = static_cast<double>(((e.state & 1U) != 0 ? e.at : e.nanAt) + 1);
  if constexpr (std::is_floating_point_v<T>) {
    if ((e.state & 1U) == 0) e.value = std::numeric_limits<T>::quiet_NaN();
  }
  return e.value;
}

// A line's any (`any`) or all over its chunks' partials.
bool combinedTruth(bool any, const void* partials, std::size_t first, std::size_t chunks) {
  unsigned long long v = any ? 0 : 1;
  for (std::size_t c = 0; c < chunks; ++c) {
    const unsigned long long p = read<Truth>(partials, first + c).value;
    v = any ? (v | p) : (v & p);
  }
  return v != 0;
}

// ---- Complex values: sum (exact per part, or sequential), max and min, any and all ----

// Calls `act(T{})` with the part type of complex values of the class.
template <class Act>
void withPart(hvClassID value, const Act& act) {
  if (value != hvDouble && value != hvSingle) {
    throw std::invalid_argument(
        "gpucompiler::kernels: a reduction of complex values of other than double or single");
  }
  if (value == hvSingle) {
    act(float{});
  } else {
    act(double{});
  }
}

bool extremeKind(const Reduction& reduction) {
  return reduction.kind == ReductionKind::max || reduction.kind == ReductionKind::min;
}

template <class T>
std::size_t complexPartialSize(const Reduction& reduction) {
  if (extremeKind(reduction)) return sizeof(ComplexExtreme<T>);
  if (reduction.kind == ReductionKind::prod) return sizeof(RunningPair<T>);
  if (reduction.kind != ReductionKind::sum) return sizeof(Truth);
  return exact(reduction) ? sizeof(ComplexSum) : sizeof(RunningPair<T>);
}

template <class T>
void startComplex(const Reduction& reduction, void* partial) {
  if (extremeKind(reduction)) {
    reduce::Reduce::clearComplexExtreme(as<ComplexExtreme<T>>(partial));
  } else if (reduction.kind == ReductionKind::prod) {
    as<RunningPair<T>>(partial) = {T(1), T(0)};
  } else if (reduction.kind == ReductionKind::sum) {
    if (exact(reduction)) {
      reduce::Reduce::clearSum(as<ComplexSum>(partial).re);
      reduce::Reduce::clearSum(as<ComplexSum>(partial).im);
    } else {
      as<RunningPair<T>>(partial) = {T(0), T(0)};
    }
  } else {
    as<Truth>(partial).value = reduction.kind == ReductionKind::all ? 1 : 0;
  }
}

// `count` values, each its real then its imaginary part at `v`, the first at position `first`.
template <class T>
void addComplex(const Reduction& reduction, void* partial, const T* v, std::size_t count,
                std::size_t first) {
  assert(reduction.kind != ReductionKind::prod && "the interpreter multiplies complex values");
  if (extremeKind(reduction)) {
    const bool max = reduction.kind == ReductionKind::max;
    for (std::size_t i = 0; i < count; ++i) {
      reduce::Reduce::addComplexExtreme(as<ComplexExtreme<T>>(partial), v[2 * i], v[2 * i + 1],
                                        first + i, max);
    }
  } else if (reduction.kind == ReductionKind::sum && exact(reduction)) {
    auto& s = as<ComplexSum>(partial);
    SumRun re{};
    SumRun im{};
    reduce::Reduce::startRun(re);
    reduce::Reduce::startRun(im);
    for (std::size_t i = 0; i < count; ++i) {
      reduce::Reduce::addRun(s.re, re, static_cast<double>(v[2 * i]));
      reduce::Reduce::addRun(s.im, im, static_cast<double>(v[2 * i + 1]));
    }
    reduce::Reduce::flushRun(s.re, re);
    reduce::Reduce::flushRun(s.im, im);
  } else if (reduction.kind == ReductionKind::sum) {
    auto& a = as<RunningPair<T>>(partial);
    for (std::size_t i = 0; i < count; ++i) {
      a.re += v[2 * i];
      a.im += v[2 * i + 1];
    }
  } else if (reduction.kind == ReductionKind::any) {
    for (std::size_t i = 0; i < count; ++i)
      reduce::Reduce::addAnyOfParts(as<Truth>(partial), v[2 * i], v[2 * i + 1]);
  } else {
    for (std::size_t i = 0; i < count; ++i)
      reduce::Reduce::addAllOfParts(as<Truth>(partial), v[2 * i], v[2 * i + 1]);
  }
}

// A line's largest (`max`) or smallest complex value over its chunks' partials, in chunk order,
// and its index from 1 (where every value has a NaN part, the first of them and its index).
template <class T>
ComplexExtreme<T> combinedComplexExtreme(bool max, const void* partials, std::size_t first,
                                         std::size_t chunks, double& index) {
  ComplexExtreme<T> e{};
  reduce::Reduce::clearComplexExtreme(e);
  for (std::size_t c = 0; c < chunks; ++c) {
    reduce::Reduce::mergeComplexExtreme(e, read<ComplexExtreme<T>>(partials, first + c), max);
  }
  index = static_cast<double>(((e.state & 1U) != 0 ? e.at : e.nanAt) + 1);
  return e;
}

// Each line's complex sum or extreme (its real then imaginary part) or truth, in chunk order.
// One loop over the lines for every kind; the result, then the indices.
// NOLINTBEGIN(readability-function-cognitive-complexity, bugprone-easily-swappable-parameters)
template <class T>
void combineComplex(const Reduction& reduction, const ReductionLines& lines, const void* partials,
                    void* result, void* index) {
  const std::size_t chunks = lines.chunks;
  for (std::size_t m = 0; m < lines.lines; ++m) {
    const std::size_t first = m * chunks;
    if (extremeKind(reduction)) {
      double at = 0;
      const ComplexExtreme<T> e = combinedComplexExtreme<T>(reduction.kind == ReductionKind::max,
                                                            partials, first, chunks, at);
      store(result, 2 * m, e.re);
      store(result, 2 * m + 1, e.im);
      if (index != nullptr) store(index, m, at);
      continue;
    }
    if (reduction.kind == ReductionKind::prod) {
      // One chunk a line (the layout makes the product sequential): its partial, or 1 of none.
      const RunningPair<T> p =
          chunks == 0 ? RunningPair<T>{T(1), T(0)} : read<RunningPair<T>>(partials, first);
      store(result, 2 * m, p.re);
      store(result, 2 * m + 1, p.im);
      continue;
    }
    if (reduction.kind != ReductionKind::sum) {
      store(result, m,
            combinedTruth(reduction.kind == ReductionKind::any, partials, first, chunks));
      continue;
    }
    T re = 0;
    T im = 0;
    if (exact(reduction)) {
      ExactSum sre{};
      ExactSum sim{};
      reduce::Reduce::clearSum(sre);
      reduce::Reduce::clearSum(sim);
      for (std::size_t c = 0; c < chunks; ++c) {
        const auto p = read<ComplexSum>(partials, first + c);
        reduce::Reduce::mergeSum(sre, p.re);
        reduce::Reduce::mergeSum(sim, p.im);
      }
      const bool single = sizeof(T) == sizeof(float);
      re = static_cast<T>(roundExactSum(&sre, single));
      im = static_cast<T>(roundExactSum(&sim, single));
    } else {
      for (std::size_t c = 0; c < chunks; ++c) {
        const auto p = read<RunningPair<T>>(partials, first + c);
        re = c == 0 ? p.re : re + p.re;
        im = c == 0 ? p.im : im + p.im;
      }
    }
    store(result, 2 * m, re);
    store(result, 2 * m + 1, im);
  }
}
// NOLINTEND(readability-function-cognitive-complexity, bugprone-easily-swappable-parameters)

}  // namespace

double roundExactSum(const void* exactSum, bool single) {
  ExactSum s{};
  std::memcpy(&s, exactSum, sizeof s);
  if ((s.special & 1U) != 0 || (s.special & 6U) == 6U) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  if ((s.special & 2U) != 0) return std::numeric_limits<double>::infinity();
  if ((s.special & 4U) != 0) return -std::numeric_limits<double>::infinity();
  reduce::Reduce::carrySum(s);
  const bool negative = s.digit[reduce::kSumDigits - 1] < 0;
  if (negative) {
    for (long long& d : s.digit) d = -d;
    reduce::Reduce::carrySum(s);
  }
  const std::optional<std::size_t> highest = highestBit(s);
  if (!highest) return 0.0;
  const std::size_t top = *highest;
  // Keep the significand's bits from `low` on: 53 (24) of them, none below the smallest
  // subnormal of the result's class (2^-1074, 2^-149).
  const std::size_t precision = single ? 24 : 53;
  const std::size_t least = single ? 1074 - 149 : 0;
  const std::size_t low = top + 1 > precision + least ? top + 1 - precision : least;
  const unsigned long long q = roundedBits(s, top, low);
  double value = std::ldexp(static_cast<double>(q), static_cast<int>(low) - 1074);
  if (single) value = static_cast<double>(static_cast<float>(value));
  return negative ? -value : value;
}

std::size_t partialSize(const Reduction& reduction, hvClassID value, bool complex) {
  std::size_t size = 0;
  if (complex) {
    withPart(value, [&](auto t) { size = complexPartialSize<decltype(t)>(reduction); });
    return size;
  }
  withTypes(reduction.kind, value, [&](auto t, auto r) {
    using T = decltype(t);
    using R = decltype(r);
    switch (reduction.kind) {
      case ReductionKind::sum:
        size = exact(reduction) ? sizeof(ExactSum) : sizeof(Running<R>);
        break;
      case ReductionKind::prod:
        size = sizeof(Running<R>);
        break;
      case ReductionKind::max:
      case ReductionKind::min:
        size = indexed(reduction) ? sizeof(ExtremeAt<T>) : sizeof(Extreme<T>);
        break;
      default:
        size = sizeof(Truth);
    }
  });
  return size;
}

void startPartial(const Reduction& reduction, hvClassID value, void* partial, bool complex) {
  if (complex) {
    withPart(value, [&](auto t) { startComplex<decltype(t)>(reduction, partial); });
    return;
  }
  withTypes(reduction.kind, value, [&](auto t, auto r) {
    using T = decltype(t);
    using R = decltype(r);
    switch (reduction.kind) {
      case ReductionKind::sum:
        if (exact(reduction)) {
          reduce::Reduce::clearSum(as<ExactSum>(partial));
        } else {
          as<Running<R>>(partial).value = 0;
        }
        break;
      case ReductionKind::prod:
        as<Running<R>>(partial).value = 1;
        break;
      case ReductionKind::max:
      case ReductionKind::min:
        if (indexed(reduction)) {
          reduce::Reduce::clearExtremeAt(as<ExtremeAt<T>>(partial));
        } else {
          reduce::Reduce::clearExtreme(as<Extreme<T>>(partial));
        }
        break;
      case ReductionKind::any:
        as<Truth>(partial).value = 0;
        break;
      default:
        as<Truth>(partial).value = 1;
    }
  });
}

// The partial, then the values it takes; one switch over every kind and class.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters, readability-function-cognitive-complexity)
void addValues(const Reduction& reduction, hvClassID value, void* partial, const void* values,
               std::size_t count, std::size_t first, bool complex) {
  if (complex) {
    withPart(value, [&](auto t) {
      addComplex(reduction, partial, static_cast<const decltype(t)*>(values), count, first);
    });
    return;
  }
  withTypes(reduction.kind, value, [&](auto t, auto r) {
    using T = decltype(t);
    using R = decltype(r);
    const auto* v = static_cast<const T*>(values);
    if (indexed(reduction)) {
      const bool max = reduction.kind == ReductionKind::max;
      for (std::size_t i = 0; i < count; ++i)
        reduce::Reduce::addExtremeAt(as<ExtremeAt<T>>(partial), v[i], first + i, max);
      return;
    }
    switch (reduction.kind) {
      case ReductionKind::sum:
        addToSum<T, R>(reduction, partial, v, count);
        break;
      case ReductionKind::prod:
        if constexpr (std::is_floating_point_v<R>) {
          R& a = as<Running<R>>(partial).value;
          for (std::size_t i = 0; i < count; ++i) a *= static_cast<R>(opaque(v[i]));
        }
        break;
      case ReductionKind::max:
        for (std::size_t i = 0; i < count; ++i)
          reduce::Reduce::addMax(as<Extreme<T>>(partial), v[i]);
        break;
      case ReductionKind::min:
        for (std::size_t i = 0; i < count; ++i)
          reduce::Reduce::addMin(as<Extreme<T>>(partial), v[i]);
        break;
      case ReductionKind::any:
        for (std::size_t i = 0; i < count; ++i) reduce::Reduce::addAny(as<Truth>(partial), v[i]);
        break;
      default:
        for (std::size_t i = 0; i < count; ++i) reduce::Reduce::addAll(as<Truth>(partial), v[i]);
    }
  });
}

void endPartial(const Reduction& reduction, hvClassID value, void* partial, bool complex) {
  (void)value;
  if (exact(reduction) && complex) {
    reduce::Reduce::carrySum(as<ComplexSum>(partial).re);
    reduce::Reduce::carrySum(as<ComplexSum>(partial).im);
  } else if (exact(reduction)) {
    reduce::Reduce::carrySum(as<ExactSum>(partial));
  }
}

// NOLINTBEGIN(bugprone-easily-swappable-parameters): the partials, then the results they give
void combinePartials(const Reduction& reduction, hvClassID value, const ReductionLines& lines,
                     const void* partials, void* result, void* index, bool complex) {
  // NOLINTEND(bugprone-easily-swappable-parameters)
  if (lines.empty) return;
  if (complex) {
    withPart(value, [&](auto t) {
      combineComplex<decltype(t)>(reduction, lines, partials, result, index);
    });
    return;
  }
  const std::size_t chunks = lines.chunks;
  withTypes(reduction.kind, value, [&](auto t, auto r) {
    using T = decltype(t);
    using R = decltype(r);
    for (std::size_t m = 0; m < lines.lines; ++m) {
      const std::size_t first = m * chunks;
      switch (reduction.kind) {
        case ReductionKind::sum:
          if (exact(reduction)) {
            store(result, m, combinedExactSum<R>(partials, first, chunks));
            break;
          }
          [[fallthrough]];
        case ReductionKind::prod:
          if constexpr (std::is_floating_point_v<R>) {
            const bool sum = reduction.kind == ReductionKind::sum;
            store(result, m, combinedRunning<R>(sum, partials, first, chunks));
          }
          break;
        case ReductionKind::max:
        case ReductionKind::min: {
          const bool max = reduction.kind == ReductionKind::max;
          if (indexed(reduction)) {
            double at = 0;
            store(result, m,
                  static_cast<R>(combinedExtremeAt<T>(max, partials, first, chunks, at)));
            if (index != nullptr) store(index, m, at);
            break;
          }
          store(result, m, static_cast<R>(combinedExtreme<T>(max, partials, first, chunks)));
          break;
        }
        default:
          store(result, m,
                combinedTruth(reduction.kind == ReductionKind::any, partials, first, chunks));
      }
    }
  });
}

}  // namespace gpucompiler::kernels::detail
