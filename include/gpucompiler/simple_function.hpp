// SimpleFunction: one or several expression trees assembled into the unit one function is
// written from.
//
//   gpucompiler::SimpleFunction f(root);   // normalises root, then collects
//   f.closures;    // every closure, in evaluation order
//   f.dataInputs;  // every distinct Data, in first-use order
//   f.outputs;     // the closures whose isOutput is set, in evaluation order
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

  // Normalises the root (Closure::ensureSSAForm) and collects the three lists from its tree.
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
