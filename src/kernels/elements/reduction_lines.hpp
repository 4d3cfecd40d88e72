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

// A reduction's lines: `lines` results, each of `length` elements `inner` apart in the inputs,
// line m starting at m % inner + m / inner * inner * length; each line in `chunks` chunks of
// `chunk` elements (the last one shorter).
struct ReductionLines {
  std::size_t inner = 1, length = 0, lines = 1, chunk = kReductionChunk, chunks = 0;
  Extents result;      // the result's extents
  bool empty = false;  // max or min of an empty line: the result has no element
};

}  // namespace gpucompiler::kernels::detail
