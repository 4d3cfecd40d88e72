/*
 * Turns the options' scalar inputs into flags by position in dataInputs, matching nodes by
 * address, and reports bad ones as std::invalid_argument.
 */
#include "kernels/write/kernel_text.hpp"

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace gpucompiler::kernels::detail {

void rejectKernel(const std::string& what) {
  throw std::invalid_argument("gpucompiler::kernels::writeKernel: " + what);
}

// One flag per data input: read as one element for every index.
std::vector<bool> scalarFlags(const SimpleFunction& f, const KernelOptions& options) {
  std::vector<bool> scalar(f.dataInputs.size(), false);
  for (std::size_t i = 0; i < options.scalarInputs.size(); ++i) {
    const Data* data = options.scalarInputs[i].get();
    // Comes before the search, where a null would match an empty handle in dataInputs.
    if (data == nullptr) rejectKernel("scalarInputs[" + std::to_string(i) + "] is an empty handle");
    bool found = false;
    for (std::size_t j = 0; j < f.dataInputs.size(); ++j) {
      if (f.dataInputs[j].get() == data) {
        // The search goes on after a match: a Data listed at 0 and 2 gets both flags.
        scalar[j] = true;
        found = true;
      }
    }
    if (!found)
      rejectKernel("scalarInputs[" + std::to_string(i) + "] is not a Data of the function");
  }
  return scalar;
}

}  // namespace gpucompiler::kernels::detail
