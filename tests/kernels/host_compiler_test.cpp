// HostCompiler and CompiledKernel with the system's real C++ compiler.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "compile_expect.hpp"
#include "compile_test_support.hpp"
#include "gpucompiler/gpucompiler.hpp"
#include "gpucompiler/kernels/compilers.hpp"
#include "kernels/system/process.hpp"
#include "support/expect.hpp"

namespace {

namespace gk = gpucompiler::kernels;
namespace fs = std::filesystem;
using compile_test::affineKernel;
using compile_test::affineMismatches;
using compile_test::compileErrorOf;
using compile_test::Environment;
using compile_test::hostSource;
using compile_test::writeProgram;
using namespace std::chrono_literals;

std::string readText(const std::filesystem::path& path) {
  std::ifstream stream(path);
  std::stringstream text;
  text << stream.rdbuf();
  return text.str();
}

TEST(HostCompiler, CompiledKernelComputesEveryElementOfEveryRange) {
  gk::HostCompiler compiler;
  gk::CompiledKernel kernel = compiler.compile(affineKernel());
  ASSERT_TRUE(kernel);
  EXPECT_EQ(0U, affineMismatches(kernel));

  // The entry runs [begin, end) only: three ranges fill the whole, and nothing else is touched.
  std::vector<double> x = {1, 2, 3, 4, 5, 6, 7};
  std::vector<double> y = {0.5, -1, 2, 8, 0, -3, 10};
  std::vector<double> z(x.size() + 1, 99.0);
  void* outputs[] = {z.data()};
  const void* inputs[] = {x.data(), y.data()};
  kernel.entry()(0, 2, outputs, inputs);
  EXPECT_EQ((std::vector<double>{2.5, 0, 99, 99, 99, 99, 99, 99}), z);
  kernel.entry()(2, 5, outputs, inputs);
  kernel.entry()(5, 7, outputs, inputs);
  EXPECT_EQ((std::vector<double>{2.5, 0, 8, 34, 2, -16, 72, 99}), z);
}

// A kernel of writeKernel, with and without OpenMP, against the rule computed here.
TEST(HostCompiler, FusedKernelOfWriteKernelComputesExpTimesPlus) {
  gk::HostCompiler compiler;
  for (bool openmp : {false, true}) {
    compile_test::FusedKernel fused = compile_test::fusedKernel(gk::Target::cpp, openmp);
    const gk::CompiledKernel kernel = compiler.compile(fused.source);
    EXPECT_EQ(0U, compile_test::fusedMismatches(fused, kernel))
        << (openmp ? "with OpenMP" : "without OpenMP");
    // An empty range, called directly, reads none of the pointer arrays.
    for (const auto& [begin, end] : {std::pair<std::size_t, std::size_t>{0, 0}, {3, 3}, {5, 2}}) {
      kernel.entry()(begin, end, nullptr, nullptr);
    }
  }
}

TEST(HostCompiler, CopiesKeepTheObjectLoaded) {
  gk::CompiledKernel copy;
  EXPECT_FALSE(copy);
  EXPECT_THROW(copy.run(1, nullptr, nullptr), std::logic_error);
  {
    gk::HostCompiler compiler;
    gk::CompiledKernel kernel = compiler.compile(affineKernel());
    copy = kernel;
  }
  ASSERT_TRUE(copy);
  EXPECT_EQ(0U, affineMismatches(copy));
}

// A run of no elements calls nothing, so a host may pass no buffers at all: the entries of
// writeKernel read the pointers of outputs and inputs before their loop.
TEST(HostCompiler, RunOfNoElementsTouchesNoBuffer) {
  gk::HostCompiler compiler;
  for (const gk::KernelSource& source :
       {affineKernel(), compile_test::fusedKernel(gk::Target::cpp).source}) {
    gk::CompiledKernel kernel = compiler.compile(source);
    EXPECT_NO_THROW(kernel.run(0, nullptr, nullptr));
  }
}

TEST(HostCompiler, OpenMpKernelRunsOnSeveralThreads) {
  gk::KernelSource source =
      hostSource("openmp_kernel",
                 "  double* z = static_cast<double*>(outputs[0]);\n"
                 "  int* threads = static_cast<int*>(outputs[1]);\n"
                 "  const double* x = static_cast<const double*>(inputs[0]);\n"
                 "  const double* y = static_cast<const double*>(inputs[1]);\n"
                 "#pragma omp parallel for simd\n"
                 "  for (__SIZE_TYPE__ i = begin; i < end; ++i) z[i] = x[i] * y[i] + 2;\n"
                 "  threads[1] = omp_get_max_threads();\n"
                 "#pragma omp parallel\n"
                 "  {\n"
                 "#pragma omp master\n"
                 "    threads[0] = omp_get_num_threads();\n"
                 "  }\n",
                 true);
  source.text =
      "extern \"C\" int omp_get_num_threads(void);\n"
      "extern \"C\" int omp_get_max_threads(void);\n" +
      source.text;
  gk::HostCompiler compiler;
  gk::CompiledKernel kernel;
  try {
    kernel = compiler.compile(source);
  } catch (const gk::CompileError& error) {
    if (error.log().find("omp") != std::string::npos)
      GTEST_SKIP() << "the C++ compiler cannot build OpenMP code: " << error.what();
    throw;
  }
  const std::size_t n = 100000;
  std::vector<double> x(n, 1.5);
  std::vector<double> y(n);
  for (std::size_t i = 0; i < n; ++i) y[i] = static_cast<double>(i);
  std::vector<double> z(n, 0.0);
  int threads[2] = {0, 0};  // the team's size, then the default team OpenMP offers
  void* outputs[] = {z.data(), threads};
  const void* inputs[] = {x.data(), y.data()};
  kernel.run(n, outputs, inputs);
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (z[i] != 1.5 * static_cast<double>(i) + 2) ++wrong;
  EXPECT_EQ(0U, wrong);
  // The process may use fewer processors than the machine has (an affinity mask).
  if (threads[1] > 1)
    EXPECT_GT(threads[0], 1);
  else
    EXPECT_GE(threads[0], 1);
}

// A kernel of KernelOptions::openmp runs in chunks of the size it tells, each chunk on one
// thread: a host library's plus tells each element the thread that computed it. Below one chunk
// the calling thread runs it all; over many the team's threads take some.
TEST(HostCompiler, OpenMpKernelRunsItsChunksOnTheTeam) {
  using namespace gpucompiler;
  auto x = Data::build(hvDouble, hvReal, true);
  auto z = Closure::build(Operation("plus", hvDouble, hvReal), std::vector<Input>{x, x}, hvDouble,
                          hvReal, true);
  gk::KernelOptions options;
  options.openmp = true;
  options.elementLibrary =
      "namespace gpucompiler_elements {\ntemplate <class A, class B>\n"
      "double plus(A, B) {\n  static thread_local char tag;\n"
      "  return static_cast<double>(reinterpret_cast<decltype(sizeof 0)>(&tag));\n}\n}\n";
  const gk::CompiledKernel kernel =
      gk::HostCompiler().compile(gk::writeKernel(SimpleFunction(z), gk::Target::cpp, options));
  const std::size_t chunk = kernel.chunkElements();
  ASSERT_EQ(16384U, chunk);
  const auto run = [&kernel](std::size_t n) {
    std::vector<double> in(n, 1.0), out(n, 0.0);
    void* outputs[] = {out.data()};
    const void* inputs[] = {in.data()};
    kernel.run(n, outputs, inputs);
    return out;
  };
  const double caller = run(1)[0];
  const std::vector<double> small = run(chunk);
  EXPECT_EQ(chunk, static_cast<std::size_t>(std::count(small.begin(), small.end(), caller)));
  const std::size_t n = 40 * chunk + 5;
  std::set<double> threads;
  for (int attempt = 0; attempt < 200 && threads.size() < 2; ++attempt) {
    const std::vector<double> out = run(n);
    for (std::size_t begin = 0; begin < n; begin += chunk) {
      const std::size_t end = std::min(n, begin + chunk);
      const auto same = static_cast<std::size_t>(
          std::count(out.begin() + static_cast<std::ptrdiff_t>(begin),
                     out.begin() + static_cast<std::ptrdiff_t>(end), out[begin]));
      ASSERT_EQ(end - begin, same) << "the chunk from " << begin << " ran on several threads";
      threads.insert(out[begin]);
    }
  }
  if (std::thread::hardware_concurrency() > 1) {
    EXPECT_GE(threads.size(), 2U);
  }
}

// Compiled for this machine, vectorised, complex products and quotients still round every product
// before the sum: (1 + 2^-30)^2 - 1 is 2^-29 when the square is rounded, 2^-29 + 2^-60 when it is
// fused with the subtraction; (1 - 2.5i) / (1 - 2.5i) is exactly 1.
TEST(HostCompiler, ComplexArithmeticRoundsEveryProduct) {
  using namespace gpucompiler;
  const double a = 1 + std::ldexp(1.0, -30);
  struct Case {
    const char* op;
    std::complex<double> x, y, expected;
  };
  const Case cases[] = {
      {"times", {a, 1}, {a, 1}, {std::ldexp(1.0, -29), 2 * a}},
      {"rdivide", {1, -2.5}, {1, -2.5}, {1, 0}},
  };
  for (const Case& c : cases) {
    auto x = Data::build(hvDouble, hvComplex, true), y = Data::build(hvDouble, hvComplex, true);
    auto z = Closure::build(Operation(c.op, hvDouble, hvComplex), std::vector<Input>{x, y},
                            hvDouble, hvComplex, true);
    const gk::CompiledKernel kernel =
        gk::HostCompiler().compile(gk::writeKernel(SimpleFunction(z), gk::Target::cpp));
    const std::size_t n = 100;  // the vector loop's elements and the ones left over
    std::vector<std::complex<double>> xs(n, c.x), ys(n, c.y), zs(n);
    void* outputs[] = {zs.data()};
    const void* inputs[] = {xs.data(), ys.data()};
    kernel.run(n, outputs, inputs);
    EXPECT_EQ(n, static_cast<std::size_t>(std::count(zs.begin(), zs.end(), c.expected))) << c.op;
  }
}

// What the compile of a kernel was, as the kernel itself sees it: z[0] whether char is signed,
// z[1] whether OpenMP is on, z[2] whether the vector math library is declared, z[3] OFFSET (0 when
// undefined), z[4] __cplusplus, z[5] whether the code is optimised.
gk::KernelSource compileFactsKernel(bool openmp) {
  return hostSource("compile_facts",
                    "  double* z = static_cast<double*>(outputs[0]);\n"
                    "  if (begin != 0 || end < 6) return;\n"
                    "  for (int k = 0; k < 6; ++k) z[k] = 0;\n"
                    "  const char minusOne = static_cast<char>(-1);\n"
                    "  z[0] = minusOne < 0 ? 1 : 0;\n"
                    "#ifdef _OPENMP\n  z[1] = 1;\n#endif\n"
                    "#ifdef GPUCOMPILER_EL_VECTOR_MATH\n  z[2] = 1;\n#endif\n"
                    "#ifdef OFFSET\n  z[3] = OFFSET;\n#endif\n"
                    "  z[4] = static_cast<double>(__cplusplus);\n"
                    "#ifdef __OPTIMIZE__\n  z[5] = 1;\n#endif\n",
                    openmp);
}

// The library's flags make the kernels' language (C++17, optimised, char signed, the vector math
// library declared where it is found), OpenMP comes only with source.openmp, and the caller's
// extra flags come last, so that they override the library's: -O0 and -funsigned-char win over
// -O2 and -fsigned-char.
TEST(HostCompiler, FlagsAreTheLibrarysThenOpenMpThenTheCallers) {
  const std::vector<std::string> extra = {"-O0", "-funsigned-char", "-DOFFSET=5"};
  gk::HostCompilerOptions portable;
  portable.portable = true;
  const double vectorMath = gk::HostCompiler::vectorMathLibrary().empty() ? 0 : 1;
  struct Case {
    const char* what;
    gk::HostCompilerOptions options;
    bool openmp;
    std::vector<double> facts;  // as compileFactsKernel writes them
  };
  const std::vector<Case> cases = {
      {"the library's", {}, false, {1, 0, vectorMath, 0, 201703, 1}},
      {"with OpenMP", {}, true, {1, 1, vectorMath, 0, 201703, 1}},
      {"the caller's last", {"", extra}, false, {0, 0, vectorMath, 5, 201703, 0}},
      {"OpenMP, then the caller's", {"", extra}, true, {0, 1, vectorMath, 5, 201703, 0}},
      {"portable", portable, false, {1, 0, vectorMath, 0, 201703, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const gk::HostCompiler compiler(c.options);
    gk::CompiledKernel kernel;
    try {
      kernel = compiler.compile(compileFactsKernel(c.openmp));
    } catch (const gk::CompileError& error) {
      if (c.openmp && error.log().find("omp") != std::string::npos)
        GTEST_SKIP() << "the C++ compiler cannot build OpenMP code: " << error.what();
      throw;
    }
    std::vector<double> facts(6, -1.0);
    void* outputs[] = {facts.data()};
    kernel.run(facts.size(), outputs, nullptr);
    EXPECT_EQ(c.facts, facts);
  }

  // The same order in the list: OpenMP's flag right before the caller's, which end it, and
  // portable code the native list without -march=native.
  const gk::HostCompiler compiler({"", extra});
  gk::KernelSource plain = affineKernel();
  gk::KernelSource parallel = plain;
  parallel.openmp = true;
  std::vector<std::string> library = gk::HostCompiler().flags(plain);
  std::vector<std::string> expected = library;
  expected.insert(expected.end(), extra.begin(), extra.end());
  EXPECT_EQ(expected, compiler.flags(plain));
  expected.insert(expected.end() - static_cast<std::ptrdiff_t>(extra.size()), "-fopenmp");
  EXPECT_EQ(expected, compiler.flags(parallel));
  EXPECT_EQ(1, std::count(library.begin(), library.end(), "-march=native"));
  library.erase(std::find(library.begin(), library.end(), "-march=native"));
  EXPECT_EQ(library, gk::HostCompiler(portable).flags(plain));
}

// Where the packages are installed, the vector math library is found at its trusted path.
TEST(HostCompiler, VectorMathLibraryIsFoundWhereInstalled) {
  const std::filesystem::path installed = "/usr/lib/x86_64-linux-gnu/libsleef.so.3";
  if (!std::filesystem::exists(installed))
    GTEST_SKIP() << installed << " is not installed (libsleef-dev, scripts/packages.sh)";
  EXPECT_EQ(std::filesystem::canonical(installed).string(), gk::HostCompiler().vectorMathLibrary());
}

// The target is what -march=native resolves to on this machine, never the word native, and
// portable code resolves to another one.
TEST(HostCompiler, TargetIsWhatTheCompilerResolvesTheFlagsTo) {
  gk::HostCompilerOptions portable;
  portable.portable = true;
  const std::string native = gk::HostCompiler().target();
  EXPECT_NE(std::string::npos, native.find("-march=")) << native;
  EXPECT_EQ(std::string::npos, native.find("native")) << native;
  EXPECT_NE(native, gk::HostCompiler(portable).target());
  // The same compiler and flags give the same text every time.
  EXPECT_EQ(native, gk::HostCompiler().target());
}

// A compiler wrapper that records its arguments and the mode of its output's directory, then runs
// the real compiler. Arguments that a shell would act on reach the compiler as text.
TEST(HostCompiler, RunsTheCompilerWithAnArgumentVectorInAPrivateDirectory) {
  gk::detail::PrivateDirectory scratch("host-compiler-test");
  std::filesystem::path wrapper = scratch.path() / "wrapped-c++";
  std::filesystem::path record = scratch.path() / "record";
  std::filesystem::path marker = scratch.path() / "shell-ran";
  {
    std::ofstream script(wrapper);
    script << "#!/bin/sh\n"
           << "case \" $* \" in *' -### '*) exec '" << gk::HostCompiler().program()
           << "' \"$@\";; esac\n"
           << "printf '%s\\n' \"$@\" > '" << record.string() << "'\n"
           << "prev=\nfor a; do [ \"$prev\" = -o ] && stat -c %a \"$(dirname \"$a\")\" >> '"
           << record.string() << ".mode'; prev=$a; done\n"
           << "exec '" << gk::HostCompiler().program() << "' \"$@\"\n";
  }
  ::chmod(wrapper.c_str(), 0700);
  std::filesystem::path temporary = scratch.path() / "tmp";
  std::filesystem::create_directory(temporary);

  const std::string hostile =
      "-DSHELL_TEXT=\"$(touch " + marker.string() + ")\";touch " + marker.string();
  gk::HostCompiler compiler({wrapper.string(), {hostile}});
  EXPECT_EQ(wrapper.string(), compiler.program());
  gk::CompiledKernel kernel;
  {
    compile_test::Environment tmpdir({{"TMPDIR", temporary.c_str()}});
    kernel = compiler.compile(affineKernel("argv_kernel"));
  }
  EXPECT_EQ(0U, affineMismatches(kernel));
  EXPECT_FALSE(std::filesystem::exists(marker)) << "an argument was run by a shell";

  std::string arguments = readText(record);
  EXPECT_NE(std::string::npos, arguments.find("\n" + hostile + "\n")) << arguments;
  std::string libraryThenCaller;
  for (const std::string& flag : gk::HostCompiler().flags(affineKernel()))
    libraryThenCaller += flag + "\n";
  EXPECT_NE(std::string::npos, arguments.find(libraryThenCaller + hostile + "\n"))
      << "the caller's flags come after the library's:\n"
      << arguments;
  EXPECT_EQ("700\n", readText(record.string() + ".mode"));
  // The private directory is gone once the kernel is loaded.
  EXPECT_TRUE(std::filesystem::is_empty(temporary));
}

// The private directories go to $TMPDIR unless another user could swap them there.
TEST(HostCompiler, PrivateDirectoriesAvoidATemporaryDirectoryOthersCanRenameIn) {
  gk::detail::PrivateDirectory scratch("host-compiler-test");
  struct Case {
    const char* name;
    std::filesystem::perms mode;
    bool used;
  };
  using std::filesystem::perms;
  const Case cases[] = {
      {"private", perms::owner_all, true},
      {"sticky", perms::all | perms::sticky_bit, true},
      {"open", perms::all, false},
      {"group", perms::owner_all | perms::group_all, false},
  };
  for (const Case& c : cases) {
    std::filesystem::path root = scratch.path() / c.name;
    std::filesystem::create_directory(root);
    std::filesystem::permissions(root, c.mode);
    compile_test::Environment tmpdir({{"TMPDIR", root.c_str()}});
    gk::detail::PrivateDirectory made("probe");
    EXPECT_EQ(c.used ? root : std::filesystem::path("/tmp"), made.path().parent_path()) << c.name;
    struct stat status {};
    ASSERT_EQ(0, ::stat(made.path().c_str(), &status));
    EXPECT_EQ(0700U, status.st_mode & 07777U);
  }
}

TEST(HostCompiler, ExtraFlagsReachTheCompiler) {
  gk::HostCompiler compiler({"", {"-DOFFSET=5"}});
  EXPECT_EQ(0U, affineMismatches(compiler.compile(affineKernel("offset_kernel")), 5));
}

TEST(HostCompiler, FailingCompileCarriesTheCompilersOutputAndTheSource) {
  gk::KernelSource source = hostSource("broken_kernel", "  undeclared_name_in_kernel = 1;\n");
  gk::HostCompiler compiler;
  try {
    compiler.compile(source);
    FAIL() << "the compile succeeded";
  } catch (const gk::CompileError& error) {
    std::string what = error.what();
    EXPECT_NE(std::string::npos, what.find(compiler.program())) << what;
    EXPECT_NE(std::string::npos, what.find("broken_kernel")) << what;
    EXPECT_NE(std::string::npos, what.find("undeclared_name_in_kernel")) << what;
    EXPECT_NE(std::string::npos, error.log().find("undeclared_name_in_kernel")) << error.log();
    EXPECT_NE(std::string::npos, error.log().find("error")) << error.log();
    EXPECT_EQ(source.text, error.source());
  }
}

TEST(HostCompiler, MissingEntryIsACompileError) {
  gk::KernelSource source = affineKernel("present_kernel");
  source.name = "absent_kernel";
  try {
    gk::HostCompiler().compile(source);
    FAIL() << "loaded a kernel that is not there";
  } catch (const gk::CompileError& error) {
    EXPECT_NE(std::string::npos, std::string(error.what()).find("absent_kernel")) << error.what();
  }
}

// A name is looked up in the loaded object alone: a function of a library the object depends on
// (through the math library, which exp needs, the C library's abort, exit or malloc) is never
// taken for the entry and called.
TEST(HostCompiler, EntryMustBeDefinedInTheCompiledObject) {
  gk::HostCompiler compiler;
  for (const char* name : {"abort", "exit", "malloc", "exp"}) {
    SCOPED_TRACE(name);
    gk::KernelSource source = compile_test::fusedKernel(gk::Target::cpp).source;
    source.name = name;
    try {
      gk::CompiledKernel kernel = compiler.compile(source);
      ADD_FAILURE() << "loaded " << name << " as the kernel";
    } catch (const gk::CompileError& error) {
      EXPECT_NE(std::string::npos, std::string(error.what()).find(std::string("kernel '") + name))
          << error.what();
      EXPECT_NE(std::string::npos, std::string(error.what()).find("not defined in the compiled"))
          << error.what();
    }
  }
}

TEST(HostCompiler, MissingCompilerSaysWhichProgramItLookedFor) {
  struct Case {
    const char* option;
    const char* cxx;
    const char* expected;  // in what()
  };
  const Case cases[] = {
      {"gpucompiler-no-such-compiler", nullptr, "'gpucompiler-no-such-compiler'"},
      {"/nonexistent/bin/c++", nullptr, "'/nonexistent/bin/c++'"},
      {"", "gpucompiler-no-such-cxx", "'gpucompiler-no-such-cxx' ($CXX)"},
  };
  for (const Case& c : cases) {
    compile_test::Environment cxx({{"CXX", c.cxx}});
    try {
      gk::HostCompiler compiler({c.option, {}});
      ADD_FAILURE() << "found " << compiler.program() << " for " << c.option;
    } catch (const gk::CompileError& error) {
      EXPECT_NE(std::string::npos, std::string(error.what()).find(c.expected)) << error.what();
    }
  }
}

TEST(HostCompiler, CxxChoosesTheCompilerAndIdentityNamesIt) {
  std::string program = gk::HostCompiler().program();
  compile_test::Environment cxx({{"CXX", program.c_str()}});
  gk::HostCompiler compiler;
  EXPECT_EQ(program, compiler.program());
  std::string resolved = std::filesystem::canonical(program).string();
  ASSERT_EQ(0U, compiler.identity().rfind(resolved + "\n", 0)) << compiler.identity();
  EXPECT_GT(compiler.identity().size(), resolved.size() + 2) << "no --version text";
}

TEST(HostCompiler, RejectsSourcesItCannotCompile) {
  gk::KernelSource cuda = compile_test::cudaSource("cuda_kernel");
  gk::HostCompiler compiler;
  test_support::expectInvalidArgument([&] { compiler.compile(cuda); },
                                      "kernel 'cuda_kernel' is not a C++ kernel");
  for (const compile_test::InvalidName& c : compile_test::invalidNames()) {
    SCOPED_TRACE(c.name);
    gk::KernelSource named = affineKernel();
    named.name = c.name;
    test_support::expectInvalidArgument([&] { compiler.compile(named); }, c.expected);
  }
}

// Runs in another working directory for the life of the object.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const fs::path& directory) : previous_(fs::current_path()) {
    fs::current_path(directory);
  }
  ~WorkingDirectory() { fs::current_path(previous_); }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  fs::path previous_;
};

// The environment and working directory a compiler sees: a wrapper records them and runs the real
// compiler. Of the caller's variables only the absolute entries of the search paths come through.
TEST(HostCompiler, StartsTheCompilerInAnEnvironmentOfItsOwn) {
  gk::detail::PrivateDirectory scratch("host-compiler-test");
  const fs::path record = scratch.path() / "environment";
  const fs::path wrapper = scratch.path() / "recording-c++";
  writeProgram(wrapper, "#!/bin/sh\n/usr/bin/env > '" + record.string() +
                            "'\necho \"CWD=$(pwd)\" >> '" + record.string() + "'\nexec '" +
                            gk::HostCompiler().program() + "' \"$@\"\n");
  const fs::path temporary = scratch.path() / "tmp";
  fs::create_directory(temporary);
  struct Case {
    const char* name;
    const char* value;     // in the caller's environment
    const char* expected;  // in the compiler's, or null
  };
  const std::string absoluteLibraries = scratch.path().string();
  const std::string libraries = "lib::" + absoluteLibraries;
  const Case cases[] = {
      {"PATH", ":/usr/bin:.:bin:/bin:", "/usr/bin:/bin"},
      {"LD_LIBRARY_PATH", libraries.c_str(), absoluteLibraries.c_str()},
      {"TMPDIR", temporary.c_str(), nullptr},  // the private directory, checked below
      {"LC_ALL", "de_DE.UTF-8", "C"},
      {"LANG", "de_DE.UTF-8", nullptr},
      {"COMPILER_PATH", "/tmp", nullptr},
      {"GCC_EXEC_PREFIX", "/tmp/", nullptr},
      {"CPATH", "/tmp", nullptr},
      {"LIBRARY_PATH", "/tmp", nullptr},
      {"C_INCLUDE_PATH", "/tmp", nullptr},
      {"CPLUS_INCLUDE_PATH", "/tmp", nullptr},
      {"DEPENDENCIES_OUTPUT", "/tmp/deps", nullptr},
      {"SUNPRO_DEPENDENCIES", "/tmp/deps", nullptr},
      {"CCC_OVERRIDE_OPTIONS", "+-DINJECTED", nullptr},
      {"LD_PRELOAD", "", nullptr},
      {"HOME", "/nonexistent", nullptr},
  };
  std::map<std::string, std::string> seen;
  {
    std::vector<std::unique_ptr<Environment>> environment;
    for (const Case& c : cases) environment.emplace_back(new Environment({{c.name, c.value}}));
    gk::HostCompiler compiler({wrapper.string(), {}});
    EXPECT_EQ(0U, affineMismatches(compiler.compile(affineKernel("environment_kernel"))));
  }
  std::istringstream lines(readText(record));
  for (std::string line; std::getline(lines, line);) {
    std::size_t equals = line.find('=');
    if (equals != std::string::npos) seen[line.substr(0, equals)] = line.substr(equals + 1);
  }
  for (const Case& c : cases) {
    if (c.expected != nullptr) {
      EXPECT_EQ(c.expected, seen[c.name]) << c.name;
    } else if (std::string(c.name) != "TMPDIR") {
      EXPECT_EQ(0U, seen.count(c.name)) << c.name << "=" << seen[c.name];
    }
  }
  // $TMPDIR and the working directory are the compile's private directory, made in the caller's
  // $TMPDIR: $TMPDIR names it relative to the working directory, so that the compiler's own files
  // go by no path through the directories above it.
  EXPECT_EQ(".", seen["TMPDIR"]);
  EXPECT_EQ(temporary, fs::path(seen["CWD"]).parent_path());
  EXPECT_EQ(0U, fs::path(seen["CWD"]).filename().string().rfind("gpucompiler-cxx-", 0))
      << seen["CWD"];
}

// Programs of the caller's working directory, reached through relative $PATH entries, and the
// variables that add directories to the compiler's own search, are never run: here an assembler
// and a linker that leave a mark and fail.
TEST(HostCompiler, RunsNothingOfTheWorkingDirectoryOrTheCallersSearchVariables) {
  gk::detail::PrivateDirectory scratch("host-compiler-test");
  const fs::path marks = scratch.path() / "marks";
  for (const char* tool : {"as", "ld", "collect2"})
    writeProgram(scratch.path() / tool,
                 std::string("#!/bin/sh\necho ") + tool + " >> '" + marks.string() + "'\nexit 1\n");
  const fs::path dependencies = scratch.path() / "dependencies";
  struct Case {
    const char* name;
    std::string value;
    fs::path mark;  // what must not exist afterwards
  };
  const Case cases[] = {
      {"PATH", ":/usr/bin:/bin", marks},
      {"PATH", ".:/usr/bin:/bin", marks},
      {"COMPILER_PATH", ".", marks},
      {"COMPILER_PATH", scratch.path().string(), marks},
      {"DEPENDENCIES_OUTPUT", dependencies.string(), dependencies},
      {"SUNPRO_DEPENDENCIES", dependencies.string(), dependencies},
  };
  gk::HostCompiler compiler;
  WorkingDirectory here(scratch.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    {
      Environment environment({{c.name, c.value.c_str()}});
      try {
        EXPECT_EQ(0U, affineMismatches(compiler.compile(affineKernel("search_kernel"))));
      } catch (const gk::CompileError& error) {
        ADD_FAILURE() << error.what();
      }
    }
    EXPECT_FALSE(fs::exists(c.mark)) << readText(c.mark);
    fs::remove(c.mark);
  }
}

// Runs the probe program with `arguments` on a thread of its own.
class Probe {
 public:
  explicit Probe(std::vector<std::string> arguments)
      : thread_([this, arguments = std::move(arguments)]() mutable {
          arguments.insert(arguments.begin(), COMPILE_PROBE);
          result_ = gk::detail::runProcess(COMPILE_PROBE, arguments);
        }) {}
  ~Probe() {
    if (thread_.joinable()) thread_.join();
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  const gk::detail::ProcessResult& result() {
    thread_.join();
    return result_;
  }

 private:
  gk::detail::ProcessResult result_;
  std::thread thread_;
};

constexpr int kProbeSkipped = 77;

// Waits for a file that another process makes, at most 30 s; false when it did not appear.
bool appears(const fs::path& file) {
  for (int i = 0; i < 3000 && !fs::exists(file); ++i) std::this_thread::sleep_for(10ms);
  return fs::exists(file);
}

// $TMPDIR writable by everyone without the sticky bit: the library keeps its own directory out
// of it, and the compiler's temporary files (its assembler input among them) do not go there
// either, where another user watching the directory could replace them.
TEST(HostCompiler, CompilerFilesStayOutOfATemporaryDirectoryOthersCanWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to watch the directory as another user";
  gk::detail::PrivateDirectory scratch("host-compiler-test");
  fs::permissions(scratch.path(), fs::perms::owner_all | fs::perms::others_exec);
  const fs::path open = scratch.path() / "open";
  fs::create_directory(open);
  fs::permissions(open, fs::perms::all);
  const gk::KernelSource source = affineKernel("watched_kernel");
  Probe intruder({"intrude", open.string(), "65534", source.name});
  ASSERT_TRUE(appears(open / "ready")) << "the probe did not start";
  std::size_t mismatches = 0;
  {
    Environment tmpdir({{"TMPDIR", open.c_str()}});
    try {
      mismatches = affineMismatches(gk::HostCompiler().compile(source));
    } catch (const gk::CompileError& error) {
      ADD_FAILURE() << error.what();
    }
  }
  gk::detail::writeNewFile(open / "stop", "");
  const gk::detail::ProcessResult& watched = intruder.result();
  if (watched.exited && watched.status == kProbeSkipped) GTEST_SKIP() << watched.output;
  ASSERT_TRUE(watched.succeeded()) << watched.output;
  EXPECT_EQ("seen=0 swapped=0\n", watched.output);
  EXPECT_EQ(0U, mismatches);
}

// A compiler that runs on: killed at the limit with the processes it started, and the error says
// so. The wrapper answers --version itself and leaves a sleeping child behind its own process.
TEST(HostCompiler, CompilePastItsTimeLimitIsKilledWithWhatItStarted) {
  gk::detail::PrivateDirectory scratch("host-compiler-test");
  const fs::path pidFile = scratch.path() / "sleeper";
  const fs::path wrapper = scratch.path() / "slow-c++";
  writeProgram(wrapper,
               "#!/bin/sh\n[ \"$1\" = --version ] && { echo slow 1.0; exit 0; }\n"
               "sleep 30 &\necho $! > '" +
                   pidFile.string() + "'\nwait\n");
  gk::HostCompilerOptions options{wrapper.string(), {}};
  options.timeLimit = 300ms;
  gk::HostCompiler compiler(options);
  const std::string what = compileErrorOf([&] { compiler.compile(affineKernel("slow_kernel")); });
  EXPECT_NE(std::string::npos,
            what.find("gpucompiler::kernels::HostCompiler: C++ compiler " + wrapper.string() +
                      " on kernel 'slow_kernel' was killed at its time limit "
                      "of 300 ms (HostCompilerOptions::timeLimit)"))
      << what;
  // The sleeper went with the wrapper: gone, or a zombie its new parent has not reaped yet.
  std::string pid = readText(pidFile);
  ASSERT_FALSE(pid.empty());
  pid.pop_back();
  std::string state = readText("/proc/" + pid + "/stat");
  for (int i = 0; i < 3000 && !state.empty() && state.find(") Z") == std::string::npos; ++i) {
    std::this_thread::sleep_for(10ms);
    state = readText("/proc/" + pid + "/stat");
  }
  EXPECT_TRUE(state.empty() || state.find(") Z") != std::string::npos) << state;
}

// Whether every process of the pids in `pids` (one a line) has ended: gone, or a zombie its new
// parent has not reaped yet. A process killed a moment ago is given up to 30 s to go.
bool allEnded(const std::string& pids) {
  std::istringstream lines(pids);
  for (std::string pid; std::getline(lines, pid);) {
    std::string state = readText("/proc/" + pid + "/stat");
    for (int i = 0; i < 3000 && !state.empty() && state.find(") Z") == std::string::npos; ++i) {
      std::this_thread::sleep_for(10ms);
      state = readText("/proc/" + pid + "/stat");
    }
    if (!state.empty() && state.find(") Z") == std::string::npos) return false;
  }
  return true;
}

// A program that ends while a process it started holds its output open: the run ends with the
// program, with or without a time limit, reports the program's own status, keeps what was
// written, and kills what it left running.
TEST(HostCompiler, RunEndsWhenTheProgramEndsNotWhenItsOutputCloses) {
  gk::detail::PrivateDirectory scratch("host-compiler-test");
  struct Case {
    std::chrono::milliseconds limit;
    int status;
  };
  for (const Case& c : {Case{0ms, 0}, Case{3000ms, 0}, Case{3000ms, 3}}) {
    SCOPED_TRACE(std::to_string(c.limit.count()) + " ms, exit " + std::to_string(c.status));
    const fs::path pidFile = scratch.path() / "sleeper";
    const fs::path program = scratch.path() / "leaves-a-sleeper";
    writeProgram(program, "#!/bin/sh\necho before\nsleep 30 &\necho $! > '" + pidFile.string() +
                              "'\necho after\nexit " + std::to_string(c.status) + "\n");
    gk::detail::RunOptions options;
    options.timeLimit = c.limit;
    const auto start = std::chrono::steady_clock::now();
    const gk::detail::ProcessResult result =
        gk::detail::runProcess(program.string(), {program.string()}, options);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s) << "the run waited for the sleeper";
    EXPECT_FALSE(result.timedOut) << result.describe();
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(c.status, result.status);
    EXPECT_EQ("before\nafter\n", result.output);
    EXPECT_TRUE(allEnded(readText(pidFile))) << "the sleeper outlived the run";
  }
}

// A compiler that leaves a process holding its output after every run: the probes and the
// compile succeed under a 3 s limit, with all of their output, and take no more than the runs.
TEST(HostCompiler, CompilerThatLeavesAProcessBehindSucceedsWithinItsTimeLimit) {
  gk::detail::PrivateDirectory scratch("host-compiler-test");
  const fs::path pidFile = scratch.path() / "sleepers";
  const fs::path wrapper = scratch.path() / "background-c++";
  const gk::HostCompiler real;
  writeProgram(wrapper, "#!/bin/sh\n'" + real.program() +
                            "' \"$@\"\nstatus=$?\nsleep 30 &\necho $! >> '" + pidFile.string() +
                            "'\nexit $status\n");
  gk::HostCompilerOptions options{wrapper.string(), {}};
  options.timeLimit = 3000ms;
  const auto start = std::chrono::steady_clock::now();
  const gk::HostCompiler compiler(options);
  const gk::CompiledKernel kernel = compiler.compile(affineKernel("background_kernel"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
  EXPECT_EQ(0U, affineMismatches(kernel));
  // --version and -### were read to their ends.
  EXPECT_EQ(real.identity().substr(real.identity().find('\n')),
            compiler.identity().substr(compiler.identity().find('\n')));
  EXPECT_EQ(real.target(), compiler.target());
  const std::string sleepers = readText(pidFile);
  EXPECT_EQ(3, std::count(sleepers.begin(), sleepers.end(), '\n')) << sleepers;
  EXPECT_TRUE(allEnded(sleepers)) << "a sleeper outlived its run";
}

// The cancel hook, fired during the probes of the constructor, before the compile or while the
// compiler runs (a wrapper that sleeps behind a child of its own): CompileCancelled at once,
// nothing more run, and what the compiler started killed with it.
TEST(HostCompiler, CancelHookKillsTheCompilerAtOnce) {
  enum class Fires { atConstruction, beforeCompile, duringCompile };
  struct Case {
    Fires fires;
    int runs;  // of the wrapper: --version, -###, the compile
  };
  const std::string real = gk::HostCompiler().program();
  for (const Case& c : {Case{Fires::atConstruction, 0}, Case{Fires::beforeCompile, 2},
                        Case{Fires::duringCompile, 3}}) {
    SCOPED_TRACE(static_cast<int>(c.fires));
    gk::detail::PrivateDirectory scratch("host-compiler-test");
    const fs::path runs = scratch.path() / "runs";
    const fs::path sleeper = scratch.path() / "sleeper";
    const fs::path wrapper = scratch.path() / "sleepy-c++";
    writeProgram(wrapper, "#!/bin/sh\necho run >> '" + runs.string() +
                              "'\ncase \" $* \" in *' --version '*|*' -### '*) exec '" + real +
                              "' \"$@\";; esac\nsleep 30 &\necho $! > '" + sleeper.string() +
                              "'\nwait\n");
    std::atomic<bool> armed{c.fires == Fires::atConstruction};
    gk::HostCompilerOptions options{wrapper.string(), {}};
    options.cancelled = [&] {
      return armed.load() || (c.fires == Fires::duringCompile && fs::exists(sleeper));
    };
    if (c.fires == Fires::atConstruction) {
      EXPECT_EQ("gpucompiler::kernels::HostCompiler: C++ compiler " + wrapper.string() +
                    " was cancelled (HostCompilerOptions::cancelled)",
                compile_test::cancelledErrorOf([&] { gk::HostCompiler compiler(options); }));
    } else {
      const gk::HostCompiler compiler(options);
      armed = c.fires == Fires::beforeCompile;
      const gk::KernelSource source = affineKernel("cancelled_kernel");
      const auto start = std::chrono::steady_clock::now();
      try {
        compiler.compile(source);
        ADD_FAILURE() << "the compile was not cancelled";
      } catch (const gk::CompileCancelled& error) {
        EXPECT_EQ(
            "gpucompiler::kernels::HostCompiler: C++ compiler " + wrapper.string() +
                " on kernel 'cancelled_kernel' was cancelled (HostCompilerOptions::cancelled)",
            std::string(error.what()));
        EXPECT_EQ(source.text, error.source());
      }
      EXPECT_LT(std::chrono::steady_clock::now() - start, 15s) << "the compile was not killed";
    }
    const std::string ran = readText(runs);
    EXPECT_EQ(c.runs, std::count(ran.begin(), ran.end(), '\n'));
    if (c.fires == Fires::duringCompile) {
      EXPECT_TRUE(allEnded(readText(sleeper))) << "the compiler's child outlived the cancel";
    }
  }
}

TEST(HostCompiler, SourcesAboveTheSizeLimitAreRefusedBeforeCompiling) {
  gk::detail::PrivateDirectory scratch("host-compiler-test");
  const fs::path marks = scratch.path() / "ran";
  const fs::path wrapper = scratch.path() / "marking-c++";
  writeProgram(wrapper, "#!/bin/sh\n[ \"$1\" = --version ] || echo ran >> '" + marks.string() +
                            "'\nexec '" + gk::HostCompiler().program() + "' \"$@\"\n");
  const gk::KernelSource source = affineKernel("sized_kernel");
  const std::size_t size = source.text.size();
  struct Case {
    std::size_t limit;
    bool compiled;
  };
  for (const Case& c : {Case{size - 1, false}, Case{size, true}, Case{0, true}}) {
    SCOPED_TRACE(c.limit);
    gk::HostCompilerOptions options{wrapper.string(), {}};
    options.maxSourceBytes = c.limit;
    gk::HostCompiler compiler(options);
    fs::remove(marks);
    if (c.compiled) {
      EXPECT_EQ(0U, affineMismatches(compiler.compile(source)));
      EXPECT_TRUE(fs::exists(marks));
    } else {
      EXPECT_NE(std::string::npos,
                compileErrorOf([&] { compiler.compile(source); })
                    .find("gpucompiler::kernels::HostCompiler: kernel 'sized_kernel' is " +
                          std::to_string(size) + " bytes of text, above the limit of " +
                          std::to_string(c.limit) +
                          " bytes (HostCompilerOptions::maxSourceBytes); it was not compiled"));
      EXPECT_FALSE(fs::exists(marks)) << "the compiler ran";
    }
  }
  EXPECT_EQ(std::size_t{8} << 20U, gk::HostCompilerOptions().maxSourceBytes);
  EXPECT_EQ(std::chrono::milliseconds(600000), gk::HostCompilerOptions().timeLimit);
}

// GCC gets through long sources with two flags that keep the values; other sources and other
// compilers are compiled as always.
TEST(HostCompiler, LongSourcesGetGccsFlagsForLongFunctions) {
  gk::HostCompiler compiler;
  const bool gcc = compiler.identity().find("Free Software Foundation") != std::string::npos;
  gk::KernelSource source = affineKernel();
  const std::vector<std::string> plain = compiler.flags(source);
  std::vector<std::string> large = plain;
  if (gcc) large.insert(large.end(), {"-fira-algorithm=priority", "-fno-tree-ter"});
  source.text.resize(gk::HostCompiler::largeSourceBytes, ' ');
  EXPECT_EQ(plain, compiler.flags(source));
  source.text += ' ';
  EXPECT_EQ(large, compiler.flags(source));
}

// The names a compile's private directory gets, and what the sweep of a new one removes: the
// directories of ended processes of this user in this pid namespace, nothing else.
TEST(HostCompiler, PrivateDirectoriesOfEndedProcessesAreSwept) {
  gk::detail::PrivateDirectory scratch("host-compiler-test");
  const std::string ns = fs::read_symlink("/proc/self/ns/pid").string();
  std::string namespaceId;
  for (char c : ns)
    if (c >= '0' && c <= '9') namespaceId += c;
  // A pid whose process has ended: a child that has been waited for.
  gk::detail::ProcessResult ended = gk::detail::runProcess("/bin/sh", {"/bin/sh", "-c", "echo $$"});
  const std::string dead = ended.output.substr(0, ended.output.find('\n'));
  const std::string live = std::to_string(::getppid());
  struct Case {
    std::string name;
    bool kept;
  };
  const std::string head = "sweep-probe-" + namespaceId + "-";
  const Case cases[] = {
      {head + dead + "-AbC123", false},
      {head + live + "-AbC123", true},                                      // a running process
      {"sweep-probe-1-" + dead + "-AbC123", true},                          // another pid namespace
      {head + dead + "-AbC12", true},                                       // not a name of mkdtemp
      {"sweep-probe-other-" + namespaceId + "-" + dead + "-AbC123", true},  // another prefix
      {head + dead + "-file00", true},  // a file, not a directory
  };
  for (const Case& c : cases) {
    if (c.name.find("file") != std::string::npos)
      gk::detail::writeNewFile(scratch.path() / c.name, "");
    else
      fs::create_directory(scratch.path() / c.name);
  }
  fs::create_directory(scratch.path() / cases[0].name / "left");
  Environment tmpdir({{"TMPDIR", scratch.path().c_str()}});
  gk::detail::PrivateDirectory made("sweep-probe");
  EXPECT_EQ(head + std::to_string(::getpid()) + "-",
            made.path().filename().string().substr(
                0, head.size() + std::to_string(::getpid()).size() + 1));
  for (const Case& c : cases) EXPECT_EQ(c.kept, fs::exists(scratch.path() / c.name)) << c.name;
}

// A $TMPDIR where no directory can be made (/proc, or a directory the user cannot write) or from
// which nothing can be loaded (a noexec mount): the compile goes to /tmp.
TEST(HostCompiler, UnusableTemporaryDirectoryFallsBackToTmp) {
  gk::detail::PrivateDirectory scratch("host-compiler-test");
  const fs::path readOnly = scratch.path() / "read-only";
  fs::create_directory(readOnly);
  fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
  struct Case {
    fs::path tmpdir;
    bool used;  // a directory is made in it
  };
  // Root writes in a directory of mode 0500.
  for (const Case& c : {Case{"/proc", false}, Case{readOnly, ::geteuid() == 0}}) {
    SCOPED_TRACE(c.tmpdir);
    Environment tmpdir({{"TMPDIR", c.tmpdir.c_str()}});
    gk::detail::PrivateDirectory made("probe");
    EXPECT_EQ(c.used ? c.tmpdir : fs::path("/tmp"), made.path().parent_path());
    try {
      EXPECT_EQ(0U, affineMismatches(gk::HostCompiler().compile(affineKernel())));
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what();
    }
  }
  const fs::path mount = scratch.path() / "noexec";
  fs::create_directory(mount);
  gk::detail::ProcessResult noexec = gk::detail::runProcess(
      COMPILE_PROBE,
      {COMPILE_PROBE, "noexec", mount.string(), (scratch.path() / "cache").string()});
  if (noexec.exited && noexec.status == kProbeSkipped) GTEST_SKIP() << noexec.output;
  ASSERT_TRUE(noexec.succeeded()) << noexec.output;
  EXPECT_EQ("mismatches=0 rejected=0 diskHits=1\n", noexec.output);
}

constexpr uid_t kOtherUser = 65534;  // nobody

// A $TMPDIR that another user could change, somewhere on its path or as the link it is, is passed
// over with its reason, and the compile goes to /tmp; a link of the user's own is followed.
TEST(HostCompiler, TemporaryDirectoryAnotherUserCanChangeIsPassedOverWithItsReason) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user (chown)";
  gk::detail::PrivateDirectory scratch("host-compiler-test");
  const fs::path foreign = scratch.path() / "foreign";
  const fs::path below = foreign / "tmp";
  const fs::path target = scratch.path() / "target";
  fs::create_directories(below);
  fs::create_directory(target);
  ASSERT_EQ(0, ::chown(foreign.c_str(), kOtherUser, kOtherUser));
  const fs::path foreignLink = scratch.path() / "foreign-link";
  const fs::path ownLink = scratch.path() / "own-link";
  fs::create_directory_symlink(target, foreignLink);
  fs::create_directory_symlink(target, ownLink);
  ASSERT_EQ(0, ::lchown(foreignLink.c_str(), kOtherUser, kOtherUser));
  const std::string other = "owned by another user (uid " + std::to_string(kOtherUser) + ")";
  struct Case {
    fs::path tmpdir;
    std::string reason;  // empty: used
    fs::path madeIn;     // where the private directory is
  };
  const Case cases[] = {
      {below, foreign.string() + ": " + other, "/tmp"},
      {foreignLink, foreignLink.string() + ": a symbolic link " + other, "/tmp"},
      {ownLink, "", target},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpdir);
    Environment tmpdir({{"TMPDIR", c.tmpdir.c_str()}});
    const std::string passedOver =
        c.reason.empty() ? "" : "$TMPDIR " + c.tmpdir.string() + " passed over: " + c.reason;
    {
      gk::detail::PrivateDirectory made("probe");
      EXPECT_EQ(passedOver, made.passedOver());
      EXPECT_TRUE(fs::is_directory(c.madeIn / made.path().filename())) << made.path();
    }
    gk::HostCompiler compiler;
    EXPECT_EQ(passedOver, compiler.passedOver());
    try {
      EXPECT_EQ(0U, affineMismatches(compiler.compile(affineKernel("passed_over_kernel"))));
    } catch (const gk::CompileError& error) {
      ADD_FAILURE() << error.what();
    }
    EXPECT_TRUE(fs::is_empty(target));
  }
}

// A c++ that another user could have written, first on $PATH, is never run: the search passes it
// over, says which directory or file and why, and takes the system's compiler after it. Named
// by $CXX, it is refused. The script would leave a mark if it ran.
TEST(HostCompiler, CompilerAnotherUserCanChangeIsNeverRun) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user (chown)";
  gk::detail::PrivateDirectory scratch("host-compiler-test");
  const fs::path marker = scratch.path() / "ran";
  const std::string system = gk::HostCompiler().program();
  const fs::path systemDirectory = fs::path(system).parent_path();
  struct Case {
    const char* name;
    fs::perms mode;    // of the directory, which is root's
    bool foreignFile;  // c++ owned by another user
    std::string reason;
  };
  const std::string other = "owned by another user (uid " + std::to_string(kOtherUser) + ")";
  const Case cases[] = {
      {"open", fs::perms::all, true, ": writable by group or others (mode 0777)"},
      {"held", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec, true,
       "/c++: " + other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path bin = scratch.path() / c.name;
    fs::create_directory(bin);
    writeProgram(bin / "c++",
                 "#!/bin/sh\ntouch '" + marker.string() + "'\nexec '" + system + "' \"$@\"\n");
    fs::permissions(bin / "c++",
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    ASSERT_EQ(0, ::chown((bin / "c++").c_str(), kOtherUser, kOtherUser));
    fs::permissions(bin, c.mode);
    const std::string path = bin.string() + ":" + systemDirectory.string() + ":/usr/bin:/bin";
    {
      Environment environment({{"PATH", path.c_str()}, {"CXX", nullptr}});
      gk::HostCompiler compiler;
      EXPECT_EQ(systemDirectory / "c++", fs::path(compiler.program()));
      EXPECT_EQ("$PATH directory " + bin.string() + " passed over: " + bin.string() + c.reason,
                compiler.passedOver());
      EXPECT_EQ(0U, affineMismatches(compiler.compile(affineKernel("path_kernel"))));
    }
    {
      const std::string cxx = (bin / "c++").string();
      Environment environment({{"CXX", cxx.c_str()}});
      const std::string what = compileErrorOf([] { gk::HostCompiler(); });
      EXPECT_NE(std::string::npos, what.find("C++ compiler not found: looked for '" + cxx +
                                             "' ($CXX); refused:\n" + bin.string() + c.reason))
          << what;
    }
    EXPECT_FALSE(fs::exists(marker)) << "the other user's c++ ran";
  }
}

// The programs a compiler says it runs (-###), and the linker GCC's collect2 takes, are checked as
// the compiler is: one another user owns refuses the compiler before anything is compiled.
TEST(HostCompiler, ProgramsTheCompilerRunsAreCheckedBeforeItRuns) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user (chown)";
  gk::detail::PrivateDirectory scratch("host-compiler-test");
  const fs::path marker = scratch.path() / "compiled";
  const fs::path tools = scratch.path() / "tools";
  fs::create_directory(tools);
  for (const char* tool : {"cc1plus", "as", "collect2", "ld"}) {
    writeProgram(tools / tool, "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(0, ::chown((tools / tool).c_str(), kOtherUser, kOtherUser));
  }
  const std::string own = gk::HostCompiler().program();
  const std::string other = "owned by another user (uid " + std::to_string(kOtherUser) + ")";
  struct Case {
    std::string commands;  // what the wrapper prints for -###
    const char* path;      // its $PATH, null: the caller's
    std::string refused;   // in what()
  };
  const std::string t = tools.string();
  const std::string ownTools = (scratch.path() / "own-tools").string();
  fs::create_directory(ownTools);
  writeProgram(ownTools + "/collect2", "#!/bin/sh\nexit 0\n");
  const Case cases[] = {
      {" " + t + "/cc1plus -quiet\n", nullptr, t + "/cc1plus: " + other},
      {" \"" + own + "\" -cc1\n \"" + t + "/ld\" -shared\n", nullptr, t + "/ld: " + other},
      {" as --64\n", t.c_str(), "$PATH directory " + t + " passed over: " + t + "/as: " + other},
      // A collect2 of the user's own takes the first ld of COMPILER_PATH: the other user's.
      {"COMPILER_PATH=" + t + "/\n " + ownTools + "/collect2\n", nullptr,
       "the linker: " + t + "/ld: " + other},
      {"COMPILER_PATH=" + t + "/\n /usr/bin/true\n", nullptr, ""},  // no collect2, no linker
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commands);
    const fs::path wrapper = scratch.path() / "wrapper-c++";
    fs::remove(wrapper);
    writeProgram(wrapper, "#!/bin/sh\ncase \" $* \" in *' -### '*) printf '%s' '" + c.commands +
                              "' >&2; exit 0;; *--version*) echo wrapper 1.0; exit 0;; esac\n"
                              "touch '" +
                              marker.string() + "'\nexec '" + own + "' \"$@\"\n");
    Environment environment({{"PATH", c.path}});
    if (c.refused.empty()) {
      EXPECT_NO_THROW(gk::HostCompiler({wrapper.string(), {}}));
      continue;
    }
    const std::string what = compileErrorOf([&] { gk::HostCompiler({wrapper.string(), {}}); });
    EXPECT_NE(std::string::npos,
              what.find("C++ compiler " + wrapper.string() +
                        " would run a program another user can change: " + c.refused))
        << what;
  }
  EXPECT_FALSE(fs::exists(marker)) << "the wrapper compiled";
}

// Where no directory can be made at all, compiling fails with CompileError, as any other reason a
// kernel cannot be compiled.
TEST(HostCompiler, NoTemporaryDirectoryIsACompileError) {
  gk::detail::ProcessResult probe =
      gk::detail::runProcess(COMPILE_PROBE, {COMPILE_PROBE, "no-temporary"});
  if (probe.exited && probe.status == kProbeSkipped) GTEST_SKIP() << probe.output;
  ASSERT_TRUE(probe.succeeded()) << probe.output;
  EXPECT_NE(std::string::npos,
            probe.output.find("compiler: CompileError: gpucompiler::kernels::HostCompiler: "))
      << probe.output;
  EXPECT_NE(std::string::npos,
            probe.output.find("cache: CompileError: gpucompiler::kernels::HostCompiler: "))
      << probe.output;
  EXPECT_NE(std::string::npos, probe.output.find("cannot make a private directory"))
      << probe.output;
}

}  // namespace
