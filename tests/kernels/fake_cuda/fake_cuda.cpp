// A CUDA driver for tests, built as libcuda.so.1: the entry points CudaCompiler binds, over host
// memory, with the controls of fake_cuda.hpp. A launch calls the host build of the kernel's CUDA
// text that the test registered under the kernel's name, once the stream is synchronised.
#include "fake_cuda.hpp"

#include <elf.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

using Result = int;
// Success is zero, so FAKE_ENTER can test a result as a condition and return only the failures.
constexpr Result kSuccess = 0;
constexpr Result kInvalidValue = 1;
constexpr Result kNotInitialized = 3;
constexpr Result kStubLibrary = 34;
constexpr Result kNoDevice = 100;
constexpr Result kInvalidDevice = 101;
constexpr Result kInvalidImage = 200;
constexpr Result kInvalidContext = 201;
constexpr Result kNoBinaryForGpu = 209;
constexpr Result kInvalidPtx = 218;
constexpr Result kUnsupportedPtxVersion = 222;
constexpr Result kInvalidHandle = 400;
constexpr Result kNotFound = 500;

// Callers hold this as an opaque pointer. Allocations, streams and modules remember the context
// they were made in, and the entry points compare it by address with the current one to notice use
// across contexts.
struct Context {
  int device;
  bool primary;
  Result lost = kSuccess;  // the sticky result that lost it
};

struct Allocation {
  std::size_t bytes;
  Context* context;
};

// Work queued on a stream and the allocations it touches.
struct Work {
  // Holds its arguments by value, because it runs long after the call that queued it has returned.
  std::function<void()> run;
  // Base addresses of allocations rather than the pointers passed in, so that pendingWork can
  // compare for equality even when a copy started in the middle of an allocation.
  std::vector<std::uintptr_t> touches;
};

// First in, first out, and idle until runWork drains it from cuStreamSynchronize or
// cuStreamDestroy_v2. Nothing orders the work of one stream against that of another.
struct Stream {
  Context* context;
  std::deque<Work> work;
};

// The entries are the kernel names read from the image at load; cuModuleGetFunction finds no
// others.
struct Module {
  Context* context;
  std::set<std::string> entries;
};

// The module pointer does not own, so cuModuleUnload erases a module's functions before the module
// itself.
struct Function {
  Module* module;
  std::string name;
};

// The parameter count covers every launch parameter, including the first, which cuLaunchKernel
// does not check as device memory.
struct HostKernel {
  FakeCudaHostKernel entry;
  int parameters;
};

// Makes one call fail once: enter() lets `skip` matching calls pass, fails the next one and erases
// the fault.
struct Fault {
  std::string call;
  Result result;
  int skip;
};

// The whole driver in one object. enter() and the helpers that walk it take no lock of their own,
// since a std::mutex cannot be locked twice by one thread; the entry points that use them hold
// mutex() first.
struct State {
  FakeCudaConfig config{};
  std::vector<std::string> names;
  bool initialised = false;
  pid_t initialisedIn = 0;
  std::vector<std::unique_ptr<Context>> primaries;
  // Retain counts by device ordinal. They only count: the primary contexts exist from configure()
  // on, and a count of zero destroys nothing.
  std::vector<int> retains;
  std::vector<std::unique_ptr<Context>> hostContexts;
  std::map<std::uintptr_t, Allocation> allocations;  // by base address
  std::map<Stream*, std::unique_ptr<Stream>> streams;
  std::map<Module*, std::unique_ptr<Module>> modules;
  std::map<Function*, std::unique_ptr<Function>> functions;
  std::map<std::string, HostKernel> kernels;
  std::vector<Fault> faults;
  // Indexed by device ordinal, like `retains`, which also has four entries, so ordinals must stay
  // below 4.
  Stream nullStreams[4] = {};  // each device's default stream (of its primary context)
  FakeCudaStats stats{};
  // One line for each recorded misuse, gathered until the next configure(). Recording one does not
  // by itself make the call fail.
  std::string misuse;
};

// Built on first use, so the mutex is ready however early a call arrives while the process is
// still loading.
std::mutex& mutex() {
  static std::mutex m;
  return m;
}
State& state() {
  static State s;
  return s;
}
// A thread's current contexts. Trivially destructible, so that a host's static objects may still
// call the driver after the thread's own objects are gone at exit, as with a real driver.
struct ContextStack {
  Context* contexts[64];
  int depth;
  bool empty() const { return depth == 0; }
  // Needs a non-empty stack; callers test empty() first.
  Context* back() const { return contexts[depth - 1]; }
  bool push_back(Context* context) {
    // The 65th nested push is refused and leaves the stack as it was; cuCtxPushCurrent_v2 then
    // reports kInvalidValue.
    if (depth == 64) return false;
    contexts[depth++] = context;
    return true;
  }
  void pop_back() { --depth; }
};
// Each thread has its own stack, so configure() cannot clear those of other threads and has to
// keep their contexts allocated instead.
thread_local ContextStack contextStack{};

