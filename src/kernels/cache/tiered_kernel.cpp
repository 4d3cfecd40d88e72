// KernelCache::tiered and TieredKernel: the interpreter's plan until the compiled kernel is there,
// and the cache's few threads that compile in the background.
#include <sched.h>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/syscall.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gpucompiler/kernels/kernel_cache.hpp"
#include "gpucompiler/kernels/tiered.hpp"
#include "kernels/compile/host_build.hpp"
#include "kernels/compile/shaped_run.hpp"
#include "kernels/interpret/plan.hpp"
#include "kernels/system/chunk_team.hpp"

namespace gpucompiler::kernels {

namespace {

// Threads that compile at most: a compile keeps a core busy for about 100 ms, and the host's own
// work should keep the others.
std::size_t compileThreads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(cores / 4, 1, 2);
}

// Takes the calling thread below the host's threads (and the compilers it starts with it): a
// thread just made may take the core of the thread that made it, which would then wait for the
// compiler's probe before its first result; it yields the core back at once.
void runBehindTheHost() {
  constexpr int kNiceIncrement = 5;
  // The thread's own id, which getpriority and setpriority take, comes from syscall.
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): syscall is a C vararg call we need
  const auto self = static_cast<id_t>(::syscall(SYS_gettid));
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, self);
  if (errno == 0) ::setpriority(PRIO_PROCESS, self, std::min(nice + kNiceIncrement, 19));
  ::sched_yield();
}

// The elements of an interpreted chunk.
constexpr std::size_t kInterpretedChunk = detail::kDefaultChunk;

// A reduction's index is a chunk of one or more lines' elements, a piece of work of its own, as
// the compiled entry's are; other indices are elements.
std::size_t chunkOf(const KernelSource& source) {
  return source.layout.reduction.kind != ReductionKind::none ? 1 : kInterpretedChunk;
}

// Runs the plan over [0, n), on the library's team where the compiled kernel would use it
// (KernelOptions::openmp), in chunks its threads take as they come free.
void interpret(const detail::interpret::Plan& plan, const KernelSource& source, std::size_t n,
               void* const* outputs, const void* const* inputs) {
  if (!source.openmp) {
    plan.run(n, outputs, inputs);
    return;
  }
  detail::runChunks(n, chunkOf(source), [&](std::size_t, std::size_t begin, std::size_t end) {
    plan.run(begin, end, outputs, inputs);
  });
}

}  // namespace

namespace detail {
class CompilePool;

// The way in to the cache's compiles for its kernels, which may outlive it: closed when it ends.
struct TieredGate {
  std::mutex mutex;
  CompilePool* pool = nullptr;  // null once closed
};

// A tiered kernel: its source and plan, the compiled entry once there, and its compile's progress.
struct TieredState {
  KernelSource source;
  std::shared_ptr<const detail::interpret::Plan> plan;
  std::string refusal;  // why there is no plan, for a function compiled at once
  CompilePolicy policy = CompilePolicy::whenItPays;
  std::uint64_t compileAfter = 0;
  std::shared_ptr<detail::TieredGate> gate;

  // The compiled kernel's entry, published once `compiled` holds it.
  std::atomic<HostKernelEntry> entry{nullptr};
  std::atomic<std::size_t> chunk{0};  // its chunkElements(), stored before it
  std::atomic<bool> asked{false};     // a compile was asked for
  std::atomic<bool> finished{false};  // it ended: compiled, failed or dropped
  std::atomic<std::uint64_t> interpreted{0};

  std::mutex mutex;
  std::condition_variable changed;
  CompiledKernel compiled;
  std::exception_ptr failure;  // the compile's
  bool abandoned = false;      // the cache ended before the compile started

