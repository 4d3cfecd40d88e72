// Reference element library, part 2, the same for C++ and CUDA: the element classes and every
// operation the kernels call, with the host language's numbers.
//
// Classes: logical (bool), double, single (float), int8 (char, read as signed whatever the
// compiler's default), uint8 ... uint64, and complex double and single. Rules:
// - Arithmetic combines an integer class with itself, with logical or with double and single
//   values (the integer class wins), single with double (single wins); logical counts as double.
//   Two different integer classes do not combine.
// - An integer result is the exact value rounded to the nearest integer, halves away from zero,
//   then saturated to the class's range; x / 0 is the class's bound of the sign of x, 0 / 0 is 0.
//   Where an operand is neither of the class nor a whole constant inside its range, the value is
//   computed in double first.
// - Floating point follows IEEE; real functions give real results (sqrt(-1) is NaN).
// - A whole-number constant of the text ("3", "-0", "9007199254740992") is an integer literal: an
//   operand that is an integer prvalue counts as the double constant it stands for, where a
//   variable of an integer type is a value of its class.
// - Comparisons and logical operations give logical values; complex values compare by their real
//   parts, except for eq and ne.
//
// A kernel carries only what it calls: each operation is in a part compiled where the kernel
// defines GPUCOMPILER_KERNEL_NEEDS_<part> (the table of operations, operations.cpp, names an
// operation's part), and so are the integer classes, complex arithmetic and the order of mixed
// values. Every
// part is compiled once per translation unit, so the text may come again for a later kernel that
// needs more of it.
// A text that asks for no parts (elementLibrary's, a program that includes the files) has all.
#if !defined(GPUCOMPILER_KERNEL_PARTS)
#define GPUCOMPILER_EL_ALL_PARTS 1
#endif

namespace gpucompiler_elements {
GPUCOMPILER_EL_LOCAL_BEGIN

#if !defined(GPUCOMPILER_EL_HAS_core)
#define GPUCOMPILER_EL_HAS_core
// ---- Type tools, written out so that no standard header is needed ----

template <class T>
struct RemoveRef {
  using type = T;
};
template <class T>
struct RemoveRef<T&> {
  using type = T;
};
template <class T>
struct RemoveRef<T&&> {
  using type = T;
};
template <class T>
struct RemoveConst {
  using type = T;
};
template <class T>
struct RemoveConst<const T> {
  using type = T;
};
template <class T>
using Plain = typename RemoveConst<typename RemoveRef<T>::type>::type;

template <class T>
struct IsRef {
  static constexpr bool value = false;
};
template <class T>
struct IsRef<T&> {
  static constexpr bool value = true;
};
template <class T>
struct IsRef<T&&> {
  static constexpr bool value = true;
};

template <class T>
struct IsLiteralType {  // the types of the text's whole-number constants
  static constexpr bool value = false;
};
template <>
struct IsLiteralType<int> {
  static constexpr bool value = true;
};
template <>
struct IsLiteralType<long> {
  static constexpr bool value = true;
};
template <>
struct IsLiteralType<long long> {
  static constexpr bool value = true;
};

template <bool B, class T, class F>
struct If {
  using type = T;
};
template <class T, class F>
struct If<false, T, F> {
  using type = F;
};

// ---- Classes ----

enum : int {
  kLogical = 3,
  kDouble = 6,
  kSingle = 7,
  kInt8 = 8,
  kUInt8 = 9,
  kInt16 = 10,
  kUInt16 = 11,
  kInt32 = 12,
  kUInt32 = 13,
  kInt64 = 14,
  kUInt64 = 15
};

GPUCOMPILER_EL_CONSTEXPR bool isInteger(int c) { return c >= kInt8 && c <= kUInt64; }
// The floating-point class a class computes in: logical values count as doubles.
GPUCOMPILER_EL_CONSTEXPR int floatOf(int c) { return c == kSingle ? kSingle : kDouble; }

// Only double and single have complex values; fires for a complex value of another class.
template <int C>
struct NoComplexInteger {
  static_assert(C != kInt8, "gpucompiler elements: complex int8 values are not supported");
  static_assert(C != kUInt8, "gpucompiler elements: complex uint8 values are not supported");
  static_assert(C != kInt16, "gpucompiler elements: complex int16 values are not supported");
  static_assert(C != kUInt16, "gpucompiler elements: complex uint16 values are not supported");
  static_assert(C != kInt32, "gpucompiler elements: complex int32 values are not supported");
  static_assert(C != kUInt32, "gpucompiler elements: complex uint32 values are not supported");
  static_assert(C != kInt64, "gpucompiler elements: complex int64 values are not supported");
  static_assert(C != kUInt64, "gpucompiler elements: complex uint64 values are not supported");
  static_assert(C != kLogical, "gpucompiler elements: logical values have no complex form");
  static constexpr bool value = true;
};

// The class of a complex storage type of an integer class (0 for every other type); the target
// part names them.
template <class T>
struct ComplexIntegerCode {
  static constexpr int value = 0;
};

// Elem<T>: what the library knows of a storage type T. Real types have code, complex (false),
// Value (the arithmetic type), re(x) and make(v); complex types also Real, im(z) and make(re, im).
template <class T>
struct Elem {
  static_assert(NoComplexInteger<ComplexIntegerCode<T>::value>::value, "");
  static_assert(ComplexIntegerCode<T>::value != 0,
                "gpucompiler elements: the type is not an element type of the library");
  static constexpr int code = 0;
  static constexpr bool complex = false;
};

template <class T, int C, class V = T>
struct RealElem {
  static constexpr int code = C;
  static constexpr bool complex = false;
  using Value = V;
  GPUCOMPILER_EL_FN static constexpr V re(T x) { return static_cast<V>(x); }
  GPUCOMPILER_EL_FN static constexpr T make(V v) { return static_cast<T>(v); }
};
template <>
struct Elem<bool> : RealElem<bool, kLogical> {};
template <>
struct Elem<double> : RealElem<double, kDouble> {};
template <>
struct Elem<float> : RealElem<float, kSingle> {};
// int8 is written "char": its bits are read and written as a signed char whatever the signedness
// of char.
template <>
struct Elem<char> : RealElem<char, kInt8, signed char> {};
template <>
struct Elem<signed char> : RealElem<signed char, kInt8> {};
template <>
struct Elem<unsigned char> : RealElem<unsigned char, kUInt8> {};
template <>
struct Elem<short> : RealElem<short, kInt16> {};
template <>
struct Elem<unsigned short> : RealElem<unsigned short, kUInt16> {};
template <>
struct Elem<int> : RealElem<int, kInt32> {};
template <>
struct Elem<unsigned int> : RealElem<unsigned int, kUInt32> {};
template <>
struct Elem<long> : RealElem<long, sizeof(long) == 8 ? kInt64 : kInt32> {};
template <>
struct Elem<long long> : RealElem<long long, kInt64> {};
template <>
struct Elem<unsigned long long> : RealElem<unsigned long long, kUInt64> {};

// The storage type of a real class as the text names it.
template <int C>
struct StorageOf;
#define GPUCOMPILER_EL_STORAGE(C, T) \
  template <>                        \
  struct StorageOf<C> {              \
    using type = T;                  \
  };
GPUCOMPILER_EL_STORAGE(kLogical, bool)
GPUCOMPILER_EL_STORAGE(kDouble, double)
GPUCOMPILER_EL_STORAGE(kSingle, float)
GPUCOMPILER_EL_STORAGE(kInt8, char)
GPUCOMPILER_EL_STORAGE(kUInt8, unsigned char)
GPUCOMPILER_EL_STORAGE(kInt16, short)
GPUCOMPILER_EL_STORAGE(kUInt16, unsigned short)
GPUCOMPILER_EL_STORAGE(kInt32, int)
GPUCOMPILER_EL_STORAGE(kUInt32, unsigned int)
GPUCOMPILER_EL_STORAGE(kInt64, long long)
GPUCOMPILER_EL_STORAGE(kUInt64, unsigned long long)
#undef GPUCOMPILER_EL_STORAGE

// The complex storage type of a class; the target part defines it for double and single.
template <int C>
struct ComplexOf {
  static_assert(NoComplexInteger<C>::value, "");
  using type = void;
};

// An operand as the text passes it: A is the type deduced for a forwarding reference, so a
// constant of the text (a prvalue of an integer type) is told apart from a variable.
template <class A>
struct Arg {
  using T = Plain<A>;
  static constexpr bool literal = !IsRef<A>::value && IsLiteralType<T>::value;
  static constexpr int code = literal ? kDouble : Elem<T>::code;
  static constexpr bool complex = literal ? false : Elem<T>::complex;
  // Has an exact integer value: a value of an integer class, a logical value or a whole constant.
  static constexpr bool integral = literal || code == kLogical || (isInteger(code) && !complex);
};

// The class of an arithmetic result: an integer class wins over the others, single over double.
template <int A, int B>
struct ArithClass {
  static_assert(!(isInteger(A) && isInteger(B) && A != B),
                "gpucompiler elements: values of two different integer classes do not combine");
  static constexpr int value =
      isInteger(A) ? A : (isInteger(B) ? B : ((A == kSingle || B == kSingle) ? kSingle : kDouble));
};

template <int C, bool Complex>
struct ResultOf {
  using type = typename StorageOf<C>::type;
};
template <int C>
struct ResultOf<C, true> {
  using type = typename ComplexOf<C>::type;
};

// ---- Reading operands ----

template <class F>
struct Cx {
  F re;
  F im;
};

template <class F, class T>
GPUCOMPILER_EL_FN F toF(const T& x) {
  return static_cast<F>(Elem<T>::re(x));
}

template <class F, class T>
GPUCOMPILER_EL_FN Cx<F> toCx(const T& x) {
  if constexpr (Elem<T>::complex) {
    return {static_cast<F>(Elem<T>::re(x)), static_cast<F>(Elem<T>::im(x))};
  } else {
    return {toF<F>(x), F(0)};
  }
}

template <class T>
GPUCOMPILER_EL_FN bool truth(const T& x) {
  if constexpr (Elem<T>::complex) {
    return Elem<T>::re(x) != 0 || Elem<T>::im(x) != 0;
  } else {
    return Elem<T>::re(x) != 0;
  }
}

// What the dispatch and the operations name of the parts they may not need.
template <int C>
struct IntOps;
template <int C, class A>
GPUCOMPILER_EL_FN bool exactIn(const Plain<A>& x);
template <int C>
struct IntClass;
template <int C, class T>
GPUCOMPILER_EL_FN typename IntClass<C>::Value toV(const T& x);
template <class F>
struct CxMath;
template <int C, class A>
GPUCOMPILER_EL_FN typename IntClass<C>::Value inClass(const Plain<A>& x);
template <class A, class B>
GPUCOMPILER_EL_FN int order(const Plain<A>& a, const Plain<B>& b);

#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_order)) && \
    !defined(GPUCOMPILER_EL_HAS_order)
#define GPUCOMPILER_EL_HAS_order
// An exact integer as its sign and magnitude: covers every value of every integer class.
struct IntVal {
  bool neg;
  unsigned long long mag;
};

template <class V>
GPUCOMPILER_EL_FN constexpr IntVal intVal(V v) {
  if constexpr (static_cast<V>(-1) < static_cast<V>(0)) {
    if (v < 0) return {true, 0ull - static_cast<unsigned long long>(v)};
  }
  return {false, static_cast<unsigned long long>(v)};
}

template <class T>
GPUCOMPILER_EL_FN IntVal intOf(const T& x) {
  return intVal(Elem<T>::re(x));
}

// -1, 0, 1 as a is less than, equal to or greater than b; 2 when they are unordered (a NaN).
GPUCOMPILER_EL_FN int orderInt(IntVal a, IntVal b) {
  if (a.mag == 0 && b.mag == 0) return 0;
  if (a.neg != b.neg) return a.neg ? -1 : 1;
  if (a.mag == b.mag) return 0;
  return ((a.mag < b.mag) != a.neg) ? -1 : 1;
}

GPUCOMPILER_EL_FN int orderDouble(double a, double b) {
  if (a < b) return -1;
  if (a > b) return 1;
  return a == b ? 0 : 2;
}

// Exact even where the integer has more digits than a double holds.
GPUCOMPILER_EL_FN int orderIntDouble(IntVal a, double d) {
  if (Math::isnan(d)) return 2;
  if (d >= 18446744073709551616.0) return -1;
  if (d <= -18446744073709551616.0) return 1;
  const double whole = Math::trunc(d);
  const IntVal w = {whole < 0, static_cast<unsigned long long>(Math::fabs(whole))};
  const int order = orderInt(a, w);
  if (order != 0) return order;
  return d > whole ? -1 : (d < whole ? 1 : 0);
}

template <class A, class B>
GPUCOMPILER_EL_FN int order(const Plain<A>& a, const Plain<B>& b) {
  if constexpr (Arg<A>::integral && Arg<B>::integral) {
    return orderInt(intOf(a), intOf(b));
  } else if constexpr (Arg<A>::integral) {
    return orderIntDouble(intOf(a), toF<double>(b));
  } else if constexpr (Arg<B>::integral) {
    const int reverse = orderIntDouble(intOf(b), toF<double>(a));
    return reverse == 2 ? 2 : -reverse;
  } else {
    return orderDouble(toF<double>(a), toF<double>(b));
  }
}

#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_integer)) && \
    !defined(GPUCOMPILER_EL_HAS_integer)
#define GPUCOMPILER_EL_HAS_integer
// ---- Integer classes ----

template <int C>
struct IntClass;
template <class V, V Lo, V Hi>
struct IntRange {
  using Value = V;
  static constexpr V lo = Lo;
  static constexpr V hi = Hi;
  static constexpr bool sign = Lo != 0;
  // 2^bits or 2^(bits - 1): the first double above the range
  static constexpr double above = static_cast<double>(Hi) + 1.0;
};
template <>
struct IntClass<kInt8> : IntRange<signed char, -128, 127> {};
template <>
struct IntClass<kUInt8> : IntRange<unsigned char, 0, 255> {};
template <>
struct IntClass<kInt16> : IntRange<short, -32768, 32767> {};
template <>
struct IntClass<kUInt16> : IntRange<unsigned short, 0, 65535> {};
template <>
struct IntClass<kInt32> : IntRange<int, -2147483647 - 1, 2147483647> {};
template <>
struct IntClass<kUInt32> : IntRange<unsigned int, 0u, 4294967295u> {};
template <>
struct IntClass<kInt64> : IntRange<long long, -9223372036854775807LL - 1, 9223372036854775807LL> {};
template <>
struct IntClass<kUInt64> : IntRange<unsigned long long, 0ull, 18446744073709551615ull> {};

// Exact arithmetic of one integer class, saturated to its range, written without branches so
// that the compiler vectorises it: a class of up to 32 bits computes in a wider type and clamps,
// a 64-bit class finds the overflow from the two's-complement result (products by the target's
// Overflow).
template <int C>
struct IntOps {
  using I = IntClass<C>;
  using V = typename I::Value;
  using U = unsigned long long;
  static constexpr bool narrow = sizeof(V) < 8;
  // Holds every sum and difference of two values of a narrow class.
  using Sum = typename If<(sizeof(V) < 4), int, long long>::type;
  // Holds every product of two values of a narrow class.
  using Product = typename If<(sizeof(V) == 4), typename If<I::sign, long long, U>::type,
                              typename If<(I::sign || sizeof(V) == 1), int, unsigned>::type>::type;

