// Internal: the names of cache entries and the check sums of their contents, a quick digest
// that tells texts apart in memory, and the hex text of a hash.
//
//   std::string name = digest(memoryKey);   // 32 hex digits
//   std::string seen = quickDigest(text);   // 32 hex digits, many times faster
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace gpucompiler::kernels::detail {

// 32 lower-case hex digits of a SHA-1 based name (Boost's name-based UUID, 122 bits that vary):
// the same bytes give the same digits in every process and on every machine.
std::string digest(std::string_view bytes);

// 32 lower-case hex digits of XXH3's 128-bit hash (its AVX2 form where the processor has it),
// many times faster than digest(): for keys that only this process compares.
std::string quickDigest(std::string_view bytes);

// The bytes in lower-case hex digits, two per byte, high half first.
std::string hexDigits(const unsigned char* bytes, std::size_t count);

}  // namespace gpucompiler::kernels::detail
