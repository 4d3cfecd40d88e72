// The lookups of the interpreter's loops, in the set for the processor at hand.
#include <cstdlib>
#include <cstring>

#include "kernels/interpret/elements.hpp"
#include "kernels/interpret/loops.hpp"

namespace gpucompiler::kernels::detail::interpret {

namespace {

// Finds the precompiled loop for an operation and its operand kinds. Each public lookup turns its
// arguments into a table index and hands lookUp a small function that reads that index from a
// given set's table; lookUp decides which set to ask. The set is chosen once for the process, so
// every lookup agrees on it. A null loop in the answer means there is none, and the caller must
// test for it. The complex product at the end uses no table.
enum class Set { baseline, avx2, avx512 };

// Whether the environment variable is set and not empty.
bool isSet(const char* name) {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): read once, before any lookup
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}

// The widest set the processor has, unless GPUCOMPILER_INTERPRET_BASELINE or
// GPUCOMPILER_INTERPRET_AVX2 is set (the tests run every set on one machine).
Set setInUse() {
#if defined(GPUCOMPILER_INTERPRET_HAS_AVX2)
  // Initialised at the first lookup and kept: changing the environment variables later has no
  // effect.
  static const Set set = [] {
    if (isSet("GPUCOMPILER_INTERPRET_BASELINE") || !__builtin_cpu_supports("avx2")) {
      return Set::baseline;
    }
    // All four features are required because the AVX-512 loops are compiled for all four; with one
    // missing, the AVX2 set is used.
    const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq");
    return avx512 && !isSet("GPUCOMPILER_INTERPRET_AVX2") ? Set::avx512 : Set::avx2;
  }();
  return set;
#else
  return Set::baseline;
#endif
}

// The entry of the set in use; where the AVX-512 set has none, the AVX2 set's.
template <class Entry, class Lookup>
Entry lookUp(Lookup lookup) {
  switch (setInUse()) {
    case Set::avx512: {
      const Entry entry = lookup(Set::avx512);
      // A null entry here is ambiguous: the AVX-512 set may merely leave out the complex kinds, or
      // the library may not combine these kinds at all. The AVX2 answer settles it, so its null is
      // final.
      if (entry.loop != nullptr) return entry;
      return lookup(Set::avx2);
    }
    case Set::avx2:
      return lookup(Set::avx2);
    default:
      return lookup(Set::baseline);
  }
}

const BinaryLoops& binaryTable(Set set, BinaryOp op) {
  const bool comparison = isComparison(op);
  // The wider sets are named only where the build has them; elsewhere setInUse gives baseline
  // alone, so the default case serves every call.
  switch (set) {
#if defined(GPUCOMPILER_INTERPRET_HAS_AVX2)
    case Set::avx512:
      return comparison ? avx512::comparisonLoops(op) : avx512::arithmeticLoops(op);
    case Set::avx2:
      return comparison ? avx2::comparisonLoops(op) : avx2::arithmeticLoops(op);
#endif
    default:
      return comparison ? baseline::comparisonLoops(op) : baseline::arithmeticLoops(op);
  }
}

const UnaryLoops& unaryTable(Set set, UnaryOp op) {
  switch (set) {
#if defined(GPUCOMPILER_INTERPRET_HAS_AVX2)
    case Set::avx512:
      return avx512::unaryLoops(op);
    case Set::avx2:
      return avx2::unaryLoops(op);
#endif
    default:
      return baseline::unaryLoops(op);
  }
}

const CastLoops& castTable(Set set) {
  switch (set) {
#if defined(GPUCOMPILER_INTERPRET_HAS_AVX2)
    case Set::avx512:
      return avx512::castLoops();
    case Set::avx2:
      return avx2::castLoops();
#endif
    default:
      return baseline::castLoops();
  }
}

const ConversionLoops& conversionTable(Set set) {
  switch (set) {
#if defined(GPUCOMPILER_INTERPRET_HAS_AVX2)
    case Set::avx512:
      return avx512::conversionLoops();
    case Set::avx2:
      return avx2::conversionLoops();
#endif
    default:
      return baseline::conversionLoops();
  }
}

const FusedLoops& fusedTable(Set set) {
  switch (set) {
#if defined(GPUCOMPILER_INTERPRET_HAS_AVX2)
    case Set::avx512:
      return avx512::fusedLoops();
    case Set::avx2:
      return avx2::fusedLoops();
#endif
    default:
      return baseline::fusedLoops();
  }
}

// The place of an operation in kFusedOps, kFusedOpCount for one not there.
std::size_t fusedPlace(BinaryOp op) {
  std::size_t place = 0;
  while (place < kFusedOpCount && kFusedOps[place] != op) ++place;
  return place;
}

// A conversion's loop as an entry, for lookUp.
struct ConversionEntry {
  Loop loop = nullptr;
};

}  // namespace

