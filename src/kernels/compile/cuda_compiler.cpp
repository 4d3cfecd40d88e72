#include "kernels/compile/cuda_compiler.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gpucompiler/kernels/cuda.hpp"
#include "kernels/compile/cuda_driver.hpp"
#include "kernels/compile/kernel_name.hpp"
#include "kernels/compile/shaped_run.hpp"
#include "kernels/elements/reduction_combine.hpp"
#include "kernels/write/kernel_layout.hpp"

namespace gpucompiler::kernels {

namespace detail::cuda {

CodeTarget chooseCode(int device, const std::vector<int>& nvrtcArchitectures,
                      const std::string& deviceName, const std::string& nvrtcIdentity) {
  if (nvrtcArchitectures.empty()) return {device, false};
  if (device < nvrtcArchitectures.front()) {
    throw CompileError("gpucompiler::kernels::CudaCompiler: the device " + deviceName + " is sm_" +
                           std::to_string(device) + ", older than every architecture " +
                           nvrtcIdentity + " compiles for (sm_" +
                           std::to_string(nvrtcArchitectures.front()) + " to sm_" +
                           std::to_string(nvrtcArchitectures.back()) +
                           "); NvrtcOptions::searchPath may name an older toolkit's NVRTC",
                       "", "");
  }
  if (std::find(nvrtcArchitectures.begin(), nvrtcArchitectures.end(), device) !=
      nvrtcArchitectures.end()) {
    return {device, false};
  }
  const auto below = std::upper_bound(nvrtcArchitectures.begin(), nvrtcArchitectures.end(), device);
  return {*std::prev(below), true};
}

std::size_t parameterLimit(int driverVersion) { return driverVersion >= 12010 ? 32764 : 4096; }

std::size_t parameterBytes(std::size_t arguments) { return 8 * (arguments + 1); }

}  // namespace detail::cuda

namespace {

namespace cu = detail::cuda;

// Threads of a block unless the kernel allows fewer.
constexpr unsigned kBlockSize = 256;
// Device buffers of one run are parts of one allocation, each aligned as cuMemAlloc aligns.
constexpr std::size_t kBufferAlignment = 256;

// The device, its retained primary context and the streams host-array runs use, shared by the
// compiler, its modules and their kernels.
struct DeviceState {
  std::shared_ptr<const cu::Driver> driver;
  int ordinal = 0;
  cu::Device device = 0;
  CUcontext context = nullptr;
  std::string name;
  int multiprocessors = 1;
  // The sticky result that lost the context; 0 while it is usable.
  mutable std::atomic<int> lost{0};

  mutable std::mutex mutex;
  mutable std::vector<CUstream> streams;  // idle, for the next host-array run

  DeviceState() = default;
  DeviceState(const DeviceState&) = delete;
  DeviceState& operator=(const DeviceState&) = delete;
  ~DeviceState() {
    if (context == nullptr) return;
    {
      const cu::ContextScope scope(*driver, context);
      if (scope.result() == cu::kSuccess) {
        for (CUstream stream : streams) driver->streamDestroy(stream);
      }
    }
    driver->primaryCtxRelease(device);
  }

  // A failed call's text; a sticky result marks the context lost.
  std::string failure(const char* call, cu::Result result) const {
    if (cu::isSticky(result)) {
      int expected = 0;
      lost.compare_exchange_strong(expected, result);
    }
    return cu::failure(*driver, call, result);
  }
  // Throws at once when an earlier run lost the context.
  void checkUsable(const std::string& who, const std::string& where) const {
    const int result = lost.load(std::memory_order_acquire);
    if (result == 0) return;
    throw std::runtime_error(who + ": the context of device " + name + " was lost to " +
                             cu::resultName(*driver, result) +
                             " in an earlier run; every call in it fails until the process ends" +
                             where);
  }
};

// A loaded module; its kernels hold it.
struct Module {
  std::shared_ptr<const DeviceState> device;
  CUmodule id = nullptr;

