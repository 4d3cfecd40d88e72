#include "allocation_counter.hpp"

#include "replaced_allocation.hpp"

#include <malloc.h>

#include <atomic>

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

void recordAllocation(void* block, std::size_t size) noexcept {
  if (!counting.load(std::memory_order_relaxed)) return;
  allocations.fetch_add(1, std::memory_order_relaxed);
  requestedBytes.fetch_add(size, std::memory_order_relaxed);
  const std::int64_t live =
      liveBytes.fetch_add(usableSize(block), std::memory_order_relaxed) + usableSize(block);
  if (live > peakLiveBytes.load(std::memory_order_relaxed)) {
    peakLiveBytes.store(live, std::memory_order_relaxed);
  }
}

bool mayAllocate() noexcept { return true; }

void recordRelease(void* block) noexcept {
  if (counting.load(std::memory_order_relaxed)) {
    liveBytes.fetch_sub(usableSize(block), std::memory_order_relaxed);
  }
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

// Every block is seen; those of a counting window are counted.
extern const replaced_allocation::Hooks replaced_allocation::hooks = {
    &mayAllocate, &recordAllocation, &recordRelease};