void misuse(const std::string& what) {
  State& s = state();
  if (!s.misuse.empty()) s.misuse += "\n";
  s.misuse += what;
}

// Returns the driver to a fresh state: not initialised, nothing allocated, no kernels registered
// and no faults waiting. Registrations and faults therefore have to be made after it, and cuInit
// has to be called again.
void configure(const FakeCudaConfig& config) {
  State& s = state();
  std::vector<std::unique_ptr<Context>> keep;
  s.config = config;
  s.names.clear();
  for (int d = 0; d < config.deviceCount; ++d) s.names.emplace_back(config.devices[d].name);
  // A thread's stack may still name contexts of an earlier configuration (a failed test); they
  // stay allocated so that no pointer dangles.
  static std::vector<std::unique_ptr<Context>> retired;
  // Only ownership moves, so each context stays at the address that a thread's stack may still
  // hold.
  for (auto& context : s.primaries) retired.push_back(std::move(context));
  for (auto& context : s.hostContexts) retired.push_back(std::move(context));
  s.primaries.clear();
  s.hostContexts.clear();
  for (int d = 0; d < config.deviceCount; ++d) {
    // New contexts start with `lost` at kSuccess, so configuring again is what ends a sticky
    // failure.
    s.primaries.push_back(std::make_unique<Context>(Context{d, true}));
  }
  s.retains.assign(4, 0);
  // The map key is the pointer that new[] returned and the only record of the memory, so it is
  // freed before the map is cleared.
  for (auto& [base, allocation] : s.allocations) {
    delete[] reinterpret_cast<unsigned char*>(base);  // NOLINT(performance-no-int-to-ptr)
  }
  s.allocations.clear();
  // Work still queued is dropped with its stream and never runs.
  s.streams.clear();
  s.modules.clear();
  s.functions.clear();
  s.kernels.clear();
  s.faults.clear();
  for (Stream& stream : s.nullStreams) stream = Stream{};
  s.stats = FakeCudaStats{};
  s.misuse.clear();
  s.initialised = false;
  s.initialisedIn = 0;
}

// Used when the library loads and when fakecuda_configure is given null. PTX texts are accepted up
// to .version 9.0, which ptxEntries compares as 9 * 10 + 0 = 90.
FakeCudaConfig defaultConfig() {
  FakeCudaConfig config{};
  config.driverVersion = 13000;
  config.ptxMajor = 9;
  config.ptxMinor = 0;
  config.deviceCount = 2;
  config.devices[0] = {"Fake GPU Alpha", 8, 0, 4};
  config.devices[1] = {"Fake GPU Beta", 8, 9, 2};
  return config;
}

// Results after which a context stays unusable. Both ends of the last range count: 714 and 719 are
// sticky, 711 is not.
bool isSticky(Result result) {
  return result == 700 || result == 702 || result == 710 || (result >= 714 && result <= 719);
}

// Every call's first steps: a forked child, the stub, initialisation, an injected fault, the
// current context and whether it is lost. kSuccess to go on.
Result enter(const char* call, bool needsInit, bool needsContext) {
  State& s = state();
  // Comes before everything else, so a stub answers the same whether or not cuInit was called.
  if (s.config.stub) return kStubLibrary;
  // The process id is recorded by the first successful cuInit. A forked child inherits the record
  // but has another id, so its calls fail here, a new cuInit included.
  if (s.initialisedIn != 0 && s.initialisedIn != ::getpid()) return kNotInitialized;
  if (needsInit && !s.initialised) return kNotInitialized;
  // Faults are tried in the order they were added, and before the context is checked, so an
  // injected result is returned even when no context is current.
  for (auto it = s.faults.begin(); it != s.faults.end(); ++it) {
    if (it->call != call) continue;
    // With skip = 2 the first two matching calls pass (2, then 1, are above zero) and the third
    // fails. The break leaves later faults for the same call uncounted until this one has fired.
    if (it->skip-- > 0) break;
    const Result result = it->result;
    // The result is copied out first, because erasing invalidates the iterator.
    s.faults.erase(it);
    // A sticky result marks the context on top of this thread's stack, so later calls that need
    // that context fail as well, from whichever thread.
    if (isSticky(result) && !contextStack.empty()) contextStack.back()->lost = result;
    return result;
  }
  if (!needsContext) return kSuccess;
  if (contextStack.empty()) {
    misuse(std::string(call) + " without a current context");
    return kInvalidContext;
  }
  // Only calls that need a context get here, so a lost context can still be popped and released.
  if (contextStack.back()->lost != kSuccess) return contextStack.back()->lost;
  return kSuccess;
}

Context* current() { return contextStack.empty() ? nullptr : contextStack.back(); }