  Module(std::shared_ptr<const DeviceState> device, CUmodule id)
      : device(std::move(device)), id(id) {}
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  ~Module() {
    const cu::ContextScope scope(*device->driver, device->context);
    if (scope.result() == cu::kSuccess) device->driver->moduleUnload(id);
  }
};

// A stream of the device's pool for one run, back in the pool when the run succeeded; pushed
// context required.
class StreamLease {
 public:
  explicit StreamLease(const DeviceState& device) : device_(device) {
    {
      const std::lock_guard<std::mutex> lock(device.mutex);
      if (!device.streams.empty()) {
        stream_ = device.streams.back();
        device.streams.pop_back();
        return;
      }
    }
    // Set only when the device keeps no stream to reuse, so not in the initializer list.
    // NOLINTNEXTLINE(cppcoreguidelines-prefer-member-initializer): made after the pool's look
    result_ = device.driver->streamCreate(&stream_, cu::kStreamNonBlocking);
  }
  ~StreamLease() {
    if (result_ != cu::kSuccess) return;
    if (healthy_) {
      const std::lock_guard<std::mutex> lock(device_.mutex);
      device_.streams.push_back(stream_);
    } else {
      device_.driver->streamDestroy(stream_);
    }
  }
  StreamLease(const StreamLease&) = delete;
  StreamLease& operator=(const StreamLease&) = delete;

  cu::Result result() const { return result_; }
  CUstream get() const { return stream_; }
  void succeeded() { healthy_ = true; }

 private:
  const DeviceState& device_;
  CUstream stream_ = nullptr;
  cu::Result result_ = cu::kSuccess;
  bool healthy_ = false;
};

// One allocation of a run: on every way out, the stream's work is waited for before the memory
// is freed, so that no copy still runs into the caller's arrays or out of freed memory.
class RunMemory {
 public:
  RunMemory(const cu::Driver& driver, CUstream stream) : driver_(driver), stream_(stream) {}
  ~RunMemory() {
    if (base_ == 0) return;
    driver_.streamSynchronize(stream_);
    driver_.memFree(base_);
  }
  RunMemory(const RunMemory&) = delete;
  RunMemory& operator=(const RunMemory&) = delete;

  cu::Result allocate(std::size_t bytes) { return driver_.memAlloc(&base_, bytes); }
  CUdeviceptr base() const { return base_; }
  // Frees the memory once the work is done; the result of the free.
  cu::Result free() { return driver_.memFree(std::exchange(base_, 0)); }

 private:
  const cu::Driver& driver_;
  CUstream stream_;
  CUdeviceptr base_ = 0;
};

std::string deviceChoice(const CudaOptions& options) {
  if (!options.device.empty()) return options.device;
  // NOLINTNEXTLINE(concurrency-mt-unsafe): read only
  const char* chosen = std::getenv("GPUCOMPILER_CUDA_DEVICE");
  return chosen != nullptr && chosen[0] != '\0' ? chosen : "0";
}

std::string nameOf(const cu::Driver& driver, cu::Device device) {
  char name[256] = {};
  if (driver.deviceGetName(name, sizeof name - 1, device) != cu::kSuccess) return "(unnamed)";
  return name;
}

// The ordinal `choice` names, or -1: a number is the ordinal, other text part of the name.
int pickDevice(const cu::Driver& driver, int count, const std::string& choice) {
  if (std::all_of(choice.begin(), choice.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    const unsigned long index = std::strtoul(choice.c_str(), nullptr, 10);
    return index < static_cast<unsigned long>(count) ? static_cast<int>(index) : -1;
  }
  for (int ordinal = 0; ordinal < count; ++ordinal) {
    cu::Device device = 0;
    if (driver.deviceGet(&device, ordinal) != cu::kSuccess) continue;
    if (nameOf(driver, device).find(choice) != std::string::npos) return ordinal;
  }
  return -1;
}

constexpr const char* kCompilerName = "gpucompiler::kernels::CudaCompiler";
constexpr const char* kRunName = "gpucompiler::kernels::CudaKernel::run";

// The device's count, after cuInit. Throws CompileError.
int deviceCount(const cu::Driver& driver) {
  driver.initialise();
  int count = 0;
  const cu::Result result = driver.deviceGetCount(&count);
  if (result != cu::kSuccess) {
    throw CompileError(
        std::string(kCompilerName) + ": " + cu::failure(driver, "cuDeviceGetCount", result), "",
        "");
  }
  return count;
}

std::size_t aligned(std::size_t bytes) {
  return (bytes + kBufferAlignment - 1) / kBufferAlignment * kBufferAlignment;
}

// One array of a run over host memory: `in` is copied to the device before the launch, `out`
// receives the device's bytes after it (either may be null), `offset` is where it lies in the
// run's one allocation.
struct HostArray {
  const void* in = nullptr;
  void* out = nullptr;
  std::size_t bytes = 0;
  std::size_t offset = 0;
};

}  // namespace

// The states are internal: hidden, although their classes are exported.
struct GPUCOMPILER_KERNELS_HIDDEN CudaKernel::State {
  std::shared_ptr<const Module> module;
  CUfunction function = nullptr;
  std::string name;
  std::vector<Argument> arguments;
  bool shaped = false;  // a broadcast or a reduction, whose entry takes the run's words too
  unsigned block = kBlockSize;
  unsigned maxBlocks = 1;

