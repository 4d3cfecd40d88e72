/*
 * Loads an OpenCL library with dlopen and turns OpenCL status codes into readable errors. loadApi
 * goes through the candidate names in order and returns a table of function pointers from the
 * first library that has every symbol it asks for. Each candidate it turns down adds its reason to
 * one string, which becomes the exception's text if none is left. Code that calls through the
 * table can hand each returned code to check, which throws with the text errorName builds.
 */
#include "kernels/opencl_api.hpp"

#include <dlfcn.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "gpucompiler/kernels/compilers.hpp"

namespace gpucompiler::kernels::detail::cl {

namespace {

// Why a library path may not be loaded, or empty if it may: a file another user could have
// written would run their code in this process.
std::string refusal(const std::string& path) {
  // stat follows symbolic links, so the owner and mode tested are those of the file that would be
  // loaded, not of the link.
  struct stat info {};
  // A path that cannot be examined is refused with the system's own message, so a missing file is
  // reported here and never reaches dlopen.
  if (::stat(path.c_str(), &info) != 0) return std::strerror(errno);
  if (info.st_uid != 0 && info.st_uid != ::geteuid()) return "owned by another user";
  // Mode 0755 passes; 0775 has the group write bit and is refused.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by group or others";
  return {};
}

// Function is deduced from the table's field, so each pointer keeps its own signature. A missing
// symbol leaves the field as it was and adds its name to the list, so one pass reports everything
// a library lacks.
template <typename Function>
void resolve(void* library, const char* symbol, Function& function, std::string& missing) {
  void* address = ::dlsym(library, symbol);
  if (address == nullptr) {
    missing += missing.empty() ? "" : ", ";
    missing += symbol;
    return;
  }
  // dlsym hands out functions as object pointers; POSIX guarantees the conversion.
  static_assert(sizeof(Function) == sizeof(void*));
  std::memcpy(&function, &address, sizeof function);
}

}  // namespace

// Neither name has a slash, so loadApi leaves both to the dynamic linker's search and applies no
// file check.
std::vector<std::string> defaultLibraryNames() { return {"libOpenCL.so.1", "libOpenCL.so"}; }

std::shared_ptr<const Api> loadApi(const std::vector<std::string>& names) {
  std::string tried;
  for (const std::string& name : names) {
    tried += tried.empty() ? "" : "; ";
    tried += name;
    // dlopen takes a name with a slash as a path and searches for any other, so only here is it
    // known which file to check.
    if (name.find('/') != std::string::npos) {
      const std::string why = refusal(name);
      if (!why.empty()) {
        tried += ": " + why;
        continue;
      }
    }
    // RTLD_NOW makes unresolved symbols fail here, where the next name can still be tried, rather
    // than at a first call. RTLD_LOCAL keeps the library's symbols from satisfying those of
    // libraries loaded later.
    void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      // dlerror clears its message when read, so it is called once and the result kept.
      const char* error = ::dlerror();
      tried += ": ";
      tried += error != nullptr ? error : "not loaded";
      continue;
    }
    auto api = std::make_shared<Api>();
    // The loader and the drivers it loads stay for the life of the process: drivers keep state
    // and threads of their own and are not made to be unloaded.
    api->library = std::shared_ptr<void>(handle, [](void*) {});
    std::string missing;
    resolve(handle, "clGetPlatformIDs", api->getPlatformIDs, missing);
    resolve(handle, "clGetPlatformInfo", api->getPlatformInfo, missing);
    resolve(handle, "clGetDeviceIDs", api->getDeviceIDs, missing);
    resolve(handle, "clGetDeviceInfo", api->getDeviceInfo, missing);
    resolve(handle, "clCreateContext", api->createContext, missing);
    resolve(handle, "clReleaseContext", api->releaseContext, missing);
    resolve(handle, "clCreateCommandQueue", api->createCommandQueue, missing);
    resolve(handle, "clReleaseCommandQueue", api->releaseCommandQueue, missing);
    resolve(handle, "clCreateBuffer", api->createBuffer, missing);
    resolve(handle, "clGetMemObjectInfo", api->getMemObjectInfo, missing);
    resolve(handle, "clReleaseMemObject", api->releaseMemObject, missing);
    resolve(handle, "clCreateProgramWithSource", api->createProgramWithSource, missing);
    resolve(handle, "clCreateProgramWithBinary", api->createProgramWithBinary, missing);
    resolve(handle, "clBuildProgram", api->buildProgram, missing);
    resolve(handle, "clGetProgramInfo", api->getProgramInfo, missing);
    resolve(handle, "clGetProgramBuildInfo", api->getProgramBuildInfo, missing);
    resolve(handle, "clReleaseProgram", api->releaseProgram, missing);
    resolve(handle, "clCreateKernel", api->createKernel, missing);
    resolve(handle, "clReleaseKernel", api->releaseKernel, missing);
    resolve(handle, "clGetKernelWorkGroupInfo", api->getKernelWorkGroupInfo, missing);
    resolve(handle, "clSetKernelArg", api->setKernelArg, missing);
    resolve(handle, "clEnqueueNDRangeKernel", api->enqueueNDRangeKernel, missing);
    resolve(handle, "clEnqueueMapBuffer", api->enqueueMapBuffer, missing);
    resolve(handle, "clEnqueueUnmapMemObject", api->enqueueUnmapMemObject, missing);
    resolve(handle, "clFinish", api->finish, missing);
    // All or nothing: one absent symbol rejects the library, so a returned table has no null entry
    // among those resolved above.
    if (!missing.empty()) {
      tried += ": lacks " + missing;
      continue;
    }
    return api;
  }
  throw CompileError("gpucompiler: no OpenCL ICD loader could be loaded (tried " + tried + ")",
                     tried, "");
}

