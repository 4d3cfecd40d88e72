#include "engine.h"

#include <sched.h>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include <octave/interpreter.h>
#include <octave/oct-map.h>
#include <octave/ov-fcn-handle.h>
#include <octave/ov-usr-fcn.h>

#include "functions.h"
#include "gpucompiler/gpucompiler.hpp"
#include "interrupts.h"
#include "lowering.h"
#include "outputs.h"
#include "parse_tree.h"
#include "sizes.h"
#include "verify.h"

namespace gpufuse {

namespace gc = gpucompiler;

namespace {

// Handles kept with their translation, for the calls that pass the same handle again.
constexpr std::size_t kHandles = 32;
// Translations and compiled kernels kept in memory; past these, the oldest half is dropped.
constexpr std::size_t kTranslations = 512;
// Rounds of checks a call may take before it gives up (each settles at least one choice).
constexpr int kMaxRounds = 64;

// The choices, and the arguments' extents where they broadcast: a kernel is written for the
// layout its shapes merge to, which the sizes decide.
std::string configKey(const Config& c, const gk::Shapes& shapes) {
  std::string key(c.begin(), c.end());
  for (const gk::Extents& e : shapes) {
    key += '|';
    for (const std::size_t x : e) key += std::to_string(x) + ',';
  }
  return key;
}

}  // namespace

namespace {

// The kernel cache gpufuse uses.
std::unique_ptr<gk::KernelCache> makeCache(const std::shared_ptr<std::atomic<bool>>& closing) {
  gk::HostCompilerOptions host;
  // A compile, and its compiler, end at once on Ctrl-C, or when the cache is dropped. Polled on
  // the compile threads: it reads two flags and touches nothing of Octave's else.
  host.cancelled = [closing] {
    return closing->load(std::memory_order_relaxed) || interruptPending();
  };
  return std::make_unique<gk::KernelCache>(gk::KernelCache::defaultDirectory(), std::move(host));
}

}  // namespace

// A kernel of one addition, written and interpreted once: the element library's text (kept per
// thread) and the interpreter's tables are then ready for this thread's first call, and the
// cache's look-up thread is started, which meets the compiler's probe before a real compile.
// The kernel is never compiled, so no directory ever holds it.
void Engine::prepare() {
  if (preparing_.valid()) preparing_.wait();
  const auto x = gc::Data::build(gc::hvDouble, gc::hvReal, false);
  const gc::Operation plus("plus", gc::hvDouble, gc::hvReal);
  const gc::SimpleFunction sum(gc::Closure::build(
      plus, std::vector<gc::Input>{x, gc::Literal::build(1.0)}, gc::hvDouble, gc::hvReal, true));
  gk::KernelOptions options;
  options.openmp = true;
  options.vectorMath = false;
  options.compilePolicy = gk::CompilePolicy::never;
  const gk::TieredKernel kernel = cache().tiered(sum, options);
  double in = 0;
  double out = 0;
  const void* inputs[] = {&in};
  void* outputs[] = {&out};
  kernel.run(1, outputs, inputs);
}

namespace {

// Takes the calling thread below Octave's: a thread just made may take the processor of the one
// that made it, whose first call would then wait for a set-up it can do itself.
void runBehindOctave() {
  constexpr int kNiceIncrement = 5;
  // The thread's own id, which setpriority takes, comes from syscall.
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): syscall is a C vararg call we need
  const auto self = static_cast<id_t>(::syscall(SYS_gettid));
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, self);
  if (errno == 0) ::setpriority(PRIO_PROCESS, self, std::min(nice + kNiceIncrement, 19));
  ::sched_yield();
}

}  // namespace

Engine::Engine() {
  std::promise<std::unique_ptr<gk::KernelCache>> made;
  preparing_ = made.get_future();
  try {
    preparer_ = std::thread([made = std::move(made), closing = closing_]() mutable {
      runBehindOctave();
      try {
        made.set_value(makeCache(closing));
      } catch (...) {
        made.set_exception(std::current_exception());
      }
    });
  } catch (const std::system_error&) {
    preparing_ = {};  // no thread: the first call makes the cache
  }
}

