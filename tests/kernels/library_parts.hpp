// The parts and rounded functions of the reference element library, as the kernels ask for them.
//
//   text = kerneltest::everyMathFunction() + kernelTexts;  // the first library declares them all
#pragma once

#include <string>

#include "kernels/elements/element_library.hpp"

namespace kerneltest {

// The lines that ask for every rounded function of the vector math library: kernels that share a
// translation unit take them from its first library, which then declares them all.
inline std::string everyMathFunction() {
  std::string text;
  for (const auto function : gpucompiler::kernels::detail::kMathFunctions)
    text += "#define GPUCOMPILER_KERNEL_MATH_" + std::string(function) + " 1\n";
  return text;
}

}  // namespace kerneltest
