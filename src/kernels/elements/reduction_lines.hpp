// Internal: the lines a reduction runs over and their chunks, what the kernels' words describe and
// what combining the partials needs. The layout (write/kernel_layout.hpp) computes them from the
// shapes; the combine (reduction_combine.hpp) reads them.
//
//   ReductionLines lines;  // from reductionLines(shapes, reduction)
//   for (std::size_t m = 0; m < lines.lines; ++m)
//     for (std::size_t c = 0; c < lines.chunks; ++c) use(partials[m * lines.chunks + c]);
#pragma once

#include <cstddef>

#include "gpucompiler/kernels/shapes.hpp"

namespace gpucompiler::kernels::detail {

// Elements of one chunk of a reduced line: chunk boundaries depend on the line's length alone.
constexpr std::size_t kReductionChunk = 16384;
// The words a reduction's run gives its kernel before a broadcast's extents and strides: inner,
// length, chunk, chunks, the elements of a whole chunk, the lines of a tile and the tiles.
constexpr std::size_t kReductionLineWords = 7;

// Lines a C++ kernel or the interpreter reduces at once where lines lie `inner` > 1 apart: the
// lines of a tile are adjacent in memory, so that the loop over them is the contiguous one.
constexpr std::size_t kReductionTile = 32;

// A reduction's lines: `lines` results, each of `length` elements `inner` apart in the inputs,
// line m starting at m % inner + m / inner * inner * length; each line in `chunks` chunks of
// `chunk` elements (the last one shorter). Where inner > 1 the host tiers' work is in tiles: each
// run of `inner` adjacent lines in `tiles` tiles of `tile` lines (the last one fewer), a unit of
// work being one chunk of every line of a tile; else a unit is one chunk of one line (tile 1).
struct ReductionLines {
  std::size_t inner = 1, length = 0, lines = 1, chunk = kReductionChunk, chunks = 0;
  std::size_t tile = 1, tiles = 1;
  Extents result;      // the result's extents
  bool empty = false;  // max or min of an empty line: the result has no element

  // The units of work of a tier that reduces in tiles (`tiled`) or chunk by chunk.
  std::size_t units(bool tiled) const {
    return tiled && tile > 1 ? lines / inner * tiles * chunks : lines * chunks;
  }
};

}  // namespace gpucompiler::kernels::detail
