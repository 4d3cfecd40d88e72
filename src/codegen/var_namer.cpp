#include "codegen/var_namer.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <stdexcept>

#include "expression/input_access.hpp"
#include "expression/node_identity.hpp"

namespace gpucompiler::detail {

void appendVarNames(std::vector<std::string>& cache, std::uint64_t n) {
  const std::size_t size = cache.size();
  if (n > cache.max_size() - size) {
    throw std::length_error("gpucompiler: the variable name cache cannot grow by that many names");
  }
  const std::size_t target = size + static_cast<std::size_t>(n);
  // Room for all new names at once. Growing at least geometrically keeps a run of small
  // on-demand growths linear overall.
  if (target > cache.capacity()) cache.reserve(std::max(target, 2 * cache.capacity()));

  // "var" and the 20 digits of the largest 64-bit number fit well inside this bound.
  char buffer[28] = {'v', 'a', 'r'};
  for (std::uint64_t k = size + 1; k <= target; ++k) {
    const auto result = std::to_chars(buffer + 3, buffer + sizeof buffer, k);
    cache.emplace_back(buffer, result.ptr);
  }
}

void VarNamer::number(const void* address) {
  ++counter;
  numbers.try_emplace(addressKey(address), counter);  // a node keeps the number of its first place
}

void VarNamer::assignNumbers(const std::vector<boost::shared_ptr<Data>>& dataInputs,
                             const std::vector<boost::shared_ptr<Closure>>& closures) {
  numbers.reserve(numbers.size() + dataInputs.size() + closures.size());
  for (const auto& data : dataInputs) number(data.get());
  for (const auto& closure : closures) number(closure.get());
}

const std::string& VarNamer::nameOf(const void* address) {
  const auto found = numbers.find(addressKey(address));
  if (found == numbers.end()) {
    throw std::logic_error("gpucompiler: a node without a variable number was named");
  }
  const std::uint64_t n = found->second;
  if (n > cache.size()) appendVarNames(cache, n - cache.size() + 10);
  return cache[static_cast<std::size_t>(n - 1)];
}

const std::string& VarNamer::nameOfInput(const Input& input) { return nameOf(addressOf(input)); }

}  // namespace gpucompiler::detail