  // int32's sums, differences and products saturate in 32-bit arithmetic without a comparison
  // to select by: GCC threads the clamps of a chain of them into masks it cannot keep in
  // registers, a third slower than a hand loop at 10^7 elements (bench/run-kernel-speed).
  static constexpr bool word = sizeof(V) == 4 && I::sign;
  // `value`, or where overflow (0 or 1) is 1 the bound of the sign bit of `sign`.
  GPUCOMPILER_EL_FN static V pick(unsigned value, unsigned overflow, unsigned sign) {
    const unsigned mask = 0U - overflow;
    const unsigned bound = 0x7fffffffU + (sign >> 31U);
    return static_cast<V>((value & ~mask) | (bound & mask));
  }

  // An exact value of a wider type, clamped to the range.
  template <class W>
  GPUCOMPILER_EL_FN static V saturate(W v) {
    constexpr W hi = static_cast<W>(I::hi);
    if constexpr (static_cast<W>(-1) < static_cast<W>(0)) {
      constexpr W lo = static_cast<W>(I::lo);
      return static_cast<V>(v < lo ? lo : (v > hi ? hi : v));
    } else {
      return static_cast<V>(v > hi ? hi : v);
    }
  }
  // An exact integer of any class, or a whole constant, saturated to the range.
  template <class S>
  GPUCOMPILER_EL_FN static V fromValue(S v) {
    if constexpr (static_cast<S>(-1) < static_cast<S>(0)) {
      const long long w = v;
      if constexpr (I::sign) {
        return saturate(w);
      } else {
        return w < 0 ? V(0) : saturate(static_cast<U>(w));
      }
    } else {
      return saturate(static_cast<U>(v));
    }
  }
  // Rounds halves away from zero and saturates; NaN gives 0. The value is clamped while it is a
  // double, since converting one outside the range is undefined.
  GPUCOMPILER_EL_FN static V fromDouble(double d) {
    // + 0 makes a -0 +0: a compiler may read this conversion and one back to floating point as
    // trunc(r), which would keep the sign of a negative value that rounds to 0.
    const double r = Math::round(d) + 0.0;
    constexpr double lo = static_cast<double>(I::lo);
    if constexpr (narrow) {
      constexpr double hi = static_cast<double>(I::hi);
      const double clamped = r < lo ? lo : (r > hi ? hi : r);
      return static_cast<V>(Math::isnan(r) ? 0.0 : clamped);
    } else {
      // I::above (2^63 or 2^64) is the first double above the range; every double below it
      // converts.
      const bool above = r >= I::above;
      const double clamped = above || Math::isnan(r) ? 0.0 : (r < lo ? lo : r);
      return above ? I::hi : static_cast<V>(clamped);
    }
  }

  GPUCOMPILER_EL_FN static V add(V a, V b) {
    if constexpr (word) {
      const unsigned sum = static_cast<unsigned>(a) + static_cast<unsigned>(b);
      // Overflow: both operands have the sign the sum lacks.
      return pick(sum, ((static_cast<unsigned>(a) ^ sum) & (static_cast<unsigned>(b) ^ sum)) >> 31U,
                  static_cast<unsigned>(a));
    } else if constexpr (narrow) {
      return saturate(static_cast<Sum>(static_cast<Sum>(a) + static_cast<Sum>(b)));
    } else if constexpr (I::sign) {
      const V sum = static_cast<V>(static_cast<U>(a) + static_cast<U>(b));
      // Overflow: both operands have the sign the sum lacks.
      return ((a ^ sum) & (b ^ sum)) < 0 ? (a < 0 ? I::lo : I::hi) : sum;
    } else {
      const V sum = a + b;
      return sum < a ? I::hi : sum;
    }
  }
  GPUCOMPILER_EL_FN static V sub(V a, V b) {
    if constexpr (word) {
      const unsigned ua = static_cast<unsigned>(a);
      const unsigned difference = ua - static_cast<unsigned>(b);
      // Overflow: the operands' signs differ and the difference lacks the first one's.
      return pick(difference, ((ua ^ static_cast<unsigned>(b)) & (ua ^ difference)) >> 31U, ua);
    } else if constexpr (narrow) {
      return saturate(static_cast<Sum>(static_cast<Sum>(a) - static_cast<Sum>(b)));
    } else if constexpr (I::sign) {
      const V difference = static_cast<V>(static_cast<U>(a) - static_cast<U>(b));
      // Overflow: the operands' signs differ and the difference lacks the first one's.
      return ((a ^ b) & (a ^ difference)) < 0 ? (a < 0 ? I::lo : I::hi) : difference;
    } else {
      return a < b ? V(0) : static_cast<V>(a - b);
    }
  }
  GPUCOMPILER_EL_FN static V mul(V a, V b) {
    if constexpr (word) {
      const U product = static_cast<U>(static_cast<long long>(a) * static_cast<long long>(b));
      const auto low = static_cast<unsigned>(product);
      // In range when the high half is the low half's sign, repeated.
      const unsigned differ = static_cast<unsigned>(product >> 32U) ^ (0U - (low >> 31U));
      return pick(low, (differ | (0U - differ)) >> 31U,
                  static_cast<unsigned>(a) ^ static_cast<unsigned>(b));
    } else if constexpr (narrow) {
      return saturate(static_cast<Product>(static_cast<Product>(a) * static_cast<Product>(b)));
    } else {
      V product = 0;
      const bool overflow = Overflow::mul(a, b, product);
      if constexpr (I::sign) {
        return overflow ? ((a < 0) != (b < 0) ? I::lo : I::hi) : product;
      } else {
        return overflow ? I::hi : product;
      }
    }
  }
  GPUCOMPILER_EL_FN static V div(V a, V b) {
    if constexpr (narrow) {
      // Below 2^32 the double quotient lies on the same side of every half as the exact one,
      // so rounding it is exact; x / 0 and 0 / 0 give an infinity and NaN, which saturate to
      // the bound of the sign of x and give 0.
      return fromDouble(static_cast<double>(a) / static_cast<double>(b));
    } else {
      return divWide(a, b);
    }
  }
  GPUCOMPILER_EL_FN static V mod(V a, V b) {
    const V r = remainder(a, b);
    bool differ = false;  // the remainder's sign is not the divisor's
    if constexpr (I::sign) differ = r != 0 && ((r < 0) != (b < 0));
    return b == 0 ? a : (differ ? static_cast<V>(r + b) : r);
  }
  GPUCOMPILER_EL_FN static V rem(V a, V b) { return remainder(a, b); }
  GPUCOMPILER_EL_FN static V power(V a, V b) {
    // a^b for b >= 0 by squaring, a fixed seven steps: beyond 64 only the exponent's parity
    // matters, since a value of magnitude 2 or more saturates by then.
    const U e = static_cast<U>(b);
    U m = negative(b) ? 0 : (e > 64 ? 64 + (e & 1) : e);
    V result = 1, square = a;
    for (int step = 0; step < 7; ++step) {
      result = (m & 1) != 0 ? mul(result, square) : result;
      square = mul(square, square);
      m >>= 1;
    }
    if constexpr (I::sign) {
      // 1 / a^|b| rounds to 0 but for a of magnitude 1, for 0 and for 2^-1.
      const bool odd = (b & 1) != 0;
      const V reciprocal = a == 0                       ? I::hi
                           : (a == 1 || a == V(-1))     ? (odd ? a : V(1))
                           : (b == V(-1) && a == 2)     ? V(1)
                           : (b == V(-1) && a == V(-2)) ? V(-1)
                                                        : V(0);
      return b < 0 ? reciprocal : result;
    } else {
      return result;
    }
  }
  GPUCOMPILER_EL_FN static V neg(V a) {
    if constexpr (!I::sign) {
      return 0;  // every negative value saturates to 0
    } else if constexpr (narrow) {
      return saturate(static_cast<Sum>(-static_cast<Sum>(a)));
    } else {
      return a == I::lo ? I::hi : static_cast<V>(-a);
    }
  }
  GPUCOMPILER_EL_FN static V abs(V a) {
    if constexpr (I::sign) {
      return a < 0 ? neg(a) : a;
    } else {
      return a;
    }
  }
  GPUCOMPILER_EL_FN static V sign(V a) {
    if constexpr (I::sign) {
      if (a < 0) return V(-1);
    }
    return a > 0 ? V(1) : V(0);
  }

 private:
  GPUCOMPILER_EL_FN static bool negative(V a) {
    if constexpr (I::sign) {
      return a < 0;
    } else {
      return false;
    }
  }
  GPUCOMPILER_EL_FN static U magnitude(V a) {
    if constexpr (I::sign) {
      return a < 0 ? 0ull - static_cast<U>(a) : static_cast<U>(a);
    } else {
      return a;
    }
  }
  // The remainder of the quotient truncated toward zero; 0 for a divisor of 0 or -1.
  GPUCOMPILER_EL_FN static V remainder(V a, V b) {
    if constexpr (narrow) {
      // Exact in double below 2^32: the truncated double quotient is the exact one, and b times
      // it is no larger than a.
      const double x = a, y = b;
      const double r = x - y * Math::trunc(x / y);
      return static_cast<V>(b == 0 ? 0.0 : r);
    } else {
      bool trap = b == 0;  // a divisor that the machine's division does not take
      if constexpr (I::sign) trap = trap || b == V(-1);
      const V divisor = trap ? V(1) : b;
      return static_cast<V>(a % divisor);
    }
  }
  // Division of a 64-bit class: the quotient, moved away from zero when the remainder is at
  // least half the divisor.
  GPUCOMPILER_EL_FN static V divWide(V a, V b) {
    bool overflow = false;  // the lowest value over -1
    if constexpr (I::sign) overflow = a == I::lo && b == V(-1);
    const V divisor = b == 0 || overflow ? V(1) : b;
    const V q = static_cast<V>(a / divisor), r = static_cast<V>(a % divisor);
    const U half = magnitude(divisor) - magnitude(r);
    const V away = negative(a) != negative(divisor) ? static_cast<V>(-1) : V(1);
    const V rounded = magnitude(r) >= half ? static_cast<V>(q + away) : q;
    const V byZero = a == 0 ? V(0) : (a > 0 ? I::hi : I::lo);
    return b == 0 ? byZero : (overflow ? I::hi : rounded);
  }
};

// True if the operand takes part in the exact arithmetic of class C: a value of the class or a
// logical value, or a whole constant inside the class's range.
template <int C, class A>
GPUCOMPILER_EL_FN bool exactIn(const Plain<A>& x) {
  if constexpr (Arg<A>::code == C || Arg<A>::code == kLogical) {
    return true;
  } else if constexpr (Arg<A>::literal) {
    const IntVal v = intOf(x);
    return orderInt(v, intVal(IntClass<C>::lo)) >= 0 && orderInt(v, intVal(IntClass<C>::hi)) <= 0;
  } else {
    return false;
  }
}

template <int C, class T>
GPUCOMPILER_EL_FN typename IntClass<C>::Value toV(const T& x) {
  return static_cast<typename IntClass<C>::Value>(Elem<T>::re(x));
}

// An operand as a value of the integer class C: an exact integer saturates, any other value is
// rounded first.
template <int C, class A>
GPUCOMPILER_EL_FN typename IntClass<C>::Value inClass(const Plain<A>& x) {
  if constexpr (Arg<A>::integral) {
    return IntOps<C>::fromValue(Elem<Plain<A>>::re(x));
  } else {
    return IntOps<C>::fromDouble(toF<double>(x));
  }
}

#endif
#if !defined(GPUCOMPILER_EL_HAS_mixed)
#define GPUCOMPILER_EL_HAS_mixed
template <class T>
struct VoidOf {
  using type = void;
};
// True for an operation with its own form for an integer class beside another class, mixed<C, A,
// B>(a, b), which it marks with mixedExact; the others compute such operands in double.
template <class Op, class = void>
struct HasMixed {
  static constexpr bool value = false;
};
template <class Op>
struct HasMixed<Op, typename VoidOf<decltype(Op::mixedExact)>::type> {
  static constexpr bool value = Op::mixedExact;
};
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_cxmath)) && \
    !defined(GPUCOMPILER_EL_HAS_cxmath)
#define GPUCOMPILER_EL_HAS_cxmath
// ---- Complex arithmetic, shared by both targets so that they give the same numbers ----

