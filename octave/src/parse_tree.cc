/*
 * Turns the body of an anonymous function into a flat list of nodes in which children come before
 * their parents, and ties the names in it to parameters, captured variables or functions. Reading
 * fills in the parameters first, then walks Octave's tree once, adding captured variables and
 * called functions as it meets them. Those two lists drive the other entry points: one fetches the
 * captured values in list order, the other checks that the called names still resolve to Octave's
 * own functions. What cannot be fused is thrown as a Failure, so a caller gets no partly read
 * expression.
 */
#include "parse_tree.h"
#include "reductions.h"

#include <cmath>
#include <cstddef>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>

#include <octave/defaults.h>
#include <octave/interpreter.h>
#include <octave/oct-map.h>
#include <octave/oct.h>
#include <octave/ov-fcn-handle.h>
#include <octave/ov-usr-fcn.h>
#include <octave/pt-arg-list.h>
#include <octave/pt-binop.h>
#include <octave/pt-const.h>
#include <octave/pt-exp.h>
#include <octave/pt-id.h>
#include <octave/pt-idx.h>
#include <octave/pt-mat.h>
#include <octave/pt-misc.h>
#include <octave/pt-pr-code.h>
#include <octave/pt-unop.h>

namespace gpufuse {

namespace {

// Being noreturn matters to the callers: the switch cases and lookups that end in this call have
// no break or return after it.
[[noreturn]] void unsupported(const std::string& what) {
  throw Failure{"gpufuse:unsupported", what};
}

// Matrix operators keep codes of their own, so * becomes kMTimes and .* becomes kTimes. Whether a
// matrix operator is element-wise depends on which operands are scalar, and the shapes of the
// arguments are not known while the tree is read.
Fn binaryFn(octave_value::binary_op op, const std::string& text) {
  switch (op) {
    case octave_value::op_add:
      return Fn::kPlus;
    case octave_value::op_sub:
      return Fn::kMinus;
    case octave_value::op_mul:
      return Fn::kMTimes;
    case octave_value::op_div:
      return Fn::kMRDivide;
    case octave_value::op_pow:
      return Fn::kMPower;
    case octave_value::op_ldiv:
      return Fn::kMLDivide;
    case octave_value::op_lt:
      return Fn::kLt;
    case octave_value::op_le:
      return Fn::kLe;
    case octave_value::op_eq:
      return Fn::kEq;
    case octave_value::op_ge:
      return Fn::kGe;
    case octave_value::op_gt:
      return Fn::kGt;
    case octave_value::op_ne:
      return Fn::kNe;
    case octave_value::op_el_mul:
      return Fn::kTimes;
    case octave_value::op_el_div:
      return Fn::kRDivide;
    case octave_value::op_el_pow:
      return Fn::kPower;
    case octave_value::op_el_ldiv:
      return Fn::kLDivide;
    case octave_value::op_el_and:
      return Fn::kAnd;
    case octave_value::op_el_or:
      return Fn::kOr;
    default:
      unsupported("operator " + text + " is not element-wise");
  }
}

// What a node of Octave's tree becomes: a leaf, or a call of the nodes its children become.
struct Reading {
  Node node;
  std::vector<octave::tree_expression*> children;
};

class Reader {
 public:
  Reader(Expr& expr, const octave_scalar_map& workspace) : expr_(expr), workspace_(workspace) {}

