## Reductions fused with the element-wise work before them, against Octave's own evaluation over
## every class: each form (sum (e), sum (e, dim), max (e, [], dim), mean (e, dim), the type
## arguments) on random arrays of edge and ordinary values of every shape, and empty arrays,
## lines of one and dimensions past the last; reductions whose values feed further element-wise
## work (x - mean (x)), each run as a kernel of its own before the one that reads it, x(:), and
## reductions of values that broadcast against each other. Sums and products are bit for bit Octave's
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
  # reductions of values that broadcast against each other, every class: a column against a
  # row, a matrix against a row or column, three dimensions, empty; Octave's order, bit for bit
  broadcast_forms = {@(x, y) sum (x .* y), @(x, y) sum (x - y, 2), @(x, y) prod (x + y, 1), ...
                     @(x, y) max (abs (x - y), [], 2), @(x, y) min (x .* y), ...
                     @(x, y) any (x > y, 2), @(x, y) all (x >= y), @(x, y) mean (x + y, 2), ...
                     @(x, y) sum (x .* y, 3), @(x, y) max (x - y, [], 3), ...
                     @(x, y) sum (x - mean (y)), @(x, y) sum (x .* y, "double")};
  broadcast_shapes = {[5 1], [1 6]; [1 6], [5 1]; [4 6], [1 6]; [4 6], [4 1]; ...
                      [2 1 3], [1 4 1]; [1 3 1], [2 1 4]; [0 1], [1 3]; [3 1], [1 0]};
  for c = 1:rows (classes)
    edge = gpufuse_edge_values (classes{c, :});
    for s = 1:rows (broadcast_shapes)
      x = reshape (edge(randi (numel (edge), 1, prod (broadcast_shapes{s, 1}))), ...
                   broadcast_shapes{s, 1});
      y = reshape (edge(randi (numel (edge), 1, prod (broadcast_shapes{s, 2}))), ...
                   broadcast_shapes{s, 2});
      for f = 1:numel (broadcast_forms)
        checked += 1;
        [ok, why] = gpufuse_check (broadcast_forms{f}, x, y);
        if (! ok && ischar (x) && ! isempty (strfind (why, "not fused yet")))
          refused{end+1} = sprintf ("%s (%s %s, %s)", func2str (broadcast_forms{f}), class (x), ...
                                    mat2str (size (x)), mat2str (size (y)));
        elseif (! ok && gpufuse_refusal (why))
          refused{end+1} = sprintf ("%s (%s %s, %s)", func2str (broadcast_forms{f}), class (x), ...
                                    mat2str (size (x)), mat2str (size (y)));
        elseif (! ok)
          failures{end+1} = sprintf ("%s (%s %s, %s): %s", func2str (broadcast_forms{f}), ...
                                     class (x), mat2str (size (x)), mat2str (size (y)), why);
        endif
      endfor
    endfor
  endfor
  # the forms users write: sum (x - mean (x)) of a matrix, max (abs (x - y), [], 2) of a column
  # against a row, [m, i] = of a broadcast (a row captured), and long lines of several chunks
  x = rand (40, 7) - 0.5;
  a = rand (300, 1);
  b = rand (1, 200);
  long = (1:40000) / 7;
  broadcast_edges = {{@(x) sum (x - mean (x)), x}, {@(x) sum (x - mean (x), 2), x}, ...
                     {@(a, b) max (abs (a - b), [], 2), a, b}, {@(a, b) sum (a .* b, 2), a, b}, ...
                     {@(a, b) sum (a .* b), a, b}, {@(a, b) prod (1 + a .* b / 100, 2), a, b}, ...
                     {@(a, b) sum (a .* (b * 1e3), 2), a(1:3), long}, ...
                     {@(a, b) sum (a - b), a(1:3), long}, {@(a, b) max (a .* b), a(1:3), long}};
  for k = 1:numel (broadcast_edges)
    checked += 1;
    [ok, why] = gpufuse_check (broadcast_edges{k}{:});
    if (! ok)
      failures{end+1} = sprintf ("%s: %s", func2str (broadcast_edges{k}{1}), why);
    endif
  endfor
  for f = {@(a) max (a - b, [], 2), @(a) min (abs (a .* b), [], 1), @(a) max (a .* b)}
    checked += 1;
    why = index_differs (f{1}, a);
    if (! isempty (why))
      failures{end+1} = sprintf ("[m, i] = %s: %s", func2str (f{1}), why);
    endif
  endfor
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
  # [m, i] = max and min against Octave's: the index of each line's element (ties: the first; NaN
  # left out unless all are NaN, then the first NaN's), every class, shape and form, empty too
  index_forms = {@(x) max (x), @(x) min (x), @(x) max (x, [], 2), @(x) min (x, [], 1), ...
                 @(x) max (x, [], 3), @(x) min (abs (x), [], 2), @(x) max (x .* 2)};
  index_classes = classes(! strcmp (classes(:, 1), "char"), :);  # char is refused (see above)
  for c = 1:rows (index_classes)
    edge = gpufuse_edge_values (index_classes{c, :});
    for s = 1:numel (shapes)
      x = reshape (edge(randi (numel (edge), 1, prod (shapes{s}))), shapes{s});
      for f = 1:numel (index_forms)
        checked += 1;
        why = index_differs (index_forms{f}, x);
        if (! isempty (why))
          failures{end+1} = sprintf ("[m, i] = %s (%s %s): %s", func2str (index_forms{f}), ...
                                     class (x), mat2str (size (x)), why);
        endif
      endfor
    endfor
  endfor
  index_edges = {@(x) max (x), [3 1 3 2]; @(x) max (x), [NaN NaN 3 NaN 3];
                    @(x) min (x), [NaN NaN]; @(x) max (x), [-0 0]; @(x) min (x), [0 -0];
                    @(x) max (x, [], 1), [1 5; 2 7; 7 NaN]; @(x) max (x), zeros(0, 3);
                    @(x) min (x, [], 2), zeros(3, 0); @(x) max (x), [];
                    @(x) max (x), true(2, 0); @(x) max (x, [], 1), [NaN; NaN; 1];
                    @(x) min (x), [1:40000, NaN, 0, 0]};
  for k = 1:rows (index_edges)
    checked += 1;
    why = index_differs (index_edges{k, :});
    if (! isempty (why))
      failures{end+1} = sprintf ("[m, i] = %s (%s): %s", func2str (index_edges{k, 1}), ...
                                 mat2str (size (index_edges{k, 2})), why);
    endif
  endfor
  checked += 1;
  try
    [m, i] = gpufuse (@(x) sum (x), [1 2]);
    failures{end+1} = "[m, i] = sum (x) is not refused";
  catch err
  end_try_catch
  # complex values: sum (each part in Octave's order), mean, any and all (nonzero where either part
  # is, a NaN part left out of any), max and min
  complex_forms = {@(z) sum (z), @(z) sum (z, 2), @(z) sum (z .* 2, 1), @(z) mean (z), ...
                   @(z) mean (z, 2), @(z) any (z), @(z) all (z, 1), @(z) any (z, 3), ...
                   @(z) sum (z, "double"), @(z) sum (real (z) + 1i), @(z) max (z), ...
                   @(z) min (z, [], 2), @(z) max (z .* 2, [], 1)};
  for c = {"double", "single"}
    edge = gpufuse_edge_values (c{1}, 0);
    for s = 1:numel (shapes)
      n = prod (shapes{s});
      z = reshape (complex (edge(randi (numel (edge), 1, n)), edge(randi (numel (edge), 1, n))), ...
                   shapes{s});
      for f = 1:numel (complex_forms)
        checked += 1;
        [ok, why] = gpufuse_check (complex_forms{f}, z);
        if (! ok && gpufuse_refusal (why))
          refused{end+1} = sprintf ("%s (complex %s %s)", func2str (complex_forms{f}), c{1}, ...
                                    mat2str (size (z)));
        elseif (! ok)
          failures{end+1} = sprintf ("%s (complex %s %s): %s", func2str (complex_forms{f}), ...
                                     c{1}, mat2str (size (z)), why);
        endif
      endfor
    endfor
  endfor
  complex_edges = {@(z) any (z), complex(NaN, 1); @(z) any (z), complex(0, NaN);
                      @(z) all (z), complex(0, NaN); @(z) all (z), complex(0, 0);
                      @(z) sum (z), complex([1 2], [1 -1]); @(z) sum (z), complex([-0 -0], [-0 -0])};
  for k = 1:rows (complex_edges)
    checked += 1;
    [ok, why] = gpufuse_check (complex_edges{k, :});
    if (! ok)
      failures{end+1} = sprintf ("%s (%s): %s", func2str (complex_edges{k, 1}), ...
                                 num2str (complex_edges{k, 2}), why);
    endif
  endfor
  # [m, i] = max and min of complex values: magnitude, then phase
  for s = 1:numel (shapes)
    n = prod (shapes{s});
    edge = gpufuse_edge_values ("double", 0);
    z = reshape (complex (edge(randi (numel (edge), 1, n)), edge(randi (numel (edge), 1, n))), ...
                 shapes{s});
    for f = {@(z) max (z), @(z) min (z, [], 2), @(z) max (z, [], 1)}
      checked += 1;
      why = index_differs (f{1}, z);
      if (! isempty (why))
        failures{end+1} = sprintf ("[m, i] = %s (complex %s): %s", func2str (f{1}), ...
                                   mat2str (size (z)), why);
      endif
    endfor
  endfor
  ties = {[1+1i, 1-1i, -1+1i, sqrt(2)], [1i, -1i, -1, 1], [complex(1, 1e-9), -1], ...
          [3+4i, 5, 4+3i], [complex(NaN, 1), 2, NaN], [complex(NaN, 0), complex(NaN, NaN)], ...
          [complex(Inf, NaN), 5], [5, complex(NaN, -Inf)], [complex(Inf, 1), complex(Inf, NaN)], ...
          [complex(-1, -0), 1i], [1e16, complex(-1e16, -1)], [complex(0.1, NaN), NaN]};
  for k = 1:numel (ties)
    for f = {@(z) max (z), @(z) min (z)}
      checked += 1;
      why = index_differs (f{1}, ties{k});
      if (! isempty (why))
        failures{end+1} = sprintf ("[m, i] = %s (%s): %s", func2str (f{1}), num2str (ties{k}), why);
      endif
    endfor
  endfor
  # prod of complex values: Octave's plain loop of complex products from 1, bit for bit, with
  # infinite and NaN parts and long lines
  for f = {@(z) prod (z), @(z) prod (z, 2), @(z) prod (z .* 2, 1), @(z) prod (z, 3), ...
           @(z) prod (conj (z))}
    for c = {"double", "single"}
      edge = gpufuse_edge_values (c{1}, 0);
      for s = 1:numel (shapes)
        n = prod (shapes{s});
        z = reshape (complex (edge(randi (numel (edge), 1, n)), edge(randi (numel (edge), 1, n))), ...
                     shapes{s});
        checked += 1;
        [ok, why] = gpufuse_check (f{1}, z);
        if (! ok)
          failures{end+1} = sprintf ("%s (complex %s %s): %s", func2str (f{1}), c{1}, ...
                                     mat2str (size (z)), why);
        endif
      endfor
    endfor
  endfor
  w = exp (1i * (rand (300, 200) - 0.5) * 7) .* (1 + (rand (300, 200) - 0.5) * 1e-3);
  prod_edges = {{@(z) prod (z), [1+2i, complex(Inf, 0), 3-1i, complex(0, Inf)]}, ...
                {@(z) prod (z), [complex(1e200, 1e200), complex(1e200, -1e200), 2i]}, ...
                {@(z) prod (z), complex([-0 -0], [0 -0])}, {@(z) prod (z), complex(zeros (1, 0))}, ...
                {@(z) prod (z(:)), w}, {@(z) prod (z, 2), w}, {@(z) prod (z, 1), w}, ...
                {@(z, y) prod (z .* y), w(:, 1), w(1, :)}, {@(z, y) prod (z + y, 2), w(:, 1), w(1, :)}};
  for k = 1:numel (prod_edges)
    checked += 1;
    [ok, why] = gpufuse_check (prod_edges{k}{:});
    if (! ok)
      failures{end+1} = sprintf ("%s: %s", func2str (prod_edges{k}{1}), why);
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

