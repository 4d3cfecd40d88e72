#include "allocation_injector.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>

namespace alloc_failure {

namespace {

constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

std::atomic<std::int64_t> live{0};

// The state of the active injection. It is written by FaultInjection and read by the allocation
// functions only on the thread that owns the injection, so it needs no synchronisation.
thread_local bool injecting = false;
thread_local std::uint64_t countdown = kNever;  // allocations to let through before the fault
thread_local bool persistent = false;
thread_local bool failingFromNowOn = false;
thread_local InjectionCounts seen;

bool injectFault() noexcept {
  if (!injecting) return false;
  ++seen.allocations;
  if (failingFromNowOn) {
    ++seen.faults;
    return true;
  }
  if (countdown != 0) {
    if (countdown != kNever) --countdown;
    return false;
  }
  ++seen.faults;
  countdown = kNever;
  failingFromNowOn = persistent;
  return true;
}

void* allocate(std::size_t size, std::size_t alignment) noexcept {
  if (injectFault()) return nullptr;
  if (size == 0) size = 1;  // every allocation has its own address
  void* memory = nullptr;
  if (alignment <= __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
    memory = std::malloc(size);
  } else {
    const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
    memory = std::aligned_alloc(alignment, rounded);
  }
  if (memory != nullptr) live.fetch_add(1, std::memory_order_relaxed);
  return memory;
}

void* allocateOrThrow(std::size_t size, std::size_t alignment) {
  void* memory = allocate(size, alignment);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

void release(void* memory) noexcept {
  if (memory == nullptr) return;
  live.fetch_sub(1, std::memory_order_relaxed);
  std::free(memory);
}

std::size_t alignmentOf(std::align_val_t alignment) noexcept {
  return static_cast<std::size_t>(alignment);
}

}  // namespace

std::int64_t liveAllocations() noexcept { return live.load(std::memory_order_relaxed); }

FaultInjection::FaultInjection(std::uint64_t failAt, FailureMode mode) noexcept : active_(true) {
  seen = InjectionCounts{};
  countdown = failAt;
  persistent = mode == FailureMode::kPersistent;
  failingFromNowOn = false;
  injecting = true;
}

FaultInjection::~FaultInjection() { stop(); }

InjectionCounts FaultInjection::stop() noexcept {
  if (active_) {
    injecting = false;
    active_ = false;
    counts_ = seen;
  }
  return counts_;
}

}  // namespace alloc_failure

using alloc_failure::alignmentOf;
using alloc_failure::allocate;
using alloc_failure::allocateOrThrow;
using alloc_failure::release;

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

void operator delete(void* memory) noexcept { release(memory); }
void operator delete[](void* memory) noexcept { release(memory); }
void operator delete(void* memory, std::size_t) noexcept { release(memory); }
void operator delete[](void* memory, std::size_t) noexcept { release(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { release(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { release(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { release(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { release(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { release(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { release(memory); }
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
  release(memory);
}
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
  release(memory);
}