LoopEntry binaryLoop(BinaryOp op, Form form, Kind a, Kind b) {
  return lookUp<LoopEntry>([&](Set set) {
    // A row per kind of a, a column per kind of b: kDouble (1) with kSingle (2) is entry 1 * 14 +
    // 2 = 16. Nothing checks the range, so both must be real kinds.
    return binaryTable(set, op).entries[static_cast<int>(form)][a * kOperandKinds + b];
  });
}

LoopEntry unaryLoop(UnaryOp op, Kind a) {
  return lookUp<LoopEntry>([&](Set set) { return unaryTable(set, op).entries[a]; });
}

LoopEntry fusedLoop(BinaryOp f, Form form, Kind a, Kind b, BinaryOp g, bool valueSecond,
                    bool scalarC, Kind c) {
  const std::size_t fPlace = fusedPlace(f);
  const std::size_t gPlace = fusedPlace(g);
  if (fPlace == kFusedOpCount || gPlace == kFusedOpCount) return {};
  // The kind of the vector operands, and which of the scalars' kinds each scalar has.
  const Kind kind = form == Form::scalarFirst ? b : a;
  if (kind != kDouble && kind != kSingle) return {};
  // Place 0 means no fused loop takes this scalar. A single scalar gets it even beside single
  // vectors, though binaryLoop has a loop for that pair, and the two statements then stay
  // separate.
  const auto scalarPlace = [](Kind scalar) -> std::size_t {
    return scalar == kDouble ? 1 : scalar == kWhole ? 2 : 0;
  };
  std::size_t operands = 0;
  if (form == Form::vectors) {
    if (b != kind) return {};
  } else {
    const std::size_t at = scalarPlace(form == Form::scalarSecond ? b : a);
    if (at == 0) return {};
    // Scalars in second place take 1 and 2, in first place 3 and 4; 0 is left for two vectors.
    operands = form == Form::scalarSecond ? at : at + 2;
  }
  std::size_t second = 0;
  if (scalarC) {
    second = scalarPlace(c);
    if (second == 0) return {};
  } else if (c != kind) {
    return {};
  }
  // For a * b + c with double vectors a and b and a double scalar c: f is 2, g is 0, kind 0,
  // operands 0, second 1, which gives entry 482 of 960.
  const std::size_t at =
      fusedIndex(fPlace, gPlace, kind == kDouble ? 0 : 1, operands, second, valueSecond);
  return lookUp<LoopEntry>([at](Set set) { return fusedTable(set).entries[at]; });
}

LoopEntry castLoop(Kind to, Kind from) {
  // No variable has the kind kWhole, so the table has no row for it and the index would run past
  // the end. As `from` it is valid.
  if (to >= kStoredKinds) return {};
  return lookUp<LoopEntry>(
      [&](Set set) { return castTable(set).entries[to * kOperandKinds + from]; });
}

Loop implicitConversion(Kind to, Kind from, bool assign) {
  // Unlike a cast, this table has no column for a whole constant either, so kWhole on either side
  // would read another pair's entry or pass the end.
  if (to >= kStoredKinds || from >= kStoredKinds) return nullptr;
  return lookUp<ConversionEntry>([&](Set set) {
           return ConversionEntry{
               conversionTable(set).entries[assign ? 1 : 0][to * kStoredKinds + from]};
         })
      .loop;
}

double notANumber() { return ::gpucompiler_elements::nan; }

namespace {

// Multiplies strictly in order with the running product on the left, since rounding makes the
// result depend on the order. A count of 0 leaves the product's value as it was.
template <class F>
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the product, then the values it takes
void multiplyParts(void* acc, const void* values, std::size_t count) {
  using Z = ::gpucompiler_elements::Cx<F>;
  // Copied bytewise because the buffers come untyped, as two adjacent parts per value.
  F parts[2];
  std::memcpy(parts, acc, sizeof parts);
  Z a{parts[0], parts[1]};
  const auto* v = static_cast<const unsigned char*>(values);
  for (std::size_t i = 0; i < count; ++i) {
    F b[2];
    std::memcpy(b, v + i * sizeof b, sizeof b);
    a = ::gpucompiler_elements::CxMath<F>::mul(a, Z{b[0], b[1]});
  }
  parts[0] = a.re;
  parts[1] = a.im;
  std::memcpy(acc, parts, sizeof parts);
}

}  // namespace

// The product carries over between calls, so a long line can be multiplied block by block; the
// caller sets its starting value.
void multiplyComplex(bool single, void* acc, const void* values, std::size_t count) {
  if (single) {
    multiplyParts<float>(acc, values, count);
  } else {
    multiplyParts<double>(acc, values, count);
  }
}

}  // namespace gpucompiler::kernels::detail::interpret
