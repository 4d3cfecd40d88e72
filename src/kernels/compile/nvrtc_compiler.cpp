#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>

#include "gpucompiler/kernels/compilers.hpp"
#include "kernels/compile/kernel_name.hpp"
#include "kernels/system/dynamic_library.hpp"
#include "kernels/system/trusted_files.hpp"

namespace gpucompiler::kernels {

namespace {

// The C interface of NVRTC as far as it is called here, declared by hand so that the library
// builds where the CUDA toolkit is absent. Results are nvrtcResult values, 0 for success.
struct NvrtcProgramTag;
using NvrtcProgram = NvrtcProgramTag*;
using VersionFn = int (*)(int*, int*);
using CreateProgramFn = int (*)(NvrtcProgram*, const char*, const char*, int, const char* const*,
                                const char* const*);
using CompileProgramFn = int (*)(NvrtcProgram, int, const char* const*);
using SizeFn = int (*)(NvrtcProgram, std::size_t*);
using BytesFn = int (*)(NvrtcProgram, char*);
using DestroyProgramFn = int (*)(NvrtcProgram*);
using ErrorStringFn = const char* (*)(int);
using ArchCountFn = int (*)(int*);
using ArchListFn = int (*)(int*);

// Library names of the CUDA 13 and CUDA 12 toolkits, then the development link.
constexpr const char* kLibraryNames[] = {"libnvrtc.so.13", "libnvrtc.so.12", "libnvrtc.so"};

}  // namespace

// NVRTC's functions in one loaded library file.
struct detail::NvrtcLibrary {
  std::string path;  // symbolic links resolved
  std::string identity;
  VersionFn version = nullptr;
  CreateProgramFn createProgram = nullptr;
  CompileProgramFn compileProgram = nullptr;
  SizeFn getProgramLogSize = nullptr;
  BytesFn getProgramLog = nullptr;
  SizeFn getPTXSize = nullptr;
  BytesFn getPTX = nullptr;
  SizeFn getCUBINSize = nullptr;
  BytesFn getCUBIN = nullptr;
  DestroyProgramFn destroyProgram = nullptr;
  ErrorStringFn getErrorString = nullptr;
  std::vector<int> architectures;  // sm_XY as XY, increasing

