// Internal: a reduction's partials, the same for every tier: how the interpreter starts a chunk's
// partial and adds values to it (reductions.hpp, as the kernels' text does), and how the partials
// of each line are combined in chunk order into the result, rounded once where the sum is exact.
//
//   std::vector<unsigned char> partial(partialSize(reduction, hvDouble));
//   startPartial(reduction, hvDouble, partial.data());
//   addValues(reduction, hvDouble, partial.data(), values, count, 0);
//   endPartial(reduction, hvDouble, partial.data());
//   combinePartials(reduction, hvDouble, lines, partials, result, nullptr);
#pragma once

#include <cstddef>
#include <cstdint>

#include "gpucompiler/kernels/shapes.hpp"
#include "kernels/elements/reduction_lines.hpp"

namespace gpucompiler::kernels::detail {

// Bytes of one chunk's partial for values of `value`'s class, complex ones where `complex` (sum,
// any and all of double and single; others throw std::invalid_argument).
std::size_t partialSize(const Reduction& reduction, hvClassID value, bool complex = false);

void startPartial(const Reduction& reduction, hvClassID value, void* partial, bool complex = false);
// Adds `count` elements of the class at `values`, in order, the first at position `first` of its
// line (which an index of max and min counts).
void addValues(const Reduction& reduction, hvClassID value, void* partial, const void* values,
               std::size_t count, std::size_t first, bool complex = false);
void endPartial(const Reduction& reduction, hvClassID value, void* partial, bool complex = false);

// Writes lines.lines results of reductionClass at `result`, from the partials of chunk c of line
// m at partials[m * lines.chunks + c], each line's in chunk order; with Reduction::index of max
// and min, each line's index from 1 as a double at `index` (unless null). A complex sum writes
// each line's real and imaginary parts, in the value's class.
void combinePartials(const Reduction& reduction, hvClassID value, const ReductionLines& lines,
                     const void* partials, void* result, void* index, bool complex = false);

// The exact sum's digits rounded once to the nearest double, or float where `single` (ties to
// even); NaN where a NaN was added or +Inf and -Inf both, else the infinity added. Zero is +0.
double roundExactSum(const void* exactSum, bool single);

}  // namespace gpucompiler::kernels::detail
