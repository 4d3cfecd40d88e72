// Internal: the names of cache entries and the check sums of their contents.
//
//   std::string name = digest(memoryKey);   // 32 hex digits
#pragma once

#include <string>
#include <string_view>

namespace gpucompiler::kernels::detail {

// 32 lower-case hex digits of a SHA-1 based name (Boost's name-based UUID, 122 bits that vary):
// the same bytes give the same digits in every process and on every machine.
std::string digest(std::string_view bytes);

}  // namespace gpucompiler::kernels::detail
