// Internal: a function as the interpreter runs it, without a compiler. Its statements are those of
// the C++ kernel writeKernel writes, in the same order and on the same values; each is one call of
// a precompiled loop (loops.hpp) over a block of elements, reading the caller's buffers and
// per-thread scratch.
//
//   std::string why;
//   auto plan = Plan::make(f, source, why);   // null, with why, for what it cannot run
//   plan->run(n, outputs, inputs);            // as the kernel's entry over [0, n)
//   plan->run(begin, end, outputs, inputs);   // over [begin, end), from any thread at once
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gpucompiler/kernels/kernel_source.hpp"
#include "gpucompiler/simple_function.hpp"
#include "kernels/interpret/loops.hpp"

namespace gpucompiler::kernels::detail::interpret {

class Plan {
 public:
  // Elements a block holds: as many as keep the block's buffers within kCachedBytes, a
  // first-level cache's share, from kMinBlock to kBlock, unless the function's values need more
  // scratch than kScratchLimit. bench/tiered_bench.cpp (throughput/*): 32 KiB takes the chain of
  // 20 operations from 1.5 to 2.2 times the compiled kernel's time, 8 KiB changes nothing.
  static constexpr std::size_t kCachedBytes = std::size_t{16} << 10;
  static constexpr std::size_t kMinBlock = 256;
  static constexpr std::size_t kBlock = 4096;
  static constexpr std::size_t kScratchLimit = std::size_t{32} << 20;

  // The plan of `function` as `source` writes it (Target::cpp, the reference element library).
  // Null, with `why` set, for what the interpreter cannot run: a statement whose operands the
  // element library does not combine, a value whose conversion C++ lacks or leaves undefined,
  // lists a kernel could not be written from (a node listed twice, a closure used before its
  // statement). Throws std::bad_alloc.
  static std::shared_ptr<const Plan> make(const SimpleFunction& function,
                                          const KernelSource& source, std::string& why);

  // Runs elements [0, n) with the layout of HostKernelEntry: outputs and inputs in the order of
  // source.arguments. An output may share its buffer with a data input element for element.
  // A shaped kernel's plan runs as its entry does: indices [0, n) of the index space, or of a
  // reduction's chunks, with the words after the inputs (kernel_layout.hpp); a block of a row is
  // gathered into contiguous scratch first.
  // Safe to call from many threads at once: each thread has its own scratch.
  void run(std::size_t n, void* const* outputs, const void* const* inputs) const;
  // Runs elements [begin, end) as the kernel's entry does: the buffers hold every element from 0
  // and the run reads and writes those of the range only, so that threads may run disjoint
  // ranges of one call at once.
  void run(std::size_t begin, std::size_t end, void* const* outputs,
           const void* const* inputs) const;

  // Where a step reads or writes: an input or output buffer (its number), or a byte offset into
  // the block scratch, the run's values (one element each) or the plan's constants.
  struct Place {
    enum Where : std::uint8_t { input, output, block, value, constant };
    Where where = block;
    Kind kind = kLogical;
    std::uint32_t at = 0;
  };
  struct Step {
    Loop loop = nullptr;
    Place out, a, b, c;  // c: a fused loop's third operand
  };
  // A buffer filled with one value: a scalar operand spread over a block, or a scalar output.
  struct Fill {
    Place to, from;
  };

 private:
  friend class PlanBuilder;
  friend class PlanRun;
  Plan() = default;

  std::size_t block_ = kBlock;
  std::vector<Step> scalarSteps_;  // once per run, one element each
  std::vector<Fill> spreads_;      // scalar operands of vector steps, over the block scratch
  std::vector<Step> vectorSteps_;  // once per block
  std::vector<Fill> scalarOutputs_;
  std::vector<Kind> inputKinds_;
  std::vector<bool> scalarInputs_;
  std::vector<Kind> outputKinds_;
  KernelLayout layout_;              // shaped: the entry's words after the inputs
  hvClassID valueClass_ = hvDouble;  // a reduction's values
  bool valueComplex_ = false;
  std::size_t valueBytes_ = 0;  // the run's values
  std::size_t blockBytes_ = 0;  // the block scratch
  std::vector<std::uint64_t> constants_;
};

}  // namespace gpucompiler::kernels::detail::interpret
