// Internal: a run of a shaped kernel (shapes.hpp), the same for every tier: the run's shapes
// merged and checked against the layout the kernel was written for, the words its entry reads
// after the inputs, and for a reduction the partials it writes, combined in chunk order.
//
//   RunResult r = runShaped(source, shapes, outputs, inputs,
//                           [&](std::size_t n, void* const* o, const void* const* i) {
//                             entry(0, n, o, i);
//                           });
#pragma once

#include <cstddef>
#include <functional>

#include "gpucompiler/kernels/kernel_source.hpp"
#include "gpucompiler/kernels/shapes.hpp"

namespace gpucompiler::kernels::detail {

using kernels::RunIndices;  // how a tier runs indices [0, n) of its entry (shapes.hpp)

// Throws std::invalid_argument for shapes of another count than the data inputs, shapes that do
// not broadcast, and shapes whose layout is not the kernel's (the message says both).
RunResult runShaped(const KernelSource& source, const Shapes& shapes, void* const* outputs,
                    const void* const* inputs, const RunIndices& run);

}  // namespace gpucompiler::kernels::detail
