// Internal: the streaming step of the kernels' XXH3 128-bit hash compiled for AVX2 (hash_avx2.cpp),
// which writeKernel calls where the processor has AVX2: the same hash, about twice as fast over
// long texts.
#pragma once

#include <cstddef>

namespace gpucompiler::kernels::detail {

// XXH3_128bits_update on `state`, an XXH3_state_t of the header-only xxHash (XXH_INLINE_ALL).
// Only on a processor with AVX2.
void updateHashAvx2(void* state, const char* text, std::size_t size);

}  // namespace gpucompiler::kernels::detail
