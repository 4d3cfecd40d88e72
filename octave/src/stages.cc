/*
 * Splits an expression at its inner reductions, so that each can run before the work that reads
 * it. stageExpression visits the nodes operands first and gives each column, numel and inner
 * reduction an extra, recorded per node in extraOf. copyTree then cuts out a stage, or the top,
 * reading those extras as captured arguments, and keyOf lets equal reductions share one stage.
 * Since inner reductions are met first, a stage reads only the values of stages before it.
 */
#include "stages.h"

#include <cstddef>
#include <cstdio>
#include <utility>

namespace gpufuse {

namespace {

// The nodes of the tree under `root`, in the same order; a node with an extra is read as the
// extra's captured argument instead of its tree. An explicit stack: the depth is the user's.
std::vector<Node> copyTree(const Expr& e, int root, const std::vector<int>& extraOf) {
  // Extras are numbered after the real captured variables: with two of those, extra 0 is captured
  // index 2.
  const int extraBase = static_cast<int>(e.captured.size());
  struct Frame {
    int node;
    std::size_t next;
    std::vector<int> args;
  };
  std::vector<Node> out;
  std::vector<Frame> stack;
  stack.push_back({root, 0, {}});
  while (!stack.empty()) {
    Frame& f = stack.back();
    const Node& n = e.nodes[static_cast<std::size_t>(f.node)];
    const int extra = f.node == root ? -1 : extraOf[static_cast<std::size_t>(f.node)];
    if (extra < 0 && f.next < n.args.size()) {
      const int child = n.args[f.next++];
      // The push may move the frames and leave `f` dangling, so the loop starts over and fetches
      // it again.
      stack.push_back({child, 0, {}});
      continue;
    }
    Node copy = extra >= 0 ? Node::captured(extraBase + extra) : n;
    // Arguments are renumbered to positions in the copy. For x - mean (x), with nodes x, x, mean,
    // minus, the top becomes x, extra 0, minus, and the arguments of minus go from {0, 2} to {0,
    // 1}.
    if (extra < 0) copy.args = std::move(f.args);
    out.push_back(std::move(copy));
    stack.pop_back();
    if (!stack.empty()) stack.back().args.push_back(static_cast<int>(out.size()) - 1);
  }
  return out;
}

// A text that two copies of the same tree share and no other tree does.
std::string keyOf(const std::vector<Node>& nodes) {
  std::string key;
  char number[64];
  for (const Node& n : nodes) {
    // %a writes a double exactly, so constants that differ only in their last bit get different
    // keys.
    std::snprintf(number, sizeof number, "%d %d %d %a %a %d%d ", static_cast<int>(n.kind),
                  static_cast<int>(n.fn), n.index, n.re, n.im, n.complex, n.logical);
    key += number;
    for (const int a : n.args) key += std::to_string(a) + ",";
    key += n.text + "|" + std::to_string(n.dim) + "|" + n.sumType + ";";
  }
  return key;
}

}  // namespace

Staged stageExpression(const Expr& expr) {
  const std::size_t params = expr.params.size();
  const auto argName = [&](int slot) {
    const auto s = static_cast<std::size_t>(slot);
    return s < params ? expr.params[s] : expr.captured[s - params];
  };
  const auto slotOf = [&](const Node& n) {
    return n.kind == Node::kParam ? n.index : static_cast<int>(params) + n.index;
  };
  Staged s;
  std::vector<std::string> stageKeys;
  const auto addExtra = [&](Extra x) {
    for (std::size_t i = 0; i < s.extras.size(); ++i) {
      // The same source gives the same extra, so a second mean (x) reads the value of the first.
      if (s.extras[i].kind == x.kind && s.extras[i].source == x.source) return static_cast<int>(i);
    }
    s.extras.push_back(std::move(x));
    return static_cast<int>(s.extras.size()) - 1;
  };
  std::vector<int> extraOf(expr.nodes.size(), -1);
  for (std::size_t k = 0; k < expr.nodes.size(); ++k) {
    const Node& n = expr.nodes[k];
    if (n.kind == Node::kColumn) {
      extraOf[k] = addExtra({Extra::kColumn, n.index, argName(n.index) + "(:)"});
    } else if (n.kind == Node::kReduce && n.text == "numel") {
      // numel of an argument, or of its column, is a number the call knows
      const Node& a = expr.nodes[static_cast<std::size_t>(n.args[0])];
      int slot = -1;
      if (a.kind == Node::kParam || a.kind == Node::kCaptured) slot = slotOf(a);
      // A column node holds a slot already, so numel (x(:)) shares the extra of numel (x).
      if (a.kind == Node::kColumn) slot = a.index;
      if (slot < 0) {
        throw Failure{"gpufuse:unsupported",
                      "numel of other than an argument (gpufuse takes numel (x) of a variable)"};
      }
      // The last node is the root; a reduction there stays in the top instead of becoming a stage.
      extraOf[k] = addExtra({Extra::kNumel, slot, "numel (" + argName(slot) + ")"});
    } else if (n.kind == Node::kReduce && k + 1 < expr.nodes.size()) {
      Expr stage;
      // Each stage keeps the full argument lists, so an index means the same argument in every
      // stage and in the top.
      stage.params = expr.params;
      stage.captured = expr.captured;
      stage.functions = expr.functions;
      stage.text = expr.text;
      stage.nodes = copyTree(expr, static_cast<int>(k), extraOf);
      const std::string key = keyOf(stage.nodes);
      std::size_t j = 0;
      while (j < stageKeys.size() && stageKeys[j] != key) ++j;
      if (j == stageKeys.size()) {
        stageKeys.push_back(key);
        s.stages.push_back(std::move(stage));
      }
      extraOf[k] = addExtra({Extra::kStage, static_cast<int>(j), n.text + " (...)"});
    }
  }
  s.top.params = expr.params;
  s.top.captured = expr.captured;
  s.top.functions = expr.functions;
  s.top.text = expr.text;
  if (!expr.nodes.empty()) {
    const int root = static_cast<int>(expr.nodes.size()) - 1;
    const int extra = extraOf[static_cast<std::size_t>(root)];
    // A root that is itself a column or numel leaves the top a single captured argument.
    if (extra >= 0) {
      s.top.nodes.push_back(Node::captured(static_cast<int>(expr.captured.size()) + extra));
    } else {
      s.top.nodes = copyTree(expr, root, extraOf);
    }
  }
  return s;
}

}  // namespace gpufuse