  unsigned blocksFor(std::size_t n) const {
    const std::size_t blocks = n / block + (n % block != 0 ? 1 : 0);
    return static_cast<unsigned>(std::min<std::size_t>(blocks, maxBlocks));
  }
  std::string where(unsigned blocks) const {
    return "; kernel " + name + ", grid " + std::to_string(blocks) + ", block " +
           std::to_string(block);
  }
  [[noreturn]] void fail(const char* call, cu::Result result, unsigned blocks) const {
    throw std::runtime_error(std::string(kRunName) + ": " + module->device->failure(call, result) +
                             where(blocks));
  }
  void requireUsable(unsigned blocks) const {
    module->device->checkUsable(kRunName, where(blocks));
  }

  // Enqueues the kernel over n elements with `count` device pointers after n, in the order of
  // its parameters; the context is pushed. Defined in the class, so that it stays out of the
  // library's exported symbols.
  // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the elements, then the blocks
  cu::Result launch(std::size_t n, unsigned blocks, const CUdeviceptr* pointers, std::size_t count,
                    CUstream stream) const {
    // NOLINTNEXTLINE(google-runtime-int): the kernel's size_t n, 64 bits as the driver's type
    unsigned long long elements = n;
    std::vector<CUdeviceptr> values(pointers, pointers + count);
    std::vector<void*> parameters;
    parameters.reserve(count + 1);
    parameters.push_back(&elements);
    for (CUdeviceptr& value : values) parameters.push_back(&value);
    return module->device->driver->launchKernel(function, blocks, 1, 1, block, 1, 1, 0, stream,
                                                parameters.data(), nullptr);
  }

  // A run over host memory: the arrays in the order of the kernel's parameters after n, each at
  // its offset in one allocation of `total` bytes, the inputs copied in, the kernel launched over
  // n elements, the outputs copied back. Returns when the outputs hold the results.
  void runHost(std::size_t n, const std::vector<HostArray>& arrays, std::size_t total) const;
};

struct GPUCOMPILER_KERNELS_HIDDEN CudaCompiler::State {
  std::shared_ptr<const DeviceState> device;
  std::unique_ptr<NvrtcCompiler> nvrtc;
  std::string architecture;
  std::string codeTarget;
  cu::CodeTarget code{0, false};
  int driverVersion = 0;
  std::string identity;
  ByteStore cache;

  // Modules still held by a kernel, by the keys of their sources.
  std::mutex mutex;
  std::unordered_map<std::string, std::weak_ptr<const Module>> modules;

