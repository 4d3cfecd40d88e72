## gpufuse against the installed m-files it lowers (sind, nthroot, realsqrt, sinc, nextpow2 and
## the others) and the built-ins eps and merge, each called by Octave itself on the edge values
## of every class: the same class, size and bits, and an error where the file raises one. A
## change to an installed file that changes its result fails here. asind and acosd beyond
## [-1, 1] inherit asin's complex form, held to 4 units in the last place.
function gpufuse_mfiles_test ()
  variants = {"double", false; "single", false; "logical", false; "char", false;
              "int8", false; "uint8", false; "int16", false; "uint16", false;
              "int32", false; "uint32", false; "int64", false; "uint64", false;
              "double", true; "single", true; "double", 2; "single", 2};
  failures = refused = {};
  checked = 0;
  files = {"sind", "cosd", "tand", "asind", "acosd", "atand", "deg2rad", "rad2deg", ...
           "realsqrt", "reallog", "realpow", "nthroot", "sinc", "nextpow2"};
  dir = [__octave_config_info__("fcnfiledir") filesep()];
  for name = files
    file = which (name{1});
    checked += 1;
    if (! strncmp (file, dir, numel (dir)))
      failures{end+1} = sprintf ("%s is %s, not Octave's own file", name{1}, file);
    endif
  endfor
  cases = {};
  for fn = {"sind", "cosd", "tand", "asind", "acosd", "atand", "deg2rad", "rad2deg", ...
            "realsqrt", "reallog", "sinc", "nextpow2", "eps"}
    cases(end+1, :) = {str2func(["@(x) " fn{1} " (x)"]), {}};
  endfor
  for n = [3, -3, 2, 4, 5, -2, 2.5, 1, 7, Inf]
    cases(end+1, :) = {str2func(sprintf ("@(x) nthroot (x, %s)", num2str (n))), {}};
    cases(end+1, :) = {str2func(sprintf ("@(x) nthroot (abs (x), %s)", num2str (n))), {}};
  endfor
  for y = {2, 0.5, -1, 1/3, 3}
    cases(end+1, :) = {@(x, y) realpow (x, y), y};
  endfor
  for k = 1:rows (cases)
    [f, extra] = cases{k, :};
    for a = 1:rows (variants)
      x = gpufuse_edge_values (variants{a, :});
      ulps = 0;
      if (any (strcmp (func2str (f), {"@(x) asind (x)", "@(x) acosd (x)"})))
        ulps = 4;
      endif
      inverse = {"@(x) tand (x)", "tan"; "@(x) asind (x)", "asin"; "@(x) acosd (x)", "acos";
                 "@(x) atand (x)", "atan"};
      j = find (strcmp (func2str (f), inverse(:, 1)));
      if (iscomplex (x) && ! isempty (j))
        # the files call the complex functions, held as they are
        ulps = gpufuse_complex_tolerance (inverse{j, 2});
      endif
      [ok, why] = gpufuse_check (f, x, extra{:}, "ulps", ulps);
      [failures, refused] = record (ok, why, sprintf ("%s (%s)", func2str (f), label (variants, a)), ...
                                    failures, refused);
      checked += 1;
    endfor
  endfor
  # realpow of every class with an array of exponents of its own class (of double for the
  # integer classes: .^ of two signed integer arrays is the power test's)
  for a = 1:rows (variants)
    x = y = gpufuse_edge_values (variants{a, :});
    if (isinteger (x))
      y = gpufuse_edge_values ("double");
    endif
    [i, j] = meshgrid (1:numel (x), 1:numel (y));
    [ok, why] = gpufuse_check (@(x, y) realpow (x, y), x(i(:)'), y(j(:)'));
    [failures, refused] = record (ok, why, sprintf ("realpow (%s, %s)", label (variants, a), ...
                                                    label (variants, a)), failures, refused);
    checked += 1;
  endfor
  # merge and ifelse: an array mask, a scalar one, a numeric one, over every pair of classes
  mask = logical ([1 0 1 1 0 0 1 0 1 0 1 1 0 1 0]);
  for a = 1:rows (variants)
    for b = 1:rows (variants)
      t = gpufuse_edge_values (variants{a, :});
      u = gpufuse_edge_values (variants{b, :});
      n = min ([numel(t), numel(u), numel(mask)]);
      t = t(1:n);
      u = u(end-n+1:end);
      what = sprintf ("(%s, %s)", label (variants, a), label (variants, b));
      for m = {mask(1:n), 3 * double(mask(1:n)), true}
        [ok, why] = gpufuse_check (@(m, t, f) merge (m, t, f), m{1}, t, u);
        [failures, refused] = record (ok, why, ["merge " what], failures, refused);
        checked += 1;
      endfor
      [ok, why] = gpufuse_check (@(t, f) ifelse (t > 1, t, f), t, u);
      [failures, refused] = record (ok, why, ["ifelse " what], failures, refused);
      checked += 1;
    endfor
  endfor
  gpufuse_report (failures, checked, "m-files", refused);
endfunction

function [failures, refused] = record (ok, why, what, failures, refused)
  if (! ok && gpufuse_refusal (why))
    refused{end+1} = what;
  elseif (! ok)
    failures{end+1} = [what ": " why];
  endif
endfunction

function t = label (variants, a)
  t = variants{a, 1};
  if (variants{a, 2} == 1)
    t = ["complex " t];
  elseif (variants{a, 2} == 2)
    t = ["finite complex " t];
  endif
endfunction
