// Internal: the interpreter's precompiled loops. Each runs one statement of a kernel over a block
// of elements, for one operation and the kinds of its operands, and is the element library's own
// function instantiated for those kinds (loop_templates.hpp): the interpreter has no rule of its
// own.
//
//   const LoopEntry plus = binaryLoop(BinaryOp::plus, Form::vectors, kDouble, kDouble);
//   plus.loop(n, out, x, y);  // out[i] = plus(x[i], y[i]) for i < n; plus.result is kDouble
#pragma once

#include <cstddef>

#include "kernels/elements/operations.hpp"

namespace gpucompiler::kernels::detail::interpret {

// The kinds of values: the C++ types of the kernels' values, and a whole-number constant of the
// text, which the element library tells apart from a double variable.
enum Kind : unsigned char {
  kLogical,        // bool
  kDouble,         // double
  kSingle,         // float
  kInt8,           // char, read as signed
  kUInt8,          // unsigned char
  kInt16,          // short
  kUInt16,         // unsigned short
  kInt32,          // int
  kUInt32,         // unsigned int
  kInt64,          // long long
  kUInt64,         // unsigned long long
  kComplexDouble,  // std::complex<double>
  kComplexSingle,  // std::complex<float>
  kWhole,          // a constant such as "3": an integer prvalue, stored as long long
};
constexpr int kStoredKinds = kWhole;  // the kinds a variable can have
constexpr int kOperandKinds = kWhole + 1;

// The bytes of one element of a kind.
constexpr std::size_t sizeOfKind(Kind kind) {
  constexpr std::size_t sizes[] = {1, 8, 4, 1, 1, 2, 2, 4, 4, 8, 8, 16, 8, 8};
  return sizes[kind];
}

// out[i] = f(a[i], b[i]) for i < n, with a scalar operand read at [0] for every i where the form
// says so; b is unused by a loop of one operand, c by all but the fused loops (fusedLoop).
using Loop = void (*)(std::size_t n, void* out, const void* a, const void* b, const void* c);

struct LoopEntry {
  Loop loop = nullptr;  // null: no loop for these kinds (the library does not combine them)
  Kind result = kLogical;
};

// Where a loop of two operands reads them.
enum class Form : unsigned char {
  vectors,       // both at [i]
  scalarSecond,  // a at [i], b at [0]
  scalarFirst,   // a at [0], b at [i]
};

// The operations of one operand and of two, each enumerated under the element library's function
// object (a name C++ reserves has a trailing "_"), in the order of the list of operations
// (elements/operation_list.hpp), with their rows of the table of operations.
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): expands the list of operations
#define GPUCOMPILER_INTERPRET_NONE(...)
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): expands the list of operations
#define GPUCOMPILER_INTERPRET_ENUMERATOR(name, object, ...) object,
enum class BinaryOp : unsigned char {
  GPUCOMPILER_KERNEL_OPERATIONS(GPUCOMPILER_INTERPRET_NONE, GPUCOMPILER_INTERPRET_ENUMERATOR)
};
enum class UnaryOp : unsigned char {
  GPUCOMPILER_KERNEL_OPERATIONS(GPUCOMPILER_INTERPRET_ENUMERATOR, GPUCOMPILER_INTERPRET_NONE)
};
#undef GPUCOMPILER_INTERPRET_ENUMERATOR
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): expands the list of operations
#define GPUCOMPILER_INTERPRET_ROW1(name, ...) rowIndex(#name, 1),
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): expands the list of operations
#define GPUCOMPILER_INTERPRET_ROW2(name, ...) rowIndex(#name, 2),
inline constexpr std::size_t kBinaryRows[] = {
    GPUCOMPILER_KERNEL_OPERATIONS(GPUCOMPILER_INTERPRET_NONE, GPUCOMPILER_INTERPRET_ROW2)};
inline constexpr std::size_t kUnaryRows[] = {
    GPUCOMPILER_KERNEL_OPERATIONS(GPUCOMPILER_INTERPRET_ROW1, GPUCOMPILER_INTERPRET_NONE)};
#undef GPUCOMPILER_INTERPRET_ROW1
#undef GPUCOMPILER_INTERPRET_ROW2
#undef GPUCOMPILER_INTERPRET_NONE
constexpr std::size_t kBinaryOps = sizeof kBinaryRows / sizeof kBinaryRows[0];
constexpr std::size_t kUnaryOps = sizeof kUnaryRows / sizeof kUnaryRows[0];
constexpr const OperationRow& rowOf(BinaryOp op) {
  return kOperations[kBinaryRows[static_cast<int>(op)]];
}
constexpr const OperationRow& rowOf(UnaryOp op) {
  return kOperations[kUnaryRows[static_cast<int>(op)]];
}

// The comparisons and logical operations of two operands have a source file of loops, the
// others another (the files compile in parallel); each file's table is in the order of BinaryOp.
constexpr bool isComparison(BinaryOp op) {
  const Result result = rowOf(op).result;
  return result == Result::order || result == Result::equality || result == Result::truth;
}
struct PositionsInFile {
  unsigned char of[kBinaryOps] = {};
};
constexpr PositionsInFile positionsInFile() {
  PositionsInFile positions;
  unsigned char counts[2] = {0, 0};
  for (std::size_t i = 0; i < kBinaryOps; ++i) {
    positions.of[i] = counts[isComparison(static_cast<BinaryOp>(i)) ? 1 : 0]++;
  }
  return positions;
}
inline constexpr PositionsInFile kPositionsInFile = positionsInFile();

