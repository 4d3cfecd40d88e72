// gpufuse: an anonymous function of element-wise operations, fused into one compiled kernel and
// run on the arrays' own memory, with Octave's rules for classes, sizes and complex values.
#include <omp.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <octave/interpreter.h>
#include <octave/oct-map.h>
#include <octave/oct.h>
#include <octave/ov-complex.h>
#include <octave/ov-cx-mat.h>
#include <octave/ov-fcn-handle.h>
#include <octave/ov-flt-complex.h>
#include <octave/ov-flt-cx-mat.h>
#include <octave/ov-usr-fcn.h>

#include "gpucompiler/gpucompiler.hpp"
#include "gpucompiler/kernels.hpp"

#include "expression.h"
#include "lowering.h"
#include "parse_tree.h"

namespace gpufuse {

namespace gc = gpucompiler;
namespace gk = gpucompiler::kernels;

namespace {

// The elements a thread takes at a time, and the least work worth another thread: a thread
// that the machine's load keeps from starting holds up the end of the parallel loop.
constexpr std::size_t kChunk = 65536;
constexpr std::size_t kElementsPerThread = 131072;
// Handles kept with their translation, for the calls that pass the same handle again.
constexpr std::size_t kHandles = 32;
// Translations and compiled kernels kept in memory; past these, the oldest half is dropped.
constexpr std::size_t kTranslations = 512;
// Rounds of checks a call may take before it gives up (each settles at least one choice).
constexpr int kMaxRounds = 64;

[[noreturn]] void fail(const std::string& id, const std::string& message) {
  throw Failure{id, message};
}

struct Options {
  gk::Target target = gk::Target::cpp;
  int threads = 0;  // 0: OpenMP's default
};

// One argument as the kernel reads it.
struct Arg {
  ArgType type;
  dim_vector dims;
  const void* data = nullptr;
  bool used = false;
};

// The kernel of a plan, compiled, with where each of its parameters comes from.
struct Compiled {
  Plan plan;
  gk::KernelSource source;
  gk::CompiledKernel host;
  gk::OpenClKernel opencl;
  std::vector<int> outputRoot;  // for each output parameter: its position in plan.roots
  std::vector<int> inputArg;    // for each input parameter: the argument it reads
};

// The kernels of one expression for one signature and target, by the choices they make.
struct Family {
  const Expr* expr = nullptr;  // the translation's
  Signature signature;
  gk::Target target = gk::Target::cpp;
  Config last;  // the choices the last call settled on, where the next call starts
  std::unordered_map<std::string, std::unique_ptr<Compiled>> byConfig;
};

struct Translation {
  Expr expr;
  std::vector<bool> used;  // per argument: the body reads it
  std::list<Family> families;
};

// A handle passed lately, named by its function, which the entry holds so that no other
// function takes its address. The handle's captured values are not held: the cache keeps no
// array of the user's alive.
struct HandleEntry {
  octave_value function;
  const octave_user_function* address = nullptr;
  Translation* translation = nullptr;
};

struct Counters {
  double calls = 0, translations = 0, plans = 0, runs = 0, reruns = 0;
};

std::string configKey(const Config& c) { return {c.begin(), c.end()}; }

// An Octave array of any class gpufuse gives, allocated before the kernel fills it.
using OutputArray =
    std::variant<std::monostate, NDArray, FloatNDArray, ComplexNDArray, FloatComplexNDArray,
                 boolNDArray, int8NDArray, uint8NDArray, int16NDArray, uint16NDArray, int32NDArray,
                 uint32NDArray, int64NDArray, uint64NDArray, charNDArray>;

// The array of the class over memory nothing has touched yet, so that the kernel's threads
// fault its pages in, in parallel: Octave's own constructors fill every element first, on one
// thread, which costs more than the kernel. The array owns the memory from the start.
template <class A>
void* fresh(OutputArray& out, const dim_vector& dims) {
  using T = typename A::element_type;
  std::allocator<T> allocator;
  const auto n = static_cast<std::size_t>(dims.safe_numel());
  T* data = allocator.allocate(n);
  {
    const Array<T> owner = [&] {
      try {
        return Array<T>(data, dims);
      } catch (...) {
        allocator.deallocate(data, n);
        throw;
      }
    }();
    out.emplace<A>(owner);
  }  // the variant's array is now the only owner
  return std::get<A>(out).fortran_vec();
}

void* allocate(OutputArray& out, Cls cls, bool complex, const dim_vector& dims) {
  switch (cls) {
    case Cls::kDouble:
      return complex ? fresh<ComplexNDArray>(out, dims) : fresh<NDArray>(out, dims);
    case Cls::kSingle:
      return complex ? fresh<FloatComplexNDArray>(out, dims) : fresh<FloatNDArray>(out, dims);
    case Cls::kLogical:
      return fresh<boolNDArray>(out, dims);
    case Cls::kChar:
      return fresh<charNDArray>(out, dims);
    case Cls::kInt8:
      return fresh<int8NDArray>(out, dims);
    case Cls::kUInt8:
      return fresh<uint8NDArray>(out, dims);
    case Cls::kInt16:
      return fresh<int16NDArray>(out, dims);
    case Cls::kUInt16:
      return fresh<uint16NDArray>(out, dims);
    case Cls::kInt32:
      return fresh<int32NDArray>(out, dims);
    case Cls::kUInt32:
      return fresh<uint32NDArray>(out, dims);
    case Cls::kInt64:
      return fresh<int64NDArray>(out, dims);
    case Cls::kUInt64:
      return fresh<uint64NDArray>(out, dims);
  }
  return nullptr;
}

// The array as Octave's value: complex results are narrowed to real ones where every imaginary
// part is zero, as Octave narrows its own, except what complex () made.
octave_value valueOf(OutputArray& out, bool keepComplex) {
  if (keepComplex) {
    if (auto* z = std::get_if<ComplexNDArray>(&out)) {
      if (z->numel() == 1) return octave_value(new octave_complex((*z)(0)));
      return octave_value(new octave_complex_matrix(*z));
    }
    if (auto* z = std::get_if<FloatComplexNDArray>(&out)) {
      if (z->numel() == 1) return octave_value(new octave_float_complex((*z)(0)));
      return octave_value(new octave_float_complex_matrix(*z));
    }
  }
  if (auto* c = std::get_if<charNDArray>(&out)) return octave_value(*c, '\'');
  return std::visit(
      [](auto& a) -> octave_value {
        if constexpr (std::is_same_v<std::decay_t<decltype(a)>, std::monostate>) {
          return octave_value();
        } else {
          return octave_value(a);
        }
      },
      out);
}

// The class of an argument, or false for a value gpufuse cannot take.
bool classOf(const octave_value& v, Cls& cls) {
  if (v.issparse()) return false;
  if (v.is_double_type())
    cls = Cls::kDouble;
  else if (v.is_single_type())
    cls = Cls::kSingle;
  else if (v.islogical())
    cls = Cls::kLogical;
  else if (v.is_char_matrix() || v.is_string())
    cls = Cls::kChar;
  else if (v.is_int8_type())
    cls = Cls::kInt8;
  else if (v.is_uint8_type())
    cls = Cls::kUInt8;
  else if (v.is_int16_type())
    cls = Cls::kInt16;
  else if (v.is_uint16_type())
    cls = Cls::kUInt16;
  else if (v.is_int32_type())
    cls = Cls::kInt32;
  else if (v.is_uint32_type())
    cls = Cls::kUInt32;
  else if (v.is_int64_type())
    cls = Cls::kInt64;
  else if (v.is_uint64_type())
    cls = Cls::kUInt64;
  else
    return false;
  return true;
}

// The elements of an argument, without copying an ordinary array: the returned array shares
// the value's memory, and `keep` holds it for the run.
template <class A>
const void* hold(std::vector<std::shared_ptr<void>>& keep, A&& array) {
  auto p = std::make_shared<std::decay_t<A>>(std::forward<A>(array));
  keep.push_back(p);
  return p->data();
}

const void* elementsOf(const octave_value& v, Cls cls, bool complex,
                       std::vector<std::shared_ptr<void>>& keep) {
  switch (cls) {
    case Cls::kDouble:
      if (complex) return hold(keep, v.complex_array_value());
      return hold(keep, v.array_value());
    case Cls::kSingle:
      if (complex) return hold(keep, v.float_complex_array_value());
      return hold(keep, v.float_array_value());
    case Cls::kLogical:
      return hold(keep, v.bool_array_value());
    case Cls::kChar:
      return hold(keep, v.char_array_value());
    case Cls::kInt8:
      return hold(keep, v.int8_array_value());
    case Cls::kUInt8:
      return hold(keep, v.uint8_array_value());
    case Cls::kInt16:
      return hold(keep, v.int16_array_value());
    case Cls::kUInt16:
      return hold(keep, v.uint16_array_value());
    case Cls::kInt32:
      return hold(keep, v.int32_array_value());
    case Cls::kUInt32:
      return hold(keep, v.uint32_array_value());
    case Cls::kInt64:
      return hold(keep, v.int64_array_value());
    case Cls::kUInt64:
      return hold(keep, v.uint64_array_value());
  }
  return nullptr;
}

bool broadcasts(const dim_vector& a, const dim_vector& b) {
  const int n = static_cast<int>(std::max(a.ndims(), b.ndims()));
  for (int k = 0; k < n; ++k) {
    const octave_idx_type x = k < a.ndims() ? a(k) : 1, y = k < b.ndims() ? b(k) : 1;
    if (x != y && x != 1 && y != 1) return false;
  }
  return true;
}

std::string operationName(const Node& n) {
  const bool op = !n.text.empty() && !std::isalpha(static_cast<unsigned char>(n.text[0]));
  return op ? "operator " + n.text : n.text;
}

// Octave's size rules: scalars go with any array, arrays combine only with arrays of the same
// size. Throws at the first operation, in Octave's order, that combines two sizes.
void checkSizes(const Expr& expr, const std::vector<Arg>& args) {
  const dim_vector* common = nullptr;
  bool same = true;
  for (const Arg& a : args) {
    if (!a.used || a.type.scalar) continue;
    if (common == nullptr)
      common = &a.dims;
    else if (a.dims != *common)
      same = false;
  }
  if (same) return;
  std::vector<const dim_vector*> size(expr.nodes.size(), nullptr);  // null: one element
  for (std::size_t k = 0; k < expr.nodes.size(); ++k) {
    const Node& n = expr.nodes[k];
    if (n.kind == Node::kParam || n.kind == Node::kCaptured) {
      const std::size_t a = n.kind == Node::kParam
                                ? static_cast<std::size_t>(n.index)
                                : expr.params.size() + static_cast<std::size_t>(n.index);
      if (!args[a].type.scalar) size[k] = &args[a].dims;
      continue;
    }
    if (n.kind == Node::kCall && n.args.size() == 2) {
      // a matrix product of arrays is refused as such, whatever their sizes
      const bool aScalar = size[static_cast<std::size_t>(n.args[0])] == nullptr;
      const bool bScalar = size[static_cast<std::size_t>(n.args[1])] == nullptr;
      if (const char* why = matrixRefusal(n.fn, aScalar, bScalar)) fail("gpufuse:unsupported", why);
    }
    for (const int a : n.args) {
      const dim_vector* s = size[static_cast<std::size_t>(a)];
      if (s == nullptr) continue;
      if (size[k] != nullptr && *size[k] != *s) {
        const std::string sizes = "(op1 is " + size[k]->str() + ", op2 is " + s->str() + ")";
        if (broadcasts(*size[k], *s)) {
          fail("gpufuse:broadcast", operationName(n) +
                                        ": gpufuse combines arrays of the same size only, and "
                                        "scalars with arrays; it does not broadcast " +
                                        sizes);
        }
        fail("Octave:nonconformant-args", operationName(n) + ": nonconformant arguments " + sizes);
      }
      size[k] = s;
    }
  }
}

class Engine {
 public:
  octave_value call(octave::interpreter& interp, const octave_value_list& args);
  octave_value stats() const;
  void clear();

