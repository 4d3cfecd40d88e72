/*
 * Finds and binds an OpenCL ICD loader at run time and turns OpenCL status codes into exceptions.
 * loadApi expands the names it is given into candidate files and hands them, with bindApi, to
 * loadFirstLibrary; bindApi fills a table of function pointers that is accepted only when
 * complete. Status codes returned by calls through that table can go to check, which throws with
 * the text errorName makes of them. Failure to load throws CompileError, while a failed call
 * throws a plain std::runtime_error.
 */
#include "kernels/compile/opencl_api.hpp"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

#include "gpucompiler/kernels/compilers.hpp"
#include "kernels/system/dynamic_library.hpp"
#include "kernels/system/trusted_files.hpp"

namespace gpucompiler::kernels::detail::cl {

std::vector<std::string> defaultLibraryNames() { return {"libOpenCL.so.1", "libOpenCL.so"}; }

namespace {

// The entry points of a loaded loader, or null when it lacks some.
std::shared_ptr<const Api> bindApi(DynamicLibrary& library, const std::filesystem::path& /*real*/,
                                   std::string& /*reason*/) {
  auto api = std::make_shared<Api>();
  // The loader and the drivers it loads stay for the life of the process: drivers keep state and
  // threads of their own and are not made to be unloaded.
  api->library = std::shared_ptr<void>(library.handle(), [](void*) {});
  // The result of each bind is left unread: the test of missing() after the last one decides for
  // all of them, so a further entry point has to be bound before that test.
  library.bind("clGetPlatformIDs", api->getPlatformIDs);
  library.bind("clGetPlatformInfo", api->getPlatformInfo);
  library.bind("clGetDeviceIDs", api->getDeviceIDs);
  library.bind("clGetDeviceInfo", api->getDeviceInfo);
  library.bind("clCreateContext", api->createContext);
  library.bind("clReleaseContext", api->releaseContext);
  library.bind("clCreateCommandQueue", api->createCommandQueue);
  library.bind("clReleaseCommandQueue", api->releaseCommandQueue);
  library.bind("clCreateBuffer", api->createBuffer);
  library.bind("clGetMemObjectInfo", api->getMemObjectInfo);
  library.bind("clReleaseMemObject", api->releaseMemObject);
  library.bind("clCreateProgramWithSource", api->createProgramWithSource);
  library.bind("clCreateProgramWithBinary", api->createProgramWithBinary);
  library.bind("clBuildProgram", api->buildProgram);
  library.bind("clGetProgramInfo", api->getProgramInfo);
  library.bind("clGetProgramBuildInfo", api->getProgramBuildInfo);
  library.bind("clReleaseProgram", api->releaseProgram);
  library.bind("clCreateKernel", api->createKernel);
  library.bind("clReleaseKernel", api->releaseKernel);
  library.bind("clGetKernelWorkGroupInfo", api->getKernelWorkGroupInfo);
  library.bind("clSetKernelArg", api->setKernelArg);
  library.bind("clEnqueueNDRangeKernel", api->enqueueNDRangeKernel);
  library.bind("clEnqueueMapBuffer", api->enqueueMapBuffer);
  library.bind("clEnqueueUnmapMemObject", api->enqueueUnmapMemObject);
  library.bind("clFinish", api->finish);
  // One absent function rejects the whole library, so a table with gaps is not handed out.
  return library.missing().empty() ? api : nullptr;
}

}  // namespace

std::shared_ptr<const Api> loadApi(const std::vector<std::string>& names) {
  std::vector<std::filesystem::path> candidates;
  // Names form the outer loop, so their order is the order of preference: with the default names,
  // libOpenCL.so.1 is listed for every directory before libOpenCL.so is listed for any.
  for (const std::string& name : names) {
    if (name.find('/') != std::string::npos) {
      // A name with a slash is a path already and is kept as given; only bare names are joined to
      // the library directories.
      candidates.emplace_back(name);
    } else {
      for (const auto& directory : libraryDirectories()) candidates.push_back(directory / name);
    }
  }
  std::string tried;
  if (auto api = loadFirstLibrary<Api>(candidates, bindApi, tried)) return api;
  throw CompileError(
      "gpucompiler::kernels::OpenClCompiler: no OpenCL ICD loader could be loaded; tried:" +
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
  // Code -5 gives "CL_OUT_OF_RESOURCES (-5)"; -9999 is not in the table and falls through to
  // "error -9999".
  for (const auto& [value, name] : kNames) {
    if (value == code) return std::string(name) + " (" + std::to_string(code) + ")";
  }
  return "error " + std::to_string(code);
}

// The name in `call` serves the message only: -5 with clFinish ends in "OpenCL clFinish failed:
// CL_OUT_OF_RESOURCES (-5)". The exception is of CompileError's base class, so a handler for
// CompileError alone does not catch it.
void check(Int code, const char* call) {
  if (code != kSuccess) {
    throw std::runtime_error(std::string("gpucompiler::kernels::OpenClCompiler: OpenCL ") + call +
                             " failed: " + errorName(code));
  }
}

}  // namespace gpucompiler::kernels::detail::cl
