// Internal: access to the node an Input holds, without visitors or exceptions: its alternative,
// its node as a typed pointer or as an address, its class and complexity in one dispatch, and the
// one way the library reports an empty handle. Node identity (addresses as keys, their hash) is
// in node_identity.hpp.
#pragma once

#include <cstddef>
#include <string_view>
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

// Throws std::invalid_argument "gpucompiler::<where>: <what> holds an empty handle".
[[noreturn]] void throwEmptyHandle(std::string_view where, std::string_view what);

// The same for an entry of a list: "<what> <position> (counting from 0) holds an empty handle".
[[noreturn]] void throwEmptyHandle(std::string_view where, std::string_view what,
                                   std::size_t position);

// The same for an entry of a function's list: "<list>[<position>] holds an empty handle".
[[noreturn]] void throwEmptyEntry(std::string_view where, std::string_view list,
                                  std::size_t position);

// Throws std::invalid_argument naming the first input that holds an empty handle, if any.
void rejectEmptyHandles(const std::vector<Input>& inputs, std::string_view where);

// The class and complexity of a value.
struct ValueType {
  hvClassID classID;
  hvComplexity complexity;
};

// The class and complexity of the input's node, as getInputClass and getInputComplexity give
// them. Throws std::invalid_argument naming `where` for an empty handle.
ValueType valueTypeOf(const Input& input, std::string_view where);

}  // namespace gpucompiler::detail
