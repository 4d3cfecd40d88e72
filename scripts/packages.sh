# The Debian packages the build and the tests need; sourced by the scripts.
GPUCOMPILER_BUILD_PACKAGES=(cmake ninja-build g++ libboost-dev)
GPUCOMPILER_TEST_PACKAGES=(libgtest-dev libbenchmark-dev pkg-config)
