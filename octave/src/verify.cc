/*
 * Compares the checks that fired in a run with the choices the run was made under. One pass over
 * the nodes flips each choice that proved wrong and marks the node dirty, along with the nodes
 * computed from it. Errors count only once no node is dirty, and the earliest one in node order is
 * reported.
 */
#include "verify.h"

#include <cctype>
#include <string>

namespace gpufuse {

Verdict verify(const Expr& expr, const Plan& plan, const Config& config,
               const std::vector<bool>& fired) {
  Verdict v;
  v.next = config;
  const std::size_t count = expr.nodes.size();
  std::vector<bool> dirty(count, false);
  std::size_t c = 0;    // the first check of the node at hand
  int failedNode = -1;  // the first node whose check reports an Octave error or a refusal
  std::size_t failedCheck = 0;
  bool changed = false;
  for (std::size_t k = 0; k < count; ++k) {
    const Node& n = expr.nodes[k];
    bool d = false;
    for (const int a : n.args) d = d || dirty[static_cast<std::size_t>(a)];
    // `c` only moves forward, so the checks must be in node order, with `fired` in step with them.
    for (; c < plan.checks.size() && plan.checks[c].node == static_cast<int>(k); ++c) {
      if (d) continue;  // computed from a guess that did not hold
      const bool f = fired[c];
      switch (plan.checks[c].kind) {
        case Check::kDomain:
          // The check must fire exactly when the complex form was chosen; fired without it, the
          // next run sets the bit, and silent with it, clears it.
          if (f != ((config[k] & kComplexForm) != 0)) {
            v.next[k] = static_cast<std::uint8_t>(v.next[k] ^ kComplexForm);
            d = true;
          }
          break;
        case Check::kImag:
          // The opposite sense to kDomain: a narrowed node must not fire, and one left wide must.
          if (f == ((config[k] & kNarrowed) != 0)) {
            v.next[k] = static_cast<std::uint8_t>(v.next[k] ^ kNarrowed);
            d = true;
          }
          break;
        case Check::kNaN:
        case Check::kError:
        case Check::kRefuseWhole:
          if (f && failedNode < 0) {
            failedNode = static_cast<int>(k);
            failedCheck = c;
          }
          break;
      }
    }
    dirty[k] = d;
    changed = changed || d;
  }
  // An error noted in this run is dropped here, since the next run reads its checks afresh.
  if (changed) return v;
  v.settled = true;
  // The earlier node wins, and a tie goes to the check: a check failing at node 6 yields to a plan
  // error at node 5.
  if (failedNode >= 0 && (plan.errorNode < 0 || failedNode <= plan.errorNode)) {
    v.failed = true;
    const Node& n = expr.nodes[static_cast<std::size_t>(failedNode)];
    // Text that starts with a non-letter is an operator: "&" is named "operator &", while "xor"
    // stays as it is.
    const bool op = !n.text.empty() && std::isalpha(static_cast<unsigned char>(n.text[0])) == 0;
    const std::string what = op ? "operator " + n.text : n.text;
    const Check::Kind failedKind = plan.checks[failedCheck].kind;
    if (failedKind == Check::kError) {
      v.error = {"gpufuse:domain", plan.checks[failedCheck].message};
    } else if (failedKind == Check::kNaN) {
      v.error = {"gpufuse:nan-to-logical", what + ": invalid conversion from NaN to logical"};
    } else {
      v.error = {"gpufuse:unsupported",
                 what +
                     ": complex values raised to an array of exponents with a whole one "
                     "(Octave multiplies out the whole ones, element by element)"};
    }
  } else if (plan.errorNode >= 0) {
    v.failed = true;
    v.error = plan.error;
  }
  return v;
}

}  // namespace gpufuse
