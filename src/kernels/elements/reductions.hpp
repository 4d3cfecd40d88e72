// Reference element library, reductions: the partial result of one chunk of a reduction and how
// an element is added to it. A reduction kernel carries this text after the library; the
// interpreter and the combine of the partials (reduction_combine.cpp) include the same file, so
// that every tier adds elements alike. It declares no namespace and includes no header: the
// includer wraps it.
//
//   ExactSum s; clearSum(s); addSum(s, 0.1); addSum(s, 1e300); addSum(s, -1e300);  // exactly 0.1
//
// The exact sum keeps a double's value as an integer multiple of 2^-1074 (the smallest subnormal)
// in 32-bit digits: digit k weighs 2^(32k - 1074) and holds a signed 64-bit count, so that 2^31
// elements may be added before a digit could overflow (a chunk holds far fewer). Adding an element
// adds its 53-bit significand, shifted to its exponent, to three neighbouring digits; the integer
// sums do not depend on the order, so neither does the result, which the combine rounds once.
#if !defined(GPUCOMPILER_RD_FN)
#define GPUCOMPILER_RD_FN static
#endif
#if !defined(GPUCOMPILER_RD_BITS)
#define GPUCOMPILER_RD_BITS(bits, value) __builtin_memcpy(&(bits), &(value), sizeof(bits))
#endif

// No include guard: each reduction kernel carries the text in its own namespace, and kernels share
// translation units.
constexpr int kSumDigits = 67;  // 64 exponent groups of 32 plus the significand's reach

struct ExactSum {
  long long digit[kSumDigits];
  unsigned long long special;  // 1: a NaN, 2: +Inf, 4: -Inf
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

  GPUCOMPILER_RD_FN void addSum(ExactSum& s, double x) {
    unsigned long long bits = 0;
    GPUCOMPILER_RD_BITS(bits, x);
    const unsigned exponent = static_cast<unsigned>(bits >> 52) & 0x7ffU;
    const unsigned long long fraction = bits & 0xfffffffffffffULL;
    const bool negative = (bits >> 63) != 0;
    if (exponent == 0x7ffU) {
      s.special |= fraction != 0 ? 1U : negative ? 4U : 2U;
      return;
    }
    // The value is m * 2^(e - 1075) with e at least 1: m * 2^-1074 shifted by e - 1.
    const unsigned long long m = exponent == 0 ? fraction : fraction | 0x10000000000000ULL;
    const unsigned shift = (exponent == 0 ? 0U : exponent - 1U);
    const unsigned k = shift >> 5U;
    const unsigned within = shift & 31U;
    const unsigned long long low = (m << within) & 0xffffffffULL;
    const unsigned long long rest = m >> (32U - within);  // within 0: the top 21 bits
    const long long sign = negative ? -1 : 1;
    s.digit[k] += sign * static_cast<long long>(low);
    s.digit[k + 1] += sign * static_cast<long long>(rest & 0xffffffffULL);
    s.digit[k + 2] += sign * static_cast<long long>(rest >> 32U);
  }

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
