#include <algorithm>
#include <cstddef>
#include <memory_resource>
#include <unordered_set>
#include <utility>
#include <vector>

#include "expression/input_access.hpp"
#include "expression/node_identity.hpp"
#include "gpucompiler/simple_function.hpp"

namespace gpucompiler {

namespace {

using ClosureHandle = boost::shared_ptr<Closure>;

void rejectEmptyRoots(const ClosureHandle* roots, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!roots[i]) detail::throwEmptyHandle("SimpleFunction", "root", i);
  }
}

// A set of node addresses for the length of one assembly. Its entries come from a pool that
// starts on the stack and is released in one piece with the set, instead of one heap block per
// entry, which keeps large functions cheap to collect and small ones free of allocations.
template <class Node>
class AddressSet {
 public:
  // Neither copyable nor movable, as its pool is not.
  AddressSet() : pool_(initial_, sizeof initial_), addresses_(&pool_) {}

  // True if the address was not in the set yet.
  bool insert(const Node* node) { return addresses_.insert(node).second; }

  // True the first time the node is met through an input. A node whose handle is the only one
  // in existence can be met through that handle alone, and the assembly scans every input list
  // at most once, so such a node needs no entry: the trees of a host that keeps only its roots
  // are collected without touching the set. Another thread may copy or drop handles meanwhile,
  // but never adds one inside the trees, so a count of one still means no second path.
  bool firstMeeting(const boost::shared_ptr<Node>& handle) {
    return handle.use_count() == 1 || insert(handle.get());
  }

 private:
  alignas(std::max_align_t) std::byte initial_[1024]{};
  std::pmr::monotonic_buffer_resource pool_;
  std::pmr::unordered_set<const Node*, detail::NodeAddressHash> addresses_;
};

// Depth-first post-order over closure inputs, left to right, each closure once, at the place
// where it is first completed. An explicit stack replaces recursion so that chains of any depth
// can be walked; `seen` holds every shared closure pushed so far, so each test is at most one
// hash lookup.
// Marking on push gives the same order as marking on completion because trees are acyclic: a
// closure cannot be met again while its own inputs are being walked.
class ClosureWalk {
 public:
  explicit ClosureWalk(std::vector<ClosureHandle>& closures) : closures_(closures) {}

  void collect(const ClosureHandle& root) {
    if (!seen_.insert(root.get())) return;
    push(root);
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      const std::vector<Input>& inputs = top.closure->inputs;
      if (top.next == inputs.size()) {
        closures_.push_back(std::move(top.closure));
        stack_.pop_back();
        continue;
      }
      const std::size_t position = top.next++;
      const Input& input = inputs[position];
      if (detail::kindOf(input) != detail::kClosureInput) continue;
      const auto& child = boost::relaxed_get<ClosureHandle>(input);
      if (!child) detail::throwEmptyHandle("SimpleFunction", "a closure's input", position);
      if (seen_.firstMeeting(child)) push(child);  // invalidates `top`
    }
  }

 private:
  // The frame holds the handle that goes into the list on completion. It is copied when the
  // closure is met, while the closure's memory is at hand, not when its inputs are done, by
  // which time a large subtree has pushed it out of the cache.
  struct Frame {
    ClosureHandle closure;
    std::size_t next;  // the input to look at next
  };

  void push(const ClosureHandle& closure) {
    // A closure with only leaf inputs is complete at once: its inputs need no scan.
    if (closure->hasOnlyLeafInputs) {
      closures_.push_back(closure);
      return;
    }
    stack_.push_back(Frame{closure, 0});
  }

  std::vector<ClosureHandle>& closures_;
  std::vector<Frame> stack_;
  AddressSet<Closure> seen_;
};

// dataInputs and outputs in one pass over the closures, which a large function cannot keep in
// the cache. Empty leaf handles, which the walk does not look at, are rejected here by
// inputIsData.
void collectDataInputsAndOutputs(SimpleFunction& function) {
  AddressSet<Data> seen;
  for (const ClosureHandle& closure : function.closures) {
    for (const Input& input : closure->inputs) {
      if (!inputIsData(input)) continue;
      const auto& data = boost::relaxed_get<boost::shared_ptr<Data>>(input);
      if (seen.firstMeeting(data)) function.dataInputs.push_back(data);
    }
    if (closure->isOutput) function.outputs.push_back(closure);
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
  {
    // The walk's set and stack are released before the other two lists take their room.
    ClosureWalk walk(function.closures);
    for (std::size_t i = 0; i < count; ++i) walk.collect(roots[i]);
  }

  function.dataInputs.reserve(3 * function.closures.size());
  function.outputs.reserve(function.closures.size());
  collectDataInputsAndOutputs(function);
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
