## gpufuse against Octave's own evaluation of the same anonymous function, for a 3-operation
## and a 10-operation expression at 10^2 to 10^7 elements, the kernel already cached, and the
## first call of a new expression. Each pair is timed alternately in several rounds; the
## figures are medians, the ratios Octave's time over gpufuse's. Returns false when a target
## is missed.
function ok = gpufuse_bench (rounds)
  if (nargin < 1)
    rounds = 7;
  endif
  printf ("load average at start: %s", fileread ("/proc/loadavg"));
  printf ("%d cores\n", nproc ());
  exprs = {"3 operations",  @(x, y) exp (x) .* y + 2;
           "10 operations", @(x, y) sqrt (x .* x + y .* y) .* exp (-x) + y ./ (1 + x)};
  sizes = [1e2 1e4 1e6 1e7];
  calls = [4000 1000 20 4];
  ratio = zeros (rows (exprs), numel (sizes));
  printf ("\n%-14s %9s %14s %14s %8s\n", "expression", "elements", "Octave", "gpufuse", "ratio");
  for e = 1:rows (exprs)
    f = exprs{e, 2};
    for s = 1:numel (sizes)
      n = sizes(s);
      x = rand (n, 1);
      y = rand (n, 1);
      gpufuse (f, x, y);  # compiled and cached before the timing
      t_octave = t_gpufuse = zeros (1, rounds);
      for r = 1:rounds
        t_octave(r) = per_call (@() f (x, y), calls(s));
        t_gpufuse(r) = per_call (@() gpufuse (f, x, y), calls(s));
      endfor
      ratio(e, s) = median (t_octave) / median (t_gpufuse);
      printf ("%-14s %9.0e %14s %14s %8.2f\n", exprs{e, 1}, n, duration (median (t_octave)), ...
              duration (median (t_gpufuse)), ratio(e, s));
    endfor
  endfor

  # shapes and reductions at 10^7 elements: a fused sum, the sum in both orders, a column of
  # 10^4 against a row of 10^3, and a reduction whose value feeds the element-wise kernel
  printf ("\n%-30s %14s %14s %8s\n", "shapes and reductions, 10^7", "Octave", "gpufuse", "ratio");
  x = rand (1e7, 1);
  col = rand (1e4, 1);
  row = rand (1, 1e3);
  shaped = {"sum (x .^ 2)", @(x) sum (x .^ 2), {x}, {};
            "sum (x .^ 2), exact sum", @(x) sum (x .^ 2), {x}, {"sum", "exact"};
            "max (abs (x - 0.5))", @(x) max (abs (x - 0.5)), {x}, {};
            "x .* y + 1, broadcast", @(x, y) x .* y + 1, {col, row}, {};
            "x - mean (x), its value fed", @(x) x - mean (x), {x}, {}};
  shaped_ratio = zeros (1, rows (shaped));
  for e = 1:rows (shaped)
    [name, f, args, opts] = shaped{e, :};
    gpufuse (f, args{:}, opts{:});
    t_octave = t_gpufuse = zeros (1, rounds);
    for r = 1:rounds
      t_octave(r) = per_call (@() f (args{:}), 4);
      t_gpufuse(r) = per_call (@() gpufuse (f, args{:}, opts{:}), 4);
    endfor
    shaped_ratio(e) = median (t_octave) / median (t_gpufuse);
    printf ("%-30s %14s %14s %8.2f\n", name, duration (median (t_octave)), ...
            duration (median (t_gpufuse)), shaped_ratio(e));
  endfor

  # the first call of an expression no kernel exists for: a compile, then the cache's copy
  printf ("\nfirst call of a new expression (10^6 elements):\n");
  x = rand (1e6, 1);
  y = rand (1e6, 1);
  t_compile = t_disk = t_octave = zeros (1, 3);
  for r = 1:3
    g = str2func (sprintf ("@(x, y) sqrt (x .* x + y .* y) .* exp (-x) + y ./ (%.17g + x)", ...
                           1 + rand ()));
    t_octave(r) = per_call (@() g (x, y), 1);
    tic (); gpufuse (g, x, y); t_compile(r) = toc ();
    gpufuse ("clear");  # as a new Octave would: the kernel comes from the cache directory
    tic (); gpufuse (g, x, y); t_disk(r) = toc ();
  endfor
  printf ("  compiled: %s, from the cache directory: %s, Octave's own: %s\n", ...
          duration (median (t_compile)), duration (median (t_disk)), duration (median (t_octave)));
  printf ("\nload average at end: %s", fileread ("/proc/loadavg"));

  targets = {"10^7 elements, 10 operations at least 5 times faster", ratio(2, 4) >= 5;
             "10^7 elements, 3 operations at least 2 times faster",  ratio(1, 4) >= 2;
             "10^2 elements, 3 operations at most 2 times slower",   ratio(1, 1) >= 0.5;
             "10^2 elements, 10 operations at most 2 times slower",  ratio(2, 1) >= 0.5;
             "10^7 elements, sum (x .^ 2) at least 3 times faster",  shaped_ratio(1) >= 3;
             "10^7 elements, broadcast at least 5 times faster",     shaped_ratio(4) >= 5;
             "10^7 elements, x - mean (x) at least 3 times faster",  shaped_ratio(5) >= 3};
  ok = true;
  printf ("\ntargets:\n");
  for k = 1:rows (targets)
    printf ("  %-55s %s\n", targets{k, 1}, ifelse (targets{k, 2}, "met", "MISSED"));
    ok = ok && targets{k, 2};
  endfor
endfunction

function t = per_call (fn, calls)
  tic ();
  for k = 1:calls
    fn ();
  endfor
  t = toc () / calls;
endfunction

function s = duration (t)
  if (t < 1e-3)
    s = sprintf ("%.2f us", t * 1e6);
  else
    s = sprintf ("%.2f ms", t * 1e3);
  endif
endfunction

function r = ifelse (c, a, b)
  if (c)
    r = a;
  else
    r = b;
  endif
endfunction
