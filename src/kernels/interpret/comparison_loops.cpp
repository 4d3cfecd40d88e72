// The loops of the comparisons and of the logical operations of two operands.
#include "kernels/interpret/loop_templates.hpp"

namespace gpucompiler::kernels::detail::interpret::GPUCOMPILER_INTERPRET_SET {

namespace {

constexpr BinaryTables<true> kComparisons = binaryTables<true>();

}  // namespace

const BinaryLoops& comparisonLoops(BinaryOp op) {
  return kComparisons.of[kPositionsInFile.of[static_cast<int>(op)]];
}

}  // namespace gpucompiler::kernels::detail::interpret::GPUCOMPILER_INTERPRET_SET
