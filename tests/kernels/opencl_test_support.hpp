// The OpenCL device the tests share, and the running of case tables on it.
#pragma once

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "element_values.hpp"
#include "gpucompiler/kernels.hpp"
#include "opencl_cases.hpp"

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

// Runs every case of the table on the device, all batches as one program, and checks each
// result against the case's expected value.
inline void runTable(const std::vector<opencl_cases::Case>& table,
                     const gpucompiler::kernels::KernelOptions& options = {}) {
  const std::vector<opencl_cases::Batch> batches = opencl_cases::batch(table, options);
  std::vector<gpucompiler::kernels::KernelSource> sources;
  for (const auto& b : batches) sources.push_back(b.source);
  const auto kernels = compiler()->build(sources);
  ASSERT_EQ(batches.size(), kernels.size());
  for (std::size_t k = 0; k < batches.size(); ++k) {
    const opencl_cases::Batch& b = batches[k];
    opencl_cases::Buffers buffers = opencl_cases::fill(b, table);
    kernels[k].run(b.cases.size(), buffers.outputPointers.data(), buffers.inputPointers.data());
    const std::vector<element_values::Number> values = opencl_cases::results(b, table, buffers);
    for (std::size_t row = 0; row < b.cases.size(); ++row) {
      const opencl_cases::Case& c = table[b.cases[row]];
      std::string inputs;
      for (const auto& input : c.inputs) {
        inputs += (inputs.empty() ? "" : ", ") + element_values::show(input);
      }
      EXPECT_TRUE(element_values::same(c.resultClass, c.expected, values[row], c.ulps))
          << c.operation << "(" << inputs << ") of class " << c.inputClass
          << (c.inputComplexity != 0 ? " complex" : "") << " to class " << c.resultClass
          << ": expected " << element_values::show(c.expected) << ", got "
          << element_values::show(values[row]);
    }
  }
}

}  // namespace opencl_test
