// Reference element library, reductions: the partial result of one chunk of a reduction and how
// an element is added to it. A reduction kernel carries this text after the library; the
// interpreter and the combine of the partials (reduction_combine.cpp) include the same file, so
// that every tier adds elements alike. It declares no namespace and includes no header: the
// includer wraps it.
//
//   ExactSum s; SumRun r; Reduce::clearSum(s); Reduce::startRun(r);
//   Reduce::addRun(s, r, 0.1); Reduce::addRun(s, r, 1e300); Reduce::addRun(s, r, -1e300);
//   Reduce::flushRun(s, r); Reduce::carrySum(s);  // s holds exactly 0.1
//
// The exact sum keeps a double's value as an integer multiple of 2^-1074 (the smallest subnormal)
// in 32-bit digits: digit k weighs 2^(32k - 1074) and holds a signed 64-bit count, so that 2^31
// flushes may be added before a digit could overflow (a chunk holds far fewer elements). An
// element's 53-bit significand, shifted to its exponent, is added to a 128-bit sum of its
// exponent group of 32, which goes into four neighbouring digits when the group changes; the
// integer sums do not depend on the order, so neither does the result, which the combine rounds
// once.
#if !defined(GPUCOMPILER_RD_FN)
#define GPUCOMPILER_RD_FN static
#endif
#if !defined(GPUCOMPILER_RD_BITS)
#define GPUCOMPILER_RD_BITS(bits, value) __builtin_memcpy(&(bits), &(value), sizeof(bits))
#endif

// No include guard: each reduction kernel carries the text in its own namespace, and kernels share
// translation units.
constexpr int kSumDigits = 67;  // 64 exponent groups of 32 plus the significand's reach

// addBlock takes at most kSumBlock values (2^kSumBlockBits) at a time, in lanes of kSumLanes,
// four vectors of eight; enumerators, which no compiler warns of when a kernel leaves them unused.
enum : int { kSumBlockBits = 10 };
enum : unsigned long long { kSumBlock = 1ULL << kSumBlockBits, kSumLanes = 32 };
#if !defined(__CUDACC__)
typedef double SumVector __attribute__((vector_size(64)));
typedef unsigned long long SumBits __attribute__((vector_size(64)));
#endif

struct ExactSum {
  long long digit[kSumDigits];
  unsigned long long special;  // 1: a NaN, 2: +Inf, 4: -Inf
};

// What the adds of one run of elements keep in registers: the exponent group of the last element
// and the sum, in two's complement over 128 bits, of the significands of that group's elements
// added since, each shifted within the group. It goes into the digits when the group changes and
// at the end (flushRun): most elements of an array are of a few magnitudes, so that an add is a
// few operations on registers instead of three on memory.
struct SumRun {
  unsigned group;
  unsigned long long low, high;
};

// A value carried from element to element: the sequential sum and the product.
template <class R>
struct Running {
  R value;
};

// max and min: the value so far, and whether it is one (1) and a NaN was seen (2).
template <class T>
struct Extreme {
  T value;
  unsigned long long state;
};

// any and all: 0 or 1.
struct Truth {
  unsigned long long value;
};

// What adds to the partials, as members of a template: no compiler warns of one left unused.
template <class = void>
struct ReduceOf {
  GPUCOMPILER_RD_FN void clearSum(ExactSum& s) {
    for (int k = 0; k < kSumDigits; ++k) s.digit[k] = 0;
    s.special = 0;
  }

  GPUCOMPILER_RD_FN void startRun(SumRun& r) {
    r.group = 0;
    r.low = 0;
    r.high = 0;
  }

  GPUCOMPILER_RD_FN void flushRun(ExactSum& s, SumRun& r) {
    s.digit[r.group] += static_cast<long long>(r.low & 0xffffffffULL);
    s.digit[r.group + 1] += static_cast<long long>(r.low >> 32U);
    s.digit[r.group + 2] += static_cast<long long>(r.high & 0xffffffffULL);
    s.digit[r.group + 3] += static_cast<long long>(r.high) >> 32;  // the signed top
    r.low = 0;
    r.high = 0;
  }

