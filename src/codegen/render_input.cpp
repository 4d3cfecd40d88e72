#include "codegen/render_input.hpp"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>

#include "expression/input_access.hpp"

namespace gpucompiler::detail {

void appendLiteral(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "nan";
    return;
  }
  // The longest text is a finite whole number: a sign, 309 digits and ".0".
  char buffer[320];
  double integral = 0;
  if (std::modf(value, &integral) == 0) {
    // Whole numbers, both zeros and both infinities: every digit, no point, no exponent.
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 0);
    out.append(buffer, result.ptr);
    // No integer type of the targets holds 2^63 or more; a trailing ".0" keeps it a double.
    if (std::isfinite(value) && std::fabs(value) >= 0x1p63) out += ".0";
    return;
  }
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void appendInput(std::string& out, VarNamer& namer, const Input& input) {
  if (kindOf(input) != kLiteralInput) {
    out += namer.nameOfInput(input);
    return;
  }
  const Literal* literal = literalOf(input);
  if (literal == nullptr) {
    throw std::invalid_argument("gpucompiler: a literal input holds an empty handle");
  }
  appendLiteral(out, literal->value);
}

void appendInputList(std::string& out, VarNamer& namer, const std::vector<Input>& inputs) {
  const char* separator = "";
  for (const Input& input : inputs) {
    out += separator;
    appendInput(out, namer, input);
    separator = ", ";
  }
}

std::string renderInput(VarNamer& namer, const Input& input) {
  std::string text;
  appendInput(text, namer, input);
  return text;
}

const Input& convertedInput(VarNamer& namer, const Closure& cast) {
  if (cast.inputs.empty()) {
    throw std::invalid_argument("gpucompiler: the \"cast\" closure " + namer.nameOf(&cast) +
                                " has no input to convert");
  }
  return cast.inputs.front();
}

}  // namespace gpucompiler::detail
