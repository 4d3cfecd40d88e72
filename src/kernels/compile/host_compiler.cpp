#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>

#include "gpucompiler/kernels/compilers.hpp"
#include "kernels/compile/host_build.hpp"
#include "kernels/compile/host_objects.hpp"
#include "kernels/compile/host_probe.hpp"
#include "kernels/compile/kernel_name.hpp"
#include "kernels/compile/precompiled_header.hpp"
#include "kernels/compile/shaped_run.hpp"
#include "kernels/compile/vector_math_library.hpp"
#include "kernels/system/chunk_team.hpp"
#include "kernels/system/digest.hpp"
#include "kernels/system/process.hpp"
#include "kernels/system/trusted_files.hpp"

namespace gpucompiler::kernels {

namespace {

// what() keeps the head of a long compiler output; log() keeps all of it.
constexpr std::size_t kMessageLogLimit = 16384;

std::string withLog(const std::string& message, const std::string& log) {
  if (log.empty()) return message;
  if (log.size() <= kMessageLogLimit) return message + "\n" + log;
  return message + "\n" + log.substr(0, kMessageLogLimit) + "\n[... " +
         std::to_string(log.size() - kMessageLogLimit) + " more bytes in log()]";
}

// The words of a command line printed by -###, which quotes those that need it.
std::vector<std::string> commandWords(std::string_view line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) break;
    std::string word;
    if (line[i] == '"') {
      for (++i; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        word += line[i];
      }
      ++i;
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') word += line[i++];
    }
    words.push_back(std::move(word));
  }
  return words;
}

// The target as the compiler's -### output states it, from the commands it would run (the lines
// that begin with a space): GCC's -m options and --param values, Clang's -triple, -target-cpu,
// -tune-cpu and -target-feature values. Paths and names of temporary files are left out, so the
// text is the same for every compile on one machine.
std::string targetOf(const std::string& output) {
  static const std::string_view valued[] = {"-triple", "-target-cpu", "-tune-cpu",
                                            "-target-feature", "--param"};
  std::string target;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string_view line(output.data() + start, end - start);
    start = end + 1;
    if (line.empty() || line[0] != ' ') continue;
    const std::vector<std::string> words = commandWords(line);
    for (std::size_t k = 0; k < words.size(); ++k) {
      const std::string& word = words[k];
      bool takesValue = false;
      for (const std::string_view option : valued) takesValue = takesValue || word == option;
      if (takesValue && k + 1 < words.size()) {
        ((target += word) += ' ') += words[++k];
        target += '\n';
      } else if (word.size() > 2 && word.compare(0, 2, "-m") == 0) {
        (target += word) += '\n';
      }
    }
  }
  return target;
}

// The processor's model and features as the kernel reports them (/proc/cpuinfo), for a compiler
// whose -### output tells nothing of the target.
std::string processorFeatures() {
  std::ifstream info("/proc/cpuinfo");
  std::string text = "processor:\n";
  for (std::string line; std::getline(info, line);) {
    const bool wanted = line.compare(0, 10, "model name") == 0 ||
                        line.compare(0, 5, "flags") == 0 || line.compare(0, 8, "Features") == 0;
    if (wanted && text.find(line) == std::string::npos) (text += line) += '\n';
  }
  return text;
}

}  // namespace

struct CompileError::Details {
  std::string what;
  std::string log;
  std::string source;
};

CompileError::CompileError(const std::string& message, std::string log, std::string source)
    : std::runtime_error(""),
      details_(std::make_shared<const Details>(
          Details{withLog(message, log), std::move(log), std::move(source)})) {}

CompileError::~CompileError() = default;

CompileCancelled::~CompileCancelled() = default;

const char* CompileError::what() const noexcept { return details_->what.c_str(); }

const std::string& CompileError::log() const noexcept { return details_->log; }

const std::string& CompileError::source() const noexcept { return details_->source; }

CompiledKernel::CompiledKernel(std::shared_ptr<void> library, HostKernelEntry entry,
                               std::size_t chunkElements)
    : library_(std::move(library)), entry_(entry), chunk_(chunkElements) {}

