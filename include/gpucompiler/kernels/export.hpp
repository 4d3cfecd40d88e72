// Visibility control for the exported API of libqzgpucompiler_kernels.
//
// The library is built with hidden visibility; GPUCOMPILER_KERNELS_API marks what a host may call.
// GPUCOMPILER_KERNELS_HIDDEN keeps a class nested in an exported one hidden, which would otherwise
// take the visibility of the class around it.
#pragma once

#if defined(_WIN32)
#define GPUCOMPILER_KERNELS_API
#define GPUCOMPILER_KERNELS_HIDDEN
#else
#define GPUCOMPILER_KERNELS_API __attribute__((visibility("default")))
#define GPUCOMPILER_KERNELS_HIDDEN __attribute__((visibility("hidden")))
#endif