// The allocation holding [pointer, pointer + bytes), of the current context; null if none.
Allocation* allocationOf(std::uintptr_t pointer, std::size_t bytes) {
  State& s = state();
  // upper_bound gives the first base above the pointer, so the entry before it is the only one
  // that can hold the range. With base 1000 and 64 bytes, 48 bytes at 1016 end at 1064 and fit,
  // while 49 do not. The context is not compared here; the copy calls do that.
  auto it = s.allocations.upper_bound(pointer);
  if (it == s.allocations.begin()) return nullptr;
  --it;
  if (pointer + bytes > it->first + it->second.bytes) return nullptr;
  return &it->second;
}

// Turns a stream handle into its queue, or null when the handle is unknown, which callers report
// as kInvalidHandle.
Stream* streamOf(void* handle) {
  State& s = state();
  if (handle == nullptr) {
    // Called after enter() checked that a context is current.
    const Context* context = current();
    if (context == nullptr) return nullptr;
    Stream& stream = s.nullStreams[context->device];
    // Set on every lookup, since configure() resets these streams and replaces the primary
    // contexts. The default stream always belongs to the primary context, so using it while a host
    // context is current fails the callers' context check.
    stream.context = s.primaries[static_cast<std::size_t>(context->device)].get();
    return &stream;
  }
  // The handle is only looked up, never dereferenced, so one that was already destroyed gives
  // null.
  auto it = s.streams.find(static_cast<Stream*>(handle));
  return it == s.streams.end() ? nullptr : it->second.get();
}

bool touches(const Stream& stream, std::uintptr_t base) {
  for (const Work& work : stream.work) {
    for (const std::uintptr_t touched : work.touches) {
      if (touched == base) return true;
    }
  }
  return false;
}

// True when queued work still reads or writes the allocation at `base`.
bool pendingWork(std::uintptr_t base) {
  // Searches every stream of every device, default streams included, because an allocation may be
  // used on several. runWork takes an item off its queue before running it, so finished work no
  // longer counts.
  State& s = state();
  for (const auto& [id, stream] : s.streams) {
    if (touches(*stream, base)) return true;
  }
  for (const Stream& stream : s.nullStreams) {
    if (touches(stream, base)) return true;
  }
  return false;
}

// The base of the allocation holding `pointer` (0: none).
std::uintptr_t baseOf(std::uintptr_t pointer);

// The entries of a CUBIN: its ELF symbols of type function. Checks the header first.
Result cubinEntries(const unsigned char* image, int arch, std::set<std::string>& entries) {
  // Copied into a local, as the image bytes need not be aligned for the ELF structures.
  Elf64_Ehdr header;
  std::memcpy(&header, image, sizeof header);
  if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_machine != 190 ||
      header.e_shentsize != sizeof(Elf64_Shdr)) {
    return kInvalidImage;
  }
  // The real architecture is the second byte of the flags (sm_86: 0x56).
  if (static_cast<int>((header.e_flags >> 8U) & 0xFFU) != arch) return kNoBinaryForGpu;
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  std::memcpy(sections.data(), image + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
  for (const Elf64_Shdr& section : sections) {
    // A symbol table's sh_link is the index of the section holding its names; a table whose index
    // is out of range is passed over.
    if (section.sh_type != SHT_SYMTAB || section.sh_link >= sections.size()) continue;
    const char* names = reinterpret_cast<const char*>(image + sections[section.sh_link].sh_offset);
    // Steps over whole symbols only; a shorter remainder at the end is ignored. An image without
    // function symbols still loads, and cuModuleGetFunction then finds nothing in it.
    for (std::size_t at = 0; at + sizeof(Elf64_Sym) <= section.sh_size; at += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol;
      std::memcpy(&symbol, image + section.sh_offset + at, sizeof symbol);
      if (ELF64_ST_TYPE(symbol.st_info) == STT_FUNC) entries.insert(names + symbol.st_name);
    }
  }
  return kSuccess;
}

// Options and values are parallel arrays: `which` selects the entry holding the buffer,
// `sizeOption` the one holding its size. If an option is repeated, the last one counts.
void writeLog(unsigned count, const int* options, void** values, int which, int sizeOption,
              const std::string& text) {
  char* buffer = nullptr;
  std::size_t size = 0;
  for (unsigned i = 0; i < count; ++i) {
    if (options[i] == which) buffer = static_cast<char*>(values[i]);
    // The size travels in the pointer value itself, not in memory it points to.
    if (options[i] == sizeOption) size = reinterpret_cast<std::uintptr_t>(values[i]);
  }
  // Logging is optional: without both a buffer and a size nothing is written.
  if (buffer == nullptr || size == 0) return;
  // Text that is too long is cut to size - 1 characters and still terminated.
  std::snprintf(buffer, size, "%s", text.c_str());
}

