#include "sizes.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <string>

#include "lowering.h"

namespace gpufuse {

namespace {

bool broadcasts(const dim_vector& a, const dim_vector& b) {
  const int n = static_cast<int>(std::max(a.ndims(), b.ndims()));
  for (int k = 0; k < n; ++k) {
    const octave_idx_type x = k < a.ndims() ? a(k) : 1, y = k < b.ndims() ? b(k) : 1;
    if (x != y && x != 1 && y != 1) return false;
  }
  return true;
}

std::string operationName(const Node& n) {
  const bool op = !n.text.empty() && !std::isalpha(static_cast<unsigned char>(n.text[0]));
  return op ? "operator " + n.text : n.text;
}

}  // namespace

void checkSizes(const Expr& expr, const std::vector<Arg>& args) {
  const dim_vector* common = nullptr;
  bool same = true;
  for (const Arg& a : args) {
    if (!a.used || a.type.scalar) continue;
    if (common == nullptr)
      common = &a.dims;
    else if (a.dims != *common)
      same = false;
  }
  if (same) return;
  std::vector<const dim_vector*> size(expr.nodes.size(), nullptr);  // null: one element
  for (std::size_t k = 0; k < expr.nodes.size(); ++k) {
    const Node& n = expr.nodes[k];
    if (n.kind == Node::kParam || n.kind == Node::kCaptured) {
      const std::size_t a = n.kind == Node::kParam
                                ? static_cast<std::size_t>(n.index)
                                : expr.params.size() + static_cast<std::size_t>(n.index);
      if (!args[a].type.scalar) size[k] = &args[a].dims;
      continue;
    }
    if (n.kind == Node::kCall && n.args.size() == 2) {
      // a matrix product of arrays is refused as such, whatever their sizes
      const bool aScalar = size[static_cast<std::size_t>(n.args[0])] == nullptr;
      const bool bScalar = size[static_cast<std::size_t>(n.args[1])] == nullptr;
      if (const char* why = matrixRefusal(n.fn, aScalar, bScalar)) fail("gpufuse:unsupported", why);
    }
    for (const int a : n.args) {
      const dim_vector* s = size[static_cast<std::size_t>(a)];
      if (s == nullptr) continue;
      if (size[k] != nullptr && *size[k] != *s) {
        const std::string sizes = "(op1 is " + size[k]->str() + ", op2 is " + s->str() + ")";
        if (broadcasts(*size[k], *s)) {
          fail("gpufuse:broadcast", operationName(n) +
                                        ": gpufuse combines arrays of the same size only, and "
                                        "scalars with arrays; it does not broadcast " +
                                        sizes);
        }
        fail("Octave:nonconformant-args", operationName(n) + ": nonconformant arguments " + sizes);
      }
      size[k] = s;
    }
  }
}

}  // namespace gpufuse