  std::string errorText(int result) const {
    const char* text = getErrorString(result);
    return text != nullptr ? text : "NVRTC error " + std::to_string(result);
  }
};

namespace {

using Library = detail::NvrtcLibrary;

// Binds one loaded library file, or says why not.
std::shared_ptr<const Library> bindLibrary(detail::DynamicLibrary& loaded,
                                           const std::filesystem::path& real, std::string& reason) {
  auto library = std::make_shared<Library>();
  bool bound = loaded.bind("nvrtcVersion", library->version);
  bound &= loaded.bind("nvrtcCreateProgram", library->createProgram);
  bound &= loaded.bind("nvrtcCompileProgram", library->compileProgram);
  bound &= loaded.bind("nvrtcGetProgramLogSize", library->getProgramLogSize);
  bound &= loaded.bind("nvrtcGetProgramLog", library->getProgramLog);
  bound &= loaded.bind("nvrtcGetPTXSize", library->getPTXSize);
  bound &= loaded.bind("nvrtcGetPTX", library->getPTX);
  bound &= loaded.bind("nvrtcGetCUBINSize", library->getCUBINSize);
  bound &= loaded.bind("nvrtcGetCUBIN", library->getCUBIN);
  bound &= loaded.bind("nvrtcDestroyProgram", library->destroyProgram);
  bound &= loaded.bind("nvrtcGetErrorString", library->getErrorString);
  if (!bound) return nullptr;
  int major = 0;
  int minor = 0;
  if (library->version(&major, &minor) != 0) {
    reason = "nvrtcVersion failed";
    return nullptr;
  }
  // The list of architectures is asked for once; NVRTC before 11.2 has none to give.
  ArchCountFn archCount = nullptr;
  ArchListFn archList = nullptr;
  int count = 0;
  if (loaded.bind("nvrtcGetNumSupportedArchs", archCount) &&
      loaded.bind("nvrtcGetSupportedArchs", archList) && archCount(&count) == 0 && count > 0) {
    library->architectures.resize(static_cast<std::size_t>(count));
    if (archList(library->architectures.data()) != 0) library->architectures.clear();
    std::sort(library->architectures.begin(), library->architectures.end());
  }
  library->path = real.string();
  library->identity =
      "nvrtc " + std::to_string(major) + "." + std::to_string(minor) + " " + library->path;
  // NVRTC opens its builtins library by name when it first compiles. Loaded from beside NVRTC and
  // checked first, it is found among the loaded objects by its SONAME, also where the toolkit is
  // outside the loader's search path.
  std::filesystem::path builtins =
      real.parent_path() /
      ("libnvrtc-builtins.so." + std::to_string(major) + "." + std::to_string(minor));
  std::string ignored;
  if (std::filesystem::exists(builtins)) detail::loadSystemLibrary(builtins, ignored);
  return library;
}

// The library of the first directory that holds one that loads, loaded once per process and
// file. Throws CompileError listing every file tried when none loads.
std::shared_ptr<const Library> findLibrary(const std::vector<std::filesystem::path>& searchPath) {
  std::vector<std::filesystem::path> candidates;
  for (const std::filesystem::path& directory : searchPath) {
    for (const char* name : kLibraryNames) candidates.push_back(directory / name);
  }
  std::string tried;
  if (auto library = detail::loadFirstLibrary<Library>(candidates, bindLibrary, tried)) {
    return library;
  }
  throw CompileError("gpucompiler::kernels::NvrtcCompiler: NVRTC not found; tried:" +
                         (tried.empty() ? " (no directories)" : tried),
                     "", "");
}

// sm_80 or compute_80 as the real (sm_) or virtual (compute_) architecture.
std::string architecture(const std::string& arch, bool real) {
  std::string_view number;
  if (arch.rfind("sm_", 0) == 0) number = std::string_view(arch).substr(3);
  if (arch.rfind("compute_", 0) == 0) number = std::string_view(arch).substr(8);
  std::size_t digits = 0;
  while (digits < number.size() && number[digits] >= '0' && number[digits] <= '9') ++digits;
  bool suffix = number.size() == digits + 1 && number.back() >= 'a' && number.back() <= 'z';
  if (digits == 0 || (number.size() != digits && !suffix))
    throw std::invalid_argument("gpucompiler::kernels::NvrtcCompiler: arch '" + arch +
                                "' is not of the form sm_80 or compute_80");
  return (real ? "sm_" : "compute_") + std::string(number);
}

void checkCudaSource(const KernelSource& source) {
  if (source.target != Target::cuda)
    throw std::invalid_argument("gpucompiler::kernels::NvrtcCompiler: kernel '" + source.name +
                                "' is not a CUDA kernel (Target::cuda)");
  detail::checkKernelName("gpucompiler::kernels::NvrtcCompiler", source.name);
}

// NVRTC cannot be stopped once it runs, so a text too large to compile in reasonable time is
// refused before it starts.
void checkSize(const std::string& text, const std::string& what, std::size_t limit) {
  if (limit != 0 && text.size() > limit)
    throw CompileError("gpucompiler::kernels::NvrtcCompiler: " + what + " is " +
                           std::to_string(text.size()) + " bytes of text, above the limit of " +
                           std::to_string(limit) +
                           " bytes (NvrtcOptions::maxSourceBytes); it was not compiled",
                       "", text);
}

// Destroys the program on every path out.
class Program {
 public:
  Program(const Library& library, const std::string& text, const std::string& name)
      : library_(library) {
    int result = library.createProgram(&program_, text.c_str(), name.c_str(), 0, nullptr, nullptr);
    if (result != 0)
      throw CompileError("gpucompiler::kernels::NvrtcCompiler: NVRTC (" + library.path +
                             ") cannot create program " + name + ": " + library.errorText(result),
                         "", text);
  }
  ~Program() { library_.destroyProgram(&program_); }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  NvrtcProgram get() const { return program_; }

