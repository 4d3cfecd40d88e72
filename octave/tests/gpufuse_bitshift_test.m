## gpufuse's bitshift against Octave's: the edge values of every class Octave shifts, each with
## every count of a table (both sides of each class's digits, the counts that wrap modulo 32 and
## 64, counts beyond int's range and beyond single's whole numbers) given as double, single, int8,
## uint64 and logical, as arrays of all pairs, a scalar count against an array and a count of the
## text; and the errors Octave raises (logical, char, non-integer or NaN counts, sizes that do not
## match, no counts) and the three-argument form, refused.
function gpufuse_bitshift_test ()
  failures = {};
  checked = 0;
  counts = [-70, -64, -63, -53, -33, -32, -31, -25, -24, -8, -7, -1, -0, 0, 1, 2, 7, 8, 15, ...
            16, 23, 24, 31, 32, 33, 52, 53, 63, 64, 65, 2^31 - 1, 2^31, -2^31, -2^31 - 1, 1e10, ...
            -1e10, -(2^24 + 1), -(2^24 + 2), 2^24 + 1];
  classes = {"double", "single", "int8", "uint8", "int16", "uint16", "int32", "uint32", ...
             "int64", "uint64"};
  f = @(a, k) bitshift (a, k);
  for cls = classes
    a = gpufuse_edge_values (cls{1});
    for kcls = {"double", "single", "int8", "uint64", "logical"}
      k = counts;
      if (strcmp (kcls{1}, "logical"))
        k = [0 1];
      endif
      k = cast (k, kcls{1});
      [i, j] = meshgrid (1:numel (a), 1:numel (k));
      [failures, checked] = check (f, {a(i(:)'), k(j(:)')}, sprintf ("%s by %s", cls{1}, kcls{1}), ...
                                   failures, checked);
    endfor
    [failures, checked] = check (f, {a, 3}, [cls{1} " by a scalar"], failures, checked);
    [failures, checked] = check (f, {a(2), counts}, [cls{1} " scalar by counts"], failures, checked);
    [failures, checked] = check (@(a) bitshift (a, -40), {a}, [cls{1} " by -40 in the text"], ...
                                 failures, checked);
  endfor
  # real parts of complex values, a single complex scalar
  [failures, checked] = check (f, {[3+1i, -7.5-2i, 2^52+1i], [1+1i, 2, -1]}, "complex double", ...
                               failures, checked);
  [failures, checked] = check (f, {single(3+1i), [1 2 -1]}, "complex single scalar", ...
                               failures, checked);
  [failures, checked] = check (@(a) bitshift (a, 2) + 1, {int8([1 100 -100])}, ...
                               "in an expression", failures, checked);
  # Octave's errors: gpufuse must fail where Octave does, and only there
  errors = {{true, 1}, {"abc", 1}, {[1 2 3], "a"}, {[1 2 3], [1 2.5 3]}, {int8([1 2]), NaN}, ...
            {[1 2 3], Inf}, {[1 2 3], [1 2]}, {[1 2], [1; 2]}, {1, zeros(1, 0)}, ...
            {single([3+1i 2]), 1}, {3, single([1+1i 2])}};
  for e = errors
    [ok, why] = gpufuse_check (f, e{1}{:});
    checked += 1;
    try
      f (e{1}{:});
      failures{end+1} = sprintf ("the table's error case %d does not fail in Octave", checked);
    catch
    end_try_catch
    if (! ok)
      failures{end+1} = sprintf ("error case %s: %s", disp (e{1}{2}), why);
    endif
  endfor
  [ok, why] = gpufuse_check (@(a) bitshift (a, 2.5), int8 (1));
  checked += 1;
  if (! ok)
    failures{end+1} = ["bitshift (a, 2.5): " why];
  endif
  checked += 1;
  try
    gpufuse (@(a) bitshift (a, 3, 4), int8 (1));
    failures{end+1} = "bitshift with three arguments is not refused";
  catch err
    if (! strcmp (err.identifier, "gpufuse:unsupported"))
      failures{end+1} = ["bitshift with three arguments: " err.message];
    endif
  end_try_catch
  gpufuse_report (failures, checked, "bitshift");
endfunction

function [failures, checked] = check (f, inputs, what, failures, checked)
  [ok, why] = gpufuse_check (f, inputs{:});
  checked += 1;
  if (! ok)
    failures{end+1} = sprintf ("%s (%s): %s", func2str (f), what, why);
  endif
endfunction