  void adopt(const CompiledKernel& kernel) {
    std::lock_guard<std::mutex> lock(mutex);
    compiled = kernel;
    chunk.store(kernel.chunkElements(), std::memory_order_relaxed);
    entry.store(kernel.entry(), std::memory_order_release);
    finished.store(true, std::memory_order_release);
    changed.notify_all();
  }
  void fail(std::exception_ptr error, bool gone) {
    std::lock_guard<std::mutex> lock(mutex);
    failure = std::move(error);
    abandoned = gone;
    finished.store(true, std::memory_order_release);
    changed.notify_all();
  }
  // A cancelled compile: its waiters get the error, and the kernel is as if none had been asked
  // for, so that waitCompiled, or the policy after as many elements again, asks anew.
  void cancel(std::exception_ptr error) {
    std::lock_guard<std::mutex> lock(mutex);
    failure = std::move(error);
    interpreted.store(0, std::memory_order_relaxed);
    asked.store(false, std::memory_order_release);
    changed.notify_all();
  }
  // Forgets a cancelled compile's failure when another compile is asked for.
  void restart() {
    std::lock_guard<std::mutex> lock(mutex);
    failure = nullptr;
  }
};

// The cache's threads that look tiered kernels up in the cache and compile them, started as they
// are asked for; one job per key, which every kernel of the key waits for.
class CompilePool {
 public:
  // `compile` makes the kernel of a source, through the cache; `lookUp` finds it in the cache
  // (memory or directory) or gives an empty kernel, and compiles nothing.
  CompilePool(std::function<CompiledKernel(const KernelSource&)> compile,
              std::function<CompiledKernel(const KernelSource&)> lookUp)
      : compile_(std::move(compile)),
        lookUp_(std::move(lookUp)),
        gate_(std::make_shared<TieredGate>()) {
    gate_->pool = this;
  }
  CompilePool(const CompilePool&) = delete;
  CompilePool& operator=(const CompilePool&) = delete;

  // Closes the gate, drops the jobs that have not started and waits for the running ones. The
  // kernels of a dropped compile fail; those of a dropped look-up stay as they are.
  ~CompilePool() {
    {
      std::lock_guard<std::mutex> lock(gate_->mutex);
      gate_->pool = nullptr;
    }
    std::deque<std::shared_ptr<Compile>> dropped;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      dropped.swap(queue_);
      for (const auto& compile : dropped) compiles_.erase(keyOf(compile->source));
    }
    work_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    for (const auto& compile : dropped) {
      if (!compile->compile) continue;
      for (const auto& waiting : compile->waiting) {
        if (auto kernel = waiting.lock()) kernel->fail(nullptr, true);
      }
    }
  }

  const std::shared_ptr<TieredGate>& gate() const { return gate_; }

