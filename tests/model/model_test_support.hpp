// Small helpers shared by the expression-model and assembly tests.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/variant/get.hpp>

#include "gpucompiler/gpucompiler.hpp"

namespace model_test {

using gpucompiler::Closure;
using gpucompiler::Data;
using gpucompiler::Input;
using gpucompiler::Literal;
using ClosureHandle = boost::shared_ptr<Closure>;
using DataHandle = boost::shared_ptr<Data>;
using LiteralHandle = boost::shared_ptr<Literal>;

// The address of whatever node the input holds; null for an empty handle.
inline const void* nodeOf(const Input& input) {
  switch (input.which()) {
    case 0:
      return boost::get<ClosureHandle>(input).get();
    case 1:
      return boost::get<DataHandle>(input).get();
    default:
      return boost::get<LiteralHandle>(input).get();
  }
}

// The closure an input holds, or null if it holds a leaf.
inline ClosureHandle closureIn(const Input& input) {
  const ClosureHandle* closure = boost::get<ClosureHandle>(&input);
  return closure != nullptr ? *closure : ClosureHandle();
}

// Gives nodes readable names, so that lists compare as lists of names in failure messages.
class Labels {
 public:
  template <typename Node>
  boost::shared_ptr<Node> add(const std::string& name, const boost::shared_ptr<Node>& node) {
    names_[node.get()] = name;
    return node;
  }

  template <typename Node>
  std::vector<std::string> of(const std::vector<boost::shared_ptr<Node>>& nodes) const {
    std::vector<std::string> result;
    for (const auto& node : nodes) {
      const auto found = names_.find(node.get());
      result.push_back(found != names_.end() ? found->second : "<unlabelled>");
    }
    return result;
  }

 private:
  std::map<const void*, std::string> names_;
};

}  // namespace model_test