// The loop of an operation for the kinds of its operands. A scalarSecond or scalarFirst loop
// exists where the scalar operand is a double, a whole constant or of the other operand's kind;
// a whole constant is always a scalar.
LoopEntry binaryLoop(BinaryOp op, Form form, Kind a, Kind b);
LoopEntry unaryLoop(UnaryOp op, Kind a);
// Two statements in one loop: out[i] = g(v, c[i]), or g(c[i], v) where `valueSecond`, of
// v = f(a[i], b[i]), with f's operands in `form` and c a scalar where `scalarC`, so that v is
// never stored. For the cheap arithmetic (kFusedOps), where a pass costs more in its stores than
// in its operation, on double or single values with double or whole scalars: every value of the
// kind of the vector operands, which f and g must give. Null for any other statements.
inline constexpr BinaryOp kFusedOps[] = {BinaryOp::plus, BinaryOp::minus, BinaryOp::times,
                                         BinaryOp::rdivide};
constexpr std::size_t kFusedOpCount = sizeof kFusedOps / sizeof kFusedOps[0];
LoopEntry fusedLoop(BinaryOp f, Form form, Kind a, Kind b, BinaryOp g, bool valueSecond,
                    bool scalarC, Kind c);

// A "cast" to `to`: the element library's convert.
LoopEntry castLoop(Kind to, Kind from);
// The conversion C++ makes where a statement's value, of kind `from`, initialises its variable
// (assign false) or is assigned to its output (assign true) of kind `to`; null where C++ has
// none, and from floating point to an integer kind, which C++ leaves undefined out of range.
Loop implicitConversion(Kind to, Kind from, bool assign);

// The value of the text's constant "nan": the element library's own.
double notANumber();

// prod of complex values: the running product `acc` (its real then imaginary part) times each of
// the `count` values at `values` in turn, by the element library's complex product, as a
// kernel's loop multiplies them. `single`: parts of float, else of double.
void multiplyComplex(bool single, void* acc, const void* values, std::size_t count);

// The tables behind the lookups, in three sets of the same loops (loop_templates.hpp): for any
// processor, and for x86-64 processors with AVX2 and with AVX-512, which the lookups take where
// the processor has them (a loop the AVX-512 set lacks, from the AVX2 set). Each source file of
// loops defines some of a set's tables.
struct BinaryLoops {
  LoopEntry entries[3][kOperandKinds * kOperandKinds];  // [form][a * kOperandKinds + b]
};
struct UnaryLoops {
  LoopEntry entries[kOperandKinds];
};
struct CastLoops {
  LoopEntry entries[kStoredKinds * kOperandKinds];  // [to * kOperandKinds + from]
};
struct ConversionLoops {
  Loop entries[2][kStoredKinds * kStoredKinds];  // [assign][to * kStoredKinds + from]
};
// Where a fused loop stands in its table: f and g by their places in kFusedOps, the vector
// operands' kind (0 double, 1 single), f's operands (0: two vectors; 1, 2: a double or a whole
// scalar second; 3, 4: the same first), c (0: a vector; 1, 2: a double or a whole scalar), and
// whether v is g's second operand.
constexpr std::size_t fusedIndex(std::size_t f, std::size_t g, std::size_t kind,
                                 std::size_t operands, std::size_t c, bool valueSecond) {
  return ((((f * kFusedOpCount + g) * 2 + kind) * 5 + operands) * 3 + c) * 2 +
         (valueSecond ? 1 : 0);
}
// The fused loops by fusedIndex (fused_loops.cpp).
constexpr std::size_t kFusedLoops = kFusedOpCount * kFusedOpCount * 2 * 5 * 3 * 2;
struct FusedLoops {
  LoopEntry entries[kFusedLoops];
};
namespace baseline {
const BinaryLoops& arithmeticLoops(BinaryOp op);
const BinaryLoops& comparisonLoops(BinaryOp op);
const UnaryLoops& unaryLoops(UnaryOp op);
const CastLoops& castLoops();
const ConversionLoops& conversionLoops();
const FusedLoops& fusedLoops();
}  // namespace baseline
namespace avx2 {
const BinaryLoops& arithmeticLoops(BinaryOp op);
const BinaryLoops& comparisonLoops(BinaryOp op);
const UnaryLoops& unaryLoops(UnaryOp op);
const CastLoops& castLoops();
const ConversionLoops& conversionLoops();
const FusedLoops& fusedLoops();
}  // namespace avx2
namespace avx512 {
const BinaryLoops& arithmeticLoops(BinaryOp op);
const BinaryLoops& comparisonLoops(BinaryOp op);
const UnaryLoops& unaryLoops(UnaryOp op);
const CastLoops& castLoops();
const ConversionLoops& conversionLoops();
const FusedLoops& fusedLoops();
}  // namespace avx512

}  // namespace gpucompiler::kernels::detail::interpret