 private:
  HandleEntry& entryFor(octave_fcn_handle& handle);
  Family& familyFor(Translation& t, const Signature& s, gk::Target target);
  Compiled& compiled(Family& f, const Config& config);
  gk::KernelCache& cache();
  gk::OpenClCompiler& opencl();
  std::vector<bool> run(Compiled& k, std::size_t n, void* value, const std::vector<Arg>& args,
                        const Options& options);

  std::unordered_map<std::string, std::unique_ptr<Translation>> translations_;
  std::list<HandleEntry> handles_;  // the most recent first
  std::unique_ptr<gk::KernelCache> cache_;
  std::unique_ptr<gk::OpenClCompiler> opencl_;
  Counters counters_;
};

gk::KernelCache& Engine::cache() {
  if (!cache_) cache_ = std::make_unique<gk::KernelCache>();
  return *cache_;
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

// The key of a translation: the function's text and which of its names are captured
// variables, since the same text may read a variable in one handle and a constant in another.
std::string translationKey(const Expr& expr) {
  std::string key = expr.text;
  key += "\n";
  for (const std::string& name : expr.captured) key += " " + name;
  return key;
}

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
    auto t = std::make_unique<Translation>();
    t->used.assign(expr.params.size() + expr.captured.size(), false);
    for (const Node& n : expr.nodes) {
      if (n.kind == Node::kParam) t->used[static_cast<std::size_t>(n.index)] = true;
      if (n.kind == Node::kCaptured) {
        t->used[expr.params.size() + static_cast<std::size_t>(n.index)] = true;
      }
    }
    t->expr = std::move(expr);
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
  f.expr = &t.expr;
  f.signature = s;
  f.target = target;
  f.last.assign(t.expr.nodes.size(), 0);
  t.families.push_front(std::move(f));
  return t.families.front();
}

// The kernel of the family under the choices: in memory, else built, written and compiled
// through the kernel cache (whose directory keeps it for every later Octave).
Compiled& Engine::compiled(Family& f, const Config& config) {
  const std::string key = configKey(config);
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
    // Only the Data the kernel reads: a plan cut short by an error may have made others.
    for (const auto& data : function.dataInputs) {
      const auto at = std::find(k->plan.data.begin(), k->plan.data.end(), data);
      if (at != k->plan.data.end() &&
          f.signature[static_cast<std::size_t>(at - k->plan.data.begin())].scalar) {
        options.scalarInputs.push_back(data);
      }
    }
    k->source = gk::writeKernel(function, f.target, options);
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
    try {
      if (f.target == gk::Target::cpp) {
        k->host = cache().hostKernel(k->source);
      } else {
        k->opencl = opencl().build(k->source);
      }
    } catch (const gk::CompileError& e) {
      std::string what = e.what();
      if (what.size() > 4000) what.resize(4000);
      fail("gpufuse:compile",
           "gpufuse: the kernel of " + f.expr->text + " did not compile: " + what);
    }
  }
  if (f.byConfig.size() >= 16) f.byConfig.clear();
  return *f.byConfig.emplace(key, std::move(k)).first->second;
}

// Runs the kernel over n elements and returns which checks fired.
std::vector<bool> Engine::run(Compiled& k, std::size_t n, void* value, const std::vector<Arg>& args,
                              const Options& options) {
  const Plan& plan = k.plan;
  const std::size_t codeCount = (plan.checks.size() + 7) / 8;
  std::vector<bool> fired(plan.checks.size(), false);
  if (n == 0 || plan.roots.empty()) return fired;
  // The check codes of this run only, freed when it returns; the kernel writes every element,
  // so the memory is not cleared first and its pages are faulted in by the kernel's threads.
  const std::unique_ptr<std::uint8_t[]> codes(new std::uint8_t[codeCount * n]);
  std::vector<void*> outputs;
  for (const int r : k.outputRoot) {
    const std::size_t code = static_cast<std::size_t>(r) - (plan.hasValue ? 1 : 0);
    outputs.push_back(plan.hasValue && r == 0 ? value : codes.get() + code * n);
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
  if (k.source.target == gk::Target::opencl) {
    k.opencl.run(n, outputs.data(), inputs.data());
    collect(0, n, bits);
  } else if (threads == 1) {
    // The kernel's own parallel loop takes the calling thread's count.
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    k.host.entry()(0, n, outputs.data(), inputs.data());
    omp_set_num_threads(saved);
    collect(0, n, bits);
  } else {
    // Chunks handed out as threads come free, so that the work goes to the threads that run;
    // each thread runs the kernel's loop alone and reads its chunk's codes while they are in
    // cache, into bits of its own allocated here (nothing may throw inside the region).
    const gk::HostKernelEntry entry = k.host.entry();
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
        const std::size_t begin = c * kChunk, end = std::min(n, begin + kChunk);
        entry(begin, end, outputs.data(), inputs.data());
        collect(begin, end, mine);
      }
    }
    omp_set_dynamic(dynamic);
    for (const auto& mine : perThread) {
      for (std::size_t c = 0; c < codeCount; ++c) bits[c] |= mine[c];
    }
  }
  for (std::size_t c = 0; c < codeCount; ++c) {
    for (std::size_t b = 0; b < 8 && 8 * c + b < fired.size(); ++b) {
      fired[8 * c + b] = ((bits[c] >> b) & 1U) != 0;
    }
  }
  return fired;
}

