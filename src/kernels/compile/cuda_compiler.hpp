// Internal: the CUDA compiler's rules that need no driver, apart so that tests can hold them.
//
//   const CodeTarget code = chooseCode(89, nvrtc.architectures(), "sm_89 device",
//   nvrtc.identity());
//   // code.architecture == 89, code.ptx == false: CUBIN for sm_89
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace gpucompiler::kernels::detail::cuda {

// What a device's modules are compiled for: sm_XY as CUBIN, or compute_XY as PTX.
struct CodeTarget {
  int architecture;  // XY
  bool ptx;
};

// CUBIN for the device's own architecture when NVRTC lists it (or lists none); else PTX for the
// newest architecture NVRTC lists below the device, which the driver compiles when it loads the
// module. Throws CompileError naming the device's architecture and NVRTC's range when the device
// is older than every architecture NVRTC lists.
CodeTarget chooseCode(int device, const std::vector<int>& nvrtcArchitectures,
                      const std::string& deviceName, const std::string& nvrtcIdentity);

// The bytes of kernel parameters a driver of `driverVersion` (cuDriverGetVersion) accepts:
// 32,764 from 12.1 on, 4,096 before.
std::size_t parameterLimit(int driverVersion);

// The bytes a kernel's parameters take: n and one pointer per argument, 8 bytes each.
std::size_t parameterBytes(std::size_t arguments);

}  // namespace gpucompiler::kernels::detail::cuda
