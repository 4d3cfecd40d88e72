// The fused loops: two statements of the cheap arithmetic in one pass (loops.hpp, fusedLoop).
#include "kernels/interpret/loop_templates.hpp"

namespace gpucompiler::kernels::detail::interpret::GPUCOMPILER_INTERPRET_SET {

namespace {

// An operand of kind K, at [i] or, for a scalar, at [0] read once before the loop.
template <int K, bool Scalar>
struct Read {
  const Stored<K>* p;
  Stored<K> s;
  explicit Read(const void* at)
      : p(static_cast<const Stored<K>*>(at)), s(Scalar ? p[0] : Stored<K>{}) {}
  decltype(auto) operator()(std::size_t i) const {
    if constexpr (Scalar) {
      return Operand<K>::at(&s, 0);
    } else {
      return Operand<K>::at(p, i);
    }
  }
};

template <class F, class G, int A, bool ScalarA, int B, bool ScalarB, int C, bool ScalarC,
          bool ValueSecond>
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the signature of every loop
GPUCOMPILER_INTERPRET_LOOP void fusedLoop(std::size_t n, void* out, const void* a, const void* b,
                                          const void* c) {
  using V = decltype(F{}(std::declval<typename Operand<A>::Passed>(),
                         std::declval<typename Operand<B>::Passed>()));
  const Read<A, ScalarA> x(a);
  const Read<B, ScalarB> y(b);
  const Read<C, ScalarC> z(c);
  const F f{};
  const G g{};
  if constexpr (ValueSecond) {
    using Out = decltype(g(z(0), std::declval<const V&>()));
    Out* __restrict o = static_cast<Out*>(out);
    for (std::size_t i = 0; i < n; ++i) {
      const V v = f(x(i), y(i));
      o[i] = g(z(i), v);
    }
  } else {
    using Out = decltype(g(std::declval<const V&>(), z(0)));
    Out* __restrict o = static_cast<Out*>(out);
    for (std::size_t i = 0; i < n; ++i) {
      const V v = f(x(i), y(i));
      o[i] = g(v, z(i));
    }
  }
}

constexpr int kKinds[2] = {kDouble, kSingle};
constexpr int kScalarKinds[3] = {-1, kDouble, kWhole};  // [0]: not a scalar

// The loop at a position of the table, where both operations take their operands and give the
// vector operands' kind.
template <std::size_t I>
constexpr LoopEntry fusedEntry() {
  constexpr bool valueSecond = I % 2 == 1;
  constexpr std::size_t second = I / 2 % 3;
  constexpr std::size_t operands = I / 6 % 5;
  constexpr int K = kKinds[I / 30 % 2];
  constexpr BinaryOp g = kFusedOps[I / 60 % kFusedOpCount];
  constexpr BinaryOp f = kFusedOps[I / 60 / kFusedOpCount];
  static_assert(fusedIndex(I / 60 / kFusedOpCount, I / 60 % kFusedOpCount, I / 30 % 2, operands,
                           second, valueSecond) == I,
                "the table's positions are fusedIndex's");
  constexpr bool scalarA = operands >= 3;
  constexpr bool scalarB = operands == 1 || operands == 2;
  constexpr int A = scalarA ? kScalarKinds[operands - 2] : K;
  constexpr int B = scalarB ? kScalarKinds[operands] : K;
  constexpr bool scalarC = second != 0;
  constexpr int C = scalarC ? kScalarKinds[second] : K;
  constexpr std::size_t rowF = kBinaryRows[static_cast<int>(f)];
  constexpr std::size_t rowG = kBinaryRows[static_cast<int>(g)];
  constexpr int gA = valueSecond ? C : K;
  constexpr int gB = valueSecond ? K : C;
  if constexpr (takes<rowF, A, B>() && resultKind<rowF, A, B>() == K && takes<rowG, gA, gB>() &&
                resultKind<rowG, gA, gB>() == K) {
    using F = typename BinaryObject<f>::type;
    using G = typename BinaryObject<g>::type;
    using V = decltype(F{}(std::declval<typename Operand<A>::Passed>(),
                           std::declval<typename Operand<B>::Passed>()));
    static_assert(kindOf<V>() == K, "the library's function gives another type than its row");
    return {&fusedLoop<F, G, A, scalarA, B, scalarB, C, scalarC, valueSecond>,
            static_cast<Kind>(K)};
  } else {
    return {};
  }
}

template <std::size_t... I>
constexpr FusedLoops fusedTable(std::index_sequence<I...>) {
  return {{fusedEntry<I>()...}};
}
constexpr FusedLoops kFused = fusedTable(std::make_index_sequence<kFusedLoops>{});

}  // namespace

const FusedLoops& fusedLoops() { return kFused; }

}  // namespace gpucompiler::kernels::detail::interpret::GPUCOMPILER_INTERPRET_SET
