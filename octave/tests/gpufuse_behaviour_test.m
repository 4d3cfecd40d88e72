## gpufuse's behaviour beyond single values: kernels kept in memory and on disk, options,
## empty arrays, scalars and N-d arrays, captured variables, results that are arguments or
## constants, complexity that depends on the values, and the OpenCL target.
function gpufuse_behaviour_test ()
  failures = {};
  checked = 0;
  # the same handle again, and the same text in a new handle, find the kernel in memory
  gpufuse ("clear");
  tag = sprintf ("%.17g", now ());  # a function no earlier run compiled
  f = str2func (["@(x, y) x .* y + " tag]);
  x = rand (1, 100);
  y = rand (1, 100);
  gpufuse (f, x, y);
  s1 = gpufuse ("stats");
  [failures, checked] = expect (failures, checked, s1.compiles + s1.disk_hits == 1, ...
                                "a new function is compiled once");
  gpufuse (f, x, y);
  s2 = gpufuse ("stats");
  [failures, checked] = expect (failures, checked, s2.plans == s1.plans && ...
                                s2.compiles == s1.compiles && s2.runs == s1.runs + 1, ...
                                "the same handle again builds and compiles nothing");
  g = str2func (func2str (f));
  gpufuse (g, x, y);
  s3 = gpufuse ("stats");
  [failures, checked] = expect (failures, checked, s3.translations == s2.translations && ...
                                s3.plans == s2.plans, "the same text in a new handle is found");
  gpufuse (f, single (x), y);
  s4 = gpufuse ("stats");
  [failures, checked] = expect (failures, checked, s4.plans == s3.plans + 1, ...
                                "other classes are another kernel");
  gpufuse ("clear");
  gpufuse (f, x, y);
  s5 = gpufuse ("stats");
  [failures, checked] = expect (failures, checked, s5.compiles == 0 && s5.disk_hits == 1, ...
                                "a kernel compiled before is read from the cache directory");
  if (! isempty (getenv ("GPUCOMPILER_CACHE_DIR")))
    [failures, checked] = expect (failures, checked, ...
                                  strcmp (s5.cache_directory, getenv ("GPUCOMPILER_CACHE_DIR")), ...
                                  "the cache directory is GPUCOMPILER_CACHE_DIR");
  endif

  # the values of Octave for shapes, options and arguments of every kind
  a = 3;
  v = int8 ([1 -2 3]);
  w = ones (2, 3, 4);
  cases = {
    "scalars",                  @(x, y) x .* y + 1,      {2, 3},                   {}
    "scalar with array",        @(x, y) x ./ y - 2,      {pi, rand(3, 4)},         {}
    "N-d arrays",               @(x, y) x .* y,          {w, 2 * w},               {}
    "empty array",              @(x) x + 1,              {zeros(0, 3)},            {}
    "empty integers",           @(x) x .* 2,             {int8([])},               {}
    "empty sqrt",               @(x) sqrt(x),            {zeros(1, 0)},            {}
    "empty complex narrowed",   @(x) x .* 1,             {complex(zeros(0, 2))},   {}
    "range",                    @(x) x * 2,              {1:5},                    {}
    "captured scalar",          @(x) a .* x,             {[1 2 3]},                {}
    "captured integers",        @(x) v + x,              {[1.5 2.5 -3.5]},         {}
    "argument itself",          @(x) x,                  {"text"},                 {}
    "constant",                 @(x) 5,                  {[1 2]},                  {}
    "no arguments",             @() pi,                  {},                       {}
    "complex constant",         @(x) 2i,                 {1},                      {}
    "complex kept",             @(x) complex(x, 0),      {[1 2]},                  {}
    "real sqrt",                @(x) sqrt(x),            {[4 9]},                  {}
    "complex sqrt",             @(x) sqrt(x),            {[4 -9]},                 {}
    "narrowed inside",          @(x) sqrt(x .* sqrt(x) .* 0 - 1), {[4 -9]},        {}
    "char and logical",         @(x, y) x + y,           {"abc", [true false true]}, {}
    "threads 1",                @(x) exp(x) .* 2,        {rand(1, 300000)},        {"threads", 1}
    "threads 3",                @(x) exp(x) .* 2,        {rand(1, 300000)},        {"threads", 3}
    "options struct",           @(x) x - 1,              {rand(1, 10)},            {struct("threads", 2)}
    "all threads",              @(x, y) x .* y + 1,      {rand(1, 1e6), rand(1, 1e6)}, {}
    "scalar-only value",        @(x, y) y ^ 2 - sin (y), {rand(1, 1000), 3},       {}
    "scalar-only, empty array", @(x, y) y + 1,           {zeros(0, 3), 2},         {}
    "scalar-only logical",      @(x, y) y > 2 | y < 0,   {rand(2, 2), 3},          {}
    "scalar-only saturated",    @(x, y) int8 (y) * 100,  {rand(1, 10), 3},         {}
    "scalar-only, array after", @(x, y) y ^ 2 + 0 * x,   {rand(1, 10), 3},         {}
  };
  for k = 1:rows (cases)
    [name, fn, args, options] = cases{k, :};
    [ok, why] = gpufuse_check (fn, args{:}, options{:});
    [failures, checked] = expect (failures, checked, ok, [name ": " why]);
  endfor

  # the complexity of sqrt follows the values from call to call
  h = @(x) sqrt(x) + 1;
  for x = {[1 4], [-1 4], [1 4], [-1 -4]}
    [ok, why] = gpufuse_check (h, x{1});
    [failures, checked] = expect (failures, checked, ok, ["sqrt again: " why]);
  endfor

  # the OpenCL target gives the C++ target's values
  try
    gpufuse (@(x) x + 1, 1, "target", "opencl");
    opencl = true;
  catch err
    opencl = false;
    printf ("OpenCL target skipped: %s\n", err.message);
  end_try_catch
  if (opencl)
    for fn = {@(x, y) exp (x) .* y, @(x, y) int8 (x) + int8 (y), @(x, y) x .* y - 1i, ...
              @(x, y) sqrt (x - y)}
      x = 4 * rand (1, 1000) - 2;
      y = 4 * rand (1, 1000) - 2;
      [ok, why] = gpufuse_check (fn{1}, x, y, "ulps", 4, "target", "opencl");
      [failures, checked] = expect (failures, checked, ok, ["opencl " func2str(fn{1}) ": " why]);
    endfor
  endif
  gpufuse_report (failures, checked, "behaviour");
endfunction

function [failures, checked] = expect (failures, checked, ok, what)
  checked += 1;
  if (! ok)
    failures{end+1} = what;
  endif
endfunction
