// SimpleFunction: one or several expression trees assembled into the unit one function is
// written from.
//
//   gpucompiler::SimpleFunction f(root);   // normalises root, then collects
//   f.closures;    // every closure, in evaluation order
//   f.dataInputs;  // every distinct Data, in first-use order
//   f.outputs;     // the closures whose isOutput is set, in evaluation order
//
// Threads: a SimpleFunction is only read once built. Many threads may assemble functions that
// share closures, and write them with a code builder each, as long as none of them changes a
// shared closure: a function of one root normalises that root, which writes to it unless it is in
// SSA form already. Normalise every closure that will be a root before sharing the trees
// (normalizeAll of the kernels library, or one SimpleFunction of each on one thread); assembly
// only reads them from then on.
#pragma once

#include <vector>

#include <boost/shared_ptr.hpp>

#include "gpucompiler/closure.hpp"
#include "gpucompiler/export.hpp"
#include "gpucompiler/nodes.hpp"

namespace gpucompiler {

struct GPUCOMPILER_API SimpleFunction {
  std::vector<boost::shared_ptr<Closure>> closures;
  std::vector<boost::shared_ptr<Data>> dataInputs;
  std::vector<boost::shared_ptr<Closure>> outputs;

  // Normalises the root (Closure::ensureSSAForm) and collects the three lists from its tree;
  // writes to the root only where it is not yet in SSA form.
  // Throws std::invalid_argument for an empty root or an input holding an empty handle, and
  // std::bad_alloc; no function results then.
  explicit SimpleFunction(const boost::shared_ptr<Closure>& root);

  // Collects the lists from several trees, walked in order. Exactly one root behaves as the
  // one-root constructor; otherwise nothing is normalised. Throws as the one-root constructor.
  explicit SimpleFunction(const std::vector<boost::shared_ptr<Closure>>& roots);

  // Has no effect and throws nothing; the constructors establish the invariants and call it as
  // their last step.
  void assertInvariants() const;
};

}  // namespace gpucompiler
