// The loops of the comparisons and of the logical operations of two operands.
#include "kernels/interpret/loop_templates.hpp"

namespace gpucompiler::kernels::detail::interpret::GPUCOMPILER_INTERPRET_SET {

namespace {

// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): expands the list of loops.hpp
#define GPUCOMPILER_INTERPRET_TABLE(name, object, takes) \
  binaryTable<FunctionOf<decltype(el::object)>, Takes::takes>(),
constexpr BinaryLoops kComparisons[] = {
    GPUCOMPILER_INTERPRET_COMPARISON_OPS(GPUCOMPILER_INTERPRET_TABLE)};
#undef GPUCOMPILER_INTERPRET_TABLE

}  // namespace

const BinaryLoops& comparisonLoops(BinaryOp op) {
  return kComparisons[static_cast<int>(op) - static_cast<int>(kFirstComparison)];
}

}  // namespace gpucompiler::kernels::detail::interpret::GPUCOMPILER_INTERPRET_SET