// The infinities and zeros of C99's Annex G where a product or a quotient computes as NaN + NaN i:
// an infinite operand is boxed to parts of magnitude 1 or 0 with their signs, NaN parts of the
// other operand become zeros of their sign, and the formula is computed again, scaled.
template <class F>
struct CxInfinity {
  using Z = Cx<F>;
  GPUCOMPILER_EL_FN static bool infinite(Z z) { return Math::isinf(z.re) || Math::isinf(z.im); }
  GPUCOMPILER_EL_FN static bool finite(Z z) { return Math::isfinite(z.re) && Math::isfinite(z.im); }
  GPUCOMPILER_EL_FN static bool bothNaN(Z z) { return Math::isnan(z.re) && Math::isnan(z.im); }
  GPUCOMPILER_EL_FN static Z box(Z z) {
    return {Math::copysign(Math::isinf(z.re) ? F(1) : F(0), z.re),
            Math::copysign(Math::isinf(z.im) ? F(1) : F(0), z.im)};
  }
  GPUCOMPILER_EL_FN static Z noNaN(Z z) {
    return {Math::isnan(z.re) ? Math::copysign(F(0), z.re) : z.re,
            Math::isnan(z.im) ? Math::copysign(F(0), z.im) : z.im};
  }
  GPUCOMPILER_EL_FN static Z product(Z a, Z b) {
    return {Math::product(a.re, b.re) - Math::product(a.im, b.im),
            Math::product(a.re, b.im) + Math::product(a.im, b.re)};
  }
  // a * b where the product is NaN + NaN i: infinite where a factor is infinite or a partial
  // product overflowed.
  GPUCOMPILER_EL_FN static Z mulRecovered(Z a, Z b, Z nan) {
    const bool ai = infinite(a), bi = infinite(b);
    if (!ai && !bi) {
      if (!Math::isinf(a.re * b.re) && !Math::isinf(a.im * b.im) && !Math::isinf(a.re * b.im) &&
          !Math::isinf(a.im * b.re)) {
        return nan;
      }
      a = noNaN(a);
      b = noNaN(b);
    }
    if (ai) {
      a = box(a);
      b = noNaN(b);
    }
    if (bi) {
      b = box(b);
      a = noNaN(a);
    }
    const F inf = static_cast<F>(Math::infinity());
    const Z p = product(a, b);
    return {inf * p.re, inf * p.im};
  }
  // a / b where the quotient is NaN + NaN i: a / 0 is infinite, an infinite dividend over a
  // finite divisor infinite, a finite dividend over an infinite divisor zero.
  GPUCOMPILER_EL_FN static Z divRecovered(Z a, Z b, Z nan) {
    const F inf = static_cast<F>(Math::infinity());
    if (b.re == 0 && b.im == 0 && !bothNaN(a)) {
      const F s = Math::copysign(inf, b.re);
      return {s * a.re, s * a.im};
    }
    if (infinite(a) && finite(b)) {
      a = box(a);
      return {inf * (Math::product(a.re, b.re) + Math::product(a.im, b.im)),
              inf * (Math::product(a.im, b.re) - Math::product(a.re, b.im))};
    }
    if (infinite(b) && finite(a)) {
      b = box(b);
      return {F(0) * (Math::product(a.re, b.re) + Math::product(a.im, b.im)),
              F(0) * (Math::product(a.im, b.re) - Math::product(a.re, b.im))};
    }
    return nan;
  }
};

// The constants of the complex functions per precision: Veltkamp's splitting factor
// 2^(digits/2) + 1; the square root of the least normal number, below which a square underflows;
// where log |z| scales z down or up, the factor up and its log; beyond which |x| tanh is 1 in
// every digit; beyond which |z| asin and acos take their asymptotic form, z^2 being 1 - z^2; and
// atanh, 1/z + i pi/2 being its value; the step t = (the largest exponent) log 2 by which sinh
// and cosh scale e^|x| beyond it, the largest finite value, the least normal one, and the
// factors by which sqrt scales up parts that are both below twice it, 2^(digits + 1), and back.
template <class F>
struct CxPrecision;
template <>
struct CxPrecision<double> {
  GPUCOMPILER_EL_FN static double split() { return 134217729.0; }
  GPUCOMPILER_EL_FN static double tiny() { return 1.4916681462400413e-154; }
  GPUCOMPILER_EL_FN static double scaleDownAbove() { return 1.1235582092889474e+307; }
  GPUCOMPILER_EL_FN static double scaleUpBelow() { return 9.3326361850321888e-302; }
  GPUCOMPILER_EL_FN static double scaleUp() { return 1152921504606846976.0; }
  GPUCOMPILER_EL_FN static double logScaleUp() { return 41.588830833596716; }
  GPUCOMPILER_EL_FN static double tanhIsOne() { return 22.0; }
  GPUCOMPILER_EL_FN static double asymptotic() { return 268435456.0; }
  GPUCOMPILER_EL_FN static double atanhAsymptotic() { return 72057594037927936.0; }
  GPUCOMPILER_EL_FN static double expStep() { return 709.0; }
  GPUCOMPILER_EL_FN static double largest() { return 1.7976931348623157e+308; }
  GPUCOMPILER_EL_FN static double leastNormal() { return 2.2250738585072014e-308; }
  GPUCOMPILER_EL_FN static double sqrtScaleUp() { return 18014398509481984.0; }
  GPUCOMPILER_EL_FN static double sqrtScaleBack() { return 7.4505805969238281e-09; }
};
template <>
struct CxPrecision<float> {
  GPUCOMPILER_EL_FN static float split() { return 4097.0F; }
  GPUCOMPILER_EL_FN static float tiny() { return 1.08420217e-19F; }
  GPUCOMPILER_EL_FN static float scaleDownAbove() { return 2.12676479e+37F; }
  GPUCOMPILER_EL_FN static float scaleUpBelow() { return 7.88860905e-31F; }
  GPUCOMPILER_EL_FN static float scaleUp() { return 1073741824.0F; }
  GPUCOMPILER_EL_FN static float logScaleUp() { return 20.7944154F; }
  GPUCOMPILER_EL_FN static float tanhIsOne() { return 10.0F; }
  GPUCOMPILER_EL_FN static float asymptotic() { return 8192.0F; }
  GPUCOMPILER_EL_FN static float atanhAsymptotic() { return 67108864.0F; }
  GPUCOMPILER_EL_FN static float expStep() { return 88.0F; }
  GPUCOMPILER_EL_FN static float largest() { return 3.40282347e+38F; }
  GPUCOMPILER_EL_FN static float leastNormal() { return 1.17549435e-38F; }
  GPUCOMPILER_EL_FN static float sqrtScaleUp() { return 16777216.0F; }
  GPUCOMPILER_EL_FN static float sqrtScaleBack() { return 2.44140625e-04F; }
};

