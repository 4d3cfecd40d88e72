/*
 * Builds data and literal nodes and answers queries about the node an Input holds. The queries go
 * through liveNode, so an empty handle ends in std::invalid_argument before any node is read.
 * getInputClass and getInputComplexity each return one half of what valueTypeOf finds. The
 * overloads that report a position first spell out the entry, then hand it to the two-argument
 * throwEmptyHandle, which alone throws.
 */
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include <boost/make_shared.hpp>

#include "expression/input_access.hpp"
#include "gpucompiler/closure.hpp"
#include "gpucompiler/nodes.hpp"

namespace gpucompiler {

namespace {

const void* liveNode(const Input& input, std::string_view query) {
  const void* node = detail::addressOf(input);
  if (node == nullptr) detail::throwEmptyHandle(query, "the input");
  return node;
}

}  // namespace

boost::shared_ptr<Data> Data::build(hvClassID classID, hvComplexity complexity, bool flag) {
  return boost::make_shared<Data>(Data{classID, complexity, flag});
}

boost::shared_ptr<Literal> Literal::build(double value) {
  return boost::make_shared<Literal>(Literal{value});
}

bool inputIsData(const Input& input) {
  // Called for its check alone: kindOf sees only which alternative is held, so an empty data
  // handle would otherwise answer true.
  liveNode(input, "inputIsData");
  return detail::kindOf(input) == detail::kDataInput;
}

hvClassID getInputClass(const Input& input) {
  return detail::valueTypeOf(input, "getInputClass").classID;
}

hvComplexity getInputComplexity(const Input& input) {
  return detail::valueTypeOf(input, "getInputComplexity").complexity;
}

detail::ValueType detail::valueTypeOf(const Input& input, std::string_view where) {
  const void* node = liveNode(input, where);
  switch (kindOf(input)) {
    case kClosureInput: {
      // The cast from void is valid because addressOf took the pointer from the alternative that
      // kindOf reports; each case must name that same type.
      const auto* closure = static_cast<const Closure*>(node);
      return {closure->resultClass, closure->resultComplexity};
    }
    case kDataInput: {
      const auto* data = static_cast<const Data*>(node);
      return {data->classID, data->complexity};
    }
    case kLiteralInput:
      break;
  }
  // A literal stores only a double, so its type is fixed.
  return {hvDouble, hvReal};
}

void detail::throwEmptyHandle(std::string_view where, std::string_view what) {
  std::string message = "gpucompiler::";
  message += where;
  message += ": ";
  message += what;
  message += " holds an empty handle";
  throw std::invalid_argument(message);
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the message reads where, then what.
void detail::throwEmptyHandle(std::string_view where, std::string_view what, std::size_t position) {
  // For "input" and 2 the entry reads "input 2 (counting from 0)".
  std::string entry(what);
  entry += ' ';
  entry += std::to_string(position);
  entry += " (counting from 0)";
  throwEmptyHandle(where, entry);
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the message reads where, then the list.
void detail::throwEmptyEntry(std::string_view where, std::string_view list, std::size_t position) {
  std::string entry(list);
  entry += '[';
  entry += std::to_string(position);
  entry += ']';
  throwEmptyHandle(where, entry);
}

// Stops at the first empty handle; an empty list passes.
void detail::rejectEmptyHandles(const std::vector<Input>& inputs, std::string_view where) {
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (addressOf(inputs[i]) == nullptr) throwEmptyHandle(where, "input", i);
  }
}

}  // namespace gpucompiler
