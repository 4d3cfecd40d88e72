// Internal: cheap access to the node an Input holds, without visitors or exceptions.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

#include <boost/variant/get.hpp>

#include "gpucompiler/closure.hpp"
#include "gpucompiler/nodes.hpp"

namespace gpucompiler::detail {

// Positions of the alternatives of Input.
enum InputKind : int { kClosureInput = 0, kDataInput = 1, kLiteralInput = 2 };

inline InputKind kindOf(const Input& input) { return static_cast<InputKind>(input.which()); }

inline Closure* closureOf(const Input& input) {
  return boost::relaxed_get<boost::shared_ptr<Closure>>(input).get();
}
inline Data* dataOf(const Input& input) {
  return boost::relaxed_get<boost::shared_ptr<Data>>(input).get();
}
inline Literal* literalOf(const Input& input) {
  return boost::relaxed_get<boost::shared_ptr<Literal>>(input).get();
}

// The address of the node the input holds, whichever alternative; null for an empty handle.
inline const void* addressOf(const Input& input) {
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