  // Walks the tree with an explicit stack, so that a deep expression needs no deep C++ stack;
  // each node is emitted after its children, in Octave's order of evaluation.
  void read(octave::tree_expression* root) {
    struct Frame {
      Reading reading;
      std::size_t next = 0;  // the next child to read
      // Length of results when this frame was pushed; entries from there on belong to this node's
      // children.
      std::size_t firstResult = 0;
    };
    std::vector<Frame> stack;
    // Node numbers of finished subtrees not yet taken by a parent. For a + b .* c the nodes are a
    // 0, b 1, c 2; .* starts at position 1, takes {1, 2} and leaves {0, 3}; + then takes {0, 3}
    // and becomes node 4.
    std::vector<int> results;
    stack.push_back({classify(root), 0, 0});
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next < top.reading.children.size()) {
        octave::tree_expression* child = top.reading.children[top.next++];
        // Built before the push, because push_back may move the frames and leave top dangling; the
        // loop restarts for the same reason.
        Frame f{classify(child), 0, results.size()};
        stack.push_back(std::move(f));
        continue;
      }
      Node node = std::move(top.reading.node);
      const std::size_t first = top.firstResult;
      if (node.kind == Node::kCall || node.kind == Node::kReduce)
        node.args.assign(results.begin() + static_cast<long>(first), results.end());
      results.resize(first);
      results.push_back(static_cast<int>(expr_.nodes.size()));
      expr_.nodes.push_back(std::move(node));
      stack.pop_back();
    }
  }

 private:
  // Decides one node without descending: children are only listed, and read() classifies them
  // later, which keeps the C++ stack flat. Names are resolved here, so captured variables are
  // numbered in the order the walk first meets them.
  Reading classify(octave::tree_expression* e) {
    if (e == nullptr) unsupported("an empty expression");
    Reading r;
    if (e->is_identifier()) {
      r.node = name(dynamic_cast<octave::tree_identifier&>(*e).name());
      return r;
    }
    if (e->is_constant()) {
      const octave_value v = dynamic_cast<octave::tree_constant&>(*e).value();
      if (v.is_double_type() && v.is_real_scalar()) {
        r.node = Node::constant(v.double_value(), 0, false);
      } else if (v.is_double_type() && v.is_complex_scalar()) {
        const Complex z = v.complex_value();
        r.node = Node::constant(z.real(), z.imag(), true);
      } else {
        unsupported("the constant " + describe(e) + " (gpufuse takes numeric scalars)");
      }
      return r;
    }
    // Tested before the binary case because Octave's boolean expression class derives from its
    // binary one and would be taken there.
    if (e->is_boolean_expression()) {
      unsupported("operators && and || take scalars; use & and | for arrays");
    }
    if (e->is_binary_expression()) {
      auto& b = dynamic_cast<octave::tree_binary_expression&>(*e);
      r.node = Node::call(binaryFn(b.op_type(), b.oper()), {}, b.oper());
      r.children = {b.lhs(), b.rhs()};
      return r;
    }
    if (e->is_unary_expression()) {
      auto& u = dynamic_cast<octave::tree_unary_expression&>(*e);
      Fn fn = Fn::kNot;
      switch (u.op_type()) {
        case octave_value::op_not:
          fn = Fn::kNot;
          break;
        case octave_value::op_uplus:
          fn = Fn::kUPlus;
          break;
        case octave_value::op_uminus:
          fn = Fn::kUMinus;
          break;
        case octave_value::op_transpose:
        case octave_value::op_hermitian:
          unsupported("transposing (operator " + u.oper() + ") is not element-wise");
        default:
          unsupported("operator " + u.oper() + " assigns to a variable");
      }
      r.node = Node::call(fn, {}, u.oper());
      r.children = {u.operand()};
      return r;
    }
    if (e->is_index_expression()) return call(dynamic_cast<octave::tree_index_expression&>(*e));
    unsupported(describe(e) +
                " (gpufuse fuses operators, numeric constants and calls of "
                "element-wise functions)");
  }

