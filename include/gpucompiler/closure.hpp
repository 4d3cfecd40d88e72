// Closure: an operation node of an expression tree.
//
// A closure applies one Operation to an ordered list of inputs and states the class and
// complexity of its value and whether that value is an output. Trees are built bottom-up:
//
//   auto x = gpucompiler::Data::build(gpucompiler::hvDouble, gpucompiler::hvReal, true);
//   auto r = gpucompiler::Closure::build({"plus", gpucompiler::hvDouble, gpucompiler::hvReal},
//                                        {x, gpucompiler::Literal::build(3)},
//                                        gpucompiler::hvDouble, gpucompiler::hvReal, true);
//
// Threads: handles may be copied and released on any thread, and a closure may be read by many
// threads at once. ensureSSAForm is the only call that changes a closure after it is built, and
// only while the closure is not yet in SSA form: normalise a tree before sharing it, and from then
// on assembling and writing it only read it.
#pragma once

#include <vector>

#include <boost/shared_ptr.hpp>

#include "gpucompiler/export.hpp"
#include "gpucompiler/nodes.hpp"

namespace gpucompiler {

struct GPUCOMPILER_API Closure {
  Operation operation;
  std::vector<Input> inputs;
  bool hasOnlyLeafInputs;  // no entry of inputs holds a closure
  hvClassID resultClass;
  hvComplexity resultComplexity;
  bool allDataFlagged;  // every Data reachable below has its flag set
  bool isOutput;

  // Copies the operation and the inputs (sharing their nodes) and derives the two flags.
  // Throws std::invalid_argument naming the position of an input that holds an empty handle,
  // std::bad_alloc when memory runs out; nothing is kept when it throws.
  Closure(const Operation& operation, const std::vector<Input>& inputs, hvClassID resultClass,
          hvComplexity resultComplexity, bool isOutput);

  // Releases the inputs without recursing once per level, so that chains of any depth can be
  // freed on a small stack.
  ~Closure();

  // A closure is shared by handle; copying one would duplicate its references to its inputs.
  Closure(const Closure&) = delete;
  Closure& operator=(const Closure&) = delete;

  // Makes a new closure and returns the only handle to it. Throws as the constructor does.
  static boost::shared_ptr<Closure> build(const Operation& operation,
                                          const std::vector<Input>& inputs, hvClassID resultClass,
                                          hvComplexity resultComplexity, bool isOutput);

  // The same for an operation of one argument.
  static boost::shared_ptr<Closure> build(const Operation& operation, const Input& input,
                                          hvClassID resultClass, hvComplexity resultComplexity,
                                          bool isOutput);

  // True if every input already has the class and complexity the operation requires.
  // Throws std::invalid_argument if an input holds an empty handle.
  bool isSSAForm() const;

  // Puts "cast" and "complex" conversion closures before every input that lacks the required
  // class or complexity. Throws std::bad_alloc (positions before the failing one keep their
  // conversions, a later call completes the work) and std::invalid_argument for an empty handle.
  // Writes to the closure without a lock, so no other thread may read it meanwhile; on a closure
  // already in SSA form it writes nothing and may run beside readers.
  void ensureSSAForm();
};

}  // namespace gpucompiler
