## Reductions fused with the element-wise work before them, against Octave's own evaluation over
## every class: each form (sum (e), sum (e, dim), max (e, [], dim), mean (e, dim), the type
## arguments) on random arrays of edge and ordinary values of every shape, and empty arrays,
## lines of one and dimensions past the last. Sums and products are bit for bit Octave's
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
           @(x) sum (x, 1, "double")};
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
