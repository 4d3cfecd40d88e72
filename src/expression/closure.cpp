#include <algorithm>
#include <new>
#include <utility>

#include <boost/make_shared.hpp>

#include "expression/input_access.hpp"
#include "gpucompiler/closure.hpp"

namespace gpucompiler {

Closure::Closure(const Operation& operation, const std::vector<Input>& inputs,
                 hvClassID resultClass, hvComplexity resultComplexity, bool isOutput)
    // The check runs before the first member is copied, so a rejected list allocates nothing.
    : operation((detail::rejectEmptyHandles(inputs, "Closure"), operation)),
      inputs(inputs),
      hasOnlyLeafInputs(true),
      resultClass(resultClass),
      resultComplexity(resultComplexity),
      allDataFlagged(true),
      isOutput(isOutput) {
  for (const Input& input : this->inputs) {
    switch (detail::kindOf(input)) {
      case detail::kClosureInput:
        hasOnlyLeafInputs = false;
        allDataFlagged = allDataFlagged && detail::closureOf(input)->allDataFlagged;
        break;
      case detail::kDataInput:
        allDataFlagged = allDataFlagged && detail::dataOf(input)->flag;
        break;
      case detail::kLiteralInput:
        break;
    }
    if (!hasOnlyLeafInputs && !allDataFlagged) break;
  }
}

namespace {

// Moves the entries of `from` onto the work list `pending` without allocating where the two
// lists' storage allows it. If room cannot be found the entries stay in `from` and are released
// by its owner's destructor as usual; that recursion can only happen when memory is exhausted.
void detachInto(std::vector<Input>& pending, std::vector<Input>& from) noexcept {
  if (pending.empty()) {
    pending.swap(from);
    return;
  }
  if (pending.capacity() - pending.size() < from.size()) {
    try {
      pending.reserve(std::max(pending.size() + from.size(), 2 * pending.capacity()));
    } catch (const std::bad_alloc&) {
      return;
    }
  }
  for (Input& input : from) pending.push_back(std::move(input));
  from.clear();
}

}  // namespace

// A chain of a million closures would overflow the stack if every destructor released its
// inputs recursively. Instead, closures owned only through this one are emptied into a work list
// and released one by one, each with nothing left below it.
Closure::~Closure() {
  std::vector<Input> pending;
  pending.swap(inputs);
  while (!pending.empty()) {
    Input last = std::move(pending.back());
    pending.pop_back();
    const auto* handle = boost::relaxed_get<boost::shared_ptr<Closure>>(&last);
    // A use count of one means this entry is the last handle: nobody else can read the
    // closure, so its inputs may be taken. Nodes never hold weak handles to one another.
    if (handle != nullptr && *handle && handle->use_count() == 1) {
      detachInto(pending, (*handle)->inputs);
    }
  }
}

boost::shared_ptr<Closure> Closure::build(const Operation& operation,
                                          const std::vector<Input>& inputs, hvClassID resultClass,
                                          hvComplexity resultComplexity, bool isOutput) {
  detail::rejectEmptyHandles(inputs, "Closure::build");
  return boost::make_shared<Closure>(operation, inputs, resultClass, resultComplexity, isOutput);
}

boost::shared_ptr<Closure> Closure::build(const Operation& operation, const Input& input,
                                          hvClassID resultClass, hvComplexity resultComplexity,
                                          bool isOutput) {
  if (detail::addressOf(input) == nullptr) {
    throw std::invalid_argument(
        "gpucompiler::Closure::build: input 0 (counting from 0) holds an empty handle");
  }
  const std::vector<Input> list(1, input);
  return build(operation, list, resultClass, resultComplexity, isOutput);
}

}  // namespace gpucompiler