template <class F>
struct CxMath {
  using Z = Cx<F>;
  using Inf = CxInfinity<F>;
  using P = CxPrecision<F>;
  // x^2 as hi + lo exactly, by Veltkamp's split and Dekker's product: the targets need not
  // have a fused multiply-add.
  GPUCOMPILER_EL_FN static void square(F x, F& hi, F& lo) {
    const F c = Math::product(P::split(), x);
    const F h = c - (c - x), l = x - h;
    hi = Math::product(x, x);
    lo = ((Math::product(h, h) - hi) + F(2) * Math::product(h, l)) + Math::product(l, l);
  }
  // a + b as the rounded sum and its error e, exactly.
  GPUCOMPILER_EL_FN static F twoSum(F a, F b, F& e) {
    const F s = a + b, bb = s - a;
    e = (a - (s - bb)) + (b - bb);
    return s;
  }
  // x^2 + y^2 - 1 for |x| >= |y|, |x| <= 2, as the rounded sum of the squares' exact parts.
  GPUCOMPILER_EL_FN static F normSquareMinusOne(F x, F y) {
    F xh, xl, yh, yl, e1, e2, e3, e4;
    square(x, xh, xl);
    square(y, yh, yl);
    F s = twoSum(xh, F(-1), e1);
    s = twoSum(s, yh, e2);
    s = twoSum(s, xl, e3);
    s = twoSum(s, yl, e4);
    return s + ((e1 + e2) + (e3 + e4));
  }
  GPUCOMPILER_EL_FN static F abs(Z z) { return Math::hypot(z.re, z.im); }
  GPUCOMPILER_EL_FN static Z mul(Z a, Z b) {
    const Z p = Inf::product(a, b);
    return Inf::bothNaN(p) ? Inf::mulRecovered(a, b, p) : p;
  }
  // Smith's division, scaled so that no intermediate overflows.
  GPUCOMPILER_EL_FN static Z div(Z a, Z b) {
    Z q;
    if (Math::fabs(b.re) >= Math::fabs(b.im)) {
      const F r = b.im / b.re, d = b.re + Math::product(b.im, r);
      q = {(a.re + Math::product(a.im, r)) / d, (a.im - Math::product(a.re, r)) / d};
    } else {
      const F r = b.re / b.im, d = Math::product(b.re, r) + b.im;
      q = {(Math::product(a.re, r) + a.im) / d, (Math::product(a.im, r) - a.re) / d};
    }
    return Inf::bothNaN(q) ? Inf::divRecovered(a, b, q) : q;
  }
  // a / b; a divisor of a real class divides each part.
  template <bool RealDivisor>
  GPUCOMPILER_EL_FN static Z quotient(Z a, Z b) {
    if constexpr (RealDivisor) {
      return {a.re / b.re, a.im / b.re};
    } else {
      return div(a, b);
    }
  }
  GPUCOMPILER_EL_FN static Z exp(Z z) {
    if (Math::isinf(z.re) && !Math::isfinite(z.im)) {  // e^-inf is 0 whatever the angle
      if (z.re < 0) return {F(0), Math::copysign(F(0), z.im)};
      return {z.re, static_cast<F>(Math::notANumber())};
    }
    const F m = Math::exp(z.re);
    if (z.im == 0) return {m, z.im};
    return {m * Math::cos(z.im), m * Math::sin(z.im)};
  }
  // log |z|: by log1p of |z|^2 - 1 near |z| = 1, where log would lose the digits that the
  // rounding of |z| drops (elsewhere log of |z| is the more accurate); scaled where |z| would
  // overflow or lose digits below the least normal number.
  GPUCOMPILER_EL_FN static F logAbs(F x, F y) {
    x = Math::fabs(x);
    y = Math::fabs(y);
    const F m = x > y ? x : y, n = x > y ? y : x;
    if (m <= F(1.4)) {
      const F h = Math::hypot(x, y);
      if (h >= F(0.7) && h <= F(1.4)) return F(0.5) * Math::log1p(normSquareMinusOne(m, n));
    }
    if (m > P::scaleDownAbove()) {
      return Math::log(Math::hypot(x * F(0.25), y * F(0.25))) + F(1.3862943611198906);
    }
    if (m < P::scaleUpBelow()) {
      return Math::log(Math::hypot(x * P::scaleUp(), y * P::scaleUp())) - P::logScaleUp();
    }
    return Math::log(Math::hypot(x, y));
  }
  GPUCOMPILER_EL_FN static Z log(Z z) { return {logAbs(z.re, z.im), Math::atan2(z.im, z.re)}; }
  // sqrt as the C library computes it: of finite parts, sqrt((|x| + |z|) / 2) and the other
  // part from Im z / 2, of a quarter of z (then doubled) where a part passes a quarter of the
  // largest value, and of z scaled up where both parts are below twice the least normal one.
  GPUCOMPILER_EL_FN static Z sqrt(Z z) {
    F x = z.re, y = z.im;
    if (Math::isinf(y)) return {static_cast<F>(Math::infinity()), y};  // any real part
    if (x == 0 && y == 0) return {F(0), y};
    if (!Math::isfinite(x) || Math::isnan(y)) {
      const F t = Math::sqrt((Math::fabs(x) + abs(z)) / F(2));
      if (x >= 0) return {t, y / (F(2) * t)};
      return {Math::fabs(y) / (F(2) * t), Math::copysign(t, y)};
    }
    if (y == 0) {
      if (x < 0) return {F(0), Math::copysign(Math::sqrt(-x), y)};
      return {Math::sqrt(x), y};
    }
    if (x == 0) {
      const F ay = Math::fabs(y);
      const F r =
          ay >= F(2) * P::leastNormal() ? Math::sqrt(F(0.5) * ay) : F(0.5) * Math::sqrt(F(2) * ay);
      return {r, Math::copysign(r, y)};
    }
    const F quarter = P::largest() / F(4);
    F back = F(1);  // the factor of the result: 2 after a quarter, or the scale up's inverse
    bool down = false;
    if (Math::fabs(x) > quarter) {
      down = true;
      x *= F(0.25);
      y *= F(0.25);
    }
    if (Math::fabs(y) > quarter) {
      down = true;
      x = Math::fabs(x) >= F(4) * P::leastNormal() ? x * F(0.25) : F(0);
      y *= F(0.25);
    } else if (Math::fabs(x) < F(2) * P::leastNormal() && Math::fabs(y) < F(2) * P::leastNormal()) {
      x *= P::sqrtScaleUp();
      y *= P::sqrtScaleUp();
      back = P::sqrtScaleBack();
    }
    if (down) back = F(2);
    const F d = Math::hypot(x, y);
    F r, s;
    if (x > 0) {
      r = Math::sqrt(F(0.5) * (d + x));
      if (down && Math::fabs(y) < F(1)) {  // y / 2r would lose digits below the least normal
        s = y / r;
        r *= F(2);
        back = F(1);
      } else {
        s = F(0.5) * (y / r);
      }
    } else {
      s = Math::sqrt(F(0.5) * (d - x));
      if (down && Math::fabs(y) < F(1)) {
        r = Math::fabs(y / s);
        s *= F(2);
        back = F(1);
      } else {
        r = Math::fabs(F(0.5) * (y / s));
      }
    }
    return {r * back, Math::copysign(s * back, y)};
  }
  // e^|x| / 2 times c and s, for |x| beyond t = expStep(), where sinh x and cosh x overflow
  // before their products with a cosine or a sine do: e^t / 2, e^t again while |x| - t passes t,
  // then e^(|x| - kt), or the largest finite value beyond 3t, in the C library's order.
  GPUCOMPILER_EL_FN static void timesHalfExp(F ax, F& c, F& s) {
    const F t = P::expStep(), et = Math::exp(t);
    ax -= t;
    c *= et / F(2);
    s *= et / F(2);
    if (ax > t) {
      ax -= t;
      c *= et;
      s *= et;
    }
    const F m = ax > t ? P::largest() : Math::exp(ax);
    c = m * c;
    s = m * s;
  }
  // sinh and cosh with the C library's values (C99's Annex G, and its choices where the annex
  // leaves a sign open): sinh x cos y + i cosh x sin y, scaled beyond t; sin z = -i sinh(iz) and
  // cos z = cosh(iz), as the annex defines them.
  GPUCOMPILER_EL_FN static Z sinh(Z z) {
    const F x = z.re, y = z.im;
    const F inf = static_cast<F>(Math::infinity()), nan = static_cast<F>(Math::notANumber());
    if (Math::isfinite(y) && !Math::isnan(x)) {
      F c = Math::cos(y), s = Math::sin(y);  // in one block, where they become one sincos
      if (!(Math::fabs(x) > P::expStep())) return {Math::sinh(x) * c, Math::cosh(x) * s};
      if (!Math::isinf(x)) {
        timesHalfExp(Math::fabs(x), c, s);
      } else if (y == 0) {
        return {x, y};
      } else {
        c = Math::copysign(inf, c);
        s = Math::copysign(inf, s);
      }
      return {x < 0 ? -c : c, s};
    }
    if (Math::isinf(x)) return {inf, nan};  // y infinite or NaN
    if (Math::isnan(x)) return {nan, y == 0 ? y : nan};
    return {x == 0 ? x : nan, nan};  // a finite x, y infinite or NaN
  }
  GPUCOMPILER_EL_FN static Z cosh(Z z) {
    const F x = z.re, y = z.im;
    const F inf = static_cast<F>(Math::infinity()), nan = static_cast<F>(Math::notANumber());
    if (Math::isfinite(y) && !Math::isnan(x)) {
      F c = Math::cos(y), s = Math::sin(y);  // in one block, where they become one sincos
      if (!(Math::fabs(x) > P::expStep())) return {Math::cosh(x) * c, Math::sinh(x) * s};
      if (!Math::isinf(x)) {
        timesHalfExp(Math::fabs(x), c, s);
      } else if (y == 0) {
        return {inf, x < 0 ? -y : y};
      } else {
        c = Math::copysign(inf, c);
        s = Math::copysign(inf, s);
      }
      return {c, x < 0 ? -s : s};
    }
    if (Math::isinf(x)) return {inf, nan};  // y infinite or NaN
    if (Math::isnan(x)) return {nan, y == 0 ? y : nan};
    return {nan, x == 0 ? F(0) : nan};  // a finite x, y infinite or NaN
  }
  GPUCOMPILER_EL_FN static Z sin(Z z) {
    if (Math::isinf(z.im) && !Math::isfinite(z.re)) {  // the annex leaves the sign open: +inf
      return {static_cast<F>(Math::notANumber()), static_cast<F>(Math::infinity())};
    }
    const Z w = sinh(Z{-z.im, z.re});
    return {w.im, -w.re};
  }
  GPUCOMPILER_EL_FN static Z cos(Z z) { return cosh(Z{-z.im, z.re}); }
  // tanh as (sinh 2x + i sin 2y) / (cosh 2x + cos 2y) = d, its real part 1 - (e^-2x + cos 2y) / d
  // for x >= 1, and near the poles, where d cancels, as 2 (sinh^2 x + cos^2 y), which does not; far
  // from the imaginary axis the real part is +-1 and the imaginary part 4 sin y cos y e^-2|x|.
  // Infinite and NaN parts as C99's Annex G gives them.
  GPUCOMPILER_EL_FN static Z tanh(Z z) {
    const F x = z.re, y = z.im;
    const F nan = static_cast<F>(Math::notANumber());
    if (!Math::isfinite(x) || !Math::isfinite(y)) {
      if (Math::isinf(x)) {
        const F sign = Math::isfinite(y) ? Math::sin(y) * Math::cos(y) : y;
        return {Math::copysign(F(1), x), Math::copysign(F(0), sign)};
      }
      if (x == 0) return {x, nan};  // also for an infinite y
      if (y == 0) return {nan, y};
      return {nan, nan};
    }
    if (Math::fabs(x) > P::tanhIsOne()) {
      const F e = Math::exp(F(-2) * Math::fabs(x));
      return {Math::copysign(F(1), x), F(4) * Math::sin(y) * Math::cos(y) * e};
    }
    F c2y, s2y;  // cos 2y and sin 2y, of y itself where 2y would overflow
    if (Math::fabs(y) < P::scaleDownAbove()) {
      c2y = Math::cos(F(2) * y);
      s2y = Math::sin(F(2) * y);
    } else {
      const F sy = Math::sin(y), cy = Math::cos(y);
      c2y = Math::product(cy - sy, cy + sy);
      s2y = F(2) * Math::product(sy, cy);
    }
    if (Math::fabs(x) >= F(1)) {  // the real part as 1 - (e^-2|x| + cos 2y) / d, nearly 1
      const F d = Math::cosh(F(2) * x) + c2y;
      const F re = F(1) - (Math::exp(F(-2) * Math::fabs(x)) + c2y) / d;
      return {Math::copysign(re, x), s2y / d};
    }
    const F s = Math::sinh(x);
    if (c2y >= F(-0.5)) {  // cosh 2x + cos 2y does not cancel; near x = 0 as 1 + 2 sinh^2 x
      const F d = Math::fabs(x) < F(0.25) ? (F(1) + c2y) + F(2) * Math::product(s, s)
                                          : Math::cosh(F(2) * x) + c2y;
      return {Math::sinh(F(2) * x) / d, s2y / d};
    }
    const F cy = Math::cos(y);
    const F d = Math::product(s, s) + Math::product(cy, cy);
    return {F(0.5) * Math::sinh(F(2) * x) / d, F(0.5) * s2y / d};
  }
  GPUCOMPILER_EL_FN static Z tan(Z z) {  // -i tanh(i z)
    const Z t = tanh(Z{-z.im, z.re});
    return {t.im, -t.re};
  }
  // asin, acos and their hyperbolic forms. Of x, y >= 0: the real parts of asin(x + iy) and
  // acos(x + iy) and the magnitude of their imaginary parts, by the algorithm of Hull, Fairgrieve
  // and Tang (with r = |z + 1|, s = |z - 1|, a = (r + s) / 2: the real parts from x / a, the
  // imaginary part acosh a, by log1p of a - 1 computed without cancellation), asymptotically
  // -i log(2iz) where |z| is so large that z^2 would overflow.
  struct Arc {
    F asinRe, acosRe, im;
  };
  GPUCOMPILER_EL_FN static Arc arc(F x, F y) {
    const F nan = static_cast<F>(Math::notANumber()), inf = static_cast<F>(Math::infinity());
    const F halfPi = F(1.5707963267948966), quarterPi = F(0.7853981633974483);
    if (Math::isinf(y)) {
      if (Math::isnan(x)) return {nan, nan, inf};
      return Math::isinf(x) ? Arc{quarterPi, quarterPi, inf} : Arc{F(0), halfPi, inf};
    }
    if (Math::isinf(x)) return Math::isnan(y) ? Arc{nan, nan, inf} : Arc{halfPi, F(0), inf};
    if (Math::isnan(x) || Math::isnan(y))
      return x == 0 ? Arc{F(0), halfPi, nan} : Arc{nan, nan, nan};
    if (x > P::asymptotic() || y > P::asymptotic()) {
      return {Math::atan2(x, y), Math::atan2(y, x), logAbs(x, y) + F(0.6931471805599453)};
    }
    const F xp1 = x + F(1), xm1 = x - F(1);
    const F r = Math::hypot(xp1, y), s = Math::hypot(xm1, y);
    const F a = F(0.5) * (r + s), b = x / a, yy = Math::product(y, y);
    Arc arc;
    if (b <= F(0.6417)) {
      arc.asinRe = Math::asin(b);
      arc.acosRe = Math::acos(b);
    } else {
      const F apx = a + x;
      const F d = x <= F(1) ? Math::sqrt(F(0.5) * apx * (yy / (r + xp1) + (s + (F(1) - x))))
                            : y * Math::sqrt(F(0.5) * (apx / (r + xp1) + apx / (s + xm1)));
      arc.asinRe = Math::atan(x / d);
      arc.acosRe = Math::atan(d / x);
    }
    if (y < P::tiny()) {  // y^2 underflows: acosh a of its limits
      if (x < F(1)) {
        arc.im = y / Math::sqrt(Math::product(F(1) - x, xp1));
      } else {
        arc.im = x == F(1) ? Math::sqrt(y) : Math::log1p(xm1 + Math::sqrt(Math::product(xm1, xp1)));
      }
    } else if (a <= F(1.5)) {
      const F am1 = x < F(1) ? F(0.5) * (yy / (r + xp1) + yy / (s + (F(1) - x)))
                             : F(0.5) * (yy / (r + xp1) + (s + xm1));
      arc.im = Math::log1p(am1 + Math::sqrt(am1 * (a + F(1))));
    } else {
      arc.im = Math::log(a + Math::sqrt(Math::product(a, a) - F(1)));
    }
    return arc;
  }
  // C99's asin and acos; the host's take the other side of the cut beyond 1 for a zero
  // imaginary part of either sign (asin(2 + 0i) is pi/2 - 1.317i, as asin(2) is), the conjugate.
  GPUCOMPILER_EL_FN static Z asinC99(Z z) {
    const Arc a = arc(Math::fabs(z.re), Math::fabs(z.im));
    return {Math::copysign(a.asinRe, z.re), Math::copysign(a.im, z.im)};
  }
  GPUCOMPILER_EL_FN static Z acosC99(Z z) {  // acos(-z) = pi - acos(z)
    const Arc a = arc(Math::fabs(z.re), Math::fabs(z.im));
    const F re = Math::signbit(z.re) ? F(3.141592653589793) - a.acosRe : a.acosRe;
    return {re, -Math::copysign(a.im, z.im)};
  }
  GPUCOMPILER_EL_FN static Z asin(Z z) {
    const Z w = asinC99(z);
    return z.im == 0 && z.re > F(1) ? Z{w.re, -w.im} : w;
  }
  GPUCOMPILER_EL_FN static Z acos(Z z) {
    const Z w = acosC99(z);
    return z.im == 0 && z.re > F(1) ? Z{w.re, -w.im} : w;
  }
  GPUCOMPILER_EL_FN static Z asinh(Z z) {  // -i asin(i z)
    const Z w = asinC99(Z{-z.im, z.re});
    return {w.im, -w.re};
  }
  GPUCOMPILER_EL_FN static Z acosh(Z z) {  // +-i acos(z), of the sign that makes the real part >= 0
    const Z w = acosC99(z);
    return {Math::fabs(w.im), Math::copysign(w.re, z.im)};
  }
  // atanh as 1/4 log1p(4x / ((1 - x)^2 + y^2)) + i/2 atan2(2y, 1 - x^2 - y^2), with 1 - |z|^2
  // computed without cancellation near |z| = 1, the log of a quotient where its divisor
  // underflows, and 1/z + i pi/2 where |z| is so large that pi/2 is the imaginary part's value.
  GPUCOMPILER_EL_FN static Z atanh(Z z) {
    const F x = Math::fabs(z.re), y = Math::fabs(z.im);
    const F nan = static_cast<F>(Math::notANumber()), halfPi = F(1.5707963267948966);
    F re, im;
    if (Math::isinf(x) || Math::isinf(y)) {
      re = F(0);
      im = Math::isnan(y) ? nan : halfPi;
    } else if (Math::isnan(x) || Math::isnan(y)) {
      re = x == 0 ? F(0) : nan;
      im = nan;
    } else if (x > P::atanhAsymptotic() || y > P::atanhAsymptotic()) {
      const F h = Math::hypot(x * F(0.5), y * F(0.5));  // |z| / 2, which does not overflow
      re = x * F(0.5) / h / h * F(0.5);
      im = halfPi;
    } else {
      const F t = F(1) - x;
      F th, tl, yh, yl;
      square(t, th, tl);
      square(y, yh, yl);
      const F d = (th + yh) + (tl + yl);
      if (Math::fabs(t) < P::tiny() && y < P::tiny()) {
        re = F(0.5) * (Math::log(Math::hypot(F(1) + x, y)) - Math::log(Math::hypot(t, y)));
      } else {
        re = F(0.25) * Math::log1p(F(4) * x / d);
      }
      const F q = x <= F(2) && y <= F(2) ? F(0) - normSquareMinusOne(x, y)
                                         : Math::product(t, F(1) + x) - Math::product(y, y);
      im = F(0.5) * Math::atan2(F(2) * y, q);
    }
    return {Math::copysign(re, z.re), Math::copysign(im, z.im)};
  }
  // log1p and expm1 by the host's own formulas: log1p for |x|, |y| < 1/2 as log1p(u / (1 +
  // sqrt(1 + u))) + i atan2(y, 1 + x) with u = 2x + x^2 + y^2, else log(1 + z); expm1 for |z| < 1
  // as u v + u + v + i (u + 1) sin y with u = expm1 x, v = -2 sin^2(y/2), else exp(z) - 1.
  GPUCOMPILER_EL_FN static Z log1p(Z z) {
    const F x = z.re, y = z.im;
    if (Math::fabs(x) < F(0.5) && Math::fabs(y) < F(0.5)) {
      const F u = (F(2) * x + Math::product(x, x)) + Math::product(y, y);
      return {Math::log1p(u / (F(1) + Math::sqrt(u + F(1)))), Math::atan2(y, F(1) + x)};
    }
    return log(Z{F(1) + x, F(0) + y});  // 1 + z as the host adds it: a -0 imaginary part is +0
  }
  GPUCOMPILER_EL_FN static Z expm1(Z z) {
    if (abs(z) < F(1)) {
      const F u = Math::expm1(z.re), w = Math::sin(z.im / F(2));
      const F v = Math::product(F(-2) * w, w);
      return {(Math::product(u, v) + u) + v, (u + F(1)) * Math::sin(z.im)};
    }
    const Z e = exp(z);
    return {e.re - F(1), e.im - F(0)};
  }
  GPUCOMPILER_EL_FN static Z atan(Z z) {  // -i atanh(i z)
    const Z w = atanh(Z{-z.im, z.re});
    return {w.im, -w.re};
  }
  GPUCOMPILER_EL_FN static Z power(Z a, Z b) {
    if (b.im == 0 && b.re == Math::trunc(b.re) && Math::fabs(b.re) <= F(64)) {
      // Whole exponents by repeated squaring, exact where the parts are whole numbers. An odd
      // power starts from the base itself: 1 * (inf + 1i) would be inf + NaN i.
      int m = static_cast<int>(Math::fabs(b.re));
      Z square = a, result = (m & 1) ? a : Z{F(1), F(0)};
      while ((m >>= 1) != 0) {
        square = mul(square, square);
        if (m & 1) result = mul(result, square);
      }
      return b.re < 0 ? div(Z{F(1), F(0)}, result) : result;
    }
    return exp(mul(b, log(a)));  // 0 ^ b: 0 for b.re > 0, inf + NaN i below, NaN for b imaginary
  }
  GPUCOMPILER_EL_FN static bool isnan(Z z) { return Math::isnan(z.re) || Math::isnan(z.im); }
};

