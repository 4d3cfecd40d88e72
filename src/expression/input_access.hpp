// Internal: access to the node an Input holds, without visitors or exceptions: its alternative,
// its node as a typed pointer or as an address, and the check for empty handles.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include <boost/variant/get.hpp>

#include "gpucompiler/closure.hpp"
#include "gpucompiler/nodes.hpp"

namespace gpucompiler::detail {

// Positions of the alternatives of Input.
enum InputKind : int { kClosureInput = 0, kDataInput = 1, kLiteralInput = 2 };

inline InputKind kindOf(const Input& input) noexcept {
  return static_cast<InputKind>(input.which());
}

// The node of the given alternative, or null when the input holds another alternative or an
// empty handle. Never throws.
template <typename Node>
Node* nodeOf(const Input& input) noexcept {
  const auto* handle = boost::relaxed_get<boost::shared_ptr<Node>>(&input);
  return handle != nullptr ? handle->get() : nullptr;
}

inline Closure* closureOf(const Input& input) noexcept { return nodeOf<Closure>(input); }
inline Data* dataOf(const Input& input) noexcept { return nodeOf<Data>(input); }
inline Literal* literalOf(const Input& input) noexcept { return nodeOf<Literal>(input); }

// The address of the node the input holds, whichever alternative; null for an empty handle.
inline const void* addressOf(const Input& input) noexcept {
  switch (kindOf(input)) {
    case kClosureInput:
      return closureOf(input);
    case kDataInput:
      return dataOf(input);
    case kLiteralInput:
      break;
  }
  return literalOf(input);
}

// Throws std::invalid_argument unless every input holds a live node.
void rejectEmptyHandles(const std::vector<Input>& inputs, const char* where);

}  // namespace gpucompiler::detail
