// Visibility control for the exported API of libqzgpucompiler_kernels.
//
// The library is built with hidden visibility; GPUCOMPILER_KERNELS_API marks what a host may call.
#pragma once

#if defined(_WIN32)
#define GPUCOMPILER_KERNELS_API
#else
#define GPUCOMPILER_KERNELS_API __attribute__((visibility("default")))
#endif