  // Queues the kernel's compile, or with `compile` false a look-up in the cache that compiles
  // nothing, or joins the job of its key (which then compiles when either asks for it). Called
  // with the gate locked.
  void request(const std::shared_ptr<TieredState>& kernel, bool compile) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::shared_ptr<Compile>& job = compiles_[keyOf(kernel->source)];
    if (job) {
      job->waiting.push_back(kernel);
      job->compile = job->compile || compile;
      return;
    }
    job = std::make_shared<Compile>();
    job->source = kernel->source;
    job->compile = compile;
    job->waiting.push_back(kernel);
    queue_.push_back(job);
    if (idle_ == 0 && threads_.size() < compileThreads()) {
      threads_.emplace_back([this] { serve(); });
    }
    work_.notify_one();
  }

 private:
  struct Compile {
    KernelSource source;
    std::vector<std::weak_ptr<TieredState>> waiting;
    bool compile = false;  // else only a look-up, which leaves the kernels as they are on a miss
  };

  static std::string keyOf(const KernelSource& source) { return source.key + '\n' + source.name; }

  // What a job gives the kernels that wait for it: a kernel, or the failure of its compile.
  struct Outcome {
    CompiledKernel kernel;
    std::exception_ptr failure;
    bool cancelled = false;
  };

  // The kernel of `source` from the cache alone; empty on a miss or when nothing can compile.
  CompiledKernel lookUpQuietly(const KernelSource& source) {
    try {
      return lookUp_(source);
    } catch (...) {  // NOLINT(bugprone-empty-catch): no compiler, say: nothing is found
    }
    return {};
  }

  // Compiles `source` through the cache, catching its failure for the waiting kernels.
  Outcome compileCaught(const KernelSource& source) {
    Outcome outcome;
    try {
      outcome.kernel = compile_(source);
    } catch (const CompileCancelled&) {
      outcome.failure = std::current_exception();
      outcome.cancelled = true;
    } catch (...) {
      outcome.failure = std::current_exception();
    }
    return outcome;
  }

  static void deliver(const std::vector<std::weak_ptr<TieredState>>& waiting,
                      const Outcome& outcome) {
    for (const auto& weak : waiting) {
      const std::shared_ptr<TieredState> state = weak.lock();
      if (!state) continue;
      if (outcome.cancelled) {
        state->cancel(outcome.failure);
      } else if (outcome.failure) {
        state->fail(outcome.failure, false);
      } else {
        state->adopt(outcome.kernel);
      }
    }
  }

  void serve() {
    runBehindTheHost();
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ++idle_;
      work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (stopping_) return;
      const std::shared_ptr<Compile> compile = std::move(queue_.front());
      queue_.pop_front();
      Outcome outcome;
      if (!compile->compile) {
        lock.unlock();
        outcome.kernel = lookUpQuietly(compile->source);
        lock.lock();
        // A miss no kernel asked to compile meanwhile ends here; a later ask makes a new job.
        if (!outcome.kernel && !compile->compile) {
          compiles_.erase(keyOf(compile->source));
          continue;
        }
      }
      lock.unlock();
      if (!outcome.kernel) outcome = compileCaught(compile->source);
      lock.lock();
      compiles_.erase(keyOf(compile->source));
      const std::vector<std::weak_ptr<TieredState>> waiting = std::move(compile->waiting);
      lock.unlock();
      deliver(waiting, outcome);
      lock.lock();
    }
  }

  std::function<CompiledKernel(const KernelSource&)> compile_;
  std::function<CompiledKernel(const KernelSource&)> lookUp_;
  std::shared_ptr<TieredGate> gate_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::deque<std::shared_ptr<Compile>> queue_;
  std::unordered_map<std::string, std::shared_ptr<Compile>> compiles_;  // queued or running
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace detail

struct GPUCOMPILER_KERNELS_HIDDEN KernelCache::Tiers {
  Tiers(std::function<CompiledKernel(const KernelSource&)> compile,
        std::function<CompiledKernel(const KernelSource&)> lookUp)
      : pool(std::move(compile), std::move(lookUp)) {}
  detail::CompilePool pool;
};

namespace {

// Asks the cache to compile the kernel, once; the kernel fails at once when the cache is gone.
void askCompile(const std::shared_ptr<detail::TieredState>& state) {
  if (state->asked.exchange(true)) return;
  state->restart();
  std::lock_guard<std::mutex> lock(state->gate->mutex);
  if (state->gate->pool == nullptr) {
    state->fail(nullptr, true);
    return;
  }
  try {
    state->gate->pool->request(state, true);
  } catch (...) {
    state->fail(std::current_exception(), false);  // no thread to compile on
  }
}

// Asks the cache's threads to look the kernel up, which takes it compiled when the cache holds
// it; nothing is compiled.
void askLookUp(const std::shared_ptr<detail::TieredState>& state) {
  std::lock_guard<std::mutex> lock(state->gate->mutex);
  if (state->gate->pool == nullptr) return;
  try {
    state->gate->pool->request(state, false);
  } catch (...) {  // NOLINT(bugprone-empty-catch): no thread to look on: the kernel interprets
  }
}

detail::TieredState& stateOf(const std::shared_ptr<detail::TieredState>& state,
                             const char* member) {
  if (!state) {
    throw std::logic_error(std::string("gpucompiler::kernels::TieredKernel::") + member +
                           ": the kernel is empty");
  }
  return *state;
}

}  // namespace

