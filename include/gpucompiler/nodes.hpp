// Leaves of an expression tree and the vocabulary shared by every node.
//
// Holds the host's element-class and complexity enumerations, the Operation descriptor, the two
// leaf kinds Data (an array argument) and Literal (a scalar constant), the Input union an operation
// node takes as one argument, and the three queries on an Input.
//
//   auto x = gpucompiler::Data::build(gpucompiler::hvDouble, gpucompiler::hvReal, true);
//   gpucompiler::Input in = x;
//   gpucompiler::getInputClass(in);  // hvDouble
#pragma once

#include <cstdint>
#include <string>
#include <utility>

// Before any Boost header that makes reference counts, so that a refused configuration stops here.
#include "gpucompiler/atomic_count_guard.hpp"

#include <boost/shared_ptr.hpp>
// Input is a boost::variant; these give the host boost::get, boost::apply_visitor and which().
#include <boost/variant/apply_visitor.hpp>
#include <boost/variant/get.hpp>
#include <boost/variant/variant.hpp>

#include "gpucompiler/export.hpp"

namespace gpucompiler {

// Element class of an array, as the host numbers it. Every 32-bit value may be stored; the
// enumerators name the values that have a type in the generated code.
enum hvClassID : std::int32_t {
  hvLogical = 3,
  hvDouble = 6,
  hvSingle = 7,
  hvInt8 = 8,
  hvUInt8 = 9,
  hvInt16 = 10,
  hvUInt16 = 11,
  hvInt32 = 12,
  hvUInt32 = 13,
  hvInt64 = 14,
  hvUInt64 = 15,
};

// Complexity of an array's elements: 0 is real, every other value complex.
enum hvComplexity : std::int32_t {
  hvReal = 0,
  hvComplex = 1,
};

struct Closure;
struct Data;
struct Literal;

// One argument of an operation node. The alternatives stand in this order: closure, data,
// literal. Copying an Input shares the node. Read it with input.which(), boost::get or
// boost::apply_visitor, all declared by this header.
using Input =
    boost::variant<boost::shared_ptr<Closure>, boost::shared_ptr<Data>, boost::shared_ptr<Literal>>;

// An element-wise operation: the function the generated statement calls, and the class and
// complexity it requires of every input.
struct Operation {
  std::string name;
  hvClassID requiredClass;
  hvComplexity requiredComplexity;

  Operation(std::string name, hvClassID requiredClass, hvComplexity requiredComplexity)
      : name(std::move(name)),
        requiredClass(requiredClass),
        requiredComplexity(requiredComplexity) {}
};

// An array argument of the generated function. Identity is the object's address: two Data built
// with equal arguments are two arguments.
struct GPUCOMPILER_API Data {
  hvClassID classID;
  hvComplexity complexity;
  bool flag;

  // Makes a new array argument; accepts every value. Throws std::bad_alloc.
  static boost::shared_ptr<Data> build(hvClassID classID, hvComplexity complexity, bool flag);
};

// A scalar constant, written in place in the generated code. Counts as class double, real.
struct GPUCOMPILER_API Literal {
  double value;

  // Makes a new constant; accepts every value, NaN and the infinities included.
  // Throws std::bad_alloc.
  static boost::shared_ptr<Literal> build(double value);
};

// True if the input holds a Data. Throws std::invalid_argument for an empty handle.
GPUCOMPILER_API bool inputIsData(const Input& input);

// The class of the input's node: a closure's result class, a Data's class, double for a literal.
// Throws std::invalid_argument for an empty handle.
GPUCOMPILER_API hvClassID getInputClass(const Input& input);

// The complexity of the input's node: a closure's result complexity, a Data's complexity, real for
// a literal. Throws std::invalid_argument for an empty handle.
GPUCOMPILER_API hvComplexity getInputComplexity(const Input& input);

}  // namespace gpucompiler
