/*
 * Builds the nodes of an expression and finds named constants. Each factory fills in only the
 * fields its kind uses and leaves the rest at Node's defaults. None checks an index, so whoever
 * appends the nodes must put arguments before their call.
 */
#include "expression.h"

#include <utility>

namespace gpufuse {

namespace {

constexpr NamedConstant kConstants[] = {
    {"pi", 3.141592653589793, 0, false, false},
    {"e", 2.718281828459045, 0, false, false},
    {"Inf", __builtin_inf(), 0, false, false},
    {"inf", __builtin_inf(), 0, false, false},
    {"NaN", __builtin_nan(""), 0, false, false},
    {"nan", __builtin_nan(""), 0, false, false},
    {"eps", 2.220446049250313e-16, 0, false, false},
    {"i", 0, 1, true, false},
    {"j", 0, 1, true, false},
    {"I", 0, 1, true, false},
    {"J", 0, 1, true, false},
    {"true", 1, 0, false, true},
    {"false", 0, 0, false, true},
};

}  // namespace

[[noreturn]] void fail(const std::string& id, const std::string& message) {
  throw Failure{id, message};
}

// The match is exact in case, hence rows for both Inf and inf. The pointer is into a constant
// table and stays valid; null means no such constant.
const NamedConstant* lookUpConstant(std::string_view name) {
  for (const NamedConstant& c : kConstants) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

Node Node::param(int index) {
  Node n;
  n.kind = kParam;
  n.index = index;
  return n;
}

Node Node::captured(int index) {
  Node n;
  n.kind = kCaptured;
  n.index = index;
  return n;
}

Node Node::constant(double re, double im, bool complex, bool logical) {
  Node n;
  n.kind = kConstant;
  n.re = re;
  n.im = im;
  n.complex = complex;
  n.logical = logical;
  return n;
}

Node Node::call(Fn fn, std::vector<int> args, std::string text) {
  Node n;
  n.kind = kCall;
  n.fn = fn;
  // Both were taken by value, so moving them avoids a second copy.
  n.args = std::move(args);
  n.text = std::move(text);
  return n;
}

}  // namespace gpufuse
