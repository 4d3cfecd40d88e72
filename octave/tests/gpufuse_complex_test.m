## gpufuse's complex elementary functions against Octave's own evaluation, in double and single:
## a table of hard values (near |z| = 1, on the branch cuts with zeros of both signs, huge and
## tiny parts, infinite and NaN parts) and random ones of every magnitude, each function held to
## the units in the last place the README states (gpufuse_complex_tolerance), with infinities,
## NaNs and the signs of zero parts where Octave has them; real values whose result Octave makes
## complex; and Octave's own assertions on log2 of complex values.
function gpufuse_complex_test ()
  fns = {"tan", "tanh", "asin", "acos", "atan", "log", "log2", "log10", "log1p", "expm1", ...
         "asinh", "acosh", "atanh", "exp", "sqrt", "sin", "cos", "sinh", "cosh"};
  failures = {};
  checked = 0;
  rand ("seed", 11);
  randn ("seed", 11);
  for cls = {"double", "single"}
    z = [hard_values(cls{1}), random_values(cls{1}, 4000)];
    for fn = fns
      f = str2func (["@(x) " fn{1} " (x)"]);
      x = z;
      u = gpufuse_complex_tolerance (fn{1});
      [ok, why, worst] = close_to_octave (f, x, u);
      checked += 1;
      printf ("  %s %s: %d values, at most %.2f ulps from Octave (held to %d)\n", fn{1}, ...
              cls{1}, numel (x), worst, u);
      if (! ok)
        failures{end+1} = sprintf ("%s (complex %s): %s", fn{1}, cls{1}, why);
      endif
    endfor
    # real values outside the real domain: Octave's rc_ functions, the same bits but for the
    # complex forms of asin, acos (4 ulps) and log10 (2)
    r = real_values (cls{1});
    for fn = {"log", "log2", "log10", "asin", "acos", "acosh", "atanh", "log1p"}
      f = str2func (["@(x) " fn{1} " (x)"]);
      u = 0;
      if (any (strcmp (fn{1}, {"asin", "acos"})))
        u = 4;
      elseif (strcmp (fn{1}, "log10"))
        u = 2;
      endif
      [ok, why] = close_to_octave (f, r, u);
      checked += 1;
      if (! ok)
        failures{end+1} = sprintf ("%s (real %s): %s", fn{1}, cls{1}, why);
      endif
    endfor
  endfor
  # complex values in an expression, with a scalar and a captured operand
  w = random_values ("double", 500);
  c = 0.25 - 3i;
  for f = {@(x) log (x) .* tan (x) + 1, @(x) atanh (x ./ 2) - asinh (x), @(x) acos (x + c), ...
           @(x) log1p (x) - expm1 (x ./ (1 + abs (x))), @(x) log10 (abs (x)) + atan (x)}
    [ok, why] = close_to_octave (f{1}, w(isfinite (w) & abs (w) < 1e100), 16);
    checked += 1;
    if (! ok)
      failures{end+1} = sprintf ("%s: %s", func2str (f{1}), why);
    endif
  endfor
  # Octave's own tests of log2 (data.cc), through gpufuse
  try
    assert (gpufuse (@(x) log2 (x), 4*i), 2 + log2 (1*i));
    assert (gpufuse (@(x) log2 (x), complex (0, Inf)), Inf + log2 (i));
    assert (gpufuse (@(x) log2 (4*x), i), 2 + log2 (1*i));
  catch err
    failures{end+1} = ["Octave's log2 assertions: " err.message];
  end_try_catch
  checked += 3;
  # values the C library scales or gives special parts for, the same bits: sqrt of huge and
  # subnormal parts, sin (0 + Inf i) and the like, and powers of infinite and NaN parts
  for cls = {"double", "single"}
    big = realmax (cls{1});
    small = cast (ifelse_value (strcmp (cls{1}, "single"), 1e-45, 5e-324), cls{1});
    t = ifelse_value (strcmp (cls{1}, "single"), 89, 710);
    x = cast (complex ([1, big, big, small, -small, 0, 0, Inf, NaN, -Inf, t, -2*t, 3.1*t], ...
                       [1, 1, big, small, 3*small, Inf, NaN, 0, -0, Inf, 1, 2, -3]), cls{1});
    for f = {@(x) sqrt (x), @(x) sin (x), @(x) cos (x), @(x) sinh (x), @(x) cosh (x), ...
             @(x) sin (1i .* x), @(x) cosh (x .* 1i) - 1}
      [ok, why] = close_to_octave (f{1}, x, 0);
      checked += 1;
      if (! ok)
        failures{end+1} = sprintf ("%s (%s): %s", func2str (f{1}), cls{1}, why);
      endif
    endfor
    [re, im] = meshgrid (cast ([0, -0, 1, -2.5, big, -big, Inf, -Inf, NaN], cls{1}));
    w = complex (re(:)', im(:)');
    y = cast ([0.5, -1.5, 1/3, Inf, -Inf, NaN], cls{1});
    [i, j] = meshgrid (1:numel (w), 1:numel (y));
    for f = {@(x) x .^ 0.5, @(x) x .^ -1.5, @(x) x .^ Inf, @(x) x .^ NaN}
      [ok, why] = close_to_octave (f{1}, w, 4);
      checked += 1;
      if (! ok)
        failures{end+1} = sprintf ("%s (%s): %s", func2str (f{1}), cls{1}, why);
      endif
    endfor
    [ok, why] = close_to_octave (@(x, y) x .^ y, {w(i(:)'), y(j(:)')}, 4);
    checked += 1;
    if (! ok)
      failures{end+1} = sprintf ("x .^ y of arrays (%s): %s", cls{1}, why);
    endif
  endfor
  gpufuse_report (failures, checked, "complex functions");
