// The engine behind gpufuse: the caches of handles, translations and compiled kernels, the
// compile, and the run of a call's rounds until Octave's choices settle.
//
//   octave_value z = gpufuse::engine ().call (interp, args);  // gpufuse (f, a, b, ...)
//   octave_value s = gpufuse::engine ().stats ();             // gpufuse ("stats")
//   gpufuse::engine ().clear ();                              // gpufuse ("clear")
#pragma once

#include <atomic>
#include <cstddef>
#include <future>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <octave/oct.h>

#include "arguments.h"
#include "expression.h"
#include "gpucompiler/kernels.hpp"
#include "options.h"
#include "plan.h"
#include "reductions.h"
#include "stages.h"

class octave_fcn_handle;
class octave_user_function;
namespace octave {
class interpreter;
}

namespace gpufuse {

namespace gk = gpucompiler::kernels;

// The kernel of a plan, with where each of its parameters comes from. For C++ a tiered kernel: the
// library's interpreter from the first call, the compiled kernel from when its background compile
// is done.
struct Compiled {
  Plan plan;
  gk::KernelSource source;
  gk::TieredKernel tiered;
  gk::OpenClKernel opencl;
  bool failureReported = false;  // a failed background compile was warned of
  std::vector<int> outputRoot;   // for each output parameter: its position in plan.roots
  std::vector<int> inputArg;     // for each input parameter: the argument it reads
  bool shaped = false;           // written for shapes: run with each input's extents
  bool reduces = false;          // output 0 reduced, the checks ORed into flags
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
  // The value, which reads the extras (stages.h) as arguments after the captured variables.
  Expr expr;
  // A reduction at the root: the element-wise expression it reduces, which the kernel fuses.
  bool reduces = false;
  Expr body;
  std::vector<bool> used;  // per argument slot: the body reads it
  std::list<Family> families;
  // The arguments the call makes before the value: a column, a numel, a stage's value, each the
  // slot after the captured variables and the extras before it.
  std::vector<Extra> extras;
  std::vector<std::unique_ptr<Translation>> stages;  // the reductions that feed the value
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

class Engine {
 public:
  // Starts the kernel cache's set-up on a thread of its own, which touches nothing of Octave's:
  // the directory checked, then a first kernel written and interpreted.
  Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  // Running compiles are cancelled, not waited for.
  ~Engine();

  // With `index`, the call was [m, i] = gpufuse (...): the value must be max or min, and *index
  // gets the second output, the index of each line's element, as Octave's gives it.
  octave_value call(octave::interpreter& interp, const octave_value_list& args,
                    octave_value* index = nullptr);
  // The counts once the compiles under way have ended (an interrupt ends the wait).
  octave_value stats();
  // Readies this thread for its first call, while the cache is made beside it: gpufuse
  // ("prepare"), which the package's loading runs.
  void prepare();
  void clear();

 private:
  HandleEntry& entryFor(octave_fcn_handle& handle);
  Family& familyFor(Translation& t, const Signature& s, gk::Target target);
  // shapes: each argument's extents where the arguments broadcast (else empty).
  Compiled& compiled(Family& f, const Config& config, const gk::Shapes& shapes,
                     const Reduce* reduce);
  gk::KernelCache& cache();
  void waitForCompiles();
  gk::OpenClCompiler& opencl();
  // The value of a translation (a stage or the whole) for the values of every argument slot;
  // with `index`, the index output of its max or min too.
  octave_value evaluate(Translation& t, const std::vector<octave_value>& values,
                        const std::vector<std::string>& names, const Options& options,
                        octave_value* index = nullptr);
  // index: where a reduction with Reduction::index writes its indices (else null).
  std::vector<bool> run(Compiled& k, std::size_t n, void* value, const std::vector<Arg>& args,
                        const gk::Shapes& shapes, const Options& options, void* index = nullptr);

  std::unordered_map<std::string, std::unique_ptr<Translation>> translations_;
  std::list<HandleEntry> handles_;  // the most recent first
  // Read by the compile threads' cancel hook: true while the cache is being dropped.
  std::shared_ptr<std::atomic<bool>> closing_ = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<gk::KernelCache> cache_;
  std::future<std::unique_ptr<gk::KernelCache>> preparing_;  // cache_ until it is taken
  std::thread preparer_;
  std::unique_ptr<gk::OpenClCompiler> opencl_;
  Counters counters_;
};

// The one engine of the loaded gpufuse.
Engine& engine();

}  // namespace gpufuse
