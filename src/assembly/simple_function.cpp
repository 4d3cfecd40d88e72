#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "expression/address_table.hpp"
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

// Depth-first post-order over closure inputs, left to right, each closure once, at the place
// where it is first completed, and the data inputs and outputs of each closure taken as it
// completes, which gives them in the order of the closures. An explicit stack replaces
// recursion so that chains of any depth can be walked; `seen_` holds every shared node met so
// far, so each test is at most one lookup.
// Marking on push gives the same order as marking on completion because trees are acyclic: a
// closure cannot be met again while its own inputs are being walked.
class Assembly {
 public:
  explicit Assembly(SimpleFunction& function) : function_(function) {}

  void collect(const ClosureHandle& root) {
    if (!seen_.insert(detail::addressKey(root.get()))) return;
    push(root);
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      const std::vector<Input>& inputs = top.closure->inputs;
      if (top.next == inputs.size()) {
        const bool takesData = top.takesData;
        stack_.pop_back();
        complete(stack_.empty() ? root : handleBelowTop(), takesData);
        continue;
      }
      const std::size_t position = top.next++;
      const Input& input = inputs[position];
      if (detail::kindOf(input) != detail::kClosureInput) {
        top.takesData = true;
        continue;
      }
      const auto& child = boost::relaxed_get<ClosureHandle>(input);
      if (!child) detail::throwEmptyHandle("SimpleFunction", "a closure's input", position);
      if (firstMeeting(child)) push(child);  // invalidates `top`
    }
  }

  // Throws std::invalid_argument if a handle the walk did not follow was empty; the walk itself
  // throws at once for an empty closure handle it would follow.
  void finish() const {
    if (emptyHandle_ != nullptr) inputIsData(*emptyHandle_);
  }

 private:
  // Sixteen bytes, as a chain of a million closures is walked a million frames deep. The handle
  // of a frame's closure is the root or the input of the frame below it that was looked at
  // last; it is copied only when the closure completes, as copying changes its count with a
  // locked instruction, which would stall the walk down while the next node is fetched.
  struct Frame {
    const Closure* closure;
    std::uint32_t next;  // the input to look at next
    bool takesData;      // a leaf was among the inputs looked at
  };

  // The handle through which the closure of the frame just popped was met.
  const ClosureHandle& handleBelowTop() const {
    const Frame& below = stack_.back();
    return boost::relaxed_get<ClosureHandle>(below.closure->inputs[below.next - 1]);
  }

  // True the first time the node is met through an input. A node whose handle is the only one
  // in existence can be met through that handle alone, and the assembly scans every input list
  // at most once, so such a node needs no entry: the trees of a host that keeps only its roots
  // are collected without touching the table. Another thread may copy or drop handles
  // meanwhile, but never adds one inside the trees, so a count of one still means no second
  // path.
  template <class Node>
  bool firstMeeting(const boost::shared_ptr<Node>& handle) {
    return handle.use_count() == 1 || seen_.insert(detail::addressKey(handle.get()));
  }

  void push(const ClosureHandle& closure) {
    // A closure with only leaf inputs is complete at once: no input needs a walk.
    if (closure->hasOnlyLeafInputs) {
      complete(closure, true);
      return;
    }
    if (closure->inputs.size() > std::numeric_limits<std::uint32_t>::max()) {
      throw std::length_error("gpucompiler::SimpleFunction: a closure has too many inputs");
    }
    stack_.push_back(Frame{closure.get(), 0, false});
  }

  void complete(const ClosureHandle& closure, bool takesData) {
    if (takesData) {
      for (const Input& input : closure->inputs) {
        switch (detail::kindOf(input)) {
          case detail::kDataInput: {
            const auto& data = boost::relaxed_get<boost::shared_ptr<Data>>(input);
            if (!data) {
              noteEmptyHandle(input);
            } else if (firstMeeting(data)) {
              function_.dataInputs.push_back(data);
            }
            break;
          }
          case detail::kLiteralInput:
            if (detail::literalOf(input) == nullptr) noteEmptyHandle(input);
            break;
          case detail::kClosureInput:
            // Walked already, unless the closure has only leaf inputs.
            if (detail::closureOf(input) == nullptr) noteEmptyHandle(input);
            break;
        }
      }
    }
    if (closure->isOutput) function_.outputs.push_back(closure);
    function_.closures.push_back(closure);
  }

  void noteEmptyHandle(const Input& input) {
    if (emptyHandle_ == nullptr) emptyHandle_ = &input;
  }

  SimpleFunction& function_;
  std::vector<Frame> stack_;
  detail::AddressTable<> seen_;
  const Input* emptyHandle_ = nullptr;  // in a closure the function holds
};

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
  // Room for three data inputs per closure and an output per closure reserved, as far as the
  // closures' first room goes; the lists grow from there as the closures complete.
  function.dataInputs.reserve(3 * function.closures.capacity());
  function.outputs.reserve(function.closures.capacity());
  Assembly assembly(function);
  for (std::size_t i = 0; i < count; ++i) assembly.collect(roots[i]);
  assembly.finish();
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
