// Shapes and reductions of kernels: inputs of different sizes broadcast against each other, and an
// element-wise function followed by a reduction in one pass.
//
//   gk::KernelOptions options;
//   options.inputShapes = {{3, 1}, {1, 1000}};            // a column against a row
//   auto kernel = cache.tiered(f, options);
//   kernel.run(gk::Shapes{{3, 1}, {1, 1000}}, outputs, inputs);  // out is 3 x 1000
//
// Extents are listed first dimension first, and arrays are stored first dimension fastest (as
// Octave and Fortran store them). An extent of 1 broadcasts against any other (the input is read
// with stride 0 along it); other extents must agree.
//
// A kernel is written for the layout its shapes merge to, not for their sizes: adjacent
// dimensions that every array walks alike are merged, and the kernel's text depends only on the
// merged rank and on how each array is read along the innermost loop (contiguous, one element, or
// with a stride). Same-size and scalar inputs merge to rank 1 and give the flat kernel, text and
// key, that writeKernel writes without shapes. Any shapes that merge to the same layout run on the
// same kernel. The innermost loop is the first merged dimension, unless that is short and another
// is longer (a 3 x 1 column against a 1 x 10^6 row loops 10^6 times inside).
//
// With a Reduction, output 0 of the function is reduced (over all elements, or along one
// dimension) and every other output, of an integer or logical class, is ORed over the elements
// into one 64-bit flags word (check bits a host records per element). The work is split into
// chunks fixed by the number of elements alone; each chunk's partial result is kept, and the
// partials are combined in chunk order, so the result has the same bits for any thread count,
// vector width and tier. The default sum of floating-point values is exact accumulation rounded
// once (correctly rounded, whatever the order); Reduction::sequential gives the one-by-one order
// of a plain loop instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gpucompiler/kernels/export.hpp"
#include "gpucompiler/nodes.hpp"

namespace gpucompiler::kernels {

// The extents of an array, first dimension first; {} is a scalar.
using Extents = std::vector<std::size_t>;
// The extents of each data input, in the order of SimpleFunction::dataInputs.
using Shapes = std::vector<Extents>;

enum class ReductionKind : std::uint8_t {
  none,  // element-wise
  sum,   // floating: exact, correctly rounded (or sequential); integer and logical: in double
  prod,  // in the result class, chunk by chunk in order
  max,   // NaN left out unless all are NaN; of equal values the first
  min,
  any,  // true if an element is neither 0 nor NaN
  all,  // true unless an element is 0 (NaN counts as true)
};

// Complex values of double and single reduce too: sum gives each part's sum, max and min compare
// the magnitude, then the phase (in (-pi, pi]), as a host's do; both write each result's real
// then imaginary part. any and all take a value as nonzero where either part is; prod of complex
// values is the plain loop of complex products of each line from 1 (always sequential). The
// inputs of a reduction broadcast as an element-wise kernel's do, with the bits of the same
// reduction over the broadcast values.
struct Reduction {
  ReductionKind kind = ReductionKind::none;
  // The dimension reduced, counted from 0; -1: every element.
  int dimension = -1;
  // sum and prod: one element after the other in index order, the bits of a plain sequential
  // loop (and one thread per reduced line), instead of the exact sum and chunked product.
  bool sequential = false;
  // max and min: also the index of the element kept in each line, counted from 1 along the line
  // (from 1 over every element), as doubles at outputs[1] of the run; of equal values the
  // first, and where no value is a number the first NaN's. The host's [m, i] = max (x, [], d).
  bool index = false;
};

// The class of a reduction's result for values of `input`: sum and prod give double for an
// integer or logical class, max and min keep the class (logical gives double), any and all give
// logical. Throws std::invalid_argument for ReductionKind::none or a class without one.
GPUCOMPILER_KERNELS_API hvClassID reductionClass(ReductionKind kind, hvClassID input);

// The value of a reduction over no element: sum 0, prod 1, any false (0), all true (1). max and min
// have none: their result over an empty dimension is empty, and this returns NaN.
GPUCOMPILER_KERNELS_API double reductionEmptyValue(ReductionKind kind);

// How an array is read along a kernel's innermost loop.
enum class InnerStride : std::uint8_t { one, zero, other };

// What a kernel's text was written for (KernelSource::layout): the merged rank and each
// argument's innermost stride for broadcasting, and the reduction. A kernel without shapes, or
// whose shapes merge to the flat loop, has rank 1, no strides and no reduction: it runs through
// the plain run(n, ...) of its tier.
struct KernelLayout {
  std::size_t rank = 1;
  // Each argument's InnerStride, outputs then data inputs; empty for the flat loop. Bytes, not the
  // enumeration: the library's copies of the vector then export no instantiation of its own.
  std::vector<std::uint8_t> innerStrides;
  InnerStride innerStride(std::size_t argument) const {
    return static_cast<InnerStride>(innerStrides[argument]);
  }
  Reduction reduction;
  // The entry reads its run's shape words at inputs[number of data inputs]; with a reduction it
  // writes per-chunk partials at outputs[0] (and flags at outputs[1]) instead of the outputs.
  bool shaped() const { return !innerStrides.empty() || reduction.kind != ReductionKind::none; }
};

// What a run of a shaped kernel found: the extents of the outputs (the broadcast shape, or the
// reduced one) and, with a reduction, the flags ORed from outputs 1 on.
struct RunResult {
  Extents extents;
  std::vector<std::uint64_t> flags;
};

struct KernelSource;

// Runs indices [0, n) of a shaped kernel's entry, the layout of HostKernelEntry with the run's
// words at inputs[number of data inputs] (and for a reduction its partials at outputs[0] and
// flags at outputs[1]), in a tier of the caller's: a CUDA kernel's launch, a host build of it.
using RunIndices =
    std::function<void(std::size_t n, void* const* outputs, const void* const* inputs)>;

// What CompiledKernel::run and TieredKernel::run of shapes do, over the caller's tier: merges and
// checks the shapes against source.layout, makes the words and the partials, runs the indices
// and combines the partials in chunk order into outputs[0]. Throws as those do.
//   gk::runShaped(source, shapes, outputs, inputs, [&](std::size_t n, void* const* o,
//                 const void* const* i) { launch(n, o, i); });
GPUCOMPILER_KERNELS_API RunResult runShaped(const KernelSource& source, const Shapes& shapes,
                                            void* const* outputs, const void* const* inputs,
                                            const RunIndices& run);

}  // namespace gpucompiler::kernels
