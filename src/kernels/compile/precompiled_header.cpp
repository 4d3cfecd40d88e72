/*
 * Decides whether a kernel's text can take a precompiled header and, if so, makes one with the
 * host compiler. The first step reads only the text and the compiler's settings: it cuts the macro
 * head out of the kernel, appends the include and digests the inputs into a key. The second writes
 * that text into a fresh directory, compiles it there and returns the resulting bytes. Both ask
 * the compiler for the flags of `source`, so they need the same source for the key to describe the
 * bytes.
 */
#include "kernels/compile/precompiled_header.hpp"

#include <string_view>
#include <system_error>

#include "kernels/compile/host_build.hpp"
#include "kernels/elements/element_library.hpp"
#include "kernels/system/digest.hpp"
#include "kernels/system/process.hpp"
#include "kernels/system/trusted_files.hpp"

namespace gpucompiler::kernels::detail {

namespace {

constexpr std::string_view kParts = "#define GPUCOMPILER_KERNEL_PARTS 1\n";
constexpr std::string_view kUsesComplex = "#define GPUCOMPILER_KERNEL_USES_COMPLEX 1\n";

// substr clamps its count, so a text shorter than `start` compares unequal instead of throwing.
bool startsWith(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

// The position of the reference library in `text` when the lines from `from` on are the needs'
// macros and then that library; npos otherwise.
std::size_t referenceLibraryAt(std::string_view text, std::size_t from) {
  // Each pass skips one whole line. `from` may reach the end of the text, where substr gives an
  // empty view and the loop stops.
  while (startsWith(text.substr(from), "#define GPUCOMPILER_KERNEL_NEEDS_") ||
         startsWith(text.substr(from), "#define GPUCOMPILER_KERNEL_MATH_")) {
    const std::size_t end = text.find('\n', from);
    if (end == std::string_view::npos) return std::string_view::npos;
    from = end + 1;
  }
  return startsWith(text.substr(from), referenceLibrary(Target::cpp)) ? from
                                                                      : std::string_view::npos;
}

}  // namespace

std::optional<PrecompiledHeaderPlan> precompiledHeaderFor(const HostCompiler& compiler,
                                                          const KernelSource& source) {
  // Clang names its precompiled headers otherwise; a real-valued kernel parses in about as long
  // as its header would take to load.
  if (source.target != Target::cpp ||
      compiler.identity().find("Free Software Foundation") == std::string::npos)
    return std::nullopt;
  const std::string_view text = source.text;
  // The head: the lines after the kernel's first (its name) up to the parts it asks for, which
  // only the reference library's prefix has; nothing in it but macros, a pragma and a typedef.
  const std::size_t headBegin = text.find('\n');
  // The npos check must come before `headBegin + 1` is used, since npos + 1 wraps to 0.
  if (!startsWith(text, "// Kernel ") || headBegin == std::string_view::npos) return std::nullopt;
  const std::size_t parts = text.find(kParts, headBegin + 1);
  if (parts == std::string_view::npos) return std::nullopt;
  // For "// Kernel k\n#define A 1\n" followed by kParts, headBegin is 11 and parts is 24, so the
  // head is the 12 characters "#define A 1\n". It keeps its newline, which puts the appended
  // include on its own line.
  const std::string_view head = text.substr(headBegin + 1, parts - headBegin - 1);
  if (head.find(kUsesComplex) == std::string_view::npos ||
      head.find("#include") != std::string_view::npos ||
      referenceLibraryAt(text, parts + kParts.size()) == std::string_view::npos)
    return std::nullopt;

  PrecompiledHeaderPlan plan;
  plan.text = std::string(head) + "#include <complex>\n";
  // The NUL separators keep neighbouring fields apart: flags "-O", "2" and the single flag "-O2"
  // give different keys.
  std::string keyed = "precompiled header\n" + compiler.identity() + '\0' + compiler.target();
  for (const std::string& flag : compiler.flags(source)) (keyed += '\0') += flag;
  (keyed += '\0') += plan.text;
  plan.key = digest(keyed);
  return plan;
}

std::vector<char> buildPrecompiledHeader(const HostCompiler& compiler, const KernelSource& source,
                                         const PrecompiledHeaderPlan& plan) {
  const std::string input = kPrecompiledHeaderName;
  const std::string output = input + ".gch";
  std::vector<std::string> arguments = {compiler.program()};
  const std::vector<std::string> flags = compiler.flags(source);
  arguments.insert(arguments.end(), flags.begin(), flags.end());
  // GCC applies -x to the inputs after it, so `input` comes last.
  arguments.insert(arguments.end(), {"-x", "c++-header", "-o", output, input});
  // Declared outside the try so that the directory is still there when the output is read back,
  // but filled inside it so that a failed creation becomes a CompileError.
  std::optional<PrivateDirectory> work;
  ProcessResult result;
  try {
    work.emplace("gpucompiler-pch");
    writeNewFileAt(work->fd(), input, plan.text);
    result = runCompiler(compiler.program(), compiler.options(), arguments, *work);
  } catch (const std::system_error& error) {
    throw CompileError("gpucompiler::kernels::HostCompiler: the precompiled header of kernel '" +
                           source.name + "' was not made: " + error.what(),
                       "", plan.text);
  }
  if (!result.succeeded())
    throw CompileError("gpucompiler::kernels::HostCompiler: C++ compiler " + compiler.program() +
                           " failed on the precompiled header of kernel '" + source.name + "' (" +
                           result.describe() + ")",
                       result.output, plan.text);
  TrustedFile made = readTrustedFileAt(work->fd(), output);
  if (made.verdict != FileVerdict::trusted)
    throw CompileError("gpucompiler::kernels::HostCompiler: C++ compiler " + compiler.program() +
                           " left no usable precompiled header: " + describe(made.verdict),
                       "", plan.text);
  // A member is not moved implicitly on return; std::move avoids copying the bytes.
  return std::move(made.bytes);
}

}  // namespace gpucompiler::kernels::detail
