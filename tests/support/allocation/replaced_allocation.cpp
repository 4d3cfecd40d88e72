/*
 * Routes the global new and delete operators through one allocating and one freeing path, so that
 * the program's hooks see each block on its way out and back. The throwing forms of new add only
 * the std::bad_alloc to what the nothrow forms do. Both paths read the shared hooks, which must be
 * initialised before the first allocation, even one made during static initialisation.
 */
#include "replaced_allocation.hpp"

#include <cstdlib>
#include <new>

namespace replaced_allocation {

namespace {

// A block of at least `size` bytes (one for zero, so that every allocation has its own address)
// at the alignment asked for, or null. Memory running out calls the new-handler as the standard
// forms do; a hook refusing the allocation does not.
void* allocate(std::size_t size, std::size_t alignment) noexcept {
  // Asked once per request, ahead of the loop, so retries after the new-handler do not consult the
  // hook again.
  if (!hooks.mayAllocate()) return nullptr;
  const std::size_t request = size == 0 ? 1 : size;
  for (;;) {
    void* block = nullptr;
    if (alignment <= __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
      block = std::malloc(request);
    } else {
      // aligned_alloc wants a size that is a multiple of the alignment.
      block = std::aligned_alloc(alignment, (request + alignment - 1) / alignment * alignment);
    }
    if (block != nullptr) {
      // The hook gets the caller's size, not the adjusted one: 100 bytes at alignment 64 take a
      // 128-byte block but are reported as 100, and a zero-size request as 0.
      hooks.allocated(block, size);
      return block;
    }
    // Fetched anew on each pass, since a handler may install another one or remove itself; if it
    // returns, the allocation is tried again.
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) return nullptr;
    try {
      handler();
    } catch (...) {
      // This function is noexcept, so a throwing handler becomes null here, which the throwing
      // forms turn into a new std::bad_alloc.
      return nullptr;
    }
  }
}

void* allocateOrThrow(std::size_t size, std::size_t alignment) {
  void* block = allocate(size, alignment);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void release(void* block) noexcept {
  if (block == nullptr) return;
  // Told before the free, because afterwards another thread could receive the same address and
  // report it as allocated first.
  hooks.released(block);
  std::free(block);
}

std::size_t alignmentOf(std::align_val_t alignment) noexcept {
  return static_cast<std::size_t>(alignment);
}

}  // namespace

}  // namespace replaced_allocation

using replaced_allocation::alignmentOf;
using replaced_allocation::allocate;
using replaced_allocation::allocateOrThrow;
using replaced_allocation::release;

// Alignment 0 selects the malloc branch.
void* operator new(std::size_t size) { return allocateOrThrow(size, 0); }
void* operator new[](std::size_t size) { return allocateOrThrow(size, 0); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocateOrThrow(size, alignmentOf(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocateOrThrow(size, alignmentOf(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate(size, alignmentOf(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate(size, alignmentOf(alignment));
}

// Size and alignment are ignored in all forms of delete, as free accepts blocks from both malloc
// and aligned_alloc.
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete(void* block, std::align_val_t) noexcept { release(block); }
void operator delete[](void* block, std::align_val_t) noexcept { release(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { release(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  release(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  release(block);
}
