// Kernels that answer at once: the interpreter runs a new function while the C++ compiler works
// in the background, and the compiled kernel takes over when it is ready, with the same results.
//
//   gpucompiler::kernels::KernelCache cache;
//   auto kernel = cache.tiered(f);        // compiled if in memory, else interpreted at once
//   kernel.run(n, outputs, inputs);       // at once, whichever tier
//   kernel.run(begin, end, outputs, inputs);  // elements [begin, end) only
//   kernel.waitCompiled();                // from here on, the compiled kernel
//
// The interpreter runs the function's statements block by block, each one call of a loop the
// library holds compiled, instantiated from the same element library the kernel carries, so that
// both tiers compute every element alike: the same bits for every operation, the math functions
// included (the kernel's compiler does not evaluate a math function of constants while compiling,
// which would round otherwise than the run-time library). It runs every call of the reference
// element library that writeKernel takes, every class and complexity; a function it cannot run
// (one for a host's own element library) is compiled before KernelCache::tiered returns.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "gpucompiler/kernels/export.hpp"
#include "gpucompiler/kernels/kernel_source.hpp"
#include "gpucompiler/kernels/team_run.hpp"

namespace gpucompiler::kernels {

enum class Tier { interpreted, compiled };

namespace detail {
struct TieredState;  // a kernel's plan, compiled entry and compile (tiered_kernel.cpp)
}

// A kernel of KernelCache::tiered. Copies share one kernel: the tier and the compile are theirs
// together. Every member may be called from many threads at once. A kernel that outlives the cache
// that made it keeps its tier, and an interpreted one is no longer compiled (see waitCompiled).
class GPUCOMPILER_KERNELS_API TieredKernel {
 public:
  // An empty kernel: run, waitCompiled and source throw std::logic_error.
  TieredKernel() = default;

  // Runs elements [0, n) with the layout of HostKernelEntry: outputs[i] and inputs[j] point at the
  // buffers of KernelSource::arguments, outputs first; nothing when n is 0. A run keeps the tier
  // it started with; the swap to the compiled kernel happens between runs. An output may share
  // its buffer with an input, element for element. The interpreter runs on as many threads as
  // the compiled kernel's entry would (KernelOptions::openmp).
  void run(std::size_t n, void* const* outputs, const void* const* inputs) const;

  // The same on the library's team with a host's thread limit and hook after each chunk
  // (team_run.hpp), in whichever tier, whatever KernelOptions::openmp; counted by the policy as
  // one run of n elements. False where the hook stopped the run, whose outputs are then written
  // in part.
  bool run(std::size_t n, void* const* outputs, const void* const* inputs,
           const TeamRun& how) const;

  // Runs elements [begin, end) of buffers laid out as for run: outputs[i] and inputs[j] point at
  // element 0, as HostKernelEntry's do, so that a host's own loop hands out ranges to its threads
  // (each range a run of its own, counted by the policy as end - begin elements). Nothing when
  // begin >= end. Throws std::bad_alloc where the interpreter's scratch cannot be had. A shaped
  // kernel's range is of the rows its entry runs (runShaped's RunIndices), in both tiers.
  //   for (std::size_t b = 0; b < n; b += chunk) kernel.run(b, std::min(n, b + chunk), out, in);
  void run(std::size_t begin, std::size_t end, void* const* outputs,
           const void* const* inputs) const;

  // Runs a kernel written with shapes (KernelOptions::inputShapes, shapes.hpp) on inputs of these
  // shapes, as CompiledKernel::run of a source does, in whichever tier: the same bits in both.
  RunResult run(const Shapes& shapes, void* const* outputs, const void* const* inputs) const;

  // The same with a host's thread limit and hook, whose ranges are of the indices the shaped run
  // walks (for a hook that polls, not one that reads the outputs). `stopped` is set where a hook
  // stopped it: the outputs and the result are then incomplete.
  RunResult run(const Shapes& shapes, void* const* outputs, const void* const* inputs,
                const TeamRun& how, bool& stopped) const;

  // The tier the next run starts with.
  Tier tier() const noexcept;

  // True from the moment a compile is asked for, by the policy or waitCompiled, until it ends.
  bool compiling() const noexcept;

  // Waits until the kernel is compiled, starting the compile when the policy has not (whatever the
  // policy). Throws CompileError when the compile failed (the kernel stays interpreted), and
  // std::logic_error when it cannot start one because its cache is gone. A compile cancelled by
  // the cache's HostCompilerOptions::cancelled throws CompileCancelled to every thread waiting for
  // it and leaves the kernel interpreted and not compiling: the next waitCompiled asks again, as
  // whenItPays does after another compileAfterElements interpreted elements.
  void waitCompiled() const;

  // The kernel's source: writeKernel's Target::cpp kernel of the function with the options, the
  // rounded functions from the C library (KernelOptions::vectorMath false), as the interpreter's.
  const KernelSource& source() const;

  // Why the interpreter does not run the function, which KernelCache::tiered then compiled before
  // returning (for example "the kernel calls a host's own element library"); empty otherwise.
  const std::string& refusal() const;

  explicit operator bool() const noexcept { return state_ != nullptr; }

 private:
  friend class KernelCache;
  using State = detail::TieredState;
  explicit TieredKernel(std::shared_ptr<State> state) noexcept : state_(std::move(state)) {}

  std::shared_ptr<State> state_;
};

}  // namespace gpucompiler::kernels