  // Adds an element: its significand to the run of its exponent group, a special to `special`.
  GPUCOMPILER_RD_FN void addRun(ExactSum& s, SumRun& r, double x) {
    unsigned long long bits = 0;
    GPUCOMPILER_RD_BITS(bits, x);
    const unsigned exponent = static_cast<unsigned>(bits >> 52) & 0x7ffU;
    const unsigned long long fraction = bits & 0xfffffffffffffULL;
    if (exponent == 0x7ffU) {
      s.special |= fraction != 0 ? 1U : (bits >> 63) != 0 ? 4U : 2U;
      return;
    }
    const unsigned long long m = exponent == 0 ? fraction : fraction | 0x10000000000000ULL;
    const unsigned shift = (exponent == 0 ? 0U : exponent - 1U);
    const unsigned group = shift >> 5U;
    const unsigned within = shift & 31U;
    if (group != r.group) {
      flushRun(s, r);
      r.group = group;
    }
    // m << within over 128 bits, negated as two's complement for a negative element.
    const unsigned long long mask = (bits >> 63) != 0 ? ~0ULL : 0ULL;
    const unsigned long long low = (m << within) ^ mask;
    const unsigned long long high = ((m >> 1U) >> (63U - within)) ^ mask;
    const unsigned long long partLow = r.low + low;
    const unsigned long long sumLow = partLow + (mask & 1U);
    r.high += high + (partLow < low ? 1U : 0U) + (sumLow < partLow ? 1U : 0U);
    r.low = sumLow;
  }

#if !defined(__CUDACC__)
  // Adds `count` (at most kSumBlock) values at `block`, the same integer sum as addRun of each;
  // the block is overwritten. With 2^E above the block's largest magnitude, each value x is split
  // without error into a part on the grid of 2^(E-40), one on that of 2^(E-81) and a rest: a part
  // is what a double lane started at 1.5 * 2^(E+12) (then 1.5 * 2^(E-29)) takes of it, t = s + x,
  // q = t - s, the rest x - q, exact since |s| > |x|. 2^10 parts keep a lane in its binade, so
  // that its offset from the start is exact, as is the sum of the lanes' offsets, which addRun
  // takes. A rest other than 0 (of a value below 2^(E-29), a subnormal) goes to addRun, as does
  // every value of a block with a special or magnitudes near the ends of the range. About 0.2 ns a
  // value on one core where addRun takes 1.7 (bench/run-kernel-speed, sum_squares).
  GPUCOMPILER_RD_FN void addBlock(ExactSum& s, SumRun& r, double* block, unsigned long long count) {
    unsigned long long big = 0;  // the largest magnitude's bits
#pragma omp simd reduction(max : big)
    for (unsigned long long j = 0; j < count; ++j) {
      unsigned long long bits = 0;
      GPUCOMPILER_RD_BITS(bits, block[j]);
      bits &= 0x7fffffffffffffffULL;
      big = bits > big ? bits : big;
    }
    if (big == 0) return;  // zeros add nothing
    const int exponent = static_cast<int>(big >> 52) - 1023;
    if (exponent > 1000 || exponent < -990) {  // a special, or a start out of range
      for (unsigned long long j = 0; j < count; ++j) addRun(s, r, block[j]);
      return;
    }
    const unsigned long long padded = (count + kSumLanes - 1) / kSumLanes * kSumLanes;
    for (unsigned long long j = count; j < padded; ++j) block[j] = 0;
    const int high = exponent + kSumBlockBits + 3;  // E + 12 for E = exponent + 1
    const int low = high - (51 - kSumBlockBits);    // E - 29
    const unsigned long long startHigh =
        static_cast<unsigned long long>(1023 + high) << 52 | 1ULL << 51;
    const unsigned long long startLow =
        static_cast<unsigned long long>(1023 + low) << 52 | 1ULL << 51;
    double start0 = 0, start1 = 0;
    GPUCOMPILER_RD_BITS(start0, startHigh);
    GPUCOMPILER_RD_BITS(start1, startLow);
    // Four vectors of lanes per grid, so that four chains of adds are in flight, kept in
    // registers (a loop over arrays of lanes keeps them in memory).
    SumVector a0, b0, c0, d0, a1, b1, c1, d1;
    a0 = b0 = c0 = d0 = start0 - SumVector{};
    a1 = b1 = c1 = d1 = start1 - SumVector{};
    SumBits missed = SumBits{};
    constexpr unsigned long long w = sizeof(SumVector) / sizeof(double);
    static_assert(4 * w == kSumLanes, "a step of the loop is kSumLanes values");
    for (unsigned long long j = 0; j < padded; j += 4 * w) {
      SumVector xa, xb, xc, xd;
      __builtin_memcpy(&xa, block + j, sizeof xa);
      __builtin_memcpy(&xb, block + j + w, sizeof xb);
      __builtin_memcpy(&xc, block + j + 2 * w, sizeof xc);
      __builtin_memcpy(&xd, block + j + 3 * w, sizeof xd);
      const SumVector ta = a0 + xa, tb = b0 + xb, tc = c0 + xc, td = d0 + xd;
      const SumVector ra = xa - (ta - a0), rb = xb - (tb - b0), rc = xc - (tc - c0),
                      rd = xd - (td - d0);
      a0 = ta;
      b0 = tb;
      c0 = tc;
      d0 = td;
      const SumVector ua = a1 + ra, ub = b1 + rb, uc = c1 + rc, ud = d1 + rd;
      const SumVector qa = ra - (ua - a1), qb = rb - (ub - b1), qc = rc - (uc - c1),
                      qd = rd - (ud - d1);
      a1 = ua;
      b1 = ub;
      c1 = uc;
      d1 = ud;
      __builtin_memcpy(block + j, &qa, sizeof qa);
      __builtin_memcpy(block + j + w, &qb, sizeof qb);
      __builtin_memcpy(block + j + 2 * w, &qc, sizeof qc);
      __builtin_memcpy(block + j + 3 * w, &qd, sizeof qd);
      SumBits ba, bb, bc, bd;
      __builtin_memcpy(&ba, &qa, sizeof ba);
      __builtin_memcpy(&bb, &qb, sizeof bb);
      __builtin_memcpy(&bc, &qc, sizeof bc);
      __builtin_memcpy(&bd, &qd, sizeof bd);
      missed |= ba | bb | bc | bd;
    }
    double sum0 = 0, sum1 = 0;
    unsigned long long rest = 0;
    for (unsigned long long l = 0; l < w; ++l) {
      sum0 += a0[l] - start0;
      sum0 += b0[l] - start0;
      sum0 += c0[l] - start0;
      sum0 += d0[l] - start0;
      sum1 += a1[l] - start1;
      sum1 += b1[l] - start1;
      sum1 += c1[l] - start1;
      sum1 += d1[l] - start1;
      rest |= missed[l] << 1U;  // a -0 is no remainder
    }
    addRun(s, r, sum0);
    addRun(s, r, sum1);
    if (rest == 0) return;
    for (unsigned long long j = 0; j < count; ++j) {
      if (block[j] != 0) addRun(s, r, block[j]);
    }
  }

#endif

