// Internal: the part of the OpenCL 1.2 API the compiler calls, resolved at run time from the ICD
// loader with dlopen, so that the library builds and loads where OpenCL is absent.
//
// The types and constants are declared here rather than taken from <CL/cl.h>, which is not
// installed where OpenCL is absent; their values are those of the Khronos headers, checked
// against them by a test where the headers are present.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gpucompiler/kernels/opencl.hpp"

// The remaining handle types, as <CL/cl.h> declares them.
// NOLINTBEGIN(modernize-use-using,bugprone-reserved-identifier)
typedef struct _cl_platform_id* cl_platform_id;
typedef struct _cl_device_id* cl_device_id;
typedef struct _cl_program* cl_program;
typedef struct _cl_kernel* cl_kernel;
typedef struct _cl_event* cl_event;
// NOLINTEND(modernize-use-using,bugprone-reserved-identifier)

namespace gpucompiler::kernels::detail::cl {

using Int = std::int32_t;
using UInt = std::uint32_t;
using ULong = std::uint64_t;
using Bitfield = ULong;
using Bool = UInt;
using ContextProperties = std::intptr_t;

constexpr Int kSuccess = 0;
constexpr Int kDeviceNotFound = -1;
constexpr Int kBuildProgramFailure = -11;
constexpr Int kPlatformNotFoundKhr = -1001;

constexpr Bool kTrue = 1;
constexpr Bool kFalse = 0;

constexpr UInt kPlatformVersion = 0x0901;
constexpr UInt kPlatformName = 0x0902;

constexpr Bitfield kDeviceTypeAll = 0xFFFFFFFF;
constexpr UInt kDeviceSingleFpConfig = 0x101B;
constexpr UInt kDeviceName = 0x102B;
constexpr UInt kDeviceVendor = 0x102C;
constexpr UInt kDriverVersion = 0x102D;
constexpr UInt kDeviceVersion = 0x102F;
constexpr UInt kDeviceExtensions = 0x1030;
constexpr Bitfield kFpCorrectlyRoundedDivideSqrt = 1U << 7U;

constexpr Bitfield kMemWriteOnly = 1U << 1U;
constexpr Bitfield kMemReadOnly = 1U << 2U;
constexpr Bitfield kMemUseHostPtr = 1U << 3U;
constexpr Bitfield kMapRead = 1U << 0U;
constexpr UInt kMemSize = 0x1102;
constexpr UInt kMemContext = 0x1106;

constexpr UInt kProgramBinarySizes = 0x1165;
constexpr UInt kProgramBinaries = 0x1166;
constexpr UInt kProgramBuildLog = 0x1183;
constexpr UInt kKernelWorkGroupSize = 0x11B0;

// The entry points, as the loader exports them.
struct Api {
  Int (*getPlatformIDs)(UInt, cl_platform_id*, UInt*) = nullptr;
  Int (*getPlatformInfo)(cl_platform_id, UInt, std::size_t, void*, std::size_t*) = nullptr;
  Int (*getDeviceIDs)(cl_platform_id, Bitfield, UInt, cl_device_id*, UInt*) = nullptr;
  Int (*getDeviceInfo)(cl_device_id, UInt, std::size_t, void*, std::size_t*) = nullptr;
  cl_context (*createContext)(const ContextProperties*, UInt, const cl_device_id*,
                              void (*)(const char*, const void*, std::size_t, void*), void*,
                              Int*) = nullptr;
  Int (*releaseContext)(cl_context) = nullptr;
  cl_command_queue (*createCommandQueue)(cl_context, cl_device_id, Bitfield, Int*) = nullptr;
  Int (*releaseCommandQueue)(cl_command_queue) = nullptr;
  cl_mem (*createBuffer)(cl_context, Bitfield, std::size_t, void*, Int*) = nullptr;
  Int (*getMemObjectInfo)(cl_mem, UInt, std::size_t, void*, std::size_t*) = nullptr;
  Int (*releaseMemObject)(cl_mem) = nullptr;
  cl_program (*createProgramWithSource)(cl_context, UInt, const char**, const std::size_t*,
                                        Int*) = nullptr;
  cl_program (*createProgramWithBinary)(cl_context, UInt, const cl_device_id*, const std::size_t*,
                                        const unsigned char**, Int*, Int*) = nullptr;
  Int (*buildProgram)(cl_program, UInt, const cl_device_id*, const char*,
                      void (*)(cl_program, void*), void*) = nullptr;
  Int (*getProgramInfo)(cl_program, UInt, std::size_t, void*, std::size_t*) = nullptr;
  Int (*getProgramBuildInfo)(cl_program, cl_device_id, UInt, std::size_t, void*,
                             std::size_t*) = nullptr;
  Int (*releaseProgram)(cl_program) = nullptr;
  cl_kernel (*createKernel)(cl_program, const char*, Int*) = nullptr;
  Int (*releaseKernel)(cl_kernel) = nullptr;
  Int (*getKernelWorkGroupInfo)(cl_kernel, cl_device_id, UInt, std::size_t, void*,
                                std::size_t*) = nullptr;
  Int (*setKernelArg)(cl_kernel, UInt, std::size_t, const void*) = nullptr;
  Int (*enqueueNDRangeKernel)(cl_command_queue, cl_kernel, UInt, const std::size_t*,
                              const std::size_t*, const std::size_t*, UInt, const cl_event*,
                              cl_event*) = nullptr;
  void* (*enqueueMapBuffer)(cl_command_queue, cl_mem, Bool, Bitfield, std::size_t, std::size_t,
                            UInt, const cl_event*, cl_event*, Int*) = nullptr;
  Int (*enqueueUnmapMemObject)(cl_command_queue, cl_mem, void*, UInt, const cl_event*,
                               cl_event*) = nullptr;
  Int (*finish)(cl_command_queue) = nullptr;

  std::shared_ptr<void> library;  // the dlopen handle, never closed
};

// Loads the first of `names` that loads and has every entry point: a name with a slash is that
// file, any other is looked for in libraryDirectories(). A file is loaded only if it is owned by
// root or the current user and writable by no one else; each once per process, never unloaded.
// Throws CompileError naming every file tried and why it was refused.
std::shared_ptr<const Api> loadApi(const std::vector<std::string>& names);

// The loader's names when the caller gives none.
std::vector<std::string> defaultLibraryNames();

// The name of an OpenCL error code, for messages: "CL_OUT_OF_RESOURCES (-5)".
std::string errorName(Int code);

// Throws std::runtime_error "gpucompiler::kernels::OpenClCompiler: OpenCL <call> failed:
// <errorName>" unless code is kSuccess.
void check(Int code, const char* call);

}  // namespace gpucompiler::kernels::detail::cl
