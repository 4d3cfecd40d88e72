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
#define GPUCOMPILER_EL_VECTOR_CLASS(T, C) \
  template <>                             \
  struct ComplexIntegerCode<T> {          \
    static constexpr int value = C;       \
  };
GPUCOMPILER_EL_VECTOR_CLASS(char2, kInt8)
GPUCOMPILER_EL_VECTOR_CLASS(uchar2, kUInt8)
GPUCOMPILER_EL_VECTOR_CLASS(short2, kInt16)
GPUCOMPILER_EL_VECTOR_CLASS(ushort2, kUInt16)
GPUCOMPILER_EL_VECTOR_CLASS(int2, kInt32)
GPUCOMPILER_EL_VECTOR_CLASS(uint2, kUInt32)
GPUCOMPILER_EL_VECTOR_CLASS(longlong2, kInt64)
GPUCOMPILER_EL_VECTOR_CLASS(ulonglong2, kUInt64)
#undef GPUCOMPILER_EL_VECTOR_CLASS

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