  void check(const KernelSource& source) const;
  std::vector<char> image(const std::vector<KernelSource>& sources) const;
  std::shared_ptr<const Module> load(const std::vector<char>& image, const std::string& what,
                                     const std::string& text) const;
  std::shared_ptr<const Module> module(const std::vector<KernelSource>& sources);
  CudaKernel kernel(const std::shared_ptr<const Module>& module, const KernelSource& source) const;
};

const std::string& CudaKernel::name() const {
  if (!state_) throw std::logic_error("gpucompiler::kernels::CudaKernel::name: an empty kernel");
  return state_->name;
}

const std::vector<Argument>& CudaKernel::arguments() const {
  if (!state_)
    throw std::logic_error("gpucompiler::kernels::CudaKernel::arguments: an empty kernel");
  return state_->arguments;
}

unsigned CudaKernel::blockSize() const {
  if (!state_)
    throw std::logic_error("gpucompiler::kernels::CudaKernel::blockSize: an empty kernel");
  return state_->block;
}

unsigned CudaKernel::maxBlocks() const {
  if (!state_)
    throw std::logic_error("gpucompiler::kernels::CudaKernel::maxBlocks: an empty kernel");
  return state_->maxBlocks;
}

namespace {

// Bytes of an argument's buffer for n elements. Throws std::length_error past size_t.
std::size_t bufferBytes(const Argument& argument, std::size_t n) {
  const std::size_t count = argument.scalar ? 1 : n;
  if (argument.elementSize != 0 &&
      count > (std::numeric_limits<std::size_t>::max() - kBufferAlignment) / argument.elementSize) {
    throw std::length_error(std::string(kRunName) + ": the buffer of " + std::to_string(n) +
                            " elements is larger than the address space");
  }
  return count * argument.elementSize;
}

// Where each argument's buffer lies in the run's one allocation: inputs first, then the
// outputs, an output that is the array of a (whole) input taking that input's buffer.
struct RunLayout {
  std::vector<std::size_t> bytes;
  std::vector<std::size_t> offsets;
  std::size_t total = 0;
  std::size_t outputCount = 0;
};

RunLayout layOut(const std::vector<Argument>& arguments, std::size_t n, void* const* outputs,
                 const void* const* inputs) {
  RunLayout layout;
  std::vector<std::size_t>& bytes = layout.bytes;
  std::vector<std::size_t>& offsets = layout.offsets;
  bytes.resize(arguments.size());
  offsets.resize(arguments.size());
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    bytes[i] = bufferBytes(arguments[i], n);
    if (arguments[i].isOutput) {
      ++layout.outputCount;
      continue;
    }
    offsets[i] = layout.total;
    layout.total += aligned(bytes[i]);
  }
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (!arguments[i].isOutput) continue;
    bool shared = false;
    for (std::size_t j = layout.outputCount; j < arguments.size() && !shared; ++j) {
      const Argument& input = arguments[j];
      if (!input.isOutput && !input.scalar && bytes[j] == bytes[i] &&
          inputs[j - layout.outputCount] == outputs[i]) {
        offsets[i] = offsets[j];
        shared = true;
      }
    }
    if (shared) continue;
    offsets[i] = layout.total;
    layout.total += aligned(bytes[i]);
  }
  return layout;
}

}  // namespace

void CudaKernel::State::runHost(std::size_t n, const std::vector<HostArray>& arrays,
                                std::size_t total) const {
  const DeviceState& device = *module->device;
  const cu::Driver& driver = *device.driver;
  const unsigned blocks = blocksFor(n);
  requireUsable(blocks);
  std::vector<CUdeviceptr> pointers(arrays.size());

  const cu::ContextScope scope(driver, device.context);
  if (scope.result() != cu::kSuccess) fail("cuCtxPushCurrent_v2", scope.result(), blocks);
  StreamLease stream(device);
  if (stream.result() != cu::kSuccess) fail("cuStreamCreate", stream.result(), blocks);
  RunMemory memory(driver, stream.get());
  if (const cu::Result r = memory.allocate(std::max<std::size_t>(total, 1)); r != cu::kSuccess) {
    fail("cuMemAlloc_v2", r, blocks);
  }
  for (std::size_t i = 0; i < arrays.size(); ++i) {
    pointers[i] = memory.base() + arrays[i].offset;
    if (arrays[i].in == nullptr || arrays[i].bytes == 0) continue;
    const cu::Result r =
        driver.memcpyHtoDAsync(pointers[i], arrays[i].in, arrays[i].bytes, stream.get());
    if (r != cu::kSuccess) fail("cuMemcpyHtoDAsync_v2", r, blocks);
  }
  if (const cu::Result r = launch(n, blocks, pointers.data(), pointers.size(), stream.get());
      r != cu::kSuccess) {
    fail("cuLaunchKernel", r, blocks);
  }
  for (std::size_t i = 0; i < arrays.size(); ++i) {
    if (arrays[i].out == nullptr || arrays[i].bytes == 0) continue;
    const cu::Result r =
        driver.memcpyDtoHAsync(arrays[i].out, pointers[i], arrays[i].bytes, stream.get());
    if (r != cu::kSuccess) fail("cuMemcpyDtoHAsync_v2", r, blocks);
  }
  if (const cu::Result r = driver.streamSynchronize(stream.get()); r != cu::kSuccess) {
    fail("cuStreamSynchronize", r, blocks);
  }
  if (const cu::Result r = memory.free(); r != cu::kSuccess) fail("cuMemFree_v2", r, blocks);
  stream.succeeded();
}

