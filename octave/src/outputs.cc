#include "outputs.h"

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

#include <octave/ov-complex.h>
#include <octave/ov-cx-mat.h>
#include <octave/ov-flt-complex.h>
#include <octave/ov-flt-cx-mat.h>

namespace gpufuse {

namespace {

// Large outputs in huge pages where the system gives them on request: the kernel's threads then
// fault in a five-hundredth of the pages (x - mean (x) at 10^7, octave/bench). Only advice: the
// values are the same either way.
void adviseHugePages(void* data, std::size_t bytes) {
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  if (bytes < 2 * kHuge) return;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHuge - 1);
  if (end > begin) {
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
}

// The array of the class over memory nothing has touched yet, so that the kernel's threads
// fault its pages in, in parallel: Octave's own constructors fill every element first, on one
// thread, which costs more than the kernel. The array owns the memory from the start.
template <class A>
void* fresh(OutputArray& out, const dim_vector& dims) {
  using T = typename A::element_type;
  std::allocator<T> allocator;
  const auto n = static_cast<std::size_t>(dims.safe_numel());
  T* data = allocator.allocate(n);
  adviseHugePages(data, n * sizeof(T));
  {
    const Array<T> owner = [&] {
      try {
        return Array<T>(data, dims);
      } catch (...) {
        allocator.deallocate(data, n);
        throw;
      }
    }();
    out.emplace<A>(owner);
  }  // the variant's array is now the only owner
  return std::get<A>(out).fortran_vec();
}

}  // namespace

void* allocate(OutputArray& out, Cls cls, bool complex, const dim_vector& dims) {
  switch (cls) {
    case Cls::kDouble:
      return complex ? fresh<ComplexNDArray>(out, dims) : fresh<NDArray>(out, dims);
    case Cls::kSingle:
      return complex ? fresh<FloatComplexNDArray>(out, dims) : fresh<FloatNDArray>(out, dims);
    case Cls::kLogical:
      return fresh<boolNDArray>(out, dims);
    case Cls::kChar:
      return fresh<charNDArray>(out, dims);
    case Cls::kInt8:
      return fresh<int8NDArray>(out, dims);
    case Cls::kUInt8:
      return fresh<uint8NDArray>(out, dims);
    case Cls::kInt16:
      return fresh<int16NDArray>(out, dims);
    case Cls::kUInt16:
      return fresh<uint16NDArray>(out, dims);
    case Cls::kInt32:
      return fresh<int32NDArray>(out, dims);
    case Cls::kUInt32:
      return fresh<uint32NDArray>(out, dims);
    case Cls::kInt64:
      return fresh<int64NDArray>(out, dims);
    case Cls::kUInt64:
      return fresh<uint64NDArray>(out, dims);
  }
  return nullptr;
}

octave_value valueOf(OutputArray& out, bool keepComplex) {
  if (keepComplex) {
    if (auto* z = std::get_if<ComplexNDArray>(&out)) {
      if (z->numel() == 1) return octave_value(new octave_complex((*z)(0)));
      return octave_value(new octave_complex_matrix(*z));
    }
    if (auto* z = std::get_if<FloatComplexNDArray>(&out)) {
      if (z->numel() == 1) return octave_value(new octave_float_complex((*z)(0)));
      return octave_value(new octave_float_complex_matrix(*z));
    }
  }
  if (auto* c = std::get_if<charNDArray>(&out)) return octave_value(*c, '\'');
  return std::visit(
      [](auto& a) -> octave_value {
        if constexpr (std::is_same_v<std::decay_t<decltype(a)>, std::monostate>) {
          return octave_value();
        } else {
          return octave_value(a);
        }
      },
      out);
}

octave_value constantValue(const Node& n) {
  if (n.logical) return octave_value(n.re != 0);
  if (n.complex) return octave_value(new octave_complex(Complex(n.re, n.im)));
  return octave_value(n.re);
}

}  // namespace gpufuse
