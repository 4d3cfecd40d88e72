#include <stdexcept>
#include <string>

#include <boost/make_shared.hpp>

#include "expression/input_access.hpp"
#include "gpucompiler/closure.hpp"
#include "gpucompiler/nodes.hpp"

namespace gpucompiler {

namespace {

const void* liveNode(const Input& input, const char* query) {
  const void* node = detail::addressOf(input);
  if (node == nullptr) {
    throw std::invalid_argument(std::string("gpucompiler::") + query +
                                ": the input holds an empty handle");
  }
  return node;
}

}  // namespace

boost::shared_ptr<Data> Data::build(hvClassID classID, hvComplexity complexity, bool flag) {
  return boost::make_shared<Data>(Data{classID, complexity, flag});
}

boost::shared_ptr<Literal> Literal::build(double value) {
  return boost::make_shared<Literal>(Literal{value});
}

bool inputIsData(const Input& input) {
  liveNode(input, "inputIsData");
  return detail::kindOf(input) == detail::kDataInput;
}

hvClassID getInputClass(const Input& input) {
  const void* node = liveNode(input, "getInputClass");
  switch (detail::kindOf(input)) {
    case detail::kClosureInput:
      return static_cast<const Closure*>(node)->resultClass;
    case detail::kDataInput:
      return static_cast<const Data*>(node)->classID;
    case detail::kLiteralInput:
      break;
  }
  return hvDouble;
}

hvComplexity getInputComplexity(const Input& input) {
  const void* node = liveNode(input, "getInputComplexity");
  switch (detail::kindOf(input)) {
    case detail::kClosureInput:
      return static_cast<const Closure*>(node)->resultComplexity;
    case detail::kDataInput:
      return static_cast<const Data*>(node)->complexity;
    case detail::kLiteralInput:
      break;
  }
  return hvReal;
}

void detail::rejectEmptyHandles(const std::vector<Input>& inputs, const char* where) {
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (addressOf(inputs[i]) == nullptr) {
      throw std::invalid_argument(std::string("gpucompiler::") + where + ": input " +
                                  std::to_string(i) + " (counting from 0) holds an empty handle");
    }
  }
}

}  // namespace gpucompiler