gk::KernelCache& Engine::cache() {
  if (!cache_) {
    // The cache the set-up thread made, where it is done; else one made here, at once, rather
    // than after a thread the machine's load may keep from running.
    if (preparing_.valid() &&
        preparing_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
      try {
        cache_ = preparing_.get();
      } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): made again below
      }
    }
    preparing_ = {};
    if (!cache_) cache_ = makeCache(closing_);
  }
  return *cache_;
}

Engine::~Engine() {
  closing_->store(true);
  if (preparer_.joinable()) preparer_.join();
}

gk::OpenClCompiler& Engine::opencl() {
  if (!opencl_) {
    gk::OpenClOptions o;
    o.cache = &cache();
    try {
      opencl_ = std::make_unique<gk::OpenClCompiler>(o);
    } catch (const std::exception& e) {
      fail("gpufuse:opencl", std::string("gpufuse: no OpenCL device: ") + e.what());
    }
  }
  return *opencl_;
}

namespace {

// The key of a translation: the function's text and which of its names are captured
// variables, since the same text may read a variable in one handle and a constant in another.
std::string translationKey(const Expr& expr) {
  std::string key = expr.text;
  key += "\n";
  for (const std::string& name : expr.captured) key += " " + name;
  return key;
}

// The translation of an expression without reductions inside it, whose argument slots are
// `slots` in number.
std::unique_ptr<Translation> translationOf(Expr expr, std::size_t slots) {
  auto t = std::make_unique<Translation>();
  t->used.assign(slots, false);
  for (const Node& n : expr.nodes) {
    if (n.kind == Node::kParam) t->used[static_cast<std::size_t>(n.index)] = true;
    if (n.kind == Node::kCaptured) {
      t->used[expr.params.size() + static_cast<std::size_t>(n.index)] = true;
    }
  }
  if (!expr.nodes.empty() && expr.nodes.back().kind == Node::kReduce) {
    t->reduces = true;
    t->body = expr;
    const Node root = t->body.nodes.back();
    t->body.nodes.pop_back();
    if (root.sumType == "double") {
      const int operand = static_cast<int>(t->body.nodes.size()) - 1;
      t->body.nodes.push_back(Node::call(Fn::kToDouble, {operand}, "double"));
    }
  }
  t->expr = std::move(expr);
  return t;
}

}  // namespace

// The translation of a handle: found by the handle's function when it was passed lately, else
// by the function's text and captured names, else read from Octave's parse tree.
HandleEntry& Engine::entryFor(octave_fcn_handle& handle) {
  const octave_user_function* address =
      handle.is_anonymous() ? handle.user_function_value() : nullptr;
  for (auto it = handles_.begin(); address != nullptr && it != handles_.end(); ++it) {
    if (it->address == address) {
      if (it != handles_.begin()) handles_.splice(handles_.begin(), handles_, it);
      return handles_.front();
    }
  }
  Expr expr = readAnonymous(handle);
  HandleEntry e;
  e.function = handle.fcn_val();
  e.address = address;
  const std::string key = translationKey(expr);
  auto found = translations_.find(key);
  if (found == translations_.end()) {
    if (translations_.size() >= kTranslations) {
      handles_.clear();
      translations_.clear();
    }
    Staged staged = stageExpression(expr);
    const std::size_t slots = expr.params.size() + expr.captured.size() + staged.extras.size();
    std::unique_ptr<Translation> t = translationOf(std::move(staged.top), slots);
    for (Expr& stage : staged.stages) t->stages.push_back(translationOf(std::move(stage), slots));
    t->extras = std::move(staged.extras);
    counters_.translations += 1;
    found = translations_.emplace(key, std::move(t)).first;
  }
  e.translation = found->second.get();
  handles_.push_front(std::move(e));
  if (handles_.size() > kHandles) handles_.pop_back();
  return handles_.front();
}

