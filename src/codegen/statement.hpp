// Internal: the parts of a statement that every writer shares, and the check of each entry of the
// function's lists that it reads. The value of a closure is a call of the function named after
// its operation on the texts of all its inputs, or, for a closure named "cast", a conversion of
// its first input alone.
//
//   if (isConversion(closure)) appendInput(out, namer, convertedInput(namer, closure));
//   else appendCall(out, namer, closure.operation.name, closure.inputs);  // plus(var1, 3)
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "codegen/render_input.hpp"
#include "codegen/text_writer.hpp"
#include "codegen/var_namer.hpp"
#include "expression/input_access.hpp"
#include "gpucompiler/closure.hpp"
#include "gpucompiler/nodes.hpp"
#include "gpucompiler/simple_function.hpp"

namespace gpucompiler::detail {

// Throws std::invalid_argument naming the list and the position of `entry`, an entry of `list`
// that the writer is about to read, when it is an empty handle. Inline, as the writers call it
// for every output.
template <class Node>
void requireNode(const std::vector<boost::shared_ptr<Node>>& list,
                 const boost::shared_ptr<Node>& entry, std::string_view where,
                 std::string_view listName) {
  if (entry == nullptr) {
    throwEmptyEntry(where, listName, static_cast<std::size_t>(&entry - list.data()));
  }
}

// Throws std::invalid_argument naming the first empty handle of dataInputs, else of closures.
// The numbering meets every entry of both before anything is written, so a writer calls this
// only when VarNamer::numberedEmptyHandle says there is one.
void rejectEmptyEntries(const SimpleFunction& function, std::string_view where);

// True if the closure is written as a conversion: its operation is named exactly "cast".
inline bool isConversion(const Closure& closure) {
  // Four characters, which the compiler compares in one step.
  const std::string& name = closure.operation.name;
  return name.size() == 4 && std::memcmp(name.data(), "cast", 4) == 0;
}

// The input a conversion converts: its first; further inputs are not written. Throws
// std::invalid_argument naming the closure's variable when it has none.
const Input& convertedInput(VarNamer& namer, const Closure& conversion);

// Appends "name(a, b, ...)": the name as given, then the texts of the inputs in order, separated
// by ", ". Throws as appendInput does. Inline, as it runs once per statement.
inline void appendCall(TextWriter& out, VarNamer& namer, std::string_view name,
                       const std::vector<Input>& inputs) {
  out += name;
  out += '(';
  std::string_view separator;
  for (const Input& input : inputs) {
    out += separator;
    appendInput(out, namer, input);
    separator = ", ";
  }
  out += ')';
}

}  // namespace gpucompiler::detail
