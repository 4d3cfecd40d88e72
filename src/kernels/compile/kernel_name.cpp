/*
 * Rejects a kernel name that is empty or not a C identifier by throwing std::invalid_argument. A
 * name that fails the identifier test is quoted in the message in escaped form, so odd bytes in it
 * stay visible.
 */
#include "kernels/compile/kernel_name.hpp"

#include <stdexcept>

namespace gpucompiler::kernels::detail {

namespace {

// The name with its control and non-ASCII bytes written as \xNN: a NUL would end what().
std::string shownName(const std::string& name) {
  std::string shown;
  for (const char c : name) {
    // Where char is signed, a byte such as 0xc3 is negative; as unsigned it splits into the digits
    // c and 3.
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

}  // namespace

void checkKernelName(std::string_view who, const std::string& name) {
  if (name.empty()) throw std::invalid_argument(std::string(who) + ": the kernel has no name");
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  // The first character is tested apart because the loop accepts digits anywhere: x2 passes, 2x
  // fails here.
  bool identifier = letter(name[0]) || name[0] == '_';
  for (const char c : name)
    identifier = identifier && (letter(c) || c == '_' || (c >= '0' && c <= '9'));
  if (!identifier)
    throw std::invalid_argument(std::string(who) + ": kernel '" + shownName(name) +
                                "': the name is not a C identifier");
}

}  // namespace gpucompiler::kernels::detail