Family& Engine::familyFor(Translation& t, const Signature& s, gk::Target target) {
  for (auto it = t.families.begin(); it != t.families.end(); ++it) {
    if (it->target == target && it->signature == s) {
      if (it != t.families.begin()) t.families.splice(t.families.begin(), t.families, it);
      return t.families.front();
    }
  }
  if (t.families.size() >= 64) t.families.pop_back();
  Family f;
  f.expr = t.reduces ? &t.body : &t.expr;
  f.signature = s;
  f.target = target;
  f.last.assign(f.expr->nodes.size(), 0);
  t.families.push_front(std::move(f));
  return t.families.front();
}

// The kernel of the family under the choices: in memory, else built, written and compiled
// through the kernel cache (whose directory keeps it for every later Octave).
Compiled& Engine::compiled(Family& f, const Config& config, const gk::Shapes& shapes,
                           const Reduce* reduce) {
  std::string key = configKey(config, shapes);
  if (reduce != nullptr) {
    key += "|r" + std::to_string(static_cast<int>(reduce->options.kind)) + "," +
           std::to_string(reduce->options.dimension) + "," +
           std::to_string(reduce->options.sequential) + "," + std::to_string(reduce->options.index);
  }
  auto found = f.byConfig.find(key);
  if (found != f.byConfig.end()) return *found->second;
  auto k = std::make_unique<Compiled>();
  k->plan = buildPlan(*f.expr, f.signature, config);
  counters_.plans += 1;
  if (!k->plan.roots.empty()) {
    const gc::SimpleFunction function(k->plan.roots);  // several roots: nothing is normalised
    gk::KernelOptions options;
    options.openmp = f.target == gk::Target::cpp;
    // Octave computes the math functions with the C library: so do the kernels, for its bits.
    options.vectorMath = false;
    if (reduce != nullptr) options.reduction = reduce->options;
    // Only the Data the kernel reads: a plan cut short by an error may have made others.
    for (const auto& data : function.dataInputs) {
      const auto at = std::find(k->plan.data.begin(), k->plan.data.end(), data);
      if (at == k->plan.data.end()) continue;
      const std::size_t arg = static_cast<std::size_t>(at - k->plan.data.begin());
      if (!shapes.empty()) {
        options.inputShapes.push_back(shapes[arg]);
      } else if (f.signature[arg].scalar) {
        options.scalarInputs.push_back(data);
      }
    }
    try {
      if (f.target == gk::Target::cpp) {
        // The first run asks for the compile, and so does a run after a compile an interrupt
        // cancelled; the cache looks the kernel up in its directory meanwhile.
        options.compilePolicy = gk::CompilePolicy::whenItPays;
        options.compileAfterElements = 1;
        k->tiered = cache().tiered(function, options);
        k->source = k->tiered.source();
      } else {
        k->source = gk::writeKernel(function, f.target, options);
        k->opencl = opencl().build(k->source);
      }
    } catch (const gk::CompileCancelled&) {
      throwInterrupt();
    } catch (const std::invalid_argument& e) {
      // what the library does not reduce yet (complex values)
      if (reduce == nullptr) throw;
      fail("gpufuse:unsupported", f.expr->text + ": " + e.what());
    } catch (const gk::CompileError& e) {
      std::string what = e.what();
      if (what.size() > 4000) what.resize(4000);
      fail("gpufuse:compile",
           "gpufuse: the kernel of " + f.expr->text + " did not compile: " + what);
    }
    for (const gk::Argument& p : k->source.arguments) {
      if (p.isOutput) {
        const auto closure = boost::get<boost::shared_ptr<gc::Closure>>(p.node);
        const auto at = std::find(k->plan.roots.begin(), k->plan.roots.end(), closure);
        k->outputRoot.push_back(static_cast<int>(at - k->plan.roots.begin()));
      } else {
        const auto data = boost::get<boost::shared_ptr<gc::Data>>(p.node);
        const auto at = std::find(k->plan.data.begin(), k->plan.data.end(), data);
        k->inputArg.push_back(static_cast<int>(at - k->plan.data.begin()));
      }
    }
    k->shaped = k->source.layout.shaped();
    k->reduces = reduce != nullptr;
  }
  if (f.byConfig.size() >= 16) f.byConfig.clear();
  return *f.byConfig.emplace(key, std::move(k)).first->second;
}

