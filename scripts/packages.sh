# The Debian packages the build and the tests need; sourced by the scripts.
GPUCOMPILER_BUILD_PACKAGES=(cmake ninja-build g++ libboost-dev)
GPUCOMPILER_TEST_PACKAGES=(libgtest-dev libbenchmark-dev pkg-config make)
# Only for the CI's lint, fuzzing and sanitizer steps.
GPUCOMPILER_CI_PACKAGES=(clang libclang-rt-14-dev clang-format-14 clang-tidy-14)
