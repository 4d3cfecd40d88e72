// Internal: node identity. A node is its address: the same object reached twice is one node, two
// objects with equal contents are two. This header turns addresses into the integers the
// numbering keys on and hashes them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gpucompiler::detail {

// The address of a node as the unsigned 64-bit integer the numbering uses as its key.
inline std::uint64_t addressKey(const void* node) noexcept {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(node));
}

// Hashes a node address, as a pointer or as its key, without its four low bits. Nodes are heap
// objects at least 16 bytes apart, so distinct nodes keep distinct hashes, and nodes made one
// after another land in neighbouring buckets: assembly and writing meet them in about the order
// they were made, so the buckets are touched in sequence rather than a cache line apart each.
struct NodeAddressHash {
  std::size_t operator()(std::uint64_t key) const noexcept {
    return static_cast<std::size_t>(key >> 4);
  }
  std::size_t operator()(const void* node) const noexcept { return (*this)(addressKey(node)); }
};

}  // namespace gpucompiler::detail
