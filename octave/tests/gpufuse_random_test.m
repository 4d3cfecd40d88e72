## gpufuse against Octave's own evaluation on random expressions over every class: arrays and
## scalars of random classes holding edge values and random values, and expressions of the
## operators and functions gpufuse fuses. Expressions of operations that gpufuse computes as
## Octave does give the same bits; those with a function that a different formula computes
## (at the root only, so that nothing amplifies the difference) are held to 4 units in the
## last place. With shapes true, x and y take sizes that broadcast against each other (a column
## against a row, N-d arrays, singleton and empty dimensions) or that do not conform.
function gpufuse_random_test (count, seed, shapes)
  if (nargin < 1)
    count = 160;
  endif
  if (nargin < 2)
    seed = 42;
  endif
  if (nargin < 3)
    shapes = false;
  endif
  pairs = {[5 1], [1 6]; [1 6], [5 1]; [2 3 4], [2 1 4]; [1 1 4], [3 5]; [3 1 2], [1 4];
           [4 6], [1 6]; [4 6], [4 1]; [2 1 1 3], [1 5]; [0 3], [1 3]; [1 3], [2 0];
           [2 3], [3 2]; [3 1 2], [3 2]; [1 30], [1 30]};
  rand ("state", seed);
  variants = {"double", 0; "single", 0; "logical", 0; "char", 0; "int8", 0; "uint8", 0;
              "int16", 0; "uint16", 0; "int32", 0; "uint32", 0; "int64", 0; "uint64", 0;
              "double", 1; "single", 1; "double", 2; "single", 2};
  failures = refused = {};
  failed_both = 0;
  for k = 1:count
    sx = sy = [1 30];
    if (shapes)
      [sx, sy] = pairs{randi (rows (pairs)), :};
    endif
    x = random_value (variants, 0.1, sx);
    y = random_value (variants, 0.3, sy);
    exact = rand () < 0.6;
    [text, ulps] = expression (exact);
    f = str2func (["@(x, y) " text]);
    if (! isempty (getenv ("GPUFUSE_TRACE")))
      printf ("%d: %s (%s, %s)\n", k, func2str (f), describe (x), describe (y));
      fflush (stdout);
    endif
    [ok, why, z, ref] = gpufuse_check (f, x, y, "ulps", ulps);
    if (ok)
      try
        f (x, y);
      catch
        failed_both += 1;
      end_try_catch
    elseif (gpufuse_refusal (why))
      refused{end+1} = sprintf ("%s (%s, %s)", func2str (f), describe (x), describe (y));
    else
      failures{end+1} = sprintf ("%s (%s, %s): %s", func2str (f), describe (x), describe (y), why);
    endif
  endfor
  printf ("random: %d expressions, %d where Octave and gpufuse both fail\n", count, failed_both);
  gpufuse_report (failures, count, "random expressions", refused);
endfunction

function v = random_value (variants, scalar_chance, shape)
  pick = variants(randi (rows (variants)), :);
  if (rand () < 0.5)  # most pairs share a class, which Octave can combine
    pick = {"double", 0};
  endif
  edge = gpufuse_edge_values (pick{:});
  if (rand () < scalar_chance)
    shape = [1 1];
  endif
  n = prod (shape);
  v = edge(randi (numel (edge), 1, n));
  ordinary = rand (1, n) < 0.5;
  if (any (ordinary))
    switch (pick{1})
      case {"double", "single"}
        w = cast ((rand (1, n) - 0.5) .* 10 .^ randi ([-3 3], 1, n), pick{1});
        if (pick{2})
          w = complex (w, cast ((rand (1, n) - 0.5) * 10, pick{1}));
        endif
      case "logical"
        w = rand (1, n) < 0.5;
      case "char"
        w = char (randi ([0 255], 1, n));
      otherwise
        w = cast (randi ([-100 100], 1, n), pick{1});
    endswitch
    v(ordinary) = w(ordinary);
  endif
  v = reshape (v, shape);
endfunction

## A random expression of x and y; ulps is 0 for one Octave and gpufuse compute alike.
function [text, ulps] = expression (exact)
  ulps = 0;
  if (exact)
    text = subexpression (3);
    return;
  endif
  roots = {"sqrt (%s)", "exp (%s)", "sin (%s)", "cos (%s)", "sinh (%s)", "cosh (%s)", ...
           "%s .^ %s", "asin (%s)", "acos (%s)", "log10 (%s)", "%s .^ 3"};
  r = roots{randi (numel (roots))};
  args = arrayfun (@(k) subexpression (2), 1:numel (strfind (r, "%s")), "uniformoutput", false);
  text = sprintf (r, args{:});
  ulps = 4;
endfunction

function text = subexpression (depth)
  leaves = {"x", "y", "x", "y", "2", "0.5", "-3", "pi", "Inf", "NaN", "0", "true", "1e300", ...
            "int8 (5)", "single (0.1)", "2i"};
  if (depth == 0 || rand () < 0.25)
    text = leaves{randi (numel (leaves))};
    return;
  endif
  unary = {"-(%s)", "~%s", "abs (%s)", "sign (%s)", "floor (%s)", "ceil (%s)", "round (%s)", ...
           "fix (%s)", "real (%s)", "imag (%s)", "conj (%s)", "isnan (%s)", "isinf (%s)", ...
           "double (%s)", "single (%s)", "int8 (%s)", "uint16 (%s)", "int32 (%s)", ...
           "logical (%s)", "sqrt (real (%s))", "log (real (%s))", "exp (real (%s))", ...
           "sin (real (%s))", "atan (real (%s))", "log2 (real (%s))", "tanh (real (%s))"};
  binary = {"(%s + %s)", "(%s - %s)", "(%s .* %s)", "(%s ./ %s)", "(%s .\\ %s)", ...
            "(%s == %s)", "(%s ~= %s)", "(%s < %s)", "(%s >= %s)", "(%s & %s)", "(%s | %s)", ...
            "mod (%s, %s)", "rem (%s, %s)", "max (%s, %s)", "min (%s, %s)", ...
            "atan2 (real (%s), real (%s))", "hypot (%s, %s)", "xor (%s, %s)", ...
            "complex (real (%s), real (%s))", "(%s .^ 2)"};
  if (rand () < 0.4)
    text = sprintf (unary{randi (numel (unary))}, subexpression (depth - 1));
  else
    op = binary{randi (numel (binary))};
    if (numel (strfind (op, "%s")) == 1)
      text = sprintf (op, subexpression (depth - 1));
    else
      text = sprintf (op, subexpression (depth - 1), subexpression (depth - 1));
    endif
  endif
endfunction

function t = describe (v)
  t = sprintf ("%s%s %s", ifelse (iscomplex (v), "complex ", ""), class (v), mat2str (size (v)));
endfunction

function r = ifelse (c, a, b)
  if (c)
    r = a;
  else
    r = b;
  endif
endfunction