endfunction

function v = ifelse_value (c, a, b)
  if (c)
    v = a;
  else
    v = b;
  endif
endfunction

## Parts of every kind, every pair of them, and values on the circle |z| = 1 and on the cuts.
function z = hard_values (cls)
  if (strcmp (cls, "single"))
    tiny = [realmin("single"), 1e-45, 1e-30];
    huge = [1e30, realmax("single"), 1e19];
    e = eps ("single");
  else
    tiny = [realmin, 5e-324, 1e-300, 1e-160];
    huge = [1e150, 1e300, realmax, 1e19];
    e = eps;
  endif
  parts = [0, 1, 1 - e/2, 1 + e, 0.5, 2, 0.75, 1e-8, 3, 30, tiny, huge, Inf, NaN];
  parts = cast ([parts, -parts], cls);
  [re, im] = meshgrid (parts, parts);
  z = complex (re(:)', im(:)');
  # near |z| = 1: on the circle and a few units inside and outside it
  t = cast ([linspace(-pi, pi, 41), 1e-3, pi/4 + 1e-9], cls);
  for k = [-4 -1 0 1 4]
    r = 1 + k * e;
    z = [z, complex(r .* cos (t), r .* sin (t))];
  endfor
  # real parts where e^x overflows and exp scales: once, twice, beyond three times the limit,
  # with angles where the value is finite
  if (strcmp (cls, "single"))
    big = [88.5, 89, 95, 100, 176.5, 177, 200, 264.5, 300];
  else
    big = [709.5, 710, 740, 745, 1000, 1418.5, 1420, 1500, 2127.5, 2200];
  endif
  [re, im] = meshgrid (big, [pi/2, -pi/2, 3*pi/2, 1, -2, 0, -0, 1e-310, 1e-40, 1e300]);
  z = [z, cast(complex (re(:)', im(:)'), cls)];
  # the cuts: real values beyond +-1 and imaginary values beyond +-i, with zeros of both signs
  a = cast ([1, 1 + e, 1.5, 2, 10, 1e10, 1e20], cls);
  a = [a, -a];
  zero = cast (0, cls);
  z = [z, complex(a, zero), complex(a, -zero), complex(zero, a), complex(-zero, a)];
endfunction

## Random values: magnitudes from 1e-12 to 1e12 (1e-6 to 1e6 in single), any angle, and
## values near 1 and -1.
function z = random_values (cls, n)
  lim = 12;
  if (strcmp (cls, "single"))
    lim = 6;
  endif
  m = 10 .^ (lim * (2 * rand (1, n) - 1));
  t = pi * (2 * rand (1, n) - 1);
  z = m .* exp (1i * t);
  near = sign (randn (1, n/4)) + 1e-3 * complex (randn (1, n/4), randn (1, n/4));
  z = cast ([z, near], cls);
endfunction

## Real values of every range, below -1, between and beyond, with both zeros.
function x = real_values (cls)
  x = [-Inf, -1e300, -1e10, -3, -2, -1.5, -1 - 2*eps, -1, -0.5, -1e-10, -0, 0, 1e-10, 0.5, ...
       1 - eps, 1, 1 + 2*eps, 1.5, 2, 1e10, 1e300, Inf, NaN, 10 * randn(1, 200)];
  if (strcmp (cls, "single"))
    x = single (x(abs (x) < 1e30 | ! isfinite (x)));
  endif
endfunction

## gpufuse's values against Octave's: each part NaN where Octave's is, infinite with the same
## sign, a zero part of the same sign where both are zero, and otherwise within u units in the
## last place of the larger of the two values; worst is the largest difference in those units.
## x is the argument, or a cell of the arguments.
function [ok, why, worst] = close_to_octave (f, x, u)
  worst = 0;
  args = x;
  if (! iscell (args))
    args = {x};
  endif
  x = args{1};
  ref = f (args{:});
  try
    z = gpufuse (f, args{:});
  catch err
    ok = false;
    why = ["gpufuse fails: " err.message];
    return;
  end_try_catch
  if (! strcmp (class (z), class (ref)) || iscomplex (z) != iscomplex (ref) ...
      || ! isequal (size (z), size (ref)))
    ok = false;
    why = sprintf ("%s complex %d, Octave's %s complex %d", class (z), iscomplex (z), ...
                   class (ref), iscomplex (ref));
    return;
  endif
  bad = false (size (z));
  scale = max (abs (z), abs (ref));
  for part = {@real, @imag}
    p = part{1}(z);
    q = part{1}(ref);
    bad |= isnan (p) != isnan (q) | isinf (p) != isinf (q);
    bad |= isinf (q) & p != q;
    bad |= p == 0 & q == 0 & signbit (p) != signbit (q);
    finite = isfinite (p) & isfinite (q) & isfinite (scale);
    d = zeros (size (z));
    d(finite) = abs (double (p(finite)) - double (q(finite))) ./ double (eps (scale(finite)));
    bad |= d > u;
    worst = max ([worst, d(! bad)]);
  endfor
  ok = ! any (bad);
  why = "";
  if (! ok)
    k = find (bad, 1);
    why = sprintf ("at %s: %s, Octave's %s", num2str (x(k), 17), num2str (z(k), 17), ...
                   num2str (ref(k), 17));
  endif
endfunction
