// Under AddressSanitizer, the OpenCL tests see pocl's own allocations: the LLVM and clang it
// compiles kernels with, and pocl itself, keep memory they never free. Allocations made inside
// those libraries are not reported as leaks; everything our code allocates is still checked, and
// OpenClCompiler.ReleasesWhatItMakes checks that every program, kernel and buffer we create is
// released (a leaked one would hold its context).
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GPUCOMPILER_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define GPUCOMPILER_TEST_ASAN 1
#endif

#if defined(GPUCOMPILER_TEST_ASAN)
// NOLINTNEXTLINE(bugprone-reserved-identifier,readability-identifier-naming)
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libLLVM\n"
         "leak:libclang-cpp\n"
         "leak:libpocl\n";
}
#endif
