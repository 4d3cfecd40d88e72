// Reference element library, C++ target, part 1: the function decorations and the real math
// functions. The library is embedded as text into every C++ kernel; GCC and Clang get the math
// functions as builtins, so a real-valued kernel includes no standard header.
#ifndef GPUCOMPILER_ELEMENTS_CPP_MATH
#define GPUCOMPILER_ELEMENTS_CPP_MATH

#define GPUCOMPILER_EL_FN inline
#define GPUCOMPILER_EL_OBJECT [[maybe_unused]] constexpr
#define GPUCOMPILER_EL_CONSTEXPR constexpr
// Everything has internal linkage: a kernel's calls stay direct under -fPIC, and two kernels of
// different libraries loaded into one process cannot take each other's definitions.
#define GPUCOMPILER_EL_LOCAL_BEGIN namespace {
#define GPUCOMPILER_EL_LOCAL_END }

// The C library's thread-safe log |gamma(x)|, which gives the sign of gamma(x) beside it; the
// same declarations as the C library's header.
extern "C" double lgamma_r(double, int*) noexcept;
extern "C" float lgammaf_r(float, int*) noexcept;

#if defined(__GNUC__)
#define GPUCOMPILER_EL_M(name) __builtin_##name
#define GPUCOMPILER_EL_MF(name) __builtin_##name##f
#else
#include <cmath>
#define GPUCOMPILER_EL_M(name) std::name
#define GPUCOMPILER_EL_MF(name) std::name
#endif
namespace gpucompiler_elements {
namespace {

// A constant argument of a function the math library rounds, hidden from the compiler, which
// would evaluate such a call while compiling, correctly rounded, where the run-time library that
// computes every other argument may differ in the last place. Other arguments pass untouched.
template <class F>
inline F atRunTime(F x) {
#if defined(__GNUC__)
  if (__builtin_constant_p(x)) __asm__("" : "+m"(x));
#endif
  return x;
}

// The rounded functions as the builtins, for double and float. Where cpp_vector_math.hpp has
// declared the vector math library's function of a name, for the kernel's first translation
// unit, that one is taken instead: as a function that is not a template it outranks these.
namespace rounded {
#define GPUCOMPILER_EL_UNARY(name)              \
  template <class T>                            \
  T name(T x) {                                 \
    if constexpr (sizeof(T) == sizeof(float)) { \
      return GPUCOMPILER_EL_MF(name)(x);        \
    } else {                                    \
      return GPUCOMPILER_EL_M(name)(x);         \
    }                                           \
  }
#define GPUCOMPILER_EL_BINARY(name)             \
  template <class T>                            \
  T name(T x, T y) {                            \
    if constexpr (sizeof(T) == sizeof(float)) { \
      return GPUCOMPILER_EL_MF(name)(x, y);     \
    } else {                                    \
      return GPUCOMPILER_EL_M(name)(x, y);      \
    }                                           \
  }
GPUCOMPILER_EL_ROUNDED_MATH(GPUCOMPILER_EL_UNARY, GPUCOMPILER_EL_BINARY)
GPUCOMPILER_EL_LIBRARY_MATH(GPUCOMPILER_EL_UNARY, GPUCOMPILER_EL_BINARY)
#undef GPUCOMPILER_EL_UNARY
#undef GPUCOMPILER_EL_BINARY
}  // namespace rounded

// The math functions for double and single precision, under one name per function.
struct Math {
#define GPUCOMPILER_EL_UNARY(name)                                   \
  static double name(double x) { return GPUCOMPILER_EL_M(name)(x); } \
  static float name(float x) { return GPUCOMPILER_EL_MF(name)(x); }
#define GPUCOMPILER_EL_BINARY(name)                                               \
  static double name(double x, double y) { return GPUCOMPILER_EL_M(name)(x, y); } \
  static float name(float x, float y) { return GPUCOMPILER_EL_MF(name)(x, y); }
  GPUCOMPILER_EL_EXACT_MATH(GPUCOMPILER_EL_UNARY, GPUCOMPILER_EL_BINARY)
#undef GPUCOMPILER_EL_UNARY
#undef GPUCOMPILER_EL_BINARY
#define GPUCOMPILER_EL_UNARY(name)                                     \
  static double name(double x) { return rounded::name(atRunTime(x)); } \
  static float name(float x) { return rounded::name(atRunTime(x)); }
#define GPUCOMPILER_EL_BINARY(name)                                                            \
  static double name(double x, double y) { return rounded::name(atRunTime(x), atRunTime(y)); } \
  static float name(float x, float y) { return rounded::name(atRunTime(x), atRunTime(y)); }
  GPUCOMPILER_EL_ROUNDED_MATH(GPUCOMPILER_EL_UNARY, GPUCOMPILER_EL_BINARY)
  GPUCOMPILER_EL_LIBRARY_MATH(GPUCOMPILER_EL_UNARY, GPUCOMPILER_EL_BINARY)
#undef GPUCOMPILER_EL_UNARY
#undef GPUCOMPILER_EL_BINARY
  // log |gamma(x)|, as the C library's lgamma computes it.
  static double lgamma(double x) {
    int sign = 0;
    return ::lgamma_r(atRunTime(x), &sign);
  }
  static float lgamma(float x) {
    int sign = 0;
    return ::lgammaf_r(atRunTime(x), &sign);
  }
  // A product rounded before it is used: where the target has fused multiply-adds, GCC would
  // otherwise fuse it with the addition that follows (GCC 12's vectoriser does so for the two
  // parts of a complex value even under -ffp-contract=off). GCC 12's barrier keeps the product
  // a value of its own and the loop vectorised, where a volatile store would not.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
  static double product(double x, double y) { return __builtin_assoc_barrier(x * y); }
  static float product(float x, float y) { return __builtin_assoc_barrier(x * y); }
#else
#if defined(__FP_FAST_FMA)
  static double product(double x, double y) {
    volatile double p = x * y;
    return p;
  }
#else
  static double product(double x, double y) { return x * y; }
#endif
#if defined(__FP_FAST_FMAF)
  static float product(float x, float y) {
    volatile float p = x * y;
    return p;
  }
#else
  static float product(float x, float y) { return x * y; }
#endif
#endif
#if defined(__GNUC__)
  static bool isnan(double x) { return __builtin_isnan(x); }
  static bool isinf(double x) { return __builtin_isinf(x); }
  static bool isfinite(double x) { return __builtin_isfinite(x); }
  static bool signbit(double x) { return __builtin_signbit(x) != 0; }
  static constexpr double infinity() { return __builtin_inf(); }
  static constexpr double notANumber() { return __builtin_nan(""); }
#else
  static bool isnan(double x) { return std::isnan(x); }
  static bool isinf(double x) { return std::isinf(x); }
  static bool isfinite(double x) { return std::isfinite(x); }
  static bool signbit(double x) { return std::signbit(x); }
  static constexpr double infinity() { return HUGE_VAL; }
  static constexpr double notANumber() { return NAN; }
#endif
};

// Products of 64-bit values and whether they overflow: the compilers' built-ins where there are
// some, else the product checked by division.
struct Overflow {
#if defined(__GNUC__)
  template <class T>
  static bool mul(T a, T b, T& product) {
    return __builtin_mul_overflow(a, b, &product);
  }
#else
  static bool mul(long long a, long long b, long long& product) {
    product = static_cast<long long>(static_cast<unsigned long long>(a) *
                                     static_cast<unsigned long long>(b));
    return a != 0 && ((a == -1 && b == -9223372036854775807LL - 1) || product / a != b);
  }
  static bool mul(unsigned long long a, unsigned long long b, unsigned long long& product) {
    product = a * b;
    return a != 0 && product / a != b;
  }
#endif
};

// The constants the text writes as inf and nan (-inf is the negation of inf).
GPUCOMPILER_EL_OBJECT double inf = Math::infinity();
GPUCOMPILER_EL_OBJECT double nan = Math::notANumber();

}  // namespace
}  // namespace gpucompiler_elements

#endif
