# The Debian packages the build and the tests need; sourced by the scripts.
GPUCOMPILER_BUILD_PACKAGES=(cmake ninja-build g++ libboost-dev libxxhash-dev)
GPUCOMPILER_TEST_PACKAGES=(libgtest-dev libbenchmark-dev pkg-config make)
# Only for CI's fuzzing and lint steps, and for bench/run.
GPUCOMPILER_CI_PACKAGES=(clang libclang-rt-14-dev clang-format-14 clang-tidy-14)
GPUCOMPILER_BENCH_PACKAGES=(python3)
