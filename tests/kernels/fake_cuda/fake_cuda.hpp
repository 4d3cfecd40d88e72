// The test driver's own controls, beside the driver entry points it exports as libcuda.so.1:
// devices, faults to inject, the host builds its launches call, and what it saw.
//
//   auto* control = fake_cuda::Control::open(path);      // dlopen of the test driver
//   control->registerKernel("k_abc", hostEntry, 3);       // n and two pointers
//   control->failNext("cuMemAlloc_v2", 2);                // the next allocation: out of memory
//
// Device memory is host memory, filled with kPoison until a copy writes it; work on a stream
// (copies and launches) runs only when the stream is synchronised; each call checks that a
// context is current and that the memory, module and stream it names belong to it.
#pragma once

#include <cstddef>

extern "C" {

// A launch of a kernel's host build: params are the launch's parameter values (n, then one
// pointer per argument, 8 bytes each), grid and block the launch's x dimensions.
using FakeCudaHostKernel = void (*)(void* const* params, unsigned grid, unsigned block);

struct FakeCudaDevice {
  const char* name;
  int major;
  int minor;
  int multiprocessors;
};

struct FakeCudaConfig {
  int driverVersion;  // cuDriverGetVersion
  int ptxMajor;       // the newest PTX ISA version its JIT takes
  int ptxMinor;
  int deviceCount;  // at most 4
  FakeCudaDevice devices[4];
  bool stub;  // every call answers CUDA_ERROR_STUB_LIBRARY, as a toolkit's stub library does
};

struct FakeCudaStats {
  int launches;
  unsigned lastGrid;
  unsigned lastBlock;
  int moduleLoads;
  int liveAllocations;
  int liveModules;
  int liveStreams;
  int primaryRetains;  // retained and not released, over all devices
  int pushes;          // context pushes and pops made
  int pops;
};
}

namespace fake_cuda {

constexpr unsigned char kPoison = 0xA7;

// The controls, bound from the loaded test driver.
struct Control {
  void (*configure)(const FakeCudaConfig*);  // resets every state to this configuration
  void (*registerKernel)(const char* name, FakeCudaHostKernel, int parameters);
  // The next `skip`+1-th call of `call` answers `result`; a sticky one (700) loses the context.
  void (*failNext)(const char* call, int result, int skip);
  void (*stats)(FakeCudaStats*);
  // What the library did wrong (freed memory with work queued, a call without a context, a
  // pointer of no allocation); empty when nothing.
  const char* (*misuse)();
  // A context of the device that is not its primary one, as a host's own would be.
  void* (*hostContext)(int device);

  static const Control* open(const char* path);
};

}  // namespace fake_cuda