void TieredKernel::run(std::size_t n, void* const* outputs, const void* const* inputs) const {
  State& state = stateOf(state_, "run");
  if (const HostKernelEntry entry = state.entry.load(std::memory_order_acquire)) {
    detail::runEntry(entry, state.chunk.load(std::memory_order_relaxed), n, outputs, inputs);
    return;
  }
  interpret(*state.plan, state.source, n, outputs, inputs);
  if (state.policy == CompilePolicy::whenItPays && !state.asked.load(std::memory_order_relaxed) &&
      state.interpreted.fetch_add(n, std::memory_order_relaxed) + n >= state.compileAfter) {
    askCompile(state_);
  }
}

// Runs [begin, end) of a flat kernel in the interpreter: it runs [0, n) of the buffers it is
// given, the range's first elements, the scalar inputs as they are. Per thread, so that a
// host's threads share nothing here.
static void runRange(const detail::TieredState& state, std::size_t begin, std::size_t end,
                     void* const* outputs, const void* const* inputs) {
  thread_local std::vector<void*> outputsAt;
  thread_local std::vector<const void*> inputsAt;
  outputsAt.clear();
  inputsAt.clear();
  for (const Argument& argument : state.source.arguments) {
    const std::size_t offset = argument.scalar ? 0 : begin * argument.elementSize;
    if (argument.isOutput) {
      outputsAt.push_back(static_cast<unsigned char*>(outputs[outputsAt.size()]) + offset);
    } else {
      inputsAt.push_back(static_cast<const unsigned char*>(inputs[inputsAt.size()]) + offset);
    }
  }
  const std::size_t n = end - begin;
  state.plan->run(n, outputsAt.data(), inputsAt.data());
}

void TieredKernel::run(std::size_t begin, std::size_t end, void* const* outputs,
                       const void* const* inputs) const {
  State& state = stateOf(state_, "run");
  if (begin >= end) return;
  if (const HostKernelEntry entry = state.entry.load(std::memory_order_acquire)) {
    entry(begin, end, outputs, inputs);
    return;
  }
  // A shaped kernel's range is of its rows over the whole buffers and the run's words, as the
  // compiled entry's is: the plan runs it as it stands.
  if (state.source.layout.shaped()) {
    state.plan->run(begin, end, outputs, inputs);
  } else {
    runRange(state, begin, end, outputs, inputs);
  }
  const std::size_t n = end - begin;
  if (state.policy == CompilePolicy::whenItPays && !state.asked.load(std::memory_order_relaxed) &&
      state.interpreted.fetch_add(n, std::memory_order_relaxed) + n >= state.compileAfter) {
    askCompile(state_);
  }
}

bool TieredKernel::run(std::size_t n, void* const* outputs, const void* const* inputs,
                       const TeamRun& how) const {
  State& state = stateOf(state_, "run");
  if (const HostKernelEntry entry = state.entry.load(std::memory_order_acquire)) {
    return detail::runEntry(entry, state.chunk.load(std::memory_order_relaxed), n, outputs, inputs,
                            how);
  }
  if (n == 0) return true;
  struct Range {
    const detail::interpret::Plan* plan;
    void* const* outputs;
    const void* const* inputs;
  } range{state.plan.get(), outputs, inputs};
  const bool whole = detail::runChunksWatched(
      n, chunkOf(state.source),
      [](void* context, std::size_t begin, std::size_t end) {
        const Range& r = *static_cast<const Range*>(context);
        r.plan->run(begin, end, r.outputs, r.inputs);
      },
      &range, how.threadLimit, how.afterChunk);
  if (state.policy == CompilePolicy::whenItPays && !state.asked.load(std::memory_order_relaxed) &&
      state.interpreted.fetch_add(n, std::memory_order_relaxed) + n >= state.compileAfter) {
    askCompile(state_);
  }
  return whole;
}

RunResult TieredKernel::run(const Shapes& shapes, void* const* outputs, const void* const* inputs,
                            const TeamRun& how, bool& stopped) const {
  const State& state = stateOf(state_, "run");
  stopped = false;
  return detail::runShaped(state.source, shapes, outputs, inputs,
                           [&](std::size_t n, void* const* o, const void* const* i) {
                             if (!stopped && !run(n, o, i, how)) stopped = true;
                           });
}