// The entries of a PTX text (".entry name("), after its version and target are checked.
Result ptxEntries(const char* text, int arch, unsigned count, const int* options, void** values,
                  std::set<std::string>& entries) {
  const State& s = state();
  const std::string ptx = text;
  int major = 0;
  int minor = 0;
  int target = 0;
  const std::size_t version = ptx.find(".version ");
  const std::size_t targetAt = ptx.find(".target sm_");
  // Both directives must be present and parse as numbers before anything else in the text is
  // looked at.
  if (version == std::string::npos || targetAt == std::string::npos ||
      std::sscanf(ptx.c_str() + version, ".version %d.%d", &major, &minor) != 2 ||
      std::sscanf(ptx.c_str() + targetAt, ".target sm_%d", &target) != 1) {
    writeLog(count, options, values, 5, 6, "fake ptxas: not a PTX text");
    return kInvalidPtx;
  }
  // Major and minor become one number, which orders versions correctly while the minor stays below
  // 10: .version 9.1 gives 91 and is refused by a driver at 9.0, which gives 90.
  if (major * 10 + minor > s.config.ptxMajor * 10 + s.config.ptxMinor) {
    writeLog(count, options, values, 5, 6,
             "fake ptxas fatal: Unsupported .version " + std::to_string(major) + "." +
                 std::to_string(minor) + "; current version is '" +
                 std::to_string(s.config.ptxMajor) + "." + std::to_string(s.config.ptxMinor) + "'");
    return kUnsupportedPtxVersion;
  }
  // An older target is accepted, as PTX is compiled for the device at load: sm_75 loads on
  // architecture 80, sm_86 does not. A CUBIN, by contrast, must match exactly.
  if (target > arch) {
    writeLog(count, options, values, 5, 6, "fake ptxas: the target is newer than the device");
    return kInvalidPtx;
  }
  for (std::size_t at = ptx.find(".entry "); at != std::string::npos;
       at = ptx.find(".entry ", at + 1)) {
    // Skips the seven characters of ".entry ", so that ".entry scale(" yields "scale".
    const std::size_t begin = at + 7;
    const std::size_t end = ptx.find_first_of("( \n", begin);
    entries.insert(ptx.substr(begin, end - begin));
  }
  // Success is reported through options 3 and 4, the failures above through 5 and 6, so a caller
  // can tell the two logs apart.
  writeLog(count, options, values, 3, 4,
           "fake ptxas info: compiled " + std::to_string(entries.size()) + " entries");
  return kSuccess;
}

// Runs in the calling thread while the entry point still holds mutex(). A host kernel must
// therefore not call an entry point that locks it, or it would wait for itself.
void runWork(Stream& stream) {
  while (!stream.work.empty()) {
    // Moved out before the pop, which destroys the queue's element.
    Work item = std::move(stream.work.front());
    stream.work.pop_front();
    item.run();
  }
}

// Like allocationOf for a single byte, but returns the address that queued work records. Zero can
// stand for none because new[] never returns a null base.
std::uintptr_t baseOf(std::uintptr_t pointer) {
  State& s = state();
  auto it = s.allocations.upper_bound(pointer);
  if (it == s.allocations.begin()) return 0;
  --it;
  return pointer < it->first + it->second.bytes ? it->first : 0;
}

}  // namespace

// A macro rather than a function, so that the lock lives until the entry point returns and a
// failed check returns from the entry point itself. It belongs first in the body, before any state
// is read.
#define FAKE_ENTER(call, init, context)            \
  const std::lock_guard<std::mutex> lock(mutex()); \
  if (const Result entered = enter(call, init, context)) return entered