#endif
// ---- Operation kernels: how each operation computes in each kind of class ----
//
// real(F...)    floating point (also the integer classes' fallback, in double)
// exact<C>(V...) an integer class exactly; present when hasExact is true
// cplx<F, AR, BR>(Z...) complex values; AR and BR tell that an operand was real

#define GPUCOMPILER_EL_NO_COMPLEX(name)                                                       \
  template <class F, bool AR, bool BR>                                                        \
  GPUCOMPILER_EL_FN static Cx<F> cplx(Cx<F> a, Cx<F>) {                                       \
    static_assert(sizeof(F) == 0, "gpucompiler elements: " #name " takes no complex values"); \
    return a;                                                                                 \
  }

// An operation of two operands whose three kinds are one expression each.
#define GPUCOMPILER_EL_BINARY_KERNEL(Name, realValue, exactValue, complexValue) \
  struct Name {                                                                 \
    enum : bool { hasExact = true };                                            \
    template <class F>                                                          \
    GPUCOMPILER_EL_FN static F real(F a, F b) {                                 \
      return realValue;                                                         \
    }                                                                           \
    template <int C, class V>                                                   \
    GPUCOMPILER_EL_FN static V exact(V a, V b) {                                \
      return exactValue;                                                        \
    }                                                                           \
    template <class F, bool AR, bool BR>                                        \
    GPUCOMPILER_EL_FN static Cx<F> cplx(Cx<F> a, Cx<F> b) {                     \
      return complexValue;                                                      \
    }                                                                           \
  };
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_plus)) && \
    !defined(GPUCOMPILER_EL_HAS_PlusOp)
#define GPUCOMPILER_EL_HAS_PlusOp
GPUCOMPILER_EL_BINARY_KERNEL(PlusOp, a + b, IntOps<C>::add(a, b), (Cx<F>{a.re + b.re, a.im + b.im}))
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_minus)) && \
    !defined(GPUCOMPILER_EL_HAS_MinusOp)
#define GPUCOMPILER_EL_HAS_MinusOp
GPUCOMPILER_EL_BINARY_KERNEL(MinusOp, a - b, IntOps<C>::sub(a, b),
                             (Cx<F>{a.re - b.re, a.im - b.im}))
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_rdivide)) && \
    !defined(GPUCOMPILER_EL_HAS_RdivideOp)
#define GPUCOMPILER_EL_HAS_RdivideOp
GPUCOMPILER_EL_BINARY_KERNEL(RdivideOp, a / b, IntOps<C>::div(a, b),
                             CxMath<F>::template quotient<BR>(a, b))
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_ldivide)) && \
    !defined(GPUCOMPILER_EL_HAS_LdivideOp)
#define GPUCOMPILER_EL_HAS_LdivideOp
GPUCOMPILER_EL_BINARY_KERNEL(LdivideOp, b / a, IntOps<C>::div(b, a),
                             CxMath<F>::template quotient<AR>(b, a))
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_power)) && \
    !defined(GPUCOMPILER_EL_HAS_PowerOp)
#define GPUCOMPILER_EL_HAS_PowerOp
GPUCOMPILER_EL_BINARY_KERNEL(PowerOp, Math::pow(a, b), IntOps<C>::power(a, b),
                             CxMath<F>::power(a, b))
#endif
#undef GPUCOMPILER_EL_BINARY_KERNEL
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_times)) && \
    !defined(GPUCOMPILER_EL_HAS_TimesOp)
#define GPUCOMPILER_EL_HAS_TimesOp
struct TimesOp {
  enum : bool { hasExact = true };
  template <class F>
  GPUCOMPILER_EL_FN static F real(F a, F b) {
    return a * b;
  }
  template <int C, class V>
  GPUCOMPILER_EL_FN static V exact(V a, V b) {
    return IntOps<C>::mul(a, b);
  }
  template <class F, bool AR, bool BR>
  GPUCOMPILER_EL_FN static Cx<F> cplx(Cx<F> a, Cx<F> b) {
    if constexpr (AR) return {a.re * b.re, a.re * b.im};  // a real factor scales each part
    if constexpr (BR) return {a.re * b.re, a.im * b.re};
    return CxMath<F>::mul(a, b);
  }
};
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_mod) || \
     defined(GPUCOMPILER_KERNEL_NEEDS_rem)) &&                                     \
    !defined(GPUCOMPILER_EL_HAS_floatRemainder)
#define GPUCOMPILER_EL_HAS_floatRemainder
// The whole number nearest v, halves rounded up, as the host rounds the quotients of mod and rem.
template <class F>
GPUCOMPILER_EL_FN F nearestWhole(F v) {
  return Math::floor(v + F(0.5));
}

// mod (Floor) and rem of floating point as the host computes them, in the precision of F: x - n * y
// with n the quotient rounded down or toward zero, the product rounded before the subtraction,
// and the sign of y (mod) or of x (rem). A quotient within round-off of a whole number k
// (|q - k| < eps |k|) gives an exact zero where y is not whole, so that mod(1, 0.1) is 0; a
// dividend equal to the divisor gives +0. An infinite divisor gives NaN, as inf * 0 does.
template <bool Floor, class F>
GPUCOMPILER_EL_FN F floatRemainder(F x, F y) {
  const F q = x / y;
  if (q == F(1)) return F(0);
  const F sign = Floor ? y : x;
  if (nearestWhole(y) != y) {
    const F k = nearestWhole(q);
    const F eps = F(sizeof(F) == sizeof(float) ? 1.1920928955078125e-7 : 2.220446049250313e-16);
    if (Math::fabs(q - k) < eps * Math::fabs(k)) return Math::copysign(F(0), sign);
  }
  const F n = Floor ? Math::floor(q) : Math::trunc(q);
  return Math::copysign(x - Math::product(n, y), sign);
}
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_mod)) && \
    !defined(GPUCOMPILER_EL_HAS_ModOp)
#define GPUCOMPILER_EL_HAS_ModOp
struct ModOp {
  enum : bool { hasExact = true, mixedExact = true };
  template <class F>
  GPUCOMPILER_EL_FN static F real(F a, F b) {
    return b == 0 ? a : floatRemainder<true>(a, b);
  }
  template <int C, class V>
  GPUCOMPILER_EL_FN static V exact(V a, V b) {
    return IntOps<C>::mod(a, b);
  }
  // An integer class beside another class: in double, but for mod(x, 0), which is x exactly.
  template <int C, class A, class B>
  GPUCOMPILER_EL_FN static typename IntClass<C>::Value mixed(const Plain<A>& a, const Plain<B>& b) {
    if (toF<double>(b) == 0) return inClass<C, A>(a);
    return IntOps<C>::fromDouble(real(toF<double>(a), toF<double>(b)));
  }
  GPUCOMPILER_EL_NO_COMPLEX(mod)
};
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_rem)) && \
    !defined(GPUCOMPILER_EL_HAS_RemOp)
#define GPUCOMPILER_EL_HAS_RemOp
struct RemOp {
  enum : bool { hasExact = true };
  template <class F>
  GPUCOMPILER_EL_FN static F real(F a, F b) {
    return b == 0 ? static_cast<F>(Math::notANumber()) : floatRemainder<false>(a, b);
  }
  template <int C, class V>
  GPUCOMPILER_EL_FN static V exact(V a, V b) {
    return IntOps<C>::rem(a, b);
  }
  GPUCOMPILER_EL_NO_COMPLEX(rem)
};
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_atan2)) && \
    !defined(GPUCOMPILER_EL_HAS_Atan2Op)
#define GPUCOMPILER_EL_HAS_Atan2Op
struct Atan2Op {
  enum : bool { hasExact = false };
  template <class F>
  GPUCOMPILER_EL_FN static F real(F a, F b) {
    return Math::atan2(a, b);
  }
  GPUCOMPILER_EL_NO_COMPLEX(atan2)
};
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_hypot)) && \
    !defined(GPUCOMPILER_EL_HAS_HypotOp)
#define GPUCOMPILER_EL_HAS_HypotOp
struct HypotOp {
  enum : bool { hasExact = false };
  template <class F>
  GPUCOMPILER_EL_FN static F real(F a, F b) {
    return Math::hypot(a, b);
  }
  GPUCOMPILER_EL_NO_COMPLEX(hypot)
};
#endif
// max and min pass over a NaN; complex values compare by magnitude, then by angle.
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_extreme)) && \
    !defined(GPUCOMPILER_EL_HAS_ExtremeOp)
#define GPUCOMPILER_EL_HAS_ExtremeOp
template <bool Max>
struct ExtremeOp {
  enum : bool { hasExact = true, mixedExact = true };
  template <class F>
  GPUCOMPILER_EL_FN static F real(F a, F b) {
    if (Math::isnan(a)) return b;
    if (Math::isnan(b)) return a;
    return (Max ? a > b : a < b) ? a : b;
  }
  template <int C, class V>
  GPUCOMPILER_EL_FN static V exact(V a, V b) {
    return (Max ? a > b : a < b) ? a : b;
  }
  // An integer class beside another class: compared exactly, the chosen operand converted to the
  // class. Only the operand of the other class can be a NaN, and it loses.
  template <int C, class A, class B>
  GPUCOMPILER_EL_FN static typename IntClass<C>::Value mixed(const Plain<A>& a, const Plain<B>& b) {
    const int o = order<A, B>(a, b);
    const bool first = o == 2 ? Arg<A>::integral : (Max ? o == 1 : o == -1);
    return first ? inClass<C, A>(a) : inClass<C, B>(b);
  }
  template <class F, bool AR, bool BR>
  GPUCOMPILER_EL_FN static Cx<F> cplx(Cx<F> a, Cx<F> b) {
    if (CxMath<F>::isnan(a)) return b;
    if (CxMath<F>::isnan(b)) return a;
    const F ma = CxMath<F>::abs(a), mb = CxMath<F>::abs(b);
    if (ma == mb) {
      const F aa = Math::atan2(a.im, a.re), ab = Math::atan2(b.im, b.re);
      return (Max ? aa > ab : aa < ab) ? a : b;
    }
    return (Max ? ma > mb : ma < mb) ? a : b;
  }
};
#endif

// Unary operations: real(F), exact<C>(V) when hasExact, cplx(Z) giving Cx<F> or F.
#define GPUCOMPILER_EL_UNARY_MATH(Name, fn)        \
  struct Name {                                    \
    enum : bool { hasExact = false };              \
    template <class F>                             \
    GPUCOMPILER_EL_FN static F real(F a) {         \
      return Math::fn(a);                          \
    }                                              \
    template <class F>                             \
    GPUCOMPILER_EL_FN static Cx<F> cplx(Cx<F> z) { \
      return CxMath<F>::fn(z);                     \
    }                                              \
  };
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_sqrt)) && \
    !defined(GPUCOMPILER_EL_HAS_SqrtOp)
#define GPUCOMPILER_EL_HAS_SqrtOp
GPUCOMPILER_EL_UNARY_MATH(SqrtOp, sqrt)
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_exp)) && \
    !defined(GPUCOMPILER_EL_HAS_ExpOp)
#define GPUCOMPILER_EL_HAS_ExpOp
GPUCOMPILER_EL_UNARY_MATH(ExpOp, exp)
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_log)) && \
    !defined(GPUCOMPILER_EL_HAS_LogOp)
#define GPUCOMPILER_EL_HAS_LogOp
GPUCOMPILER_EL_UNARY_MATH(LogOp, log)
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_sin)) && \
    !defined(GPUCOMPILER_EL_HAS_SinOp)
#define GPUCOMPILER_EL_HAS_SinOp
GPUCOMPILER_EL_UNARY_MATH(SinOp, sin)
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_cos)) && \
    !defined(GPUCOMPILER_EL_HAS_CosOp)
#define GPUCOMPILER_EL_HAS_CosOp
GPUCOMPILER_EL_UNARY_MATH(CosOp, cos)
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_tan)) && \
    !defined(GPUCOMPILER_EL_HAS_TanOp)