namespace {

// A kernel whose background compile failed stays in the interpreter, with the same values: said
// once, in a warning on Octave's thread. Called after a run, which asked for the compile.
void reportFailedCompile(Compiled& k, const std::string& text) {
  const gk::TieredKernel& kernel = k.tiered;
  if (!kernel || k.failureReported || kernel.tier() == gk::Tier::compiled || kernel.compiling()) {
    return;
  }
  k.failureReported = true;
  try {
    kernel.waitCompiled();  // the compile has ended: this throws why at once
  } catch (const gk::CompileCancelled&) {
    throwInterrupt();
  } catch (const gk::CompileError& e) {
    std::string what = e.what();
    if (what.size() > 4000) what.resize(4000);
    warning_with_id("gpufuse:compile",
                    "gpufuse: the kernel of %s did not compile, and runs in the interpreter: %s",
                    text.c_str(), what.c_str());
  }
}

}  // namespace

octave_value Engine::call(octave::interpreter& interp, const octave_value_list& args,
                          octave_value* index) {
  counters_.calls += 1;
  if (args.length() < 1 || !args(0).is_function_handle()) {
    fail("gpufuse:arguments", "gpufuse: the first argument must be an anonymous function");
  }
  octave_fcn_handle& handle = *args(0).fcn_handle_value();
  HandleEntry& entry = entryFor(handle);
  Translation& t = *entry.translation;
  const Expr& expr = t.expr;
  // What the names call is decided at each call, as Octave decides it: the path may have
  // changed since the handle was read.
  checkFunctions(interp, handle, expr);
  const std::vector<octave_value> captured = capturedValues(handle, expr);
  const int params = static_cast<int>(expr.params.size());
  if (captured.size() + static_cast<std::size_t>(params) + t.extras.size() != t.used.size()) {
    fail("gpufuse:internal",
         "gpufuse: the captured variables of " + expr.text + " are not those of its translation");
  }
  if (args.length() - 1 < params) {
    fail("gpufuse:arguments", "gpufuse: " + expr.text + " takes " + std::to_string(params) +
                                  " arguments; " + std::to_string(args.length() - 1) + " given");
  }
  const Options options = parseOptions(args, 1 + params);
  // Every argument slot's value: the parameters, the captured variables, then the extras, each
  // made from the slots before it.
  const std::size_t count = t.used.size();
  std::vector<octave_value> values(count);
  std::vector<std::string> names(count);
  for (std::size_t a = 0; a < expr.params.size(); ++a) {
    values[a] = args(static_cast<int>(a) + 1);
    names[a] = expr.params[a];
  }
  for (std::size_t c = 0; c < captured.size(); ++c) {
    values[expr.params.size() + c] = captured[c];
    names[expr.params.size() + c] = expr.captured[c];
  }
  const std::size_t firstExtra = expr.params.size() + captured.size();
  for (std::size_t i = 0; i < t.extras.size(); ++i) {
    const Extra& x = t.extras[i];
    octave_value& v = values[firstExtra + i];
    names[firstExtra + i] = x.name;
    const octave_value& source = values[static_cast<std::size_t>(x.source)];
    Cls cls = Cls::kDouble;
    if (x.kind == Extra::kColumn) {
      // the same elements under another size, shared (a value of a class gpufuse does not take
      // is refused under the name x(:))
      v = classOf(source, cls) ? source.reshape(dim_vector(source.numel(), 1)) : source;
    } else if (x.kind == Extra::kNumel) {
      v = static_cast<double>(source.numel());
    } else {
      v = evaluate(*t.stages[static_cast<std::size_t>(x.source)], values, names, options);
    }
  }
  return evaluate(t, values, names, options, index);
}

