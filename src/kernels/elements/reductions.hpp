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
// The magnitude and phase of complex values, which max and min compare: the C library's, as a
// host's abs and arg of complex values are (a CUDA kernel defines the device's).
#if !defined(GPUCOMPILER_RD_HYPOT)
#define GPUCOMPILER_RD_HYPOT(x, y) __builtin_hypot(x, y)
#define GPUCOMPILER_RD_HYPOTF(x, y) __builtin_hypotf(x, y)
#define GPUCOMPILER_RD_ATAN2(y, x) __builtin_atan2(y, x)
#define GPUCOMPILER_RD_ATAN2F(y, x) __builtin_atan2f(y, x)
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
// Lines reduced at once where lines lie apart (a tile, reduction_lines.hpp), and the values of
// each line an exact sum takes into addLineBlock at once.
enum : unsigned long long { kLineTile = 32, kLineBlock = 256 };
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

// Sums of complex values: each part's, exact or sequential (a complex add is one per part).
struct ComplexSum {
  ExactSum re, im;
};
template <class R>
struct RunningPair {
  R re, im;
};

// max and min: the value so far, and whether it is one (1) and a NaN was seen (2).
template <class T>
struct Extreme {
  T value;
  unsigned long long state;
};

// max and min with the index: as Extreme, and the positions in the line of the value kept and of
// the first NaN seen (the index given where no value is a number).
template <class T>
struct ExtremeAt {
  T value;
  unsigned long long state;
  unsigned long long at, nanAt;
};

// max and min of complex values: the value kept, its magnitude, the state and positions of
// ExtremeAt (the index is written where asked), and for max the first value with a NaN part and
// an infinite magnitude met before any value is kept (state 4): a scan that has a value already
// takes it, as a plain loop would.
template <class T>
struct ComplexExtreme {
  T re, im, mag, leadRe, leadIm;
  unsigned long long state;
  unsigned long long at, nanAt, leadAt;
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