#define GPUCOMPILER_EL_HAS_TanOp
GPUCOMPILER_EL_UNARY_MATH(TanOp, tan)
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_asin)) && \
    !defined(GPUCOMPILER_EL_HAS_AsinOp)
#define GPUCOMPILER_EL_HAS_AsinOp
GPUCOMPILER_EL_UNARY_MATH(AsinOp, asin)
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_acos)) && \
    !defined(GPUCOMPILER_EL_HAS_AcosOp)
#define GPUCOMPILER_EL_HAS_AcosOp
GPUCOMPILER_EL_UNARY_MATH(AcosOp, acos)
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_atan)) && \
    !defined(GPUCOMPILER_EL_HAS_AtanOp)
#define GPUCOMPILER_EL_HAS_AtanOp
GPUCOMPILER_EL_UNARY_MATH(AtanOp, atan)
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_sinh)) && \
    !defined(GPUCOMPILER_EL_HAS_SinhOp)
#define GPUCOMPILER_EL_HAS_SinhOp
GPUCOMPILER_EL_UNARY_MATH(SinhOp, sinh)
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_cosh)) && \
    !defined(GPUCOMPILER_EL_HAS_CoshOp)
#define GPUCOMPILER_EL_HAS_CoshOp
GPUCOMPILER_EL_UNARY_MATH(CoshOp, cosh)
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_tanh)) && \
    !defined(GPUCOMPILER_EL_HAS_TanhOp)
#define GPUCOMPILER_EL_HAS_TanhOp
GPUCOMPILER_EL_UNARY_MATH(TanhOp, tanh)
#endif
#undef GPUCOMPILER_EL_UNARY_MATH

#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_logbase)) && \
    !defined(GPUCOMPILER_EL_HAS_LogBaseOp)
#define GPUCOMPILER_EL_HAS_LogBaseOp
template <bool Ten>
struct LogBaseOp {  // log2 and log10
  enum : bool { hasExact = false };
  template <class F>
  GPUCOMPILER_EL_FN static F real(F a) {
    return Ten ? Math::log10(a) : Math::log2(a);
  }
  // log(z) with each part divided by log(10) or log(2), as the host computes it.
  template <class F>
  GPUCOMPILER_EL_FN static Cx<F> cplx(Cx<F> z) {
    const Cx<F> l = CxMath<F>::log(z);
    const F base = F(Ten ? 2.302585092994046 : 0.6931471805599453);
    return {l.re / base, l.im / base};
  }
};
#endif

// Rounding and the identities apply to each part of a complex value.
#define GPUCOMPILER_EL_UNARY_PARTS(Name, expr)     \
  struct Name {                                    \
    enum : bool { hasExact = true };               \
    template <class F>                             \
    GPUCOMPILER_EL_FN static F real(F a) {         \
      return expr;                                 \
    }                                              \
    template <int C, class V>                      \
    GPUCOMPILER_EL_FN static V exact(V a) {        \
      return a;                                    \
    }                                              \
    template <class F>                             \
    GPUCOMPILER_EL_FN static Cx<F> cplx(Cx<F> z) { \
      return {real(z.re), real(z.im)};             \
    }                                              \
  };
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_floor)) && \
    !defined(GPUCOMPILER_EL_HAS_FloorOp)
#define GPUCOMPILER_EL_HAS_FloorOp
GPUCOMPILER_EL_UNARY_PARTS(FloorOp, Math::floor(a))
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_ceil)) && \
    !defined(GPUCOMPILER_EL_HAS_CeilOp)
#define GPUCOMPILER_EL_HAS_CeilOp
GPUCOMPILER_EL_UNARY_PARTS(CeilOp, Math::ceil(a))
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_round)) && \
    !defined(GPUCOMPILER_EL_HAS_RoundOp)
#define GPUCOMPILER_EL_HAS_RoundOp
GPUCOMPILER_EL_UNARY_PARTS(RoundOp, Math::round(a))
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_fix)) && \
    !defined(GPUCOMPILER_EL_HAS_FixOp)
#define GPUCOMPILER_EL_HAS_FixOp
GPUCOMPILER_EL_UNARY_PARTS(FixOp, Math::trunc(a))
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_uplus)) && \
    !defined(GPUCOMPILER_EL_HAS_UplusOp)
#define GPUCOMPILER_EL_HAS_UplusOp
GPUCOMPILER_EL_UNARY_PARTS(UplusOp, a)
#endif
#undef GPUCOMPILER_EL_UNARY_PARTS

// An operation of one operand whose three kinds are one expression each; Z is the type of its
// value for a complex operand: Cx<F>, or F for a real result.
#define GPUCOMPILER_EL_UNARY_KERNEL(Name, Z, realValue, exactValue, complexValue) \
  struct Name {                                                                   \
    enum : bool { hasExact = true };                                              \
    template <class F>                                                            \
    GPUCOMPILER_EL_FN static F real(F a) {                                        \
      return realValue;                                                           \
    }                                                                             \
    template <int C, class V>                                                     \
    GPUCOMPILER_EL_FN static V exact(V a) {                                       \
      return exactValue;                                                          \
    }                                                                             \
    template <class F>                                                            \
    GPUCOMPILER_EL_FN static Z cplx(Cx<F> z) {                                    \
      return complexValue;                                                        \
    }                                                                             \
  };
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_uminus)) && \
    !defined(GPUCOMPILER_EL_HAS_UminusOp)
#define GPUCOMPILER_EL_HAS_UminusOp
GPUCOMPILER_EL_UNARY_KERNEL(UminusOp, Cx<F>, -a, IntOps<C>::neg(a), (Cx<F>{-z.re, -z.im}))
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_abs)) && \
    !defined(GPUCOMPILER_EL_HAS_AbsOp)
#define GPUCOMPILER_EL_HAS_AbsOp
GPUCOMPILER_EL_UNARY_KERNEL(AbsOp, F, Math::fabs(a), IntOps<C>::abs(a), CxMath<F>::abs(z))
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_real)) && \
    !defined(GPUCOMPILER_EL_HAS_RealOp)
#define GPUCOMPILER_EL_HAS_RealOp
GPUCOMPILER_EL_UNARY_KERNEL(RealOp, F, a, a, z.re)
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_conj)) && \
    !defined(GPUCOMPILER_EL_HAS_ConjOp)
#define GPUCOMPILER_EL_HAS_ConjOp
GPUCOMPILER_EL_UNARY_KERNEL(ConjOp, Cx<F>, a, a, (Cx<F>{z.re, -z.im}))
#endif
#undef GPUCOMPILER_EL_UNARY_KERNEL
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_sign)) && \
    !defined(GPUCOMPILER_EL_HAS_SignOp)
#define GPUCOMPILER_EL_HAS_SignOp
struct SignOp {
  enum : bool { hasExact = true };
  template <class F>
  GPUCOMPILER_EL_FN static F real(F a) {
    return a > 0 ? F(1) : (a < 0 ? F(-1) : a);  // 0 and NaN stay
  }
  template <int C, class V>
  GPUCOMPILER_EL_FN static V exact(V a) {
    return IntOps<C>::sign(a);
  }
  template <class F>
  GPUCOMPILER_EL_FN static Cx<F> cplx(Cx<F> z) {
    const F m = CxMath<F>::abs(z);
    if (m == 0) return z;
    return {z.re / m, z.im / m};
  }
};
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_imag)) && \
    !defined(GPUCOMPILER_EL_HAS_ImagOp)
#define GPUCOMPILER_EL_HAS_ImagOp
struct ImagOp {
  enum : bool { hasExact = true };
  template <class F>
  GPUCOMPILER_EL_FN static F real(F) {
    return F(0);
  }
  template <int C, class V>
  GPUCOMPILER_EL_FN static V exact(V) {
    return V(0);
  }
  template <class F>
  GPUCOMPILER_EL_FN static F cplx(Cx<F> z) {
    return z.im;
  }
};
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_angle)) && \
    !defined(GPUCOMPILER_EL_HAS_AngleOp)
#define GPUCOMPILER_EL_HAS_AngleOp
struct AngleOp {
  enum : bool { hasExact = false };
  template <class F>
  GPUCOMPILER_EL_FN static F real(F a) {
    return Math::atan2(F(0), a);
  }
  template <class F>
  GPUCOMPILER_EL_FN static F cplx(Cx<F> z) {
    return Math::atan2(z.im, z.re);
  }
};
#endif

// Functions of real values only: real(F), and no complex form.
#define GPUCOMPILER_EL_REAL_FUNCTION(Name, name, expr)                                          \
  struct Name {                                                                                 \
    enum : bool { hasExact = false };                                                           \
    template <class F>                                                                          \
    GPUCOMPILER_EL_FN static F real(F a) {                                                      \
      return expr;                                                                              \
    }                                                                                           \
    template <class F>                                                                          \
    GPUCOMPILER_EL_FN static Cx<F> cplx(Cx<F> z) {                                              \
      static_assert(sizeof(F) == 0, "gpucompiler elements: " #name " takes no complex values"); \
      return z;                                                                                 \
    }                                                                                           \
  };
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_special)) && \
    !defined(GPUCOMPILER_EL_HAS_special)
#define GPUCOMPILER_EL_HAS_special
// The inverse error functions: Halley's steps on erf(y) = p where p is at most 0.5, else on
// log(erfc(y)) = log(p), which is nearly a parabola, from Winitzki's approximation (within 0.2
// percent); three steps reach the precision of F, so the result is as accurate as the math
// library's erf and erfc.
template <class F>
struct InverseErf {
  // y with erf(y) = p (upper false) or erfc(y) = p (upper true), p >= 0; w is log(1 - x^2).
  GPUCOMPILER_EL_FN static F solve(F p, F w, bool upper) {
    const F a = F(0.147), b = F(4.330746750799873) + w / F(2);  // 2 / (pi a) + w / 2
    F y = Math::sqrt(Math::sqrt(b * b - w / a) - b);
    const F logP = upper ? Math::log(p) : F(0);
    for (int step = 0; step < 3; ++step) {
      const F slope = F(upper ? -1.1283791670955126 : 1.1283791670955126) * Math::exp(-(y * y));
      if (upper) {
        // g = log(erfc(y)) - log(p), g' = r, g'' = -2 y r - r^2; an erfc of 0 ends the steps.
        const F e = Math::erfc(y);
        const F g = Math::log(e) - logP, r = slope / e;
        y = e > F(0) ? y - F(2) * g / (F(2) * r + g * (F(2) * y + r)) : y;
      } else {
        const F f = Math::erf(y) - p;
        y = y - f / (slope + y * f);
      }
    }
    return y;
  }
  // erfinv(x): on erf for |x| <= 0.5, else on erfc(y) = 1 - |x|, which is exact there.
  GPUCOMPILER_EL_FN static F erfinv(F x) {
    const F m = Math::fabs(x);
    const F inf = static_cast<F>(Math::infinity());
    if (!(m < F(1))) return m == F(1) ? Math::copysign(inf, x) : static_cast<F>(Math::notANumber());
    if (m <= F(0.5)) return Math::copysign(solve(m, Math::log1p(-(m * m)), false), x);
    const F q = F(1) - m;
    return Math::copysign(solve(q, Math::log(q) + Math::log(F(2) - q), true), x);
  }
  // erfcinv(q) = erfinv(1 - q) where 1 - q is exact and at most 0.5 in magnitude, else on erfc
  // of q or of 2 - q, below 0.5.
  GPUCOMPILER_EL_FN static F erfcinv(F q) {
    const F inf = static_cast<F>(Math::infinity());
    if (!(q > F(0) && q < F(2))) {
      return q == F(0) ? inf : (q == F(2) ? -inf : static_cast<F>(Math::notANumber()));
    }
    if (q >= F(0.5) && q <= F(1.5)) return erfinv(F(1) - q);
    const F p = q < F(1) ? q : F(2) - q;
    const F y = solve(p, Math::log(p) + Math::log(F(2) - p), true);
    return q < F(1) ? y : -y;
  }
};
// gamma(x) as the host gives it: infinite at the poles and at -inf, where the C library's tgamma
// gives NaN; +-inf at +-0.
template <class F>
GPUCOMPILER_EL_FN F hostGamma(F x) {
  return x < F(0) && Math::floor(x) == x ? static_cast<F>(Math::infinity()) : Math::tgamma(x);
}
GPUCOMPILER_EL_REAL_FUNCTION(GammaOp, gamma, hostGamma(a))
GPUCOMPILER_EL_REAL_FUNCTION(GammalnOp, gammaln, Math::lgamma(a))
GPUCOMPILER_EL_REAL_FUNCTION(ErfOp, erf, Math::erf(a))
GPUCOMPILER_EL_REAL_FUNCTION(ErfcOp, erfc, Math::erfc(a))
GPUCOMPILER_EL_REAL_FUNCTION(ErfinvOp, erfinv, InverseErf<F>::erfinv(a))
GPUCOMPILER_EL_REAL_FUNCTION(ErfcinvOp, erfcinv, InverseErf<F>::erfcinv(a))
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_elementary)) && \
    !defined(GPUCOMPILER_EL_HAS_elementary)
#define GPUCOMPILER_EL_HAS_elementary
// The elementary functions also of complex values; log1p, acosh and atanh of real values outside
// their real domain are NaN.
#define GPUCOMPILER_EL_ELEMENTARY(Name, fn)        \
  struct Name {                                    \
    enum : bool { hasExact = false };              \
    template <class F>                             \
    GPUCOMPILER_EL_FN static F real(F a) {         \
      return Math::fn(a);                          \
    }                                              \
    template <class F>                             \
    GPUCOMPILER_EL_FN static Cx<F> cplx(Cx<F> z) { \
      return CxMath<F>::fn(z);                     \
    }                                              \
  };
