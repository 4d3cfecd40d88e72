#include "kernels/write/kernel_key.hpp"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace gpucompiler::kernels::detail {

namespace {

// `word` in 16 hex digits, with its leading zeros, from text[at] on.
void putHexWord(std::string& text, std::size_t at, std::uint64_t word) {
  constexpr std::size_t kDigits = 16;
  char digits[kDigits];
  const std::size_t count =
      static_cast<std::size_t>(std::to_chars(digits, digits + kDigits, word, 16).ptr - digits);
  std::memcpy(&text[at + kDigits - count], digits, count);
}

}  // namespace

std::string kernelKey(std::string_view text) {
  return keyText(XXH3_128bits(text.data(), text.size()));
}

std::string keyText(const XXH128_hash_t& hash) {
  std::string text(32, '0');
  putHexWord(text, 0, hash.high64);
  putHexWord(text, 16, hash.low64);
  return text;
}

}  // namespace gpucompiler::kernels::detail
