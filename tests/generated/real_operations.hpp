// What both preludes give the generated text alike: the constants inf and nan, and the real
// operations over the built-in types. A prelude defines GENERATED_FUNCTION, the specifier of
// every operation (__device__ for CUDA, nothing for C++), before it includes this header.
//
// Whole-number constants stand in the text as integer literals ("3"), so every real operation
// converts both arguments to their common type before it computes.
#pragma once

#include <limits>
#include <type_traits>

#if !defined(GENERATED_FUNCTION)
#error "define GENERATED_FUNCTION before including real_operations.hpp"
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
GENERATED_FUNCTION Common<A, B> plus(A a, B b) {
  return static_cast<Common<A, B>>(a) + static_cast<Common<A, B>>(b);
}

template <class A, class B>
GENERATED_FUNCTION Common<A, B> minus(A a, B b) {
  return static_cast<Common<A, B>>(a) - static_cast<Common<A, B>>(b);
}

template <class A, class B>
GENERATED_FUNCTION Common<A, B> times(A a, B b) {
  return static_cast<Common<A, B>>(a) * static_cast<Common<A, B>>(b);
}

template <class A, class B>
GENERATED_FUNCTION Common<A, B> divide(A a, B b) {
  return static_cast<Common<A, B>>(a) / static_cast<Common<A, B>>(b);
}

// Left to right: sum(a, b, c) is plus(plus(a, b), c).
template <class A>
GENERATED_FUNCTION A sum(A a) {
  return a;
}
template <class A, class B, class... Rest>
GENERATED_FUNCTION auto sum(A a, B b, Rest... rest) {
  return sum(plus(a, b), rest...);
}

GENERATED_FUNCTION inline double pi() { return 3.141592653589793; }
