// Reference element library, CUDA target, part 3: complex values as CUDA's double2 and float2
// (x the real part, y the imaginary part), and the constants inf and nan.
#ifndef GPUCOMPILER_ELEMENTS_CUDA_TYPES
#define GPUCOMPILER_ELEMENTS_CUDA_TYPES

namespace gpucompiler_elements {

template <class Z, class F, int C>
struct VectorComplexElem {
  static constexpr int code = C;
  static constexpr bool complex = true;
  using Real = F;
  __device__ static F re(const Z& z) { return z.x; }
  __device__ static F im(const Z& z) { return z.y; }
  __device__ static Z make(F re, F im) { return {re, im}; }
};
template <>
struct Elem<double2> : VectorComplexElem<double2, double, kDouble> {};
template <>
struct Elem<float2> : VectorComplexElem<float2, float, kSingle> {};
template <>
struct ComplexOf<kDouble> {
  using type = double2;
};
template <>
struct ComplexOf<kSingle> {
  using type = float2;
};

// The vector types of the integer classes, which the library has no complex values of.
template <>
struct ComplexIntegerCode<char2> {
  static constexpr int value = kInt8;
};
template <>
struct ComplexIntegerCode<uchar2> {
  static constexpr int value = kUInt8;
};
template <>
struct ComplexIntegerCode<short2> {
  static constexpr int value = kInt16;
};
template <>
struct ComplexIntegerCode<ushort2> {
  static constexpr int value = kUInt16;
};
template <>
struct ComplexIntegerCode<int2> {
  static constexpr int value = kInt32;
};
template <>
struct ComplexIntegerCode<uint2> {
  static constexpr int value = kUInt32;
};
template <>
struct ComplexIntegerCode<longlong2> {
  static constexpr int value = kInt64;
};
template <>
struct ComplexIntegerCode<ulonglong2> {
  static constexpr int value = kUInt64;
};

template <>
struct Elem<Infinity> {
  static constexpr int code = kDouble;
  static constexpr bool complex = false;
  using Value = double;
  __device__ static double re(Infinity x) { return x; }
};
template <>
struct Elem<NotANumber> {
  static constexpr int code = kDouble;
  static constexpr bool complex = false;
  using Value = double;
  __device__ static double re(NotANumber x) { return x; }
};

}  // namespace gpucompiler_elements

#endif
