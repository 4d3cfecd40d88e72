// Internal: the variable names of one function. Every Data and Closure of the function gets the
// number of its first place in dataInputs followed by closures, and number n is named "var" n.
// Names are formatted once per builder into its cache and handed out by reference.
//
//   VarNamer namer(cache);
//   namer.assignNumbers(function.dataInputs, function.closures);
//   namer.nameOf(node);                        // one lookup in numbers
//   namer.nameAt(position, node);              // by position where no node stands twice
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "expression/address_table.hpp"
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
  AddressTable<std::uint64_t> numbers;  // address (addressKey) -> number
  std::uint64_t counter = 0;            // the number handed out last
  std::vector<std::string>& cache;      // the builder's names, not owned

  explicit VarNamer(std::vector<std::string>& cache) : cache(cache) {}

  void assignNumbers(const std::vector<boost::shared_ptr<Data>>& dataInputs,
                     const std::vector<boost::shared_ptr<Closure>>& closures);

  // The name of a numbered node, valid until the cache next grows. Throws std::logic_error for
  // an address that assignNumbers did not number.
  const std::string& nameOf(const void* address) {
    if (byPosition_) {
      // An operation mostly takes the value computed just before it.
      if (address == previous_.address && previous_.number != 0) {
        return nameOfNumber(previous_.number);
      }
    }
    const std::uint64_t* found = numbers.find(addressKey(address));
    if (found == nullptr) throwUnnumbered();
    return nameOfNumber(*found);
  }

  // nameOf the node a Closure or Data input holds.
  const std::string& nameOfInput(const Input& input) { return nameOf(addressOf(input)); }

  // Starts fetching the slots that naming the inputs of closures[index] will read, if there is
  // such a closure and the table is too large to stay in the cache, so that a writer can ask
  // some statements ahead and find them at hand.
  void prefetchInputsOf(const std::vector<boost::shared_ptr<Closure>>& closures,
                        std::size_t index) const noexcept {
    if (!prefetching_ || index >= closures.size()) return;
    for (const Input& input : closures[index]->inputs) {
      if (kindOf(input) != kLiteralInput) numbers.prefetch(addressKey(addressOf(input)));
    }
  }

  // True if assignNumbers met an empty handle in its lists; it numbers it like any entry.
  bool numberedEmptyHandle() const noexcept { return numbers.contains(0); }

  // True if every node's number is its position in the sequence assignNumbers numbered plus
  // one: no node stood twice in it.
  bool numbersArePositions() const noexcept { return byPosition_; }

  // nameOf the node at this 0-based position of the sequence assignNumbers numbered (dataInputs,
  // then closures). Where no node stood twice in it, every node's number is its position plus
  // one and no lookup is needed; otherwise the node is looked up.
  const std::string& nameAt(std::size_t position, const void* address) {
    if (!byPosition_) return nameOf(address);
    previous_ = last_;
    last_ = Named{address, static_cast<std::uint64_t>(position) + 1};
    return nameOfNumber(last_.number);
  }

 private:
  void number(const void* address);
  [[noreturn]] static void throwUnnumbered();

  // "var" n, the cache grown to n + 10 names first if it holds fewer than n.
  const std::string& nameOfNumber(std::uint64_t n) {
    if (n > cache.size()) appendVarNames(cache, n - cache.size() + 10);
    return cache[static_cast<std::size_t>(n - 1)];
  }

  struct Named {
    const void* address = nullptr;
    std::uint64_t number = 0;  // 0 for none
  };

  bool byPosition_ = false;  // every entry given to assignNumbers got a number of its own
  // The last two nodes nameAt named; where byPosition_ is set, nameOf finds the number of the
  // one before the last without a lookup.
  Named last_;
  Named previous_;
  bool prefetching_ = false;  // numbers is larger than the processor's nearer caches
};

}  // namespace gpucompiler::detail
