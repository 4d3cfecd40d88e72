// A fault injector for the global allocation functions.
//
// allocation_injector.cpp supplies the hooks of the replaced global allocation functions
// (tests/support/allocation: every form of operator new and operator delete, plain, array,
// sized, aligned, nothrow). Each allocation is counted while it is live, and while a
// FaultInjection is active the allocations are counted down so that the chosen one fails: the
// throwing forms throw std::bad_alloc and the nothrow forms return null.
//
//   const std::int64_t before = alloc_failure::liveAllocations();
//   {
//     alloc_failure::FaultInjection injection(2, alloc_failure::FailureMode::kTransient);
//     operationUnderTest();  // its third allocation throws std::bad_alloc
//   }
//
// Only allocations made on the thread that activated the injection are ever failed; the tests
// that use it run on one thread.
#pragma once

#include <cstdint>

namespace alloc_failure {

enum class FailureMode {
  kTransient,   // only the chosen allocation fails
  kPersistent,  // the chosen allocation and every later one fail
};

struct InjectionCounts {
  std::uint64_t allocations = 0;  // allocation calls seen while active, failed ones included
  std::uint64_t faults = 0;       // allocation calls that were made to fail
};

// Allocations made (through any form of operator new) and not yet released.
std::int64_t liveAllocations() noexcept;

// Fails the allocation with index failAt (counting from 0) among those made while the object is
// active, and with kPersistent every allocation after it too. A failAt beyond the last allocation
// fails nothing and only counts. Injections do not nest.
class FaultInjection {
 public:
  FaultInjection(std::uint64_t failAt, FailureMode mode) noexcept;
  ~FaultInjection();
  FaultInjection(const FaultInjection&) = delete;
  FaultInjection& operator=(const FaultInjection&) = delete;

  // Ends the injection early and returns what it saw; later calls return the same counts.
  InjectionCounts stop() noexcept;

 private:
  bool active_;
  InjectionCounts counts_;
};

}  // namespace alloc_failure