  // Carries each digit's excess into the next one, so that digits 0 to kSumDigits - 2 lie in
  // [0, 2^32); the top digit keeps the sign. A chunk's partial leaves its kernel carried.
  GPUCOMPILER_RD_FN void carrySum(ExactSum& s) {
    for (int k = 0; k + 1 < kSumDigits; ++k) {
      const long long carry = s.digit[k] >> 32;  // arithmetic: floor division by 2^32
      s.digit[k] -= carry * 4294967296LL;
      s.digit[k + 1] += carry;
    }
  }

  GPUCOMPILER_RD_FN void mergeSum(ExactSum& into, const ExactSum& s) {
    for (int k = 0; k < kSumDigits; ++k) into.digit[k] += s.digit[k];
    into.special |= s.special;
  }

  template <class T>
  GPUCOMPILER_RD_FN void clearExtreme(Extreme<T>& e) {
    e.value = T();
    e.state = 0;
  }

  // NaN is left out; of equal values the first stays (1 / max([-0 0]) is -Inf).
  template <class T>
  GPUCOMPILER_RD_FN void addMax(Extreme<T>& e, T x) {
    if (x != x) {
      e.state |= 2U;
    } else if ((e.state & 1U) == 0) {
      e.value = x;
      e.state |= 1U;
    } else if (x > e.value) {
      e.value = x;
    }
  }

  template <class T>
  GPUCOMPILER_RD_FN void addMin(Extreme<T>& e, T x) {
    if (x != x) {
      e.state |= 2U;
    } else if ((e.state & 1U) == 0) {
      e.value = x;
      e.state |= 1U;
    } else if (x < e.value) {
      e.value = x;
    }
  }

  template <class T>
  GPUCOMPILER_RD_FN void addAny(Truth& t, T x) {
    t.value |= (x != T() && x == x) ? 1U : 0U;
  }

  template <class T>
  GPUCOMPILER_RD_FN void addAll(Truth& t, T x) {
    t.value &= x == T() ? 0U : 1U;
  }
};
using Reduce = ReduceOf<>;
