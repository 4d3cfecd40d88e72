// Reference element library, CUDA target, part 1: the function decorations and the real math
// functions of CUDA's device library, which nvcc and NVRTC both provide without an include.
#ifndef GPUCOMPILER_ELEMENTS_CUDA_MATH
#define GPUCOMPILER_ELEMENTS_CUDA_MATH

#define GPUCOMPILER_EL_FN __device__ inline
#define GPUCOMPILER_EL_OBJECT [[maybe_unused]] __device__ constexpr
#define GPUCOMPILER_EL_CONSTEXPR __host__ __device__ constexpr
// Device functions never leave their module, and an unnamed namespace would make the compiler
// report every function a kernel does not call.
#define GPUCOMPILER_EL_LOCAL_BEGIN
#define GPUCOMPILER_EL_LOCAL_END

namespace gpucompiler_elements {

// The math functions for double and single precision, under one name per function.
struct Math {
#define GPUCOMPILER_EL_UNARY(name)                              \
  __device__ static double name(double x) { return ::name(x); } \
  __device__ static float name(float x) { return ::name##f(x); }
#define GPUCOMPILER_EL_BINARY(name)                                          \
  __device__ static double name(double x, double y) { return ::name(x, y); } \
  __device__ static float name(float x, float y) { return ::name##f(x, y); }
  GPUCOMPILER_EL_MATH_FUNCTIONS(GPUCOMPILER_EL_UNARY, GPUCOMPILER_EL_BINARY)
#undef GPUCOMPILER_EL_UNARY
#undef GPUCOMPILER_EL_BINARY
  // log |gamma(x)|; the device library keeps no global sign.
  __device__ static double lgamma(double x) { return ::lgamma(x); }
  __device__ static float lgamma(float x) { return ::lgammaf(x); }
  // A product rounded before it is used: the compilers fuse a product and an addition by default.
  __device__ static double product(double x, double y) { return __dmul_rn(x, y); }
  __device__ static float product(float x, float y) { return __fmul_rn(x, y); }
  __device__ static bool isnan(double x) { return ::isnan(x); }
  __device__ static bool isinf(double x) { return ::isinf(x); }
  __device__ static bool isfinite(double x) { return ::isfinite(x); }
  __device__ static bool signbit(double x) { return ::signbit(x); }
  // NVRTC has no constant expression for the infinity or a NaN; these read their bits.
  __device__ static double infinity() { return __longlong_as_double(0x7ff0000000000000LL); }
  __device__ static double notANumber() { return __longlong_as_double(0x7ff8000000000000LL); }
};

// Products of 64-bit values and whether they overflow: the high half of the 128-bit product is
// the sign extension of the low half exactly when the low half is the product.
struct Overflow {
  __device__ static bool mul(long long a, long long b, long long& product) {
    product = static_cast<long long>(static_cast<unsigned long long>(a) *
                                     static_cast<unsigned long long>(b));
    return __mul64hi(a, b) != (product < 0 ? -1LL : 0LL);
  }
  __device__ static bool mul(unsigned long long a, unsigned long long b,
                             unsigned long long& product) {
    product = a * b;
    return __umul64hi(a, b) != 0;
  }
};

// The constants the text writes as inf and nan: objects that read as those doubles, since a
// device variable of type double needs a constant initialiser. -inf is a double.
struct Infinity {
  __device__ operator double() const { return Math::infinity(); }
};
struct NotANumber {
  __device__ operator double() const { return Math::notANumber(); }
};
__device__ inline double operator-(Infinity) { return -Math::infinity(); }
GPUCOMPILER_EL_OBJECT Infinity inf{};
GPUCOMPILER_EL_OBJECT NotANumber nan{};

}  // namespace gpucompiler_elements

#endif
