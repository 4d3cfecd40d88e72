// The CUDA text of the functions of write_functions, compiled here as host C++ with a prelude that
// empties __device__ and supplies the vector types, run and held against the values that the C++
// text gives.
#include <algorithm>
#include <cmath>
#include <complex>
#include <iomanip>
#include <iterator>
#include <limits>

#include <gtest/gtest.h>

#include "cuda_prelude.hpp"
// Written at build time by write_functions.
#include "functions.cu"

namespace {

using ComplexDouble = double2;
using ComplexSingle = float2;

std::complex<double> toStd(ComplexDouble z) { return {z.x, z.y}; }
std::complex<float> toStd(ComplexSingle z) { return {z.x, z.y}; }

}  // namespace

#define CHECK_SUITE GeneratedCudaOnHost
#define GENERATED(name) generated::name::aggregateClosureKernel
#include "value_checks.inc"
