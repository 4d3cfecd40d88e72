// Internal: node identity. A node is its address: the same object reached twice is one node, two
// objects with equal contents are two. This header turns addresses into the integers that the
// address table (address_table.hpp) keys on.
#pragma once

#include <cstdint>

namespace gpucompiler::detail {

// The address of a node as the unsigned 64-bit integer the numbering uses as its key.
inline std::uint64_t addressKey(const void* node) noexcept {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(node));
}

}  // namespace gpucompiler::detail
