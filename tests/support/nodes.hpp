// Test helpers: plain views of the nodes an Input holds, read with Boost.Variant alone, and
// short builders of leaves and closures.
//
//   auto x = test_support::data();                       // a double, real Data, flag set
//   auto r = test_support::closure("plus", {x, test_support::literal(3)}, true);
//   test_support::nodeOf(r->inputs[0]) == x.get();        // true
#pragma once

#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/variant/get.hpp>

#include "gpucompiler/gpucompiler.hpp"

namespace test_support {

using ClosureHandle = boost::shared_ptr<gpucompiler::Closure>;
using DataHandle = boost::shared_ptr<gpucompiler::Data>;
using LiteralHandle = boost::shared_ptr<gpucompiler::Literal>;

// The address of whatever node the input holds; null for an empty handle.
inline const void* nodeOf(const gpucompiler::Input& input) {
  return boost::apply_visitor([](const auto& handle) -> const void* { return handle.get(); },
                              input);
}

// The reference count of the node the input holds.
inline long useCountOf(const gpucompiler::Input& input) {
  return boost::apply_visitor([](const auto& handle) { return handle.use_count(); }, input);
}

// The closure an input holds, or an empty handle if it holds a leaf.
inline ClosureHandle closureIn(const gpucompiler::Input& input) {
  const ClosureHandle* closure = boost::get<ClosureHandle>(&input);
  return closure != nullptr ? *closure : ClosureHandle();
}

// A new Data.
inline DataHandle data(gpucompiler::hvClassID classID = gpucompiler::hvDouble,
                       gpucompiler::hvComplexity complexity = gpucompiler::hvReal,
                       bool flag = true) {
  return gpucompiler::Data::build(classID, complexity, flag);
}

// A new Literal, as an input.
inline gpucompiler::Input literal(double value) { return gpucompiler::Literal::build(value); }

// A new closure whose operation requires its own result class and complexity of every input.
inline ClosureHandle closure(const char* name, const std::vector<gpucompiler::Input>& inputs,
                             bool isOutput, gpucompiler::hvClassID classID = gpucompiler::hvDouble,
                             gpucompiler::hvComplexity complexity = gpucompiler::hvReal) {
  return gpucompiler::Closure::build({name, classID, complexity}, inputs, classID, complexity,
                                     isOutput);
}

}  // namespace test_support
