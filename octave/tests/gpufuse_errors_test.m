## The errors gpufuse raises: where Octave refuses a call (classes it does not combine, sizes
## that do not conform, NaN made logical), gpufuse refuses it with an identifier and a message
## naming the operation; what gpufuse does not fuse, and bad calls of gpufuse itself, are refused
## with their own identifiers. Nothing crashes Octave.
function gpufuse_errors_test ()
  c = {1};
  s.a = 1;
  # expression, arguments, identifier, text the message holds, whether Octave itself fails
  cases = {
    @(x, y) x + y,          {int8(1), int16(1)},      "gpufuse:classes",       "'+'",               true
    @(x, y) x .* y,         {int8([1 2]), 1i},        "gpufuse:classes",       "'.*'",              true
    @(x, y) x == y,         {uint8(1), 2i},           "gpufuse:classes",       "'=='",              true
    @(x, y) x & y,          {int8(1), uint8(1)},      "gpufuse:classes",       "'&'",               true
    @(x) x & 1,             {[1 NaN]},                "gpufuse:nan-to-logical", "operator &",       true
    @(x) ~x,                {[0 NaN]},                "gpufuse:nan-to-logical", "operator !",       true
    @(x) xor(x, 1),         {single([NaN 1])},        "gpufuse:nan-to-logical", "xor",              true
    @(x) logical(x),        {NaN},                    "gpufuse:nan-to-logical", "logical",          true
    @(x) (x + 1) | 0,       {[1 NaN]},                "gpufuse:nan-to-logical", "operator |",       true
    @(x, y) x + y,          {ones(2, 3), ones(3, 2)}, "Octave:nonconformant-args", "operator +",    true
    @(x, y) max(x, y),      {ones(1, 2), ones(1, 3)}, "Octave:nonconformant-args", "max",           true
    @(x, y) x - y,          {ones(2, 3, 2), ones(3, 1)}, "Octave:nonconformant-args", "op1 is 2x3x2", true
    @(x, y) x ./ y + 1,     {ones(1, 3), ones(1, 2)}, "Octave:nonconformant-args", "quotient",      true
    @(x, y) x .\ y,         {ones(1, 3), ones(1, 2)}, "Octave:nonconformant-args", "op1 is 1x2",    true
    @(x, y) x < y,          {ones(1, 3), ones(1, 2)}, "Octave:nonconformant-args", "mx_el_lt",      true
    @(x, y, z) (x + y) - z, {ones(2, 1), ones(1, 3, 2), ones(3, 1)}, "Octave:nonconformant-args", "(op1 is 2x3x2, op2 is 3x1)", true
    @(x, y) complex(x, y),  {ones(1, 3), ones(3, 1)}, "Octave:nonconformant-args", "dimension mismatch", true
    @(x) mod(x, 2),         {1i},                     "gpufuse:classes",       "mod",               true
    @(x) rem(x, int16(2)),  {int8(1)},                "gpufuse:classes",       "rem",               true
    @(x) mod(x, 3),         {true},                   "gpufuse:classes",       "mod",               true
    @(x) atan2(x, 1),       {true},                   "gpufuse:classes",       "atan2",             true
    @(x) atan2(x, 1),       {1i},                     "gpufuse:classes",       "atan2",             true
    @(x) sqrt(x),           {"ab"},                   "gpufuse:classes",       "sqrt",              true
    @(x) sign(x),           {"ab"},                   "gpufuse:classes",       "signum",            true
    @(x) int8(x),           {[1i 2]},                 "gpufuse:classes",       "int8",              true
    @(x) max(x, 1),         {"a"},                    "gpufuse:classes",       "max",               true
    @(x, y) max(x, y),      {int8(1), uint8(1)},      "gpufuse:classes",       "max",               true
    @(x) complex(x, 1),     {single([1i 2])},             "gpufuse:classes",       "complex",           true
    @(x) x * x,             {ones(2)},                "gpufuse:unsupported",   "operator *",        false
    @(x, y) x * y,          {[1 2], [1; 2]},          "gpufuse:unsupported",   "matrix product",    false
    @(x, y) x ^ y,          {[1 2], [1; 2]},          "gpufuse:unsupported",   "operator ^",        true
    @(x) x / x,             {ones(2)},                "gpufuse:unsupported",   "operator /",        false
    @(x) x ^ 2,             {ones(2)},                "gpufuse:unsupported",   "operator ^",        false
    @(x) x',                {[1 2]},                  "gpufuse:unsupported",   "transpos",          false
    @(x) cumsum(x),         {[1 2]},                  "gpufuse:unsupported",   "cumsum",            false
    @(x) std(x),            {[1 2]},                  "gpufuse:unsupported",   "std",               false
    @(x) var(x),            {[1 2]},                  "gpufuse:unsupported",   "var",               false
    @(x, y) sum(x - y),     {ones(2, 3), ones(3, 1)}, "Octave:nonconformant-args", "(op1 is 2x3, op2 is 3x1)", true
    @(x) x - mean(x),       {"ab"},                   "gpufuse:classes",       "mean",              true
    @(x) x ./ sum(x, 2),    {{1}},                    "gpufuse:arguments",     "x is of class cell", true
    @(x) sum(x(:)),         {{1}},                    "gpufuse:arguments",     "x(:) is of class cell", true
    @(x) numel(x + 1),      {[1 2]},                  "gpufuse:unsupported",   "numel",             false
    @(x) x(:, 1),           {[1 2]},                  "gpufuse:unsupported",   "index",             false
    @(x) sum(x, "native"),  {int8([1 2])},            "gpufuse:unsupported",   "native",            false
    @(x, y) max(x .* y, [], 2), {ones(1, 3), ones(1, 2)}, "Octave:nonconformant-args", "product", true
    @(x) prod(x, "native"), {int8([1 2])},            "gpufuse:unsupported",   "native",            false
    @(x) max(x, 2, 2),      {[1 2]},                  "gpufuse:unsupported",   "other than []",     false
    @(x) mean(x),           {"ab"},                   "gpufuse:classes",       "mean",              true
    @(x) x(1),              {[1 2]},                  "gpufuse:unsupported",   "index",             false
    @(x) x + qqq,           {1},                      "gpufuse:unsupported",   "qqq",               true
    @(x) x && 1,            {1},                      "gpufuse:unsupported",   "&&",                false
    @(x) [x, x],            {1},                      "gpufuse:unsupported",   "[x, x]",            false
    @(x) x + "abc",         {1},                      "gpufuse:unsupported",   "constant",          false
    @(x) sqrt(x, 2),        {1},                      "gpufuse:unsupported",   "sqrt",              true
    @(x, y) x .^ y,         {[1i 2i], [0.5 2]},       "gpufuse:unsupported",   "whole one",         false
    @(x) x .^ 1i,           {2},                      "gpufuse:unsupported",   ".^",                false
    @(x, y) x .* y,         {int64(5), [0.3 0.7]},    "gpufuse:unsupported",   ".*",                false
    @(x) x + 1,             {sparse(1)},              "gpufuse:unsupported",   "sparse",            false
    @(x) gamma(x),          {[1i 2]},                 "gpufuse:classes",       "gamma",             true
    @(x) gammaln(x),        {"ab"},                   "gpufuse:classes",       "lgamma",            true
    @(x) signbit(x),        {1i},                     "gpufuse:classes",       "signbit",           true
    @(x) erf(x),            {[1i 2]},                 "gpufuse:unsupported",   "erf",               false
    @(x, y) bitand(x, y),   {int8(1), uint8(1)},      "gpufuse:classes",       "bitand",            true
    @(x, y) bitor(x, y),    {"a", 1},                 "gpufuse:classes",       "bitor",             true
    @(x) sind(x),           {true},                   "gpufuse:classes",       "sind",              true
    @(x) deg2rad(x),        {int8(1)},                "gpufuse:classes",       "deg2rad",           true
    @(x) eps(x),            {int8(1)},                "gpufuse:classes",       "eps",               true
    @(x) nthroot(x, 2),     {[4 -4]},                 "gpufuse:domain",        "odd integer",       true
    @(x) nthroot(x, 0),     {4},                      "gpufuse:classes",       "nonzero",           true
    @(x) nthroot(x, 3),     {1i},                     "gpufuse:classes",       "complex",           true
    @(x, n) nthroot(x, n),  {8, 3},                   "gpufuse:unsupported",   "nthroot",           false
    @(x) realsqrt(x),       {[4 -4]},                 "gpufuse:domain",        "realsqrt",          true
    @(x) reallog(x),        {single([-1 2])},         "gpufuse:domain",        "reallog",           true
    @(x, y) realpow(x, y),  {[-8 8], 1/3},            "gpufuse:domain",        "realpow",           true
    @(m, x) merge(m, x, 1), {[true false], single(2)}, "gpufuse:classes",      "merge",             true
    @(m) ifelse(m, 1, 2),   {[true NaN]},             "gpufuse:nan-to-logical", "ifelse",           true
    @(x) gammainc(x, 1),    {1},                      "gpufuse:unsupported",   "gammainc",          false
    @(x) betainc(x, 1, 2),  {0.5},                    "gpufuse:unsupported",   "betainc",           false
    @(x) expint(x),         {1},                      "gpufuse:unsupported",   "expint",            false
    @(x) psi(x),            {1},                      "gpufuse:unsupported",   "psi",               false
    @(x) bitshift(x, 1, 8), {1},                      "gpufuse:unsupported",   "bitshift",          false
    @(x) bitshift(x, 1),    {true},                   "gpufuse:classes",       "logical",           true
    @(x, k) bitshift(x, k), {[1 2], [1 2.5]},         "gpufuse:domain",        "integers",          true
    @(x, k) bitshift(x, k), {[1 2], [1 2 3]},         "Octave:nonconformant-args", "size of A",     true
    @(x) x + 1,             {{1}},                    "gpufuse:arguments",     "cell",              true
    @(x) x + 1,             {s},                      "gpufuse:arguments",     "struct",            true
    @(x) x + c,             {1},                      "gpufuse:arguments",     "c is of class cell", true
    @(x) x + 1,             {@sin},                   "gpufuse:arguments",     "function_handle",   true
    @(varargin) 1,          {},                       "gpufuse:unsupported",   "varargin",          false
  };
  failures = {};
  for k = 1:rows (cases)
    [f, args, id, text, octave_fails] = cases{k, :};
    if (octave_fails)
      try
        f (args{:});
        failures{end+1} = sprintf ("%s: Octave does not fail", func2str (f));
      catch
      end_try_catch
    endif
    try
      gpufuse (f, args{:});
      failures{end+1} = sprintf ("%s: gpufuse does not fail", func2str (f));
    catch err
      if (! strcmp (err.identifier, id) || isempty (strfind (err.message, text)))
        failures{end+1} = sprintf ("%s: %s (%s), expected %s naming %s", func2str (f), ...
                                   err.message, err.identifier, id, text);
      endif
    end_try_catch
  endfor
  # bad calls of gpufuse itself
  calls = {
    {3},                                   "gpufuse:arguments",  "anonymous function"
    {@sin, 1},                             "gpufuse:arguments",  "not an anonymous function"
    {@(x) x + 1},                          "gpufuse:arguments",  "takes 1 arguments"
    {@(x) x + 1, 1, "target", "cuda"},     "gpufuse:arguments",  "target"
    {@(x) x + 1, 1, "threads", 0},         "gpufuse:arguments",  "threads"
    {@(x) x + 1, 1, "threads", 2.5},       "gpufuse:arguments",  "threads"
    {@(x) x + 1, 1, "bogus", 1},           "gpufuse:arguments",  "bogus"
    {@(x) x + 1, 1, "threads"},            "gpufuse:arguments",  "name/value"
    {@(x) x + 1, 1, struct("nope", 1)},   "gpufuse:arguments",  "nope"
    {"statistics"},                        "gpufuse:arguments",  "stats"
  };
  for k = 1:rows (calls)
    [args, id, text] = calls{k, :};
    try
      gpufuse (args{:});
      failures{end+1} = sprintf ("call %d: gpufuse does not fail", k);
    catch err
      if (! strcmp (err.identifier, id) || isempty (strfind (err.message, text)))
        failures{end+1} = sprintf ("call %d: %s (%s), expected %s naming %s", k, err.message, ...
                                   err.identifier, id, text);
      endif
    end_try_catch
  endfor
  gpufuse_report (failures, rows (cases) + rows (calls), "errors");
endfunction
