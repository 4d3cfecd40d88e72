// The precompiled header of complex-valued C++ kernels: taken when it is valid, giving the same
// object and values as a compile without it; not taken, and the kernel compiled without it, when
// it is of other flags, cut short or not a header at all; and, in the kernel cache, an entry
// under the same checks as a kernel's: kept and used while whole and the user's own, made again
// when damaged, of another user or writable by others.
#include <unistd.h>
#include <sys/stat.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpucompiler/gpucompiler.hpp"
#include "gpucompiler/kernels.hpp"
#include "kernels/compile/host_build.hpp"
#include "kernels/compile/precompiled_header.hpp"
#include "kernels/system/process.hpp"

namespace {

namespace fs = std::filesystem;
namespace gc = gpucompiler;
namespace gk = gpucompiler::kernels;
using Complex = std::complex<double>;

// z = x .* y + offset on complex doubles, from writeKernel.
struct ComplexKernel {
  // The two leaves are kept beside the source because run recognizes them by pointer when it puts
  // the inputs in order.
  boost::shared_ptr<gc::Data> x = gc::Data::build(gc::hvDouble, gc::hvComplex, true);
  boost::shared_ptr<gc::Data> y = gc::Data::build(gc::hvDouble, gc::hvComplex, true);
  gk::KernelSource source;
};

// The offset is a literal in the expression, so two offsets make two different kernels in the
// cache, while the header they compile with is the same.
ComplexKernel complexKernel(double offset = 1.5) {
  ComplexKernel k;
  const gc::Operation times{"times", gc::hvDouble, gc::hvComplex};
  const gc::Operation plus{"plus", gc::hvDouble, gc::hvComplex};
  auto t = gc::Closure::build(times, std::vector<gc::Input>{k.x, k.y}, gc::hvDouble, gc::hvComplex,
                              false);
  auto root = gc::Closure::build(plus, std::vector<gc::Input>{t, gc::Literal::build(offset)},
                                 gc::hvDouble, gc::hvComplex, true);
  // The tree is normalized before it is given to writeKernel, as for each kernel built in these
  // tests.
  gk::normalizeAll({root});
  k.source = gk::writeKernel(gc::SimpleFunction(root), gk::Target::cpp);
  return k;
}

// The kernel's results over inputs with infinities, NaN, signed zeros and products that round.
std::vector<Complex> run(const ComplexKernel& k, const gk::CompiledKernel& kernel) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<Complex> x, y;
  // Each pair of the eight values becomes one element, 64 in all. For a = 0.1 and b = 3.0, x is
  // (0.1, 3.0) and y about (2.1, -0.2), so products round; the other pairs bring in overflow,
  // infinities and NaN.
  const double values[] = {0.1, -0.0, 3.0, 1e308, inf, nan, 1.0 / 3.0, -7.25};
  for (double a : values)
    for (double b : values) {
      x.emplace_back(a, b);
      y.emplace_back(b * 0.7, a - 0.3);
    }
  std::vector<Complex> z(x.size());
  void* outputs[] = {z.data()};
  std::vector<const void*> inputs;
  // The inputs must be passed in the order of the kernel's own argument list, which need not be x
  // and then y. The output is skipped here because it has an array of its own.
  for (const gk::Argument& argument : k.source.arguments) {
    if (argument.isOutput) continue;
    // The pointer form of get gives null when the node holds another type, instead of throwing.
    // Whatever is not x is taken to be y, which suits kernels of these two inputs alone.
    const auto* data = boost::get<boost::shared_ptr<gc::Data>>(&argument.node);
    inputs.push_back(data != nullptr && *data == k.x ? x.data() : y.data());
  }
  kernel.run(z.size(), outputs, inputs.data());
  return z;
}

// Compares bytes, since == would call two equal NaN results different and would miss a change from
// 0.0 to -0.0. The sizes are compared first, so memcmp never reads past the shorter vector.
bool sameBits(const std::vector<Complex>& a, const std::vector<Complex>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0;
}

