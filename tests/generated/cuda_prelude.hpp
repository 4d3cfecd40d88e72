// The operations that the generated CUDA text calls, for the checkers, compiled either by nvcc
// for the device or by the host compiler as plain C++. On the host, __device__ is empty and the
// two vector types the text uses are plain structs with the layout of CUDA's.
//
// Whole-number constants stand in the text as integer literals ("3"), so every real operation
// converts both arguments to their common type before it computes.
#pragma once

#include <limits>
#include <type_traits>

#if !defined(__CUDACC__)
#define __device__
struct double2 {
  double x, y;
};
struct float2 {
  float x, y;
};
inline double2 make_double2(double x, double y) { return {x, y}; }
inline float2 make_float2(float x, float y) { return {x, y}; }
#endif

namespace generated {
// Non-finite constants stand in the text as the bare words inf and nan. They live next to the
// generated functions because the C library already declares a function ::nan.
inline constexpr double inf = std::numeric_limits<double>::infinity();
inline constexpr double nan = std::numeric_limits<double>::quiet_NaN();
}  // namespace generated

template <class A, class B>
using Common = std::common_type_t<A, B>;

template <class A, class B>
__device__ Common<A, B> plus(A a, B b) {
  return static_cast<Common<A, B>>(a) + static_cast<Common<A, B>>(b);
}

template <class A, class B>
__device__ Common<A, B> minus(A a, B b) {
  return static_cast<Common<A, B>>(a) - static_cast<Common<A, B>>(b);
}

template <class A, class B>
__device__ Common<A, B> times(A a, B b) {
  return static_cast<Common<A, B>>(a) * static_cast<Common<A, B>>(b);
}

template <class A, class B>
__device__ Common<A, B> divide(A a, B b) {
  return static_cast<Common<A, B>>(a) / static_cast<Common<A, B>>(b);
}

__device__ inline double2 plus(double2 a, double2 b) { return make_double2(a.x + b.x, a.y + b.y); }
__device__ inline float2 plus(float2 a, float2 b) { return make_float2(a.x + b.x, a.y + b.y); }
__device__ inline double2 minus(double2 a, double2 b) { return make_double2(a.x - b.x, a.y - b.y); }
__device__ inline float2 minus(float2 a, float2 b) { return make_float2(a.x - b.x, a.y - b.y); }
__device__ inline double2 times(double2 a, double2 b) {
  return make_double2(a.x * b.x - a.y * b.y, a.x * b.y + a.y * b.x);
}
__device__ inline float2 times(float2 a, float2 b) {
  return make_float2(a.x * b.x - a.y * b.y, a.x * b.y + a.y * b.x);
}

// Left to right: sum(a, b, c) is plus(plus(a, b), c).
template <class A>
__device__ A sum(A a) {
  return a;
}
template <class A, class B, class... Rest>
__device__ auto sum(A a, B b, Rest... rest) {
  return sum(plus(a, b), rest...);
}

__device__ inline double pi() { return 3.141592653589793; }

// A real value becomes complex with a zero imaginary part; a whole-number constant is a double.
__device__ inline double2 complex(double value) { return make_double2(value, 0.0); }
__device__ inline float2 complex(float value) { return make_float2(value, 0.0f); }
__device__ inline double2 complex(int value) {
  return make_double2(static_cast<double>(value), 0.0);
}
// A complex value becomes real by keeping its real part.
__device__ inline double complex(double2 value) { return value.x; }
__device__ inline float complex(float2 value) { return value.x; }
