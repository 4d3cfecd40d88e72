#include "allocation_injector.hpp"

#include "replaced_allocation.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>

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

bool mayAllocate() noexcept { return !injectFault(); }

void countAllocated(void*, std::size_t) noexcept { live.fetch_add(1, std::memory_order_relaxed); }

void countReleased(void*) noexcept { live.fetch_sub(1, std::memory_order_relaxed); }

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

// Every allocation is counted while it is live, from the first, and those of an active injection
// are counted down to the one that fails.
extern const replaced_allocation::Hooks replaced_allocation::hooks = {
    &alloc_failure::mayAllocate, &alloc_failure::countAllocated, &alloc_failure::countReleased};