// For example, -5 gives "CL_OUT_OF_RESOURCES (-5)" and -9999 gives "error -9999".
std::string errorName(Int code) {
  // The codes a build or a run can meet; any other is given by its number only.
  static const std::pair<Int, const char*> kNames[] = {
      {0, "CL_SUCCESS"},
      {-1, "CL_DEVICE_NOT_FOUND"},
      {-2, "CL_DEVICE_NOT_AVAILABLE"},
      {-3, "CL_COMPILER_NOT_AVAILABLE"},
      {-4, "CL_MEM_OBJECT_ALLOCATION_FAILURE"},
      {-5, "CL_OUT_OF_RESOURCES"},
      {-6, "CL_OUT_OF_HOST_MEMORY"},
      {-11, "CL_BUILD_PROGRAM_FAILURE"},
      {-30, "CL_INVALID_VALUE"},
      {-33, "CL_INVALID_DEVICE"},
      {-34, "CL_INVALID_CONTEXT"},
      {-36, "CL_INVALID_COMMAND_QUEUE"},
      {-38, "CL_INVALID_MEM_OBJECT"},
      {-42, "CL_INVALID_BINARY"},
      {-43, "CL_INVALID_BUILD_OPTIONS"},
      {-44, "CL_INVALID_PROGRAM"},
      {-45, "CL_INVALID_PROGRAM_EXECUTABLE"},
      {-46, "CL_INVALID_KERNEL_NAME"},
      {-48, "CL_INVALID_KERNEL"},
      {-49, "CL_INVALID_ARG_INDEX"},
      {-50, "CL_INVALID_ARG_VALUE"},
      {-51, "CL_INVALID_ARG_SIZE"},
      {-52, "CL_INVALID_KERNEL_ARGS"},
      {-54, "CL_INVALID_WORK_GROUP_SIZE"},
      {-61, "CL_INVALID_BUFFER_SIZE"},
      {-63, "CL_INVALID_GLOBAL_WORK_SIZE"},
      {-1001, "CL_PLATFORM_NOT_FOUND_KHR"},
  };
  for (const auto& [value, name] : kNames) {
    if (value == code) return std::string(name) + " (" + std::to_string(code) + ")";
  }
  return "error " + std::to_string(code);
}

// check(-5, "clFinish") throws "gpucompiler: OpenCL clFinish failed: CL_OUT_OF_RESOURCES (-5)".
void check(Int code, const char* call) {
  if (code != kSuccess) {
    throw std::runtime_error(std::string("gpucompiler: OpenCL ") + call +
                             " failed: " + errorName(code));
  }
}

}  // namespace gpucompiler::kernels::detail::cl
