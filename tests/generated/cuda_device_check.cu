// The CUDA text of the functions of write_functions with the device prelude, and one kernel per
// function so that nvcc generates the code of every one of them.
#include "cuda_prelude.hpp"
// Written at build time by write_functions.
#include "functions.cu"

namespace check {

using namespace generated;

__global__ void plusThree(double* out, const double* x) {
  plus_three::aggregateClosureKernel(out[0], x[0]);
}

__global__ void intPlusThree(double* out, const int* x) {
  int_plus_three::aggregateClosureKernel(out[0], x[0]);
}

__global__ void singleTimesTwoComplex(double2* out, const float* x) {
  single_times_two_complex::aggregateClosureKernel(out[0], x[0]);
}

__global__ void twoOutputs(double* out, const double* x) {
  two_outputs::aggregateClosureKernel(out[0], out[1], x[0], x[1]);
}

__global__ void reorderedOutputs(double* out, const double* x) {
  reordered_outputs::aggregateClosureKernel(out[0], out[1], x[0], x[1]);
}

__global__ void sharedNodes(double* out, const double* x) {
  shared_nodes::aggregateClosureKernel(out[0], out[1], x[0], x[1]);
}

__global__ void literals(double* out, const double* x) {
  generated::literals::aggregateClosureKernel(out[0], out[1], out[2], out[3], out[4], out[5],
                                              out[6], out[7], out[8], out[9], out[10], out[11],
                                              out[12], out[13], out[14], out[15], x[0]);
}

__global__ void negativeZero(double* out, const double* x) {
  negative_zero::aggregateClosureKernel(out[0], out[1], x[0]);
}

__global__ void mixedClasses(double* out, const bool* b, const unsigned char* u, const long long* i,
                             const float* s, const double* x) {
  mixed_classes::aggregateClosureKernel(out[0], b[0], u[0], i[0], s[0], x[0]);
}

__global__ void toSingle(float* out, const double* x) {
  to_single::aggregateClosureKernel(out[0], x[0]);
}

__global__ void toInt32(int* out, const double* x, const int* i) {
  to_int32::aggregateClosureKernel(out[0], x[0], i[0]);
}

__global__ void complexToReal(double* out, const double2* z, const double* x) {
  complex_to_real::aggregateClosureKernel(out[0], z[0], x[0]);
}

__global__ void complexTimes(double2* out, const double* x, const double2* z) {
  complex_times::aggregateClosureKernel(out[0], x[0], z[0]);
}

__global__ void complexSingle(float2* out, const float2* w) {
  complex_single::aggregateClosureKernel(out[0], w[0]);
}

__global__ void noData(double* out) { no_data::aggregateClosureKernel(out[0]); }

__global__ void noInputs(double* out, const double* x) {
  no_inputs::aggregateClosureKernel(out[0], x[0]);
}

__global__ void noOutputs(const double* x) { no_outputs::aggregateClosureKernel(x[0]); }

}  // namespace check
