// A writer for the kernel cache tests, to be killed halfway: writes new entries of SIZE bytes
// (and a source of a quarter of that) to a KernelCache in DIRECTORY limited to LIMIT bytes, and
// prints "wrote N" after each, until it is killed.
//
//   kernel_cache_writer DIRECTORY LIMIT SIZE
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gpucompiler/kernels/kernel_cache.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s DIRECTORY LIMIT SIZE\n", argv[0]);
    return 2;
  }
  const std::uint64_t limit = std::strtoull(argv[2], nullptr, 10);
  const std::size_t size = std::strtoull(argv[3], nullptr, 10);
  gpucompiler::kernels::KernelCache cache(argv[1], {}, 0, limit);
  if (cache.directory().empty()) {
    std::fprintf(stderr, "kernel_cache_writer: %s\n", cache.memoryOnlyReason().c_str());
    return 1;
  }
  const std::vector<char> bytes(size, 'x');
  const std::string source(size / 4, 's');
  const std::string prefix = std::to_string(::getpid()) + " ";
  for (unsigned long n = 0;; ++n) {
    cache.bytes(prefix + std::to_string(n), source, [&] { return bytes; });
    std::printf("wrote %lu\n", n);
    std::fflush(stdout);
  }
}
