// Internal: the loops of loops.hpp as templates over the element library's functions, for the
// source files that instantiate them. A loop calls the library's function as a kernel's statement
// does: with its variables as lvalues of their types and a whole-number constant as an integer
// prvalue, so that each operand has the kind the library sees in the kernel.
//
// The sources are compiled three times: for any processor of the architecture (namespace
// baseline), and on x86-64 with GPUCOMPILER_INTERPRET_AVX2 or GPUCOMPILER_INTERPRET_AVX512
// defined for processors with AVX2 (namespace avx2) or AVX-512 (namespace avx512), where the loops
// alone are compiled for those instructions and the functions they inline with them; nothing else,
// so that no function of one set stands in for another's. Without FMA in the AVX2 set and without
// contraction in the AVX-512 one (its objects' -ffp-contract=off), no operation's rounding changes.
// The AVX-512 set has no loop of complex values: GCC 12 fuses the products of complex arithmetic
// into AVX-512's multiply-adds whatever the contraction, so those come from the AVX2 set.
#pragma once

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "kernels/interpret/elements.hpp"
#include "kernels/interpret/loops.hpp"

// The AVX-512 set's loops take 256-bit vectors, as the kernels' compiler does for -march=native,
// but for integer values, whose saturating arithmetic is twice as fast in 512-bit ones
// (GPUCOMPILER_INTERPRET_WIDE_LOOP; bench/tiered_bench.cpp, throughput/*: 256-bit vectors take a
// chain of doubles from 1.45 to 1.16 ns an element and int32 arithmetic from 0.50 to 0.94).
// Clang takes the widths from its own choice and min_vector_width.
#if defined(GPUCOMPILER_INTERPRET_AVX512) && defined(__clang__)
#define GPUCOMPILER_INTERPRET_SET avx512
#define GPUCOMPILER_INTERPRET_LOOP \
  __attribute__((target("avx2,avx512f,avx512vl,avx512bw,avx512dq")))
#define GPUCOMPILER_INTERPRET_WIDE_LOOP \
  GPUCOMPILER_INTERPRET_LOOP __attribute__((min_vector_width(512)))
#elif defined(GPUCOMPILER_INTERPRET_AVX512)
#define GPUCOMPILER_INTERPRET_SET avx512
#define GPUCOMPILER_INTERPRET_LOOP \
  __attribute__((target("avx2,avx512f,avx512vl,avx512bw,avx512dq,prefer-vector-width=256")))
#define GPUCOMPILER_INTERPRET_WIDE_LOOP \
  __attribute__((target("avx2,avx512f,avx512vl,avx512bw,avx512dq,prefer-vector-width=512")))
#elif defined(GPUCOMPILER_INTERPRET_AVX2)
#define GPUCOMPILER_INTERPRET_SET avx2
#define GPUCOMPILER_INTERPRET_LOOP __attribute__((target("avx2")))
#define GPUCOMPILER_INTERPRET_WIDE_LOOP GPUCOMPILER_INTERPRET_LOOP
#else
#define GPUCOMPILER_INTERPRET_SET baseline
#define GPUCOMPILER_INTERPRET_LOOP
#define GPUCOMPILER_INTERPRET_WIDE_LOOP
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

// Whether this set has loops of the kinds K...: every set but AVX-512's has all (see above).
template <int... K>
constexpr bool inSet() {
#if defined(GPUCOMPILER_INTERPRET_AVX512)
  return ((K != kComplexDouble && K != kComplexSingle) && ...);
#else
  return true;
#endif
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

// The type writeKernel's checks see of an operand of kind K: a whole constant is a literal, a real
// double.
constexpr ValueType typeOfKind(int k) {
  switch (k) {
    case kLogical:
      return {hvLogical, hvReal};
    case kSingle:
      return {hvSingle, hvReal};
    case kComplexDouble:
      return {hvDouble, hvComplex};
    case kComplexSingle:
      return {hvSingle, hvComplex};
    case kDouble:
    case kWhole:
      return {hvDouble, hvReal};
    default:
      return {static_cast<hvClassID>(hvInt8 + (k - kInt8)), hvReal};
  }
}

// The kind of a value of a type, as the loops store it.
constexpr Kind kindOfType(const ValueType& type) {
  const bool complex = isComplexValue(type.classID, type.complexity);
  switch (type.classID) {
    case hvLogical:
      return kLogical;
    case hvDouble:
      return complex ? kComplexDouble : kDouble;
    case hvSingle:
      return complex ? kComplexSingle : kSingle;
    default:
      return static_cast<Kind>(kInt8 + (type.classID - hvInt8));
  }
}

// Whether the row takes operands of kinds K..., by writeKernel's own checks (CallCheck): only
// those calls instantiate the library's function, whose static checks fail for the others.
template <std::size_t Row, int... K>
constexpr bool takes() {
  CallCheck call(kOperations[Row]);
  return (call.take(typeOfKind(K).classID, typeOfKind(K).complexity) && ...) && call.finish();
}

// The kind the row's result column gives for operands of kinds K..., which the library's function
// must return: a loop of another kind fails the build.
template <std::size_t Row, int... K>
constexpr Kind resultKind() {
  const ValueType types[] = {typeOfKind(K)...};
  return kindOfType(resultOfRow(kOperations[Row], types, sizeof...(K)));
}

// The element library's function object of each operation.
template <BinaryOp Op>
struct BinaryObject;
template <UnaryOp Op>
struct UnaryObject;
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): expands the list of operations
#define GPUCOMPILER_INTERPRET_NONE(...)
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): expands the list of operations
#define GPUCOMPILER_INTERPRET_BINARY(name, object, ...) \
  template <>                                           \
  struct BinaryObject<BinaryOp::object> {               \
    using type = FunctionOf<decltype(el::object)>;      \
  };
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): expands the list of operations
#define GPUCOMPILER_INTERPRET_UNARY(name, object, ...) \
  template <>                                          \
  struct UnaryObject<UnaryOp::object> {                \
    using type = FunctionOf<decltype(el::object)>;     \
  };
