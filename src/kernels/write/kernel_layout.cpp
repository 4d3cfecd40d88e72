#include "kernels/write/kernel_layout.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

#include "kernels/write/kernel_text.hpp"

namespace gpucompiler::kernels {

// A reduction's rules beside its kinds; they belong with the rows of the operations' table.
hvClassID reductionClass(ReductionKind kind, hvClassID input) {
  const bool known = input == hvLogical || input == hvDouble || input == hvSingle ||
                     (input >= hvInt8 && input <= hvUInt64);
  if (!known) {
    throw std::invalid_argument("gpucompiler::kernels::reductionClass: class " +
                                std::to_string(static_cast<int>(input)) + " has no reduction");
  }
  switch (kind) {
    case ReductionKind::sum:
    case ReductionKind::prod:
      return input == hvSingle ? hvSingle : hvDouble;
    case ReductionKind::max:
    case ReductionKind::min:
      return input == hvLogical ? hvDouble : input;
    case ReductionKind::any:
    case ReductionKind::all:
      return hvLogical;
    case ReductionKind::none:
      break;
  }
  throw std::invalid_argument("gpucompiler::kernels::reductionClass: not a reduction");
}

double reductionEmptyValue(ReductionKind kind) {
  switch (kind) {
    case ReductionKind::sum:
    case ReductionKind::any:
      return 0;
    case ReductionKind::prod:
    case ReductionKind::all:
      return 1;
    default:
      return std::numeric_limits<double>::quiet_NaN();
  }
}

}  // namespace gpucompiler::kernels