bool isGcc(const gk::HostCompiler& compiler) {
  return compiler.identity().find("Free Software Foundation") != std::string::npos;
}

// Counts one file per entry by its extension, so companions such as the .source files are left
// out. Kernels and precompiled headers both have a .kernel file, and both are in the count.
std::vector<fs::path> entries(const fs::path& directory) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(directory))
    if (entry.path().extension() == ".kernel") found.push_back(entry.path());
  return found;
}

// Read by its size rather than through an istreambuf_iterator, where GCC 12 under the
// sanitizers warns of a null dereference inside the stream buffer.
std::string readText(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  std::string text(static_cast<std::size_t>(fs::file_size(path)), '\0');
  stream.read(text.data(), static_cast<std::streamsize>(text.size()));
  // Cuts the text to what was really read, so a short read leaves no run of zero bytes at the end.
  text.resize(static_cast<std::size_t>(stream.gcount()));
  return text;
}

TEST(PrecompiledHeader, OnlyComplexKernelsOfTheReferenceLibraryHaveOne) {
  const gk::HostCompiler compiler;
  if (!isGcc(compiler)) GTEST_SKIP() << "the precompiled header is made for GCC only";
  const gk::KernelSource complex = complexKernel().source;
  const std::optional<gk::detail::PrecompiledHeaderPlan> plan =
      gk::detail::precompiledHeaderFor(compiler, complex);
  ASSERT_TRUE(plan.has_value());
  EXPECT_NE(std::string::npos, plan->text.find("#include <complex>"));
  EXPECT_EQ(32U, plan->key.size());
  // Another complex kernel shares it; OpenMP's flags make another.
  EXPECT_EQ(plan->key, gk::detail::precompiledHeaderFor(compiler, complexKernel(2.5).source)->key);
  gk::KernelSource openmp = complex;
  // Just the flag changes and the text stays the same, so the different key shows that the key
  // covers more than the text.
  openmp.openmp = true;
  EXPECT_NE(plan->key, gk::detail::precompiledHeaderFor(compiler, openmp)->key);

  // A real kernel, a host's own library and a text written by hand have none.
  auto x = gc::Data::build(gc::hvDouble, gc::hvReal, true);
  auto root = gc::Closure::build({"plus", gc::hvDouble, gc::hvReal},
                                 std::vector<gc::Input>{x, gc::Literal::build(1)}, gc::hvDouble,
                                 gc::hvReal, true);
  gk::normalizeAll({root});
  EXPECT_FALSE(gk::detail::precompiledHeaderFor(
      compiler, gk::writeKernel(gc::SimpleFunction(root), gk::Target::cpp)));
  gk::KernelOptions hostLibrary;
  // The text passed is that of the C++ target's own library. Giving it as an option is already
  // enough to make it a host's library, for which no header is planned.
  hostLibrary.elementLibrary = std::string(gk::elementLibrary(gk::Target::cpp));
  ComplexKernel k = complexKernel();
  auto t = gc::Closure::build({"plus", gc::hvDouble, gc::hvComplex},
                              std::vector<gc::Input>{k.x, k.y}, gc::hvDouble, gc::hvComplex, true);
  gk::normalizeAll({t});
  EXPECT_FALSE(gk::detail::precompiledHeaderFor(
      compiler, gk::writeKernel(gc::SimpleFunction(t), gk::Target::cpp, hostLibrary)));
  gk::KernelSource byHand = complex;
  // Replaces the first line and then puts an extra include before the kernel's parts. If the
  // marker were gone from the text, find would give npos and insert would throw, so the test
  // cannot go on with an unchanged text.
  byHand.text = "// Kernel by hand\n" + complex.text.substr(complex.text.find('\n') + 1);
  byHand.text.insert(byHand.text.find("#define GPUCOMPILER_KERNEL_PARTS"), "#include <cmath>\n");
  EXPECT_FALSE(gk::detail::precompiledHeaderFor(compiler, byHand));
}

