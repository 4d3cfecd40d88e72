#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "expression/input_access.hpp"
#include "gpucompiler/simple_function.hpp"

namespace gpucompiler {

namespace {

using ClosureHandle = boost::shared_ptr<Closure>;

void rejectEmptyRoots(const ClosureHandle* roots, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!roots[i]) {
      throw std::invalid_argument("gpucompiler::SimpleFunction: root " + std::to_string(i) +
                                  " (counting from 0) is an empty handle");
    }
  }
}

[[noreturn]] void throwEmptyInput(std::size_t position) {
  throw std::invalid_argument("gpucompiler::SimpleFunction: a closure's input " +
                              std::to_string(position) +
                              " (counting from 0) holds an empty handle");
}

// Depth-first post-order over closure inputs, left to right, each closure once, at the place
// where it is first completed. An explicit stack replaces recursion so that chains of any depth
// can be walked; `seen` holds every closure pushed so far, so each test is one hash lookup.
// Marking on push gives the same order as marking on completion because trees are acyclic: a
// closure cannot be met again while its own inputs are being walked.
class ClosureWalk {
 public:
  explicit ClosureWalk(std::vector<ClosureHandle>& closures) : closures_(closures) {}

  void collect(const ClosureHandle& root) {
    if (!seen_.insert(root.get()).second) return;
    push(root);
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      const std::vector<Input>& inputs = top.closure->get()->inputs;
      if (top.next == inputs.size()) {
        closures_.push_back(*top.closure);
        stack_.pop_back();
        continue;
      }
      const std::size_t position = top.next++;
      const Input& input = inputs[position];
      if (detail::kindOf(input) != detail::kClosureInput) continue;
      const auto& child = boost::relaxed_get<ClosureHandle>(input);
      if (!child) throwEmptyInput(position);
      if (seen_.insert(child.get()).second) push(child);  // invalidates `top`
    }
  }

 private:
  struct Frame {
    const ClosureHandle* closure;
    std::size_t next;  // the input to look at next
  };

  void push(const ClosureHandle& closure) {
    // A closure with only leaf inputs is complete at once: its inputs need no scan.
    if (closure->hasOnlyLeafInputs) {
      closures_.push_back(closure);
      return;
    }
    stack_.push_back(Frame{&closure, 0});
  }

  std::vector<ClosureHandle>& closures_;
  std::vector<Frame> stack_;
  std::unordered_set<const Closure*> seen_;
};

// Empty leaf handles, which the walk does not look at, are rejected here by inputIsData.
void collectDataInputs(const std::vector<ClosureHandle>& closures,
                       std::vector<boost::shared_ptr<Data>>& dataInputs) {
  std::unordered_set<const Data*> seen;
  for (const ClosureHandle& closure : closures) {
    for (const Input& input : closure->inputs) {
      if (!inputIsData(input)) continue;
      const auto& data = boost::relaxed_get<boost::shared_ptr<Data>>(input);
      if (seen.insert(data.get()).second) dataInputs.push_back(data);
    }
  }
}

void collectOutputs(const std::vector<ClosureHandle>& closures,
                    std::vector<ClosureHandle>& outputs) {
  for (const ClosureHandle& closure : closures) {
    if (closure->isOutput) outputs.push_back(closure);
  }
}

bool hasClosureInput(const Closure& closure) {
  return std::any_of(closure.inputs.begin(), closure.inputs.end(), [](const Input& input) {
    return detail::kindOf(input) == detail::kClosureInput;
  });
}

// Both constructors: the roots are checked before anything is normalised or allocated.
void assemble(SimpleFunction& function, const ClosureHandle* roots, std::size_t count) {
  rejectEmptyRoots(roots, count);
  if (count == 1) {
    roots[0]->ensureSSAForm();
    function.closures.reserve(hasClosureInput(*roots[0]) ? 5 : 1);
  } else {
    function.closures.reserve(std::max<std::size_t>(10, count));
  }
  ClosureWalk walk(function.closures);
  for (std::size_t i = 0; i < count; ++i) walk.collect(roots[i]);

  function.dataInputs.reserve(3 * function.closures.size());
  collectDataInputs(function.closures, function.dataInputs);
  function.outputs.reserve(function.closures.size());
  collectOutputs(function.closures, function.outputs);
}

}  // namespace

SimpleFunction::SimpleFunction(const boost::shared_ptr<Closure>& root) {
  assemble(*this, &root, 1);
  assertInvariants();
}

SimpleFunction::SimpleFunction(const std::vector<boost::shared_ptr<Closure>>& roots) {
  assemble(*this, roots.data(), roots.size());
  assertInvariants();
}

void SimpleFunction::assertInvariants() const {}

}  // namespace gpucompiler
