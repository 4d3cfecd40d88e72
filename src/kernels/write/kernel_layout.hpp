// Internal: the one layout of a kernel's parameters, which every writer and the interpreter's plan
// follow: outputs, then data inputs, each flagged scalar or not, and for a shaped kernel
// (shapes.hpp) the run's shape words after the inputs. Also the shapes' merging, the same at write
// time (what the text depends on) and at run time (the words the kernel reads), and a reduction's
// chunks.
//
//   const ParameterLayout layout = parameterLayout(f, options);  // scalar flags, KernelLayout
//   const MergedShapes merged = mergeShapes(shapes, f.outputs.size());
//   std::vector<std::size_t> words = shapeWords(merged);
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "gpucompiler/kernels/kernel_source.hpp"
#include "gpucompiler/kernels/shapes.hpp"
#include "gpucompiler/simple_function.hpp"
#include "kernels/elements/reduction_lines.hpp"

namespace gpucompiler::kernels::detail {

// An innermost dimension shorter than this loops outside a longer one.
constexpr std::size_t kShortInner = 16;

// Shapes broadcast and merged: `rank` dimensions in loop order (the innermost first), the extent
// of each and the stride of each array (outputs, then inputs) along each, in elements.
struct MergedShapes {
  std::size_t rank = 1;
  std::vector<std::size_t> extents;
  std::vector<std::size_t> strides;  // strides[array * rank + dimension]
  Extents broadcast;                 // the outputs' extents, unmerged
  std::size_t elements = 0;
  // Rank 1 with every array contiguous or read at one element: the flat loop.
  bool flat() const;
  KernelLayout layout() const;  // the rank and the inner strides
};

// Throws std::invalid_argument naming the input and the dimension whose extents do not broadcast.
MergedShapes mergeShapes(const Shapes& shapes, std::size_t outputs);

// The words a shaped element-wise kernel reads: the extents, then each array's strides.
std::vector<std::size_t> shapeWords(const MergedShapes& merged);

// The reduction's lines over the inputs' broadcast shape. Throws std::invalid_argument for shapes
// that do not broadcast, and for a dimension below -1.
ReductionLines reductionLines(const Shapes& shapes, const Reduction& reduction);

// True when a non-scalar input is not of the broadcast shape: the reduction then reads each input
// with its strides (reductionShapes), else every input at the line's index or at element 0.
bool reductionBroadcasts(const Shapes& shapes);

// The index space of a broadcast reduction in the order its lines read it: the reduced dimension
// first (every dimension for dimension -1), then the others, merged where every input walks them
// alike; `strides` holds the inputs' only (no output), `rank` is 2 at least. Line m's elements
// are positions [m * length, (m + 1) * length) of that space.
MergedShapes reductionShapes(const Shapes& shapes, const Reduction& reduction);

// The words of a reduction kernel: inner, length, chunk, chunks, the elements of a whole chunk
// (the smaller of chunk and length), which the OpenMP team's size counts, then the lines of a tile
// (1 unless `tiled`: a C++ kernel or the interpreter, whose units are tiles) and the tiles of a
// run of adjacent lines; a broadcast reduction's kernel reads shapeWords(reductionShapes(...))
// after these seven (kReductionLineWords).
std::vector<std::size_t> reductionWords(const ReductionLines& lines, bool tiled);

// How many words a shaped kernel's entry reads after its inputs, of a kernel of `arrays` outputs
// and inputs, `inputs` of them data inputs: a reduction's five (and, where its inputs broadcast,
// the index space's extents and each input's strides), a broadcast's extents and every array's
// strides.
std::size_t shapeWordCount(const KernelLayout& layout, std::size_t arrays, std::size_t inputs);

// What writeKernel writes for: the scalar flags of the data inputs and the text's layout; the
// shapes' merging when the kernel is shaped. Throws std::invalid_argument for shapes that do not
// fit the function (one per data input) or do not broadcast, shapes with scalarInputs, a
// reduction without shapes, of complex values or with a flags output of a floating class.
struct ParameterLayout {
  std::vector<bool> scalar;
  KernelLayout layout;
};
ParameterLayout parameterLayout(const SimpleFunction& f, const KernelOptions& options);

}  // namespace gpucompiler::kernels::detail
