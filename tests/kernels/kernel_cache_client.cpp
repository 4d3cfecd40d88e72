// A second process for the kernel cache tests: asks a KernelCache in a directory for a kernel from
// several threads at once, checks every result and prints the cache's counts.
//
//   kernel_cache_client DIRECTORY THREADS affine|fused [UID]
//
// affine is the hand-written kernel of compile_test_support.hpp, fused the one writeKernel makes
// of z = exp(x) .* y + 2 (a tree built anew in this process).
//
// With UID (as root), the process first becomes that user, group and no other groups. Prints
// "memoryHits=M diskHits=D compiles=C rejected=R directory=DIR" and exits with 0 when every
// thread got a kernel that computes the right values, else prints the reason and exits with 1.
#include <grp.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "compile_test_support.hpp"
#include "gpucompiler/kernels/kernel_cache.hpp"

int main(int argc, char** argv) {
  if ((argc != 4 && argc != 5) ||
      (std::strcmp(argv[3], "affine") != 0 && std::strcmp(argv[3], "fused") != 0)) {
    std::fprintf(stderr, "usage: %s DIRECTORY THREADS affine|fused [UID]\n", argv[0]);
    return 2;
  }
  if (argc == 5) {
    auto id = static_cast<uid_t>(std::strtoul(argv[4], nullptr, 10));
    if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) {
      std::perror("kernel_cache_client: cannot change user");
      return 1;
    }
  }
  const int threads = std::atoi(argv[2]);
  gpucompiler::kernels::KernelCache cache(argv[1]);
  const bool fused = std::strcmp(argv[3], "fused") == 0;
  const compile_test::FusedKernel kernel = compile_test::fusedKernel(compile_test::Target::cpp);
  const gpucompiler::kernels::KernelSource source =
      fused ? kernel.source : compile_test::affineKernel();

  std::atomic<int> ready{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> pool;
  pool.reserve(static_cast<std::size_t>(threads));
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      ready.fetch_add(1);
      while (ready.load() < threads) std::this_thread::yield();
      try {
        gpucompiler::kernels::CompiledKernel compiled = cache.hostKernel(source);
        if ((fused ? compile_test::fusedMismatches(kernel, compiled)
                   : compile_test::affineMismatches(compiled)) != 0) {
          std::fprintf(stderr, "kernel_cache_client: wrong values\n");
          failures.fetch_add(1);
        }
      } catch (const std::exception& error) {
        std::fprintf(stderr, "kernel_cache_client: %s\n", error.what());
        failures.fetch_add(1);
      }
    });
  }
  for (std::thread& thread : pool) thread.join();

  auto stats = cache.stats();
  std::printf("memoryHits=%llu diskHits=%llu compiles=%llu rejected=%llu directory=%s\n",
              static_cast<unsigned long long>(stats.memoryHits),
              static_cast<unsigned long long>(stats.diskHits),
              static_cast<unsigned long long>(stats.compiles),
              static_cast<unsigned long long>(stats.rejected), cache.directory().c_str());
  return failures.load() == 0 ? 0 : 1;
}
