// The loops of the arithmetic operations of two operands and of complex(a, b).
#include "kernels/interpret/loop_templates.hpp"

namespace gpucompiler::kernels::detail::interpret::GPUCOMPILER_INTERPRET_SET {

namespace {

// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): expands the list of loops.hpp
#define GPUCOMPILER_INTERPRET_TABLE(name, object, takes) \
  binaryTable<FunctionOf<decltype(el::object)>, Takes::takes>(),
constexpr BinaryLoops kArithmetic[] = {
    GPUCOMPILER_INTERPRET_ARITHMETIC_OPS(GPUCOMPILER_INTERPRET_TABLE)};
#undef GPUCOMPILER_INTERPRET_TABLE

}  // namespace

const BinaryLoops& arithmeticLoops(BinaryOp op) { return kArithmetic[static_cast<int>(op)]; }

}  // namespace gpucompiler::kernels::detail::interpret::GPUCOMPILER_INTERPRET_SET
