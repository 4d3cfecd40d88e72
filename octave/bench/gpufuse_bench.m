## gpufuse against Octave's own evaluation of the same anonymous function, for a 3-operation
## and a 10-operation expression at 10^2 to 10^7 elements, the kernel already cached, and the
## first call of a new expression. Each pair is timed alternately in several rounds; the
## figures are medians, the ratios Octave's time over gpufuse's. Returns false when a target
## is missed. The first call is also timed in fresh octave-cli processes (gpufuse_first_call.m).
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

  # logical arrays at 10^6 elements: a negation costs what the other logical operations cost
  printf ("\n%-30s %14s %14s %8s\n", "logical arrays, 10^6", "Octave", "gpufuse", "ratio");
  a = rand (1e6, 1) > 0.5;
  b = rand (1e6, 1) > 0.5;
  c = rand (1e6, 1) > 0.5;
  logical_exprs = {"! (b | c)", @(a, b, c) ! (b | c);
                   "a & (b | c)", @(a, b, c) a & (b | c);
                   "a & ! c", @(a, b, c) a & ! c};
  t_logical = zeros (1, rows (logical_exprs));
  for e = 1:rows (logical_exprs)
    f = logical_exprs{e, 2};
    gpufuse (f, a, b, c);
    gpufuse ("stats");  # the compile done
    t_octave = t_gpufuse = zeros (1, rounds);
    for r = 1:rounds
      t_octave(r) = per_call (@() f (a, b, c), 20);
      t_gpufuse(r) = per_call (@() gpufuse (f, a, b, c), 20);
    endfor
    t_logical(e) = median (t_gpufuse);
    printf ("%-30s %14s %14s %8.2f\n", logical_exprs{e, 1}, duration (median (t_octave)), ...
            duration (t_logical(e)), median (t_octave) / t_logical(e));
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

  # the first call in a fresh Octave with an empty cache: one octave-cli per measure, gpufuse
  # loaded by gpufuse ("prepare") as the package's loading does, the call at once after it or
  # after a pause (the time between a session's pkg load and its first call)
  printf ("\nfirst call in a fresh Octave, empty cache (10^4 elements, %d processes each):\n", ...
          rounds);
  fresh = zeros (2, rounds);
  fresh_octave = zeros (1, rounds);
  pauses = [0 0.05];
  for r = 1:rounds
    for p = 1:numel (pauses)
      [fresh(p, r), fresh_octave(r)] = first_call_process (1e4, pauses(p));
    endfor
  endfor
  printf ("  right after loading: %s, 50 ms after: %s, Octave's own: %s\n", ...
          duration (median (fresh(1, :))), duration (median (fresh(2, :))), ...
          duration (median (fresh_octave)));
  printf ("\nload average at end: %s", fileread ("/proc/loadavg"));

  targets = {"10^7 elements, 10 operations at least 5 times faster", ratio(2, 4) >= 5;
             "10^7 elements, 3 operations at least 2 times faster",  ratio(1, 4) >= 2;
             "10^2 elements, 3 operations at most 2 times slower",   ratio(1, 1) >= 0.5;
             "10^2 elements, 10 operations at most 2 times slower",  ratio(2, 1) >= 0.5;
             "10^7 elements, sum (x .^ 2) at least 3 times faster",  shaped_ratio(1) >= 3;
             "10^7 elements, broadcast at least 5 times faster",     shaped_ratio(4) >= 5;
             "10^7 elements, x - mean (x) at least 3 times faster",  shaped_ratio(5) >= 3;
             "fresh Octave, first call at 10^4 after loading in 0.5 ms", median(fresh(2, :)) <= 5e-4};
  ok = true;
  printf ("\ntargets:\n");
  for k = 1:rows (targets)
    printf ("  %-55s %s\n", targets{k, 1}, ifelse (targets{k, 2}, "met", "MISSED"));
    ok = ok && targets{k, 2};
  endfor
endfunction

# The first call's time and Octave's own in a new octave-cli with a kernel cache of its own.
function [t_gpufuse, t_octave] = first_call_process (n, after)
  here = fileparts (mfilename ("fullpath"));
  oct = fileparts (which ("gpufuse"));
  cache = tempname ();
  command = sprintf (["GPUCOMPILER_CACHE_DIR='%s' octave-cli --norc --no-history --quiet " ...
                      "--eval \"addpath ('%s', '%s'); gpufuse_first_call (%d, %g)\""], ...
                     cache, here, oct, n, after);
  [status, output] = system (command);
  if (exist (cache, "dir"))
    confirm_recursive_rmdir (false, "local");
    rmdir (cache, "s");
  endif
  found = regexp (output, "first-call (\\S+) (\\S+)", "tokens", "once");
  if (status != 0 || isempty (found))
    error ("gpufuse_bench: the fresh Octave failed: %s", output);
  endif
  t_gpufuse = str2double (found{1});
  t_octave = str2double (found{2});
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
