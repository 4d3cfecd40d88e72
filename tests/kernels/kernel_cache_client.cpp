// A second process for the kernel cache tests: asks a KernelCache in a directory for the affine
// kernel from several threads at once, checks every result and prints the cache's counts.
//
//   kernel_cache_client DIRECTORY THREADS [UID]
//
// With UID (as root), the process first becomes that user, group and no other groups. Prints
// "memoryHits=M diskHits=D compiles=C rejected=R directory=DIR" and exits with 0 when every
// thread got a kernel that computes the right values, else prints the reason and exits with 1.
#include <grp.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "compile_test_support.hpp"
#include "gpucompiler/kernels/kernel_cache.hpp"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s DIRECTORY THREADS [UID]\n", argv[0]);
    return 2;
  }
  if (argc == 4) {
    auto id = static_cast<uid_t>(std::strtoul(argv[3], nullptr, 10));
    if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) {
      std::perror("kernel_cache_client: cannot change user");
      return 1;
    }
  }
  const int threads = std::atoi(argv[2]);
  gpucompiler::kernels::KernelCache cache(argv[1]);
  const gpucompiler::kernels::KernelSource source = compile_test::affineKernel();

  std::atomic<int> ready{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> pool;
  pool.reserve(static_cast<std::size_t>(threads));
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      ready.fetch_add(1);
      while (ready.load() < threads) std::this_thread::yield();
      try {
        if (compile_test::affineMismatches(cache.hostKernel(source)) != 0) {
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
