#include "codegen/render_input.hpp"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace gpucompiler::detail {

namespace {

// The longest text is a finite whole number: a sign, 309 digits and ".0".
using LiteralBuffer = char[320];

std::string_view literalText(double value, LiteralBuffer& buffer) {
  if (std::isnan(value)) return "nan";
  char* const end = buffer + sizeof buffer;
  // Most constants are small whole numbers: their digits are those of the integer, which
  // to_chars writes far faster than the general conversion of a double.
  if (value > -0x1p63 && value < 0x1p63) {
    const auto whole = static_cast<std::int64_t>(value);
    if (static_cast<double>(whole) == value) {
      // The integer literal -0 would be the integer 0 in C++ and CUDA and lose the sign.
      if (whole == 0 && std::signbit(value)) return "-0.0";
      const auto result = std::to_chars(buffer, end, whole);
      return {buffer, static_cast<std::size_t>(result.ptr - buffer)};
    }
  }
  double integral = 0;
  if (std::modf(value, &integral) == 0) {
    // Larger whole numbers and both infinities: every digit, no point, no exponent.
    const auto result = std::to_chars(buffer, end, value, std::chars_format::fixed, 0);
    auto length = static_cast<std::size_t>(result.ptr - buffer);
    // No integer type of the targets holds 2^63 or more; a trailing ".0" keeps it a double.
    if (std::isfinite(value)) {
      buffer[length++] = '.';
      buffer[length++] = '0';
    }
    return {buffer, length};
  }
  const auto result = std::to_chars(buffer, end, value);
  return {buffer, static_cast<std::size_t>(result.ptr - buffer)};
}

}  // namespace

void appendLiteral(TextWriter& out, double value) {
  LiteralBuffer buffer;
  out += literalText(value, buffer);
}

std::string renderInput(VarNamer& namer, const Input& input) {
  std::string text;
  {
    TextWriter out(text);
    appendInput(out, namer, input);
  }
  return text;
}

}  // namespace gpucompiler::detail
