// How a host runs a kernel on the library's team of threads with a limit on the threads and a hook
// after each chunk: to read what the chunk wrote while it is in cache, or to stop the run.
//
//   gpucompiler::kernels::TeamRun how;
//   how.threadLimit = 4;                                   // the calling thread and three others
//   how.afterChunk = [&](std::size_t begin, std::size_t end) noexcept {
//     flags.fetch_or(orOf(codes + begin, codes + end));   // any thread, concurrently
//     return !interruptPending();                          // false: no further chunk begins
//   };
//   const bool whole = kernel.run(n, outputs, inputs, how);  // TieredKernel, CompiledKernel
//
// The chunks are those the kernel runs on the team anyway, sized from the kernel and the number
// of elements only, never from the threads. A hook runs on whichever thread ran its chunk, so it
// must not call into a host whose state belongs to one thread; it should not throw: what it or a
// chunk throws stops the chunks not yet begun and is rethrown on the calling thread once the
// others have ended, so no exception leaves the thread it was thrown on by any other way.
#pragma once

#include <cstddef>
#include <functional>

namespace gpucompiler::kernels {

struct TeamRun {
  // The threads at most, the calling one included: 0 for the whole team, 1 for the calling
  // thread alone (the chunks then run in order).
  unsigned threadLimit = 0;
  // Called after each chunk with its elements [begin, end), on the thread that ran it, from
  // several threads at once; false stops the run: chunks already begun end, no other begins.
  // Empty: no hook.
  std::function<bool(std::size_t begin, std::size_t end)> afterChunk;
};

}  // namespace gpucompiler::kernels