## What differs between [m, i] = gpufuse (f, x) and [m, i] = f (x): class, size, the values' bits
## (NaN in the same places, zeros with the same sign) and the indices; empty where nothing does.
function why = index_differs (f, x)
  why = "";
  [m, i] = f (x);
  try
    [gm, gi] = gpufuse (f, x);
  catch err
    why = ["gpufuse fails: " err.message];
    return;
  end_try_catch
  if (! strcmp (class (gm), class (m)) || ! strcmp (class (gi), class (i)))
    why = sprintf ("classes %s, %s instead of %s, %s", class (gm), class (gi), class (m), ...
                   class (i));
  elseif (! isequal (size (gm), size (m)) || ! isequal (size (gi), size (i)))
    why = sprintf ("sizes %s, %s instead of %s, %s", mat2str (size (gm)), mat2str (size (gi)), ...
                   mat2str (size (m)), mat2str (size (i)));
  elseif (! isequal (gi, i))
    why = sprintf ("indices %s instead of %s", mat2str (gi), mat2str (i));
  elseif (! isequaln (gm, m) || (isfloat (m) && ! isequal (signbit (real (gm)), signbit (real (m)))) ...
          || (isfloat (m) && ! isequal (signbit (imag (gm)), signbit (imag (m)))))
    why = sprintf ("values %s instead of %s", mat2str (gm), mat2str (m));
  endif
endfunction
