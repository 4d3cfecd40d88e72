// Internal: the variable names of one function. Every Data and Closure of the function gets the
// number of its first place in dataInputs followed by closures, and number n is named "var" n.
// Names are formatted once per builder into its cache and handed out by reference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/unordered_map.hpp>

#include "expression/input_access.hpp"
#include "expression/node_identity.hpp"
#include "gpucompiler/closure.hpp"
#include "gpucompiler/nodes.hpp"

namespace gpucompiler::detail {

// Appends the next n names ("var" followed by size + 1, size + 2, ...) to the cache.
// Throws std::length_error when the cache cannot hold them, std::bad_alloc; the names appended
// before a failure stay.
void appendVarNames(std::vector<std::string>& cache, std::uint64_t n);

class VarNamer {
 public:
  boost::unordered_map<std::uint64_t, std::uint64_t, NodeAddressHash> numbers;  // address -> number
  std::uint64_t counter = 0;        // the number handed out last
  std::vector<std::string>& cache;  // the builder's names, not owned

  explicit VarNamer(std::vector<std::string>& cache) : cache(cache) {}

  void assignNumbers(const std::vector<boost::shared_ptr<Data>>& dataInputs,
                     const std::vector<boost::shared_ptr<Closure>>& closures);

  // The name of a numbered node, valid until the cache next grows. Throws std::logic_error for
  // an address that assignNumbers did not number.
  const std::string& nameOf(const void* address);

  // nameOf the node a Closure or Data input holds.
  const std::string& nameOfInput(const Input& input);

 private:
  void number(const void* address);
};

}  // namespace gpucompiler::detail
