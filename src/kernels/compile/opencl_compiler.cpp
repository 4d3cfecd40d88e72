/*
 * Builds OpenCL C sources at run time and runs their kernels on one device, over the host's arrays
 * or over buffers of the device's own context. The compiler picks a device and opens a context and
 * a queue for it; a source's program then comes from those still held by a kernel, from the binary
 * cache or from a fresh build. Ownership runs one way through shared pointers, from kernel to
 * program to device to API table, so a kernel may outlive its compiler. A run sets the arguments
 * and enqueues under the kernel's lock, and waits for the queue before it returns.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gpucompiler/kernels/opencl.hpp"
#include "kernels/compile/opencl_api.hpp"
#include "kernels/compile/shaped_run.hpp"
#include "kernels/elements/reduction_combine.hpp"
#include "kernels/write/kernel_layout.hpp"
#include "kernels/write/opencl_writer.hpp"

namespace gpucompiler::kernels {

namespace {

namespace cl = detail::cl;

// The device, its context and its queue, shared by the compiler and every kernel it built.
struct Device {
  // Held here so that the entry points are still there when the destructor calls them.
  std::shared_ptr<const cl::Api> api;
  cl_device_id id = nullptr;
  cl_context context = nullptr;
  cl_command_queue queue = nullptr;

  Device() = default;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  // The queue goes before the context it was made in. Each handle is tested because the compiler's
  // constructor fills them one after the other: when creating the queue fails, there is only a
  // context to release.
  ~Device() {
    if (queue != nullptr) api->releaseCommandQueue(queue);
    if (context != nullptr) api->releaseContext(context);
  }
};

// A built program; its kernels hold it.
struct Program {
  // Keeps the context and the API alive until the program has been released through them.
  std::shared_ptr<const Device> device;
  cl_program id = nullptr;

  // Takes over the one reference that `id` carries. Nothing here retains it, so the caller must
  // not release it as well.
  Program(std::shared_ptr<const Device> device, cl_program id)
      : device(std::move(device)), id(id) {}
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() { device->api->releaseProgram(id); }
};

// A buffer released when it goes.
class Buffer {
 public:
  // The array at `host` stays the caller's. Under CL_MEM_USE_HOST_PTR, which each use below
  // passes, it must stay valid until the buffer is released. When the creation fails the
  // constructor throws, no destructor runs and nothing is left to release.
  Buffer(const Device& device, cl::Bitfield flags, std::size_t bytes, const void* host)
      : api_(*device.api) {
    cl::Int status = cl::kSuccess;
    // An input's array is never written: its buffer is read-only for the kernel.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast): see above
    id_ = api_.createBuffer(device.context, flags, bytes, const_cast<void*>(host), &status);
    cl::check(status, "clCreateBuffer");
  }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  // Leaves null behind, so that a memory object moved from one Buffer to another is released once.
  Buffer(Buffer&& other) noexcept : api_(other.api_), id_(std::exchange(other.id_, nullptr)) {}
  Buffer& operator=(Buffer&&) = delete;
  ~Buffer() {
    if (id_ != nullptr) api_.releaseMemObject(id_);
  }
  cl_mem id() const { return id_; }

 private:
  // A plain reference that keeps nothing alive: buffers live within one run, during which the
  // kernel's state holds the device and so the API.
  const cl::Api& api_;
  cl_mem id_ = nullptr;
};

// Asks twice, as OpenCL wants for a value of unknown length: first for its size, then for its
// bytes. The size counts the terminating NUL, so a name of 3 letters comes as 4 bytes and is cut
// back to 3.
std::string deviceText(const cl::Api& api, cl_device_id device, cl::UInt what) {
  std::size_t size = 0;
  cl::check(api.getDeviceInfo(device, what, 0, nullptr, &size), "clGetDeviceInfo");
  std::string text(size, '\0');
  cl::check(api.getDeviceInfo(device, what, size, text.data(), nullptr), "clGetDeviceInfo");
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

std::string platformText(const cl::Api& api, cl_platform_id platform, cl::UInt what) {
  std::size_t size = 0;
  cl::check(api.getPlatformInfo(platform, what, 0, nullptr, &size), "clGetPlatformInfo");
  std::string text(size, '\0');
  cl::check(api.getPlatformInfo(platform, what, size, text.data(), nullptr), "clGetPlatformInfo");
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

// The platform stays beside its device because the compiler's identity is made from both.
struct DeviceEntry {
  cl_platform_id platform;
  cl_device_id device;
};

// Every device of every platform, in the loader's order.
std::vector<DeviceEntry> listDevices(const cl::Api& api) {
  cl::UInt platformCount = 0;
  const cl::Int status = api.getPlatformIDs(0, nullptr, &platformCount);
  // Having no platform installed gives an empty list, not an exception: the ICD loader reports
  // that case with a status of its own, which must be told apart before the check below.
  if (status == cl::kPlatformNotFoundKhr || platformCount == 0) return {};
  cl::check(status, "clGetPlatformIDs");
  std::vector<cl_platform_id> platforms(platformCount);
  cl::check(api.getPlatformIDs(platformCount, platforms.data(), nullptr), "clGetPlatformIDs");

  std::vector<DeviceEntry> devices;
  for (cl_platform_id platform : platforms) {
    cl::UInt count = 0;
    const cl::Int found = api.getDeviceIDs(platform, cl::kDeviceTypeAll, 0, nullptr, &count);
    // A platform without devices is passed over, so that those after it are still listed. Numbers
    // therefore run across platforms: with 2 devices on the first, none on the second and 1 on the
    // third, number 2 is the third platform's device.
    if (found == cl::kDeviceNotFound || count == 0) continue;
    cl::check(found, "clGetDeviceIDs");
    std::vector<cl_device_id> ids(count);
    cl::check(api.getDeviceIDs(platform, cl::kDeviceTypeAll, count, ids.data(), nullptr),
              "clGetDeviceIDs");
    for (cl_device_id id : ids) devices.push_back({platform, id});
  }
  return devices;
}

// The device that `choice` names: a number counts from 0, other text is part of the name.
const DeviceEntry* pickDevice(const cl::Api& api, const std::vector<DeviceEntry>& devices,
                              const std::string& choice) {
  // The result points into `devices`, so that vector must outlive its use. Null means that no
  // device fits.
  if (devices.empty()) return nullptr;
  if (choice.empty()) return &devices.front();
  // Text made of digits alone is a number and is not tried as a name: "1" is the second device,
  // and "12" among 3 devices is none. "Gen 2" has other characters and is looked for in the names.
  if (std::all_of(choice.begin(), choice.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // A number too large for the type comes back as the largest unsigned long, which fails the
    // range test below, so it too picks nothing.
    const unsigned long index = std::strtoul(choice.c_str(), nullptr, 10);
    return index < devices.size() ? &devices[index] : nullptr;
  }
  for (const DeviceEntry& entry : devices) {
    // The first device whose name holds the text wins, and upper and lower case differ.
    if (deviceText(api, entry.device, cl::kDeviceName).find(choice) != std::string::npos) {
      return &entry;
    }
  }
  return nullptr;
}

// A list given by the caller replaces the default names; the two are not joined.
std::vector<std::string> libraryNames(const OpenClOptions& options) {
  return options.libraries.empty() ? cl::defaultLibraryNames() : options.libraries;
}

// The option goes before the environment variable. With neither, the empty text makes pickDevice
// take the first device.
std::string deviceChoice(const OpenClOptions& options) {
  if (!options.device.empty()) return options.device;
  const char* chosen = std::getenv("GPUCOMPILER_OPENCL_DEVICE");
  return chosen != nullptr ? chosen : "";
}

// Looked for at the very start of a source, so a text with anything before it, even a blank line,
// counts as one without double precision.
constexpr std::string_view kFp64Marker = "#define GPUCOMPILER_FP64";

// substr shortens its count to what is there, so a source shorter than the marker simply compares
// unequal.
bool usesDouble(const KernelSource& source) {
  return std::string_view(source.text).substr(0, kFp64Marker.size()) == kFp64Marker;
}

// The work-group size the kernels run with: the element count is rounded up to a multiple of it,
// and the work items past the end return at once.
constexpr std::size_t kGroupSize = 128;

}  // namespace

// The states are internal: hidden, although their classes are exported.
struct GPUCOMPILER_KERNELS_HIDDEN OpenClKernel::State {
  // Holding the program holds the device, its context and its queue as well, which launch() needs
  // after the compiler is gone.
  std::shared_ptr<const Program> program;
  cl_kernel id = nullptr;
  std::string name;
  // In the order of the kernel's parameters after the count: the launches below number the
  // parameters by walking this list.
  std::vector<Argument> arguments;
  // Lowered by OpenClCompiler::State::kernel where the device allows less. It is never 0 there,
  // which the divisions below need.
  std::size_t groupSize = kGroupSize;
  // The arguments of a cl_kernel are set one call at a time before each run.
  mutable std::mutex mutex;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  // The body runs before the members go, so the program and the API are still there for this call.
  ~State() {
    if (id != nullptr) program->device->api->releaseKernel(id);
  }

  // Sets the arguments and enqueues the kernel over n elements. Defined in the class, so that
  // it stays out of the library's exported symbols.
  // A reduction's kernel: n chunks, its partials and flags, the inputs, the words.
  // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): each points at its own kind of buffer
  void launchReduction(std::size_t n, const cl_mem* partialsAndFlags, const cl_mem* inputs,
                       const cl_mem* line) const {
    const cl::Api& api = *program->device->api;
    // The kernel's first parameter is 64 bits wide whatever size_t is here, and clSetKernelArg is
    // told the size of what it gets.
    const cl::ULong count = n;
    // Held until the kernel is enqueued, because the enqueue takes the argument values set at that
    // moment: otherwise another thread's run could put its buffers in between.
    const std::lock_guard<std::mutex> lock(mutex);
    cl::check(api.setKernelArg(id, 0, sizeof count, &count), "clSetKernelArg");
    cl::UInt index = 1;
    // The partials are parameter 1 and the flags parameter 2, standing where the outputs would be,
    // which the next loop passes over. With 2 inputs, those become parameters 3 and 4 and the
    // words parameter 5.
    for (std::size_t k = 0; k < 2; ++k) {
      cl::check(api.setKernelArg(id, index++, sizeof(cl_mem), &partialsAndFlags[k]),
                "clSetKernelArg");
    }
    std::size_t input = 0;
    for (const Argument& argument : arguments) {
      if (argument.isOutput) continue;
      cl::check(api.setKernelArg(id, index++, sizeof(cl_mem), &inputs[input++]), "clSetKernelArg");
    }
    cl::check(api.setKernelArg(id, index, sizeof(cl_mem), line), "clSetKernelArg");
    // The rounding below adds groupSize - 1 first. Near the largest size_t that sum would wrap
    // round and enqueue far too few work items.
    if (n > std::numeric_limits<std::size_t>::max() - groupSize) {
      throw std::length_error("gpucompiler::kernels::OpenClKernel::run: " + std::to_string(n) +
                              " chunks are too many");
    }
    // OpenCL 1.2 wants the global size to be a multiple of the group size: 300 chunks in groups of
    // 128 give (300 + 127) / 128 * 128 = 384 work items.
    const std::size_t global = (n + groupSize - 1) / groupSize * groupSize;
    cl::check(api.enqueueNDRangeKernel(program->device->queue, id, 1, nullptr, &global, &groupSize,
                                       0, nullptr, nullptr),
              "clEnqueueNDRangeKernel");
  }

  // A shaped kernel's words follow the inputs (`shape`).
  // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the outputs first, as in the kernel
  void launch(std::size_t n, const cl_mem* outputs, const cl_mem* inputs,
              const cl_mem* shape = nullptr) const {
    const cl::Api& api = *program->device->api;
    const cl::ULong count = n;
    const std::lock_guard<std::mutex> lock(mutex);
    cl::check(api.setKernelArg(id, 0, sizeof count, &count), "clSetKernelArg");
    cl::UInt index = 1;
    std::size_t output = 0;
    std::size_t input = 0;
    for (const Argument& argument : arguments) {
      // Outputs and inputs are counted apart but numbered together: for the arguments output,
      // input, output, parameters 1, 2 and 3 get outputs[0], inputs[0] and outputs[1].
      const cl_mem* buffer = argument.isOutput ? &outputs[output++] : &inputs[input++];
      cl::check(api.setKernelArg(id, index++, sizeof(cl_mem), buffer), "clSetKernelArg");
    }
    // Null for a kernel that is not shaped; no argument is set then, since its parameters end with
    // the last buffer.
    if (shape != nullptr) {
      cl::check(api.setKernelArg(id, index++, sizeof(cl_mem), shape), "clSetKernelArg");
    }
    if (n > std::numeric_limits<std::size_t>::max() - groupSize) {
      throw std::length_error("gpucompiler::kernels::OpenClKernel::run: " + std::to_string(n) +
                              " elements are too many");
    }
    // The true n has gone to the kernel as parameter 0; this is only the number of work items
    // started. In groups of 128, n = 128 stays 128 and n = 129 becomes 256.
    const std::size_t global = (n + groupSize - 1) / groupSize * groupSize;
    // Returns once the kernel is queued, not when it has run. Each caller must wait on the queue
    // before it releases buffers or reads results.
    cl::check(api.enqueueNDRangeKernel(program->device->queue, id, 1, nullptr, &global, &groupSize,
                                       0, nullptr, nullptr),
              "clEnqueueNDRangeKernel");
  }
};

struct GPUCOMPILER_KERNELS_HIDDEN OpenClCompiler::State {
  std::shared_ptr<const Device> device;
  std::string deviceName;
  std::string identity;
  // Part of the cache's key as well as of each build, so it must not change once programs have
  // been built.
  std::string buildOptions;
  bool hasDouble = false;
  // May be empty, in which case cachedProgram builds from the source.
  ByteStore cache;

  // Programs still held by a kernel, by their text, so that building a source again reuses them.
  std::mutex mutex;
  // Weak pointers, so that this map keeps no program alive by itself. The mutex guards the map and
  // is not held during a build.
  std::unordered_map<std::string, std::weak_ptr<const Program>> programs;

  std::shared_ptr<const Program> program(const std::string& text);
  std::shared_ptr<const Program> cachedProgram(const std::string& text) const;
  std::shared_ptr<const Program> buildFromSource(const std::string& text) const;
  // The program from a binary, or null if the device does not take it.
  std::shared_ptr<const Program> buildFromBinary(const std::vector<char>& binary) const;
  void check(const KernelSource& source) const;
  OpenClKernel kernel(const std::shared_ptr<const Program>& program,
                      const KernelSource& source) const;
};

const std::string& OpenClKernel::name() const {
  if (!state_)
    throw std::logic_error(
        "gpucompiler::kernels::OpenClKernel::name: an empty OpenClKernel has no name");
  return state_->name;
}

const std::vector<Argument>& OpenClKernel::arguments() const {
  if (!state_)
    throw std::logic_error(
        "gpucompiler::kernels::OpenClKernel::arguments: an empty OpenClKernel has no arguments");
  return state_->arguments;
}

namespace {

// Bytes of an argument's buffer for n elements. Throws std::length_error past size_t.
std::size_t bufferBytes(const Argument& argument, std::size_t n) {
  // A scalar argument is one element whatever n is: with 8-byte elements and n = 1000 it takes 8
  // bytes, any other argument 8000.
  const std::size_t count = argument.scalar ? 1 : n;
  // Divides instead of multiplying, so that the test itself cannot overflow; the test for 0 before
  // it keeps the division defined.
  if (argument.elementSize != 0 &&
      count > std::numeric_limits<std::size_t>::max() / argument.elementSize) {
    throw std::length_error("gpucompiler::kernels::OpenClKernel::run: the buffer of " +
                            std::to_string(n) + " elements is larger than the address space");
  }
  return count * argument.elementSize;
}

}  // namespace

// The host's arrays back the buffers (CL_MEM_USE_HOST_PTR): a device that shares the host's
// memory reads and writes them in place, any other copies them in and, when the outputs are
// mapped, out.
void OpenClKernel::run(std::size_t n, void* const* outputs, const void* const* inputs) const {
  if (!state_)
    throw std::logic_error("gpucompiler::kernels::OpenClKernel::run: run of an empty OpenClKernel");
  // There is nothing to compute, and clCreateBuffer refuses a size of 0.
  if (n == 0) return;
  const Device& device = *state_->program->device;
  // Owns the memory objects until the function returns. The two lists of cl_mem below only repeat
  // their handles, split as launch() wants them.
  std::vector<Buffer> buffers;
  buffers.reserve(state_->arguments.size());
  std::vector<cl_mem> outputBuffers;
  std::vector<cl_mem> inputBuffers;
  std::size_t output = 0;
  std::size_t input = 0;
  for (const Argument& argument : state_->arguments) {
    const std::size_t bytes = bufferBytes(argument, n);
    if (argument.isOutput) {
      buffers.emplace_back(device, cl::kMemWriteOnly | cl::kMemUseHostPtr, bytes,
                           outputs[output++]);
      outputBuffers.push_back(buffers.back().id());
    } else {
      buffers.emplace_back(device, cl::kMemReadOnly | cl::kMemUseHostPtr, bytes, inputs[input++]);
      inputBuffers.push_back(buffers.back().id());
    }
  }
  state_->launch(n, outputBuffers.data(), inputBuffers.data());
  // Mapping an output for reading brings the host's array up to date.
  output = 0;
  for (const Argument& argument : state_->arguments) {
    if (!argument.isOutput) continue;
    cl::Int status = cl::kSuccess;
    // The map blocks, and the queue runs in order, so it returns after the kernel has finished.
    // Under CL_MEM_USE_HOST_PTR the mapped pointer lies in the host's own array, which is why it
    // is only handed back and never read here.
    void* mapped =
        device.api->enqueueMapBuffer(device.queue, outputBuffers[output], cl::kTrue, cl::kMapRead,
                                     0, bufferBytes(argument, n), 0, nullptr, nullptr, &status);
    cl::check(status, "clEnqueueMapBuffer");
    cl::check(device.api->enqueueUnmapMemObject(device.queue, outputBuffers[output], mapped, 0,
                                                nullptr, nullptr),
              "clEnqueueUnmapMemObject");
    ++output;
  }
  // The unmaps are only queued so far. They must be done before `buffers` releases the memory
  // objects and the caller gets its arrays back.
  cl::check(device.api->finish(device.queue), "clFinish");
}

namespace {

// The buffers of a shaped run's inputs over the host's arrays, added to `buffers`.
std::vector<cl_mem> shapedInputBuffers(const Device& device, const std::vector<Argument>& arguments,
                                       const Shapes& shapes, const void* const* inputs,
                                       std::vector<Buffer>& buffers) {
  std::vector<cl_mem> ids;
  std::size_t input = 0;
  for (const Argument& argument : arguments) {
    if (argument.isOutput) continue;
    // The element count is the product of the extents: {4, 3} gives 12, and a shape without
    // extents gives 1. `shapes` holds entries for the inputs alone, so it is indexed by `input`
    // and not by argument.
    std::size_t count = 1;
    for (const std::size_t e : shapes[input]) count *= e;
    // An extent of 0 makes the count 0. One element's bytes are asked for then, because a buffer
    // cannot have size 0.
    buffers.emplace_back(device, cl::kMemReadOnly | cl::kMemUseHostPtr,
                         std::max<std::size_t>(count, 1) * argument.elementSize, inputs[input]);
    ++input;
    ids.push_back(buffers.back().id());
  }
  return ids;
}

// What sizes a reduction's partials and flags: its kind, the class of its value, the chunks
// and the flags each chunk writes.
struct PartialsRun {
  // A reference into the source's layout, which must stay alive while this is in use.
  const Reduction& reduction;
  hvClassID value;
  std::size_t chunks;
  std::size_t flagsPerChunk;
  bool complex;
};

// The buffers of a reduction's partials and flags over the host's arrays `o`, added to
// `buffers` and `ids`; gives their bytes. `noFlags` backs the flags when there are none.
std::vector<std::size_t> partialsBuffers(const Device& device, const PartialsRun& run,
                                         void* const* o, std::uint64_t& noFlags,
                                         std::vector<Buffer>& buffers, std::vector<cl_mem>& ids) {
  // With 10 chunks of 2 flags each there are 20 flags, or 160 bytes. With no flags the size is
  // still that of one, 8 bytes, as the kernel's flags parameter needs a buffer all the same.
  const std::size_t flags = run.chunks * run.flagsPerChunk;
  std::vector<std::size_t> bytes = {
      run.chunks * detail::partialSize(run.reduction, run.value, run.complex),
      std::max<std::size_t>(flags, 1) * sizeof(std::uint64_t)};
  // o[0] holds the partials and o[1] the flags. The stand-by word comes from the caller instead of
  // being a local here, because the kernel runs after this function has returned.
  for (std::size_t k = 0; k < 2; ++k) {
    buffers.emplace_back(device, cl::kMemWriteOnly | cl::kMemUseHostPtr, bytes[k],
                         k == 1 && flags == 0 ? &noFlags : o[k]);
    ids.push_back(buffers.back().id());
  }
  return bytes;
}

// Maps each output for reading, which brings the host's array up to date, and waits.
void readBack(const Device& device, const std::vector<cl_mem>& outputs,
              const std::vector<std::size_t>& bytes) {
  // bytes[k] belongs to outputs[k], so both lists must be filled in the same order.
  for (std::size_t k = 0; k < outputs.size(); ++k) {
    cl::Int status = cl::kSuccess;
    void* mapped = device.api->enqueueMapBuffer(device.queue, outputs[k], cl::kTrue, cl::kMapRead,
                                                0, bytes[k], 0, nullptr, nullptr, &status);
    cl::check(status, "clEnqueueMapBuffer");
    cl::check(
        device.api->enqueueUnmapMemObject(device.queue, outputs[k], mapped, 0, nullptr, nullptr),
        "clEnqueueUnmapMemObject");
  }
  // Waits for the queued unmaps, so that the caller may release the buffers.
  cl::check(device.api->finish(device.queue), "clFinish");
}

}  // namespace

RunResult OpenClKernel::run(const KernelSource& source, const Shapes& shapes, void* const* outputs,
                            const void* const* inputs) const {
  if (!state_)
    throw std::logic_error("gpucompiler::kernels::OpenClKernel::run: run of an empty OpenClKernel");
  // The layout comes from `source` and the arguments from the kernel, so the two must belong
  // together. They are matched by name alone; the texts are not compared.
  if (source.name != state_->name) {
    throw std::invalid_argument("gpucompiler::kernels::OpenClKernel::run: the source of " +
                                source.name + " given for kernel " + state_->name);
  }
  // Without a shaped layout the kernel has no parameter for the words, so runShaped is given the
  // plain run over n elements as its callback.
  if (!source.layout.shaped()) {
    return runShaped(source, shapes, outputs, inputs,
                     [this](std::size_t n, void* const* o, const void* const* i) { run(n, o, i); });
  }
  const std::vector<Argument>& arguments = state_->arguments;
  const bool reduces = source.layout.reduction.kind != ReductionKind::none;
  return runShaped(
      source, shapes, outputs, inputs, [&](std::size_t n, void* const* o, const void* const* i) {
        const Device& device = *state_->program->device;
        std::vector<Buffer> buffers;
        // Enough for either case: a plain run needs one buffer for each argument and one for the
        // words, a reduction two in place of its outputs. With 1 output and 2 inputs that is 4 or
        // 5, and room is made for 6.
        buffers.reserve(arguments.size() + 3);
        std::vector<cl_mem> outputBuffers;
        std::vector<std::size_t> outputBytes;
        std::size_t outputCount = 0;
        for (const Argument& argument : arguments) {
          if (!argument.isOutput) continue;
          // Counted for a reduction too, although its outputs get no buffers here: the number of
          // flags and of words follows from it.
          ++outputCount;
          if (reduces) continue;
          outputBytes.push_back(bufferBytes(argument, n));
          buffers.emplace_back(device, cl::kMemWriteOnly | cl::kMemUseHostPtr, outputBytes.back(),
                               o[outputBuffers.size()]);
          outputBuffers.push_back(buffers.back().id());
        }
        // A reduction writes its partials and flags (kernel_layout.hpp) instead of its outputs.
        std::uint64_t noFlags = 0;
        // The first argument's node gives the class of the value, and a logical value is not taken
        // as complex. Each chunk writes one flag for each output after the first: 3 outputs and 10
        // chunks make 10 * 2 = 20 flags.
        if (reduces) {
          const PartialsRun partials{source.layout.reduction, getInputClass(arguments.front().node),
                                     n, outputCount - 1,
                                     getInputClass(arguments.front().node) != hvLogical &&
                                         getInputComplexity(arguments.front().node) != hvReal};
          outputBytes = partialsBuffers(device, partials, o, noFlags, buffers, outputBuffers);
        }
        const std::vector<cl_mem> inputBuffers =
            shapedInputBuffers(device, arguments, shapes, i, buffers);
        // The words stand right after the inputs in `i`: with 2 inputs they are i[2].
        const std::size_t input = inputBuffers.size();
        const std::size_t words =
            detail::shapeWordCount(source.layout, arguments.size(), arguments.size() - outputCount);
        buffers.emplace_back(device, cl::kMemReadOnly | cl::kMemUseHostPtr,
                             words * sizeof(std::size_t), i[input]);
        cl_mem shape = buffers.back().id();
        if (reduces) {
          state_->launchReduction(n, outputBuffers.data(), inputBuffers.data(), &shape);
        } else {
          state_->launch(n, outputBuffers.data(), inputBuffers.data(), &shape);
        }
        // Must come before the callback returns, when `buffers` goes. For a reduction this brings
        // the partials and flags back into `o`, not the outputs.
        readBack(device, outputBuffers, outputBytes);
      });
}

void OpenClKernel::run(std::size_t n, const cl_mem* outputs, const cl_mem* inputs) const {
  if (!state_)
    throw std::logic_error("gpucompiler::kernels::OpenClKernel::run: run of an empty OpenClKernel");
  if (n == 0) return;
  const Device& device = *state_->program->device;
  std::size_t output = 0;
  std::size_t input = 0;
  // Every buffer is checked before anything is enqueued, so a wrong one throws without a kernel
  // having run on the others.
  for (const Argument& argument : state_->arguments) {
    // The counters move on here, which is why the names made for the messages below subtract 1.
    cl_mem buffer = argument.isOutput ? outputs[output++] : inputs[input++];
    const std::string which = argument.isOutput ? "output " + std::to_string(output - 1)
                                                : "input " + std::to_string(input - 1);
    cl_context context = nullptr;
    std::size_t size = 0;
    // Null is ruled out before the queries, and the first query to fail ends the test, so past it
    // `context` and `size` are both filled in.
    if (buffer == nullptr ||
        device.api->getMemObjectInfo(buffer, cl::kMemContext, sizeof(cl_context), &context,
                                     nullptr) != cl::kSuccess ||
        device.api->getMemObjectInfo(buffer, cl::kMemSize, sizeof size, &size, nullptr) !=
            cl::kSuccess) {
      throw std::invalid_argument("gpucompiler::kernels::OpenClKernel::run: the buffer of " +
                                  which + " of kernel " + state_->name + " is not a valid cl_mem");
    }
    // The kernel's queue can use memory objects of its own context only. OpenClCompiler::context()
    // gives the one to create them in.
    if (context != device.context) {
      throw std::invalid_argument("gpucompiler::kernels::OpenClKernel::run: the buffer of " +
                                  which + " of kernel " + state_->name +
                                  " belongs to another context");
    }
    // A larger buffer is accepted: for n = 1000 elements of 4 bytes, 4000 bytes are needed and
    // 5000 will do.
    if (size < bufferBytes(argument, n)) {
      throw std::invalid_argument("gpucompiler::kernels::OpenClKernel::run: the buffer of " +
                                  which + " of kernel " + state_->name + " holds " +
                                  std::to_string(size) + " bytes, fewer than " +
                                  std::to_string(bufferBytes(argument, n)));
    }
  }
  // Nothing is mapped in this overload: the results stay in the caller's buffers, complete once
  // clFinish has returned.
  state_->launch(n, outputs, inputs);
  cl::check(device.api->finish(device.queue), "clFinish");
}

OpenClCompiler::OpenClCompiler(const OpenClOptions& options) : state_(std::make_shared<State>()) {
  // Filled step by step and handed to the state at the end. When a step throws, this pointer goes
  // and the destructor releases whatever had been made.
  auto device = std::make_shared<Device>();
  device->api = cl::loadApi(libraryNames(options));
  const cl::Api& api = *device->api;

  // Kept in a variable because `entry` points into it and is used again for the identity.
  const std::vector<DeviceEntry> devices = listDevices(api);
  const std::string choice = deviceChoice(options);
  const DeviceEntry* entry = pickDevice(api, devices, choice);
  if (entry == nullptr) {
    const std::string message =
        devices.empty() ? "gpucompiler::kernels::OpenClCompiler: the OpenCL loader offers no "
                          "device (no platform installed)"
                        : "gpucompiler::kernels::OpenClCompiler: no OpenCL device matches \"" +
                              choice + "\" (" + std::to_string(devices.size()) + " devices)";
    throw CompileError(message, "", "");
  }
  device->id = entry->device;

  cl::Int status = cl::kSuccess;
  device->context = api.createContext(nullptr, 1, &device->id, nullptr, nullptr, &status);
  cl::check(status, "clCreateContext");
  // No properties are asked for, which gives an in-order queue. The runs rely on that: a map
  // queued after a kernel sees its results without waiting on an event.
  device->queue = api.createCommandQueue(device->context, device->id, 0, &status);
  cl::check(status, "clCreateCommandQueue");

  State& state = *state_;
  state.deviceName = deviceText(api, device->id, cl::kDeviceName);
  // Goes into the cache's key, so that another platform version, device or driver looks for a
  // binary of its own instead of finding this one's.
  state.identity = platformText(api, entry->platform, cl::kPlatformName) + "; " +
                   platformText(api, entry->platform, cl::kPlatformVersion) + "; " +
                   state.deviceName + "; " + deviceText(api, device->id, cl::kDeviceVersion) +
                   "; driver " + deviceText(api, device->id, cl::kDriverVersion);
  const std::string extensions = deviceText(api, device->id, cl::kDeviceExtensions);
  // The blanks around the list and the name make only a whole word match, also at either end of
  // the list; a longer name that merely begins with cl_khr_fp64 does not count.
  state.hasDouble = (" " + extensions + " ").find(" cl_khr_fp64 ") != std::string::npos;

  cl::Bitfield single = 0;
  cl::check(
      api.getDeviceInfo(device->id, cl::kDeviceSingleFpConfig, sizeof single, &single, nullptr),
      "clGetDeviceInfo");
  state.buildOptions = "-cl-std=CL1.2";
  // Single-precision division and square root are then rounded as on the host.
  if ((single & cl::kFpCorrectlyRoundedDivideSqrt) != 0) {
    state.buildOptions += " -cl-fp32-correctly-rounded-divide-sqrt";
  }
  // The caller's options come last, after a blank that keeps them apart from the library's.
  if (!options.buildOptions.empty()) state.buildOptions += " " + options.buildOptions;
  state.cache = options.cache;
  state.device = std::move(device);
}

OpenClCompiler::~OpenClCompiler() = default;

bool OpenClCompiler::available(const OpenClOptions& options) {
  // Takes the constructor's steps as far as choosing the device, but opens no context or queue, so
  // true does not promise that the constructor succeeds. A library that cannot be loaded or a
  // query that fails counts as not available.
  try {
    const auto api = cl::loadApi(libraryNames(options));
    return pickDevice(*api, listDevices(*api), deviceChoice(options)) != nullptr;
  } catch (const std::exception&) {
    return false;
  }
}

namespace {

// Gives a fixed text when the log cannot be read, instead of throwing like deviceText: it is
// called while a CompileError is being put together, and an exception of its own would hide why
// the build failed.
std::string buildLog(const cl::Api& api, cl_program program, cl_device_id device) {
  std::size_t size = 0;
  if (api.getProgramBuildInfo(program, device, cl::kProgramBuildLog, 0, nullptr, &size) !=
      cl::kSuccess) {
    return "(no build log)";
  }
  std::string log(size, '\0');
  if (api.getProgramBuildInfo(program, device, cl::kProgramBuildLog, size, log.data(), nullptr) !=
      cl::kSuccess) {
    return "(no build log)";
  }
  while (!log.empty() && log.back() == '\0') log.pop_back();
  return log;
}

// Where the kernel of a text of writeKernel begins: the text before it (the marker and the
// element library) can be shared by several kernels in one program. npos for other texts.
std::size_t kernelStart(const std::string& text) {
  // Searches from the end, so what counts as the kernel's part begins at the last separator in the
  // text.
  return text.rfind(detail::kOpenClKernelSeparator);
}

}  // namespace

std::shared_ptr<const Program> OpenClCompiler::State::buildFromSource(
    const std::string& text) const {
  const cl::Api& api = *device->api;
  const char* pointer = text.c_str();
  const std::size_t length = text.size();
  cl::Int status = cl::kSuccess;
  cl_program id = api.createProgramWithSource(device->context, 1, &pointer, &length, &status);
  cl::check(status, "clCreateProgramWithSource");
  // Takes ownership before the build, so that the throw below releases the program. The log is
  // read while the exception is being made, when the program is still alive.
  auto program = std::make_shared<const Program>(device, id);
  status = api.buildProgram(id, 1, &device->id, buildOptions.c_str(), nullptr, nullptr);
  if (status != cl::kSuccess) {
    throw CompileError(
        "gpucompiler::kernels::OpenClCompiler: the OpenCL program does not build for " +
            deviceName + ": " + cl::errorName(status),
        buildLog(api, id, device->id), text);
  }
  return program;
}

namespace {

// The program's binary for its one device.
std::vector<char> binaryOf(const Program& program) {
  const cl::Api& api = *program.device->api;
  // One size and one pointer are enough because programs here are created for a single device;
  // OpenCL gives an array with an entry for each device.
  std::size_t size = 0;
  cl::check(api.getProgramInfo(program.id, cl::kProgramBinarySizes, sizeof size, &size, nullptr),
            "clGetProgramInfo");
  std::vector<char> binary(size);
  auto* data = reinterpret_cast<unsigned char*>(binary.data());
  // This query fills an array of pointers supplied by the caller. So the address of `data` goes in
  // with the size of a pointer, not of the binary, and the bytes land in `binary`.
  cl::check(api.getProgramInfo(program.id, cl::kProgramBinaries, sizeof data, &data, nullptr),
            "clGetProgramInfo");
  return binary;
}

}  // namespace

std::shared_ptr<const Program> OpenClCompiler::State::buildFromBinary(
    const std::vector<char>& binary) const {
  // Null, here and below, tells cachedProgram to build from the source; a binary that is refused
  // is no error.
  if (binary.empty()) return nullptr;
  const cl::Api& api = *device->api;
  const std::size_t size = binary.size();
  const auto* data = reinterpret_cast<const unsigned char*>(binary.data());
  cl::Int binaryStatus = cl::kSuccess;
  cl::Int status = cl::kSuccess;
  cl_program id = api.createProgramWithBinary(device->context, 1, &device->id, &size, &data,
                                              &binaryStatus, &status);
  // The device's verdict on the binary comes apart from the call's own status, and both must be
  // good. No Program owns the handle yet, so it is released by hand.
  if (status != cl::kSuccess || binaryStatus != cl::kSuccess) {
    if (id != nullptr) api.releaseProgram(id);
    return nullptr;
  }
  auto program = std::make_shared<const Program>(device, id);
  // A program made from a binary must still be built before kernels can be created from it. When
  // that fails, `program` releases the handle on the way out.
  if (api.buildProgram(id, 1, &device->id, buildOptions.c_str(), nullptr, nullptr) !=
      cl::kSuccess) {
    return nullptr;
  }
  return program;
}

// With a cache, the program's binary is kept under the device's identity, the build options and
// the text; a binary the device does not take (another driver's, or damaged) is built afresh.
std::shared_ptr<const Program> OpenClCompiler::State::cachedProgram(const std::string& text) const {
  if (!cache) return buildFromSource(text);
  // Set only when the cache calls back for the bytes. The program just built is then used as it
  // is, without a second build from its own binary.
  std::shared_ptr<const Program> built;
  const std::string key = "OpenCL program binary\n" + identity + "\n" + buildOptions + "\n" + text;
  const std::vector<char> binary = cache.bytes(key, text, [&] {
    built = buildFromSource(text);
    return binaryOf(*built);
  });
  if (built) return built;
  if (auto program = buildFromBinary(binary)) return program;
  return buildFromSource(text);
}

std::shared_ptr<const Program> OpenClCompiler::State::program(const std::string& text) {
  {
    const std::lock_guard<std::mutex> lock(mutex);
    const auto found = programs.find(text);
    if (found != programs.end()) {
      // The entry may outlive its program. lock() gives either a pointer that keeps the program
      // alive or null, and null leads on to a new build.
      if (auto program = found->second.lock()) return program;
    }
  }
  // Runs without the lock, so that a slow build does not hold up other texts. Two threads that ask
  // for the same new text may both build it; the later entry replaces the earlier, and each
  // program lives on with its holders.
  auto program = cachedProgram(text);
  const std::lock_guard<std::mutex> lock(mutex);
  // Forget the programs no kernel holds any more.
  for (auto it = programs.begin(); it != programs.end();) {
    it = it->second.expired() ? programs.erase(it) : std::next(it);
  }
  // Assigns instead of inserting, since another thread may have entered the same text in the
  // meantime.
  programs[text] = program;
  return program;
}

OpenClKernel OpenClCompiler::State::kernel(const std::shared_ptr<const Program>& program,
                                           const KernelSource& source) const {
  auto state = std::make_shared<OpenClKernel::State>();
  state->program = program;
  state->name = source.name;
  state->arguments = source.arguments;
  cl::Int status = cl::kSuccess;
  // The state owns the kernel from here on, so a throw below releases it; after a failed creation
  // the id is null and the destructor leaves it alone.
  state->id = device->api->createKernel(program->id, source.name.c_str(), &status);
  if (status != cl::kSuccess) {
    throw CompileError("gpucompiler::kernels::OpenClCompiler: the OpenCL program has no kernel " +
                           source.name + ": " + cl::errorName(status),
                       "", source.text);
  }
  // A device may run fewer work items of this kernel in a group than the library's choice.
  std::size_t largest = 0;
  cl::check(device->api->getKernelWorkGroupInfo(state->id, device->id, cl::kKernelWorkGroupSize,
                                                sizeof largest, &largest, nullptr),
            "clGetKernelWorkGroupInfo");
  // A device limit of 64 gives 64 and one of 256 gives 128. The lower bound of 1 keeps a reported
  // 0 from becoming a division by zero in the launches.
  state->groupSize = std::max<std::size_t>(1, std::min(kGroupSize, largest));
  OpenClKernel kernel;
  kernel.state_ = std::move(state);
  return kernel;
}

void OpenClCompiler::State::check(const KernelSource& source) const {
  if (source.target != Target::opencl) {
    throw std::invalid_argument(
        "gpucompiler::kernels::OpenClCompiler: it builds Target::opencl sources, not " +
        source.name);
  }
  // Refused before the build, so that the caller reads the reason by name and not in a compiler
  // log.
  if (usesDouble(source) && !hasDouble) {
    throw CompileError("gpucompiler::kernels::OpenClCompiler: kernel " + source.name +
                           " computes in double precision, which the OpenCL device " + deviceName +
                           " does not offer (no cl_khr_fp64)",
                       "", source.text);
  }
}

OpenClKernel OpenClCompiler::build(const KernelSource& source) const {
  state_->check(source);
  return state_->kernel(state_->program(source.text), source);
}

std::vector<OpenClKernel> OpenClCompiler::build(const std::vector<KernelSource>& sources) const {
  // All sources are checked before the first is built, so a wrong one at the end costs no build.
  for (const KernelSource& source : sources) {
    state_->check(source);
  }
  // Sources with the same text before their kernel share one program: that text once, then
  // the kernel of each source once.
  struct Group {
    std::string text;
    std::size_t shared;  // length of the shared text; npos: a text of its own
    // The kernels already in `text`, which must each appear there once: a second definition of the
    // same name would not compile.
    std::vector<std::string> names;
  };
  std::vector<Group> groups;
  std::vector<std::size_t> groupOf(sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const KernelSource& source = sources[i];
    const std::size_t shared = kernelStart(source.text);
    // Comparing the lengths first avoids most text comparisons. A source without a separator
    // matches no group, not even one of the same text, but State::program still finds one program
    // for equal texts.
    const auto found = std::find_if(groups.begin(), groups.end(), [&](const Group& group) {
      return shared != std::string::npos && group.shared == shared &&
             group.text.compare(0, shared, source.text, 0, shared) == 0;
    });
    // Taken before a group is added: when none was found this is the old size of the list, which
    // is the index the new group gets. Adding one may move the list, so `found` is not used after
    // that.
    groupOf[i] = static_cast<std::size_t>(found - groups.begin());
    if (found == groups.end()) {
      groups.push_back({source.text, shared, {source.name}});
    } else if (std::find(found->names.begin(), found->names.end(), source.name) ==
               found->names.end()) {
      // Only the part from the separator on is added. Two sources of 1000 shared characters and
      // kernels of 200 and 300 make one text of 1500, not 2500.
      found->text += std::string_view(source.text).substr(shared);
      found->names.push_back(source.name);
    }
  }

  std::vector<std::shared_ptr<const Program>> programs;
  programs.reserve(groups.size());
  // Built once the groups are complete, since the whole text is the key of both the program map
  // and the cache: the same kernels in another order are another program.
  for (const Group& group : groups) programs.push_back(state_->program(group.text));
  std::vector<OpenClKernel> kernels(sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    // The results keep the order of `sources`. A source given twice gets two kernels of one
    // program, each with its own arguments and lock, so they can be launched from different
    // threads.
    kernels[i] = state_->kernel(programs[groupOf[i]], sources[i]);
  }
  return kernels;
}

const std::string& OpenClCompiler::deviceName() const { return state_->deviceName; }
const std::string& OpenClCompiler::identity() const { return state_->identity; }
bool OpenClCompiler::hasDouble() const { return state_->hasDouble; }
const std::string& OpenClCompiler::buildOptions() const { return state_->buildOptions; }
// Not retained for the caller: the handle is good as long as the compiler or one of its kernels
// lives. Buffers for the cl_mem overload of run() must be created in it.
cl_context OpenClCompiler::context() const { return state_->device->context; }
// Borrowed like the context. Both run() overloads on host arrays and on cl_mem wait for all of
// this queue, so work the caller puts on it is waited for too.
cl_command_queue OpenClCompiler::queue() const { return state_->device->queue; }

}  // namespace gpucompiler::kernels