void CompiledKernel::run(std::size_t n, void* const* outputs, const void* const* inputs) const {
  if (entry_ == nullptr)
    throw std::logic_error("gpucompiler::kernels::CompiledKernel::run: no kernel is loaded");
  detail::runEntry(entry_, chunk_, n, outputs, inputs);
}

bool CompiledKernel::run(std::size_t n, void* const* outputs, const void* const* inputs,
                         const TeamRun& how) const {
  if (entry_ == nullptr)
    throw std::logic_error("gpucompiler::kernels::CompiledKernel::run: no kernel is loaded");
  return detail::runEntry(entry_, chunk_, n, outputs, inputs, how);
}

RunResult CompiledKernel::run(const KernelSource& source, const Shapes& shapes,
                              void* const* outputs, const void* const* inputs) const {
  if (entry_ == nullptr)
    throw std::logic_error("gpucompiler::kernels::CompiledKernel::run: no kernel is loaded");
  return detail::runShaped(source, shapes, outputs, inputs,
                           [this](std::size_t n, void* const* o, const void* const* i) {
                             detail::runEntry(entry_, chunk_, n, o, i);
                           });
}

// Runs the compiler in `work`: entered by its descriptor as the working directory, with $TMPDIR
// "." and relative names, so that nothing it writes or reads goes by a path through a directory
// (nor is the directory's name on its command line), with an environment of its own and the time
// limit and cancel hook of its options. Throws CompileCancelled when cancelled, with `source`
// (null for the probes).
detail::ProcessResult detail::runCompiler(const std::string& program,
                                          const HostCompilerOptions& options,
                                          const std::vector<std::string>& arguments,
                                          const detail::PrivateDirectory& work,
                                          const KernelSource* source) {
  detail::RunOptions run;
  run.environment = detail::compilerEnvironment(".");
  run.directoryFd = work.fd();
  run.timeLimit = options.timeLimit;
  run.cancelled = options.cancelled;
  detail::ProcessResult result = detail::runProcess(program, arguments, run);
  if (result.cancelled)
    throw CompileCancelled(
        "gpucompiler::kernels::HostCompiler: C++ compiler " + program +
            (source != nullptr ? " on kernel '" + source->name + "'" : std::string()) +
            " was cancelled (HostCompilerOptions::cancelled)",
        result.output, source != nullptr ? source->text : std::string());
  return result;
}

namespace {

// The first program of `names` found in `directories` that collect2 would take, checked; false
// with `refused` set when the first one there fails the ownership rule.
bool firstHeld(const std::vector<std::string>& directories, const std::vector<const char*>& names,
               std::string& refused) {
  for (const char* name : names) {
    for (const std::string& directory : directories) {
      std::string problem;
      if (!detail::findProgram(directory + "/" + name, &problem).empty()) return true;
      if (!problem.empty()) {
        refused = problem;
        return true;
      }
    }
  }
  return false;
}

// The ':'-separated entries of a search path.
std::vector<std::string> entriesOf(std::string_view search) {
  std::vector<std::string> entries;
  while (!search.empty()) {
    std::string_view entry = search.substr(0, search.find(':'));
    search.remove_prefix(std::min(search.size(), entry.size() + 1));
    if (!entry.empty() && entry[0] == '/') entries.emplace_back(entry);
  }
  return entries;
}

// The programs a compiler's -### output says it runs (the first word of each command: cc1plus, as
// and collect2 for GCC, clang and ld for Clang), and the linker GCC's collect2 takes (real-ld,
// collect-ld, then ld in the COMPILER_PATH it is given, then ld in PATH), checked as the compiler
// is: the file and every directory above it held by the user or root. A bare name is looked up
// in the compiler's PATH, and refused when the first file of that name there fails, since the
// compiler would run that one. Empty when all pass, else "<program>: <why>".
std::string refusedProgram(const std::string& output) {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): read only
  std::string path = detail::heldEntries(std::getenv("PATH"));
  if (path.empty()) path = "/usr/bin:/bin";
  std::vector<std::string> compilerPath;
  bool collect2 = false;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string_view line(output.data() + start, end - start);
    start = end + 1;
    constexpr std::string_view kCompilerPath = "COMPILER_PATH=";
    if (line.substr(0, kCompilerPath.size()) == kCompilerPath)
      compilerPath = entriesOf(line.substr(kCompilerPath.size()));
    if (line.empty() || line[0] != ' ') continue;
    const std::vector<std::string> words = commandWords(line);
    if (words.empty()) continue;
    const std::string& program = words[0];
    std::string problem;
    detail::findProgram(program, &problem, path.c_str());
    if (!problem.empty()) return problem.substr(0, problem.size() - 1);
    const std::string_view name = std::string_view(program).substr(program.rfind('/') + 1);
    collect2 = collect2 || name == "collect2";
  }
  std::string refused;
  if (collect2 && !firstHeld(compilerPath, {"real-ld", "collect-ld", "ld"}, refused))
    firstHeld(entriesOf(path), {"ld"}, refused);
  return refused.empty() ? refused : "the linker: " + refused.substr(0, refused.size() - 1);
}

