// The element library's table of cases as OpenCL kernels on the machine's device (pocl on a
// machine without a GPU), all built as one program: against the values the library's rules give,
// and against the C++ kernels of the same functions, bit for bit where the operations are exact
// and within 4 units in the last place where a math library computes the result.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "element_cases.hpp"
#include "gpucompiler/kernels.hpp"
#include "kernel_test_support.hpp"
#include "opencl_test_support.hpp"

namespace {

namespace ec = element_cases;
namespace gk = gpucompiler::kernels;

// Within `ulps` units in the last place of `expected` in the precision of `classID`; NaN equals
// NaN, and zeros of two signs differ where ulps is 0.
bool within(gpucompiler::hvClassID classID, double expected, double got, int ulps) {
  if (std::isnan(expected) || std::isnan(got)) return std::isnan(expected) && std::isnan(got);
  if (expected == got) return ulps != 0 || std::signbit(expected) == std::signbit(got);
  if (ulps == 0 || std::isinf(expected) || std::isinf(got)) return false;
  const double magnitude = std::fabs(expected);
  const double ulp =
      classID == gpucompiler::hvSingle
          ? static_cast<double>(std::nextafter(static_cast<float>(magnitude), HUGE_VALF) -
                                static_cast<float>(magnitude))
          : std::nextafter(magnitude, HUGE_VAL) - magnitude;
  return std::fabs(expected - got) <= ulps * ulp;
}

// The OpenCL result of a case against the C++ one: the same value, bit for bit (a NaN is any
// NaN: the sign and payload of an invalid operation's NaN are the hardware's); for a result a
// math library computes (a case with a tolerance), within 4 units in the last place.
bool sameAsCpp(const ec::Case& c, const unsigned char* cpp, const unsigned char* opencl) {
  const ec::Ty type = c.expected.type;
  const bool floating =
      type.classID == gpucompiler::hvDouble || type.classID == gpucompiler::hvSingle;
  if (!floating) return std::memcmp(cpp, opencl, ec::sizeOf(type)) == 0;
  const int ulps = c.tolerance == 0 ? 0 : 4;
  const ec::Typed a = ec::load(cpp, type);
  const ec::Typed b = ec::load(opencl, type);
  return within(type.classID, a.re, b.re, ulps) &&
         (type.complexity == gpucompiler::hvReal || within(type.classID, a.im, b.im, ulps));
}

TEST(OpenClElementValues, MatchTheRulesAndTheCppKernels) {
  GPUCOMPILER_REQUIRE_OPENCL();
  const std::vector<ec::Case> cases = ec::allCases();
  const std::vector<ec::Group> groups = ec::makeGroups(cases);

  // Every C++ kernel in one shared object, every OpenCL kernel in one program.
  kerneltest::Scratch scratch;
  std::string cppText;
  std::vector<gk::KernelSource> openclSources;
  for (const ec::Group& g : groups) {
    cppText += g.cpp.text;
    openclSources.push_back(g.opencl);
  }
  scratch.write("kernels.cpp", cppText);
  const auto compiled = kerneltest::compileShared(scratch, "kernels.cpp", {}, "kernels.so");
  ASSERT_EQ(0, compiled.exitCode) << compiled.output.substr(0, 20000);
  const kerneltest::SharedObject so(scratch.path("kernels.so"));
  const std::vector<gk::OpenClKernel> kernels = opencl_test::compiler()->build(openclSources);
  ASSERT_EQ(groups.size(), kernels.size());

  for (std::size_t k = 0; k < groups.size(); ++k) {
    const ec::Group& g = groups[k];
    const std::size_t n = g.cases.size();
    ec::Buffers cpp = ec::buffersFor(g);
    reinterpret_cast<gk::HostKernelEntry>(so.symbol(g.cpp.name))(0, n, cpp.outputPointers.data(),
                                                                 cpp.inputPointers.data());
    ec::Buffers opencl = ec::buffersFor(g);
    kernels[k].run(n, opencl.outputPointers.data(), opencl.inputPointers.data());
    ec::checkResults(g, opencl, "OpenCL");

    const std::size_t size = ec::sizeOf(g.cases.front()->expected.type);
    for (std::size_t row = 0; row < n; ++row) {
      const ec::Case& c = *g.cases[row];
      const unsigned char* a = cpp.outputs[0].data() + row * size;
      const unsigned char* b = opencl.outputs[0].data() + row * size;
      std::string args;
      for (const auto& arg : c.args) args += (args.empty() ? "" : ", ") + ec::describe(arg);
      EXPECT_TRUE(sameAsCpp(c, a, b))
          << c.op << "(" << args << "): OpenCL gave " << ec::describe(ec::load(b, c.expected.type))
          << ", C++ " << ec::describe(ec::load(a, c.expected.type));
    }
  }
}

}  // namespace
