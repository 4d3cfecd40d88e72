// gpufuse: an anonymous function of element-wise operations, fused into one compiled kernel and
// run on the arrays' own memory, with Octave's rules for classes, sizes and complex values.
// This file is the entry point and its help text; the work is the engine's (engine.h).
#include <cstddef>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <octave/interpreter.h>
#include <octave/oct.h>
#include <octave/ov-builtin.h>
#include <octave/symtab.h>

#include "engine.h"
#include "expression.h"
#include "functions.h"

namespace {

// At Octave's exit, before its static objects go: the compiles still running are cancelled and
// their threads joined, which would otherwise outlive the objects they use.
octave_value_list gpufuseAtExit(const octave_value_list&, int) {
  try {
    gpufuse::engine().clear();
  } catch (const gpufuse::Failure&) {
    // no engine was made (the function table disagrees with the library): nothing to stop
  }
  return {};
}

void stopCompilesAtExit(octave::interpreter& interp) {
  static bool registered = false;
  if (registered) return;
  registered = true;
  const char* name = "__gpufuse_at_exit__";
  interp.get_symbol_table().install_built_in_function(
      name, octave_value(new octave_builtin(gpufuseAtExit, name)));
  interp.add_atexit_fcn(name);
}

}  // namespace

// The package's loading starts the set-up of the kernel cache, which the first call would wait for.
// PKG_ADD: try, gpufuse ("prepare"); catch, end_try_catch
// clang-format off
DEFMETHOD_DLD (gpufuse, interp, args, nargout,
  "-*- texinfo -*-\n\
@deftypefn  {} {@var{z} =} gpufuse (@var{f}, @var{a}, @var{b}, @dots{})\n\
@deftypefnx {} {@var{z} =} gpufuse (@dots{}, @var{name}, @var{value}, @dots{})\n\
@deftypefnx {} {@var{z} =} gpufuse (@dots{}, @var{options})\n\
@deftypefnx {} {[@var{m}, @var{i}] =} gpufuse (@var{f}, @dots{})\n\
@deftypefnx {} {@var{s} =} gpufuse (\"stats\")\n\
@deftypefnx {} {} gpufuse (\"clear\")\n\
@deftypefnx {} {} gpufuse (\"prepare\")\n\
@deftypefnx {} {@var{names} =} gpufuse (\"functions\")\n\
Evaluate the anonymous function @var{f} of element-wise operations on the\n\
arrays @var{a}, @var{b}, @dots{} as one fused, compiled kernel.\n\
\n\
@var{z} is what @code{@var{f} (@var{a}, @var{b}, @dots{})} gives: the same\n\
class, size and values, with Octave's rules for classes (single wins over\n\
double, an integer class over both; logical and char count as double),\n\
integer saturation and rounding, and complex values (@code{sqrt}, @code{log},\n\
@code{asin}, @code{acos} and @code{.^} of real values outside their real\n\
domain give Octave's complex results).  Arrays broadcast as Octave's do (a\n\
column against a row is a matrix).  The value may be a reduction of the\n\
element-wise work, fused with it: @code{sum prod max min any all mean} in\n\
Octave's forms (@code{sum (e, dim)}, @code{max (e, [], dim)}), sums in\n\
Octave's order.  A reduction inside the expression runs first, as a kernel\n\
of its own, and its value feeds the rest (@code{x - mean (x)},\n\
@code{x ./ sum (x, 2)}, @code{sum (x .^ 2) / numel (x)}); @code{x(:)} of an\n\
argument is its column, read in place.\n\
Where @var{f}'s value is @code{max} or @code{min},\n\
@code{[@var{m}, @var{i}] = gpufuse (@dots{})} also gives the index of each\n\
line's element, as @code{[m, i] = max (@dots{})} does.\n\
\n\
@var{f} may use the operators @code{+ - .* ./ .\\ .^}, @code{* / \\ ^} with a\n\
scalar operand, @code{== ~= < <= > >= & | ~}, unary @code{-} and @code{+},\n\
numeric constants (@code{Inf}, @code{NaN}, @code{pi}, @code{e}, @code{eps},\n\
@code{i}, @code{j}, @code{true}, @code{false}), variables it captured, and\n\
the functions @code{abs sign sqrt exp log log2 log10 sin cos tan asin acos\n\
atan sinh cosh tanh floor ceil round fix real imag conj angle arg isnan\n\
isinf isfinite mod rem atan2 hypot max min complex xor not and or plus minus\n\
times rdivide ldivide power mtimes mrdivide mldivide mpower eq ne lt le gt ge\n\
uminus uplus double single int8 uint8 int16 uint16 int32 uint32 int64 uint64\n\
logical gamma gammaln lgamma erf erfc erfinv erfcinv log1p expm1 asinh acosh\n\
atanh cbrt signbit bitand bitor bitxor bitshift sind cosd tand asind acosd\n\
atand deg2rad rad2deg nthroot realsqrt reallog realpow sinc nextpow2 eps\n\
merge ifelse} (@code{mtimes mrdivide mldivide mpower} with a scalar operand, as\n\
their operators; @code{nthroot} with a constant root; @code{eps} of an array,\n\
its argument given).  Anything else\n\
(other indexing, matrix products,\n\
other functions) is refused with the\n\
error identifier @qcode{\"gpufuse:unsupported\"}.\n\
\n\
Kernels are kept in memory and in the kernel cache's directory\n\
(@env{GPUCOMPILER_CACHE_DIR}, else @file{~/.cache/gpucompiler}), so a second\n\
call with the same function and argument classes compiles nothing.\n\
\n\
Options: @qcode{\"target\"}, @qcode{\"cpp\"} (the default: C++ on the library's threads, on\n\
every core) or @qcode{\"opencl\"}; @qcode{\"threads\"}, the largest number of\n\
threads a C++ kernel runs on; @qcode{\"sum\"}, @qcode{\"sequential\"} (the\n\
default: Octave's order and bits) or @qcode{\"exact\"} (correctly rounded).\n\
\n\
@code{gpufuse (\"stats\")} returns the counts of calls, translations, plans,\n\
runs and of the kernel cache; @code{gpufuse (\"clear\")} forgets every kernel\n\
held in memory; @code{gpufuse (\"functions\")} returns the names of the\n\
functions above as a cell array of strings; @code{gpufuse (\"prepare\")}\n\
starts setting up the kernel cache on a thread of its own and returns at once,\n\
so that the first call finds it done (the package runs it when it is loaded).\n\
@end deftypefn")
// clang-format on
{
  interp.mlock();  // the library's threads and the cache's outlive a call: never unload
  stopCompilesAtExit(interp);
  gpufuse::Failure failure;
  octave_value result;
  try {
    if (args.length() == 1 && args(0).is_string()) {
      const std::string what = args(0).string_value();
      if (what == "stats") {
        result = gpufuse::engine().stats();
      } else if (what == "clear") {
        gpufuse::engine().clear();
      } else if (what == "prepare") {
        gpufuse::engine().prepare();
      } else if (what == "functions") {
        const std::vector<std::string_view> names = gpufuse::functionNames();
        Cell list(static_cast<octave_idx_type>(names.size()), 1);
        for (std::size_t k = 0; k < names.size(); ++k) {
          list(static_cast<octave_idx_type>(k)) = std::string(names[k]);
        }
        result = list;
      } else {
        throw gpufuse::Failure{
            "gpufuse:arguments",
            "gpufuse: the only commands are \"stats\", \"clear\", \"functions\" and "
            "\"prepare\""};
      }
    } else {
      octave_value index;
      result = gpufuse::engine().call(interp, args, nargout > 1 ? &index : nullptr);
      if (nargout > 1) return ovl(result, index);
    }
    return ovl(result);
  } catch (const octave::execution_exception&) {
    throw;
  } catch (const octave::interrupt_exception&) {
    throw;
  } catch (const octave::exit_exception&) {
    throw;
  } catch (const gpufuse::Failure& f) {
    failure = f;
  } catch (const std::bad_alloc&) {
    failure = {"Octave:out-of-memory", "gpufuse: out of memory"};
  } catch (const std::exception& e) {
    failure = {"gpufuse:internal", std::string("gpufuse: ") + e.what()};
  } catch (...) {
    failure = {"gpufuse:internal", "gpufuse: an unknown exception"};
  }
  error_with_id(failure.id.c_str(), "%s", failure.message.c_str());
}
