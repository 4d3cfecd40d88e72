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

// The work list of the release running on this thread, or null when none runs. It lives on the
// stack of the outermost destructor, so the thread-local itself is a plain pointer.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): per-thread by design.
thread_local std::vector<Input>* releasing = nullptr;

}  // namespace

// A chain of a million closures would overflow the stack if every destructor released its
// inputs recursively. Instead, the outermost destructor on a thread drains a work list: dropping
// an entry may free a closure, whose destructor then only moves its inputs onto the list. A
// closure gives up its inputs only in its own destructor, once its count has reached zero, so a
// closure that another thread can still reach (also through lock() on a weak reference) is never
// touched.
Closure::~Closure() {
  if (releasing != nullptr) {
    detachInto(*releasing, inputs);
    return;
  }
  std::vector<Input> pending;
  pending.swap(inputs);
  releasing = &pending;
  while (!pending.empty()) {
    // Taken off the list before it is dropped, as dropping it may append to the list.
    const Input last = std::move(pending.back());
    pending.pop_back();
  }
  releasing = nullptr;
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
  if (detail::addressOf(input) == nullptr) detail::throwEmptyHandle("Closure::build", "input", 0);
  const std::vector<Input> list(1, input);
  return build(operation, list, resultClass, resultComplexity, isOutput);
}

}  // namespace gpucompiler
