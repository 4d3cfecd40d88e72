// NvrtcCompiler with the real NVRTC, its PTX checked by ptxas. Skipped with a message where
// NVRTC or ptxas is absent.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compile_expect.hpp"
#include "compile_test_support.hpp"
#include "gpucompiler/kernels/compilers.hpp"
#include "kernels/system/process.hpp"
#include "support/expect.hpp"

namespace {

namespace gk = gpucompiler::kernels;
using compile_test::cudaSource;

// Probes by building a compiler with default options: the constructor throws CompileError when
// NVRTC cannot be loaded, and that message becomes the reason for skipping. An empty string means
// NVRTC is there. Other exceptions pass through and fail the test.
std::string nvrtcMissing() {
  try {
    gk::NvrtcCompiler compiler;
    return {};
  } catch (const gk::CompileError& error) {
    return error.what();
  }
}

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper it would end
// the helper and the test would run on. The do/while makes it a single statement that takes its
// semicolon.
#define SKIP_WITHOUT_NVRTC()                                                        \
  do {                                                                              \
    if (std::string missing = nvrtcMissing(); !missing.empty())                     \
      GTEST_SKIP() << "NVRTC is not installed, its tests are skipped: " << missing; \
  } while (false)

// Looks in $CUDA_PATH/bin, then /usr/local/cuda/bin, then asks findProgram. Callers take an empty
// result to mean that there is no ptxas.
std::string findPtxas() {
  std::vector<std::string> candidates;
  if (const char* cuda = std::getenv("CUDA_PATH"); cuda != nullptr && cuda[0] != '\0')
    candidates.push_back(std::string(cuda) + "/bin/ptxas");
  candidates.emplace_back("/usr/local/cuda/bin/ptxas");
  for (const std::string& candidate : candidates)
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  return gk::detail::findProgram("ptxas");
}

// Assembles PTX for sm_80 with ptxas; returns ptxas's output when it fails, else empty.
std::string ptxasComplaint(const std::string& ptx) {
  std::string ptxas = findPtxas();
  // An absent ptxas gives the same empty string as a successful run, so the tests ask findPtxas()
  // and skip before they rely on an empty complaint.
  if (ptxas.empty()) return {};
  gk::detail::PrivateDirectory work("nvrtc-test");
  std::filesystem::path input = work.path() / "kernel.ptx";
  gk::detail::writeNewFile(input, ptx);
  // The program's path appears twice: first as the file to run, then as argv[0] of its argument
  // vector. The cubin goes into the private directory too, so it disappears with it.
  auto result = gk::detail::runProcess(
      ptxas, {ptxas, "-arch=sm_80", input.string(), "-o", (work.path() / "kernel.cubin").string()});
  // The "\n" keeps a failure's text from being empty even if ptxas printed nothing, so a failed
  // run cannot be taken for success.
  return result.succeeded() ? std::string() : result.describe() + "\n" + result.output;
}

TEST(NvrtcCompiler, PtxForSm80PassesPtxas) {
  SKIP_WITHOUT_NVRTC();
  gk::NvrtcCompiler compiler;
  std::string ptx = compiler.ptx(cudaSource("scale_kernel"), "sm_80");
  EXPECT_NE(std::string::npos, ptx.find(".entry scale_kernel")) << ptx;
  EXPECT_NE(std::string::npos, ptx.find(".target sm_80")) << ptx;
  // NVRTC counts the terminating NUL in the PTX size it reports; a string built from that whole
  // size would carry the NUL inside its text.
  EXPECT_EQ(std::string::npos, ptx.find('\0')) << "the PTX text ends before its NUL";
  // The skip comes after the checks that need NVRTC alone, so those still run on a machine without
  // ptxas.
  if (findPtxas().empty()) GTEST_SKIP() << "ptxas not found (CUDA_PATH, /usr/local/cuda, PATH)";
  EXPECT_EQ("", ptxasComplaint(ptx));
}

TEST(NvrtcCompiler, CubinIsAnElfObject) {
  SKIP_WITHOUT_NVRTC();
  std::vector<char> cubin = gk::NvrtcCompiler().cubin(cudaSource("cubin_kernel"), "sm_80");
  // Stops the test here when the object is too short, as the comparison below reads four bytes
  // from data().
  ASSERT_GT(cubin.size(), 4U);
  // The literal is split because a hex escape takes every hex digit that follows: in one piece,
  // the E of ELF would be read as part of the escape.
  EXPECT_EQ(
      "\x7f"
      "ELF",
      std::string(cubin.data(), 4));
}

// Kernels of one element library, its text behind an include guard as the reference library's:
// one program holds every kernel once.
TEST(NvrtcCompiler, BatchCompilesSeveralSourcesAsOneProgram) {
  SKIP_WITHOUT_NVRTC();
  const std::string library =
      "#ifndef TEST_ELEMENTS\n#define TEST_ELEMENTS\n"
      "__device__ inline double twice(double v) { return 2 * v; }\n#endif\n";
  std::vector<gk::KernelSource> sources;
  // The third source equals the first in name and text. Were both put into the program,
  // batch_first would be defined twice and the compile would fail, so success shows that the
  // repeat was dropped.
  for (const char* name : {"batch_first", "batch_second", "batch_first"}) {
    gk::KernelSource source = cudaSource(name, "twice(3.0)");
    // Each text carries its own copy of the library, as a kernel that is compiled alone must. In
    // the batch the guard empties every copy after the first, so twice() is defined once.
    source.text = library + source.text;
    sources.push_back(source);
  }
  gk::NvrtcCompiler compiler;
  std::string ptx = compiler.ptx(sources, "sm_80");
  EXPECT_NE(std::string::npos, ptx.find(".entry batch_first")) << ptx;
  EXPECT_NE(std::string::npos, ptx.find(".entry batch_second")) << ptx;
  std::vector<char> cubin = compiler.cubin(sources, "sm_80");
  EXPECT_EQ(
      "\x7f"
      "ELF",
      std::string(cubin.data(), 4));
  // The vector type is spelled out to choose the overload for several sources; bare braces could
  // also stand for an empty KernelSource.
  test_support::expectInvalidArgument(
      [&] { compiler.ptx(std::vector<gk::KernelSource>{}, "sm_80"); }, "no sources");
  if (findPtxas().empty()) GTEST_SKIP() << "ptxas not found (CUDA_PATH, /usr/local/cuda, PATH)";
  EXPECT_EQ("", ptxasComplaint(ptx));
}

// Kernels of writeKernel, alone and two in one program with the reference element library in
// each text.
TEST(NvrtcCompiler, KernelsOfWriteKernelPassPtxas) {
  SKIP_WITHOUT_NVRTC();
  gk::NvrtcCompiler compiler;
  gk::KernelSource fused = compile_test::fusedKernel(gk::Target::cuda).source;
  std::string ptx = compiler.ptx(fused, "sm_80");
  EXPECT_NE(std::string::npos, ptx.find(".entry " + fused.name)) << ptx;

  namespace gc = gpucompiler;
  auto x = gc::Data::build(gc::hvSingle, gc::hvReal, true);
  // A real x and a real literal feed a complex times, so the inputs do not have the operation's
  // type until normalizeAll has inserted the conversions.
  auto r = gc::Closure::build({"times", gc::hvSingle, gc::hvComplex}, {x, gc::Literal::build(2)},
                              gc::hvSingle, gc::hvComplex, true);
  gk::normalizeAll({r});
  gk::KernelSource complex = gk::writeKernel(gc::SimpleFunction(r), gk::Target::cuda);
  // Tests that two generated kernels can share a program although each text brings the reference
  // library along. The PTX of the first alone is kept in ptx, and ptxas judges both results below.
  std::string both = compiler.ptx({fused, complex}, "sm_80");
  EXPECT_NE(std::string::npos, both.find(".entry " + fused.name));
  EXPECT_NE(std::string::npos, both.find(".entry " + complex.name));
  if (findPtxas().empty()) GTEST_SKIP() << "ptxas not found (CUDA_PATH, /usr/local/cuda, PATH)";
  EXPECT_EQ("", ptxasComplaint(ptx));
  EXPECT_EQ("", ptxasComplaint(both));
}

TEST(NvrtcCompiler, FailingCompileCarriesTheLogAndTheSource) {
  SKIP_WITHOUT_NVRTC();
  // The undeclared name goes into the kernel's source, so finding it in the log shows that the log
  // is the compiler's own diagnosis of this text.
  gk::KernelSource source = cudaSource("broken_cuda_kernel", "undeclared_cuda_name");
  try {
    gk::NvrtcCompiler().ptx(source, "sm_80");
    FAIL() << "the compile succeeded";
  } catch (const gk::CompileError& error) {
    EXPECT_NE(std::string::npos, error.log().find("undeclared_cuda_name")) << error.log();
    EXPECT_NE(std::string::npos, std::string(error.what()).find("broken_cuda_kernel"))
        << error.what();
    EXPECT_EQ(source.text, error.source());
  }
}

TEST(NvrtcCompiler, ArchitecturesAndFlags) {
  SKIP_WITHOUT_NVRTC();
  // The first member is the library search path, left empty here, and the second holds extra
  // flags, which flags() puts after its own.
  gk::NvrtcCompiler compiler({{}, {"--use_fast_math"}});
  struct Case {
    const char* arch;
    bool cubin;
    const char* expected;
  };
  // PTX is built for a virtual architecture and a CUBIN for a real one, so the prefix follows the
  // output and not the caller's spelling: sm_80 becomes compute_80 for PTX, and compute_75 becomes
  // sm_75 for a CUBIN. The letter ending sm_90a is kept.
  const Case cases[] = {
      {"sm_80", false, "--gpu-architecture=compute_80"},
      {"compute_80", false, "--gpu-architecture=compute_80"},
      {"sm_80", true, "--gpu-architecture=sm_80"},
      {"compute_75", true, "--gpu-architecture=sm_75"},
      {"sm_90a", true, "--gpu-architecture=sm_90a"},
  };
  for (const Case& c : cases)
    EXPECT_EQ((std::vector<std::string>{c.expected, "-std=c++17", "--use_fast_math"}),
              compiler.flags(c.arch, c.cubin))
        << c.arch;
  // In turn: empty, no prefix, no number, a letter between digits, text after the number, and a
  // foreign prefix. The message must quote the argument as it was given.
  for (const std::string bad : {"", "80", "sm_", "sm_8x0", "sm_80 -I/tmp", "gfx90a"}) {
    SCOPED_TRACE(bad);
    test_support::expectInvalidArgument([&] { compiler.flags(bad, false); },
                                        "arch '" + bad + "' is not of the form sm_80");
  }
  // The architecture is valid here, so the refusal can come only from the source, which was
  // written for another target.
  test_support::expectInvalidArgument([&] { compiler.ptx(compile_test::affineKernel(), "sm_80"); },
                                      "not a CUDA kernel");
  EXPECT_NE(std::string::npos, compiler.identity().find("nvrtc ")) << compiler.identity();
}

TEST(NvrtcCompiler, DefaultSearchPathStartsWithTheToolkit) {
  std::vector<std::filesystem::path> path = gk::NvrtcCompiler::defaultSearchPath();
  const char* cuda = std::getenv("CUDA_PATH");
  // Index at which /usr/local/cuda is expected: 0 without CUDA_PATH, or 1 when the variable's own
  // lib64 directory comes first.
  std::size_t at = 0;
  if (cuda != nullptr && cuda[0] != '\0') {
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(std::filesystem::path(cuda) / "lib64", path[0]);
    at = 1;
  }
  ASSERT_GT(path.size(), at);
  EXPECT_EQ(std::filesystem::path("/usr/local/cuda/lib64"), path[at]);
}

// The message of the failed load of NVRTC from `directory`.
std::string loadFailure(const std::filesystem::path& directory) {
  // Checks that available() and the constructor agree on the same directory. The function returns
  // a string, so it uses ADD_FAILURE and an explicit return: FAIL and the ASSERT macros work only
  // in functions returning void.
  EXPECT_FALSE(gk::NvrtcCompiler::available({directory}));
  try {
    gk::NvrtcCompiler compiler({{directory}, {}});
    ADD_FAILURE() << "loaded NVRTC from " << directory;
    return {};
  } catch (const gk::CompileError& error) {
    return error.what();
  }
}

// A library path without NVRTC, and one whose files are not NVRTC or may not be loaded.
TEST(NvrtcCompiler, UnavailableWhereTheSearchPathHoldsNoNvrtc) {
  // Needs no installed NVRTC, hence no skip: the search path is replaced by directories made here.
  // The message must list each library name that was tried, with its full path.
  gk::detail::PrivateDirectory empty("nvrtc-empty");
  std::string what = loadFailure(empty.path());
  for (const char* name :
       {"libnvrtc.so.13: not found", "libnvrtc.so.12: not found", "libnvrtc.so: not found"})
    EXPECT_NE(std::string::npos, what.find((empty.path() / name).string())) << what;

  gk::detail::PrivateDirectory bad("nvrtc-bad");
  gk::detail::writeNewFile(bad.path() / "libnvrtc.so.13", "not a shared object");
  // The chmod below sets the group's write bit explicitly, since the mode of a newly created file
  // also depends on the umask. This file must be refused for its permissions, the .13 file for its
  // content.
  gk::detail::writeNewFile(bad.path() / "libnvrtc.so.12", "not a shared object either");
  ::chmod((bad.path() / "libnvrtc.so.12").c_str(), 0664);
  what = loadFailure(bad.path());
  EXPECT_NE(std::string::npos,
            what.find((bad.path() / "libnvrtc.so.12").string() + ": writable by group or others"))
      << what;
  // The loader's own complaint about the file that is no shared object.
  EXPECT_NE(std::string::npos, what.find((bad.path() / "libnvrtc.so.13").string() + ": ")) << what;
  // A file that exists but does not load must not be reported as missing, which would hide the
  // real cause.
  EXPECT_EQ(std::string::npos, what.find("libnvrtc.so.13: not found")) << what;
}

// Only an absolute $CUDA_PATH is searched: a relative one names the working directory.
TEST(NvrtcCompiler, RelativeCudaPathIsSkipped) {
  struct Case {
    const char* cudaPath;
    const char* first;
  };
  // The null row stands for an unset variable. Relative, empty and unset values must all give the
  // same first entry, the default toolkit directory.
  const Case cases[] = {
      {"/opt/cuda", "/opt/cuda/lib64"},    {"rel", "/usr/local/cuda/lib64"},
      {"./cuda", "/usr/local/cuda/lib64"}, {"", "/usr/local/cuda/lib64"},
      {nullptr, "/usr/local/cuda/lib64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cudaPath != nullptr ? c.cudaPath : "(unset)");
    compile_test::Environment cuda({{"CUDA_PATH", c.cudaPath}});
    std::vector<std::filesystem::path> path = gk::NvrtcCompiler::defaultSearchPath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(std::filesystem::path(c.first), path[0]);
    // The first entry alone would not show that a relative directory was dropped, since it could
    // have been moved further down the list.
    for (const std::filesystem::path& directory : path)
      EXPECT_TRUE(directory.is_absolute()) << directory;
  }
}

// Entry names that are no C identifiers are refused before NVRTC sees the source, alone or in a
// batch, for PTX and CUBIN.
TEST(NvrtcCompiler, RefusesEntryNamesThatAreNotCIdentifiers) {
  SKIP_WITHOUT_NVRTC();
  gk::NvrtcCompiler compiler;
  struct Case {
    std::string name;
    std::string expected;
  };
  // The last name is built with its length, 3, because a plain literal would end at the NUL and
  // leave "k", a valid identifier. The message shows the NUL as \x00, since what() is a C string
  // and a raw NUL would cut it short.
  const Case cases[] = {
      {"", "gpucompiler::kernels::NvrtcCompiler: the kernel has no name"},
      {"../../tmp/x",
       "gpucompiler::kernels::NvrtcCompiler: kernel '../../tmp/x': the name is not a C identifier"},
      {"$(id)",
       "gpucompiler::kernels::NvrtcCompiler: kernel '$(id)': the name is not a C identifier"},
      {"two words", "kernel 'two words': the name is not a C identifier"},
      {"1kernel", "kernel '1kernel': the name is not a C identifier"},
      {std::string("k\0x", 3), "kernel 'k\\x00x': the name is not a C identifier"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The text stays that of a proper kernel and just the name changes, so the name is what gets
    // refused.
    gk::KernelSource source = cudaSource("named_kernel");
    source.name = c.name;
    test_support::expectInvalidArgument([&] { compiler.ptx(source, "sm_80"); }, c.expected);
    test_support::expectInvalidArgument([&] { compiler.cubin(source, "sm_80"); }, c.expected);
    // The bad name comes second, so a check of the first source alone would miss it.
    const std::vector<gk::KernelSource> batch = {cudaSource("good_kernel"), source};
    test_support::expectInvalidArgument([&] { compiler.ptx(batch, "sm_80"); }, c.expected);
    test_support::expectInvalidArgument([&] { compiler.cubin(batch, "sm_80"); }, c.expected);
  }
}

// NVRTC cannot be stopped once it runs: a text above the limit is refused before it starts.
// NVRTC cannot be stopped: the hook is asked before the compile and when it returns, and true
// either time throws CompileCancelled, for one source and for several.
TEST(NvrtcCompiler, CancelHookIsAskedBeforeAndAfterTheCompile) {
  SKIP_WITHOUT_NVRTC();
  struct Case {
    int falseAnswers;  // before the hook says true
    bool cancelled;
  };
  const gk::KernelSource source = cudaSource("cancelled_cuda_kernel");
  for (const Case& c : {Case{0, true}, Case{1, true}, Case{2, false}}) {
    SCOPED_TRACE(c.falseAnswers);
    int asked = 0;
    gk::NvrtcOptions options;
    // Answers false falseAnswers times, then true. With 0 the first question, before the compile,
    // cancels; with 1 the second, after it, does; with 2 both answers are false and the PTX is
    // returned.
    options.cancelled = [&] { return asked++ >= c.falseAnswers; };
    const gk::NvrtcCompiler compiler(options);
    if (c.cancelled) {
      EXPECT_EQ(
          "gpucompiler::kernels::NvrtcCompiler: the compile of kernel 'cancelled_cuda_kernel' was "
          "cancelled (NvrtcOptions::cancelled)",
          compile_test::cancelledErrorOf([&] { compiler.ptx(source, "sm_80"); }));
      // The hook is not asked again once it has said true: one question for 0 false answers, two
      // for 1.
      EXPECT_EQ(c.falseAnswers + 1, asked);
      // The hook captures the counter by reference, so resetting it gives the batch compile the
      // same sequence of answers.
      asked = 0;
      EXPECT_NE(std::string::npos, compile_test::cancelledErrorOf([&] {
                                     compiler.cubin({source, cudaSource("second")}, "sm_80");
                                   }).find("the compile of 2 kernels was cancelled"));
    } else {
      EXPECT_NE(std::string::npos,
                compiler.ptx(source, "sm_80").find(".entry cancelled_cuda_kernel"));
      EXPECT_EQ(2, asked);
    }
  }
}

TEST(NvrtcCompiler, SourcesAboveTheSizeLimitAreRefusedBeforeCompiling) {
  SKIP_WITHOUT_NVRTC();
  const gk::KernelSource source = cudaSource("sized_cuda_kernel");
  const std::size_t size = source.text.size();
  // One byte under the text's size is refused, the exact size is accepted, and 0 means no limit.
  for (std::size_t limit : {size - 1, size, std::size_t{0}}) {
    SCOPED_TRACE(limit);
    gk::NvrtcOptions options;
    options.maxSourceBytes = limit;
    gk::NvrtcCompiler compiler(options);
    if (limit != 0 && limit < size) {
      EXPECT_NE(std::string::npos,
                compile_test::compileErrorOf([&] { compiler.ptx(source, "sm_80"); })
                    .find("gpucompiler::kernels::NvrtcCompiler: kernel 'sized_cuda_kernel' is " +
                          std::to_string(size) + " bytes of text, above the limit of " +
                          std::to_string(limit) +
                          " bytes (NvrtcOptions::maxSourceBytes); it was not compiled"));
      EXPECT_NE(std::string::npos, compile_test::compileErrorOf([&] {
                                     compiler.cubin({source}, "sm_80");
                                   }).find("above the limit"));
    } else {
      EXPECT_NE(std::string::npos, compiler.ptx(source, "sm_80").find(".entry sized_cuda_kernel"));
    }
  }
  // The default limit is 2 << 20 = 2097152 bytes, or 2 MiB.
  EXPECT_EQ(std::size_t{2} << 20U, gk::NvrtcOptions().maxSourceBytes);
}

}  // namespace