GPUCOMPILER_EL_ELEMENTARY(Log1pOp, log1p)
GPUCOMPILER_EL_ELEMENTARY(Expm1Op, expm1)
GPUCOMPILER_EL_ELEMENTARY(AsinhOp, asinh)
GPUCOMPILER_EL_ELEMENTARY(AcoshOp, acosh)
GPUCOMPILER_EL_ELEMENTARY(AtanhOp, atanh)
#undef GPUCOMPILER_EL_ELEMENTARY
GPUCOMPILER_EL_REAL_FUNCTION(CbrtOp, cbrt, Math::cbrt(a))
#endif
#undef GPUCOMPILER_EL_REAL_FUNCTION
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_bits)) && \
    !defined(GPUCOMPILER_EL_HAS_BitsOp)
#define GPUCOMPILER_EL_HAS_BitsOp
// bitand, bitor and bitxor (Which 0, 1, 2) on the two's-complement bits of an integer class; an
// operand of another class is first converted to the class (rounded and saturated). Floating-point
// values are taken as uint64 values so converted, and the result converted back.
template <int Which>
struct BitsOp {
  enum : bool { hasExact = true, mixedExact = true };
  template <class V>
  GPUCOMPILER_EL_FN static V apply(V a, V b) {
    return static_cast<V>(Which == 0 ? (a & b) : (Which == 1 ? (a | b) : (a ^ b)));
  }
  template <class F>
  GPUCOMPILER_EL_FN static F real(F a, F b) {
    return static_cast<F>(apply(IntOps<kUInt64>::fromDouble(a), IntOps<kUInt64>::fromDouble(b)));
  }
  template <int C, class V>
  GPUCOMPILER_EL_FN static V exact(V a, V b) {
    return apply(a, b);
  }
  template <int C, class A, class B>
  GPUCOMPILER_EL_FN static typename IntClass<C>::Value mixed(const Plain<A>& a, const Plain<B>& b) {
    return apply(inClass<C, A>(a), inClass<C, B>(b));
  }
  template <class F, bool AR, bool BR>
  GPUCOMPILER_EL_FN static Cx<F> cplx(Cx<F> a, Cx<F>) {
    static_assert(sizeof(F) == 0, "gpucompiler elements: the bit functions take no complex values");
    return a;
  }
};
#endif

#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_bits)) && \
    !defined(GPUCOMPILER_EL_HAS_BitShiftOp)
#define GPUCOMPILER_EL_HAS_BitShiftOp
// bitshift(a, n): a's bits moved n places, to the left for n > 0, as the host computes it. A
// shift of at least the class's digits (its bits, less the sign bit of a signed class) gives 0, a
// left shift wraps in the class, a right shift is arithmetic and counts, as on the host's x86-64
// machines, modulo 32 for a class of up to 32 bits (promoted to int) and modulo 64 above. A
// floating-point value is its magnitude as int64 (a NaN, an infinity or a value beyond the range
// as the least int64, as the host's conversion gives them), masked to the digits of the
// significand (53, 24), the sign restored; a double shifts up to 64 places, a single up to 32. n
// is taken as the host's conversion to int gives it (count); the class is the operands' arithmetic
// class, the host's is a's.
struct BitShiftOp {
  enum : bool { hasExact = true, mixedExact = true };
  using U = unsigned long long;
  // The places as the host's conversion to int gives them: truncated, and the least int (which
  // counts no places) for a NaN or a value beyond the range.
  GPUCOMPILER_EL_FN static int count(double n) {
    if (!(n > -2147483649.0 && n < 2147483648.0)) return -2147483647 - 1;
    return static_cast<int>(n);
  }
  template <class V>
  GPUCOMPILER_EL_FN static int countOf(V n) {
    if constexpr (static_cast<V>(-1) > 0) {
      return n > static_cast<V>(2147483647) ? -2147483647 - 1 : static_cast<int>(n);
    } else if constexpr (sizeof(V) > 4) {
      return n > 2147483647LL || n < -2147483648LL ? -2147483647 - 1 : static_cast<int>(n);
    } else {
      return static_cast<int>(n);
    }
  }
  template <int C>
  GPUCOMPILER_EL_FN static typename IntClass<C>::Value shift(typename IntClass<C>::Value a, int n) {
    using V = typename IntClass<C>::Value;
    constexpr int bits = static_cast<int>(8 * sizeof(V));
    constexpr int digits = IntClass<C>::sign ? bits - 1 : bits;
    if (n >= digits) return V(0);
    if (n > 0) return static_cast<V>(static_cast<U>(a) << n);
    if (n == 0) return a;
    const unsigned c = (0u - static_cast<unsigned>(n)) & (bits <= 32 ? 31u : 63u);
    using Promoted = typename If<(bits < 32 || IntClass<C>::sign), int, unsigned>::type;
    if constexpr (bits <= 32) {
      return static_cast<V>(static_cast<Promoted>(a) >> c);
    } else {
      return static_cast<V>(a >> c);
    }
  }
  template <class F>
  GPUCOMPILER_EL_FN static F real(F a, F nf) {
    const int n = count(static_cast<double>(nf));
    constexpr bool single = sizeof(F) == sizeof(float);
    constexpr long long mask = single ? 16777215LL : 9007199254740991LL;
    const bool negative = a < 0;
    const F m = negative ? -a : a;
    const long long v =
        m < F(9223372036854775808.0) ? static_cast<long long>(m) : -9223372036854775807LL - 1;
    long long r = 0;
    if (n >= (single ? 32 : 64)) {
      r = 0;
    } else if (n > 0) {
      r = static_cast<long long>(static_cast<U>(v) << n) & mask;
    } else if (n == 0) {
      r = v & mask;
    } else {
      r = (v >> ((0u - static_cast<unsigned>(n)) & 63u)) & mask;
    }
    return static_cast<F>(negative ? -r : r);
  }
  template <int C, class V>
  GPUCOMPILER_EL_FN static V exact(V a, V n) {
    return shift<C>(a, countOf(n));
  }
  template <int C, class A, class B>
  GPUCOMPILER_EL_FN static typename IntClass<C>::Value mixed(const Plain<A>& a, const Plain<B>& b) {
    if constexpr (isInteger(Arg<B>::code) && !Arg<B>::complex) {
      return shift<C>(inClass<C, A>(a), countOf(toV<Arg<B>::code>(b)));
    } else {
      return shift<C>(inClass<C, A>(a), count(toF<double>(b)));
    }
  }
  template <class F, bool AR, bool BR>
  GPUCOMPILER_EL_FN static Cx<F> cplx(Cx<F> a, Cx<F>) {
    static_assert(sizeof(F) == 0, "gpucompiler elements: bitshift takes no complex values");
    return a;
  }
};
#endif

#if !defined(GPUCOMPILER_EL_HAS_dispatch)
#define GPUCOMPILER_EL_HAS_dispatch
// ---- Dispatch on the operands' classes ----

template <class R, class F>
GPUCOMPILER_EL_FN R fromCx(Cx<F> z) {
  return Elem<R>::make(z.re, z.im);
}

template <class Op, class A, class B>
GPUCOMPILER_EL_FN auto binary(const Plain<A>& a, const Plain<B>& b) {
  using PA = Arg<A>;
  using PB = Arg<B>;
  constexpr int C = ArithClass<PA::code, PB::code>::value;
  if constexpr (PA::complex || PB::complex) {
    using R = typename ComplexOf<C>::type;
    using F = typename Elem<R>::Real;
    return fromCx<R>(Op::template cplx<F, !PA::complex, !PB::complex>(toCx<F>(a), toCx<F>(b)));
  } else if constexpr (isInteger(C)) {
    using R = typename StorageOf<C>::type;
    if constexpr (Op::hasExact) {
      if (exactIn<C, A>(a) && exactIn<C, B>(b)) {
        return Elem<R>::make(Op::template exact<C>(toV<C>(a), toV<C>(b)));
      }
    }
    if constexpr (HasMixed<Op>::value) {
      return Elem<R>::make(Op::template mixed<C, A, B>(a, b));
    }
    return Elem<R>::make(IntOps<C>::fromDouble(Op::real(toF<double>(a), toF<double>(b))));
  } else {
    using F = typename StorageOf<floatOf(C)>::type;
    return Op::real(toF<F>(a), toF<F>(b));
  }
}

template <class Op, class A>
GPUCOMPILER_EL_FN auto unary(const Plain<A>& a) {
  using PA = Arg<A>;
  constexpr int C = PA::code;
  if constexpr (PA::complex) {
    using F = typename Elem<Plain<A>>::Real;
    const auto r = Op::cplx(toCx<F>(a));
    if constexpr (sizeof(r) == sizeof(F)) {
      return r;  // a real result: abs, real, imag, angle
    } else {
      return fromCx<Plain<A>>(r);
    }
  } else if constexpr (isInteger(C)) {
    using R = typename StorageOf<C>::type;
    if constexpr (Op::hasExact) {
      return Elem<R>::make(Op::template exact<C>(toV<C>(a)));
    } else {
      return Elem<R>::make(IntOps<C>::fromDouble(Op::real(toF<double>(a))));
    }
  } else {
    using F = typename StorageOf<floatOf(C)>::type;
    return Op::real(toF<F>(a));
  }
}

#endif
// ---- The operations, as the text calls them ----
//
// Each is a function object: a call through an object finds no other function by
// argument-dependent lookup, so std::sqrt and std::max never compete for std::complex operands.

#define GPUCOMPILER_EL_BINARY_OP(name, Op)                  \
  struct name##_fn {                                        \
    template <class A, class B>                             \
    GPUCOMPILER_EL_FN auto operator()(A&& a, B&& b) const { \
      return binary<Op, A, B>(a, b);                        \
    }                                                       \
  };                                                        \
  GPUCOMPILER_EL_OBJECT name##_fn name{};
#define GPUCOMPILER_EL_UNARY_OP(name, Op)            \
  struct name##_fn {                                 \
    template <class A>                               \
    GPUCOMPILER_EL_FN auto operator()(A&& a) const { \
      return unary<Op, A>(a);                        \
    }                                                \
  };                                                 \
  GPUCOMPILER_EL_OBJECT name##_fn name{};

#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_plus)) && \
    !defined(GPUCOMPILER_EL_HAS_plus)
#define GPUCOMPILER_EL_HAS_plus
GPUCOMPILER_EL_BINARY_OP(plus, PlusOp)
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_minus)) && \
    !defined(GPUCOMPILER_EL_HAS_minus)
#define GPUCOMPILER_EL_HAS_minus
GPUCOMPILER_EL_BINARY_OP(minus, MinusOp)
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_times)) && \
    !defined(GPUCOMPILER_EL_HAS_times)
#define GPUCOMPILER_EL_HAS_times
GPUCOMPILER_EL_BINARY_OP(times, TimesOp)
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_rdivide)) && \
    !defined(GPUCOMPILER_EL_HAS_rdivide)
#define GPUCOMPILER_EL_HAS_rdivide
GPUCOMPILER_EL_BINARY_OP(rdivide, RdivideOp)
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_ldivide)) && \
    !defined(GPUCOMPILER_EL_HAS_ldivide)
#define GPUCOMPILER_EL_HAS_ldivide
GPUCOMPILER_EL_BINARY_OP(ldivide, LdivideOp)
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_power)) && \
    !defined(GPUCOMPILER_EL_HAS_power)
#define GPUCOMPILER_EL_HAS_power
GPUCOMPILER_EL_BINARY_OP(power, PowerOp)
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_mod)) && \
    !defined(GPUCOMPILER_EL_HAS_mod)
#define GPUCOMPILER_EL_HAS_mod
GPUCOMPILER_EL_BINARY_OP(mod, ModOp)
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_rem)) && \
    !defined(GPUCOMPILER_EL_HAS_rem)
#define GPUCOMPILER_EL_HAS_rem
GPUCOMPILER_EL_BINARY_OP(rem, RemOp)
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_extreme)) && \
    !defined(GPUCOMPILER_EL_HAS_extreme_fn)
#define GPUCOMPILER_EL_HAS_extreme_fn
GPUCOMPILER_EL_BINARY_OP(max, ExtremeOp<true>)
GPUCOMPILER_EL_BINARY_OP(min, ExtremeOp<false>)
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_atan2)) && \
    !defined(GPUCOMPILER_EL_HAS_atan2)
#define GPUCOMPILER_EL_HAS_atan2
GPUCOMPILER_EL_BINARY_OP(atan2, Atan2Op)
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_hypot)) && \
    !defined(GPUCOMPILER_EL_HAS_hypot)
#define GPUCOMPILER_EL_HAS_hypot
GPUCOMPILER_EL_BINARY_OP(hypot, HypotOp)
#endif

#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_uminus)) && \
    !defined(GPUCOMPILER_EL_HAS_uminus)
#define GPUCOMPILER_EL_HAS_uminus
GPUCOMPILER_EL_UNARY_OP(uminus, UminusOp)
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_uplus)) && \
    !defined(GPUCOMPILER_EL_HAS_uplus)
#define GPUCOMPILER_EL_HAS_uplus
GPUCOMPILER_EL_UNARY_OP(uplus, UplusOp)
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_abs)) && \
    !defined(GPUCOMPILER_EL_HAS_abs)
#define GPUCOMPILER_EL_HAS_abs
GPUCOMPILER_EL_UNARY_OP(abs, AbsOp)
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_sign)) && \
    !defined(GPUCOMPILER_EL_HAS_sign)
#define GPUCOMPILER_EL_HAS_sign
GPUCOMPILER_EL_UNARY_OP(sign, SignOp)
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_sqrt)) && \
    !defined(GPUCOMPILER_EL_HAS_sqrt)
#define GPUCOMPILER_EL_HAS_sqrt
GPUCOMPILER_EL_UNARY_OP(sqrt, SqrtOp)
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_exp)) && \
    !defined(GPUCOMPILER_EL_HAS_exp)
#define GPUCOMPILER_EL_HAS_exp
GPUCOMPILER_EL_UNARY_OP(exp, ExpOp)
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_log)) && \
    !defined(GPUCOMPILER_EL_HAS_log)
