// The loops of the arithmetic operations of two operands and of complex(a, b).
#include "kernels/interpret/loop_templates.hpp"

namespace gpucompiler::kernels::detail::interpret::GPUCOMPILER_INTERPRET_SET {

namespace {

constexpr BinaryTables<false> kArithmetic = binaryTables<false>();

}  // namespace

const BinaryLoops& arithmeticLoops(BinaryOp op) {
  return kArithmetic.of[kPositionsInFile.of[static_cast<int>(op)]];
}

}  // namespace gpucompiler::kernels::detail::interpret::GPUCOMPILER_INTERPRET_SET
