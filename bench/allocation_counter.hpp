// The benchmark binary links the replaced global operator new and delete
// (tests/support/allocation) with hooks that count what they hand out while counting is switched
// on. Outside a counting window the blocks go straight to malloc and free, so the timed
// benchmarks run on the plain allocator.
//
//   bench::CountingWindow window;           // counting from here to the end of the scope
//   auto tree = buildTree();
//   window.stats().liveBytes;               // bytes the tree holds
#pragma once

#include <cstdint>

namespace bench {

struct AllocationStats {
  std::uint64_t allocations = 0;     // calls of operator new
  std::uint64_t requestedBytes = 0;  // the sizes those calls asked for
  std::int64_t liveBytes = 0;        // usable size handed out minus usable size given back
  std::int64_t peakLiveBytes = 0;    // the highest liveBytes seen
};

// Counts the allocations made while it lives, from zero. Windows do not nest.
class CountingWindow {
 public:
  CountingWindow();
  ~CountingWindow();
  CountingWindow(const CountingWindow&) = delete;
  CountingWindow& operator=(const CountingWindow&) = delete;

  // The counts since the window opened.
  AllocationStats stats() const;

  // Lowers the peak to the bytes live now, so that the next stats() gives the peak of what
  // follows.
  void resetPeak();
};

}  // namespace bench
