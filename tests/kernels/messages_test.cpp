// Every exception of the kernels library says where it comes from the same way:
// "gpucompiler::kernels::<Class or function>: ...". One misuse of each class and function that
// needs no compiler, device or NVRTC to be refused.
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpucompiler/gpucompiler.hpp"
#include "gpucompiler/kernels.hpp"

namespace {

using namespace gpucompiler;
namespace gk = gpucompiler::kernels;

// Each row pairs the start of a message with a call that has to throw it. The rows are
// independent: a failure in one is recorded and the loop goes on to the next.
TEST(KernelMessages, StartWithTheClassOrFunction) {
  auto x = Data::build(hvDouble, hvReal, true);
  // A valid function, so that the rows using it fail for the one thing they misuse, such as the
  // target number.
  const SimpleFunction f(
      Closure::build(Operation("abs", hvDouble, hvReal), Input(x), hvDouble, hvReal, true));
  gk::KernelSource cpp = gk::writeKernel(f, gk::Target::cpp);
  // Spoiled only after writeKernel has made a proper kernel: a name that begins with a digit is no
  // C identifier. The HostCompiler and KernelCache rows both use this source.
  cpp.name = "1kernel";
  gk::HostCompilerOptions noCompiler;
  // These three option sets point at paths that do not exist, so the constructors have to refuse
  // them whether or not the machine has the real tools.
  noCompiler.compiler = "/nonexistent/c++";
  gk::NvrtcOptions noNvrtc;
  noNvrtc.searchPath = {"/nonexistent"};
  gk::OpenClOptions noLoader;
  noLoader.libraries = {"/nonexistent/libOpenCL.so"};
  // Several calls capture the locals above by reference, so the rows must not outlive this test
  // body.
  const struct {
    const char* expected;  // the start of what()
    std::function<void()> call;
  } rows[] = {
      {"gpucompiler::kernels::writeKernel: var2 calls \"frobnicate\"",
       [&] {
         // Building the closure and the function with an unknown operation is accepted; the
         // refusal is expected from writeKernel, when it needs a definition for the name.
         gk::writeKernel(SimpleFunction(Closure::build(Operation("frobnicate", hvDouble, hvReal),
                                                       Input(x), hvDouble, hvReal, true)),
                         gk::Target::opencl);
       }},
      {"gpucompiler::kernels::writeKernel: target 9 is not a Target",
       [&] { gk::writeKernel(f, static_cast<gk::Target>(9)); }},
      {"gpucompiler::kernels::elementLibrary: target 9 is not a Target",
       [] { gk::elementLibrary(static_cast<gk::Target>(9)); }},
      {"gpucompiler::kernels::normalizeAll: root 0 ", [] { gk::normalizeAll({nullptr}); }},
      {"gpucompiler::kernels::CompiledKernel::run: ",
       [] { gk::CompiledKernel().run(1, nullptr, nullptr); }},
      {"gpucompiler::kernels::HostCompiler: C++ compiler not found",
       [&] { static_cast<void>(gk::HostCompiler(noCompiler)); }},
      {"gpucompiler::kernels::HostCompiler: kernel '1kernel'",
       [&] { gk::HostCompiler().compile(cpp); }},
      {"gpucompiler::kernels::NvrtcCompiler: NVRTC not found",
       [&] { static_cast<void>(gk::NvrtcCompiler(noNvrtc)); }},
      {"gpucompiler::kernels::OpenClCompiler: no OpenCL ICD loader",
       [&] { static_cast<void>(gk::OpenClCompiler(noLoader)); }},
      {"gpucompiler::kernels::OpenClKernel::name: ", [] { gk::OpenClKernel().name(); }},
      {"gpucompiler::kernels::OpenClKernel::arguments: ", [] { gk::OpenClKernel().arguments(); }},
      {"gpucompiler::kernels::OpenClKernel::run: ",
       [] { gk::OpenClKernel().run(1, static_cast<void* const*>(nullptr), nullptr); }},
      {"gpucompiler::kernels::KernelCache: kernel '",
       [&] { gk::KernelCache({}, {}, 0).ptx(cpp, "sm_80"); }},
      {"gpucompiler::kernels::KernelCache::bytes: ",
       [] { gk::KernelCache({}, {}, 0).bytes("key", "", {}); }},
  };
  for (const auto& row : rows) {
    try {
      row.call();
      // Reached only if the call returned normally. ADD_FAILURE does not leave the test, so the
      // remaining rows still run.
      ADD_FAILURE() << "nothing thrown; expected " << row.expected;
    } catch (const std::exception& error) {
      // Only as many characters as `expected` has are compared, so the rest of the message may
      // vary. A message shorter than that is taken whole and simply compares unequal.
      EXPECT_EQ(row.expected, std::string(error.what()).substr(0, std::string(row.expected).size()))
          << error.what();
    }
  }
}

}  // namespace
