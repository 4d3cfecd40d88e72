// The loops of the comparisons and of the logical operations of two operands.
#include "kernels/interpret/loop_templates.hpp"

namespace gpucompiler::kernels::detail::interpret::GPUCOMPILER_INTERPRET_SET {

namespace {

#define GPUCOMPILER_INTERPRET_TABLE(name, object) \
  constexpr BinaryLoops name = binaryTable<FunctionOf<decltype(el::object)>, Takes::anything>();
GPUCOMPILER_INTERPRET_TABLE(kEq, eq)
GPUCOMPILER_INTERPRET_TABLE(kNe, ne)
GPUCOMPILER_INTERPRET_TABLE(kLt, lt)
GPUCOMPILER_INTERPRET_TABLE(kLe, le)
GPUCOMPILER_INTERPRET_TABLE(kGt, gt)
GPUCOMPILER_INTERPRET_TABLE(kGe, ge)
GPUCOMPILER_INTERPRET_TABLE(kAnd, and_)
GPUCOMPILER_INTERPRET_TABLE(kOr, or_)
GPUCOMPILER_INTERPRET_TABLE(kXor, xor_)
#undef GPUCOMPILER_INTERPRET_TABLE

}  // namespace

const BinaryLoops& comparisonLoops(BinaryOp op) {
  switch (op) {
    case BinaryOp::eq:
      return kEq;
    case BinaryOp::ne:
      return kNe;
    case BinaryOp::lt:
      return kLt;
    case BinaryOp::le:
      return kLe;
    case BinaryOp::gt:
      return kGt;
    case BinaryOp::ge:
      return kGe;
    case BinaryOp::and_:
      return kAnd;
    case BinaryOp::or_:
      return kOr;
    default:
      return kXor;
  }
}

}  // namespace gpucompiler::kernels::detail::interpret::GPUCOMPILER_INTERPRET_SET
