// The operations that the generated C++ text calls, for the checkers: element-wise arithmetic on
// real values of the built-in types and on std::complex, and the complexity conversion.
//
// Whole-number constants stand in the text as integer literals ("3"), so every operation
// converts both arguments to their common type before it computes.
#pragma once

#include <complex>
#include <limits>
#include <type_traits>

namespace generated {
// Non-finite constants stand in the text as the bare words inf and nan. They live next to the
// generated functions because the C library already declares a function ::nan.
inline constexpr double inf = std::numeric_limits<double>::infinity();
inline constexpr double nan = std::numeric_limits<double>::quiet_NaN();
}  // namespace generated

template <class A, class B>
using Common = std::common_type_t<A, B>;

template <class A, class B>
Common<A, B> plus(A a, B b) {
  return static_cast<Common<A, B>>(a) + static_cast<Common<A, B>>(b);
}

template <class A, class B>
Common<A, B> minus(A a, B b) {
  return static_cast<Common<A, B>>(a) - static_cast<Common<A, B>>(b);
}

template <class A, class B>
Common<A, B> times(A a, B b) {
  return static_cast<Common<A, B>>(a) * static_cast<Common<A, B>>(b);
}

template <class A, class B>
Common<A, B> divide(A a, B b) {
  return static_cast<Common<A, B>>(a) / static_cast<Common<A, B>>(b);
}

// Left to right: sum(a, b, c) is plus(plus(a, b), c).
template <class A>
A sum(A a) {
  return a;
}
template <class A, class B, class... Rest>
auto sum(A a, B b, Rest... rest) {
  return sum(plus(a, b), rest...);
}

inline double pi() { return 3.141592653589793; }

// A real value becomes complex with a zero imaginary part; a whole-number constant is a double.
inline std::complex<double> complex(double value) { return {value, 0.0}; }
inline std::complex<float> complex(float value) { return {value, 0.0f}; }
inline std::complex<double> complex(int value) { return {static_cast<double>(value), 0.0}; }
// A complex value becomes real by keeping its real part.
template <class T>
T complex(std::complex<T> value) {
  return value.real();
}