[[noreturn]] void throwNotFound(const std::string& wanted, const std::string& from,
                                const std::string& passedOver) {
  const char* path = std::getenv("PATH");  // NOLINT(concurrency-mt-unsafe): read only
  throw CompileError("gpucompiler::kernels::HostCompiler: C++ compiler not found: looked for '" +
                         wanted + "' (" + from + ")" +
                         (wanted.find('/') == std::string::npos
                              ? std::string(" in $PATH = ") + (path != nullptr ? path : "")
                              : std::string()) +
                         (passedOver.empty() ? std::string() : "; refused:\n" + passedOver),
                     "", "");
}

// The compiler's --version, which must succeed; the directories its work directory passed over
// are added to `passedOver`.
detail::ProcessResult runVersion(const std::string& program, const HostCompilerOptions& options,
                                 std::string& passedOver) {
  detail::ProcessResult version;
  try {
    detail::PrivateDirectory work("gpucompiler-cxx");
    if (!work.passedOver().empty())
      (passedOver += passedOver.empty() ? "" : "\n") += work.passedOver();
    version = detail::runCompiler(program, options, {program, "--version"}, work);
  } catch (const std::system_error& error) {
    throw CompileError("gpucompiler::kernels::HostCompiler: C++ compiler " + program +
                           " cannot be started: " + error.what(),
                       "", "");
  }
  if (!version.succeeded())
    throw CompileError("gpucompiler::kernels::HostCompiler: C++ compiler " + program +
                           " --version failed (" + version.describe() + ")",
                       version.output, "");
  return version;
}

// The target the compiler's -### run names, empty when it does not say or cannot run; refuses
// a compiler that would run a program another user can change.
std::string resolvedTarget(const std::string& program, const HostCompilerOptions& options,
                           const std::vector<std::string>& arguments) {
  detail::ProcessResult resolution;
  try {
    detail::PrivateDirectory work("gpucompiler-cxx");
    resolution = detail::runCompiler(program, options, arguments, work);
  } catch (const std::system_error&) {
    return {};
  }
  if (!resolution.succeeded()) return {};
  if (std::string refused = refusedProgram(resolution.output); !refused.empty())
    throw CompileError("gpucompiler::kernels::HostCompiler: C++ compiler " + program +
                           " would run a program another user can change: " + refused,
                       resolution.output, "");
  return targetOf(resolution.output);
}

}  // namespace

HostCompiler::HostCompiler(HostCompilerOptions options)
    : HostCompiler(std::move(options), detail::ProbeMemory{}) {}