namespace gpucompiler::kernels::detail {

namespace {

std::size_t extentOf(const Extents& extents, std::size_t d) {
  return d < extents.size() ? extents[d] : 1;
}

std::size_t productOf(const Extents& extents) {
  std::size_t product = 1;
  for (const std::size_t e : extents) {
    if (e != 0 && product > std::numeric_limits<std::size_t>::max() / e) {
      throw std::invalid_argument(
          "gpucompiler::kernels: shape of more elements than a size_t counts");
    }
    product *= e;
  }
  return product;
}

bool isScalarShape(const Extents& extents) {
  return std::all_of(extents.begin(), extents.end(), [](std::size_t e) { return e == 1; });
}

// The extents without the trailing ones: the same array.
Extents trimmed(Extents extents) {
  while (!extents.empty() && extents.back() == 1) extents.pop_back();
  return extents;
}

InnerStride innerOf(std::size_t stride) {
  return stride == 1 ? InnerStride::one : stride == 0 ? InnerStride::zero : InnerStride::other;
}

bool floatingClass(hvClassID c) { return c == hvDouble || c == hvSingle; }

// The extents every input broadcasts to, at least one dimension; throws where two inputs
// disagree in a dimension neither has of extent 1.
Extents broadcastExtents(const Shapes& shapes) {
  std::size_t dims = 1;
  for (const Extents& s : shapes) dims = std::max(dims, s.size());
  Extents broadcast(dims, 1);
  for (std::size_t d = 0; d < dims; ++d) {
    for (std::size_t j = 0; j < shapes.size(); ++j) {
      const std::size_t e = extentOf(shapes[j], d);
      if (e == 1) continue;
      if (broadcast[d] != 1 && broadcast[d] != e) {
        throw std::invalid_argument("gpucompiler::kernels: input " + std::to_string(j) +
                                    " has extent " + std::to_string(e) + " in dimension " +
                                    std::to_string(d) + " where another has " +
                                    std::to_string(broadcast[d]));
      }
      broadcast[d] = e;
    }
  }
  return broadcast;
}

// The dimensions kept for a kernel's loop, with every array's stride in each (outputs first).
struct DimensionTable {
  std::vector<std::size_t> extents;
  std::vector<std::vector<std::size_t>> strides;  // per array, per dimension
};

// Every dimension's extent and strides, column-major, the dimensions of extent 1 left out
// (one is kept where all are); an input's extent of 1 reads stride 0.
DimensionTable dimensionTable(const Shapes& shapes, std::size_t outputs, const Extents& broadcast) {
  const std::size_t dims = broadcast.size();
  const std::size_t arrays = outputs + shapes.size();
  DimensionTable table;
  table.strides.resize(arrays);
  std::vector<std::size_t> step(arrays, 1);
  for (std::size_t d = 0; d < dims; ++d) {
    const std::size_t e = broadcast[d];
    const bool keep = e != 1 || (d + 1 == dims && table.extents.empty());
    for (std::size_t a = 0; a < arrays; ++a) {
      const std::size_t own = a < outputs ? e : extentOf(shapes[a - outputs], d);
      if (keep) table.strides[a].push_back(own == 1 && e != 1 ? 0 : step[a]);
      step[a] *= own;
    }
    if (keep) table.extents.push_back(e);
  }
  return table;
}

// Adjacent dimensions that every array walks as one merged into one: gives the dimensions
// that remain, each one's extent in the table grown by those merged into it.
std::vector<std::size_t> mergeAdjacent(DimensionTable& table) {
  std::vector<std::size_t>& extents = table.extents;
  std::vector<std::size_t> kept{0};
  for (std::size_t d = 1; d < extents.size(); ++d) {
    const std::size_t last = kept.back();
    bool merges = true;
    for (std::size_t a = 0; a < table.strides.size() && merges; ++a) {
      merges = table.strides[a][d] == table.strides[a][last] * extents[last];
    }
    if (merges) {
      extents[last] *= extents[d];
    } else {
      kept.push_back(d);
    }
  }
  return kept;
}

// A short innermost dimension loops outside the longest one: that one is moved to the front.
void longestInnermost(std::vector<std::size_t>& kept, const std::vector<std::size_t>& extents) {
  std::size_t inner = 0;
  for (std::size_t i = 1; i < kept.size(); ++i) {
    if (extents[kept[i]] > extents[kept[inner]]) inner = i;
  }
  if (extents[kept[0]] >= kShortInner) inner = 0;
  std::rotate(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(inner),
              kept.begin() + static_cast<std::ptrdiff_t>(inner) + 1);
}

}  // namespace

bool MergedShapes::flat() const {
  if (rank != 1) return false;
  return std::all_of(strides.begin(), strides.end(), [](std::size_t s) { return s <= 1; }) &&
         (strides.empty() || strides.front() == 1);
}

KernelLayout MergedShapes::layout() const {
  KernelLayout layout;
  layout.rank = rank;
  layout.innerStrides.resize(strides.size() / rank);
  for (std::size_t a = 0; a < layout.innerStrides.size(); ++a) {
    layout.innerStrides[a] = static_cast<std::uint8_t>(innerOf(strides[a * rank]));
  }
  return layout;
}

MergedShapes mergeShapes(const Shapes& shapes, std::size_t outputs) {
  MergedShapes merged;
  merged.broadcast = broadcastExtents(shapes);
  merged.elements = productOf(merged.broadcast);
  DimensionTable table = dimensionTable(shapes, outputs, merged.broadcast);
  std::vector<std::size_t> kept = mergeAdjacent(table);
  merged.rank = kept.size();
  longestInnermost(kept, table.extents);
  for (const std::size_t d : kept) merged.extents.push_back(table.extents[d]);
  for (const std::vector<std::size_t>& arrayStrides : table.strides) {
    for (const std::size_t d : kept) merged.strides.push_back(arrayStrides[d]);
  }
  return merged;
}

std::vector<std::size_t> shapeWords(const MergedShapes& merged) {
  std::vector<std::size_t> words(merged.extents);
  words.insert(words.end(), merged.strides.begin(), merged.strides.end());
  return words;
}

ReductionLines reductionLines(const Shapes& shapes, const Reduction& reduction) {
  if (reduction.dimension < -1) {
    throw std::invalid_argument("gpucompiler::kernels: reduction dimension " +
                                std::to_string(reduction.dimension) + " is below -1");
  }
  const Extents shape = trimmed(broadcastExtents(shapes));
  ReductionLines lines;
  const std::size_t n = productOf(shape);
  if (reduction.dimension < 0) {
    lines.length = n;
    lines.result = {1, 1};
  } else {
    const auto d = static_cast<std::size_t>(reduction.dimension);
    Extents before(shape.begin(),
                   shape.begin() + static_cast<std::ptrdiff_t>(std::min(d, shape.size())));
    lines.inner = productOf(before);
    lines.length = extentOf(shape, d);
    lines.result = shape;
    if (d < lines.result.size()) lines.result[d] = 1;
    while (lines.result.size() < 2) lines.result.push_back(1);
  }
  const bool extreme = reduction.kind == ReductionKind::max || reduction.kind == ReductionKind::min;
  if (lines.length == 0 && extreme) {
    lines.empty = true;
    if (reduction.dimension < 0) {
      lines.result = {0, 0};
    } else {
      lines.result.at(static_cast<std::size_t>(reduction.dimension)) = 0;
    }
  }
  lines.lines = productOf(lines.result);
  const bool ordered = reduction.sequential && (reduction.kind == ReductionKind::sum ||
                                                reduction.kind == ReductionKind::prod);
  lines.chunk = ordered ? std::max<std::size_t>(lines.length, 1) : kReductionChunk;
  lines.chunks = (lines.length + lines.chunk - 1) / lines.chunk;
  if (lines.inner == 0) lines.inner = 1;  // no line: nothing is read
  if (lines.inner > 1) {
    lines.tile = std::min(lines.inner, kReductionTile);
    lines.tiles = (lines.inner + lines.tile - 1) / lines.tile;
  }
  return lines;
}

bool reductionBroadcasts(const Shapes& shapes) {
  const Extents shape = trimmed(broadcastExtents(shapes));
  return std::any_of(shapes.begin(), shapes.end(), [&shape](const Extents& s) {
    return !isScalarShape(s) && trimmed(s) != shape;
  });
}

// NOLINTNEXTLINE(readability-function-cognitive-complexity): the order, the table, the merge
MergedShapes reductionShapes(const Shapes& shapes, const Reduction& reduction) {
  MergedShapes merged;
  merged.broadcast = broadcastExtents(shapes);
  merged.elements = productOf(merged.broadcast);
  // The reduced dimension first, the others in their order: line m is then the elements
  // [m * length, (m + 1) * length) of the permuted index space, in the line's order.
  const std::size_t dims = merged.broadcast.size();
  std::vector<std::size_t> order;
  if (reduction.dimension >= 0 && static_cast<std::size_t>(reduction.dimension) < dims) {
    order.push_back(static_cast<std::size_t>(reduction.dimension));
  }
  for (std::size_t d = 0; d < dims; ++d) {
    if (order.empty() || d != order.front()) order.push_back(d);
  }
  // Each input's stride along each dimension of its storage, 0 where it broadcasts, taken in
  // that order; a dimension of extent 1 is left out (one is kept where all are).
  DimensionTable table;
  table.strides.resize(shapes.size());
  for (const std::size_t d : order) {
    const std::size_t e = merged.broadcast[d];
    if (e == 1 && !(d == order.back() && table.extents.empty())) continue;
    table.extents.push_back(e);
    for (std::size_t j = 0; j < shapes.size(); ++j) {
      std::size_t step = 1;
      for (std::size_t below = 0; below < d; ++below) step *= extentOf(shapes[j], below);
      table.strides[j].push_back(extentOf(shapes[j], d) == 1 && e != 1 ? 0 : step);
    }
  }
  const std::vector<std::size_t> dimensions = mergeAdjacent(table);
  for (const std::size_t d : dimensions) merged.extents.push_back(table.extents[d]);
  for (const std::vector<std::size_t>& arrayStrides : table.strides) {
    for (const std::size_t d : dimensions) merged.strides.push_back(arrayStrides[d]);
  }
  merged.rank = dimensions.size();
  if (merged.rank == 1) {
    // A broadcast reduction's kernel has rank 2 at least, which tells it from the flat one's.
    merged.extents.push_back(1);
    std::vector<std::size_t> strides;
    for (std::size_t j = 0; j < shapes.size(); ++j) {
      strides.insert(strides.end(), {merged.strides[j], 0});
    }
    merged.strides = strides;
    merged.rank = 2;
  }
  return merged;
}

std::vector<std::size_t> reductionWords(const ReductionLines& lines, bool tiled) {
  return {lines.inner,
          lines.length,
          lines.chunk,
          lines.chunks,
          std::min(lines.chunk, lines.length),
          tiled ? lines.tile : 1,
          lines.tiles};
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): every array's count, then the inputs'
std::size_t shapeWordCount(const KernelLayout& layout, std::size_t arrays, std::size_t inputs) {
  if (layout.reduction.kind == ReductionKind::none) return (1 + arrays) * layout.rank;
  return kReductionLineWords + (layout.rank > 1 ? (1 + inputs) * layout.rank : 0);
}

// NOLINTNEXTLINE(readability-function-cognitive-complexity): each refusal where its case is met
ParameterLayout parameterLayout(const SimpleFunction& f, const KernelOptions& options) {
  ParameterLayout layout;
  const bool reduces = options.reduction.kind != ReductionKind::none;
  if (options.inputShapes.empty() && !reduces) {
    layout.scalar = scalarFlags(f, options);
    return layout;
  }
  if (!options.scalarInputs.empty()) {
    rejectKernel("inputShapes and scalarInputs are given together; a shape of ones is a scalar");
  }
  if (options.inputShapes.size() != f.dataInputs.size()) {
    rejectKernel("inputShapes has " + std::to_string(options.inputShapes.size()) + " shapes for " +
                 std::to_string(f.dataInputs.size()) + " data inputs");
  }
  if (reduces) {
    if (f.outputs.empty()) rejectKernel("a reduction of a function without outputs");
    reductionLines(options.inputShapes, options.reduction);  // throws for shapes it cannot take
    const Closure* value = f.outputs.front().get();
    const ReductionKind kind = options.reduction.kind;
    const bool complex =
        value != nullptr && value->resultComplexity != hvReal && value->resultClass != hvLogical;
    if (complex && value->resultClass != hvDouble && value->resultClass != hvSingle) {
      rejectKernel("a reduction of complex values of other than double or single");
    }
    if (value != nullptr) reductionClass(options.reduction.kind, value->resultClass);
    layout.layout.reduction = options.reduction;
    // A complex product is the plain loop of each line, a host's order: one chunk a line.
    if (complex && kind == ReductionKind::prod) layout.layout.reduction.sequential = true;
    if (options.reduction.index && options.reduction.kind != ReductionKind::max &&
        options.reduction.kind != ReductionKind::min) {
      rejectKernel("an index asked of a reduction other than max and min");
    }
    for (std::size_t o = 1; o < f.outputs.size(); ++o) {
      const Closure* flags = f.outputs[o].get();
      if (flags != nullptr &&
          (floatingClass(flags->resultClass) || flags->resultComplexity != hvReal)) {
        rejectKernel("output " + std::to_string(o) +
                     " of a reduction, ORed into flags, is not of an integer or logical class");
      }
    }
    if (reductionBroadcasts(options.inputShapes)) {
      // Every input is read through its strides: the text depends on the rank alone.
      layout.layout.rank = reductionShapes(options.inputShapes, options.reduction).rank;
      layout.scalar.assign(f.dataInputs.size(), false);
      return layout;
    }
    for (const Extents& s : options.inputShapes) layout.scalar.push_back(isScalarShape(s));
    return layout;
  }
  const MergedShapes merged = mergeShapes(options.inputShapes, f.outputs.size());
  if (merged.flat()) {
    for (std::size_t j = 0; j < f.dataInputs.size(); ++j) {
      layout.scalar.push_back(merged.strides[f.outputs.size() + j] == 0);
    }
    return layout;
  }
  layout.scalar.assign(f.dataInputs.size(), false);
  layout.layout = merged.layout();
  return layout;
}

}  // namespace gpucompiler::kernels::detail