extern "C" {

__attribute__((visibility("default"))) Result cuInit(unsigned flags) {
  const std::lock_guard<std::mutex> lock(mutex());
  State& s = state();
  if (const Result entered = enter("cuInit", false, false)) return entered;
  if (flags != 0) return kInvalidValue;
  // With no devices the driver stays uninitialised, so later calls that need cuInit keep failing.
  if (s.config.deviceCount == 0) return kNoDevice;
  s.initialised = true;
  // Recorded once only; calling cuInit again changes nothing.
  if (s.initialisedIn == 0) s.initialisedIn = ::getpid();
  return kSuccess;
}

__attribute__((visibility("default"))) Result cuDriverGetVersion(int* version) {
  FAKE_ENTER("cuDriverGetVersion", false, false);
  *version = state().config.driverVersion;
  return kSuccess;
}

__attribute__((visibility("default"))) Result cuDeviceGetCount(int* count) {
  FAKE_ENTER("cuDeviceGetCount", true, false);
  *count = state().config.deviceCount;
  return kSuccess;
}

__attribute__((visibility("default"))) Result cuDeviceGet(int* device, int ordinal) {
  FAKE_ENTER("cuDeviceGet", true, false);
  // A device handle is simply its ordinal, so the other device calls make the same range check.
  if (ordinal < 0 || ordinal >= state().config.deviceCount) return kInvalidDevice;
  *device = ordinal;
  return kSuccess;
}

__attribute__((visibility("default"))) Result cuDeviceGetName(char* name, int length, int device) {
  FAKE_ENTER("cuDeviceGetName", true, false);
  if (device < 0 || device >= state().config.deviceCount) return kInvalidDevice;
  std::snprintf(name, static_cast<std::size_t>(length), "%s",
                state().names[static_cast<std::size_t>(device)].c_str());
  return kSuccess;
}

__attribute__((visibility("default"))) Result cuDeviceGetAttribute(int* value, int attribute,
                                                                   int device) {
  FAKE_ENTER("cuDeviceGetAttribute", true, false);
  const State& s = state();
  if (device < 0 || device >= s.config.deviceCount) return kInvalidDevice;
  const FakeCudaDevice& d = s.config.devices[device];
  switch (attribute) {
    // The same limit that cuLaunchKernel puts on blockX.
    case 1:
      *value = 1024;
      return kSuccess;
    case 16:
      *value = d.multiprocessors;
      return kSuccess;
    case 75:
      *value = d.major;
      return kSuccess;
    case 76:
      *value = d.minor;
      return kSuccess;
    default:
      return kInvalidValue;
  }
}

__attribute__((visibility("default"))) Result cuDevicePrimaryCtxRetain(void** context, int device) {
  FAKE_ENTER("cuDevicePrimaryCtxRetain", true, false);
  State& s = state();
  if (device < 0 || device >= s.config.deviceCount) return kInvalidDevice;
  // Every retain of a device yields the same context, and each needs its own release.
  ++s.retains[static_cast<std::size_t>(device)];
  *context = s.primaries[static_cast<std::size_t>(device)].get();
  return kSuccess;
}

__attribute__((visibility("default"))) Result cuDevicePrimaryCtxRelease_v2(int device) {
  FAKE_ENTER("cuDevicePrimaryCtxRelease_v2", true, false);
  State& s = state();
  if (device < 0 || device >= s.config.deviceCount) return kInvalidDevice;
  // Checked before the decrement, so the count never goes below zero.
  if (s.retains[static_cast<std::size_t>(device)] == 0) {
    misuse("cuDevicePrimaryCtxRelease_v2 of a context not retained");
    return kInvalidContext;
  }
  --s.retains[static_cast<std::size_t>(device)];
  return kSuccess;
}

__attribute__((visibility("default"))) Result cuCtxPushCurrent_v2(void* context) {
  FAKE_ENTER("cuCtxPushCurrent_v2", true, false);
  if (context == nullptr) return kInvalidContext;
  auto* pushed = static_cast<Context*>(context);
  // Only recorded: the push still goes ahead, and a test finds the mistake through
  // fakecuda_misuse.
  if (pushed->primary && state().retains[static_cast<std::size_t>(pushed->device)] == 0) {
    misuse("cuCtxPushCurrent_v2 of a primary context not retained");
  }
  if (!contextStack.push_back(pushed)) return kInvalidValue;
  ++state().stats.pushes;
  return kSuccess;
}

__attribute__((visibility("default"))) Result cuCtxPopCurrent_v2(void** context) {
  FAKE_ENTER("cuCtxPopCurrent_v2", true, false);
  if (contextStack.empty()) {
    misuse("cuCtxPopCurrent_v2 with no context current");
    return kInvalidContext;
  }
  // The caller may pass null when it does not want the popped context.
  if (context != nullptr) *context = contextStack.back();
  contextStack.pop_back();
  ++state().stats.pops;
  return kSuccess;
}

__attribute__((visibility("default"))) Result cuCtxGetCurrent(void** context) {
  FAKE_ENTER("cuCtxGetCurrent", true, false);
  *context = current();
  return kSuccess;
}

__attribute__((visibility("default"))) Result cuModuleLoadDataEx(void** module, const void* image,
                                                                 unsigned count, int* options,
                                                                 void** values) {
  FAKE_ENTER("cuModuleLoadDataEx", true, true);
  State& s = state();
  Context* context = current();
  const FakeCudaDevice& device = s.config.devices[context->device];
  // Major and minor as one number, the form in which both readers compare architectures: 8 and 9
  // give 89.
  const int arch = device.major * 10 + device.minor;
  const auto* bytes = static_cast<const unsigned char*>(image);
  auto loaded = std::make_unique<Module>(Module{context, {}});
  Result result = kInvalidImage;
  // The ELF magic decides how the image is read: with it, as a CUBIN; otherwise as PTX if it
  // contains ".version". Anything else stays kInvalidImage.
  if (std::memcmp(bytes, ELFMAG, SELFMAG) == 0) {
    result = cubinEntries(bytes, arch, loaded->entries);
  } else if (std::strstr(static_cast<const char*>(image), ".version") != nullptr) {
    result =
        ptxEntries(static_cast<const char*>(image), arch, count, options, values, loaded->entries);
  }
  // On failure the unique_ptr discards the half-made module, and the caller's handle is not
  // written.
  if (result != kSuccess) return result;
  *module = loaded.get();
  // std::move is only a cast, so get() yields the pointer whichever argument is evaluated first.
  // The map then owns the module under its own address, which is also the handle.
  s.modules.emplace(loaded.get(), std::move(loaded));
  ++s.stats.moduleLoads;
  return kSuccess;
}

__attribute__((visibility("default"))) Result cuModuleUnload(void* module) {
  FAKE_ENTER("cuModuleUnload", true, true);
  State& s = state();
  const auto it = s.modules.find(static_cast<Module*>(module));
  if (it == s.modules.end()) return kInvalidHandle;
  if (it->second->context != current()) misuse("cuModuleUnload in another context");
  // Has to come before the module is erased, since each function points to it. Launches already
  // queued hold the host entry and parameter values, so they do not need the module any more.
  for (auto f = s.functions.begin(); f != s.functions.end();) {
    f = f->second->module == it->first ? s.functions.erase(f) : std::next(f);
  }
  s.modules.erase(it);
  return kSuccess;
}

__attribute__((visibility("default"))) Result cuModuleGetFunction(void** function, void* module,
                                                                  const char* name) {
  FAKE_ENTER("cuModuleGetFunction", true, true);
  State& s = state();
  const auto it = s.modules.find(static_cast<Module*>(module));
  if (it == s.modules.end()) return kInvalidHandle;
  if (it->second->entries.count(name) == 0) return kNotFound;
  // Reported when the function is looked up, before a launch of it would fail with kNotFound.
  if (s.kernels.count(name) == 0) misuse(std::string("no host build of kernel ") + name);
  // Each lookup makes a new handle, even for the same name; it lasts until the module is unloaded
  // or the driver configured again.
  auto made = std::make_unique<Function>(Function{it->second.get(), name});
  *function = made.get();
  s.functions.emplace(made.get(), std::move(made));
  return kSuccess;
}

__attribute__((visibility("default"))) Result cuFuncGetAttribute(int* value, int attribute,
                                                                 void* function) {
  FAKE_ENTER("cuFuncGetAttribute", true, true);
  if (state().functions.count(static_cast<Function*>(function)) == 0) return kInvalidHandle;
  if (attribute != 0) return kInvalidValue;
  *value = 1024;
  return kSuccess;
}

__attribute__((visibility("default"))) Result cuOccupancyMaxActiveBlocksPerMultiprocessor(
    int* blocks, void* function, int blockSize, std::size_t dynamicShared) {
  FAKE_ENTER("cuOccupancyMaxActiveBlocksPerMultiprocessor", true, true);
  if (state().functions.count(static_cast<Function*>(function)) == 0) return kInvalidHandle;
  // Larger blocks leave room for fewer: 256 threads give 8 blocks, 1024 give 2, and more than 2048
  // give 0.
  if (blockSize <= 0 || dynamicShared != 0) return kInvalidValue;
  *blocks = 2048 / blockSize;
  return kSuccess;
}

__attribute__((visibility("default"))) Result cuMemAlloc_v2(std::uint64_t* pointer,
                                                            std::size_t bytes) {
  FAKE_ENTER("cuMemAlloc_v2", true, true);
  if (bytes == 0) return kInvalidValue;
  auto* memory = new unsigned char[bytes];
  // Filled with a fixed byte, so that a kernel or copy reading memory nobody wrote gives the same
  // result on every run.
  std::memset(memory, fake_cuda::kPoison, bytes);
  // A device pointer is the host address itself, which lets copies and host kernels use it without
  // translation.
  const auto base = reinterpret_cast<std::uintptr_t>(memory);
  state().allocations.emplace(base, Allocation{bytes, current()});
  ++state().stats.liveAllocations;
  *pointer = base;
  return kSuccess;
}

__attribute__((visibility("default"))) Result cuMemFree_v2(std::uint64_t pointer) {
  FAKE_ENTER("cuMemFree_v2", true, true);
  State& s = state();
  // Only the exact base can be freed; a pointer into the middle of an allocation gives
  // kInvalidValue.
  const auto it = s.allocations.find(pointer);
  if (it == s.allocations.end()) return kInvalidValue;
  if (it->second.context != current()) misuse("cuMemFree_v2 in another context");
  if (pendingWork(it->first)) misuse("cuMemFree_v2 with work still queued");
  delete[] reinterpret_cast<unsigned char*>(pointer);  // NOLINT(performance-no-int-to-ptr)
  s.allocations.erase(it);
  --s.stats.liveAllocations;
  return kSuccess;
}

__attribute__((visibility("default"))) Result cuMemcpyHtoDAsync_v2(std::uint64_t destination,
                                                                   const void* source,
                                                                   std::size_t bytes,
                                                                   void* stream) {
  FAKE_ENTER("cuMemcpyHtoDAsync_v2", true, true);
  Stream* queue = streamOf(stream);
  const Allocation* allocation = allocationOf(destination, bytes);
  if (queue == nullptr) return kInvalidHandle;
  // The memory and the stream must both belong to the current context. A range that runs past the
  // end of its allocation is refused here too, since allocationOf returns null for it.
  if (allocation == nullptr || allocation->context != current() || queue->context != current()) {
    misuse("cuMemcpyHtoDAsync_v2 to memory or on a stream of no current allocation");
    return kInvalidValue;
  }
  // The pointers are captured, not the bytes. The source must stay alive until the stream is
  // synchronised or destroyed, and what it holds at that moment is what gets copied.
  queue->work.push_back({[=] {
                           std::memcpy(reinterpret_cast<void*>(destination), source,
                                       bytes);  // NOLINT
                         },
                         {baseOf(destination)}});
  return kSuccess;
}

__attribute__((visibility("default"))) Result cuMemcpyDtoHAsync_v2(void* destination,
                                                                   std::uint64_t source,
                                                                   std::size_t bytes,
                                                                   void* stream) {
  FAKE_ENTER("cuMemcpyDtoHAsync_v2", true, true);
  Stream* queue = streamOf(stream);
  const Allocation* allocation = allocationOf(source, bytes);
  if (queue == nullptr) return kInvalidHandle;
  if (allocation == nullptr || allocation->context != current() || queue->context != current()) {
    misuse("cuMemcpyDtoHAsync_v2 from memory or on a stream of no current allocation");
    return kInvalidValue;
  }
  // The host buffer is not written until the stream is drained, so reading it earlier shows its
  // old contents.
  queue->work.push_back({[=] {
                           std::memcpy(destination, reinterpret_cast<const void*>(source),
                                       bytes);  // NOLINT
                         },
                         {baseOf(source)}});
  return kSuccess;
}

__attribute__((visibility("default"))) Result cuStreamCreate(void** stream, unsigned flags) {
  FAKE_ENTER("cuStreamCreate", true, true);
  if (flags > 1) return kInvalidValue;
  auto made = std::make_unique<Stream>(Stream{current(), {}});
  *stream = made.get();
  state().streams.emplace(made.get(), std::move(made));
  ++state().stats.liveStreams;
  return kSuccess;
}

__attribute__((visibility("default"))) Result cuStreamDestroy_v2(void* stream) {
  FAKE_ENTER("cuStreamDestroy_v2", true, true);
  State& s = state();
  const auto it = s.streams.find(static_cast<Stream*>(stream));
  if (it == s.streams.end()) return kInvalidHandle;
  if (it->second->context != current()) misuse("cuStreamDestroy_v2 in another context");
  // Must come before the erase, which would destroy the queue. Host buffers of queued copies
  // therefore have to be alive here as well.
  runWork(*it->second);  // the driver lets queued work finish
  s.streams.erase(it);
  --s.stats.liveStreams;
  return kSuccess;
}

__attribute__((visibility("default"))) Result cuStreamSynchronize(void* stream) {
  FAKE_ENTER("cuStreamSynchronize", true, true);
  Stream* queue = streamOf(stream);
  if (queue == nullptr) return kInvalidHandle;
  runWork(*queue);
  return kSuccess;
}

__attribute__((visibility("default"))) Result cuLaunchKernel(
    void* function, unsigned gridX, unsigned gridY, unsigned gridZ, unsigned blockX,
    unsigned blockY, unsigned blockZ, unsigned shared, void* stream, void** params, void** extra) {
  FAKE_ENTER("cuLaunchKernel", true, true);
  State& s = state();
  const auto it = s.functions.find(static_cast<Function*>(function));
  Stream* queue = streamOf(stream);
  if (it == s.functions.end() || queue == nullptr) return kInvalidHandle;
  if (it->second->module->context != current() || queue->context != current()) {
    misuse("cuLaunchKernel of a function or on a stream of another context");
    return kInvalidContext;
  }
  // Only one-dimensional grids of at most 1024 threads a block are taken, with no shared memory
  // and the parameters passed through `params`.
  if (gridX == 0 || gridY != 1 || gridZ != 1 || blockX == 0 || blockX > 1024 || blockY != 1 ||
      blockZ != 1 || shared != 0 || extra != nullptr || params == nullptr) {
    return kInvalidValue;
  }
  const auto kernel = s.kernels.find(it->second->name);
  if (kernel == s.kernels.end()) return kNotFound;
  // The parameters are read at the launch, as the driver copies them then.
  std::vector<std::uint64_t> values(static_cast<std::size_t>(kernel->second.parameters));
  // Each parameter is read as exactly 8 bytes, whatever its type, and how many there are comes
  // from fakecuda_register.
  for (std::size_t i = 0; i < values.size(); ++i) std::memcpy(&values[i], params[i], 8);
  // Starts at 1 because the first parameter is not a pointer. The others must point into a live
  // allocation; testing one byte is enough, as the launch does not know the extent.
  for (std::size_t i = 1; i < values.size(); ++i) {
    if (allocationOf(values[i], 1) == nullptr) {
      misuse("cuLaunchKernel of " + it->second->name + ": parameter " + std::to_string(i) +
             " is no device memory");
      return 700;
    }
  }
  // Counted when queued, not when run, so the statistics already show a launch before any
  // synchronisation.
  ++s.stats.launches;
  s.stats.lastGrid = gridX;
  s.stats.lastBlock = blockX;
  const FakeCudaHostKernel entry = kernel->second.entry;
  std::vector<std::uintptr_t> touched;
  for (std::size_t i = 1; i < values.size(); ++i) touched.push_back(baseOf(values[i]));
  // The closure has its own copies of the entry and the values, so it depends on neither the
  // caller's arrays nor the kernel table.
  queue->work.push_back({[entry, values, gridX, blockX] {
                           std::vector<void*> pointers;
                           // Iterates by reference, so each pointer leads to a captured value that
                           // lives through the call; a copy made in the loop would be gone by
                           // then.
                           for (const std::uint64_t& value : values) {
                             pointers.push_back(const_cast<std::uint64_t*>(&value));  // NOLINT
                           }
                           entry(pointers.data(), gridX, blockX);
                         },
                         std::move(touched)});
  return kSuccess;
}

// Does not pass through enter(), so it works before cuInit and no fault can be injected into it.
// Only success has a name; any other result sets the name to null.
__attribute__((visibility("default"))) Result cuGetErrorName(Result result, const char** name) {
  if (state().config.stub) return kStubLibrary;
  *name = result == 0 ? "CUDA_SUCCESS" : nullptr;
  return result == 0 ? kSuccess : kInvalidValue;
}

// NVRTC asks the driver for its export tables when it finds one loaded; a stub answers so.
__attribute__((visibility("default"))) Result cuGetExportTable(const void** table,
                                                               const void* /*id*/) {
  if (table != nullptr) *table = nullptr;
  return kStubLibrary;
}

// The controls.
__attribute__((visibility("default"))) void fakecuda_configure(const FakeCudaConfig* config) {
  const std::lock_guard<std::mutex> lock(mutex());
  configure(config != nullptr ? *config : defaultConfig());
}

__attribute__((visibility("default"))) void fakecuda_register(const char* name,
                                                              FakeCudaHostKernel entry,
                                                              int parameters) {
  const std::lock_guard<std::mutex> lock(mutex());
  // Registering a name again replaces its entry. The name must equal the kernel's entry name in
  // the loaded image, as launches look it up by that.
  state().kernels[name] = HostKernel{entry, parameters};
}

__attribute__((visibility("default"))) void fakecuda_fail(const char* call, int result, int skip) {
  const std::lock_guard<std::mutex> lock(mutex());
  // The call is matched against the exact string given to enter(), suffix included:
  // "cuMemAlloc_v2", not "cuMemAlloc".
  state().faults.push_back(Fault{call, result, skip});
}

__attribute__((visibility("default"))) void fakecuda_stats(FakeCudaStats* stats) {
  const std::lock_guard<std::mutex> lock(mutex());
  *stats = state().stats;
  // Live modules and retains are computed on request from the tables, while the other figures are
  // counters kept by the entry points.
  stats->liveModules = static_cast<int>(state().modules.size());
  stats->primaryRetains = 0;
  for (int retains : state().retains) stats->primaryRetains += retains;
}

__attribute__((visibility("default"))) const char* fakecuda_misuse() {
  const std::lock_guard<std::mutex> lock(mutex());
  // Each thread gets its own copy, so the returned pointer stays valid after the lock is released,
  // until the same thread asks again.
  static thread_local std::string copy;
  copy = state().misuse;
  return copy.c_str();
}

__attribute__((visibility("default"))) void* fakecuda_host_context(int device) {
  const std::lock_guard<std::mutex> lock(mutex());
  State& s = state();
  // A context that is not primary, as a host program might have made, so it can be pushed without
  // a retain. The state owns it, and `device` must be a configured ordinal because later calls
  // index by it.
  s.hostContexts.push_back(std::make_unique<Context>(Context{device, false}));
  return s.hostContexts.back().get();
}

}  // extern "C"

namespace {
// The default devices from the start, as a driver has them.
[[maybe_unused]] const bool configured = [] {
  // Runs while the library is being loaded, so a program that never calls fakecuda_configure still
  // finds two devices.
  configure(defaultConfig());
  return true;
}();
}  // namespace