octave_value Engine::evaluate(Translation& t, const std::vector<octave_value>& values,
                              const std::vector<std::string>& names, const Options& options,
                              octave_value* index) {
  const Expr& expr = t.expr;
  const std::size_t count = t.used.size();
  std::vector<Arg> in(count);
  std::vector<std::shared_ptr<void>> keep;
  Signature signature(count);
  for (std::size_t a = 0; a < count; ++a) {
    if (!t.used[a]) continue;
    const octave_value& v = values[a];
    Cls cls = Cls::kDouble;
    if (!classOf(v, cls)) {
      std::string what =
          v.issparse() ? "a sparse " + v.class_name() + " matrix" : "of class " + v.class_name();
      fail(v.issparse() ? "gpufuse:unsupported" : "gpufuse:arguments",
           "gpufuse: " + names[a] + " is " + what +
               "; gpufuse takes full numeric, logical and char arrays");
    }
    Arg& arg = in[a];
    arg.used = true;
    arg.type = {cls, v.iscomplex(), v.numel() == 1};
    arg.dims = v.dims();
    signature[a] = arg.type;
    arg.data = elementsOf(v, cls, arg.type.complex, keep);
  }
  const Node& root = expr.nodes.back();
  if (index != nullptr && !(root.kind == Node::kReduce && t.reduces &&
                            (reductionOf(root).kind == gk::ReductionKind::max ||
                             reductionOf(root).kind == gk::ReductionKind::min) &&
                            !reductionOf(root).mean)) {
    fail("Octave:invalid-fun-call",
         "gpufuse: " + expr.text + " gives one output; [m, i] = takes max and min only");
  }
  if (root.kind == Node::kParam) return values[static_cast<std::size_t>(root.index)];
  if (root.kind == Node::kCaptured) {
    return values[expr.params.size() + static_cast<std::size_t>(root.index)];
  }
  if (root.kind == Node::kConstant) return constantValue(root);
  const Expr& body = t.reduces ? t.body : expr;
  const dim_vector valueDims = checkSizes(body, in);
  // Arrays of different sizes broadcast: the kernel reads each with its own extents.
  gk::Shapes shapes;
  for (const Arg& a : in) {
    if (a.used && !a.type.scalar && a.dims != valueDims) shapes.resize(in.size());
  }
  Reduce reduce;
  if (t.reduces) {
    if (std::find(t.used.begin(), t.used.end(), true) == t.used.end()) {
      fail("gpufuse:unsupported", root.text + " of a constant");
    }
    reduce = reduceOf(root, valueDims, options.sequentialSums);
    reduce.options.index = index != nullptr;
    shapes.resize(in.size());
  }
  const int rank = static_cast<int>(t.reduces ? reduce.operand.ndims() : valueDims.ndims());
  for (std::size_t a = 0; a < shapes.size(); ++a) {
    if (in[a].used) {
      shapes[a] = in[a].type.scalar ? gk::Extents(static_cast<std::size_t>(rank), 1)
                                    : shapeOf(in[a].dims, rank);
    }
  }

  Family& family = familyFor(t, signature, options.target);
  Config config = family.last;
  for (int round = 0; round < kMaxRounds; ++round) {
    Compiled& k = compiled(family, config, shapes, t.reduces ? &reduce : nullptr);
    const Plan& plan = k.plan;
    if (plan.errorNode >= 0 && plan.checks.empty()) throw plan.error;
    dim_vector dims = !plan.value.scalar || !plan.hasValue ? valueDims : dim_vector(1, 1);
    Cls valueCls = plan.value.cls;
    if (t.reduces && plan.hasValue) {
      if (reductionOf(root).mean && plan.value.cls == Cls::kChar) {
        fail("gpufuse:classes", "mean: X must be a numeric vector or matrix");
      }
      const bool extremum = reduce.options.kind == gk::ReductionKind::max ||
                            reduce.options.kind == gk::ReductionKind::min;
      if (extremum && plan.value.cls == Cls::kChar) {
        fail("gpufuse:unsupported", root.text +
                                        " of characters is not fused yet (Octave compares "
                                        "them as signed values)");
      }
      if (root.sumType == "extra" && plan.value.cls != Cls::kDouble) {
        fail("gpufuse:unsupported",
             "sum (..., \"extra\") of other than double values is not fused yet");
      }
      dims = reduce.dims;
      // Octave's max and min of an empty logical array are that array (not with the index)
      if (extremum && plan.value.cls == Cls::kLogical && reduce.operand.numel() == 0 &&
          index == nullptr) {
        dims = reduce.operand;
      }
      valueCls = reductionCls(reduce.options.kind, plan.value.cls);
    }
    const std::size_t n =
        static_cast<std::size_t>(t.reduces ? reduce.operand.numel() : dims.numel());
    OutputArray out;
    void* value = plan.hasValue ? allocate(out, valueCls, plan.value.complex, dims) : nullptr;
    OutputArray indices;
    void* at = index != nullptr ? allocate(indices, Cls::kDouble, false, dims) : nullptr;
    if (index != nullptr && !plan.hasValue) {
      fail("gpufuse:unsupported", "[m, i] = " + root.text + " of a constant value");
    }
    if (round > 0) counters_.reruns += 1;
    const std::vector<bool> fired = run(k, n, value, in, shapes, options, at);
    if (n > 0) reportFailedCompile(k, expr.text);
    const Verdict verdict = verify(expr, plan, config, fired);
    if (verdict.settled) {
      family.last = config;
      if (verdict.failed) throw verdict.error;
      if (t.reduces) {
        const bool emptyLines = n == 0 && dims.numel() > 0;
        if (index != nullptr) *index = valueOf(indices, false);
        return reducedValue(root, reduce, emptyLines ? octave_value() : valueOf(out, false),
                            plan.value.cls);
      }
      return valueOf(out, plan.keepComplex);
    }
    config = verdict.next;
  }
  fail("gpufuse:internal", "gpufuse: the choices of " + expr.text + " did not settle");
}

