// The run of a kernel on the call's threads, in chunks between which an interrupt is polled, and
// the checks it reports.
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>

#include "engine.h"
#include "interrupts.h"

namespace gpufuse {

namespace {

// The elements a thread takes at a time, and the least work worth another thread: a thread
// that the machine's load keeps from starting holds up the end of the parallel loop.
constexpr std::size_t kChunk = 65536;
constexpr std::size_t kElementsPerThread = 131072;

}  // namespace

// Runs the kernel over n elements and returns which checks fired.
std::vector<bool> Engine::run(Compiled& k, std::size_t n, void* value, const std::vector<Arg>& args,
                              const gk::Shapes& shapes, const Options& options, void* index) {
  const Plan& plan = k.plan;
  const std::size_t codeCount = (plan.checks.size() + 7) / 8;
  std::vector<bool> fired(plan.checks.size(), false);
  if (n == 0 || plan.roots.empty()) return fired;
  // The check codes of this run only, freed when it returns; the kernel writes every element,
  // so the memory is not cleared first and its pages are faulted in by the kernel's threads. A
  // reduction ORs them into flags instead.
  const std::unique_ptr<std::uint8_t[]> codes(new std::uint8_t[k.reduces ? 0 : codeCount * n]);
  std::vector<void*> outputs;
  for (const int r : k.outputRoot) {
    const std::size_t code = static_cast<std::size_t>(r) - (plan.hasValue ? 1 : 0);
    outputs.push_back(plan.hasValue && r == 0 ? value
                      : k.reduces             ? nullptr
                                              : codes.get() + code * n);
  }
  // A reduction's run reads its indices' array at outputs[1] (its flags are its own).
  if (index != nullptr) {
    outputs.resize(std::max<std::size_t>(outputs.size(), 2), nullptr);
    outputs[1] = index;
  }
  std::vector<const void*> inputs;
  for (const int a : k.inputArg) inputs.push_back(args[static_cast<std::size_t>(a)].data);
  const std::size_t most = options.threads > 0 ? static_cast<std::size_t>(options.threads)
                                               : static_cast<std::size_t>(omp_get_max_threads());
  const std::size_t chunks = (n + kChunk - 1) / kChunk;
  const int threads =
      static_cast<int>(std::max<std::size_t>(1, std::min(most, n / kElementsPerThread)));
  counters_.runs += 1;
  std::vector<unsigned> bits(codeCount, 0);  // the codes' bits, ORed over the elements
  const auto collect = [&](std::size_t begin, std::size_t end, std::vector<unsigned>& into) {
    for (std::size_t c = 0; c < codeCount; ++c) {
      const std::uint8_t* code = codes.get() + c * n;
      unsigned b = 0;
      for (std::size_t i = begin; i < end; ++i) b |= code[i];
      into[c] |= b;
    }
  };
  // One chunk, in whichever tier the kernel is; an interrupt stops the chunks not yet begun.
  // Nothing leaves it by an exception, for the parallel region: the first is kept for Octave's
  // thread.
  const gk::TieredKernel& kernel = k.tiered;
  std::atomic<bool> stop{false};
  std::atomic<bool> interrupted{false};
  std::mutex failureMutex;
  std::exception_ptr failure;
  const auto chunk = [&](std::size_t c, std::vector<unsigned>& into) noexcept {
    if (stop.load(std::memory_order_relaxed)) return;
    if (interruptPending()) {
      interrupted.store(true, std::memory_order_relaxed);
      stop.store(true, std::memory_order_relaxed);
      return;
    }
    const std::size_t begin = c * kChunk, end = std::min(n, begin + kChunk);
    try {
      kernel.run(begin, end, outputs.data(), inputs.data());
    } catch (...) {
      const std::lock_guard<std::mutex> lock(failureMutex);
      if (!failure) failure = std::current_exception();
      stop.store(true, std::memory_order_relaxed);
      return;
    }
    collect(begin, end, into);
  };
  if (k.shaped) {
    // A broadcast runs whole on the kernel's own OpenMP team, the inputs read at their extents.
    gk::Shapes kernelShapes;
    for (const int a : k.inputArg) kernelShapes.push_back(shapes[static_cast<std::size_t>(a)]);
    if (interruptPending()) throwInterrupt();
    const int saved = omp_get_max_threads();
    if (options.threads > 0) omp_set_num_threads(options.threads);
    gk::RunResult result;
    try {
      if (k.source.target == gk::Target::opencl) {
        result = k.opencl.run(k.source, kernelShapes, outputs.data(), inputs.data());
      } else {
        result = kernel.run(kernelShapes, outputs.data(), inputs.data());
      }
    } catch (...) {
      omp_set_num_threads(saved);
      throw;
    }
    omp_set_num_threads(saved);
    if (k.reduces) {
      // flags[p - 1]: the bits of output parameter p, a check code
      for (std::size_t p = 1; p < k.outputRoot.size() && p - 1 < result.flags.size(); ++p) {
        const std::size_t code =
            static_cast<std::size_t>(k.outputRoot[p]) - (plan.hasValue ? 1 : 0);
        bits[code] |= static_cast<unsigned>(result.flags[p - 1]);
      }
    } else {
      collect(0, n, bits);
    }
  } else if (k.source.target == gk::Target::opencl) {
    k.opencl.run(n, outputs.data(), inputs.data());
    collect(0, n, bits);
  } else if (threads == 1) {
    // The kernel's own parallel loop takes the calling thread's count.
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    for (std::size_t c = 0; c < chunks; ++c) chunk(c, bits);
    omp_set_num_threads(saved);
  } else {
    // Chunks handed out as threads come free, so that the work goes to the threads that run;
    // each thread runs the kernel's loop alone and reads its chunk's codes while they are in
    // cache, into bits of its own allocated here (nothing may throw inside the region).
    std::vector<std::vector<unsigned>> perThread(static_cast<std::size_t>(threads),
                                                 std::vector<unsigned>(codeCount, 0));
    // By default OpenMP may give fewer threads than cores where the machine is busy: a thread
    // that does not get a core holds up the end of the loop.
    const int dynamic = omp_get_dynamic();
    omp_set_dynamic(options.threads == 0 ? 1 : 0);
#pragma omp parallel num_threads(threads)
    {
      omp_set_num_threads(1);
      std::vector<unsigned>& mine = perThread[static_cast<std::size_t>(omp_get_thread_num())];
#pragma omp for schedule(dynamic, 1) nowait
      for (std::size_t c = 0; c < chunks; ++c) {
        chunk(c, mine);
      }
    }
    omp_set_dynamic(dynamic);
    for (const auto& mine : perThread) {
      for (std::size_t c = 0; c < codeCount; ++c) bits[c] |= mine[c];
    }
  }
  if (failure) std::rethrow_exception(failure);
  if (interrupted.load(std::memory_order_relaxed)) throwInterrupt();
  for (std::size_t c = 0; c < codeCount; ++c) {
    for (std::size_t b = 0; b < 8 && 8 * c + b < fired.size(); ++b) {
      fired[8 * c + b] = ((bits[c] >> b) & 1U) != 0;
    }
  }
  return fired;
}

}  // namespace gpufuse
