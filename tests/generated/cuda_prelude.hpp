// The operations that the generated CUDA text calls, for the checkers, compiled either by nvcc
// for the device or by the host compiler as plain C++. On the host, __device__ is empty and the
// two vector types the text uses are plain structs with the layout of CUDA's. The real
// operations are those of real_operations.hpp.
#pragma once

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

#define GENERATED_FUNCTION __device__
#include "real_operations.hpp"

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

// A real value becomes complex with a zero imaginary part; a whole-number constant is a double.
__device__ inline double2 complex(double value) { return make_double2(value, 0.0); }
__device__ inline float2 complex(float value) { return make_float2(value, 0.0f); }
__device__ inline double2 complex(int value) {
  return make_double2(static_cast<double>(value), 0.0);
}
// A complex value becomes real by keeping its real part.
__device__ inline double complex(double2 value) { return value.x; }
__device__ inline float complex(float2 value) { return value.x; }
