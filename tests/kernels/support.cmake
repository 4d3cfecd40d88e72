# The kernel tests' support library, which the kernel benchmarks use too: it compiles kernel texts
# with the tools found here and loads them. Included once, from whichever comes first.
include_guard(GLOBAL)

find_program(GPUCOMPILER_TEST_GXX NAMES g++ REQUIRED)
find_package(CUDAToolkit QUIET)
if(CUDAToolkit_NVCC_EXECUTABLE)
  set(GPUCOMPILER_NVCC "${CUDAToolkit_NVCC_EXECUTABLE}" CACHE FILEPATH "nvcc for the device check")
endif()
find_program(GPUCOMPILER_NVCC nvcc HINTS ENV CUDA_PATH /usr/local/cuda PATH_SUFFIXES bin)
set(kernel_test_nvcc "")
set(kernel_test_ptxas "")
if(GPUCOMPILER_NVCC)
  get_filename_component(nvcc_dir "${GPUCOMPILER_NVCC}" DIRECTORY)
  find_program(GPUCOMPILER_PTXAS ptxas HINTS "${nvcc_dir}" NO_DEFAULT_PATH)
  if(GPUCOMPILER_PTXAS)
    set(kernel_test_nvcc "${GPUCOMPILER_NVCC}")
    set(kernel_test_ptxas "${GPUCOMPILER_PTXAS}")
  endif()
endif()
# Kernels loaded into a sanitized test binary are checked for undefined behaviour too.
set(kernel_test_sanitizers "")
if(GPUCOMPILER_SANITIZE MATCHES "undefined")
  set(kernel_test_sanitizers "-fsanitize=undefined,float-cast-overflow -fno-sanitize-recover=all")
endif()

add_library(gpucompiler_kernel_test_support STATIC
            "${CMAKE_CURRENT_LIST_DIR}/kernel_test_support.cpp")
target_include_directories(gpucompiler_kernel_test_support PUBLIC "${CMAKE_CURRENT_LIST_DIR}")
target_compile_definitions(gpucompiler_kernel_test_support PRIVATE
    "GPUCOMPILER_TEST_CXX=\"${GPUCOMPILER_TEST_GXX}\""
    "GPUCOMPILER_TEST_NVCC=\"${kernel_test_nvcc}\""
    "GPUCOMPILER_TEST_PTXAS=\"${kernel_test_ptxas}\""
    "GPUCOMPILER_TEST_SANITIZER_FLAGS=\"${kernel_test_sanitizers}\"")
target_link_libraries(gpucompiler_kernel_test_support PUBLIC ${CMAKE_DL_LIBS}
                      PUBLIC gpucompiler_kernels_process)
gpucompiler_set_warnings(gpucompiler_kernel_test_support)

