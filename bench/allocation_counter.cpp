#include "allocation_counter.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Relaxed atomics: nothing is ordered by these counts, and the benchmarks allocate on one thread.
std::atomic<bool> counting{false};
std::atomic<std::uint64_t> allocations{0};
std::atomic<std::uint64_t> requestedBytes{0};
std::atomic<std::int64_t> liveBytes{0};
std::atomic<std::int64_t> peakLiveBytes{0};

// The usable size is what the allocator really sets aside for the block (the request rounded
// up), and it is known again when the block is freed, so live bytes balance exactly.
std::int64_t usableSize(void* block) {
  return static_cast<std::int64_t>(malloc_usable_size(block));
}

void recordAllocation(void* block, std::size_t size) {
  if (!counting.load(std::memory_order_relaxed)) return;
  allocations.fetch_add(1, std::memory_order_relaxed);
  requestedBytes.fetch_add(size, std::memory_order_relaxed);
  const std::int64_t live =
      liveBytes.fetch_add(usableSize(block), std::memory_order_relaxed) + usableSize(block);
  if (live > peakLiveBytes.load(std::memory_order_relaxed)) {
    peakLiveBytes.store(live, std::memory_order_relaxed);
  }
}

void* allocate(std::size_t size) {
  const std::size_t request = size == 0 ? 1 : size;
  for (;;) {
    if (void* block = std::malloc(request)) {
      recordAllocation(block, size);
      return block;
    }
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

// Over-aligned requests, as the standard library's memory resources make them.
void* allocateAligned(std::size_t size, std::align_val_t alignment) {
  const auto align = static_cast<std::size_t>(alignment);
  // aligned_alloc wants a size that is a multiple of the alignment.
  const std::size_t request = size == 0 ? align : (size + align - 1) / align * align;
  for (;;) {
    if (void* block = std::aligned_alloc(align, request)) {
      recordAllocation(block, size);
      return block;
    }
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void* allocateNoThrow(std::size_t size) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void* allocateAlignedNoThrow(std::size_t size, std::align_val_t alignment) noexcept {
  try {
    return allocateAligned(size, alignment);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void release(void* block) noexcept {
  if (block == nullptr) return;
  if (counting.load(std::memory_order_relaxed)) {
    liveBytes.fetch_sub(usableSize(block), std::memory_order_relaxed);
  }
  std::free(block);
}

}  // namespace

namespace bench {

CountingWindow::CountingWindow() {
  allocations = 0;
  requestedBytes = 0;
  liveBytes = 0;
  peakLiveBytes = 0;
  counting = true;
}

CountingWindow::~CountingWindow() { counting = false; }

AllocationStats CountingWindow::stats() const {
  AllocationStats stats;
  stats.allocations = allocations.load(std::memory_order_relaxed);
  stats.requestedBytes = requestedBytes.load(std::memory_order_relaxed);
  stats.liveBytes = liveBytes.load(std::memory_order_relaxed);
  stats.peakLiveBytes = peakLiveBytes.load(std::memory_order_relaxed);
  return stats;
}

void CountingWindow::resetPeak() { peakLiveBytes = liveBytes.load(std::memory_order_relaxed); }

}  // namespace bench

// The replaceable global allocation functions, all of them, so that every block is counted.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocateNoThrow(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocateNoThrow(size);
}
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocateAligned(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocateAlignedNoThrow(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocateAlignedNoThrow(size, alignment);
}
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