GPUCOMPILER_KERNEL_OPERATIONS(GPUCOMPILER_INTERPRET_NONE, GPUCOMPILER_INTERPRET_BINARY)
GPUCOMPILER_KERNEL_OPERATIONS(GPUCOMPILER_INTERPRET_UNARY, GPUCOMPILER_INTERPRET_NONE)
#undef GPUCOMPILER_INTERPRET_NONE
#undef GPUCOMPILER_INTERPRET_BINARY
#undef GPUCOMPILER_INTERPRET_UNARY

// Whether a loop of values of kinds K... takes the wide vectors (GPUCOMPILER_INTERPRET_WIDE_LOOP).
template <int... K>
constexpr bool wide() {
  return ((K >= kInt8 && K <= kUInt64) || ...);
}

template <class Fn, int A, int B, Form F>
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the signature of every loop
__attribute__((always_inline)) inline void binaryBody(std::size_t n, void* out, const void* a,
                                                      const void* b) {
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

template <class Fn, int A, int B, Form F>
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the signature of every loop
GPUCOMPILER_INTERPRET_LOOP void binaryLoop(std::size_t n, void* out, const void* a, const void* b,
                                           const void*) {
  binaryBody<Fn, A, B, F>(n, out, a, b);
}
template <class Fn, int A, int B, Form F>
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the signature of every loop
GPUCOMPILER_INTERPRET_WIDE_LOOP void wideBinaryLoop(std::size_t n, void* out, const void* a,
                                                    const void* b, const void*) {
  binaryBody<Fn, A, B, F>(n, out, a, b);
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

template <BinaryOp Op, Form F, int A, int B>
constexpr LoopEntry binaryEntry() {
  constexpr std::size_t row = kBinaryRows[static_cast<int>(Op)];
  if constexpr (hasForm<F, A, B>() && takes<row, A, B>()) {
    using Fn = typename BinaryObject<Op>::type;
    using R = decltype(Fn{}(std::declval<typename Operand<A>::Passed>(),
                            std::declval<typename Operand<B>::Passed>()));
    static_assert(kindOf<R>() == resultKind<row, A, B>(),
                  "the library's function gives another type than its row's result column");
    if constexpr (!inSet<A, B, kindOf<R>()>()) return {};
    if constexpr (wide<A, B>()) return {&wideBinaryLoop<Fn, A, B, F>, kindOf<R>()};
    return {&binaryLoop<Fn, A, B, F>, kindOf<R>()};
  } else {
    return {};
  }
}

template <BinaryOp Op, std::size_t... K>
constexpr BinaryLoops binaryTable(std::index_sequence<K...>) {
  constexpr std::size_t n = kOperandKinds;
  return {{{binaryEntry<Op, Form::vectors, K / n, K % n>()...},
           {binaryEntry<Op, Form::scalarSecond, K / n, K % n>()...},
           {binaryEntry<Op, Form::scalarFirst, K / n, K % n>()...}}};
}

// The operation at a position in the table of the comparisons' file or of the others'.
constexpr BinaryOp binaryOpAt(bool comparisons, std::size_t position) {
  for (std::size_t i = 0; i < kBinaryOps; ++i) {
    const auto op = static_cast<BinaryOp>(i);
    if (isComparison(op) == comparisons && kPositionsInFile.of[i] == position) return op;
  }
  return BinaryOp{};
}
constexpr std::size_t binaryOpsInFile(bool comparisons) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < kBinaryOps; ++i) {
    count +=
        isComparison(static_cast<BinaryOp>(i)) == comparisons ? std::size_t{1} : std::size_t{0};
  }
  return count;
}

template <bool Comparisons, std::size_t Count = binaryOpsInFile(Comparisons)>
struct BinaryTables {
  BinaryLoops of[Count];
};

// The tables of the loops of a file's operations of two operands, by their positions in the file.
template <bool Comparisons, std::size_t... P>
constexpr BinaryTables<Comparisons> binaryTables(std::index_sequence<P...>) {
  constexpr std::size_t pairs = std::size_t{kOperandKinds} * kOperandKinds;
  return {{binaryTable<binaryOpAt(Comparisons, P)>(std::make_index_sequence<pairs>{})...}};
}
template <bool Comparisons>
constexpr BinaryTables<Comparisons> binaryTables() {
  return binaryTables<Comparisons>(std::make_index_sequence<binaryOpsInFile(Comparisons)>{});
}

}  // namespace gpucompiler::kernels::detail::interpret::GPUCOMPILER_INTERPRET_SET
