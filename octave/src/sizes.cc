/*
 * Works out the size of an element-wise value from its arguments, or fails with an Octave-style
 * message. checkSizes walks the nodes once, operands before their users, and keeps one size per
 * node. A call folds its operands' sizes into its own through broadcast, and nonconformant builds
 * the error where two do not go together. Scalars carry a flag and are passed over, so only arrays
 * are broadcast.
 */
#include "sizes.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "lowering.h"

namespace gpufuse {

namespace {

// The broadcast of two sizes, or false where an extent is neither 1 nor the other's.
bool broadcast(const dim_vector& a, const dim_vector& b, dim_vector& into) {
  const int n = static_cast<int>(std::max(a.ndims(), b.ndims()));
  dim_vector r = dim_vector::alloc(n);
  for (int k = 0; k < n; ++k) {
    // A dimension that one size lacks reads as 1, so 2x1x4 against 1x3 gives 2x3x4.
    const octave_idx_type x = k < a.ndims() ? a(k) : 1, y = k < b.ndims() ? b(k) : 1;
    if (x != y && x != 1 && y != 1) return false;
    // Taking the other extent rather than the larger one makes 1 against 0 give 0, so the value is
    // empty.
    r(k) = x == 1 ? y : x;
  }
  r.chop_trailing_singletons();
  // Written only on success, so `into` may be `a` itself, as in checkSizes, and after a failure it
  // still holds the size the message names.
  into = r;
  return true;
}

// The name Octave's message gives the operation whose operands do not conform.
std::string operationName(const Node& n) {
  switch (n.fn) {
    case Fn::kPlus:
      return "operator +";
    case Fn::kMinus:
      return "operator -";
    case Fn::kTimes:
    case Fn::kMTimes:
      return "product";
    case Fn::kRDivide:
    case Fn::kLDivide:
    case Fn::kMRDivide:
    case Fn::kMLDivide:
      return "quotient";
    case Fn::kPower:
    case Fn::kMPower:
      return "operator .^";
    case Fn::kEq:
      return "mx_el_eq";
    case Fn::kNe:
      return "mx_el_ne";
    case Fn::kLt:
      return "mx_el_lt";
    case Fn::kLe:
      return "mx_el_le";
    case Fn::kGt:
      return "mx_el_gt";
    case Fn::kGe:
      return "mx_el_ge";
    case Fn::kAnd:
      return "mx_el_and";
    case Fn::kOr:
      return "mx_el_or";
    default:
      return n.text;
  }
}

[[noreturn]] void nonconformant(const Node& n, const dim_vector& a, const dim_vector& b) {
  if (n.fn == Fn::kXor) {
    fail("Octave:nonconformant-args", "xor: X and Y must be of compatible size or scalars");
  }
  // Octave names the operands of .\ in the order of the division it is
  const bool swap = n.fn == Fn::kLDivide || n.fn == Fn::kMLDivide;
  const dim_vector& op1 = swap ? b : a;
  const dim_vector& op2 = swap ? a : b;
  fail("Octave:nonconformant-args", operationName(n) + ": nonconformant arguments (op1 is " +
                                        op1.str() + ", op2 is " + op2.str() + ")");
}

}  // namespace

dim_vector checkSizes(const Expr& expr, const std::vector<Arg>& args) {
  // The size of each node's value; scalar: one element, which goes with any size.
  struct Size {
    bool scalar = true;
    dim_vector dims = dim_vector(1, 1);
  };
  std::vector<Size> size(expr.nodes.size());
  for (std::size_t k = 0; k < expr.nodes.size(); ++k) {
    const Node& n = expr.nodes[k];
    Size& s = size[k];
    if (n.kind == Node::kParam || n.kind == Node::kCaptured) {
      // Captured variables follow the parameters in args: with two parameters, captured index 1 is
      // args[3].
      const std::size_t a = n.kind == Node::kParam
                                ? static_cast<std::size_t>(n.index)
                                : expr.params.size() + static_cast<std::size_t>(n.index);
      if (!args[a].type.scalar) s = {false, args[a].dims};
      continue;
    }
    if (n.kind != Node::kCall) continue;
    if (n.args.size() == 2) {
      // a matrix product of arrays is refused as such, whatever their sizes
      const bool aScalar = size[static_cast<std::size_t>(n.args[0])].scalar;
      const bool bScalar = size[static_cast<std::size_t>(n.args[1])].scalar;
      if (const char* why = matrixRefusal(n.fn, aScalar, bScalar)) fail("gpufuse:unsupported", why);
    }
    if (n.fn == Fn::kBitshift) {
      // bitshift takes no empty array of places and does not broadcast
      const Size& places = size[static_cast<std::size_t>(n.args[1])];
      if (!places.scalar && places.dims.numel() == 0) {
        fail("Octave:nonconformant-args", "bitshift: K must be a scalar or array of integers");
      }
      const Size& a = size[static_cast<std::size_t>(n.args[0])];
      // Tested before the loop below, which would accept 2x3 against 1x3 as a broadcast.
      if (!a.scalar && !places.scalar && a.dims != places.dims) {
        fail("Octave:nonconformant-args",
             "bitshift: size of A and N must match, or one operand must be a scalar");
      }
    }
    for (const int a : n.args) {
      const Size& operand = size[static_cast<std::size_t>(a)];
      if (operand.scalar) continue;
      // The first array operand sets the size; later ones broadcast against the result so far.
      if (s.scalar) {
        s = operand;
        continue;
      }
      if (s.dims == operand.dims) continue;
      // Sizes that differ stop here for complex, even 2x3 with 1x3, which would broadcast.
      if (n.fn == Fn::kComplex) fail("Octave:nonconformant-args", "complex: dimension mismatch");
      if (!broadcast(s.dims, operand.dims, s.dims)) nonconformant(n, s.dims, operand.dims);
    }
  }
  // The root is the last node, so its size is that of the whole value.
  return size.empty() ? dim_vector(1, 1) : size.back().dims;
}

gpucompiler::kernels::Extents shapeOf(const dim_vector& dims, int rank) {
  // The rank is a minimum and drops nothing: 2x3x4 with rank 2 still gives {2, 3, 4}.
  const int n = std::max(rank, static_cast<int>(dims.ndims()));
  gpucompiler::kernels::Extents e(static_cast<std::size_t>(n), 1);
  for (int k = 0; k < dims.ndims(); ++k) {
    e[static_cast<std::size_t>(k)] = static_cast<std::size_t>(dims(k));
  }
  return e;
}

}  // namespace gpufuse
