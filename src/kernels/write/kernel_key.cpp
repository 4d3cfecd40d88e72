#include "kernels/write/kernel_key.hpp"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace gpucompiler::kernels::detail {

namespace {

constexpr std::size_t kWordDigits = 16;

// `word` in kWordDigits hex digits from `to` on; the leading zeros are already there.
void putHexWord(char* to, std::uint64_t word) {
  char digits[kWordDigits];
  const std::size_t count =
      static_cast<std::size_t>(std::to_chars(digits, digits + kWordDigits, word, 16).ptr - digits);
  std::memcpy(to + kWordDigits - count, digits, count);
}

}  // namespace

std::string kernelKey(std::string_view text) {
  return keyText(XXH3_128bits(text.data(), text.size()));
}

std::string keyText(const XXH128_hash_t& hash) {
  std::string text(2 * kWordDigits, '0');
  putHexWord(text.data(), hash.high64);
  putHexWord(text.data() + kWordDigits, hash.low64);
  return text;
}

}  // namespace gpucompiler::kernels::detail