  // f (args): a call of an element-wise function, or of a named constant with no arguments.
  Reading call(octave::tree_index_expression& ie) {
    octave::tree_expression* head = ie.expression();
    const std::list<octave::tree_argument_list*> lists = ie.arg_lists();
    // Type tags of exactly "(" mean one pair of parentheses, so x{1}, s.f and f(1)(2) are refused
    // here.
    if (head == nullptr || !head->is_identifier() || ie.type_tags() != "(" || lists.size() != 1) {
      unsupported("indexing and field references such as " + describe(&ie));
    }
    const std::string fname = dynamic_cast<octave::tree_identifier&>(*head).name();
    octave::tree_argument_list* list = lists.front();
    const std::size_t count = list == nullptr ? 0 : static_cast<std::size_t>(list->length());
    Reading r;
    // Variables come before functions, as in Octave: with a parameter named sum, sum (x) is
    // indexing and is refused rather than read as a reduction.
    if (param(fname) >= 0 || workspace_.isfield(fname)) {
      // x(:): the argument's elements as a column, read in place
      octave::tree_expression* only = count == 1 ? list->front() : nullptr;
      if (only != nullptr && only->is_constant() &&
          dynamic_cast<octave::tree_constant&>(*only).value().is_magic_colon()) {
        const Node v = name(fname);
        r.node.kind = Node::kColumn;
        // One numbering for both kinds, parameters first, matching the order of a Signature: with
        // 2 parameters, captured variable 1 becomes index 3.
        r.node.index =
            v.kind == Node::kParam ? v.index : static_cast<int>(expr_.params.size()) + v.index;
        r.node.text = fname + "(:)";
        return r;
      }
      unsupported("indexing the variable " + fname + " (" + describe(&ie) + ")");
    }
    // An empty pair of parentheses changes nothing, so pi () reads as pi. With arguments the name
    // goes on to the function lookups below.
    if (count == 0 && lookUpConstant(fname) != nullptr) {
      r.node = name(fname);
      return r;
    }
    // Recorded for reductions, numel and element-wise functions alike, so that checkFunctions
    // covers them. The constants returned above were recorded in name().
    called(fname);
    if (const ReductionName* red = lookUpReduction(fname, count)) return reduction(*red, *list);
    if (fname == "numel" && count == 1) {
      r.node.kind = Node::kReduce;  // a number the call knows: the engine's stages
      r.node.text = fname;
      r.children = {list->front()};
      return r;
    }
    const FunctionName* f = lookUpFunction(fname);
    if (f == nullptr && notFused(fname) != nullptr) {
      unsupported("the function " + fname + " (" + notFused(fname) + ")");
    }
    if (f == nullptr) {
      unsupported("the function " + fname +
                  " (gpufuse fuses the element-wise functions its "
                  "help lists)");
    }
    if (static_cast<int>(count) < f->minArgs || static_cast<int>(count) > f->maxArgs) {
      const std::string n = f->minArgs == f->maxArgs
                                ? std::to_string(f->minArgs)
                                : std::to_string(f->minArgs) + " or " + std::to_string(f->maxArgs);
      unsupported(fname + " with " + std::to_string(count) + " arguments (gpufuse takes " + n +
                  ")");
    }
    r.node = Node::call(f->fn, {}, fname);
    if (list != nullptr) {
      for (octave::tree_expression* a : *list) r.children.push_back(a);
    }
    return r;
  }

