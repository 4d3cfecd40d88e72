# The Debian packages each part of the work needs; sourced by the scripts and CI steps.
GPUCOMPILER_BUILD_PACKAGES=(cmake ninja-build g++ libboost-dev libxxhash-dev   # the libraries
                            libsleef-dev)                                      # C++ kernels' vector math
GPUCOMPILER_TEST_PACKAGES=(libgtest-dev libbenchmark-dev pkg-config make     # tests, benchmarks, package consumers
                           pocl-opencl-icd ocl-icd-opencl-dev)               # OpenCL kernels run on the CPU
GPUCOMPILER_OCTAVE_PACKAGES=(liboctave-dev octave python3                   # the Octave package (octave/) and its tests
                             octave-statistics octave-signal octave-image     # real code for the corpus test
                             octave-financial octave-specfun octave-communications
                             octave-optics octave-nan)
GPUCOMPILER_FUZZ_PACKAGES=(clang libclang-rt-14-dev)                          # .ci/steps/40-fuzz
GPUCOMPILER_LINT_PACKAGES=(clang-format-14 clang-tidy-14)                     # .ci/steps/60-format-tidy
GPUCOMPILER_BENCH_PACKAGES=(python3)                                          # bench/run
