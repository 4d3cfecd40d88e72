#include "kernels/write/scalar_terms.hpp"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "expression/address_table.hpp"
#include "expression/node_identity.hpp"

namespace gpucompiler::kernels::detail {

namespace {

using gpucompiler::detail::addressKey;
using gpucompiler::detail::AddressTable;
using ClosureHandle = boost::shared_ptr<Closure>;
using DataHandle = boost::shared_ptr<Data>;

constexpr std::size_t kClosureInput = 0;
constexpr std::size_t kDataInput = 1;

// The position of each node of a list, by address.
template <class Handle>
void addPositions(const std::vector<Handle>& nodes, AddressTable<std::uint64_t>& table) {
  for (std::size_t k = 0; k < nodes.size(); ++k) table.tryEmplace(addressKey(nodes[k].get()), k);
}

// The position `table` holds for `node`: every node a closure of the function reads is in its
// lists, so a miss is a fault of this file.
std::size_t positionOf(const AddressTable<std::uint64_t>& table, const void* node) {
  const std::uint64_t* at = table.find(addressKey(node));
  if (at == nullptr)
    throw std::logic_error("gpucompiler::kernels: a scalar term reads a node outside its function");
  return static_cast<std::size_t>(*at);
}

// Appends the data a copied closure reads that the list does not hold yet, in first-use order.
void collectData(const Closure& closure, std::vector<DataHandle>& data, AddressTable<>& seen) {
  for (const Input& input : closure.inputs) {
    if (input.which() != kDataInput) continue;
    const DataHandle& node = boost::get<DataHandle>(input);
    if (seen.insert(addressKey(node.get()))) data.push_back(node);
  }
}

}  // namespace

// One pass over the closures for each role (term, constant, needed, element), then the copies;
// each pass is commented where it starts.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
bool splitScalarTerms(const SimpleFunction& f, const std::vector<bool>& scalar,
                      ScalarTerms& split) {
  const std::size_t count = f.closures.size();
  AddressTable<std::uint64_t> dataAt;
  AddressTable<std::uint64_t> closureAt;
  addPositions(f.dataInputs, dataAt);
  addPositions(f.closures, closureAt);
  AddressTable<> outputs;
  for (const ClosureHandle& output : f.outputs) outputs.insert(addressKey(output.get()));

  // A closure is a term when its inputs are scalar inputs, literals and terms, one at least not a
  // literal; the closures are in evaluation order, so each input's verdict is known.
  // A closure of literals only (a conversion of a constant) is a constant, which terms may read.
  std::vector<char> term(count, 0);
  std::vector<char> constant(count, 0);
  std::vector<char> isOutput(count, 0);
  std::vector<char> hoisted(count, 0);  // a term the elements read
  bool any = false;
  for (std::size_t k = 0; k < count; ++k) {
    const Closure& closure = *f.closures[k];
    isOutput[k] = outputs.contains(addressKey(&closure)) ? 1 : 0;
    bool scalarOnly = true;
    bool reaches = false;
    bool literalsOnly = true;
    for (const Input& input : closure.inputs) {
      if (input.which() == kClosureInput) {
        const std::uint64_t* at =
            closureAt.find(addressKey(boost::get<ClosureHandle>(input).get()));
        const bool known = at != nullptr && *at < k;
        const bool inputTerm = known && term[*at] != 0;
        const bool inputConstant = known && constant[*at] != 0;
        scalarOnly = scalarOnly && (inputTerm || inputConstant);
        literalsOnly = literalsOnly && inputConstant;
        reaches = reaches || inputTerm;
      } else if (input.which() == kDataInput) {
        const std::uint64_t* at = dataAt.find(addressKey(boost::get<DataHandle>(input).get()));
        const bool inputScalar = at != nullptr && scalar[*at];
        scalarOnly = scalarOnly && inputScalar;
        reaches = reaches || inputScalar;
        literalsOnly = false;
      }
    }
    term[k] = scalarOnly && reaches ? 1 : 0;
    constant[k] = literalsOnly && !closure.inputs.empty() && isOutput[k] == 0 ? 1 : 0;
    // What an output or another element closure reads of the terms is hoisted; an output itself
    // stays an element closure, since the kernel writes it for every element.
    if (term[k] != 0 && isOutput[k] == 0) continue;
    for (const Input& input : closure.inputs) {
      if (input.which() != kClosureInput) continue;
      const std::uint64_t* at = closureAt.find(addressKey(boost::get<ClosureHandle>(input).get()));
      if (at != nullptr && term[*at] != 0 && isOutput[*at] == 0) {
        hoisted[*at] = 1;
        any = true;
      }
    }
  }
  if (!any) return false;

  // The terms the hoisted ones need, found from the last closure back.
  std::vector<char> needed(hoisted);
  for (std::size_t k = count; k-- > 0;) {
    if (needed[k] == 0) continue;
    for (const Input& input : f.closures[k]->inputs) {
      if (input.which() != kClosureInput) continue;
      needed[positionOf(closureAt, boost::get<ClosureHandle>(input).get())] = 1;
    }
  }

  // The element closures: every closure that is neither a term nor a constant, every output, and
  // the constants they read.
  std::vector<char> element(count, 0);
  for (std::size_t k = count; k-- > 0;) {
    if ((term[k] == 0 && constant[k] == 0) || isOutput[k] != 0) element[k] = 1;
    if (element[k] == 0) continue;
    for (const Input& input : f.closures[k]->inputs) {
      if (input.which() != kClosureInput) continue;
      const std::size_t at = positionOf(closureAt, boost::get<ClosureHandle>(input).get());
      if (constant[at] != 0) element[at] = 1;
    }
  }

  // The copies, in evaluation order: a term's copy reads the copies of the terms it reads; an
  // element closure's copy reads a hoisted term as the Data standing for it. An output that is a
  // term and that other terms read has a copy in each function.
  ScalarTerms made;
  std::vector<ClosureHandle> termCopy(count);
  std::vector<ClosureHandle> elementCopy(count);
  std::vector<DataHandle> standIn(count);
  std::vector<std::size_t> termNumber(count, 0);
  AddressTable<> termData;
  AddressTable<> elementData;
  const auto copied = [&](const Closure& closure, const std::vector<ClosureHandle>& copies,
                          bool element, bool output) {
    std::vector<Input> inputs = closure.inputs;
    for (Input& input : inputs) {
      if (input.which() != kClosureInput) continue;
      const std::size_t at = positionOf(closureAt, boost::get<ClosureHandle>(input).get());
      if (element && hoisted[at] != 0) {
        input = standIn[at];
      } else {
        input = copies[at];
      }
    }
    return Closure::build(closure.operation, inputs, closure.resultClass, closure.resultComplexity,
                          output);
  };
  for (std::size_t k = 0; k < count; ++k) {
    const Closure& closure = *f.closures[k];
    if (needed[k] != 0) {
      termCopy[k] = copied(closure, termCopy, false, hoisted[k] != 0);
      made.terms.closures.push_back(termCopy[k]);
      collectData(*termCopy[k], made.terms.dataInputs, termData);
      if (hoisted[k] != 0) {
        termNumber[k] = made.terms.outputs.size();
        made.terms.outputs.push_back(termCopy[k]);
        standIn[k] = Data::build(closure.resultClass, closure.resultComplexity, true);
      }
    }
    if (element[k] != 0) {
      elementCopy[k] = copied(closure, elementCopy, true, closure.isOutput);
      made.elements.closures.push_back(elementCopy[k]);
      collectData(*elementCopy[k], made.elements.dataInputs, elementData);
    }
  }
  for (const ClosureHandle& output : f.outputs) {
    made.elements.outputs.push_back(elementCopy[positionOf(closureAt, output.get())]);
  }

  for (const DataHandle& data : made.terms.dataInputs) {
    made.termSources.push_back(positionOf(dataAt, data.get()));
  }
  AddressTable<std::uint64_t> standInAt;
  for (std::size_t k = 0; k < count; ++k) {
    if (standIn[k]) standInAt.tryEmplace(addressKey(standIn[k].get()), termNumber[k]);
  }
  for (const DataHandle& data : made.elements.dataInputs) {
    const std::uint64_t* at = dataAt.find(addressKey(data.get()));
    made.elementSources.push_back(
        at != nullptr ? *at : f.dataInputs.size() + positionOf(standInAt, data.get()));
  }
  split = std::move(made);
  return true;
}

}  // namespace gpucompiler::kernels::detail
