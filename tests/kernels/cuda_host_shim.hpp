// Lets the host compiler compile CUDA kernel texts as C++, so that they run without a GPU: the
// execution-space words are empty, the vector types are plain structs with CUDA's layout, the
// device math functions are the C library's, and the grid is a set of globals that a caller sets
// before it calls the kernel once per "thread".
#pragma once

#include <math.h>
#include <stddef.h>
#include <string.h>

#define __global__
#define __device__
#define __host__

struct ShimDim3 {
  unsigned int x = 1, y = 1, z = 1;
};
inline ShimDim3 blockIdx, threadIdx, blockDim, gridDim;

struct alignas(16) double2 {
  double x, y;
};
struct alignas(8) float2 {
  float x, y;
};
struct char2 {
  signed char x, y;
};
struct uchar2 {
  unsigned char x, y;
};
struct short2 {
  short x, y;
};
struct ushort2 {
  unsigned short x, y;
};
struct int2 {
  int x, y;
};
struct uint2 {
  unsigned int x, y;
};
struct alignas(16) longlong2 {
  long long x, y;
};
struct alignas(16) ulonglong2 {
  unsigned long long x, y;
};

inline double __longlong_as_double(long long bits) {
  double value;
  memcpy(&value, &bits, sizeof value);
  return value;
}

inline long long __double_as_longlong(double value) {
  long long bits;
  memcpy(&bits, &value, sizeof bits);
  return bits;
}

inline long long __mul64hi(long long a, long long b) {
  return static_cast<long long>((static_cast<__int128>(a) * b) >> 64);
}
inline unsigned long long __umul64hi(unsigned long long a, unsigned long long b) {
  return static_cast<unsigned long long>((static_cast<unsigned __int128>(a) * b) >> 64);
}

// Products rounded to their precision: the host compiler does not fuse them here.
inline double __dmul_rn(double x, double y) { return x * y; }
inline float __fmul_rn(float x, float y) { return x * y; }
