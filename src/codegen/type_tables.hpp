// Internal: the type-name tables as constant texts, for the writers' hot path.
#pragma once

#include <string_view>

#include "gpucompiler/nodes.hpp"

namespace gpucompiler::detail {

std::string_view korvexTypeName(hvClassID classID, hvComplexity complexity) noexcept;
std::string_view cudaTypeName(hvClassID classID, hvComplexity complexity) noexcept;
std::string_view cppTypeName(hvClassID classID, hvComplexity complexity) noexcept;

}  // namespace gpucompiler::detail