#define GPUCOMPILER_EL_HAS_log
GPUCOMPILER_EL_UNARY_OP(log, LogOp)
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_logbase)) && \
    !defined(GPUCOMPILER_EL_HAS_logbase_fn)
#define GPUCOMPILER_EL_HAS_logbase_fn
GPUCOMPILER_EL_UNARY_OP(log2, LogBaseOp<false>)
GPUCOMPILER_EL_UNARY_OP(log10, LogBaseOp<true>)
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_sin)) && \
    !defined(GPUCOMPILER_EL_HAS_sin)
#define GPUCOMPILER_EL_HAS_sin
GPUCOMPILER_EL_UNARY_OP(sin, SinOp)
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_cos)) && \
    !defined(GPUCOMPILER_EL_HAS_cos)
#define GPUCOMPILER_EL_HAS_cos
GPUCOMPILER_EL_UNARY_OP(cos, CosOp)
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_tan)) && \
    !defined(GPUCOMPILER_EL_HAS_tan)
#define GPUCOMPILER_EL_HAS_tan
GPUCOMPILER_EL_UNARY_OP(tan, TanOp)
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_asin)) && \
    !defined(GPUCOMPILER_EL_HAS_asin)
#define GPUCOMPILER_EL_HAS_asin
GPUCOMPILER_EL_UNARY_OP(asin, AsinOp)
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_acos)) && \
    !defined(GPUCOMPILER_EL_HAS_acos)
#define GPUCOMPILER_EL_HAS_acos
GPUCOMPILER_EL_UNARY_OP(acos, AcosOp)
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_atan)) && \
    !defined(GPUCOMPILER_EL_HAS_atan)
#define GPUCOMPILER_EL_HAS_atan
GPUCOMPILER_EL_UNARY_OP(atan, AtanOp)
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_sinh)) && \
    !defined(GPUCOMPILER_EL_HAS_sinh)
#define GPUCOMPILER_EL_HAS_sinh
GPUCOMPILER_EL_UNARY_OP(sinh, SinhOp)
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_cosh)) && \
    !defined(GPUCOMPILER_EL_HAS_cosh)
#define GPUCOMPILER_EL_HAS_cosh
GPUCOMPILER_EL_UNARY_OP(cosh, CoshOp)
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_tanh)) && \
    !defined(GPUCOMPILER_EL_HAS_tanh)
#define GPUCOMPILER_EL_HAS_tanh
GPUCOMPILER_EL_UNARY_OP(tanh, TanhOp)
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_floor)) && \
    !defined(GPUCOMPILER_EL_HAS_floor)
#define GPUCOMPILER_EL_HAS_floor
GPUCOMPILER_EL_UNARY_OP(floor, FloorOp)
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_ceil)) && \
    !defined(GPUCOMPILER_EL_HAS_ceil)
#define GPUCOMPILER_EL_HAS_ceil
GPUCOMPILER_EL_UNARY_OP(ceil, CeilOp)
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_round)) && \
    !defined(GPUCOMPILER_EL_HAS_round)
#define GPUCOMPILER_EL_HAS_round
GPUCOMPILER_EL_UNARY_OP(round, RoundOp)
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_fix)) && \
    !defined(GPUCOMPILER_EL_HAS_fix)
#define GPUCOMPILER_EL_HAS_fix
GPUCOMPILER_EL_UNARY_OP(fix, FixOp)
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_real)) && \
    !defined(GPUCOMPILER_EL_HAS_real)
#define GPUCOMPILER_EL_HAS_real
GPUCOMPILER_EL_UNARY_OP(real, RealOp)
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_imag)) && \
    !defined(GPUCOMPILER_EL_HAS_imag)
#define GPUCOMPILER_EL_HAS_imag
GPUCOMPILER_EL_UNARY_OP(imag, ImagOp)
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_conj)) && \
    !defined(GPUCOMPILER_EL_HAS_conj)
#define GPUCOMPILER_EL_HAS_conj
GPUCOMPILER_EL_UNARY_OP(conj, ConjOp)
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_angle)) && \
    !defined(GPUCOMPILER_EL_HAS_angle)
#define GPUCOMPILER_EL_HAS_angle
GPUCOMPILER_EL_UNARY_OP(angle, AngleOp)
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_special)) && \
    !defined(GPUCOMPILER_EL_HAS_special_fn)
#define GPUCOMPILER_EL_HAS_special_fn
GPUCOMPILER_EL_UNARY_OP(gamma, GammaOp)
GPUCOMPILER_EL_UNARY_OP(gammaln, GammalnOp)
GPUCOMPILER_EL_UNARY_OP(erf, ErfOp)
GPUCOMPILER_EL_UNARY_OP(erfc, ErfcOp)
GPUCOMPILER_EL_UNARY_OP(erfinv, ErfinvOp)
GPUCOMPILER_EL_UNARY_OP(erfcinv, ErfcinvOp)
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_elementary)) && \
    !defined(GPUCOMPILER_EL_HAS_elementary_fn)
#define GPUCOMPILER_EL_HAS_elementary_fn
GPUCOMPILER_EL_UNARY_OP(log1p, Log1pOp)
GPUCOMPILER_EL_UNARY_OP(expm1, Expm1Op)
GPUCOMPILER_EL_UNARY_OP(asinh, AsinhOp)
GPUCOMPILER_EL_UNARY_OP(acosh, AcoshOp)
GPUCOMPILER_EL_UNARY_OP(atanh, AtanhOp)
GPUCOMPILER_EL_UNARY_OP(cbrt, CbrtOp)
#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_bits)) && \
    !defined(GPUCOMPILER_EL_HAS_bits_fn)
#define GPUCOMPILER_EL_HAS_bits_fn
GPUCOMPILER_EL_BINARY_OP(bitand_, BitsOp<0>)
GPUCOMPILER_EL_BINARY_OP(bitor_, BitsOp<1>)
GPUCOMPILER_EL_BINARY_OP(bitxor, BitsOp<2>)
GPUCOMPILER_EL_BINARY_OP(bitshift, BitShiftOp)
#endif
#undef GPUCOMPILER_EL_BINARY_OP
#undef GPUCOMPILER_EL_UNARY_OP

#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_compare)) && \
    !defined(GPUCOMPILER_EL_HAS_compare)
#define GPUCOMPILER_EL_HAS_compare
// Comparisons: complex values compare by their real parts, except for equality.
template <class A, class B>
GPUCOMPILER_EL_FN bool equal(const Plain<A>& a, const Plain<B>& b) {
  if constexpr (Arg<A>::complex || Arg<B>::complex) {
    const Cx<double> x = toCx<double>(a), y = toCx<double>(b);
    return x.re == y.re && x.im == y.im;
  } else {
    return order<A, B>(a, b) == 0;
  }
}
#define GPUCOMPILER_EL_COMPARISON(name, test)               \
  struct name##_fn {                                        \
    template <class A, class B>                             \
    GPUCOMPILER_EL_FN bool operator()(A&& a, B&& b) const { \
      const int o = order<A, B>(a, b);                      \
      return test;                                          \
    }                                                       \
  };                                                        \
  GPUCOMPILER_EL_OBJECT name##_fn name{};
GPUCOMPILER_EL_COMPARISON(lt, o == -1)
GPUCOMPILER_EL_COMPARISON(le, o == -1 || o == 0)
GPUCOMPILER_EL_COMPARISON(gt, o == 1)
GPUCOMPILER_EL_COMPARISON(ge, o == 1 || o == 0)
#undef GPUCOMPILER_EL_COMPARISON
struct eq_fn {
  template <class A, class B>
  GPUCOMPILER_EL_FN bool operator()(A&& a, B&& b) const {
    return equal<A, B>(a, b);
  }
};
GPUCOMPILER_EL_OBJECT eq_fn eq{};
struct ne_fn {
  template <class A, class B>
  GPUCOMPILER_EL_FN bool operator()(A&& a, B&& b) const {
    return !equal<A, B>(a, b);
  }
};
GPUCOMPILER_EL_OBJECT ne_fn ne{};

#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_logical)) && \
    !defined(GPUCOMPILER_EL_HAS_logical)
#define GPUCOMPILER_EL_HAS_logical
// Logical operations: any value other than zero is true. The names and, or, not and xor are
// reserved in C++, so the kernels call them with a trailing underscore. And and or take both
// truths without a branch, which a loop over random truths would mispredict half the time.
struct and_fn {
  template <class A, class B>
  GPUCOMPILER_EL_FN bool operator()(A&& a, B&& b) const {
    const bool x = truth(a);
    const bool y = truth(b);
    return x & y;
  }
};
GPUCOMPILER_EL_OBJECT and_fn and_{};
struct or_fn {
  template <class A, class B>
  GPUCOMPILER_EL_FN bool operator()(A&& a, B&& b) const {
    const bool x = truth(a);
    const bool y = truth(b);
    return x | y;
  }
};
GPUCOMPILER_EL_OBJECT or_fn or_{};
struct xor_fn {
  template <class A, class B>
  GPUCOMPILER_EL_FN bool operator()(A&& a, B&& b) const {
    return truth(a) != truth(b);
  }
};
GPUCOMPILER_EL_OBJECT xor_fn xor_{};
struct not_fn {
  template <class A>
  GPUCOMPILER_EL_FN bool operator()(A&& a) const {
    return !truth(a);
  }
};
GPUCOMPILER_EL_OBJECT not_fn not_{};

#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_tests)) && \
    !defined(GPUCOMPILER_EL_HAS_tests)
#define GPUCOMPILER_EL_HAS_tests
// Tests of floating-point values; an integer or logical value is always finite.
template <int Which>  // 0 isnan, 1 isinf, 2 isfinite, 3 signbit (of real values only)
struct test_fn {
  template <class A>
  GPUCOMPILER_EL_FN bool operator()(A&& a) const {
    using T = Plain<A>;
    if constexpr (Which == 3) {
      static_assert(!Elem<T>::complex, "gpucompiler elements: signbit takes no complex values");
      using V = typename Elem<T>::Value;
      if constexpr (Arg<A>::integral && static_cast<V>(-1) < static_cast<V>(0)) {
        return Elem<T>::re(a) < 0;
      } else if constexpr (Arg<A>::integral) {
        return false;
      } else {
        return Math::signbit(toF<double>(a));
      }
    } else if constexpr (Arg<A>::integral) {
      return Which == 2;
    } else if constexpr (Elem<T>::complex) {
      const double re = static_cast<double>(Elem<T>::re(a)),
                   im = static_cast<double>(Elem<T>::im(a));
      if (Which == 0) return Math::isnan(re) || Math::isnan(im);
      if (Which == 1) return Math::isinf(re) || Math::isinf(im);
      return Math::isfinite(re) && Math::isfinite(im);
    } else {
      const double x = toF<double>(a);
      return Which == 0 ? Math::isnan(x) : (Which == 1 ? Math::isinf(x) : Math::isfinite(x));
    }
  }
};
GPUCOMPILER_EL_OBJECT test_fn<0> isnan{};
GPUCOMPILER_EL_OBJECT test_fn<1> isinf{};
GPUCOMPILER_EL_OBJECT test_fn<2> isfinite{};
GPUCOMPILER_EL_OBJECT test_fn<3> signbit{};

#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_complex)) && \
    !defined(GPUCOMPILER_EL_HAS_complex)
#define GPUCOMPILER_EL_HAS_complex
// complex(x): a real value becomes complex with a zero imaginary part, a complex value real by
// keeping its real part; complex(a, b) makes a complex value of two real parts. A logical value
// has no complex form and stays as it is.
struct complex_fn {
  template <class A>
  GPUCOMPILER_EL_FN auto operator()(A&& x) const {
    using PA = Arg<A>;
    using T = Plain<A>;
    if constexpr (PA::complex) {
      return Elem<T>::re(x);
    } else if constexpr (PA::code == kLogical) {
      return x;
    } else {
      using R = typename ComplexOf<PA::code>::type;
      using F = typename Elem<R>::Real;
      return Elem<R>::make(toF<F>(x), F(0));
    }
  }
  template <class A, class B>
  GPUCOMPILER_EL_FN auto operator()(A&& re, B&& im) const {
    static_assert(!Arg<A>::complex && !Arg<B>::complex,
                  "gpucompiler elements: complex(a, b) takes two real values");
    using R = typename ComplexOf<ArithClass<Arg<A>::code, Arg<B>::code>::value>::type;
    using F = typename Elem<R>::Real;
    return Elem<R>::make(toF<F>(re), toF<F>(im));
  }
};
GPUCOMPILER_EL_OBJECT complex_fn complex{};

#endif
#if (defined(GPUCOMPILER_EL_ALL_PARTS) || defined(GPUCOMPILER_KERNEL_NEEDS_convert)) && \
    !defined(GPUCOMPILER_EL_HAS_convert)
#define GPUCOMPILER_EL_HAS_convert
// convert<T>(x): the class conversion of a "cast". To an integer class it rounds halves away
// from zero and saturates, NaN giving 0; to logical any value other than zero is true; complex
// values convert part by part.
template <class T, class A>
GPUCOMPILER_EL_FN T convert(A&& x) {
  using E = Elem<T>;
  if constexpr (E::code == kLogical) {
    return truth(x);
  } else if constexpr (E::complex) {
    using F = typename E::Real;
    const Cx<F> z = toCx<F>(x);
    return E::make(z.re, z.im);
  } else if constexpr (isInteger(E::code)) {
    if constexpr (Arg<A>::integral) {
      return E::make(IntOps<E::code>::fromValue(Elem<Plain<A>>::re(x)));
    } else {
      return E::make(IntOps<E::code>::fromDouble(toF<double>(x)));
    }
  } else {
    return static_cast<T>(Elem<Plain<A>>::re(x));
  }
}

#endif
GPUCOMPILER_EL_LOCAL_END
}  // namespace gpucompiler_elements