Options parseOptions(const octave_value_list& args, int first) {
  Options o;
  auto set = [&o](const std::string& name, const octave_value& v) {
    if (name == "target") {
      const std::string t = v.is_string() ? v.string_value() : std::string();
      if (t == "cpp")
        o.target = gk::Target::cpp;
      else if (t == "opencl")
        o.target = gk::Target::opencl;
      else
        fail("gpufuse:arguments", "gpufuse: target must be \"cpp\" or \"opencl\"");
    } else if (name == "threads") {
      if (!v.is_real_scalar() || !v.isnumeric() || v.double_value() < 1 ||
          v.double_value() != std::floor(v.double_value()) || v.double_value() > 4096) {
        fail("gpufuse:arguments", "gpufuse: threads must be a positive integer");
      }
      o.threads = static_cast<int>(v.double_value());
    } else {
      fail("gpufuse:arguments",
           "gpufuse: unknown option \"" + name + "\" (the options are \"target\" and \"threads\")");
    }
  };
  const octave_idx_type count = args.length() - first;
  if (count == 1 && args(first).isstruct() && args(first).numel() == 1) {
    const octave_scalar_map m = args(first).scalar_map_value();
    for (auto it = m.begin(); it != m.end(); ++it) set(m.key(it), m.contents(it));
    return o;
  }
  if (count % 2 != 0) {
    fail("gpufuse:arguments",
         "gpufuse: after the function's arguments come options as name/value pairs or one "
         "struct");
  }
  for (octave_idx_type k = first; k < args.length(); k += 2) {
    if (!args(k).is_string()) fail("gpufuse:arguments", "gpufuse: option names are strings");
    set(args(k).string_value(), args(k + 1));
  }
  return o;
}

