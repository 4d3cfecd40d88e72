// What the reference element library's operations give: the class and complexity of a call's
// result, which a host declares its closures with instead of restating the library's rule, and
// the list of the operations.
//
//   const auto type = gpucompiler::kernels::resultOf("plus", {x, gpucompiler::Literal::build(2)});
//   auto sum = gpucompiler::Closure::build({"plus", type.classID, type.complexity},
//                                          {x, gpucompiler::Literal::build(2)}, type.classID,
//                                          type.complexity, true);
//
// writeKernel, with the reference library, refuses a closure that declares another type than the
// one resultOf gives, unless every value of that type is one of the declared type (a logical
// value as any class, single as double, int32 as double, a real value as the complex value of
// such a class): the kernel's conversion of it changes no value.
#pragma once

#include <string_view>
#include <vector>

#include "gpucompiler/kernels/export.hpp"
#include "gpucompiler/nodes.hpp"

namespace gpucompiler::kernels {

// A class and a complexity, of an input or of a result. A literal input is a real double.
struct ValueType {
  hvClassID classID = hvDouble;
  hvComplexity complexity = hvReal;
  constexpr bool operator==(const ValueType& other) const {
    return classID == other.classID && complexity == other.complexity;
  }
  constexpr bool operator!=(const ValueType& other) const { return !(*this == other); }
};

// The type of what the reference library's `operation` gives for inputs of these types. Throws
// std::invalid_argument, saying why, where the library does not define the call: an unknown
// name, another number of inputs, a class without a type, or classes the operation does not take.
GPUCOMPILER_KERNELS_API ValueType resultOf(std::string_view operation,
                                           const std::vector<ValueType>& inputs);
// The same for a closure's inputs, each of the type of its node.
GPUCOMPILER_KERNELS_API ValueType resultOf(std::string_view operation,
                                           const std::vector<Input>& inputs);

// An operation of the reference library, for one number of inputs: the name closures call it by,
// and the name of the host language's function of the same meaning.
struct OperationName {
  std::string_view name;
  std::string_view hostName;
  unsigned inputs = 0;
};

// Every operation of the reference library, a row for each number of inputs it takes, in the
// library's order; an operation of two arities has its rows one after the other.
GPUCOMPILER_KERNELS_API const std::vector<OperationName>& operations();

}  // namespace gpucompiler::kernels
