// The loops the fused kernels are held against, as a host would write them by hand. Compiled
// with -O2 like the kernels, in a translation unit of their own.
#pragma once

#include <complex>
#include <cstddef>

namespace benchhand {

// out = exp(x) .* y + 2
void expTimesPlusTwo(std::size_t n, double* out, const double* x, const double* y);

// out = x .* y + 1.5
void complexTimesPlusOneAndHalf(std::size_t n, std::complex<double>* out,
                                const std::complex<double>* x, const std::complex<double>* y);

// out = sin(x) .* y, with the C library's complex sine
void complexSinTimes(std::size_t n, std::complex<double>* out, const std::complex<double>* x,
                     const std::complex<double>* y);

}  // namespace benchhand
