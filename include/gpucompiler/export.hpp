// Visibility control for the exported API of libqzgpucompiler.
//
// The library is built with hidden visibility; GPUCOMPILER_API marks the classes, functions and
// objects that a host may call or look up by name.
#pragma once

#if defined(_WIN32)
#define GPUCOMPILER_API
#else
#define GPUCOMPILER_API __attribute__((visibility("default")))
#endif
