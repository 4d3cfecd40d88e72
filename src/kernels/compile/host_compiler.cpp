#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

#include "gpucompiler/kernels/compilers.hpp"
#include "kernels/compile/host_build.hpp"
#include "kernels/compile/vector_math_library.hpp"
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

}  // namespace

CompileError::CompileError(const std::string& message, std::string log, std::string source)
    : std::runtime_error(withLog(message, log)),
      details_(std::make_shared<const std::pair<std::string, std::string>>(std::move(log),
                                                                           std::move(source))) {}

CompileError::~CompileError() = default;

const std::string& CompileError::log() const noexcept { return details_->first; }

const std::string& CompileError::source() const noexcept { return details_->second; }

CompiledKernel::CompiledKernel(std::shared_ptr<void> library, HostKernelEntry entry)
    : library_(std::move(library)), entry_(entry) {}

void CompiledKernel::run(std::size_t n, void* const* outputs, const void* const* inputs) const {
  if (entry_ == nullptr) throw std::logic_error("CompiledKernel::run: no kernel is loaded");
  // An entry reads its buffers' pointers before its loop; no elements need none of them.
  if (n != 0) entry_(0, n, outputs, inputs);
}

HostCompiler::HostCompiler(HostCompilerOptions options) : options_(std::move(options)) {
  std::string wanted = options_.compiler;
  std::string from = "HostCompilerOptions::compiler";
  if (wanted.empty()) {
    const char* cxx = std::getenv("CXX");  // NOLINT(concurrency-mt-unsafe): read only
    wanted = cxx != nullptr && cxx[0] != '\0' ? cxx : "c++";
    from = cxx != nullptr && cxx[0] != '\0' ? "$CXX" : "the default";
  }
  program_ = detail::findProgram(wanted);
  if (program_.empty()) {
    const char* path = std::getenv("PATH");  // NOLINT(concurrency-mt-unsafe): read only
    throw CompileError("C++ compiler not found: looked for '" + wanted + "' (" + from + ")" +
                           (wanted.find('/') == std::string::npos
                                ? std::string(" in $PATH = ") + (path != nullptr ? path : "")
                                : std::string()),
                       "", "");
  }
  detail::ProcessResult version;
  try {
    version = detail::runProcess(program_, {program_, "--version"});
  } catch (const std::system_error& error) {
    throw CompileError("C++ compiler " + program_ + " cannot be started: " + error.what(), "", "");
  }
  if (!version.succeeded())
    throw CompileError(
        "C++ compiler " + program_ + " --version failed (" + version.describe() + ")",
        version.output, "");
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::canonical(program_, error);
  identity_ = (error ? program_ : resolved.string()) + "\n" + version.output;

  // What the flags resolve the target to: -### prints the commands without running them.
  std::vector<std::string> arguments = {program_};
  const std::vector<std::string> compileFlags = flags(KernelSource{});
  arguments.insert(arguments.end(), compileFlags.begin(), compileFlags.end());
  arguments.insert(arguments.end(), {"-###", "-S", "-x", "c++", "/dev/null", "-o", "/dev/null"});
  detail::ProcessResult resolution;
  try {
    resolution = detail::runProcess(program_, arguments);
  } catch (const std::system_error& failure) {
    throw CompileError("C++ compiler " + program_ + " cannot be started: " + failure.what(), "",
                       "");
  }
  if (!resolution.succeeded())
    throw CompileError("C++ compiler " + program_ + " -### failed (" + resolution.describe() +
                           "): the target its flags give is not known",
                       resolution.output, "");
  target_ = targetOf(resolution.output);
}

const std::string& HostCompiler::vectorMathLibrary() { return detail::vectorMathLibrary(); }

std::vector<std::string> HostCompiler::flags(const KernelSource& source) const {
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
  if (source.openmp) flags.emplace_back("-fopenmp");
  flags.insert(flags.end(), options_.extraFlags.begin(), options_.extraFlags.end());
  return flags;
}

