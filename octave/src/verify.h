// Reading a run of a plan: which of its guesses held, and whether Octave fails.
//
//   gpufuse::Verdict v = gpufuse::verify (expr, plan, config, fired);
//   if (!v.settled) config = v.next;         // run again under the choices it names
//   else if (v.failed) throw v.error;        // Octave's error, or gpufuse's refusal
#pragma once

#include <vector>

#include "expression.h"
#include "plan.h"

namespace gpufuse {

struct Verdict {
  bool settled = false;  // every choice held: the value (or the error) is Octave's
  Config next;           // when not settled: the choices to run next
  bool failed = false;   // when settled: Octave fails, with `error`
  Failure error;
};

// Reads which checks fired in a run of the plan under the config.
Verdict verify(const Expr& expr, const Plan& plan, const Config& config,
               const std::vector<bool>& fired);

}  // namespace gpufuse
