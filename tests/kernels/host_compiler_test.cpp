// HostCompiler and CompiledKernel with the system's real C++ compiler.
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "compile_test_support.hpp"
#include "gpucompiler/gpucompiler.hpp"
#include "gpucompiler/kernels/compilers.hpp"
#include "kernels/system/process.hpp"
#include "support/expect.hpp"

namespace {

namespace gk = gpucompiler::kernels;
using compile_test::affineKernel;
using compile_test::affineMismatches;
using compile_test::hostSource;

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
                 "#pragma omp parallel\n"
                 "  {\n"
                 "#pragma omp master\n"
                 "    threads[0] = omp_get_num_threads();\n"
                 "  }\n",
                 true);
  source.text = "extern \"C\" int omp_get_num_threads(void);\n" + source.text;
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
  int threads = 0;
  void* outputs[] = {z.data(), &threads};
  const void* inputs[] = {x.data(), y.data()};
  kernel.run(n, outputs, inputs);
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (z[i] != 1.5 * static_cast<double>(i) + 2) ++wrong;
  EXPECT_EQ(0U, wrong);
  if (std::thread::hardware_concurrency() > 1 && std::getenv("OMP_NUM_THREADS") == nullptr)
    EXPECT_GT(threads, 1);
  else
    EXPECT_GE(threads, 1);
}

// The OpenMP entry's team follows the work: one thread per whole grain of 2^19 elements, and the
// calling thread alone below two grains. A host library's plus tells each element its team's size.
TEST(HostCompiler, OpenMpKernelTakesOneThreadPerGrain) {
  if (std::thread::hardware_concurrency() < 3 || std::getenv("OMP_NUM_THREADS") != nullptr)
    GTEST_SKIP() << "needs a default team of three threads or more";
  using namespace gpucompiler;
  auto x = Data::build(hvDouble, hvReal, true);
  auto z = Closure::build(Operation("plus", hvDouble, hvReal), std::vector<Input>{x, x}, hvDouble,
                          hvReal, true);
  gk::KernelOptions options;
  options.openmp = true;
  options.elementLibrary =
      "#include <omp.h>\nnamespace gpucompiler_elements {\ntemplate <class A, class B>\n"
      "double plus(A, B) { return omp_get_num_threads(); }\n}\n";
  gk::CompiledKernel kernel;
  try {
    kernel =
        gk::HostCompiler().compile(gk::writeKernel(SimpleFunction(z), gk::Target::cpp, options));
  } catch (const gk::CompileError& error) {
    if (error.log().find("omp") != std::string::npos)
      GTEST_SKIP() << "the C++ compiler cannot build OpenMP code: " << error.what();
    throw;
  }
  const std::size_t grain = std::size_t{1} << 19U;
  struct Case {
    std::size_t n;
    double threads;
  };
  const Case cases[] = {{10000, 1}, {2 * grain - 1, 1}, {2 * grain, 2}, {3 * grain + 5, 3}};
  for (const Case& c : cases) {
    std::vector<double> in(c.n, 1.0), out(c.n, 0.0);
    void* outputs[] = {out.data()};
    const void* inputs[] = {in.data()};
    kernel.run(c.n, outputs, inputs);
    EXPECT_EQ(c.n, static_cast<std::size_t>(std::count(out.begin(), out.end(), c.threads)))
        << c.n << " elements";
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

TEST(HostCompiler, FlagsAreTheLibrarysThenOpenMpThenTheCallers) {
  gk::HostCompiler compiler({"", {"-O3", "-DOFFSET=5"}});
  gk::KernelSource plain = affineKernel();
  gk::KernelSource parallel = plain;
  parallel.openmp = true;
  std::vector<std::string> base = {"-std=c++17",
                                   "-O2",
                                   "-fPIC",
                                   "-shared",
                                   "-fsigned-char",
                                   "-fno-semantic-interposition",
                                   "-ffp-contract=off",
                                   "-fno-math-errno",
                                   "-fno-trapping-math",
                                   "-fopenmp-simd",
                                   "-march=native"};
  if (!compiler.vectorMathLibrary().empty()) base.emplace_back("-DGPUCOMPILER_EL_VECTOR_MATH=1");
  std::vector<std::string> expected = base;
  expected.insert(expected.end(), {"-O3", "-DOFFSET=5"});
  EXPECT_EQ(expected, compiler.flags(plain));
  expected = base;
  expected.insert(expected.end(), {"-fopenmp", "-O3", "-DOFFSET=5"});
  EXPECT_EQ(expected, compiler.flags(parallel));
  EXPECT_EQ(base, gk::HostCompiler().flags(plain));
  // Portable code: the compiler's default target.
  gk::HostCompilerOptions portable;
  portable.portable = true;
  expected = base;
  expected.erase(std::find(expected.begin(), expected.end(), "-march=native"));
  EXPECT_EQ(expected, gk::HostCompiler(portable).flags(plain));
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

}  // namespace