octave_value constantValue(const Node& n) {
  if (n.logical) return octave_value(n.re != 0);
  if (n.complex) return octave_value(new octave_complex(Complex(n.re, n.im)));
  return octave_value(n.re);
}

octave_value Engine::call(octave::interpreter& interp, const octave_value_list& args) {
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
  if (captured.size() + static_cast<std::size_t>(params) != t.used.size()) {
    fail("gpufuse:internal",
         "gpufuse: the captured variables of " + expr.text + " are not those of its translation");
  }
  if (args.length() - 1 < params) {
    fail("gpufuse:arguments", "gpufuse: " + expr.text + " takes " + std::to_string(params) +
                                  " arguments; " + std::to_string(args.length() - 1) + " given");
  }
  const Options options = parseOptions(args, 1 + params);
  const std::size_t count = t.used.size();
  std::vector<Arg> in(count);
  std::vector<std::shared_ptr<void>> keep;
  Signature signature(count);
  for (std::size_t a = 0; a < count; ++a) {
    if (!t.used[a]) continue;
    const bool isParam = a < static_cast<std::size_t>(params);
    const octave_value& v =
        isParam ? args(static_cast<int>(a) + 1) : captured[a - static_cast<std::size_t>(params)];
    Cls cls = Cls::kDouble;
    if (!classOf(v, cls)) {
      const std::string name =
          isParam ? expr.params[a] : expr.captured[a - static_cast<std::size_t>(params)];
      std::string what =
          v.issparse() ? "a sparse " + v.class_name() + " matrix" : "of class " + v.class_name();
      fail(v.issparse() ? "gpufuse:unsupported" : "gpufuse:arguments",
           "gpufuse: " + name + " is " + what +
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
  if (root.kind == Node::kParam) return args(root.index + 1);
  if (root.kind == Node::kCaptured) return captured[static_cast<std::size_t>(root.index)];
  if (root.kind == Node::kConstant) return constantValue(root);
  checkSizes(expr, in);

  Family& family = familyFor(t, signature, options.target);
  Config config = family.last;
  for (int round = 0; round < kMaxRounds; ++round) {
    Compiled& k = compiled(family, config);
    const Plan& plan = k.plan;
    if (plan.errorNode >= 0 && plan.checks.empty()) throw plan.error;
    dim_vector dims(1, 1);
    if (!plan.value.scalar || !plan.hasValue) {
      for (const Arg& a : in) {
        if (a.used && !a.type.scalar) dims = a.dims;
      }
    }
    const std::size_t n = static_cast<std::size_t>(dims.numel());
    OutputArray out;
    void* value = plan.hasValue ? allocate(out, plan.value.cls, plan.value.complex, dims) : nullptr;
    if (round > 0) counters_.reruns += 1;
    const std::vector<bool> fired = run(k, n, value, in, options);
    const Verdict verdict = verify(expr, plan, config, fired);
    if (verdict.settled) {
      family.last = config;
      if (verdict.failed) throw verdict.error;
      return valueOf(out, plan.keepComplex);
    }
    config = verdict.next;
  }
  fail("gpufuse:internal", "gpufuse: the choices of " + expr.text + " did not settle");
}

octave_value Engine::stats() const {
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
  handles_.clear();
  translations_.clear();
  opencl_.reset();
  cache_.reset();
  counters_ = Counters{};
}

Engine& engine() {
  static Engine e;
  return e;
}

}  // namespace

}  // namespace gpufuse

// clang-format off
DEFMETHOD_DLD (gpufuse, interp, args, ,
  "-*- texinfo -*-\n\
@deftypefn  {} {@var{z} =} gpufuse (@var{f}, @var{a}, @var{b}, @dots{})\n\
@deftypefnx {} {@var{z} =} gpufuse (@dots{}, @var{name}, @var{value}, @dots{})\n\
@deftypefnx {} {@var{z} =} gpufuse (@dots{}, @var{options})\n\
@deftypefnx {} {@var{s} =} gpufuse (\"stats\")\n\
@deftypefnx {} {} gpufuse (\"clear\")\n\
Evaluate the anonymous function @var{f} of element-wise operations on the\n\
arrays @var{a}, @var{b}, @dots{} as one fused, compiled kernel.\n\
\n\
@var{z} is what @code{@var{f} (@var{a}, @var{b}, @dots{})} gives: the same\n\
class, size and values, with Octave's rules for classes (single wins over\n\
double, an integer class over both; logical and char count as double),\n\
integer saturation and rounding, and complex values (@code{sqrt}, @code{log},\n\
@code{asin}, @code{acos} and @code{.^} of real values outside their real\n\
domain give Octave's complex results).  Scalars combine with arrays; arrays\n\
combine with arrays of the same size only.\n\
\n\
@var{f} may use the operators @code{+ - .* ./ .\\ .^}, @code{* / \\ ^} with a\n\
scalar operand, @code{== ~= < <= > >= & | ~}, unary @code{-} and @code{+},\n\
numeric constants (@code{Inf}, @code{NaN}, @code{pi}, @code{e}, @code{eps},\n\
@code{i}, @code{j}, @code{true}, @code{false}), variables it captured, and\n\
the functions @code{abs sign sqrt exp log log2 log10 sin cos tan asin acos\n\
atan sinh cosh tanh floor ceil round fix real imag conj angle arg isnan\n\
isinf isfinite mod rem atan2 hypot max min complex xor not and or plus minus\n\
times rdivide ldivide power eq ne lt le gt ge uminus uplus double single\n\
int8 uint8 int16 uint16 int32 uint32 int64 uint64 logical}.  Anything else\n\
(indexing, matrix products, reductions, other functions) is refused with the\n\
error identifier @qcode{\"gpufuse:unsupported\"}.\n\
\n\
Kernels are kept in memory and in the kernel cache's directory\n\
(@env{GPUCOMPILER_CACHE_DIR}, else @file{~/.cache/gpucompiler}), so a second\n\
call with the same function and argument classes compiles nothing.\n\
\n\
Options: @qcode{\"target\"}, @qcode{\"cpp\"} (the default: C++ with OpenMP on\n\
every core) or @qcode{\"opencl\"}; @qcode{\"threads\"}, the largest number of\n\
threads a C++ kernel runs on.\n\
\n\
@code{gpufuse (\"stats\")} returns the counts of calls, translations, plans,\n\
runs and of the kernel cache; @code{gpufuse (\"clear\")} forgets every kernel\n\
held in memory.\n\
@end deftypefn")
// clang-format on
{
  interp.mlock();  // the loaded kernels' OpenMP threads outlive a call: never unload
  gpufuse::Failure failure;
  octave_value result;
  try {
    if (args.length() == 1 && args(0).is_string()) {
      const std::string what = args(0).string_value();
      if (what == "stats") {
        result = gpufuse::engine().stats();
      } else if (what == "clear") {
        gpufuse::engine().clear();
      } else {
        throw gpufuse::Failure{"gpufuse:arguments",
                               "gpufuse: the only commands are \"stats\" and \"clear\""};
      }
    } else {
      result = gpufuse::engine().call(interp, args);
    }
    return ovl(result);
  } catch (const octave::execution_exception&) {
    throw;
  } catch (const octave::interrupt_exception&) {
    throw;
  } catch (const octave::exit_exception&) {
    throw;
  } catch (const gpufuse::Failure& f) {
    failure = f;
  } catch (const std::bad_alloc&) {
    failure = {"Octave:out-of-memory", "gpufuse: out of memory"};
  } catch (const std::exception& e) {
    failure = {"gpufuse:internal", std::string("gpufuse: ") + e.what()};
  } catch (...) {
    failure = {"gpufuse:internal", "gpufuse: an unknown exception"};
  }
  error_with_id(failure.id.c_str(), "%s", failure.message.c_str());
}
