#include <stdexcept>

#include "gpucompiler/kernels/kernel_source.hpp"
#include "kernels/opencl_writer.hpp"

namespace gpucompiler::kernels {

// Placeholder until the kernel writer lands.
void normalizeAll(const std::vector<boost::shared_ptr<Closure>>&) {
  throw std::logic_error("gpucompiler::kernels::normalizeAll: not built yet");
}

KernelSource writeKernel(const SimpleFunction& function, Target target,
                         const KernelOptions& options) {
  if (target == Target::opencl) return detail::writeOpenClKernel(function, options);
  throw std::logic_error("gpucompiler::kernels::writeKernel: not built yet");
}

std::string_view elementLibrary(Target target) {
  if (target == Target::opencl) return detail::openClElementLibrary();
  throw std::logic_error("gpucompiler::kernels::elementLibrary: not built yet");
}

}  // namespace gpucompiler::kernels
