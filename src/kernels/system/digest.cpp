#include "kernels/system/digest.hpp"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <boost/uuid/name_generator_sha1.hpp>
#include <boost/uuid/uuid.hpp>

#include "kernels/system/hash_avx2.hpp"

namespace gpucompiler::kernels::detail {

std::string digest(std::string_view bytes) {
  // A fixed namespace of this library's own: names of other generators never coincide with ours.
  static constexpr boost::uuids::uuid kNamespace = {{0x6b, 0x2f, 0x1c, 0x4e, 0x93, 0x0d, 0x4a, 0x57,
                                                     0x8e, 0x21, 0x5c, 0xa3, 0x70, 0xd9, 0x14,
                                                     0xb6}};
  boost::uuids::uuid name =
      boost::uuids::name_generator_sha1(kNamespace)(bytes.data(), bytes.size());
  return hexDigits(name.data, name.size());
}

std::string quickDigest(std::string_view bytes) {
  XXH3_state_t state{};
  XXH3_128bits_reset(&state);
#if defined(GPUCOMPILER_HASH_AVX2)
  // The AVX2 form reads a kernel's text about three times as fast; a memory hit hashes it all.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2)
    updateHashAvx2(&state, bytes.data(), bytes.size());
  else
#endif
    XXH3_128bits_update(&state, bytes.data(), bytes.size());
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(&state));
  return hexDigits(canonical.digest, sizeof canonical.digest);
}

std::string hexDigits(const unsigned char* bytes, std::size_t count) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(2 * count, '0');
  for (std::size_t i = 0; i < count; ++i) {
    text[2 * i] = kHex[bytes[i] >> 4U];
    text[2 * i + 1] = kHex[bytes[i] & 0xFU];
  }
  return text;
}

}  // namespace gpucompiler::kernels::detail