HostCompiler::HostCompiler(HostCompilerOptions options, const detail::ProbeMemory& memory)
    : options_(std::move(options)) {
  std::string wanted = options_.compiler;
  std::string from = "HostCompilerOptions::compiler";
  if (wanted.empty()) {
    const char* cxx = std::getenv("CXX");  // NOLINT(concurrency-mt-unsafe): read only
    wanted = cxx != nullptr && cxx[0] != '\0' ? cxx : "c++";
    from = cxx != nullptr && cxx[0] != '\0' ? "$CXX" : "the default";
  }
  program_ = detail::findProgram(wanted, &passedOver_);
  if (!passedOver_.empty()) passedOver_.pop_back();  // the last line's '\n'
  if (program_.empty()) throwNotFound(wanted, from, passedOver_);
  // What the compiler said of itself before, while its file, the flags and the processor are
  // the same: it is not run again.
  detail::ProbeKey key;
  if (memory.recall && memory.remember) key = detail::probeKey(program_, flags(KernelSource{}));
  if (!key.text.empty()) {
    if (const std::optional<std::string> text = memory.recall(key.text)) {
      if (std::optional<detail::HostProbe> probe = detail::parseProbeText(*text, key.text)) {
        identity_ = std::move(probe->identity);
        target_ = std::move(probe->target);
        gcc_ = probe->gcc;
        digestFlags();
        return;
      }
    }
  }

  const detail::ProcessResult version = runVersion(program_, options_, passedOver_);
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::canonical(program_, error);
  identity_ = (error ? program_ : resolved.string()) + "\n" + version.output;
  gcc_ = version.output.find("Free Software Foundation") != std::string::npos;

  // What the flags resolve the target to, and the programs a compile runs: -### prints the
  // commands of a whole compile and link without running them.
  std::vector<std::string> arguments = {program_};
  const std::vector<std::string> compileFlags = flags(KernelSource{});
  arguments.insert(arguments.end(), compileFlags.begin(), compileFlags.end());
  arguments.insert(arguments.end(), {"-###", "-x", "c++", "/dev/null", "-o", "/dev/null"});
  target_ = resolvedTarget(program_, options_, arguments);
  // A compiler that does not say is keyed by the processor's own list of features instead.
  if (target_.empty()) target_ = processorFeatures();
  digestFlags();
  // Kept only when the file is the one examined before the runs, and settled (host_probe.hpp).
  if (!key.text.empty() && key.settled && detail::fileStamp(program_) == key.stamp)
    memory.remember(key.text, detail::probeText(key.text, {identity_, target_, gcc_}));
}

const std::string& HostCompiler::vectorMathLibrary() { return detail::vectorMathLibrary(); }

std::vector<std::string> HostCompiler::flags(const KernelSource& source) const {
  return flagsFor(choiceOf(source));
}

HostCompiler::FlagChoice HostCompiler::choiceOf(const KernelSource& source) const noexcept {
  return {source.openmp, gcc_ && source.text.size() > largeSourceBytes};
}

std::vector<std::string> HostCompiler::flagsFor(FlagChoice choice) const {
  std::vector<std::string> flags = {"-std=c++17",
                                    "-O2",
                                    "-fPIC",
                                    "-shared",
                                    "-fsigned-char",
                                    "-fno-semantic-interposition",
                                    "-ffp-contract=off",
                                    "-fno-math-errno",
                                    "-fno-trapping-math",
                                    "-fopenmp-simd"};
  if (!options_.portable) flags.emplace_back("-march=native");
  if (!detail::vectorMathLibrary().empty()) flags.emplace_back("-DGPUCOMPILER_EL_VECTOR_MATH=1");
  if (choice.openmp) flags.emplace_back("-fopenmp");
  if (choice.large) flags.insert(flags.end(), {"-fira-algorithm=priority", "-fno-tree-ter"});
  flags.insert(flags.end(), options_.extraFlags.begin(), options_.extraFlags.end());
  return flags;
}

void HostCompiler::digestFlags() {
  for (std::size_t index = 0; index < kFlagChoices; ++index) {
    std::string text = identity_ + '\0' + target_;
    for (const std::string& flag : flagsFor({index % 2 == 1, index / 2 == 1}))
      (text += '\0') += flag;
    flagsDigests_[index] = detail::digest(text);
  }
}

const std::string& HostCompiler::flagsDigest(const KernelSource& source) const {
  const FlagChoice choice = choiceOf(source);
  return flagsDigests_[(choice.openmp ? 1U : 0U) + (choice.large ? 2U : 0U)];
}

