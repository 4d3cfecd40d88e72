// Under AddressSanitizer, the OpenCL tests see pocl's own allocations: the LLVM and clang it
// compiles kernels with, and its kernel compiles on its worker threads, keep memory that is never
// freed. Those allocations are not reported as leaks. Everything allocated through our code, the
// programs, kernels and buffers we create and release included, is still checked: their stacks
// pass through our frames and pocl's API entries, not through these.
//
// The full unwinder is needed to see the frames of pocl, which is built without frame pointers.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GPUCOMPILER_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define GPUCOMPILER_TEST_ASAN 1
#endif

#if defined(GPUCOMPILER_TEST_ASAN)
// NOLINTBEGIN(bugprone-reserved-identifier,readability-identifier-naming)
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libLLVM\n"
         "leak:libclang-cpp\n"
         "leak:pocl_check_kernel_disk_cache\n";
}
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
// NOLINTEND(bugprone-reserved-identifier,readability-identifier-naming)
#endif
