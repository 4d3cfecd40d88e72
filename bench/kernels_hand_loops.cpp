/*
 * Serial loops that compute each element from the same index of x and y alone, so out may be x or
 * y itself, and n of 0 writes nothing.
 */
#include "kernels_hand_loops.hpp"

#include <cmath>

namespace benchhand {

void expTimesPlusTwo(std::size_t n, double* out, const double* x, const double* y) {
  for (std::size_t i = 0; i < n; ++i) out[i] = std::exp(x[i]) * y[i] + 2;
}

void complexTimesPlusOneAndHalf(std::size_t n, std::complex<double>* out,
                                const std::complex<double>* x, const std::complex<double>* y) {
  // The real 1.5 moves only the real part: (1+2i)(3+i) + 1.5 = 2.5+7i.
  for (std::size_t i = 0; i < n; ++i) out[i] = x[i] * y[i] + 1.5;
}

void complexSinTimes(std::size_t n, std::complex<double>* out, const std::complex<double>* x,
                     const std::complex<double>* y) {
  for (std::size_t i = 0; i < n; ++i) out[i] = std::sin(x[i]) * y[i];
}

}  // namespace benchhand
