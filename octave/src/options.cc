/*
 * Turns the arguments from a given position on into an Options, starting from its defaults and
 * overwriting what the caller names. A lone struct and a list of name/value pairs feed the same
 * checking step, so both forms accept the same names and values and fail alike. Options are
 * applied in order, so a repeated name keeps its last value.
 */
#include "options.h"

#include <cmath>
#include <string>

#include <octave/oct-map.h>

#include "expression.h"

namespace gpufuse {

Options parseOptions(const octave_value_list& args, int first) {
  Options o;
  auto set = [&o](const std::string& name, const octave_value& v) {
    if (name == "target") {
      const std::string t = v.is_string() ? v.string_value() : std::string();
      if (t == "cpp")
        o.target = gk::Target::cpp;
      else if (t == "opencl")
        o.target = gk::Target::opencl;
      else
        fail("gpufuse:arguments", "gpufuse: target must be \"cpp\" or \"opencl\"");
    } else if (name == "threads") {
      // A logical is a real scalar but not numeric, so true is refused. NaN passes both range
      // tests and is stopped by the comparison with its floor. The upper bound also keeps the cast
      // to int in range.
      if (!v.is_real_scalar() || !v.isnumeric() || v.double_value() < 1 ||
          v.double_value() != std::floor(v.double_value()) || v.double_value() > 4096) {
        fail("gpufuse:arguments", "gpufuse: threads must be a positive integer");
      }
      o.threads = static_cast<int>(v.double_value());
    } else if (name == "sum") {
      const std::string t = v.is_string() ? v.string_value() : std::string();
      if (t != "sequential" && t != "exact") {
        fail("gpufuse:arguments", "gpufuse: sum must be \"sequential\" or \"exact\"");
      }
      o.sequentialSums = t == "sequential";
    } else {
      fail("gpufuse:arguments", "gpufuse: unknown option \"" + name +
                                    "\" (the options are \"target\", \"threads\" and \"sum\")");
    }
  };
  const octave_idx_type count = args.length() - first;
  if (count == 1 && args(first).isstruct() && args(first).numel() == 1) {
    const octave_scalar_map m = args(first).scalar_map_value();
    for (auto it = m.begin(); it != m.end(); ++it) set(m.key(it), m.contents(it));
    return o;
  }
  if (count % 2 != 0) {
    fail("gpufuse:arguments",
         "gpufuse: after the function's arguments come options as name/value pairs or one "
         "struct");
  }
  for (octave_idx_type k = first; k < args.length(); k += 2) {
    if (!args(k).is_string()) fail("gpufuse:arguments", "gpufuse: option names are strings");
    set(args(k).string_value(), args(k + 1));
  }
  return o;
}

}  // namespace gpufuse