  // sum (e), sum (e, dim), sum (e, "double"), max (e, [], dim), mean (e, dim), ...: the
  // dimension a positive whole constant, the type a constant text.
  static Reading reduction(const ReductionName& red, octave::tree_argument_list& list) {
    Reading r;
    r.node.kind = Node::kReduce;
    r.node.text = std::string(red.name);
    const std::string name = r.node.text;
    auto it = list.begin();
    r.children = {*it};
    const bool extremum = red.kind == gpucompiler::kernels::ReductionKind::max ||
                          red.kind == gpucompiler::kernels::ReductionKind::min;
    for (++it; it != list.end(); ++it) {
      octave::tree_expression* a = *it;
      // For max and min the second place is another operand, not a dimension: max (x, [], 2) skips
      // the [] and then reads 2 as the dimension.
      const bool second = extremum && std::next(list.begin()) == it;
      if (second) {
        // An empty matrix may come as a constant or as a matrix expression of length 0, so both
        // forms are accepted.
        const bool empty =
            (a->is_constant() && dynamic_cast<octave::tree_constant&>(*a).value().isempty()) ||
            (a->is_matrix() && dynamic_cast<octave::tree_matrix&>(*a).length() == 0);
        if (!empty) unsupported(name + " (x, y, dim) with y other than []");
        continue;
      }
      // An argument that is not constant leaves v undefined, which fails both branches below and
      // ends in the refusal.
      const octave_value v =
          a->is_constant() ? dynamic_cast<octave::tree_constant&>(*a).value() : octave_value();
      if (v.is_string() && !extremum && red.kind == gpucompiler::kernels::ReductionKind::sum &&
          !red.mean) {
        const std::string type = v.string_value();
        if (type == "native") {
          unsupported(
              "sum (..., \"native\"), which saturates at every step (its value depends on the "
              "order); gpufuse sums integers in double");
        }
        if (type != "double" && type != "extra" && type != "default") {
          unsupported("sum (..., \"" + type + "\")");
        }
        r.node.sumType = type == "default" ? "" : type;
      } else if (v.is_defined() && v.is_real_scalar() && v.isnumeric() && r.node.dim == 0 &&
                 v.double_value() >= 1 && v.double_value() == std::floor(v.double_value()) &&
                 v.double_value() < 1e9) {
        // Reached only while dim is still 0, so a second dimension, as in sum (x, 1, 2), is
        // refused. The test against the floor stops 2.5, and the bound of 1e9 keeps this cast
        // within int.
        r.node.dim = static_cast<int>(v.double_value());
      } else {
        unsupported(name + " with the argument " + describe(a) +
                    " (gpufuse takes a dimension that is a positive whole constant)");
      }
    }
    return r;
  }

  // Resolves in Octave's order: parameters hide captured variables, and both hide constants and
  // functions. So @(pi) pi + 1 reads its argument.
  Node name(const std::string& id) {
    const int p = param(id);
    if (p >= 0) return Node::param(p);
    if (workspace_.isfield(id)) {
      // A variable read twice shares one entry, so a .* x + a captures a once and both nodes hold
      // the same index.
      for (std::size_t k = 0; k < expr_.captured.size(); ++k) {
        if (expr_.captured[k] == id) return Node::captured(static_cast<int>(k));
      }
      expr_.captured.push_back(id);
      return Node::captured(static_cast<int>(expr_.captured.size() - 1));
    }
    if (const NamedConstant* c = lookUpConstant(id)) {
      // The value is built into the node, yet the name is still recorded, so that checkFunctions
      // refuses a user's function of the same name.
      called(id);
      return Node::constant(c->re, c->im, c->complex, c->logical);
    }
    if (lookUpFunction(id) != nullptr) unsupported("the function " + id + " without arguments");
    unsupported("'" + id +
                "', which is neither an argument of the function, a variable it "
                "captured, nor a constant gpufuse knows");
  }

  // A function or named constant the body calls, whose meaning is what Octave resolves it to.
  void called(const std::string& id) {
    for (const std::string& f : expr_.functions) {
      if (f == id) return;
    }
    expr_.functions.push_back(id);
  }

  int param(const std::string& id) const {
    for (std::size_t k = 0; k < expr_.params.size(); ++k) {
      if (expr_.params[k] == id) return static_cast<int>(k);
    }
    return -1;
  }

  // The expression as Octave prints it.
  static std::string describe(octave::tree_expression* e) {
    std::ostringstream text;
    octave::tree_print_code printer(text);
    e->accept(printer);
    return text.str();
  }

  Expr& expr_;
  const octave_scalar_map& workspace_;
};

// The variables the handle captured, by name.
octave_scalar_map workspaceOf(const octave_fcn_handle& handle) {
  // A cell contributes only its first element, and only when that is a struct. A value of neither
  // shape gives an empty map, so that names of the body are then looked up as constants or
  // functions.
  const octave_value ws = handle.workspace();
  if (ws.iscell() && ws.numel() > 0 && ws.cell_value()(0).isstruct()) {
    return ws.cell_value()(0).scalar_map_value();
  }
  if (ws.isstruct()) return ws.scalar_map_value();
  return octave_scalar_map();
}

