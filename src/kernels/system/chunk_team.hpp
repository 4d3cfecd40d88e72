// Internal: the library's one scheduler. Runs a callable over [0, n) in chunks that the threads of
// a process-wide team take as they come free, the calling thread working too.
//
//   const std::size_t chunk = chunkElements(costUnits);            // from the work, never the team
//   runChunks(n, chunk, [&](std::size_t index, std::size_t begin, std::size_t end) {
//     entry(begin, end, outputs, inputs);                          // or partials[index] = ...
//   });
//
// Chunk `index` is [index * chunk, min(n, (index + 1) * chunk)): the boundaries depend on n and the
// chunk only, so a reduction that keeps one partial per chunk and combines them in index order
// gives the same bits on any number of threads. A descheduled thread delays the chunk it holds,
// not the run. Threads are woken only for a run of two chunks or more, at most one per chunk
// beyond the first; a run of fewer than four chunks, a run inside another run's chunk and a run
// while another thread's run holds the team go on the calling thread alone, in index order.
#pragma once

#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>

namespace gpucompiler::kernels::detail {

// Elements per chunk for a loop of `costUnits` per element, about 5 ps each: four for each
// operation (twelve for complex arithmetic), one for each byte read or written, 64 for a rounded
// math function. A power of two from 2^11 to 2^16, so that a chunk takes a few microseconds, long
// beside the tenth of one a thread takes to fetch the next.
std::size_t chunkElements(std::size_t costUnits);

// The number of chunks of [0, n).
constexpr std::size_t chunkCount(std::size_t n, std::size_t chunk) {
  return chunk == 0 ? 0 : n / chunk + (n % chunk != 0 ? 1 : 0);
}

// Runs body(context, index, begin, end) for every chunk; threadLimit caps the threads (the
// calling one included), 0 for the whole team. The first exception a chunk throws is rethrown
// once every other chunk has run, on any number of threads.
using ChunkBody = void (*)(void* context, std::size_t index, std::size_t begin, std::size_t end);
void runChunks(std::size_t n, std::size_t chunk, ChunkBody body, void* context,
               unsigned threadLimit = 0);

// The same for a callable f(index, begin, end).
template <class F>
void runChunks(std::size_t n, std::size_t chunk, F&& f, unsigned threadLimit = 0) {
  using Callable = std::remove_reference_t<F>;
  runChunks(
      n, chunk,
      [](void* context, std::size_t index, std::size_t begin, std::size_t end) {
        (*static_cast<Callable*>(context))(index, begin, end);
      },
      // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast): cast back to F's own type
      const_cast<void*>(static_cast<const void*>(&f)), threadLimit);
}

// Runs range(context, begin, end) for every chunk, then afterChunk(begin, end) on the same thread
// where it is given; once a hook returns false or a chunk or hook throws, no further chunk begins
// (the first exception is rethrown once the begun ones end). True when every chunk ran and no hook
// returned false.
using ChunkRange = void (*)(void* context, std::size_t begin, std::size_t end);
bool runChunksWatched(std::size_t n, std::size_t chunk, ChunkRange range, void* context,
                      unsigned threadLimit,
                      const std::function<bool(std::size_t, std::size_t)>& afterChunk);

// The team's threads beside the calling one (the processors this process may run on, less one).
unsigned teamHelpers();

}  // namespace gpucompiler::kernels::detail
