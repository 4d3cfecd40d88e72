// The OpenCL device the tests share.
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "gpucompiler/kernels.hpp"

namespace opencl_test {

// One compiler per test process: opening the device and pocl's first build cost most of a
// second.
inline gpucompiler::kernels::OpenClCompiler* compiler() {
  static const std::unique_ptr<gpucompiler::kernels::OpenClCompiler> shared =
      gpucompiler::kernels::OpenClCompiler::available()
          ? std::make_unique<gpucompiler::kernels::OpenClCompiler>()
          : nullptr;
  return shared.get();
}

#define GPUCOMPILER_REQUIRE_OPENCL()                                                         \
  do {                                                                                       \
    if (opencl_test::compiler() == nullptr) {                                                \
      GTEST_SKIP() << "no OpenCL device (the ICD loader libOpenCL.so.1 and a platform "      \
                      "such as pocl-opencl-icd are needed): the OpenCL kernels are not run"; \
    }                                                                                        \
  } while (false)

}  // namespace opencl_test
