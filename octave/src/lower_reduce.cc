/*
 * Resolves Octave's sum, prod, max, min, any, all and mean to reduction kinds of the element
 * library, and works out the shape and final value of one. reduceOf turns a node and its operand's
 * dimensions into a Reduce, which reducedValue then needs to fill in an empty result, divide a
 * mean and settle the class. A mean runs as a sum, so the table entry, found again by the node's
 * text, is what tells the two apart.
 */
#include <cstddef>
#include <string>

#include "reductions.h"

namespace gpufuse {

namespace gk = gpucompiler::kernels;

namespace {

// sum must stay first: reductionOf falls back to entry 0 for a text that is not in the table.
constexpr ReductionName kReductions[] = {
    {"sum", gk::ReductionKind::sum, false}, {"prod", gk::ReductionKind::prod, false},
    {"max", gk::ReductionKind::max, false}, {"min", gk::ReductionKind::min, false},
    {"any", gk::ReductionKind::any, false}, {"all", gk::ReductionKind::all, false},
    {"mean", gk::ReductionKind::sum, true},
};

}  // namespace

const ReductionName* lookUpReduction(std::string_view name, std::size_t count) {
  for (const ReductionName& r : kReductions) {
    if (r.name != name) continue;
    const bool extremum = r.kind == gk::ReductionKind::max || r.kind == gk::ReductionKind::min;
    // max and min take 1 or 3 arguments, since their form with two is the element-wise one of
    // lowerMinMax; the others take 1 to 3.
    if (extremum ? count != 1 && count != 3 : count < 1 || count > 3) return nullptr;
    return &r;
  }
  return nullptr;
}

Cls reductionCls(gk::ReductionKind kind, Cls operand) {
  const gpucompiler::hvClassID id = gk::reductionClass(kind, storageClass(operand));
  // The scan relies on the enum order from kDouble to kUInt64, and the first class of equal
  // storage wins; a storage class none of them has comes out logical.
  for (int c = static_cast<int>(Cls::kDouble); c <= static_cast<int>(Cls::kUInt64); ++c) {
    if (storageClass(static_cast<Cls>(c)) == id) return static_cast<Cls>(c);
  }
  return Cls::kLogical;
}

const ReductionName& reductionOf(const Node& n) {
  for (const ReductionName& r : kReductions) {
    if (r.name == n.text) return r;
  }
  return kReductions[0];
}

Reduce reduceOf(const Node& n, const dim_vector& operand, bool sequential) {
  const ReductionName& name = reductionOf(n);
  const bool extremum = name.kind == gk::ReductionKind::max || name.kind == gk::ReductionKind::min;
  Reduce r;
  r.operand = operand;
  // sum, prod, any and all take a 0x0 operand as 0x1 (max and min do not): sum ([]) is 0
  if (!extremum && operand.ndims() == 2 && operand(0) == 0 && operand(1) == 0) r.operand(1) = 1;
  int dim = n.dim - 1;
  if (n.dim == 0) {
    // the first dimension other than 1 (mean: the first longer than 1), else the first
    dim = 0;
    for (int k = 0; k < r.operand.ndims(); ++k) {
      // For a 0x3 operand sum picks the first dimension (0 != 1) and gives 1x3, while mean passes
      // over it, picks the second and gives 0x1.
      if (name.mean ? r.operand(k) > 1 : r.operand(k) != 1) {
        dim = k;
        break;
      }
    }
  }
  r.options.kind = name.kind;
  r.options.dimension = dim;
  r.options.sequential = sequential && n.sumType != "extra";
  r.dims = r.operand;
  // A dimension past the last has length 1 and leaves the shape alone. mean ([]) became 0x1 above,
  // so its length is 0 and its one element ends as 0 / 0, NaN.
  r.length = dim < r.operand.ndims() ? static_cast<double>(r.operand(dim)) : 1;
  if (dim < r.dims.ndims()) {
    // max and min of an empty line are empty
    r.dims(dim) = extremum && r.dims(dim) == 0 ? 0 : 1;
  }
  return r;
}

octave_value reducedValue(const Node& n, const Reduce& r, octave_value v, Cls operand) {
  const ReductionName& name = reductionOf(n);
  if (v.is_undefined()) {
    // no element: every line is empty
    const double empty = gk::reductionEmptyValue(name.kind);
    if (name.kind == gk::ReductionKind::any || name.kind == gk::ReductionKind::all) {
      v = boolNDArray(r.dims, empty != 0);
    } else if (operand == Cls::kSingle && n.sumType != "double") {
      v = FloatNDArray(r.dims, static_cast<float>(empty));
    } else {
      v = NDArray(r.dims, empty);
    }
  }
  if (name.mean) {
    // each part divided by the length, as Octave's sum (x) / n divides a complex sum
    if (v.iscomplex() && v.is_single_type()) {
      FloatComplexNDArray a = v.float_complex_array_value();
      const float d = static_cast<float>(r.length);
      for (octave_idx_type k = 0; k < a.numel(); ++k) a.xelem(k) /= d;
      return a;
    }
    if (v.iscomplex()) {
      ComplexNDArray a = v.complex_array_value();
      for (octave_idx_type k = 0; k < a.numel(); ++k) a.xelem(k) /= r.length;
      return a;
    }
    if (v.is_single_type()) {
      FloatNDArray a = v.float_array_value();
      const float d = static_cast<float>(r.length);
      for (octave_idx_type k = 0; k < a.numel(); ++k) a.xelem(k) /= d;
      return a;
    }
    NDArray a = v.array_value();
    for (octave_idx_type k = 0; k < a.numel(); ++k) a.xelem(k) /= r.length;
    return a;
  }
  const bool extremum = name.kind == gk::ReductionKind::max || name.kind == gk::ReductionKind::min;
  // max and min of logical values are logical, of characters double
  if (extremum && operand == Cls::kLogical && !v.islogical()) return v.bool_array_value();
  if (extremum && operand == Cls::kChar) return v.array_value();
  return v;
}

}  // namespace gpufuse
