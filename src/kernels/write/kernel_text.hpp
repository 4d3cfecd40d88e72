// Internal: what every target's kernel writer shares: the failure it reports, the scalar inputs
// and the kernel's name (kernel_key.hpp has its key).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "gpucompiler/kernels/kernel_source.hpp"
#include "gpucompiler/simple_function.hpp"

namespace gpucompiler::kernels::detail {

constexpr std::string_view kNamePrefix = "gpucompiler_";
// Stands for the name while the key is computed: the name is derived from the key.
constexpr std::string_view kNamePlaceholder = "gpucompiler_00000000000000000000000000000000";

// Throws std::invalid_argument "gpucompiler::kernels::writeKernel: <what>".
[[noreturn]] void rejectKernel(const std::string& what);

// One flag per data input of the function: read as one element for every index. Rejects an
// empty handle and a scalar input that is not a Data of the function.
std::vector<bool> scalarFlags(const SimpleFunction& f, const KernelOptions& options);

}  // namespace gpucompiler::kernels::detail
