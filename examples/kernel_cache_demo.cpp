// From a tree to a running kernel: builds z = exp(x) .* y + 2 over 10^7 doubles, compiles it as a
// C++ kernel with OpenMP through the kernel cache, runs it twice and checks it against a plain
// loop and against the element library's accuracy contract (exp within 1 ulp of the correctly
// rounded value), then asks the cache again (a hit in memory) and a new cache on the same
// directory (a hit on disk). Exits 1 when an element is outside the contract.
//
//   gpucompiler_kernel_cache_demo [CACHE_DIRECTORY]     # default: KernelCache::defaultDirectory()
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <limits>
#include <vector>

#include "gpucompiler/gpucompiler.hpp"
#include "gpucompiler/kernels.hpp"

namespace gc = gpucompiler;
namespace gk = gpucompiler::kernels;

namespace {

// The steady clock never goes backwards, so a change of the system time cannot distort a
// measurement.
double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// True if z is e * y + 2 for an e within 1 ulp of the correctly rounded exp(x), the element
// library's bound for exp. The C library's exp is a loop's reference, not the exact value: the
// two may differ by an ulp, and the sum's cancellation near -2 magnifies that far past 1e-15.
// The exact value is taken from the long double exp, whose 11 bits more are the slack added.
bool withinContract(double z, double x, double y) {
  static_assert(std::numeric_limits<long double>::digits >= 64, "needs a wider long double");
  const long double exact = std::exp(static_cast<long double>(x));
  const double nearest = static_cast<double>(exact);
  const long double ulp = std::nextafter(nearest, HUGE_VAL) - nearest;
  const long double bound = 1.5L * ulp + std::ldexp(ulp, -10);  // 1 ulp of the nearest, ± 1/2
  double e = std::nextafter(std::nextafter(nearest, -HUGE_VAL), -HUGE_VAL);
  for (int step = 0; step < 5; ++step, e = std::nextafter(e, HUGE_VAL)) {
    const double product = e * y;  // rounded before the sum, as in the kernel
    if (std::fabs(static_cast<long double>(e) - exact) <= bound && z == product + 2) return true;
  }
  return false;
}

// Tells how one request was answered by which counter rose between two snapshots; memory is what
// remains when neither did. An empty `before` counts from zero, so it suits only the first request
// to a new cache.
const char* howFound(const gk::KernelCache::Stats& before, const gk::KernelCache::Stats& after) {
  if (after.compiles > before.compiles) return "compiled";
  if (after.diskHits > before.diskHits) return "read from the disk cache";
  return "found in memory";
}

}  // namespace

int main(int argc, char** argv) try {
  const std::size_t n = 10000000;

  // The tree, as a host builds it: leaves first, then the operations over them.
  const gc::Operation exp("exp", gc::hvDouble, gc::hvReal);
  const gc::Operation times("times", gc::hvDouble, gc::hvReal);
  const gc::Operation plus("plus", gc::hvDouble, gc::hvReal);
  auto x = gc::Data::build(gc::hvDouble, gc::hvReal, true);
  auto y = gc::Data::build(gc::hvDouble, gc::hvReal, true);
  auto ex = gc::Closure::build(exp, gc::Input(x), gc::hvDouble, gc::hvReal, false);
  auto product = gc::Closure::build(times, {ex, y}, gc::hvDouble, gc::hvReal, false);
  auto z =
      gc::Closure::build(plus, {product, gc::Literal::build(2)}, gc::hvDouble, gc::hvReal, true);
  gk::normalizeAll({z});
  const gc::SimpleFunction function(z);

  gk::KernelOptions options;
  options.openmp = true;
  const gk::KernelSource source = gk::writeKernel(function, gk::Target::cpp, options);

  const std::filesystem::path directory =
      argc > 1 ? std::filesystem::path(argv[1]) : gk::KernelCache::defaultDirectory();
  gk::KernelCache cache(directory);
  std::printf("kernel %s, cache %s\n", source.name.c_str(),
              cache.directory().empty() ? "in memory only" : cache.directory().c_str());

  auto start = std::chrono::steady_clock::now();
  gk::CompiledKernel kernel = cache.hostKernel(source);
  std::printf("  %-28s %9.3f ms\n", howFound({}, cache.stats()), millisecondsSince(start));

  // The buffers, bound by handle in the order of the kernel's arguments.
  std::vector<double> xs(n);
  std::vector<double> ys(n);
  std::vector<double> zs(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    xs[i] = static_cast<double>(i % 1000) / 500.0 - 1.0;
    ys[i] = static_cast<double>(i % 17) - 8.0;
  }
  std::vector<void*> outputs;
  std::vector<const void*> inputs;
  for (const gk::Argument& argument : source.arguments) {
    if (argument.isOutput) {
      outputs.push_back(zs.data());
    } else {
      const bool isX = boost::get<boost::shared_ptr<gc::Data>>(argument.node) == x;
      inputs.push_back(isX ? xs.data() : ys.data());
    }
  }

  for (const char* run : {"first run", "second run"}) {
    start = std::chrono::steady_clock::now();
    kernel.run(n, outputs.data(), inputs.data());
    std::printf("  %-28s %9.3f ms  (10^7 elements, OpenMP)\n", run, millisecondsSince(start));
  }

  std::vector<double> expected(n);
  start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < n; ++i) expected[i] = std::exp(xs[i]) * ys[i] + 2;
  const double loop = millisecondsSince(start);
  std::size_t differ = 0;
  std::size_t outside = 0;
  double worst = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (zs[i] == expected[i]) continue;
    ++differ;
    worst = std::max(worst, std::abs(zs[i] - expected[i]) / std::abs(expected[i]));
    if (!withinContract(zs[i], xs[i], ys[i])) ++outside;
  }
  std::printf("  %-28s %9.3f ms  (one thread): %zu of 10^7 differ, relative %.1e at most\n",
              "plain loop", loop, differ, worst);
  std::printf("  %-28s %zu of 10^7 outside exp's bound of 1 ulp\n", "accuracy contract", outside);

  gk::KernelCache::Stats before = cache.stats();
  start = std::chrono::steady_clock::now();
  cache.hostKernel(gk::writeKernel(function, gk::Target::cpp, options));
  std::printf("  %-28s %9.3f ms  (writeKernel included)\n", howFound(before, cache.stats()),
              millisecondsSince(start));

  gk::KernelCache fresh(directory);
  start = std::chrono::steady_clock::now();
  fresh.hostKernel(source);
  std::printf("  %-28s %9.3f ms  (a new cache on the same directory)\n",
              howFound({}, fresh.stats()), millisecondsSince(start));

  const gk::KernelCache::Stats s = cache.stats();
  std::printf(
      "  the first cache: %llu memory hits, %llu disk hits, %llu compiles, %llu rejected\n",
      static_cast<unsigned long long>(s.memoryHits), static_cast<unsigned long long>(s.diskHits),
      static_cast<unsigned long long>(s.compiles), static_cast<unsigned long long>(s.rejected));
  return outside == 0 ? 0 : 1;
} catch (const std::exception& error) {
  std::fprintf(stderr, "gpucompiler_kernel_cache_demo: %s\n", error.what());
  return 1;
}
