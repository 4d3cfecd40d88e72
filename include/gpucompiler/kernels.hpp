// libqzgpucompiler_kernels: complete kernels for C++, CUDA and OpenCL, the element library with
// the host language's numbers, and compiling, caching and running them.
#pragma once

#include "gpucompiler/kernels/byte_store.hpp"
#include "gpucompiler/kernels/compilers.hpp"
#include "gpucompiler/kernels/cuda.hpp"
#include "gpucompiler/kernels/export.hpp"
#include "gpucompiler/kernels/kernel_cache.hpp"
#include "gpucompiler/kernels/kernel_source.hpp"
#include "gpucompiler/kernels/opencl.hpp"
#include "gpucompiler/kernels/operations.hpp"
#include "gpucompiler/kernels/shapes.hpp"
#include "gpucompiler/kernels/team_run.hpp"
#include "gpucompiler/kernels/tiered.hpp"
