# The Debian packages the build and the tests need; sourced by the scripts.
GPUCOMPILER_BUILD_PACKAGES=(cmake ninja-build g++ libboost-dev)
# pocl runs the OpenCL kernels on the CPU; ocl-icd-opencl-dev gives the loader's headers and link
# library to the tests that make OpenCL buffers of their own.
GPUCOMPILER_TEST_PACKAGES=(libgtest-dev libbenchmark-dev pkg-config make pocl-opencl-icd
                           ocl-icd-opencl-dev)
# Only for CI's fuzzing and lint steps, and for bench/run.
GPUCOMPILER_CI_PACKAGES=(clang libclang-rt-14-dev clang-format-14 clang-tidy-14)
GPUCOMPILER_BENCH_PACKAGES=(python3)