void CudaKernel::run(std::size_t n, void* const* outputs, const void* const* inputs) const {
  if (!state_) throw std::logic_error(std::string(kRunName) + ": run of an empty CudaKernel");
  if (state_->shaped) {
    // its entry would read the run's words past the arrays given
    throw std::logic_error(std::string(kRunName) + ": kernel " + state_->name +
                           " broadcasts or reduces: run it with its source and shapes");
  }
  if (n == 0) return;
  const std::vector<Argument>& arguments = state_->arguments;
  const RunLayout layout = layOut(arguments, n, outputs, inputs);
  std::vector<HostArray> arrays(arguments.size());
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    arrays[i].bytes = layout.bytes[i];
    arrays[i].offset = layout.offsets[i];
    if (arguments[i].isOutput) {
      arrays[i].out = outputs[i];
    } else {
      arrays[i].in = inputs[i - layout.outputCount];
    }
  }
  state_->runHost(n, arrays, layout.total);
}

namespace {

// The arrays of a shaped run's launch over host memory, one after another in one allocation:
// its outputs (a reduction's partials and flags), the data inputs of their own shapes, the words.
class ShapedArrays {
 public:
  void add(const void* in, void* out, std::size_t bytes) {
    arrays_.push_back({in, out, bytes, total_});
    // A buffer of no bytes still has an address of its own in the allocation.
    total_ += aligned(std::max<std::size_t>(bytes, 1));
  }
  const std::vector<HostArray>& arrays() const { return arrays_; }
  std::size_t total() const { return total_; }

 private:
  std::vector<HostArray> arrays_;
  std::size_t total_ = 0;
};

std::size_t elementsOf(const Extents& shape) {
  std::size_t count = 1;
  for (const std::size_t e : shape) count *= e;
  return count;
}

}  // namespace

RunResult CudaKernel::run(const KernelSource& source, const Shapes& shapes, void* const* outputs,
                          const void* const* inputs) const {
  if (!state_) throw std::logic_error(std::string(kRunName) + ": run of an empty CudaKernel");
  if (source.name != state_->name) {
    throw std::invalid_argument(std::string(kRunName) + ": the source of " + source.name +
                                " given for kernel " + state_->name);
  }
  const auto plain = [this](std::size_t n, void* const* o, const void* const* i) { run(n, o, i); };
  if (!source.layout.shaped()) return detail::runShaped(source, shapes, outputs, inputs, plain);
  const State& state = *state_;
  const std::vector<Argument>& arguments = state.arguments;
  const Reduction& reduction = source.layout.reduction;
  const bool reduces = reduction.kind != ReductionKind::none;
  return detail::runShaped(
      source, shapes, outputs, inputs, [&](std::size_t n, void* const* o, const void* const* i) {
        ShapedArrays arrays;
        std::size_t outputCount = 0;
        for (const Argument& argument : arguments) {
          if (!argument.isOutput) continue;
          if (!reduces) arrays.add(nullptr, o[outputCount], bufferBytes(argument, n));
          ++outputCount;
        }
        // A reduction writes a partial and its flags per chunk (n of them) instead.
        if (reduces) {
          const hvClassID value = getInputClass(arguments.front().node);
          const bool complex =
              value != hvLogical && getInputComplexity(arguments.front().node) != hvReal;
          arrays.add(nullptr, o[0], n * detail::partialSize(reduction, value, complex));
          arrays.add(nullptr, o[1], n * (outputCount - 1) * sizeof(std::uint64_t));
        }
        std::size_t input = 0;
        for (const Argument& argument : arguments) {
          if (argument.isOutput) continue;
          arrays.add(i[input], nullptr,
                     std::max<std::size_t>(elementsOf(shapes[input]), 1) * argument.elementSize);
          ++input;
        }
        const std::size_t words =
            detail::shapeWordCount(source.layout, arguments.size(), arguments.size() - outputCount);
        arrays.add(i[input], nullptr, words * sizeof(std::size_t));
        state.runHost(n, arrays.arrays(), arrays.total());
      });
}