// Waits for the compiles of the kernels in memory that are under way.
void Engine::waitForCompiles() {
  for (const auto& translation : translations_) {
    for (const Family& family : translation.second->families) {
      for (const auto& compiled : family.byConfig) {
        const gk::TieredKernel& kernel = compiled.second->tiered;
        if (!kernel || !kernel.compiling()) continue;
        try {
          kernel.waitCompiled();
        } catch (const gk::CompileCancelled&) {
          throwInterrupt();
        } catch (
            const gk::CompileError&) {  // NOLINT(bugprone-empty-catch): warned of at the next call
        }
      }
    }
  }
}

octave_value Engine::stats() {
  waitForCompiles();
  octave_scalar_map m;
  m.assign("calls", counters_.calls);
  m.assign("translations", counters_.translations);
  m.assign("plans", counters_.plans);
  m.assign("runs", counters_.runs);
  m.assign("reruns", counters_.reruns);
  const gk::KernelCache::Stats s = cache_ ? cache_->stats() : gk::KernelCache::Stats{};
  m.assign("memory_hits", static_cast<double>(s.memoryHits));
  m.assign("disk_hits", static_cast<double>(s.diskHits));
  m.assign("compiles", static_cast<double>(s.compiles));
  m.assign("rejected", static_cast<double>(s.rejected));
  m.assign("cache_directory",
           cache_ ? cache_->directory().string() : gk::KernelCache::defaultDirectory().string());
  m.assign("memory_only_reason", cache_ ? cache_->memoryOnlyReason() : std::string());
  return m;
}

void Engine::clear() {
  closing_->store(true);  // the compiles under way end now, not when their compiler is done
  // A cache still being prepared is dropped too: the next call makes one as the environment
  // names it then.
  if (preparing_.valid()) {
    try {
      preparing_.get();
    } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): nothing to drop
    }
  }
  handles_.clear();
  translations_.clear();
  opencl_.reset();
  cache_.reset();
  closing_->store(false);
  counters_ = Counters{};
}

Engine& engine() {
  // The function table against the element library this gpufuse.oct was loaded with: a name the
  // library dropped or gave another meaning fails every call, saying which.
  static const std::string mismatch = libraryMismatch();
  if (!mismatch.empty()) fail("gpufuse:internal", "gpufuse: " + mismatch);
  static Engine e;
  return e;
}

}  // namespace gpufuse
