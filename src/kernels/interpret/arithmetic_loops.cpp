// The loops of the arithmetic operations of two operands and of complex(a, b).
#include "kernels/interpret/loop_templates.hpp"

namespace gpucompiler::kernels::detail::interpret::GPUCOMPILER_INTERPRET_SET {

namespace {

#define GPUCOMPILER_INTERPRET_TABLE(name, object, takes) \
  constexpr BinaryLoops name = binaryTable<FunctionOf<decltype(el::object)>, Takes::takes>();
GPUCOMPILER_INTERPRET_TABLE(kPlus, plus, numbers)
GPUCOMPILER_INTERPRET_TABLE(kMinus, minus, numbers)
GPUCOMPILER_INTERPRET_TABLE(kTimes, times, numbers)
GPUCOMPILER_INTERPRET_TABLE(kRdivide, rdivide, numbers)
GPUCOMPILER_INTERPRET_TABLE(kLdivide, ldivide, numbers)
GPUCOMPILER_INTERPRET_TABLE(kPower, power, numbers)
GPUCOMPILER_INTERPRET_TABLE(kMax, max, numbers)
GPUCOMPILER_INTERPRET_TABLE(kMin, min, numbers)
GPUCOMPILER_INTERPRET_TABLE(kMod, mod, realNumbers)
GPUCOMPILER_INTERPRET_TABLE(kRem, rem, realNumbers)
GPUCOMPILER_INTERPRET_TABLE(kAtan2, atan2, realNumbers)
GPUCOMPILER_INTERPRET_TABLE(kHypot, hypot, realNumbers)
GPUCOMPILER_INTERPRET_TABLE(kComplex, complex, realParts)
#undef GPUCOMPILER_INTERPRET_TABLE

}  // namespace

const BinaryLoops& arithmeticLoops(BinaryOp op) {
  switch (op) {
    case BinaryOp::plus:
      return kPlus;
    case BinaryOp::minus:
      return kMinus;
    case BinaryOp::times:
      return kTimes;
    case BinaryOp::rdivide:
      return kRdivide;
    case BinaryOp::ldivide:
      return kLdivide;
    case BinaryOp::power:
      return kPower;
    case BinaryOp::max:
      return kMax;
    case BinaryOp::min:
      return kMin;
    case BinaryOp::mod:
      return kMod;
    case BinaryOp::rem:
      return kRem;
    case BinaryOp::atan2:
      return kAtan2;
    case BinaryOp::hypot:
      return kHypot;
    default:
      return kComplex;
  }
}

}  // namespace gpucompiler::kernels::detail::interpret::GPUCOMPILER_INTERPRET_SET
