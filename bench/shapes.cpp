/*
 * Builds expression graphs of an exact closure count in one of three shapes. buildShape picks a
 * builder function, which creates its closures bottom-up through one TreeBuilder. That builder
 * counts the closures, marks and collects the outputs, and takes the latest closure as root, so
 * the closure that reaches all others has to be added last.
 */
#include "shapes.hpp"

#include <array>

#include "gpucompiler/nodes.hpp"

namespace bench {

namespace {

using gpucompiler::Closure;
using gpucompiler::Data;
using gpucompiler::hvDouble;
using gpucompiler::hvReal;
using gpucompiler::Input;
using gpucompiler::Literal;
using gpucompiler::Operation;
using ClosureHandle = boost::shared_ptr<Closure>;

// Hands out the closures of one shape in build order and keeps its outputs.
class TreeBuilder {
 public:
  explicit TreeBuilder(std::size_t closures) : closures_(closures) {}

  ClosureHandle add(const Operation& operation, const std::vector<Input>& inputs) {
    // Tests the zero-based index before the increment: 20 closures give outputs 15 and 19, while
    // with 16 index 15 meets both conditions but is stored once. The last closure is recognised
    // only if add runs exactly closures_ times.
    const bool isOutput = built_ % 16 == 15 || built_ + 1 == closures_;
    ++built_;
    ClosureHandle closure = Closure::build(operation, inputs, hvDouble, hvReal, isOutput);
    if (isOutput) tree_.outputs.push_back(closure);
    tree_.root = closure;
    return closure;
  }

  // Moves the tree out, so call it once, after the last add.
  Tree finish() { return std::move(tree_); }

 private:
  std::size_t closures_;
  std::size_t built_ = 0;
  Tree tree_;
};

const Operation plusOp("plus", hvDouble, hvReal);
const Operation timesOp("times", hvDouble, hvReal);
const Operation minusOp("minus", hvDouble, hvReal);
const Operation castOp("cast", hvDouble, hvReal);

Tree buildChain(std::size_t closures) {
  TreeBuilder builder(closures);
  Input last = Data::build(hvDouble, hvReal, true);
  for (std::size_t i = 0; i < closures; ++i) {
    last = builder.add(plusOp, {last, Literal::build(1)});
  }
  return builder.finish();
}

// A balanced subtree of `count` closures, children before parents, left before right.
ClosureHandle balancedSubtree(TreeBuilder& builder, std::size_t count) {
  const std::size_t below = count - 1;
  if (below == 0)
    return builder.add(plusOp, {Data::build(hvDouble, hvReal, true), Literal::build(2)});
  // The halves add up to below, the left taking the odd one: count 10 leaves 9, split into 5 and
  // 4.
  const ClosureHandle left = balancedSubtree(builder, (below + 1) / 2);
  // The right half would be empty here, and a count of 0 would wrap around in count - 1.
  if (below == 1) return builder.add(plusOp, {left, Literal::build(2)});
  const ClosureHandle right = balancedSubtree(builder, below / 2);
  return builder.add(timesOp, {left, right});
}

Tree buildBalancedTree(std::size_t closures) {
  TreeBuilder builder(closures);
  balancedSubtree(builder, closures);
  return builder.finish();
}

Tree buildWideDag(std::size_t closures) {
  TreeBuilder builder(closures);
  const std::array<Input, 4> data = {
      Data::build(hvDouble, hvReal, true), Data::build(hvDouble, hvReal, true),
      Data::build(hvDouble, hvReal, true), Data::build(hvDouble, hvReal, true)};
  // The 16 closures built last; closure i sits at i % 16.
  std::array<ClosureHandle, 16> recent;
  const Operation* const operations[3] = {&plusOp, &timesOp, &minusOp};
  for (std::size_t i = 0; i < closures; ++i) {
    const Input& ownData = data[i % 4];
    ClosureHandle closure;
    if (i == 0) {
      closure = builder.add(plusOp, {ownData, data[1]});
    } else if (i % 8 == 7) {
      closure = builder.add(castOp, {recent[(i - 1) % 16]});
    } else {
      // For i = 9 back is 5, giving closure 4; for i = 1 it is 9, before the start, so data[2]
      // steps in.
      const std::size_t back = 2 + (i * 7) % 15;  // 2 to 16 closures back
      const Input other = back <= i ? Input(recent[(i - back) % 16]) : data[(i + 1) % 4];
      closure = builder.add(*operations[i % 3], {recent[(i - 1) % 16], other, ownData});
    }
    // Stored only after the build: at i = 17 back is 16, and slot 1 must still hold closure 1.
    recent[i % 16] = closure;
  }
  return builder.finish();
}

}  // namespace

const char* shapeName(Shape shape) {
  switch (shape) {
    case Shape::chain:
      return "chain";
    case Shape::tree:
      return "tree";
    case Shape::dag:
      return "dag";
  }
  return "?";
}

Tree buildShape(Shape shape, std::size_t closures) {
  switch (shape) {
    case Shape::chain:
      return buildChain(closures);
    case Shape::tree:
      return buildBalancedTree(closures);
    case Shape::dag:
      return buildWideDag(closures);
  }
  // Reached only by a value outside the enumerators; the root is then null.
  return {};
}

}  // namespace bench
