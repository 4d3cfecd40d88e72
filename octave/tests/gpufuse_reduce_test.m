## Reductions fused with the element-wise work before them, against Octave's own evaluation over
## every class: each form (sum (e), sum (e, dim), max (e, [], dim), mean (e, dim), the type
## arguments) on random arrays of edge and ordinary values of every shape, and empty arrays,
## lines of one and dimensions past the last; reductions whose values feed further element-wise
## work (x - mean (x)), each run as a kernel of its own before the one that reads it, and x(:). Sums and products are bit for bit Octave's
## (gpufuse's default order is the sequential one); "sum", "exact" gives the correctly rounded sum.
function gpufuse_reduce_test (seed)
  if (nargin < 1)
    seed = 3;
  endif
  rand ("state", seed);
  forms = {@(x) sum (x), @(x) sum (x, 2), @(x) sum (x .^ 2), @(x) sum (x, 3), ...
           @(x) prod (x), @(x) prod (x, 2), @(x) max (x), @(x) max (x, [], 2), ...
           @(x) min (abs (x)), @(x) min (x, [], 1), @(x) max (x, [], 3), @(x) any (x), ...
           @(x) any (isnan (x), 2), @(x) all (x), @(x) all (x > 0, 1), @(x) mean (x), ...
           @(x) mean (x, 2), @(x) mean (x .* 2, 1), @(x) sum (x, "double"), ...
           @(x) sum (x, 1, "double"), ...
           # reductions whose values feed element-wise work, and x(:) of the argument
           @(x) x - mean (x), @(x) x ./ sum (x, 2), @(x) (x - min (x)) ./ (max (x) - min (x)), ...
           @(x) sum (x .^ 2) / numel (x), @(x) exp (x - max (x)), @(x) sum (x(:)), ...
           @(x) max (abs (x(:))), @(x) x(:) - mean (x(:)), @(x) mean (x - prod (x(:)), 2), ...
           @(x) any (x, 3) | all (x(:) > 0), @(x) x + sum (x, 3) .* max (x, [], 2)};
  classes = {"double", 0; "single", 0; "logical", 0; "char", 0; "int8", 0; "uint8", 0;
             "int16", 0; "uint16", 0; "int32", 0; "uint32", 0; "int64", 0; "uint64", 0};
  shapes = {[4 7], [1 9], [9 1], [2 3 4], [1 1 5], [0 3], [3 0], [0 0], [1 0], [1 1]};
  failures = refused = {};
  checked = 0;
  for c = 1:rows (classes)
    edge = gpufuse_edge_values (classes{c, :});
    for s = 1:numel (shapes)
      x = reshape (edge(randi (numel (edge), 1, prod (shapes{s}))), shapes{s});
      for f = 1:numel (forms)
        checked += 1;
        [ok, why] = gpufuse_check (forms{f}, x);
        # what gpufuse refuses of these forms, as its help says
        if (! ok && ischar (x) && ! isempty (strfind (why, "not fused yet")))
          refused{end+1} = sprintf ("%s (%s %s)", func2str (forms{f}), class (x), ...
                                    mat2str (size (x)));
          continue;
        endif
        if (! ok && gpufuse_refusal (why))
          refused{end+1} = sprintf ("%s (%s %s)", func2str (forms{f}), class (x), ...
                                    mat2str (size (x)));
        elseif (! ok)
          failures{end+1} = sprintf ("%s (%s %s): %s", func2str (forms{f}), class (x), ...
                                     mat2str (size (x)), why);
        endif
      endfor
    endfor
  endfor
  # ties keep the first element, NaN left out, the signs of zeros
  specials = {@(x) max (x), [-0 0]; @(x) min (x), [0 -0]; @(x) sum (x), [-0 -0];
              @(x) max (x), [NaN NaN]; @(x) min (x), [NaN 2 1]; @(x) any (x), NaN;
              @(x) all (x), NaN; @(x) max (x), zeros(0, 3); @(x) sum (x), zeros(0, 3)};
  for k = 1:rows (specials)
    checked += 1;
    [ok, why] = gpufuse_check (specials{k, :});
    if (! ok)
      failures{end+1} = sprintf ("%s (%s): %s", func2str (specials{k, 1}), ...
                                 mat2str (specials{k, 2}), why);
    endif
  endfor
  # feeding forms of two arguments and a captured one: each reduction's value is an argument
  # of the element-wise kernel, broadcast against the others, in Octave's class
  c = single (3);
  two = {@(x, y) x .* y - mean (y), rand(4, 1), rand(1, 6);
         @(x, y) (x - mean (y(:))) ./ numel (y), int16([1 -4 7]), rand(2, 3) * 9;
         @(x, y) x - c * max (y, [], 1), rand(3, 5), rand(3, 1);
         @(x, y) sum (x) - sum (y), int8([100 100 100]), uint8([200; 250]);
         @(x, y) x - mean (y), rand(3, 4), rand(3, 5);  # Octave's nonconformant error
         @(x, y) mean (x, 2) + y(:), rand(3, 4), rand(1, 3);
         @(x, y) x(:) .* y(:), rand(2, 3), rand(3, 2)};
  for k = 1:rows (two)
    checked += 1;
    [ok, why] = gpufuse_check (two{k, :});
    if (! ok)
      failures{end+1} = sprintf ("%s: %s", func2str (two{k, 1}), why);
    endif
  endfor
  # a reduction of values that broadcast against each other is refused, as its help says
  checked += 1;
  try
    gpufuse (@(x) sum (x - mean (x)), rand (4, 7));
    failures{end+1} = "sum (x - mean (x)) of a matrix: not refused";
  catch err
    if (! strcmp (err.identifier, "gpufuse:unsupported"))
      failures{end+1} = ["sum (x - mean (x)) of a matrix: " err.identifier];
    endif
  end_try_catch
  # the same reduction of the same operand is one kernel: min (x) twice, max (x) once and the
  # quotient make three plans
  gpufuse ("clear");
  x = rand (5, 6);
  gpufuse (@(x) (x - min (x)) ./ (max (x) - min (x)), x);
  s = gpufuse ("stats");
  checked += 1;
  if (s.plans != 3)
    failures{end+1} = sprintf ("(x - min (x)) ./ (max (x) - min (x)): %d plans, not 3", s.plans);
  endif
  # long sums in both orders: the sequential one is Octave's bit for bit on 10^5 random values
  # spread over 30 binades; the exact one is the correctly rounded sum, which Octave's loses
  x = (rand (1, 1e5) - 0.5) .* 10 .^ randi ([-15 15], 1, 1e5);
  checked += 2;
  if (! isequal (num2hex (gpufuse (@(x) sum (x), x)), num2hex (sum (x))))
    failures{end+1} = "sum of 10^5 values: not Octave's bits";
  endif
  [ok, why] = gpufuse_check (@(x) sum (x .* 3, 2), reshape (x, 100, 1000));
  if (! ok)
    failures{end+1} = ["sum along rows of 100 x 1000: " why];
  endif
  y = [1e16, 1, -1e16, 3, 1e-5];  # exact sum 4.00001; the sequential sum loses the 1
  checked += 2;
  if (gpufuse (@(x) sum (x), y, "sum", "exact") != 4.00001 || gpufuse (@(x) sum (x), y) != sum (y))
    failures{end+1} = "the exact sum is not the correctly rounded one";
  endif
  # "extra", Octave's more accurate sum, is the exact one (the same on finite values as these)
  if (gpufuse (@(x) sum (x, "extra"), y) != 4.00001 || ...
      ! isequal (gpufuse (@(x) sum (x, 2, "extra"), reshape (x, 100, 1000)),
                 sum (reshape (x, 100, 1000), 2, "extra")))
    failures{end+1} = "sum (..., \"extra\") is not the exact sum";
  endif
  gpufuse_report (failures, checked, "reductions", refused);
endfunction
