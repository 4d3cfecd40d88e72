#include "kernels/compile/host_objects.hpp"

#include <memory>
#include <string_view>
#include <utility>

#include "kernels/compile/host_build.hpp"
#include "kernels/system/process.hpp"
#include "kernels/system/trusted_files.hpp"

namespace gpucompiler::kernels::detail {

HostObject buildHostObject(const HostCompiler& compiler, const KernelSource& source,
                           const std::vector<char>* header, bool* headerRefused) {
  HostObject object;
  object.kernel = compileAndLoad(compiler, source, &object.bytes, header, headerRefused);
  return object;
}

CompiledKernel loadHostObject(const std::vector<char>& bytes, const std::string& name) {
  const std::string_view text(bytes.data(), bytes.size());
  std::string reason;
  if (std::shared_ptr<void> library = loadSharedObjectFromMemory(text, reason))
    return kernelOf(std::move(library), name);
  PrivateDirectory work("gpucompiler-load");
  writeNewFileAt(work.fd(), "kernel.so", text);
  return loadKernel(work, "kernel.so", name);
}

}  // namespace gpucompiler::kernels::detail