void CudaKernel::run(std::size_t n, const CUdeviceptr* outputs, const CUdeviceptr* inputs,
                     CUstream stream) const {
  if (!state_) throw std::logic_error(std::string(kRunName) + ": run of an empty CudaKernel");
  if (n == 0) return;
  const State& state = *state_;
  std::size_t output = 0;
  std::size_t input = 0;
  for (const Argument& argument : state.arguments) {
    const CUdeviceptr pointer = argument.isOutput ? outputs[output++] : inputs[input++];
    if (pointer == 0) {
      throw std::invalid_argument(std::string(kRunName) + ": the buffer of " +
                                  (argument.isOutput ? "output " + std::to_string(output - 1)
                                                     : "input " + std::to_string(input - 1)) +
                                  " of kernel " + state.name + " is null");
    }
  }
  const unsigned blocks = state.blocksFor(n);
  state.requireUsable(blocks);
  const DeviceState& device = *state.module->device;
  const cu::ContextScope scope(*device.driver, device.context);
  if (scope.result() != cu::kSuccess) state.fail("cuCtxPushCurrent_v2", scope.result(), blocks);
  std::vector<CUdeviceptr> pointers(outputs, outputs + output);
  pointers.insert(pointers.end(), inputs, inputs + input);
  if (const cu::Result r = state.launch(n, blocks, pointers.data(), pointers.size(), stream);
      r != cu::kSuccess) {
    state.fail("cuLaunchKernel", r, blocks);
  }
}

CudaCompiler::CudaCompiler(const CudaOptions& options) : state_(std::make_shared<State>()) {
  auto device = std::make_shared<DeviceState>();
  device->driver = cu::loadDriver();
  const cu::Driver& driver = *device->driver;
  const int count = deviceCount(driver);
  const std::string choice = deviceChoice(options);
  const int ordinal = count > 0 ? pickDevice(driver, count, choice) : -1;
  if (ordinal < 0) {
    throw CompileError(std::string(kCompilerName) + ": " +
                           (count == 0 ? std::string("the driver sees no CUDA device")
                                       : "no CUDA device matches \"" + choice + "\" (" +
                                             std::to_string(count) + " devices)") +
                           " (driver " + driver.path + ")",
                       "", "");
  }
  const auto require = [&driver](const char* call, cu::Result result) {
    if (result != cu::kSuccess) {
      throw CompileError(std::string(kCompilerName) + ": " + cu::failure(driver, call, result), "",
                         "");
    }
  };
  State& state = *state_;
  device->ordinal = ordinal;
  require("cuDeviceGet", driver.deviceGet(&device->device, ordinal));
  require("cuDriverGetVersion", driver.driverGetVersion(&state.driverVersion));
  device->name = nameOf(driver, device->device);
  int major = 0;
  int minor = 0;
  require("cuDeviceGetAttribute",
          driver.deviceGetAttribute(&major, cu::kAttributeComputeCapabilityMajor, device->device));
  require("cuDeviceGetAttribute",
          driver.deviceGetAttribute(&minor, cu::kAttributeComputeCapabilityMinor, device->device));
  require("cuDeviceGetAttribute",
          driver.deviceGetAttribute(&device->multiprocessors, cu::kAttributeMultiprocessorCount,
                                    device->device));
  device->multiprocessors = std::max(1, device->multiprocessors);
  const int arch = major * 10 + minor;
  state.architecture = "sm_" + std::to_string(arch);

  state.nvrtc = std::make_unique<NvrtcCompiler>(options.nvrtc);
  state.code = cu::chooseCode(arch, state.nvrtc->architectures(),
                              device->name + " (device " + std::to_string(ordinal) + ")",
                              state.nvrtc->identity());
  state.codeTarget =
      (state.code.ptx ? "compute_" : "sm_") + std::to_string(state.code.architecture);

  require("cuDevicePrimaryCtxRetain", driver.primaryCtxRetain(&device->context, device->device));
  state.identity = "CUDA device " + std::to_string(ordinal) + " " + device->name + "; " +
                   state.architecture + "; code " + state.codeTarget +
                   (state.code.ptx ? " PTX" : " CUBIN") + "; driver " +
                   std::to_string(state.driverVersion) + "; " + state.nvrtc->identity();
  state.cache = options.cache;
  state.device = std::move(device);
}

CudaCompiler::~CudaCompiler() = default;

bool CudaCompiler::available(const CudaOptions& options) {
  try {
    const auto driver = cu::loadDriver();
    const int count = deviceCount(*driver);
    return count > 0 && pickDevice(*driver, count, deviceChoice(options)) >= 0;
  } catch (const std::exception&) {
    return false;
  }
}

