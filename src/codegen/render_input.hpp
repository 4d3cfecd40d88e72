// Internal: the text that stands for an operation input in a statement, shared by the three
// builders. A Closure or Data input is its variable name; a Literal is written in place as a
// number that reads back as the literal's value. The forms of constants are deliberate; the
// README's "Deliberate forms and known limits" lists them with the other forms meant as they are.
#pragma once

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "codegen/text_writer.hpp"
#include "codegen/var_namer.hpp"
#include "expression/input_access.hpp"
#include "gpucompiler/closure.hpp"
#include "gpucompiler/nodes.hpp"

namespace gpucompiler::detail {

// Appends the text of a constant: whole numbers below 2^63 in magnitude as their digits ("3",
// "-3"), negative zero as "-0.0", larger whole numbers as their digits and ".0", other finite
// values as the shortest decimal that reads back as the same double, "inf", "-inf", and "nan" for
// either NaN. Independent of locale.
void appendLiteral(TextWriter& out, double value);

// Appends the text of a Literal input. Throws std::invalid_argument for an empty handle.
void appendLiteralInput(TextWriter& out, const Input& input);

// Appends the text of an input. Throws std::invalid_argument for an empty handle and
// std::logic_error for a node the namer did not number.
inline void appendInput(TextWriter& out, VarNamer& namer, const Input& input) {
  if (kindOf(input) == kLiteralInput) {
    appendLiteralInput(out, input);
  } else {
    out += namer.nameOfInput(input);
  }
}

// Appends the texts of all inputs, separated by ", ".
inline void appendInputList(TextWriter& out, VarNamer& namer, const std::vector<Input>& inputs) {
  std::string_view separator;
  for (const Input& input : inputs) {
    out += separator;
    appendInput(out, namer, input);
    separator = ", ";
  }
}

// The text of an input as a new string.
std::string renderInput(VarNamer& namer, const Input& input);

// The input a "cast" closure converts: its first. Throws std::invalid_argument naming the
// closure's variable when it has none.
const Input& convertedInput(VarNamer& namer, const Closure& cast);

// True if the closure is written as a conversion.
inline bool isConversion(const Closure& closure) {
  // A comparison of four characters the compiler can make in one step.
  const std::string& name = closure.operation.name;
  return name.size() == 4 && std::memcmp(name.data(), "cast", 4) == 0;
}

}  // namespace gpucompiler::detail
