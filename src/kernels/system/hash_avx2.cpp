// Compiled with -mavx2. It includes xxHash and C headers only: an inline C++ function compiled
// here for AVX2 could be the copy the linker keeps for the whole library.
#include "kernels/system/hash_avx2.hpp"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace gpucompiler::kernels::detail {

void updateHashAvx2(void* state, const char* text, std::size_t size) {
  XXH3_128bits_update(static_cast<XXH3_state_t*>(state), text, size);
}

}  // namespace gpucompiler::kernels::detail
