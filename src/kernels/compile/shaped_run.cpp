#include "kernels/compile/shaped_run.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include "kernels/elements/reduction_combine.hpp"
#include "kernels/write/kernel_layout.hpp"

namespace gpucompiler::kernels::detail {

namespace {

std::string layoutText(const KernelLayout& layout) {
  if (layout.innerStrides.empty()) return "the flat loop";
  std::string text = "rank " + std::to_string(layout.rank) + ", inner strides";
  for (std::size_t a = 0; a < layout.innerStrides.size(); ++a) {
    const InnerStride s = layout.innerStride(a);
    text += s == InnerStride::one ? " 1" : s == InnerStride::zero ? " 0" : " n";
  }
  return text;
}

[[noreturn]] void rejectShapes(const KernelLayout& kernel, const KernelLayout& run) {
  throw std::invalid_argument("gpucompiler::kernels: the run's shapes merge to " + layoutText(run) +
                              ", the kernel was written for " + layoutText(kernel));
}

// A broadcast reduction's kernel (rank 2 or more) reads the index space's extents and the inputs'
// strides after the line words; the flat one's runs refuse shapes that broadcast.
void appendBroadcastWords(const KernelLayout& kernel, const Shapes& shapes,
                          std::vector<std::size_t>& words) {
  if (kernel.rank < 2) {
    if (!reductionBroadcasts(shapes)) return;
    throw std::invalid_argument(
        "gpucompiler::kernels: the run's shapes broadcast, the reduction was written for inputs "
        "of one shape or scalars");
  }
  const MergedShapes merged = reductionShapes(shapes, kernel.reduction);
  if (merged.rank != kernel.rank) {
    throw std::invalid_argument(
        "gpucompiler::kernels: the run's shapes merge to rank " + std::to_string(merged.rank) +
        ", the reduction was written for rank " + std::to_string(kernel.rank));
  }
  const std::vector<std::size_t> shape = shapeWords(merged);
  words.insert(words.end(), shape.begin(), shape.end());
}

// A reduction's run: a partial and flags per chunk of every line, combined into outputs[0] (and
// the indices of max and min into outputs[1]) and the result's flags. `in` holds the data
// inputs; the line table is added.
RunResult runReduction(const KernelSource& source, const Shapes& shapes, std::size_t outputCount,
                       void* const* outputs, std::vector<const void*>& in, const RunIndices& run) {
  RunResult result;
  const Reduction& reduction = source.layout.reduction;
  const ReductionLines lines = reductionLines(shapes, reduction);
  result.extents = lines.result;
  result.flags.assign(outputCount - 1, 0);
  if (lines.empty) return result;
  const hvClassID valueClass = getInputClass(source.arguments.front().node);
  const bool complex =
      valueClass != hvLogical && getInputComplexity(source.arguments.front().node) != hvReal;
  const std::size_t rows = lines.lines * lines.chunks;
  // The host tiers reduce lines lying apart in tiles; CUDA and OpenCL, and a reduction of inputs
  // that broadcast, a chunk per unit.
  const bool tiled = source.target == Target::cpp && source.layout.rank < 2;
  const std::size_t size = partialSize(reduction, valueClass, complex);
  // 8-byte words: every partial is a struct of such members.
  std::vector<unsigned long long> partials((rows * size + 7) / 8);
  std::vector<unsigned long long> flags(rows * (outputCount - 1));
  std::vector<std::size_t> words = reductionWords(lines, tiled);
  appendBroadcastWords(source.layout, shapes, words);
  in.push_back(words.data());
  void* const out[2] = {partials.data(), flags.data()};
  if (rows != 0) run(lines.units(tiled), out, in.data());
  const bool indexed = reduction.index && (reduction.kind == ReductionKind::max ||
                                           reduction.kind == ReductionKind::min);
  combinePartials(reduction, valueClass, lines, partials.data(), outputs[0],
                  indexed ? outputs[1] : nullptr, complex);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t k = 0; k + 1 < outputCount; ++k) {
      result.flags[k] |= flags[r * (outputCount - 1) + k];
    }
  }
  return result;
}

// Throws unless a kernel written for the flat loop sees the same inputs as scalars as the run.
void checkFlatRun(const KernelSource& source, const MergedShapes& merged, std::size_t outputCount) {
  if (source.layout.shaped()) rejectShapes(source.layout, KernelLayout{});
  for (std::size_t j = 0; j + outputCount < source.arguments.size(); ++j) {
    if (source.arguments[outputCount + j].scalar != (merged.strides[outputCount + j] == 0)) {
      throw std::invalid_argument("gpucompiler::kernels: input " + std::to_string(j) +
                                  " of the run is " +
                                  (source.arguments[outputCount + j].scalar ? "not " : "") +
                                  "a scalar, unlike in the kernel");
    }
  }
}

// Throws unless the run's shapes merge to the rank and inner strides the kernel was written for.
void checkShapedLayout(const KernelLayout& kernel, const KernelLayout& run) {
  bool same = run.rank == kernel.rank && run.innerStrides.size() == kernel.innerStrides.size();
  for (std::size_t a = 0; same && a < run.innerStrides.size(); ++a) {
    same = run.innerStrides[a] == kernel.innerStrides[a];
  }
  if (!same) rejectShapes(kernel, run);
}

}  // namespace

RunResult runShaped(const KernelSource& source, const Shapes& shapes, void* const* outputs,
                    const void* const* inputs, const RunIndices& run) {
  std::size_t outputCount = 0;
  for (const Argument& a : source.arguments) outputCount += a.isOutput ? 1 : 0;
  const std::size_t dataCount = source.arguments.size() - outputCount;
  if (shapes.size() != dataCount) {
    throw std::invalid_argument("gpucompiler::kernels: a run with " +
                                std::to_string(shapes.size()) + " shapes of a kernel of " +
                                std::to_string(dataCount) + " data inputs");
  }
  std::vector<const void*> in(inputs, inputs + dataCount);
  if (source.layout.reduction.kind != ReductionKind::none) {
    return runReduction(source, shapes, outputCount, outputs, in, run);
  }
  RunResult result;
  const MergedShapes merged = mergeShapes(shapes, outputCount);
  result.extents = merged.broadcast;
  if (merged.elements == 0) return result;
  if (merged.flat()) {
    checkFlatRun(source, merged, outputCount);
    run(merged.elements, outputs, inputs);
    return result;
  }
  const KernelLayout layout = merged.layout();
  checkShapedLayout(source.layout, layout);
  const std::vector<std::size_t> words = shapeWords(merged);
  in.push_back(words.data());
  run(merged.elements, outputs, in.data());
  return result;
}

}  // namespace gpucompiler::kernels::detail

namespace gpucompiler::kernels {

RunResult runShaped(const KernelSource& source, const Shapes& shapes, void* const* outputs,
                    const void* const* inputs, const RunIndices& run) {
  return detail::runShaped(source, shapes, outputs, inputs, run);
}

}  // namespace gpucompiler::kernels