TEST(PrecompiledHeader, TakenHeaderGivesTheSameObjectAndValues) {
  const gk::HostCompiler compiler;
  if (!isGcc(compiler)) GTEST_SKIP() << "the precompiled header is made for GCC only";
  const ComplexKernel k = complexKernel();
  const auto plan = gk::detail::precompiledHeaderFor(compiler, k.source);
  ASSERT_TRUE(plan.has_value());
  // The plan must come from the same compiler and source as the build; the refused cases of the
  // next test show what a header of other flags leads to.
  const std::vector<char> header = gk::detail::buildPrecompiledHeader(compiler, k.source, *plan);

  std::vector<char> plainObject, headerObject;
  const gk::CompiledKernel plain = gk::detail::compileAndLoad(compiler, k.source, &plainObject);
  bool refused = false;
  const gk::CompiledKernel taken =
      gk::detail::compileAndLoad(compiler, k.source, &headerObject, &header, &refused);
  EXPECT_FALSE(refused);
  // Equal objects mean that the header affects how the kernel is compiled and not the code that
  // comes out. Under EXPECT_TRUE a failure prints the message, not two long lists of bytes.
  EXPECT_TRUE(plainObject == headerObject) << "the object differs with the header";
  EXPECT_TRUE(sameBits(run(k, plain), run(k, taken)));
}

struct BadHeader {
  const char* what;
  // A plain function pointer, so the lambdas in the table cannot capture anything; what they need
  // comes in as the good header and the source.
  std::vector<char> (*make)(const std::vector<char>& good, const gk::KernelSource& source);
};

TEST(PrecompiledHeader, HeaderNotTakenIsLeftAndTheKernelCompiledWithout) {
  const gk::HostCompiler compiler;
  if (!isGcc(compiler)) GTEST_SKIP() << "the precompiled header is made for GCC only";
  const ComplexKernel k = complexKernel();
  const auto plan = gk::detail::precompiledHeaderFor(compiler, k.source);
  ASSERT_TRUE(plan.has_value());
  const std::vector<char> good = gk::detail::buildPrecompiledHeader(compiler, k.source, *plan);
  std::vector<char> plainObject;
  // The object and values of a compile without a header are the reference that each fallback below
  // has to match.
  const std::vector<Complex> expected =
      run(k, gk::detail::compileAndLoad(compiler, k.source, &plainObject));

  const BadHeader cases[] = {
      {"of other target flags",
       [](const std::vector<char>&, const gk::KernelSource& source) {
         gk::HostCompilerOptions options;
         // Makes a complete and well-formed header that differs from the wanted one in its target
         // flags, so it has to be refused for its flags and not for damage.
         options.extraFlags = {"-mno-avx2"};
         const gk::HostCompiler other(options);
         return gk::detail::buildPrecompiledHeader(
             other, source, *gk::detail::precompiledHeaderFor(other, source));
       }},
      {"cut short",
       [](const std::vector<char>& bytes, const gk::KernelSource&) {
         // Keeps the first 64 bytes, so the beginning is genuine and the rest is missing.
         return std::vector<char>(bytes.begin(), bytes.begin() + 64);
       }},
      {"not a header",
       [](const std::vector<char>&, const gk::KernelSource&) {
         const std::string text = "int not_a_header;\n";
         return std::vector<char>(text.begin(), text.end());
       }},
      {"empty",
       [](const std::vector<char>&, const gk::KernelSource&) { return std::vector<char>(); }},
  };
  for (const BadHeader& bad : cases) {
    SCOPED_TRACE(bad.what);
    const std::vector<char> header = bad.make(good, k.source);
    // Declared inside the loop, so that a refusal in one case cannot pass for one in the next.
    bool refused = false;
    std::vector<char> object;
    const gk::CompiledKernel kernel =
        gk::detail::compileAndLoad(compiler, k.source, &object, &header, &refused);
    EXPECT_TRUE(refused);
    // A refused header must leave no trace: the compile falls back and gives the same object, byte
    // for byte, as one that never had a header.
    EXPECT_TRUE(plainObject == object);
    EXPECT_TRUE(sameBits(expected, run(k, kernel)));
  }
}

