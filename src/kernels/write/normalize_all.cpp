#include <stdexcept>
#include <string>
#include <vector>

#include "expression/address_table.hpp"
#include "expression/input_access.hpp"
#include "expression/node_identity.hpp"
#include "gpucompiler/kernels/kernel_source.hpp"

namespace gpucompiler::kernels {

// An explicit stack and a set of the closures already met, keyed on their addresses: trees of
// any depth are normalised on a small stack, and a shared closure once.
void normalizeAll(const std::vector<boost::shared_ptr<Closure>>& roots) {
  std::vector<Closure*> pending;
  pending.reserve(roots.size());
  for (std::size_t i = 0; i < roots.size(); ++i) {
    if (!roots[i]) {
      throw std::invalid_argument("gpucompiler::kernels::normalizeAll: root " + std::to_string(i) +
                                  " is an empty handle");
    }
    pending.push_back(roots[i].get());
  }
  gpucompiler::detail::AddressTable<> seen;
  while (!pending.empty()) {
    Closure* const closure = pending.back();
    pending.pop_back();
    if (!seen.insert(gpucompiler::detail::addressKey(closure))) continue;
    closure->ensureSSAForm();
    for (const Input& input : closure->inputs) {
      Closure* const below = gpucompiler::detail::closureOf(input);
      if (below != nullptr && !seen.contains(gpucompiler::detail::addressKey(below))) {
        pending.push_back(below);
      }
    }
  }
}

}  // namespace gpucompiler::kernels
