// The lookups of the interpreter's loops, in the set for the processor at hand.
#include <cstdlib>
#include <cstring>

#include "kernels/interpret/elements.hpp"
#include "kernels/interpret/loops.hpp"

namespace gpucompiler::kernels::detail::interpret {

namespace {

// The AVX2 set where the processor has AVX2, unless GPUCOMPILER_INTERPRET_BASELINE is set (the
// tests run both sets on one machine).
bool useAvx2() {
#if defined(GPUCOMPILER_INTERPRET_HAS_AVX2)
  static const bool avx2 = [] {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read once
    const char* baseline = std::getenv("GPUCOMPILER_INTERPRET_BASELINE");
    return __builtin_cpu_supports("avx2") && (baseline == nullptr || baseline[0] == '\0');
  }();
  return avx2;
#else
  return false;
#endif
}

const BinaryLoops& binaryTable(BinaryOp op) {
  const bool comparison = isComparison(op);
  if (useAvx2()) return comparison ? avx2::comparisonLoops(op) : avx2::arithmeticLoops(op);
  return comparison ? baseline::comparisonLoops(op) : baseline::arithmeticLoops(op);
}

}  // namespace

LoopEntry binaryLoop(BinaryOp op, Form form, Kind a, Kind b) {
  return binaryTable(op).entries[static_cast<int>(form)][a * kOperandKinds + b];
}

LoopEntry unaryLoop(UnaryOp op, Kind a) {
  return (useAvx2() ? avx2::unaryLoops(op) : baseline::unaryLoops(op)).entries[a];
}

LoopEntry castLoop(Kind to, Kind from) {
  if (to >= kStoredKinds) return {};
  return (useAvx2() ? avx2::castLoops() : baseline::castLoops()).entries[to * kOperandKinds + from];
}

Loop implicitConversion(Kind to, Kind from, bool assign) {
  if (to >= kStoredKinds || from >= kStoredKinds) return nullptr;
  const ConversionLoops& loops = useAvx2() ? avx2::conversionLoops() : baseline::conversionLoops();
  return loops.entries[assign ? 1 : 0][to * kStoredKinds + from];
}

double notANumber() { return ::gpucompiler_elements::nan; }

}  // namespace gpucompiler::kernels::detail::interpret
