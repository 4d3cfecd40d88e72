#include <stdexcept>

#include "gpucompiler/kernels/kernel_source.hpp"

namespace gpucompiler::kernels {

// Placeholder until the kernel writer lands.
void normalizeAll(const std::vector<boost::shared_ptr<Closure>>&) {
  throw std::logic_error("gpucompiler::kernels::normalizeAll: not built yet");
}

KernelSource writeKernel(const SimpleFunction&, Target, const KernelOptions&) {
  throw std::logic_error("gpucompiler::kernels::writeKernel: not built yet");
}

std::string_view elementLibrary(Target) {
  throw std::logic_error("gpucompiler::kernels::elementLibrary: not built yet");
}

}  // namespace gpucompiler::kernels
