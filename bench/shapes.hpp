// The expression trees the benchmarks run on, each of an exact number of closures, built as a
// host builds them: bottom-up, one Closure::build per closure.
//
//   chain   x = x + 1 repeated: each closure takes the one before it and a new literal.
//   tree    a balanced binary tree: inner closures take two closures, the lowest take a Data of
//           their own and a literal.
//   dag     a wide DAG: each closure takes the one before it, one of the 15 before that and one
//           of 4 Data inputs; every 8th closure is a "cast" of the one before it.
//
// In every shape every 16th closure and the last one are outputs, and the last closure reaches
// every other one, so assembling from it yields all n closures.
#pragma once

#include <cstddef>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "gpucompiler/closure.hpp"

namespace bench {

struct Tree {
  boost::shared_ptr<gpucompiler::Closure> root;                  // the closure built last
  std::vector<boost::shared_ptr<gpucompiler::Closure>> outputs;  // in build order, root last
};

enum class Shape { chain, tree, dag };

const char* shapeName(Shape shape);

// A tree of exactly `closures` closures (at least 1).
Tree buildShape(Shape shape, std::size_t closures);

}  // namespace bench
