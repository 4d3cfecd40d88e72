#include "kernels/compile/opencl_api.hpp"

#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "gpucompiler/kernels/compilers.hpp"
#include "kernels/system/trusted_files.hpp"

namespace gpucompiler::kernels::detail::cl {

namespace {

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

std::vector<std::string> defaultLibraryNames() { return {"libOpenCL.so.1", "libOpenCL.so"}; }

namespace {

// The entry points of a loaded loader, or null with `missing` naming those it lacks.
std::shared_ptr<const Api> bind(void* handle, std::string& missing) {
  auto api = std::make_shared<Api>();
  // The loader and the drivers it loads stay for the life of the process: drivers keep state and
  // threads of their own and are not made to be unloaded.
  api->library = std::shared_ptr<void>(handle, [](void*) {});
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
  return missing.empty() ? api : nullptr;
}

}  // namespace

std::shared_ptr<const Api> loadApi(const std::vector<std::string>& names) {
  // Each file is loaded once per process.
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const Api>> loaded;
  const std::lock_guard<std::mutex> lock(mutex);
  std::string tried;
  for (const std::string& name : names) {
    std::vector<std::filesystem::path> candidates;
    if (name.find('/') != std::string::npos) {
      candidates.emplace_back(name);
    } else {
      for (const auto& directory : libraryDirectories()) candidates.push_back(directory / name);
    }
    for (const std::filesystem::path& candidate : candidates) {
      std::error_code error;
      const std::filesystem::path real = std::filesystem::canonical(candidate, error);
      std::string reason;
      if (error) {
        reason = "not found";
      } else if (const auto known = loaded.find(real.string()); known != loaded.end()) {
        return known->second;
      } else if (void* handle = loadSystemLibrary(real, reason)) {
        std::string missing;
        if (auto api = bind(handle, missing)) {
          loaded.emplace(real.string(), api);
          return api;
        }
        reason = "lacks " + missing;
      }
      tried += "\n  " + candidate.string() + ": " + reason;
    }
  }
  throw CompileError("gpucompiler: no OpenCL ICD loader could be loaded; tried:" +
                         (tried.empty() ? std::string(" (nothing)") : tried),
                     "", "");
}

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

void check(Int code, const char* call) {
  if (code != kSuccess) {
    throw std::runtime_error(std::string("gpucompiler: OpenCL ") + call +
                             " failed: " + errorName(code));
  }
}

}  // namespace gpucompiler::kernels::detail::cl