TEST(PrecompiledHeader, KernelFaultsAreReportedAsSuchWithAHeader) {
  const gk::HostCompiler compiler;
  if (!isGcc(compiler)) GTEST_SKIP() << "the precompiled header is made for GCC only";
  ComplexKernel k = complexKernel();
  const auto plan = gk::detail::precompiledHeaderFor(compiler, k.source);
  ASSERT_TRUE(plan.has_value());
  const std::vector<char> header = gk::detail::buildPrecompiledHeader(compiler, k.source, *plan);
  // Added after the header was built, so the header stays valid and the kernel's text is the only
  // thing at fault.
  k.source.text += "\nint broken = ;\n";
  bool refused = false;
  try {
    gk::detail::compileAndLoad(compiler, k.source, nullptr, &header, &refused);
    ADD_FAILURE() << "a broken kernel compiled";
  } catch (const gk::CompileError& error) {
    // The log has to point to the kernel and not mention the header, or the user would look for
    // the fault in the wrong place.
    EXPECT_NE(std::string::npos, error.log().find("kernel.cpp")) << error.log();
    EXPECT_EQ(std::string::npos, error.log().find(gk::detail::kPrecompiledHeaderName));
  }
  // The flag is still readable after the exception. Had the syntax error been mistaken for a bad
  // header, it would be true here.
  EXPECT_FALSE(refused);
}

class CachedPrecompiledHeader : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the tests of this fixture need no check
    // of their own.
    if (!isGcc(gk::HostCompiler())) GTEST_SKIP() << "the precompiled header is made for GCC only";
  }

  // The directory's precompiled header: the entry whose source is the header's text.
  fs::path headerEntry() const {
    // Stays empty when no entry matches, which the callers check before they use the path.
    fs::path found;
    for (const fs::path& entry : entries(directory)) {
      fs::path source = entry;
      source.replace_extension(".source");
      // Both conditions are needed: the include marks the header's text, and the absence of the
      // kernel's opening comment rules out a kernel whose text has the include as well.
      if (readText(source).find("#include <complex>\n") != std::string::npos &&
          readText(source).find("// Kernel ") == std::string::npos)
        found = entry;
    }
    return found;
  }

  gk::detail::PrivateDirectory scratch{"precompiled-header-test"};
  // Needs scratch, so it is declared after it. The fixture only names the directory and does not
  // make it, so each test starts without a cache.
  fs::path directory = scratch.path() / "cache";
};

TEST_F(CachedPrecompiledHeader, IsAnEntryKeptAndTakenByTheNextCache) {
  const ComplexKernel first = complexKernel(1.5);
  std::vector<Complex> expected;
  {
    gk::KernelCache cache(directory);
    expected = run(first, cache.hostKernel(first.source));
    // The count covers the kernel alone. The header was built too, as the two entries found below
    // show, but is not counted as a compile.
    EXPECT_EQ(1U, cache.stats().compiles);
  }
  const fs::path header = headerEntry();
  ASSERT_FALSE(header.empty()) << "no precompiled header in the directory";
  EXPECT_EQ(2U, entries(directory).size());
  struct stat before {};
  ASSERT_EQ(0, ::stat(header.c_str(), &before));
  // The mask 0077 covers all rights of group and others, so the entry must be closed to reading as
  // well as to writing.
  EXPECT_EQ(0U, before.st_mode & 0077U);

  // A new cache compiles another complex kernel with it: the entry is read (and marked as used),
  // neither made again nor replaced, and the values are those of HostCompiler::compile, which takes
  // no header.
  const ComplexKernel second = complexKernel(2.5);
  // A new object on the same directory has nothing in memory from the first, so the header can
  // reach it only through the files.
  gk::KernelCache cache(directory);
  const std::vector<Complex> got = run(second, cache.hostKernel(second.source));
  EXPECT_TRUE(sameBits(run(second, gk::HostCompiler().compile(second.source)), got));
  struct stat after {};
  ASSERT_EQ(0, ::stat(header.c_str(), &after));
  // A header that was made again and put in place would be a new file with another inode; the same
  // inode shows that the first one was kept.
  EXPECT_EQ(before.st_ino, after.st_ino) << "the header was made again";
  // Three are the shared header and the two kernels; a fourth would mean that the second kernel
  // had brought a header of its own.
  EXPECT_EQ(3U, entries(directory).size());
  EXPECT_TRUE(sameBits(expected, run(first, cache.hostKernel(first.source))));
}

