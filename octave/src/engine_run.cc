// The run of a kernel on the library's team, in chunks between which an interrupt is polled, and
// the checks it reports.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine.h"
#include "interrupts.h"

namespace gpufuse {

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
  counters_.runs += 1;
  // The codes' bits, ORed over the elements by the threads that ran them.
  std::vector<std::atomic<unsigned>> bits(codeCount);
  const auto collect = [&](std::size_t begin, std::size_t end) noexcept {
    for (std::size_t c = 0; c < codeCount; ++c) {
      const std::uint8_t* code = codes.get() + c * n;
      unsigned b = 0;
      for (std::size_t i = begin; i < end; ++i) b |= code[i];
      if (b != 0) bits[c].fetch_or(b, std::memory_order_relaxed);
    }
  };
  // The library's team runs the chunks, at most `threads` threads; after each one, on the thread
  // that ran it, its codes are read while in cache and an interrupt stops the chunks not begun.
  // Nothing here calls Octave: the interrupt is thrown on Octave's thread once the run returns.
  gk::TeamRun how;
  how.threadLimit = static_cast<unsigned>(options.threads);
  std::atomic<bool> interrupted{false};
  const auto poll = [&interrupted]() noexcept {
    if (!interruptPending()) return true;
    interrupted.store(true, std::memory_order_relaxed);
    return false;
  };
  if (interruptPending()) throwInterrupt();
  const gk::TieredKernel& kernel = k.tiered;
  if (k.shaped) {
    // A broadcast or a reduction: the inputs read at their extents.
    gk::Shapes kernelShapes;
    for (const int a : k.inputArg) kernelShapes.push_back(shapes[static_cast<std::size_t>(a)]);
    gk::RunResult result;
    if (k.source.target == gk::Target::opencl) {
      result = k.opencl.run(k.source, kernelShapes, outputs.data(), inputs.data());
    } else {
      how.afterChunk = [&poll](std::size_t, std::size_t) noexcept { return poll(); };
      bool stopped = false;
      result = kernel.run(kernelShapes, outputs.data(), inputs.data(), how, stopped);
      if (stopped) throwInterrupt();
    }
    if (k.reduces) {
      // flags[p - 1]: the bits of output parameter p, a check code
      for (std::size_t p = 1; p < k.outputRoot.size() && p - 1 < result.flags.size(); ++p) {
        const std::size_t code =
            static_cast<std::size_t>(k.outputRoot[p]) - (plan.hasValue ? 1 : 0);
        bits[code].fetch_or(static_cast<unsigned>(result.flags[p - 1]), std::memory_order_relaxed);
      }
    } else {
      collect(0, n);
    }
  } else if (k.source.target == gk::Target::opencl) {
    k.opencl.run(n, outputs.data(), inputs.data());
    collect(0, n);
  } else {
    how.afterChunk = [&](std::size_t begin, std::size_t end) noexcept {
      collect(begin, end);
      return poll();
    };
    kernel.run(n, outputs.data(), inputs.data(), how);
  }
  if (interrupted.load(std::memory_order_relaxed)) throwInterrupt();
  for (std::size_t c = 0; c < codeCount; ++c) {
    for (std::size_t b = 0; b < 8 && 8 * c + b < fired.size(); ++b) {
      fired[8 * c + b] = ((bits[c].load(std::memory_order_relaxed) >> b) & 1U) != 0;
    }
  }
  return fired;
}

}  // namespace gpufuse
