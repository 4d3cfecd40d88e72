// Internal: the text that stands for an operation input in a statement, shared by the three
// builders. A Closure or Data input is its variable name; a Literal is written in place as a
// number that reads back as the literal's value. The forms of constants are deliberate; the
// README's "Deliberate forms and known limits" lists them with the other forms meant as they are.
#pragma once

#include <string>

#include "codegen/text_writer.hpp"
#include "codegen/var_namer.hpp"
#include "expression/input_access.hpp"
#include "gpucompiler/nodes.hpp"

namespace gpucompiler::detail {

// Appends the text of a constant: whole numbers below 2^63 in magnitude as their digits ("3",
// "-3"), negative zero as "-0.0", larger whole numbers as their digits and ".0", other finite
// values as the shortest decimal that reads back as the same double, "inf", "-inf", and "nan" for
// either NaN. Independent of locale.
void appendLiteral(TextWriter& out, double value);

// Appends the text of an input. Throws std::invalid_argument for an empty literal handle and
// std::logic_error for a node the namer did not number. Inline, as every writer's statement loop
// calls it for every input.
inline void appendInput(TextWriter& out, VarNamer& namer, const Input& input) {
  if (kindOf(input) != kLiteralInput) {
    out += namer.nameOfInput(input);
    return;
  }
  const Literal* literal = literalOf(input);
  if (literal == nullptr) throwEmptyHandle("getAsString", "a literal input");
  appendLiteral(out, literal->value);
}

// The text of an input as a new string.
std::string renderInput(VarNamer& namer, const Input& input);

}  // namespace gpucompiler::detail
