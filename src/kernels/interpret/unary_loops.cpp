// The loops of the operations of one operand, of "cast" and of the conversions C++ makes between
// a statement's value and its variable.
#include <type_traits>

#include "kernels/interpret/loop_templates.hpp"

namespace gpucompiler::kernels::detail::interpret::GPUCOMPILER_INTERPRET_SET {

namespace {

// The loops' one signature, out then in.
template <class Fn, int A>
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
__attribute__((always_inline)) inline void unaryBody(std::size_t n, void* out, const void* a) {
  using R = decltype(Fn{}(std::declval<typename Operand<A>::Passed>()));
  R* __restrict o = static_cast<R*>(out);
  const auto* __restrict x = static_cast<const Stored<A>*>(a);
  const Fn fn{};
  for (std::size_t i = 0; i < n; ++i) o[i] = fn(Operand<A>::at(x, i));
}

template <class Fn, int A>
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the signature of every loop
GPUCOMPILER_INTERPRET_LOOP void unaryLoop(std::size_t n, void* out, const void* a, const void*,
                                          const void*) {
  unaryBody<Fn, A>(n, out, a);
}
template <class Fn, int A>
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the signature of every loop
GPUCOMPILER_INTERPRET_WIDE_LOOP void wideUnaryLoop(std::size_t n, void* out, const void* a,
                                                   const void*, const void*) {
  unaryBody<Fn, A>(n, out, a);
}

// A loop for each kind the row takes: complex(x) has no complex form of an integer class.
template <UnaryOp Op, int A>
constexpr LoopEntry unaryEntry() {
  constexpr std::size_t row = kUnaryRows[static_cast<int>(Op)];
  if constexpr (takes<row, A>()) {
    using Fn = typename UnaryObject<Op>::type;
    using R = decltype(Fn{}(std::declval<typename Operand<A>::Passed>()));
    static_assert(kindOf<R>() == resultKind<row, A>(),
                  "the library's function gives another type than its row's result column");
    if constexpr (!inSet<A, kindOf<R>()>()) return {};
    if constexpr (wide<A>()) return {&wideUnaryLoop<Fn, A>, kindOf<R>()};
    return {&unaryLoop<Fn, A>, kindOf<R>()};
  } else {
    return {};
  }
}

template <UnaryOp Op, std::size_t... K>
constexpr UnaryLoops unaryTable(std::index_sequence<K...>) {
  return {{unaryEntry<Op, K>()...}};
}

template <std::size_t... O>
constexpr auto unaryTables(std::index_sequence<O...>) {
  struct Tables {
    UnaryLoops of[kUnaryOps];
  };
  return Tables{
      {unaryTable<static_cast<UnaryOp>(O)>(std::make_index_sequence<kOperandKinds>{})...}};
}
constexpr auto kUnary = unaryTables(std::make_index_sequence<kUnaryOps>{});

template <int T, int A>
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the signature of every loop
GPUCOMPILER_INTERPRET_LOOP void castLoop(std::size_t n, void* out, const void* a, const void*,
                                         const void*) {
  auto* __restrict o = static_cast<Stored<T>*>(out);
  const auto* __restrict x = static_cast<const Stored<A>*>(a);
  for (std::size_t i = 0; i < n; ++i) o[i] = el::convert<Stored<T>>(Operand<A>::at(x, i));
}

template <int T, int A>
constexpr LoopEntry castEntry() {
  if constexpr (!inSet<T, A>()) return {};
  return {&castLoop<T, A>, static_cast<Kind>(T)};
}

template <std::size_t... K>
constexpr CastLoops castTable(std::index_sequence<K...>) {
  constexpr std::size_t n = kOperandKinds;
  return {{castEntry<K / n, K % n>()...}};
}
constexpr CastLoops kCasts =
    castTable(std::make_index_sequence<std::size_t{kStoredKinds} * kOperandKinds>{});

template <class T>
struct IsComplex : std::false_type {};
template <class F>
struct IsComplex<std::complex<F>> : std::true_type {};

// The value of C++'s implicit conversion, wherever the statement has one: a real value becomes
// the real part of a complex one, after the conversion to the part's type.
template <class To, class From>
To converted(const From& x) {
  if constexpr (IsComplex<To>::value && !IsComplex<From>::value) {
    return To(static_cast<typename To::value_type>(x));
  } else {
    return static_cast<To>(x);
  }
}

template <int T, int R>
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the signature of every loop
GPUCOMPILER_INTERPRET_LOOP void conversionLoop(std::size_t n, void* out, const void* a, const void*,
                                               const void*) {
  auto* __restrict o = static_cast<Stored<T>*>(out);
  const auto* __restrict x = static_cast<const Stored<R>*>(a);
  for (std::size_t i = 0; i < n; ++i) o[i] = converted<Stored<T>>(x[i]);
}

template <int T, int R, bool Assign>
constexpr Loop conversionEntry() {
  using To = Stored<T>;
  using From = Stored<R>;
  constexpr bool exists =
      Assign ? std::is_assignable_v<To&, const From&> : std::is_convertible_v<const From&, To>;
  constexpr bool undefinedOutOfRange =
      std::is_floating_point_v<From> && std::is_integral_v<To> && !std::is_same_v<To, bool>;
  if constexpr (exists && !undefinedOutOfRange && inSet<T, R>()) {
    return &conversionLoop<T, R>;
  } else {
    return nullptr;
  }
}

template <std::size_t... K>
constexpr ConversionLoops conversionTable(std::index_sequence<K...>) {
  constexpr std::size_t n = kStoredKinds;
  return {
      {{conversionEntry<K / n, K % n, false>()...}, {conversionEntry<K / n, K % n, true>()...}}};
}
constexpr ConversionLoops kConversions =
    conversionTable(std::make_index_sequence<std::size_t{kStoredKinds} * kStoredKinds>{});

}  // namespace

const UnaryLoops& unaryLoops(UnaryOp op) { return kUnary.of[static_cast<int>(op)]; }
const CastLoops& castLoops() { return kCasts; }
const ConversionLoops& conversionLoops() { return kConversions; }

}  // namespace gpucompiler::kernels::detail::interpret::GPUCOMPILER_INTERPRET_SET
