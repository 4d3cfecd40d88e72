// Internal: the loops of loops.hpp as templates over the element library's functions, for the
// source files that instantiate them. A loop calls the library's function as a kernel's statement
// does: with its variables as lvalues of their types and a whole-number constant as an integer
// prvalue, so that each operand has the kind the library sees in the kernel.
//
// The sources are compiled twice: for any processor of the architecture (namespace baseline),
// and with GPUCOMPILER_INTERPRET_AVX2 defined for x86-64 processors with AVX2 (namespace avx2),
// where the loops alone are compiled for AVX2 and the functions they inline with them; nothing
// else, so that no function of either set stands in for the other's. Without FMA, no operation's
// rounding changes.
#pragma once

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "kernels/interpret/elements.hpp"
#include "kernels/interpret/loops.hpp"

#if defined(GPUCOMPILER_INTERPRET_AVX2)
#define GPUCOMPILER_INTERPRET_SET avx2
#define GPUCOMPILER_INTERPRET_LOOP __attribute__((target("avx2")))
#else
#define GPUCOMPILER_INTERPRET_SET baseline
#define GPUCOMPILER_INTERPRET_LOOP
#endif

namespace gpucompiler::kernels::detail::interpret::GPUCOMPILER_INTERPRET_SET {

namespace el = ::gpucompiler_elements;

using StoredTypes =
    std::tuple<bool, double, float, char, unsigned char, short, unsigned short, int, unsigned int,
               long long, unsigned long long, std::complex<double>, std::complex<float>, long long>;
template <int K>
using Stored = std::tuple_element_t<static_cast<std::size_t>(K), StoredTypes>;

// How a loop passes an operand of kind K to the library.
template <int K>
struct Operand {
  using Type = Stored<K>;
  using Passed = const Type&;  // a variable
  static const Type& at(const Type* p, std::size_t i) { return p[i]; }
};
template <>
struct Operand<kWhole> {
  using Type = long long;
  using Passed = long long;  // a constant of the text
  static long long at(const long long* p, std::size_t i) { return p[i]; }
};

// The type of an operation's function object, from the object: `FunctionOf<decltype(el::plus)>`.
template <class Object>
using FunctionOf = std::remove_const_t<Object>;

// The kind of a stored type, the first of the list that is the type.
template <class T, int K = 0>
constexpr Kind kindOf() {
  static_assert(K < kStoredKinds, "not a type of the element library's values");
  if constexpr (std::is_same_v<T, Stored<K>>) {
    return static_cast<Kind>(K);
  } else {
    return kindOf<T, K + 1>();
  }
}

// What the library knows of an operand of kind K: its class code, whether it is complex, and
// whether its class is an integer class.
template <int K>
struct Traits {
  using Arg = el::Arg<typename Operand<K>::Passed>;
  static constexpr int code = Arg::code;
  static constexpr bool complex = Arg::complex;
  static constexpr bool integer = el::isInteger(Arg::code) && !Arg::complex;
};

// Which operand kinds an operation takes without failing the library's static checks: two
// integer classes do not combine in arithmetic, an arithmetic result of an integer class has no
// complex form, some operations take no complex values, and complex(a, b) makes only double and
// single values.
enum class Takes { numbers, realNumbers, realParts, anything };
template <Takes T, int A, int B>
constexpr bool takes() {
  using PA = Traits<A>;
  using PB = Traits<B>;
  if constexpr (T == Takes::anything) {
    return true;
  } else if constexpr (T == Takes::realParts) {
    return !PA::complex && !PB::complex && !PA::integer && !PB::integer;
  } else {
    if (PA::integer && PB::integer && PA::code != PB::code) return false;
    if ((PA::integer || PB::integer) && (PA::complex || PB::complex)) return false;
    return T == Takes::numbers || (!PA::complex && !PB::complex);
  }
}

template <class Fn, int A, int B, Form F>
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the signature of every loop
GPUCOMPILER_INTERPRET_LOOP void binaryLoop(std::size_t n, void* out, const void* a, const void* b) {
  using R = decltype(Fn{}(std::declval<typename Operand<A>::Passed>(),
                          std::declval<typename Operand<B>::Passed>()));
  R* __restrict o = static_cast<R*>(out);
  const auto* __restrict x = static_cast<const Stored<A>*>(a);
  const auto* __restrict y = static_cast<const Stored<B>*>(b);
  const Fn fn{};
  if constexpr (F == Form::vectors) {
    for (std::size_t i = 0; i < n; ++i) o[i] = fn(Operand<A>::at(x, i), Operand<B>::at(y, i));
  } else if constexpr (F == Form::scalarSecond) {
    const Stored<B> s = y[0];
    for (std::size_t i = 0; i < n; ++i) o[i] = fn(Operand<A>::at(x, i), Operand<B>::at(&s, 0));
  } else {
    const Stored<A> s = x[0];
    for (std::size_t i = 0; i < n; ++i) o[i] = fn(Operand<A>::at(&s, 0), Operand<B>::at(y, i));
  }
}

// A loop for a form where the scalar operand is a double, a whole constant or of the other
// operand's kind, and the vector one is a variable; any form for two variables.
template <Form F, int A, int B>
constexpr bool hasForm() {
  if constexpr (F == Form::vectors) return A != kWhole && B != kWhole;
  if constexpr (F == Form::scalarSecond) {
    return (A != kWhole || B == kWhole) && (B == kDouble || B == kWhole || B == A);
  }
  return B != kWhole && (A == kDouble || A == kWhole || A == B);
}

template <class Fn, Takes T, Form F, int A, int B>
constexpr LoopEntry binaryEntry() {
  if constexpr (hasForm<F, A, B>() && takes<T, A, B>()) {
    using R = decltype(Fn{}(std::declval<typename Operand<A>::Passed>(),
                            std::declval<typename Operand<B>::Passed>()));
    return {&binaryLoop<Fn, A, B, F>, kindOf<R>()};
  } else {
    return {};
  }
}

template <class Fn, Takes T, std::size_t... K>
constexpr BinaryLoops binaryTable(std::index_sequence<K...>) {
  constexpr std::size_t n = kOperandKinds;
  return {{{binaryEntry<Fn, T, Form::vectors, K / n, K % n>()...},
           {binaryEntry<Fn, T, Form::scalarSecond, K / n, K % n>()...},
           {binaryEntry<Fn, T, Form::scalarFirst, K / n, K % n>()...}}};
}

template <class Fn, Takes T>
constexpr BinaryLoops binaryTable() {
  return binaryTable<Fn, T>(std::make_index_sequence<std::size_t{kOperandKinds} * kOperandKinds>{});
}

}  // namespace gpucompiler::kernels::detail::interpret::GPUCOMPILER_INTERPRET_SET
