// The expression of an anonymous function as gpufuse reads it: a list of nodes in evaluation
// order (every node after its arguments, the value of the function last), each an argument of
// the function, a variable it captured, a constant, or a call of an element-wise operation.
//
//   gpufuse::Expr e;                                   // @(x) exp (x) + 2
//   e.nodes.push_back (gpufuse::Node::param (0));
//   e.nodes.push_back (gpufuse::Node::call (gpufuse::Fn::kExp, {0}, "exp"));
//   e.nodes.push_back (gpufuse::Node::constant (2, 0, false));
//   e.nodes.push_back (gpufuse::Node::call (gpufuse::Fn::kPlus, {1, 2}, "+"));
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "functions.h"

namespace gpufuse {

// An error for Octave: its identifier and message. Thrown for what gpufuse refuses, and carried
// for what Octave itself would refuse.
struct Failure {
  std::string id;
  std::string message;
};

// Throws Failure{id, message}.
[[noreturn]] void fail(const std::string& id, const std::string& message);

// The constants gpufuse knows by name (pi, e, Inf, NaN, eps, i, j, I, J, true, false).
struct NamedConstant {
  std::string_view name;
  double re;
  double im;
  bool complex;
  bool logical;
};
const NamedConstant* lookUpConstant(std::string_view name);

struct Node {
  enum Kind : std::uint8_t { kParam, kCaptured, kConstant, kCall, kReduce, kColumn };

  Kind kind = kConstant;
  Fn fn = Fn::kPlus;      // kCall
  int index = 0;          // kParam, kCaptured: the position among the parameters or captures;
                          // kColumn (x(:)): the argument's slot, parameters then captures
  double re = 0, im = 0;  // kConstant
  bool complex = false;   // kConstant: a complex constant (2i, 1 + 0i is real)
  bool logical = false;   // kConstant: true or false
  std::vector<int> args;  // kCall: the nodes of the arguments, each before this one
  std::string text;       // kCall, kReduce: the operator or the function, as messages name it
  // kReduce (reductions.h, or numel, named by text) of the node before it: the dimension given
  // (from 1; 0: Octave's default) and the sum's type argument ("", "double" or "extra").
  int dim = 0;
  std::string sumType;

  static Node param(int index);
  static Node captured(int index);
  static Node constant(double re, double im, bool complex, bool logical = false);
  static Node call(Fn fn, std::vector<int> args, std::string text);
};

struct Expr {
  std::vector<Node> nodes;             // evaluation order; the value of the function is last
  std::vector<std::string> params;     // the function's parameters
  std::vector<std::string> captured;   // the variables it captured that the body reads
  std::vector<std::string> functions;  // the functions and named constants the body calls
  std::string text;                    // the function as func2str writes it
};

}  // namespace gpufuse
