// Reference element library, C++ target, part 3: complex values as std::complex. Included only
// when the kernel defines GPUCOMPILER_KERNEL_USES_COMPLEX, since <complex> costs a real-valued
// kernel most of its compile time; a later kernel in the same translation unit may still add it.
#if defined(GPUCOMPILER_KERNEL_USES_COMPLEX) && !defined(GPUCOMPILER_ELEMENTS_CPP_COMPLEX)
#define GPUCOMPILER_ELEMENTS_CPP_COMPLEX

#include <complex>

namespace gpucompiler_elements {
namespace {

template <class F, int C>
struct StdComplexElem {
  static constexpr int code = C;
  static constexpr bool complex = true;
  using Real = F;
  static constexpr F re(const std::complex<F>& z) { return z.real(); }
  static constexpr F im(const std::complex<F>& z) { return z.imag(); }
  static constexpr std::complex<F> make(F re, F im) { return {re, im}; }
};
template <>
struct Elem<std::complex<double>> : StdComplexElem<double, kDouble> {};
template <>
struct Elem<std::complex<float>> : StdComplexElem<float, kSingle> {};
template <class T>
struct ComplexIntegerCode<std::complex<T>> {
  static constexpr int value = Elem<T>::code;
};
template <>
struct ComplexOf<kDouble> {
  using type = std::complex<double>;
};
template <>
struct ComplexOf<kSingle> {
  using type = std::complex<float>;
};

}  // namespace
}  // namespace gpucompiler_elements

#endif