struct HeaderDamage {
  const char* what;
  void (*apply)(const fs::path& entry);
};

TEST_F(CachedPrecompiledHeader, DamagedForeignOrOpenHeaderIsNeverTakenAndIsMadeAgain) {
  const HeaderDamage damages[] = {
      {"a byte of the header changed",
       [](const fs::path& entry) {
         std::fstream file(entry, std::ios::in | std::ios::out | std::ios::binary);
         // Overwrites one byte in the middle, at size / 2. The length stays as it was, so only a
         // check of the contents can notice the change.
         file.seekp(static_cast<std::streamoff>(fs::file_size(entry) / 2));
         file.put('\x5a');
       }},
      {"cut short",
       [](const fs::path& entry) { fs::resize_file(entry, fs::file_size(entry) / 3); }},
      {"writable by others",
       [](const fs::path& entry) { ASSERT_EQ(0, ::chmod(entry.c_str(), 0666)); }},
      {"owned by another user",
       [](const fs::path& entry) { ASSERT_EQ(0, ::chown(entry.c_str(), 65534, 65534)); }},
  };
  // Goes up by one before each kernel, so the first round uses 2 and 3 and the second 4 and 5.
  // Each kernel is thus new to the directory and has to be compiled; a stored one would be
  // returned without any need for the header.
  double offset = 1.0;
  for (const HeaderDamage& damage : damages) {
    SCOPED_TRACE(damage.what);
    if (std::string(damage.what) == "owned by another user" && ::geteuid() != 0) {
      std::printf("skipped: needs root to make a file owned by another user\n");
      // Leaves out this one case. GTEST_SKIP would return from the whole test and mark it as
      // skipped, although the other cases have run.
      continue;
    }
    // Compiled first so that a whole header is in the directory before the damage, whatever the
    // previous round left there.
    const ComplexKernel first = complexKernel(offset += 1);
    { gk::KernelCache(directory).hostKernel(first.source); }
    const fs::path header = headerEntry();
    ASSERT_FALSE(header.empty());
    damage.apply(header);
    struct stat damaged {};
    // Taken after the damage, so the inode compared below is that of the damaged file itself.
    ASSERT_EQ(0, ::stat(header.c_str(), &damaged));

    const ComplexKernel second = complexKernel(offset += 1);
    gk::KernelCache cache(directory);
    // The expected values come from a compile that takes no header, so a damaged header that was
    // used after all could show up as a difference.
    EXPECT_TRUE(sameBits(run(second, gk::HostCompiler().compile(second.source)),
                         run(second, cache.hostKernel(second.source))));
    struct stat made {};
    // The entry is looked up again, because the header made anew is a different file from the one
    // damaged above.
    ASSERT_EQ(0, ::stat(headerEntry().c_str(), &made));
    EXPECT_NE(damaged.st_ino, made.st_ino) << "the damaged header was kept";
    // A new inode alone is not enough: the replacement must also belong to the user and be closed
    // to others, or the next cache would have to refuse it again.
    EXPECT_EQ(::geteuid(), made.st_uid);
    EXPECT_EQ(0U, made.st_mode & 0077U);
  }
}

}  // namespace
