// Expression trees for the allocation-failure tests, and their shapes as text.
//
// Every generator builds the same tree each time it is called, and names each node it made by
// kind and position ("d3", "l0", "c17"). A shape spells out a node with the names of the nodes it
// refers to, so that a tree whose operation failed part-way can be compared node by node with a
// tree of the same generator on which the operation ran without a fault.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "gpucompiler/gpucompiler.hpp"
#include "support/nodes.hpp"

namespace alloc_failure {

using ClosureHandle = boost::shared_ptr<gpucompiler::Closure>;

struct Tree {
  std::vector<boost::shared_ptr<gpucompiler::Data>> data;
  std::vector<boost::shared_ptr<gpucompiler::Literal>> literals;
  std::vector<ClosureHandle> closures;  // in the order they were built
  ClosureHandle root;                   // the last of closures

  // "d" i, "l" i or "c" i for a node of this tree, empty for any other node.
  std::string nameOf(const void* node) const;

  // Adds a node made by the generator.
  void add(const boost::shared_ptr<gpucompiler::Data>& node);
  void add(const boost::shared_ptr<gpucompiler::Literal>& node);
  void add(const ClosureHandle& node);

 private:
  std::unordered_map<const void*, std::string> names_;
};

// One closure on 40 leaf inputs, most of which need a "cast", a "complex" or both; the same
// leaves stand at several positions.
Tree makeWideRoot();

// 150 closures with long operation names, shared sub-closures and shared Data, some of them
// outputs and some "cast" statements, below a root whose own inputs need conversions. Written
// out, the function is far longer than the 5000 characters the builders reserve.
Tree makeLargeTree();

// Further roots of the large tree for the constructor that takes several: two inner closures,
// the root, and the first inner closure again.
std::vector<ClosureHandle> severalRootsOf(const Tree& tree);

// The shape of an input: a node of the tree by its name, any other closure (a conversion)
// spelled out as operation, classes, flags and the shapes of its inputs.
std::string shapeOf(const gpucompiler::Input& input, const Tree& tree);

// The shape of a closure, with its inputs as shapeOf gives them.
std::string shapeOf(const gpucompiler::Closure& closure, const Tree& tree);

// The three lists of a function, each closure with its inputs as positions in closures or
// names of the tree.
std::string shapeOf(const gpucompiler::SimpleFunction& function, const Tree& tree);

}  // namespace alloc_failure