 private:
  const Library& library_;
  NvrtcProgram program_ = nullptr;
};

// Throws CompileCancelled when the hook says so: NVRTC itself cannot be stopped.
void checkCancelled(const std::function<bool()>& cancelled, const std::string& what,
                    const std::string& text) {
  if (cancelled && cancelled())
    throw CompileCancelled("gpucompiler::kernels::NvrtcCompiler: the compile of " + what +
                               " was cancelled (NvrtcOptions::cancelled)",
                           "", text);
}

// Compiles `text`, the program `name` of `count` kernels, and returns its PTX (with the
// terminating NUL NVRTC counts) or CUBIN. A text above the size limit of `settings` is refused,
// and its cancel hook is asked before and after.
std::vector<char> compile(const Library& library, const std::string& text, const std::string& name,
                          std::size_t count, const std::vector<std::string>& options, bool cubin,
                          const NvrtcOptions& settings) {
  const std::string what =
      count == 1 ? "kernel '" + name + "'" : std::to_string(count) + " kernels";
  checkSize(text, what, settings.maxSourceBytes);
  checkCancelled(settings.cancelled, what, text);
  Program program(library, text, name + ".cu");
  std::vector<const char*> arguments;
  arguments.reserve(options.size());
  for (const std::string& option : options) arguments.push_back(option.c_str());
  int result =
      library.compileProgram(program.get(), static_cast<int>(arguments.size()), arguments.data());
  checkCancelled(settings.cancelled, what, text);

  std::string log;
  std::size_t logSize = 0;
  if (library.getProgramLogSize(program.get(), &logSize) == 0 && logSize > 1) {
    std::vector<char> bytes(logSize);
    if (library.getProgramLog(program.get(), bytes.data()) == 0) log.assign(bytes.data());
  }
  if (result != 0)
    throw CompileError("gpucompiler::kernels::NvrtcCompiler: NVRTC (" + library.path +
                           ") failed on " + what + ": " + library.errorText(result),
                       log, text);

  std::size_t size = 0;
  result =
      cubin ? library.getCUBINSize(program.get(), &size) : library.getPTXSize(program.get(), &size);
  std::vector<char> bytes(size);
  if (result == 0)
    result = cubin ? library.getCUBIN(program.get(), bytes.data())
                   : library.getPTX(program.get(), bytes.data());
  if (result != 0 || size == 0)
    throw CompileError("gpucompiler::kernels::NvrtcCompiler: NVRTC (" + library.path +
                           ") gave no " + (cubin ? "CUBIN" : "PTX") + " for " + what +
                           (result != 0 ? ": " + library.errorText(result) : std::string()),
                       log, text);
  return bytes;
}

std::string ptxText(const std::vector<char>& bytes) {
  std::size_t length = bytes.size();
  while (length > 0 && bytes[length - 1] == '\0') --length;
  return {bytes.data(), length};
}

// One program of several sources, each kernel once. The texts follow each other as they are: the
// reference element library keeps each of its parts behind an include guard, so its second copy
// adds nothing (a host's own library needs guards of its own to be batched).
std::string batchText(const std::vector<KernelSource>& sources, std::size_t& count) {
  if (sources.empty())
    throw std::invalid_argument("gpucompiler::kernels::NvrtcCompiler: no sources to compile");
  std::set<std::string> names;
  std::string text;
  for (const KernelSource& source : sources) {
    checkCudaSource(source);
    if (!names.insert(source.name).second) continue;
    text += source.text;
    text += '\n';
  }
  count = names.size();
  return text;
}

}  // namespace

NvrtcCompiler::NvrtcCompiler(NvrtcOptions options)
    : options_(std::move(options)),
      library_(
          findLibrary(options_.searchPath.empty() ? defaultSearchPath() : options_.searchPath)) {}

bool NvrtcCompiler::available() { return available(defaultSearchPath()); }

bool NvrtcCompiler::available(const std::vector<std::filesystem::path>& searchPath) {
  try {
    findLibrary(searchPath);
    return true;
  } catch (const CompileError&) {
    return false;
  }
}

std::vector<std::filesystem::path> NvrtcCompiler::defaultSearchPath() {
  std::vector<std::filesystem::path> path;
  // NOLINTNEXTLINE(concurrency-mt-unsafe): read only
  // A relative $CUDA_PATH names the working directory, which may hold anything.
  if (const char* cuda = std::getenv("CUDA_PATH"); cuda != nullptr && cuda[0] == '/')
    path.push_back(std::filesystem::path(cuda) / "lib64");
  path.emplace_back("/usr/local/cuda/lib64");
  const std::vector<std::filesystem::path> system = detail::libraryDirectories();
  path.insert(path.end(), system.begin(), system.end());
  return path;
}

const std::string& NvrtcCompiler::identity() const noexcept { return library_->identity; }

const std::vector<int>& NvrtcCompiler::architectures() const noexcept {
  return library_->architectures;
}

std::vector<std::string> NvrtcCompiler::flags(const std::string& arch, bool cubin) const {
  std::vector<std::string> flags = {"--gpu-architecture=" + architecture(arch, cubin),
                                    "-std=c++17"};
  flags.insert(flags.end(), options_.extraFlags.begin(), options_.extraFlags.end());
  return flags;
}

std::string NvrtcCompiler::ptx(const KernelSource& source, const std::string& arch) const {
  checkCudaSource(source);
  return ptxText(
      compile(*library_, source.text, source.name, 1, flags(arch, false), false, options_));
}

std::vector<char> NvrtcCompiler::cubin(const KernelSource& source, const std::string& arch) const {
  checkCudaSource(source);
  return compile(*library_, source.text, source.name, 1, flags(arch, true), true, options_);
}

std::string NvrtcCompiler::ptx(const std::vector<KernelSource>& sources,
                               const std::string& arch) const {
  std::vector<std::string> options = flags(arch, false);
  std::size_t count = 0;
  std::string text = batchText(sources, count);
  return ptxText(compile(*library_, text, "kernels", count, options, false, options_));
}

std::vector<char> NvrtcCompiler::cubin(const std::vector<KernelSource>& sources,
                                       const std::string& arch) const {
  std::vector<std::string> options = flags(arch, true);
  std::size_t count = 0;
  std::string text = batchText(sources, count);
  return compile(*library_, text, "kernels", count, options, true, options_);
}

}  // namespace gpucompiler::kernels
