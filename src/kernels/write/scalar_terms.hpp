// Internal: the closures of a function that read only its scalar inputs (and literals), split
// off so that a kernel computes them once per call of its loop rather than once per element.
//
//   ScalarTerms split;
//   if (splitScalarTerms(f, scalar, split)) {
//     // write split.terms ("scalarTerms") and split.elements ("aggregateClosureFcn"), then call
//     // the one before the loop and the other in it, their inputs as split.*Sources say
//   }
#pragma once

#include <cstddef>
#include <vector>

#include "gpucompiler/simple_function.hpp"

namespace gpucompiler::kernels::detail {

// The two functions a kernel with scalar terms is written from. Their closures are copies of the
// original ones, the same operations of the same classes, so that each value has the same bits.
struct ScalarTerms {
  // The terms: its outputs are the values the element function reads, in evaluation order; its
  // data inputs are scalar inputs of the original function.
  SimpleFunction terms{std::vector<boost::shared_ptr<Closure>>{}};
  // Every other closure, each term read as a Data of its own; its outputs are the original
  // function's, in the same order.
  SimpleFunction elements{std::vector<boost::shared_ptr<Closure>>{}};
  // For each data input of terms, its index in the original function's dataInputs.
  std::vector<std::size_t> termSources;
  // For each data input of elements: below the original's dataInputs.size(), the index of that
  // data input; from there on, dataInputs.size() + k for the k-th output of terms.
  std::vector<std::size_t> elementSources;
};

// Splits the function when some closure that is not an output reads only scalar inputs and
// literals, at least one scalar input among what it reaches, and an element closure or an
// output reads it; false (and `split` untouched) otherwise. `scalar` flags f.dataInputs. The
// function must have passed the kernel checks (no empty handle, every node in its lists).
bool splitScalarTerms(const SimpleFunction& f, const std::vector<bool>& scalar, ScalarTerms& split);

}  // namespace gpucompiler::kernels::detail
