// The C++ text of the functions of write_functions, compiled here with a prelude of the
// operations it calls, run and held against values computed directly.
#include <algorithm>
#include <cmath>
#include <complex>
#include <iomanip>
#include <iterator>
#include <limits>

#include <gtest/gtest.h>

#include "cpp_prelude.hpp"
// Written at build time by write_functions.
#include "functions.cpp"

namespace {

using ComplexDouble = std::complex<double>;
using ComplexSingle = std::complex<float>;

std::complex<double> toStd(ComplexDouble z) { return z; }
std::complex<float> toStd(ComplexSingle z) { return z; }

}  // namespace

#define CHECK_SUITE GeneratedCpp
#define GENERATED(name) generated::name::aggregateClosureFcn
#include "value_checks.inc"

namespace {

TEST(GeneratedCpp, ComplexSingleArgumentConvertedToComplexDouble) {
  for (std::complex<double> z : kComplexes) {
    for (std::complex<double> source : kComplexes) {
      const std::complex<float> w(static_cast<float>(source.real()),
                                  static_cast<float>(source.imag()));
      std::complex<double> out{-1, -1};
      GENERATED(complex_class_conversion)(out, w, z);  // w is first used by its conversion
      EXPECT_TRUE(same(z * std::complex<double>(w), out)) << "z = " << z << ", w = " << w;
    }
  }
}

}  // namespace
