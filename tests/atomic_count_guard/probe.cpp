// Compiled by the atomic-count guard tests with one Boost configuration macro or another: the
// public headers must refuse every configuration in which boost::shared_ptr counts are not
// atomic and lock-free, and must accept the others. GPUCOMPILER_PROBE_HEADER names the header
// to include first; by default the umbrella header.
#if defined(GPUCOMPILER_PROBE_HEADER)
#include GPUCOMPILER_PROBE_HEADER
#endif
#include "gpucompiler/gpucompiler.hpp"

// Where the headers were accepted, Boost must indeed have chosen lock-free atomic counts.
#if !defined(BOOST_SMART_PTR_DETAIL_SP_COUNTED_BASE_GCC_ATOMIC_HPP_INCLUDED) && \
    !defined(BOOST_SMART_PTR_DETAIL_SP_COUNTED_BASE_STD_ATOMIC_HPP_INCLUDED)
#error "the gpucompiler headers were accepted although boost::shared_ptr counts are not atomic"
#endif

int main() { return 0; }
