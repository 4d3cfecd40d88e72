#include "codegen/var_namer.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <stdexcept>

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

namespace {

// 2^16 slots of 16 bytes, 1 MiB: beyond that a table is mostly out of the nearer caches, and a
// writer's lookups wait on memory unless their slots are fetched ahead.
constexpr std::size_t kPrefetchSlots = std::size_t{1} << 16;

}  // namespace

void VarNamer::number(const void* address) {
  ++counter;
  numbers.tryEmplace(addressKey(address), counter);  // a node keeps the number of its first place
}

void VarNamer::assignNumbers(const std::vector<boost::shared_ptr<Data>>& dataInputs,
                             const std::vector<boost::shared_ptr<Closure>>& closures) {
  const bool fresh = counter == 0;
  numbers.reserve(numbers.size() + dataInputs.size() + closures.size());
  for (const auto& data : dataInputs) number(data.get());
  for (const auto& closure : closures) number(closure.get());
  byPosition_ = fresh && numbers.size() == counter;
  prefetching_ = numbers.slotCount() >= kPrefetchSlots;
}

void VarNamer::throwUnnumbered() {
  throw std::logic_error("gpucompiler: a node without a variable number was named");
}

}  // namespace gpucompiler::detail