void CudaCompiler::State::check(const KernelSource& source) const {
  if (source.target != Target::cuda) {
    throw std::invalid_argument(std::string(kCompilerName) +
                                ": it builds Target::cuda sources, not " + source.name);
  }
  detail::checkKernelName(kCompilerName, source.name);
  // A shaped entry takes the run's words after the inputs, a reduction its partials and flags
  // instead of the outputs.
  std::size_t arrays = source.arguments.size();
  if (source.layout.reduction.kind != ReductionKind::none) {
    arrays = 3;
    for (const Argument& a : source.arguments) arrays += a.isOutput ? 0 : 1;
  } else if (source.layout.shaped()) {
    arrays += 1;
  }
  const std::size_t bytes = cu::parameterBytes(arrays);
  const std::size_t limit = cu::parameterLimit(driverVersion);
  if (bytes > limit) {
    throw CompileError(std::string(kCompilerName) + ": kernel " + source.name + " takes " +
                           std::to_string(arrays) + " arrays and n, " + std::to_string(bytes) +
                           " bytes of parameters, above the limit of " + std::to_string(limit) +
                           " bytes of driver " + std::to_string(driverVersion) +
                           " (32764 from driver 12.1 on, 4096 before)",
                       "", source.text);
  }
}

// The module's code, from the cache when there is one: PTX with its terminating NUL, or CUBIN.
std::vector<char> CudaCompiler::State::image(const std::vector<KernelSource>& sources) const {
  const std::string arch = codeTarget;
  const auto produce = [&]() -> std::vector<char> {
    if (code.ptx) {
      const std::string ptx =
          sources.size() == 1 ? nvrtc->ptx(sources[0], arch) : nvrtc->ptx(sources, arch);
      std::vector<char> bytes(ptx.begin(), ptx.end());
      bytes.push_back('\0');
      return bytes;
    }
    return sources.size() == 1 ? nvrtc->cubin(sources[0], arch) : nvrtc->cubin(sources, arch);
  };
  if (!cache) return produce();
  std::string text;
  for (const KernelSource& source : sources) text += source.text;
  std::string key =
      std::string("CUDA ") + (code.ptx ? "PTX" : "CUBIN") + "\n" + nvrtc->identity() + "\n";
  for (const std::string& flag : nvrtc->flags(arch, !code.ptx)) key += flag + "\n";
  for (const KernelSource& source : sources) key += source.name + "\n";
  return cache.bytes(key + text, text, produce);
}

// NOLINTBEGIN(bugprone-easily-swappable-parameters): the kernels' names, then their text
std::shared_ptr<const Module> CudaCompiler::State::load(const std::vector<char>& image,
                                                        const std::string& what,
                                                        const std::string& text) const {
  // NOLINTEND(bugprone-easily-swappable-parameters)
  const cu::Driver& driver = *device->driver;
  try {
    device->checkUsable(kCompilerName, "");
  } catch (const std::runtime_error& lost) {
    throw CompileError(lost.what(), "", text);
  }
  const cu::ContextScope scope(driver, device->context);
  const std::string where = " for " + what + " on " + device->name + " (" + codeTarget + ")";
  if (scope.result() != cu::kSuccess) {
    throw CompileError(std::string(kCompilerName) + ": " +
                           device->failure("cuCtxPushCurrent_v2", scope.result()) + where,
                       "", text);
  }
  // The driver writes what its JIT said (for PTX) into these and their sizes back.
  char info[8192] = {};
  char error[8192] = {};
  int options[] = {cu::kJitInfoLogBuffer, cu::kJitInfoLogBufferSize, cu::kJitErrorLogBuffer,
                   cu::kJitErrorLogBufferSize};
  // NOLINTBEGIN(performance-no-int-to-ptr): the sizes travel as pointer-sized values
  void* values[] = {info, reinterpret_cast<void*>(std::uintptr_t{sizeof info - 1}), error,
                    reinterpret_cast<void*>(std::uintptr_t{sizeof error - 1})};
  // NOLINTEND(performance-no-int-to-ptr)
  CUmodule id = nullptr;
  const cu::Result result = driver.moduleLoadDataEx(&id, image.data(), 4, options, values);
  if (result != cu::kSuccess) {
    std::string log = error;
    if (info[0] != '\0') log += (log.empty() ? "" : "\n") + std::string(info);
    throw CompileError(
        std::string(kCompilerName) + ": " + device->failure("cuModuleLoadDataEx", result) + where,
        log, text);
  }
  return std::make_shared<const Module>(device, id);
}