RunResult TieredKernel::run(const Shapes& shapes, void* const* outputs,
                            const void* const* inputs) const {
  const State& state = stateOf(state_, "run");
  return detail::runShaped(
      state.source, shapes, outputs, inputs,
      [this](std::size_t n, void* const* o, const void* const* i) { run(n, o, i); });
}

Tier TieredKernel::tier() const noexcept {
  return state_ && state_->entry.load(std::memory_order_acquire) != nullptr ? Tier::compiled
                                                                            : Tier::interpreted;
}

bool TieredKernel::compiling() const noexcept {
  return state_ && state_->asked.load(std::memory_order_acquire) &&
         !state_->finished.load(std::memory_order_acquire);
}

void TieredKernel::waitCompiled() const {
  State& state = stateOf(state_, "waitCompiled");
  if (state.entry.load(std::memory_order_acquire) != nullptr) return;
  askCompile(state_);
  std::unique_lock<std::mutex> lock(state.mutex);
  state.changed.wait(lock, [&] {
    return state.entry.load(std::memory_order_relaxed) != nullptr || state.failure ||
           state.abandoned;
  });
  if (state.entry.load(std::memory_order_relaxed) != nullptr) return;
  if (state.failure) {
    // A copy for this thread: the one failure may be thrown on several threads at once.
    try {
      std::rethrow_exception(state.failure);
    } catch (const CompileCancelled& error) {
      throw CompileCancelled(error);
    } catch (const CompileError& error) {
      throw CompileError(error);
    }
  }
  throw std::logic_error(
      "gpucompiler::kernels::TieredKernel::waitCompiled: the KernelCache that made the kernel "
      "ended before compiling it");
}

const KernelSource& TieredKernel::source() const { return stateOf(state_, "source").source; }

const std::string& TieredKernel::refusal() const { return stateOf(state_, "refusal").refusal; }

TieredKernel KernelCache::tiered(const SimpleFunction& function, const KernelOptions& options) {
  auto state = std::make_shared<detail::TieredState>();
  // The interpreter's loops are the library's own, which take the rounded functions from the C
  // library: so does the compiled kernel, for the same bits in both tiers.
  KernelOptions withLibraryMath = options;
  withLibraryMath.vectorMath = false;
  state->source = writeKernel(function, Target::cpp, withLibraryMath);
  state->policy = options.compilePolicy;
  state->compileAfter = options.compileAfterElements;

  // A kernel the cache holds in memory starts compiled. Nothing here waits for the compiler's
  // probe or the directory: the look-up there runs behind, while the interpreter answers.
  if (const CompiledKernel hit = rememberedHostKernel(state->source)) {
    state->adopt(hit);
    return TieredKernel(std::move(state));
  }

  if (options.elementLibrary.empty()) {
    state->plan = detail::interpret::Plan::make(function, state->source, state->refusal);
  } else {
    state->refusal = "the kernel calls a host's own element library";
  }
  if (!state->plan) {
    state->adopt(hostKernel(state->source));
    return TieredKernel(std::move(state));
  }

  std::shared_ptr<Tiers> tiers = std::atomic_load(&tiers_);
  if (!tiers) {
    auto made = std::make_shared<Tiers>(
        [this](const KernelSource& source) { return hostKernel(source); },
        [this](const KernelSource& source) { return cachedHostKernel(source); });
    if (std::atomic_compare_exchange_strong(&tiers_, &tiers, made)) tiers = std::move(made);
  }
  state->gate = tiers->pool.gate();
  // A cache in memory only holds nothing the look-up above missed: there is no directory to read.
  if (state->policy == CompilePolicy::atOnce) {
    askCompile(state);
  } else if (!directory().empty()) {
    askLookUp(state);
  }
  return TieredKernel(std::move(state));
}

}  // namespace gpucompiler::kernels
