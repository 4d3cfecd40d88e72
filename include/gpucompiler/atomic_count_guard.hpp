// Refuses, at compile time, every Boost configuration in which node handles would not have
// atomic, lock-free reference counts. Node handles are shared across host threads, so their
// counts must be atomic and lock-free. nodes.hpp includes it before any other Boost header.
//
//   c++ -DBOOST_SP_USE_SPINLOCK app.cpp   // error: gpucompiler needs lock-free reference counts
//
// The checks follow Boost.Config, which defines BOOST_DISABLE_THREADS itself for a standard
// library without threads, and the order in which boost::shared_ptr picks its counts:
// BOOST_SP_USE_STD_ATOMIC yields atomic counts whatever the macros after it say.
#pragma once

#include <boost/config.hpp>

// The messages stay on one line each.
// clang-format off
#if defined(BOOST_SP_DISABLE_THREADS)
#error "gpucompiler needs atomic reference counts: BOOST_SP_DISABLE_THREADS makes boost::shared_ptr counts non-atomic"
#elif !defined(BOOST_SP_USE_STD_ATOMIC)
#if defined(BOOST_SP_USE_SPINLOCK)
#error "gpucompiler needs lock-free reference counts: BOOST_SP_USE_SPINLOCK makes boost::shared_ptr take a spinlock"
#elif defined(BOOST_SP_USE_PTHREADS)
#error "gpucompiler needs lock-free reference counts: BOOST_SP_USE_PTHREADS makes boost::shared_ptr take a mutex"
#elif defined(BOOST_DISABLE_THREADS) && !defined(BOOST_SP_ENABLE_THREADS)
#error "gpucompiler needs atomic reference counts: BOOST_DISABLE_THREADS (without BOOST_SP_ENABLE_THREADS) makes boost::shared_ptr counts non-atomic"
#endif
#endif
// clang-format on