std::shared_ptr<const Module> CudaCompiler::State::module(
    const std::vector<KernelSource>& sources) {
  std::string key;
  for (const KernelSource& source : sources) {
    key += source.name + "\n" + (source.key.empty() ? source.text : source.key) + "\n";
  }
  {
    const std::lock_guard<std::mutex> lock(mutex);
    const auto found = modules.find(key);
    if (found != modules.end()) {
      if (auto module = found->second.lock()) return module;
    }
  }
  std::string text;
  for (const KernelSource& source : sources) text += source.text;
  const std::string what = sources.size() == 1 ? "kernel " + sources[0].name
                                               : std::to_string(sources.size()) + " kernels";
  auto module = load(image(sources), what, text);
  const std::lock_guard<std::mutex> lock(mutex);
  // Forget the modules no kernel holds any more.
  for (auto it = modules.begin(); it != modules.end();) {
    it = it->second.expired() ? modules.erase(it) : std::next(it);
  }
  modules[key] = module;
  return module;
}

CudaKernel CudaCompiler::State::kernel(const std::shared_ptr<const Module>& module,
                                       const KernelSource& source) const {
  const cu::Driver& driver = *device->driver;
  auto state = std::make_shared<CudaKernel::State>();
  state->module = module;
  state->name = source.name;
  state->arguments = source.arguments;
  state->shaped = source.layout.shaped() || source.layout.reduction.kind != ReductionKind::none;
  const cu::ContextScope scope(driver, device->context);
  const auto require = [&](const char* call, cu::Result result) {
    if (result != cu::kSuccess) {
      throw CompileError(std::string(kCompilerName) + ": " + device->failure(call, result) +
                             " for kernel " + source.name + " on " + device->name,
                         "", source.text);
    }
  };
  require("cuCtxPushCurrent_v2", scope.result());
  require("cuModuleGetFunction",
          driver.moduleGetFunction(&state->function, module->id, source.name.c_str()));
  // A kernel of many registers may run fewer threads in a block than the library's choice.
  int largest = 0;
  require("cuFuncGetAttribute",
          driver.funcGetAttribute(&largest, cu::kFunctionMaxThreadsPerBlock, state->function));
  state->block = static_cast<unsigned>(std::clamp<int>(largest, 1, kBlockSize));
  // The grid: the blocks the device holds at once; the grid-stride loop covers the rest.
  int perMultiprocessor = 0;
  require("cuOccupancyMaxActiveBlocksPerMultiprocessor",
          driver.occupancyMaxActiveBlocksPerMultiprocessor(&perMultiprocessor, state->function,
                                                           static_cast<int>(state->block), 0));
  state->maxBlocks =
      static_cast<unsigned>(std::max(1, perMultiprocessor) * device->multiprocessors);
  CudaKernel kernel;
  kernel.state_ = std::move(state);
  return kernel;
}

CudaKernel CudaCompiler::build(const KernelSource& source) const {
  state_->check(source);
  return state_->kernel(state_->module({source}), source);
}

std::vector<CudaKernel> CudaCompiler::build(const std::vector<KernelSource>& sources) const {
  if (sources.empty()) return {};
  for (const KernelSource& source : sources) state_->check(source);
  const std::shared_ptr<const Module> module = state_->module(sources);
  // Assigned in place: a vector's growth would instantiate (and export) its members for the class.
  std::vector<CudaKernel> kernels(sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) kernels[i] = state_->kernel(module, sources[i]);
  return kernels;
}

const std::string& CudaCompiler::deviceName() const { return state_->device->name; }
int CudaCompiler::device() const { return state_->device->ordinal; }
const std::string& CudaCompiler::architecture() const { return state_->architecture; }
const std::string& CudaCompiler::codeTarget() const { return state_->codeTarget; }
bool CudaCompiler::usesPtx() const { return state_->code.ptx; }
int CudaCompiler::driverVersion() const { return state_->driverVersion; }
const std::string& CudaCompiler::identity() const { return state_->identity; }
CUcontext CudaCompiler::context() const { return state_->device->context; }

}  // namespace gpucompiler::kernels