CompiledKernel HostCompiler::compile(const KernelSource& source) const {
  detail::checkHostSource(source);
  return detail::compileAndLoad(*this, source, nullptr);
}

namespace detail {

void checkHostSource(const KernelSource& source) {
  if (source.target != Target::cpp)
    throw std::invalid_argument("gpucompiler::kernels::HostCompiler: kernel '" + source.name +
                                "' is not a C++ kernel (Target::cpp)");
  checkKernelName("gpucompiler::kernels::HostCompiler", source.name);
  // The loader's _init and _fini, mangled C++ names and the C library's own names all begin so.
  if (source.name[0] == '_')
    throw std::invalid_argument("gpucompiler::kernels::HostCompiler: kernel '" + source.name +
                                "': a name beginning with '_' is reserved to the implementation");
}

std::string buildSharedObject(const HostCompiler& compiler, const KernelSource& source,
                              const PrivateDirectory& work, const std::vector<char>* header) {
  const std::size_t limit = compiler.options().maxSourceBytes;
  if (limit != 0 && source.text.size() > limit)
    throw CompileError("gpucompiler::kernels::HostCompiler: kernel '" + source.name + "' is " +
                           std::to_string(source.text.size()) +
                           " bytes of text, above the limit of " + std::to_string(limit) +
                           " bytes (HostCompilerOptions::maxSourceBytes); it was not compiled",
                       "", source.text);
  const std::string input = "kernel.cpp";
  std::string output = "kernel.so";

  // Relative names in the directory the compiler is started in; -pipe: the assembler reads the
  // compiler's output from a pipe, not from a file another process could touch.
  std::vector<std::string> arguments = {compiler.program()};
  std::vector<std::string> flags = compiler.flags(source);
  arguments.insert(arguments.end(), flags.begin(), flags.end());
  // A precompiled header beside a text that stops the compile: the header is taken, or the
  // compile fails (-Winvalid-pch says why).
  const std::string headerName = kPrecompiledHeaderName;
  if (header != nullptr)
    arguments.insert(arguments.end(),
                     {"-Winvalid-pch", "-Werror=invalid-pch", "-include", headerName});
  arguments.insert(arguments.end(), {"-pipe", "-o", output, input});

  ProcessResult result;
  try {
    if (header != nullptr) {
      writeNewFileAt(work.fd(), headerName, "#error the precompiled header was not taken\n");
      writeNewFileAt(work.fd(), headerName + ".gch", {header->data(), header->size()});
    }
    writeNewFileAt(work.fd(), input, source.text);
    result = runCompiler(compiler.program(), compiler.options(), arguments, work, &source);
  } catch (const std::system_error& error) {
    throw CompileError("gpucompiler::kernels::HostCompiler: C++ compiler " + compiler.program() +
                           " cannot be started: " + error.what(),
                       "", source.text);
  }
  if (result.timedOut)
    throw CompileError("gpucompiler::kernels::HostCompiler: C++ compiler " + compiler.program() +
                           " on kernel '" + source.name + "' was " + result.describe() +
                           " (HostCompilerOptions::timeLimit)",
                       result.output, source.text);
  if (!result.succeeded())
    throw CompileError("gpucompiler::kernels::HostCompiler: C++ compiler " + compiler.program() +
                           " failed on kernel '" + source.name + "' (" + result.describe() + ")",
                       result.output, source.text);
  return output;
}

CompiledKernel compileAndLoad(const HostCompiler& compiler, const KernelSource& source,
                              std::vector<char>* objectBytes, const std::vector<char>* header,
                              bool* headerRefused) {
  std::optional<PrivateDirectory> work;
  const auto makeWork = [&] {
    try {
      work.emplace("gpucompiler-cxx");
    } catch (const std::system_error& error) {
      throw CompileError(
          "gpucompiler::kernels::HostCompiler: kernel '" + source.name + "': " + error.what(), "",
          source.text);
    }
  };
  makeWork();
  std::string object;
  try {
    object = buildSharedObject(compiler, source, *work, header);
  } catch (const CompileCancelled&) {
    throw;
  } catch (const CompileError& error) {
    // A fault of the kernel's own does not name the header, and would show again without it.
    if (header == nullptr || error.log().find(kPrecompiledHeaderName) == std::string::npos) throw;
    if (headerRefused != nullptr) *headerRefused = true;
    work.reset();
    makeWork();
    object = buildSharedObject(compiler, source, *work);
  }
  if (objectBytes != nullptr) {
    TrustedFile compiled = readTrustedFileAt(work->fd(), object);
    if (compiled.verdict != FileVerdict::trusted)
      throw CompileError("gpucompiler::kernels::HostCompiler: C++ compiler " + compiler.program() +
                             " left no usable object for '" + source.name +
                             "': " + describe(compiled.verdict),
                         "", source.text);
    *objectBytes = std::move(compiled.bytes);
  }
  return loadKernel(*work, object, source.name);
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the file, then the kernel's name in it
CompiledKernel loadKernel(const PrivateDirectory& work, const std::string& file,
                          const std::string& name) {
  std::shared_ptr<void> library;
  try {
    library = loadPrivateSharedObject(work.fd(), file);
  } catch (const std::runtime_error& error) {
    throw CompileError("gpucompiler::kernels::HostCompiler: kernel '" + name + "': " + error.what(),
                       "", "");
  }
  return kernelOf(std::move(library), name);
}

void runEntry(HostKernelEntry entry, std::size_t chunk, std::size_t n, void* const* outputs,
              const void* const* inputs) {
  // An entry reads its buffers' pointers before its loop; no elements need none of them.
  if (n == 0) return;
  if (chunk == 0 || n <= chunk) {
    entry(0, n, outputs, inputs);
    return;
  }
  runChunks(n, chunk, [entry, outputs, inputs](std::size_t, std::size_t begin, std::size_t end) {
    entry(begin, end, outputs, inputs);
  });
}

bool runEntry(HostKernelEntry entry, std::size_t chunk, std::size_t n, void* const* outputs,
              const void* const* inputs, const TeamRun& how) {
  if (n == 0) return true;
  struct Range {
    HostKernelEntry entry;
    void* const* outputs;
    const void* const* inputs;
  } range{entry, outputs, inputs};
  return runChunksWatched(
      n, chunk != 0 ? chunk : kDefaultChunk,
      [](void* context, std::size_t begin, std::size_t end) {
        const Range& r = *static_cast<const Range*>(context);
        r.entry(begin, end, r.outputs, r.inputs);
      },
      &range, how.threadLimit, how.afterChunk);
}

namespace {

// The address of `name` when the object itself defines it (dlsym also searches the libraries it
// depends on), else null.
void* ownSymbol(void* library, const std::string& name) {
  ::dlerror();
  void* symbol = ::dlsym(library, name.c_str());
  link_map* object = nullptr;
  link_map* owner = nullptr;
  Dl_info info{};
  if (symbol == nullptr || ::dlinfo(library, RTLD_DI_LINKMAP, &object) != 0 ||
      ::dladdr1(symbol, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) == 0 ||
      owner != object)
    return nullptr;
  return symbol;
}

}  // namespace

CompiledKernel kernelOf(std::shared_ptr<void> library, const std::string& name) {
  // A name the object lacks could find the C library's abort or exit, which must never be called
  // as the kernel.
  void* symbol = ownSymbol(library.get(), name);
  if (symbol == nullptr)
    throw CompileError("gpucompiler::kernels::HostCompiler: kernel '" + name +
                           "' is not defined in the compiled object",
                       "", "");
  HostKernelEntry entry = nullptr;
  // A data pointer turned into the function pointer dlsym stands for; POSIX guarantees the two
  // have the same representation.
  std::memcpy(&entry, &symbol, sizeof entry);
  // A kernel of KernelOptions::openmp tells the elements of its chunks.
  std::size_t chunk = 0;
  if (const void* told = ownSymbol(library.get(), name + "_chunk"))
    chunk = *static_cast<const std::size_t*>(told);
  return {std::move(library), entry, chunk};
}

}  // namespace detail

}  // namespace gpucompiler::kernels
