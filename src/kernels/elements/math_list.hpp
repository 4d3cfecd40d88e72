// Reference element library, part 0, the same for C++ and CUDA: the real math functions the
// library calls, which each target part defines for double and single precision.
#ifndef GPUCOMPILER_ELEMENTS_MATH_LIST
#define GPUCOMPILER_ELEMENTS_MATH_LIST

// X(name) for every function of one argument, Y(name) for every function of two: first those
// that IEEE arithmetic defines exactly, then those each math library rounds in its own way, then
// the rounded functions the C++ kernels always take from the C library (no vector math variant).
// NOLINTBEGIN(cppcoreguidelines-macro-usage): lists that spell one declaration per name
#define GPUCOMPILER_EL_MATH_FUNCTIONS(X, Y) \
  GPUCOMPILER_EL_EXACT_MATH(X, Y)           \
  GPUCOMPILER_EL_ROUNDED_MATH(X, Y)         \
  GPUCOMPILER_EL_LIBRARY_MATH(X, Y)
#define GPUCOMPILER_EL_EXACT_MATH(X, Y) \
  X(sqrt)                               \
  X(floor)                              \
  X(ceil)                               \
  X(round)                              \
  X(trunc)                              \
  X(fabs)                               \
  Y(fmod)                               \
  Y(copysign)
#define GPUCOMPILER_EL_ROUNDED_MATH(X, Y) \
  X(exp)                                  \
  X(log)                                  \
  X(log2)                                 \
  X(log10)                                \
  X(sin)                                  \
  X(cos)                                  \
  X(tan)                                  \
  X(asin)                                 \
  X(acos)                                 \
  X(atan)                                 \
  X(sinh)                                 \
  X(cosh)                                 \
  X(tanh)                                 \
  Y(atan2)                                \
  Y(hypot)                                \
  Y(pow)
// lgamma is not in the list: the C library's lgamma writes the global signgam, so each target
// part defines Math::lgamma by its own thread-safe form.
#define GPUCOMPILER_EL_LIBRARY_MATH(X, Y) \
  X(tgamma)                               \
  X(erf)                                  \
  X(erfc)                                 \
  X(log1p)                                \
  X(expm1)                                \
  X(asinh)                                \
  X(acosh)                                \
  X(atanh)                                \
  X(cbrt)
// NOLINTEND(cppcoreguidelines-macro-usage)

#endif
