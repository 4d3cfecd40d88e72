// The operations that the generated C++ text calls, for the checkers: element-wise arithmetic on
// real values of the built-in types (real_operations.hpp) and on std::complex, and the complexity
// conversion.
#pragma once

#include <complex>

#define GENERATED_FUNCTION
#include "real_operations.hpp"

// A real value becomes complex with a zero imaginary part; a whole-number constant is a double.
inline std::complex<double> complex(double value) { return {value, 0.0}; }
inline std::complex<float> complex(float value) { return {value, 0.0f}; }
inline std::complex<double> complex(int value) { return {static_cast<double>(value), 0.0}; }
// A complex value becomes real by keeping its real part.
template <class T>
T complex(std::complex<T> value) {
  return value.real();
}
