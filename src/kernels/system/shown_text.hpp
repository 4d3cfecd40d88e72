// Internal: text from outside (a name, a variable's value) made safe to put in a message.
//
//   throw std::invalid_argument("kernel '" + shownText(name) + "' is not a C identifier");
#pragma once

#include <string>
#include <string_view>

namespace gpucompiler::kernels::detail {

// `text` with its control and non-ASCII bytes written as \xNN: a NUL would end what(), and a
// terminal would act on an escape.
inline std::string shownText(std::string_view text) {
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f) {
      shown += c;
    } else {
      static const char digits[] = "0123456789abcdef";
      ((shown += "\\x") += digits[byte >> 4U]) += digits[byte & 15U];
    }
  }
  return shown;
}

}  // namespace gpucompiler::kernels::detail