CompiledKernel HostCompiler::compile(const KernelSource& source) const {
  detail::checkHostSource(source);
  detail::PrivateDirectory work("gpucompiler-cxx");
  return detail::loadKernel(detail::buildSharedObject(*this, source, work), source.name);
}

namespace detail {

void checkHostSource(const KernelSource& source) {
  if (source.target != Target::cpp)
    throw std::invalid_argument("HostCompiler: kernel '" + source.name +
                                "' is not a C++ kernel (Target::cpp)");
  const std::string& name = source.name;
  if (name.empty()) throw std::invalid_argument("HostCompiler: the kernel has no name");
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  bool identifier = letter(name[0]) || name[0] == '_';
  for (const char c : name)
    identifier = identifier && (letter(c) || c == '_' || (c >= '0' && c <= '9'));
  if (!identifier) {
    // Shown with its control and non-ASCII bytes escaped: a NUL would end what().
    std::string shown;
    for (const char c : name) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte >= 0x20 && byte < 0x7f) {
        shown += c;
      } else {
        static const char digits[] = "0123456789abcdef";
        ((shown += "\\x") += digits[byte >> 4U]) += digits[byte & 15U];
      }
    }
    throw std::invalid_argument("HostCompiler: kernel '" + shown +
                                "': the name is not a C identifier");
  }
  // The loader's _init and _fini, mangled C++ names and the C library's own names all begin so.
  if (name[0] == '_')
    throw std::invalid_argument("HostCompiler: kernel '" + name +
                                "': a name beginning with '_' is reserved to the implementation");
}

std::filesystem::path buildSharedObject(const HostCompiler& compiler, const KernelSource& source,
                                        const PrivateDirectory& work) {
  std::filesystem::path input = work.path() / "kernel.cpp";
  std::filesystem::path output = work.path() / "kernel.so";
  writeNewFile(input, source.text);

  std::vector<std::string> arguments = {compiler.program()};
  std::vector<std::string> flags = compiler.flags(source);
  arguments.insert(arguments.end(), flags.begin(), flags.end());
  arguments.insert(arguments.end(), {"-o", output.string(), input.string()});

  ProcessResult result;
  try {
    result = runProcess(compiler.program(), arguments);
  } catch (const std::system_error& error) {
    throw CompileError("C++ compiler " + compiler.program() + " cannot be started: " + error.what(),
                       "", source.text);
  }
  if (!result.succeeded())
    throw CompileError("C++ compiler " + compiler.program() + " failed on kernel '" + source.name +
                           "' (" + result.describe() + ")",
                       result.output, source.text);
  return output;
}

CompiledKernel loadKernel(const std::filesystem::path& sharedObject, const std::string& name) {
  std::shared_ptr<void> library;
  try {
    library = loadPrivateSharedObject(sharedObject);
  } catch (const std::runtime_error& error) {
    throw CompileError(std::string("kernel '") + name + "': " + error.what(), "", "");
  }
  ::dlerror();
  void* symbol = ::dlsym(library.get(), name.c_str());
  // dlsym also searches the libraries the object depends on: a name the object lacks could find
  // the C library's abort or exit, which must never be called as the kernel.
  link_map* object = nullptr;
  link_map* owner = nullptr;
  Dl_info info{};
  if (symbol == nullptr || ::dlinfo(library.get(), RTLD_DI_LINKMAP, &object) != 0 ||
      ::dladdr1(symbol, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) == 0 ||
      owner != object)
    throw CompileError("kernel '" + name + "' is not defined in the compiled object", "", "");
  HostKernelEntry entry = nullptr;
  // A data pointer turned into the function pointer dlsym stands for; POSIX guarantees the two
  // have the same representation.
  std::memcpy(&entry, &symbol, sizeof entry);
  return {std::move(library), entry};
}

}  // namespace detail

}  // namespace gpucompiler::kernels
