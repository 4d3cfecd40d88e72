// Internal: the key of a kernel, the XXH3 128-bit hash of its text in 32 hex digits. The text is
// hashed as written, with kNamePlaceholder for the name, since the name is derived from the key.
//
//   std::string key = kernelKey(text);
#pragma once

#include <string>
#include <string_view>

// xxHash is used header-only: nothing of it is linked.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace gpucompiler::kernels::detail {

// The key of a kernel's text, written with kNamePlaceholder for its name.
std::string kernelKey(std::string_view text);

// The hash in 32 lower-case hex digits, as its canonical (big-endian) bytes read.
std::string keyText(const XXH128_hash_t& hash);

}  // namespace gpucompiler::kernels::detail
