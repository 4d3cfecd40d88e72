// Internal: the reference element library, from the same files that writeKernel embeds into every
// C++ kernel, for the interpreter's loops to instantiate. The files are reached through a system
// include directory (src/kernels), as a kernel's compiler reads them without the library's
// warnings.
#pragma once

#include <complex>

// The complex part, as a kernel with complex values has it.
#define GPUCOMPILER_KERNEL_USES_COMPLEX
// The parts in the order of the kernels' text.
// clang-format off
#include <elements/math_list.hpp>
#include <elements/cpp_math.hpp>
#include <elements/common.hpp>
#include <elements/cpp_complex.hpp>
// clang-format on
