# The number of parallel jobs for builds and test runs; sourced by the scripts and CI steps.
# At most 8, as the machine may be shared; GPUCOMPILER_JOBS overrides it.
GPUCOMPILER_JOBS=${GPUCOMPILER_JOBS:-$(( $(nproc) < 8 ? $(nproc) : 8 ))}
