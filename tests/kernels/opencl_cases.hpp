// Tables of element cases run as OpenCL kernels, batched: the cases whose inputs share a class
// become one kernel with one output per operation, every case a row of its inputs; all kernels
// are built as one program, since every build costs pocl a compiler run.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/variant/get.hpp>

#include "element_values.hpp"
#include "gpucompiler/gpucompiler.hpp"
#include "gpucompiler/kernels.hpp"

namespace opencl_cases {

using element_values::Number;
using gpucompiler::hvClassID;
using gpucompiler::hvComplexity;

// One operation applied to one row of inputs, all of one class; "cast" converts to the result
// class. `ulps` is the tolerance of a floating-point result, 0 for bit for bit.
struct Case {
  std::string operation;
  hvClassID inputClass;
  hvComplexity inputComplexity;
  std::vector<Number> inputs;
  hvClassID resultClass;
  hvComplexity resultComplexity;
  Number expected;
  int ulps = 0;
};

// One kernel: data inputs of one class and arity, one output closure per operation and result.
struct Batch {
  hvClassID inputClass;
  hvComplexity inputComplexity;
  std::vector<boost::shared_ptr<gpucompiler::Data>> data;
  std::vector<boost::shared_ptr<gpucompiler::Closure>> roots;
  std::vector<std::size_t> cases;   // indices into the table: the rows
  std::vector<std::size_t> rootOf;  // per row, the index of its operation's root
  gpucompiler::kernels::KernelSource source;
};

// The batches of a table: one per class, complexity and number of inputs.
inline std::vector<Batch> batch(const std::vector<Case>& table,
                                const gpucompiler::kernels::KernelOptions& options = {}) {
  using Key = std::tuple<int, int, std::size_t>;
  std::map<Key, Batch> batches;
  std::map<std::tuple<Key, std::string, int, int>, std::size_t> roots;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const Case& c = table[i];
    const Key key{c.inputClass, c.inputComplexity, c.inputs.size()};
    Batch& b = batches[key];
    if (b.data.empty()) {
      b.inputClass = c.inputClass;
      b.inputComplexity = c.inputComplexity;
      for (std::size_t k = 0; k < c.inputs.size(); ++k) {
        b.data.push_back(gpucompiler::Data::build(c.inputClass, c.inputComplexity, true));
      }
    }
    const auto rootKey = std::make_tuple(key, c.operation, static_cast<int>(c.resultClass),
                                         static_cast<int>(c.resultComplexity));
    auto found = roots.find(rootKey);
    if (found == roots.end()) {
      std::vector<gpucompiler::Input> inputs(b.data.begin(), b.data.end());
      b.roots.push_back(gpucompiler::Closure::build(
          gpucompiler::Operation(c.operation, c.inputClass, c.inputComplexity), inputs,
          c.resultClass, c.resultComplexity, true));
      found = roots.emplace(rootKey, b.roots.size() - 1).first;
    }
    b.cases.push_back(i);
    b.rootOf.push_back(found->second);
  }
  std::vector<Batch> result;
  for (auto& [key, b] : batches) {
    // Two roots at least, so that the function is assembled as it stands, without normalising.
    std::vector<boost::shared_ptr<gpucompiler::Closure>> roots = b.roots;
    if (roots.size() == 1) roots.push_back(roots.front());
    const gpucompiler::SimpleFunction function(roots);
    b.source =
        gpucompiler::kernels::writeKernel(function, gpucompiler::kernels::Target::opencl, options);
    result.push_back(std::move(b));
  }
  return result;
}

// The buffers of one batch: its inputs filled from the rows, room for its outputs.
struct Buffers {
  std::vector<std::vector<unsigned char>> outputs;
  std::vector<std::vector<unsigned char>> inputs;
  std::vector<void*> outputPointers;
  std::vector<const void*> inputPointers;
};

inline Buffers fill(const Batch& b, const std::vector<Case>& table) {
  Buffers buffers;
  const std::size_t n = b.cases.size();
  for (const auto& argument : b.source.arguments) {
    auto& bytes = argument.isOutput ? buffers.outputs.emplace_back(n * argument.elementSize)
                                    : buffers.inputs.emplace_back(n * argument.elementSize);
    if (argument.isOutput) continue;
    const auto& data = boost::get<boost::shared_ptr<gpucompiler::Data>>(argument.node);
    std::size_t position = 0;
    while (b.data[position] != data) ++position;
    for (std::size_t row = 0; row < n; ++row) {
      element_values::store(b.inputClass, b.inputComplexity, table[b.cases[row]].inputs[position],
                            bytes.data() + row * argument.elementSize);
    }
  }
  for (auto& bytes : buffers.outputs) buffers.outputPointers.push_back(bytes.data());
  for (auto& bytes : buffers.inputs) buffers.inputPointers.push_back(bytes.data());
  return buffers;
}

// The result of each row of a batch, from the output of its operation.
inline std::vector<Number> results(const Batch& b, const std::vector<Case>& table,
                                   const Buffers& buffers) {
  std::vector<Number> values;
  for (std::size_t row = 0; row < b.cases.size(); ++row) {
    const Case& c = table[b.cases[row]];
    const gpucompiler::Closure* root = b.roots[b.rootOf[row]].get();
    std::size_t output = 0;
    for (const auto& argument : b.source.arguments) {
      if (!argument.isOutput) continue;
      if (boost::get<boost::shared_ptr<gpucompiler::Closure>>(argument.node).get() == root) {
        values.push_back(
            element_values::load(c.resultClass, c.resultComplexity,
                                 buffers.outputs[output].data() + row * argument.elementSize));
        break;
      }
      ++output;
    }
  }
  return values;
}

}  // namespace opencl_cases