// Whether the function Octave found is Octave's own: built in (a function of a user's .oct
// file is loaded, not built in), or, for what Octave writes as a function file (xor), the file
// in Octave's own function directory.
bool isOctaves(const octave_value& found) {
  const octave_function* f = found.is_defined() ? found.function_value(true) : nullptr;
  if (f == nullptr) return false;
  if (f->is_builtin_function()) return !f->is_dld_function();
  if (!f->is_user_function()) return false;
  // The closing slash stops a directory whose name merely begins with the same characters from
  // matching. Files in subdirectories match too.
  static const std::string dir = octave::config::fcn_file_dir() + "/";
  return f->fcn_file_name().compare(0, dir.size(), dir) == 0;
}

}  // namespace

Expr readAnonymous(octave_fcn_handle& handle) {
  if (!handle.is_anonymous()) {
    std::ostringstream text;
    handle.print_raw(text, true);
    throw Failure{"gpufuse:arguments", "gpufuse: " + text.str() +
                                           " is not an anonymous function; write it as "
                                           "@(x) ... of element-wise operations"};
  }
  octave_user_function* fcn = handle.user_function_value();
  if (fcn == nullptr || fcn->special_expr() == nullptr) {
    throw Failure{"gpufuse:arguments", "gpufuse: the anonymous function has no body"};
  }
  Expr expr;
  std::ostringstream text;
  handle.print_raw(text, true);
  expr.text = text.str();
  // A null list means no parameters. The names must be in place before the walk, which tells
  // parameters from other names and offsets captured indexes by their count.
  if (octave::tree_parameter_list* params = fcn->parameter_list()) {
    if (params->takes_varargs()) unsupported("anonymous functions of varargin");
    for (octave::tree_decl_elt* p : *params) expr.params.push_back(p->name());
  }
  // Kept in a local because the Reader holds only a reference to it.
  const octave_scalar_map workspace = workspaceOf(handle);
  Reader(expr, workspace).read(fcn->special_expr());
  return expr;
}

// Value k belongs to the nodes made by Node::captured(k), so the order must stay that of
// expr.captured. The workspace is not fetched when the body captures nothing.
std::vector<octave_value> capturedValues(const octave_fcn_handle& handle, const Expr& expr) {
  std::vector<octave_value> values;
  if (expr.captured.empty()) return values;
  const octave_scalar_map workspace = workspaceOf(handle);
  values.reserve(expr.captured.size());
  for (const std::string& name : expr.captured) {
    if (!workspace.isfield(name)) {
      throw Failure{"gpufuse:internal",
                    "gpufuse: " + expr.text + " did not capture the variable " + name};
    }
    values.push_back(workspace.getfield(name));
  }
  return values;
}

void checkFunctions(octave::interpreter& interp, octave_fcn_handle& handle, const Expr& expr) {
  if (expr.functions.empty()) return;
  octave::symbol_table& table = interp.get_symbol_table();
  octave_user_function* fcn = handle.user_function_value();
  // The lookup starts from the function's own scope, so that it finds what the body itself would
  // call; without a user function a default scope stands in.
  const octave::symbol_scope scope = fcn != nullptr ? fcn->scope() : octave::symbol_scope();
  for (const std::string& name : expr.functions) {
    const octave_value found = table.find_function(name, scope);
    // A name that resolves to nothing is not Octave's either, so it goes on to the refusal below.
    if (isOctaves(found)) continue;
    octave_function* f = found.is_defined() ? found.function_value(true) : nullptr;
    const std::string file = f != nullptr ? f->fcn_file_name() : std::string();
    unsupported("the function " + name + (file.empty() ? "" : " (" + file + ")") +
                ", which is not Octave's own " + name + " (gpufuse computes Octave's)");
  }
}

}  // namespace gpufuse
