/*
 * Builds fixed graphs of data, literals and closures, and renders closures and functions as text
 * that identifies nodes by name instead of address. Each node goes through Tree::add, which stores
 * its handle and records a short name such as d3 for its address. The shapeOf overloads look those
 * names up: a named node prints as its name, and a closure without one is expanded in place.
 * Nothing here is random, so the same calls produce the same structure and names.
 */
#include "trees.hpp"

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/variant/get.hpp>

namespace alloc_failure {

using gpucompiler::Closure;
using gpucompiler::Data;
using gpucompiler::hvClassID;
using gpucompiler::hvComplexity;
using gpucompiler::Input;
using gpucompiler::Literal;
using gpucompiler::Operation;
using test_support::nodeOf;

namespace {

hvClassID classOf(int value) { return static_cast<hvClassID>(value); }
hvComplexity complexityOf(int value) { return static_cast<hvComplexity>(value); }

// Flags appear only when set, in fixed order. Required 7,0 and result 7,0 with only isOutput set
// gives "name<7,0 -> 7,0 output>".
std::string header(const Closure& closure) {
  std::string text = closure.operation.name;
  text += '<';
  text += std::to_string(closure.operation.requiredClass);
  text += ',';
  text += std::to_string(closure.operation.requiredComplexity);
  text += " -> ";
  text += std::to_string(closure.resultClass);
  text += ',';
  text += std::to_string(closure.resultComplexity);
  if (closure.isOutput) text += " output";
  if (closure.hasOnlyLeafInputs) text += " leaves";
  if (closure.allDataFlagged) text += " flagged";
  text += '>';
  return text;
}

}  // namespace

// An empty result means the node was never added to this tree; shapeOf relies on that to decide
// whether to expand it.
std::string Tree::nameOf(const void* node) const {
  const auto found = names_.find(node);
  return found == names_.end() ? std::string() : found->second;
}

// The name is taken before the push, so its number is the node's index: the first data node is d0.
// The stored handle keeps the node alive, so its address cannot be reused by another node while
// the name exists. Adding a node twice keeps its first name.
void Tree::add(const boost::shared_ptr<Data>& node) {
  names_.emplace(node.get(), "d" + std::to_string(data.size()));
  data.push_back(node);
}

void Tree::add(const boost::shared_ptr<Literal>& node) {
  names_.emplace(node.get(), "l" + std::to_string(literals.size()));
  literals.push_back(node);
}

// The root is whichever closure was added last, so generators must add theirs at the end.
void Tree::add(const ClosureHandle& node) {
  names_.emplace(node.get(), "c" + std::to_string(closures.size()));
  closures.push_back(node);
  root = node;
}

Tree makeWideRoot() {
  Tree tree;
  const int leafClasses[][2] = {{7, 0}, {6, 0}, {7, 1}, {12, 1}, {3, 0}, {8, 2}};
  for (const auto& leaf : leafClasses) {
    tree.add(Data::build(classOf(leaf[0]), complexityOf(leaf[1]), leaf[0] != 3));
  }
  tree.add(Literal::build(3));
  tree.add(Literal::build(-0.5));

  // d0 already matches; every other leaf needs one conversion or two.
  const std::vector<Input> leaves = {tree.data[0],     tree.data[1], tree.data[2], tree.data[3],
                                     tree.literals[0], tree.data[4], tree.data[5], tree.literals[1],
                                     tree.data[3],     tree.data[0]};
  // Four rounds of ten leaves give 40 inputs. d0 and d3 occur twice per round, so eight times
  // each, and the same node reaches the closure repeatedly.
  std::vector<Input> inputs;
  for (int round = 0; round < 4; ++round) inputs.insert(inputs.end(), leaves.begin(), leaves.end());
  tree.add(Closure::build(
      Operation("elementwiseSaturatingBlend", gpucompiler::hvSingle, gpucompiler::hvReal), inputs,
      gpucompiler::hvSingle, gpucompiler::hvReal, true));
  return tree;
}

Tree makeLargeTree() {
  Tree tree;
  const int classes[] = {6, 7, 12, 3, 9, 14};
  for (int k = 0; k < 24; ++k) {
    tree.add(Data::build(classOf(classes[k % 6]), complexityOf(k % 3 == 0 ? 1 : 0), k % 5 != 0));
  }
  const double values[] = {3, -2, 0.5, 1e20, 0, -0.0, 12345, 7};
  for (double value : values) tree.add(Literal::build(value));

  // Each closure takes its predecessor, making a chain 150 deep, and also closure k / 2, so
  // subtrees are shared. At k = 2 both are c1, a duplicate input. Strides 5 and 11 have no common
  // factor with 24, so both data picks cycle through all 24 leaves.
  for (std::size_t k = 0; k < 150; ++k) {
    std::vector<Input> inputs = {tree.data[(k * 5) % 24]};
    if (k > 0) inputs.emplace_back(tree.closures[k - 1]);
    if (k > 1) inputs.emplace_back(tree.closures[k / 2]);
    inputs.emplace_back(tree.literals[k % 8]);
    inputs.emplace_back(tree.data[(k * 11 + 3) % 24]);
    const std::string name =
        k % 13 == 6 ? std::string("cast") : "elementwiseStage" + std::to_string(k) + "Kernel";
    const int resultClass = classes[(k * 7) % 6];
    tree.add(Closure::build(Operation(name, classOf(resultClass), gpucompiler::hvReal), inputs,
                            classOf(resultClass), complexityOf(k % 4 == 0 ? 1 : 0), k % 9 == 0));
  }

  // The root requires single, real; most of its inputs need a cast, a complex conversion or both.
  const std::vector<Input> rootInputs = {tree.closures[149], tree.data[2],     tree.literals[2],
                                         tree.closures[100], tree.data[3],     tree.closures[37],
                                         tree.data[1],       tree.literals[0], tree.data[2]};
  tree.add(Closure::build(
      Operation("elementwiseFinalReduction", gpucompiler::hvSingle, gpucompiler::hvReal),
      rootInputs, gpucompiler::hvSingle, gpucompiler::hvReal, true));
  return tree;
}

// Needs at least 121 closures, since the indexing is unchecked; makeLargeTree gives 151. c40 is
// listed twice and is also reachable from c120 and the root, so the roots overlap.
std::vector<ClosureHandle> severalRootsOf(const Tree& tree) {
  return {tree.closures[40], tree.closures[120], tree.root, tree.closures[40]};
}

// Stopping at named nodes keeps shared subtrees from being printed again and again.
std::string shapeOf(const Input& input, const Tree& tree) {
  std::string name = tree.nameOf(nodeOf(input));
  if (!name.empty()) return name;
  if (input.which() != 0) return "?";  // a leaf the generator did not make
  return shapeOf(*boost::get<ClosureHandle>(input), tree);
}

std::string shapeOf(const Closure& closure, const Tree& tree) {
  std::string text = header(closure);
  text += '(';
  const char* separator = "";
  for (const Input& input : closure.inputs) {
    text += separator;
    text += shapeOf(input, tree);
    separator = ", ";
  }
  text += ')';
  return text;
}

std::string shapeOf(const gpucompiler::SimpleFunction& function, const Tree& tree) {
  std::unordered_map<const void*, std::size_t> positions;
  // All positions are recorded before any line is written, so an input listed later than its user
  // still resolves. A closure listed twice keeps its first position.
  for (std::size_t i = 0; i < function.closures.size(); ++i) {
    positions.emplace(function.closures[i].get(), i);
  }
  const auto positionOf = [&positions](const void* node) {
    const auto found = positions.find(node);
    return found == positions.end() ? std::string("#?") : "#" + std::to_string(found->second);
  };

  std::string text;
  for (std::size_t i = 0; i < function.closures.size(); ++i) {
    const Closure& closure = *function.closures[i];
    text += "#" + std::to_string(i) + " " + tree.nameOf(&closure) + " " + header(closure) + "(";
    const char* separator = "";
    for (const Input& input : closure.inputs) {
      text += separator;
      // Closure inputs print as list positions, with "#?" for one absent from the list; leaves
      // print by name.
      text += input.which() == 0 ? positionOf(nodeOf(input)) : shapeOf(input, tree);
      separator = ", ";
    }
    text += ")\n";
  }
  text += "dataInputs:";
  for (const auto& data : function.dataInputs) text += " " + tree.nameOf(data.get());
  text += "\noutputs:";
  for (const auto& output : function.outputs) text += " " + positionOf(output.get());
  text += "\n";
  return text;
}

}  // namespace alloc_failure