  // Adds `count` (at most kLineBlock) values of each of `width` (at most kLineTile) lines, value j
  // of line b at block[j * kLineTile + b], to sums[b] and runs[b]: the same integer sums as addRun
  // of each value. Each line is one lane of addBlock's two grids, fixed by that line's largest
  // magnitude in the block, so that the loops run across lines, the contiguous direction of
  // lines lying apart; the block is overwritten.
  GPUCOMPILER_RD_FN void addLineBlock(ExactSum* sums, SumRun* runs, double* block,
                                      unsigned long long width, unsigned long long count) {
    unsigned long long big[kLineTile], missed[kLineTile];
    double start0[kLineTile], start1[kLineTile], lane0[kLineTile], lane1[kLineTile];
    bool grids[kLineTile];
    unsigned long long keep[kLineTile];  // all ones where a line's rests replace its values
    for (unsigned long long b = 0; b < width; ++b) big[b] = 0;
    for (unsigned long long j = 0; j < count; ++j) {
#pragma omp simd
      for (unsigned long long b = 0; b < width; ++b) {
        unsigned long long bits = 0;
        GPUCOMPILER_RD_BITS(bits, block[j * kLineTile + b]);
        bits &= 0x7fffffffffffffffULL;
        big[b] = bits > big[b] ? bits : big[b];
      }
    }
    for (unsigned long long b = 0; b < width; ++b) {
      // A line of zeros, or with a special or magnitudes near the ends of the range, goes value
      // by value (its lanes start anywhere, their sums unused).
      const int exponent = static_cast<int>(big[b] >> 52) - 1023;
      grids[b] = big[b] != 0 && exponent <= 1000 && exponent >= -990;
      const int high = (grids[b] ? exponent : 0) + kSumBlockBits + 3;
      const int low = high - (51 - kSumBlockBits);
      const unsigned long long startHigh =
          static_cast<unsigned long long>(1023 + high) << 52 | 1ULL << 51;
      const unsigned long long startLow =
          static_cast<unsigned long long>(1023 + low) << 52 | 1ULL << 51;
      GPUCOMPILER_RD_BITS(start0[b], startHigh);
      GPUCOMPILER_RD_BITS(start1[b], startLow);
      lane0[b] = start0[b];
      lane1[b] = start1[b];
      missed[b] = 0;
      keep[b] = grids[b] ? ~0ULL : 0ULL;
    }
    for (unsigned long long j = 0; j < count; ++j) {
#pragma omp simd
      for (unsigned long long b = 0; b < width; ++b) {
        const double x = block[j * kLineTile + b];
        const double t = lane0[b] + x;
        const double r = x - (t - lane0[b]);
        lane0[b] = t;
        const double u = lane1[b] + r;
        const double q = r - (u - lane1[b]);
        lane1[b] = u;
        unsigned long long bits = 0;
        GPUCOMPILER_RD_BITS(bits, q);
        missed[b] |= bits << 1U;  // a -0 is no remainder
        // The rest, or the value itself on a line that goes value by value: a blend of bits,
        // which vectorises where a choice between doubles does not.
        unsigned long long value = 0;
        GPUCOMPILER_RD_BITS(value, x);
        const unsigned long long kept = (bits & keep[b]) | (value & ~keep[b]);
        GPUCOMPILER_RD_BITS(block[j * kLineTile + b], kept);
      }
    }
    for (unsigned long long b = 0; b < width; ++b) {
      if (grids[b]) {
        addRun(sums[b], runs[b], lane0[b] - start0[b]);
        addRun(sums[b], runs[b], lane1[b] - start1[b]);
        if (missed[b] == 0) continue;
      } else if (big[b] == 0) {
        continue;
      }
      for (unsigned long long j = 0; j < count; ++j) {
        const double rest = block[j * kLineTile + b];
        if (rest != 0) addRun(sums[b], runs[b], rest);
      }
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
  GPUCOMPILER_RD_FN void clearExtremeAt(ExtremeAt<T>& e) {
    e.value = T();
    e.state = 0;
    e.at = 0;
    e.nanAt = 0;
  }

  // The element at position k of its line: the first NaN's position is kept, and a value only
  // where it is strictly beyond the one kept (`max`), so that of equal values the first stays.
  template <class T>
  GPUCOMPILER_RD_FN void addExtremeAt(ExtremeAt<T>& e, T x, unsigned long long k, bool max) {
    if (x != x) {
      if ((e.state & 2U) == 0) e.nanAt = k;
      e.state |= 2U;
    } else if ((e.state & 1U) == 0 || (max ? x > e.value : x < e.value)) {
      e.value = x;
      e.at = k;
      e.state |= 1U;
    }
  }

  // any and all of a complex value by its parts: nonzero where either part is, NaN where either
  // part is (any leaves it out, all counts it nonzero).
  template <class T>
  GPUCOMPILER_RD_FN void addAnyOfParts(Truth& t, T re, T im) {
    t.value |= ((re != T() || im != T()) && re == re && im == im) ? 1U : 0U;
  }

  template <class T>
  GPUCOMPILER_RD_FN void addAllOfParts(Truth& t, T re, T im) {
    t.value &= (re == T() && im == T()) ? 0U : 1U;
  }

  GPUCOMPILER_RD_FN double magnitude(double re, double im) { return GPUCOMPILER_RD_HYPOT(re, im); }
  GPUCOMPILER_RD_FN float magnitude(float re, float im) { return GPUCOMPILER_RD_HYPOTF(re, im); }
  // The phase in (-pi, pi]: a phase of -pi counts as pi, as a host's comparison of complex
  // values has it (max ([complex(-1, -0), 1i]) is the first).
  GPUCOMPILER_RD_FN double phase(double re, double im) {
    const double p = GPUCOMPILER_RD_ATAN2(im, re);
    return p == -3.141592653589793 ? 3.141592653589793 : p;
  }
  GPUCOMPILER_RD_FN float phase(float re, float im) {
    const float p = GPUCOMPILER_RD_ATAN2F(im, re);
    return p == -3.14159274F ? 3.14159274F : p;
  }

  template <class T>
  GPUCOMPILER_RD_FN void clearComplexExtreme(ComplexExtreme<T>& e) {
    e.re = T();
    e.im = T();
    e.mag = T();
    e.leadRe = T();
    e.leadIm = T();
    e.state = 0;
    e.at = 0;
    e.nanAt = 0;
    e.leadAt = 0;
  }

  // Keeps the value of magnitude `mag` at position k where none is kept, or where its magnitude
  // is beyond the one kept (`max`), or equal with its phase beyond; a NaN magnitude or phase is
  // never beyond, so that of equal values the first stays.
  template <class T>
  GPUCOMPILER_RD_FN void keepComplex(ComplexExtreme<T>& e, T re, T im, T mag, unsigned long long k,
                                     bool max) {
    bool take = (e.state & 1U) == 0 || (max ? mag > e.mag : mag < e.mag);
    if (!take && mag == e.mag) {
      const T p = phase(re, im);
      const T q = phase(e.re, e.im);
      take = max ? p > q : p < q;
    }
    if (take) {
      e.re = re;
      e.im = im;
      e.mag = mag;
      e.at = k;
      e.state |= 1U;
    }
  }

  // The complex value at position k of its line, as a plain loop takes it: until a value is
  // kept, one with a NaN part is passed over (the first one's position and value kept, the
  // result where all have a NaN part; for max, the first of infinite magnitude noted for the
  // combine); once one is kept, every value is compared, and one with a NaN part and an infinite
  // magnitude is beyond a finite one.
  template <class T>
  GPUCOMPILER_RD_FN void addComplexExtreme(ComplexExtreme<T>& e, T re, T im, unsigned long long k,
                                           bool max) {
    const T mag = magnitude(re, im);
    if ((e.state & 1U) == 0 && (re != re || im != im)) {
      if ((e.state & 2U) == 0) {
        e.re = re;
        e.im = im;
        e.nanAt = k;
      }
      e.state |= 2U;
      if (max && mag == mag && (e.state & 4U) == 0) {
        e.leadRe = re;
        e.leadIm = im;
        e.leadAt = k;
        e.state |= 4U;
      }
      return;
    }
    keepComplex(e, re, im, mag, k, max);
  }

  // The partial of the next chunk `p` added to `e` in order: its noted value where `e` holds
  // one, then its kept value; its first NaN-part value where neither holds one.
  template <class T>
  GPUCOMPILER_RD_FN void mergeComplexExtreme(ComplexExtreme<T>& e, const ComplexExtreme<T>& p,
                                             bool max) {
    if ((p.state & 4U) != 0 && (e.state & 1U) != 0) {
      keepComplex(e, p.leadRe, p.leadIm, magnitude(p.leadRe, p.leadIm), p.leadAt, max);
    }
    if ((p.state & 1U) != 0) keepComplex(e, p.re, p.im, p.mag, p.at, max);
    if ((p.state & 2U) != 0 && (e.state & 2U) == 0) {
      if ((e.state & 1U) == 0) {
        e.re = p.re;
        e.im = p.im;
      }
      e.nanAt = p.nanAt;
      e.state |= 2U;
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
