// Internal: the streaming step of XXH3's 128-bit hash compiled for AVX2 (hash_avx2.cpp), which the
// cache's quick digest calls where the processor has AVX2: the same hash, three times as fast over
// a kernel's text (1.05 against 3.0 us for 47 KB), which a memory hit hashes whole.
#pragma once

#include <cstddef>

namespace gpucompiler::kernels::detail {

// XXH3_128bits_update on `state`, an XXH3_state_t of the header-only xxHash (XXH_INLINE_ALL).
// Only on a processor with AVX2.
void updateHashAvx2(void* state, const char* text, std::size_t size);

}  // namespace gpucompiler::kernels::detail
