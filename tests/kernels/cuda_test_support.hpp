// Test support for CudaCompiler over the test driver (fake_cuda/): the library is pointed at it
// through its internal test hook, and each kernel's CUDA text is compiled as host C++ with the
// host shim and registered with the driver, whose launches call it.
//
//   const fake_cuda::Control& driver = cudatest::driver();  // loaded, the library pointed at it
//   cudatest::HostBuilds builds(sources);                   // g++ of the CUDA texts
//   builds.registerAll();                                   // after each configure
#pragma once

#include <dlfcn.h>

#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake_cuda/fake_cuda.hpp"
#include "gpucompiler/kernels.hpp"
#include "kernel_test_support.hpp"
#include "kernels/compile/cuda_driver.hpp"

namespace fake_cuda {

inline const Control* Control::open(const char* path) {
  void* handle = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) throw std::runtime_error(std::string("cannot load ") + path);
  static Control control;
  const auto bind = [handle](const char* name, auto& function) {
    void* symbol = ::dlsym(handle, name);
    if (symbol == nullptr) throw std::runtime_error(std::string("the test driver lacks ") + name);
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(symbol);
  };
  bind("fakecuda_configure", control.configure);
  bind("fakecuda_register", control.registerKernel);
  bind("fakecuda_fail", control.failNext);
  bind("fakecuda_stats", control.stats);
  bind("fakecuda_misuse", control.misuse);
  bind("fakecuda_host_context", control.hostContext);
  return &control;
}

}  // namespace fake_cuda

namespace cudatest {

namespace gk = gpucompiler::kernels;

// The test driver, loaded once; the library loads it as its driver from then on.
inline const fake_cuda::Control& driver() {
  static const fake_cuda::Control* control = [] {
    const fake_cuda::Control* opened = fake_cuda::Control::open(GPUCOMPILER_FAKE_CUDA);
    gk::detail::cuda::setDriverCandidatesForTesting({GPUCOMPILER_FAKE_CUDA});
    return opened;
  }();
  return *control;
}

// A driver entry the test calls itself (cuCtxPushCurrent_v2, cuCtxGetCurrent, ...).
template <typename Function>
Function driverEntry(const char* name) {
  void* handle = ::dlopen(GPUCOMPILER_FAKE_CUDA, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  void* symbol = handle != nullptr ? ::dlsym(handle, name) : nullptr;
  if (handle != nullptr) ::dlclose(handle);
  if (symbol == nullptr) throw std::runtime_error(std::string("the test driver lacks ") + name);
  return reinterpret_cast<Function>(symbol);
}

// The parameters of a kernel's entry after n: a reduction's partials and flags instead of its
// outputs, and a shaped kernel's words after the inputs.
inline std::size_t entryParameters(const gk::KernelSource& k) {
  if (!k.layout.shaped()) return k.arguments.size();
  if (k.layout.reduction.kind == gk::ReductionKind::none) return k.arguments.size() + 1;
  std::size_t inputs = 0;
  for (const auto& a : k.arguments) inputs += a.isOutput ? 0 : 1;
  return inputs + 3;
}

// Calls a CUDA kernel on the host once for every thread of the launch's grid.
inline std::string trampoline(const gk::KernelSource& k) {
  std::string text = "extern \"C\" void " + k.name +
                     "_fakehost(void* const* params, unsigned grid, unsigned block) {\n"
                     "  const size_t n = *static_cast<const size_t*>(params[0]);\n"
                     "  gridDim.x = grid;\n  blockDim.x = block;\n"
                     "  for (unsigned b = 0; b < grid; ++b) {\n"
                     "    for (unsigned t = 0; t < block; ++t) {\n"
                     "      blockIdx.x = b;\n      threadIdx.x = t;\n      " +
                     k.name + "(n";
  std::size_t parameter = 1;
  const auto pointer = [&text, &parameter](const std::string& type) {
    text += ", *static_cast<" + type + "* const*>(params[" + std::to_string(parameter++) + "])";
  };
  const bool reduces = k.layout.reduction.kind != gk::ReductionKind::none;
  if (reduces) {
    pointer("void");
    pointer("void");
  }
  for (const auto& a : k.arguments) {
    if (a.isOutput && reduces) continue;
    pointer((a.isOutput ? "" : "const ") + a.typeName);
  }
  if (k.layout.shaped()) pointer("const size_t");
  return text + ");\n    }\n  }\n}\n";
}

// The host builds of CUDA kernels, compiled into one shared object.
class HostBuilds {
 public:
  explicit HostBuilds(const std::vector<gk::KernelSource>& sources) {
    std::string text = "#include \"cuda_host_shim.hpp\"\n";
    std::set<std::string> names;
    for (const gk::KernelSource& source : sources) {
      if (!names.insert(source.name).second) continue;
      text += source.text + "\n";
      entries_.push_back({source.name, static_cast<int>(entryParameters(source) + 1)});
    }
    for (const gk::KernelSource& source : sources) {
      if (names.erase(source.name) != 0) text += trampoline(source);
    }
    scratch_.write("host.cpp", text);
    const auto result = kerneltest::compileShared(scratch_, "host.cpp",
                                                  {"-I", GPUCOMPILER_TEST_SOURCE_DIR}, "host.so");
    if (result.exitCode != 0) {
      throw std::runtime_error("the host build failed:\n" + result.output.substr(0, 20000));
    }
    object_ = std::make_unique<kerneltest::SharedObject>(scratch_.path("host.so"));
  }

  // Registers every kernel with the driver: after each configure, which forgets them.
  void registerAll() const {
    for (const Entry& entry : entries_) {
      driver().registerKernel(
          entry.name.c_str(),
          reinterpret_cast<FakeCudaHostKernel>(object_->symbol(entry.name + "_fakehost")),
          entry.parameters);
    }
  }

 private:
  struct Entry {
    std::string name;
    int parameters;
  };
  kerneltest::Scratch scratch_;
  std::unique_ptr<kerneltest::SharedObject> object_;
  std::vector<Entry> entries_;
};

}  // namespace cudatest
