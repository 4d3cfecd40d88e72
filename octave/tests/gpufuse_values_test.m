## gpufuse against Octave's own evaluation on the edge values of every class: each operator and
## function alone, for every class with itself and with double (and single), as one array of all
## pairs of edge values. Operations whose library formula is Octave's give the same bits; the
## others (functions of complex values, complex division and power, the complex form of asin
## and acos) are held to a few units in the last place.
function gpufuse_values_test (group)
  variants = {"double", false; "single", false; "logical", false; "char", false;
              "int8", false; "uint8", false; "int16", false; "uint16", false;
              "int32", false; "uint32", false; "int64", false; "uint64", false;
              "double", true; "single", true; "double", 2; "single", 2};
  failures = refused = {};
  checked = 0;
  switch (group)
    case "arith"
      ops = {"+", "-", ".*", "./", ".\\", ".^"};
      [failures, checked, refused] = binary (ops, variants, "all", failures, checked, refused);
    case "compare"
      ops = {"==", "~=", "<", "<=", ">", ">=", "&", "|"};
      [failures, checked, refused] = binary (ops, variants, "same", failures, checked, refused);
    case "functions"
      ops = {"mod", "rem", "atan2", "hypot", "max", "min", "xor", "complex"};
      [failures, checked, refused] = binary (ops, variants, "same", failures, checked, refused);
    case "unary"
      fns = {"-", "+", "~", "abs", "sign", "floor", "ceil", "round", "fix", "real", "imag", ...
             "conj", "angle", "isnan", "isinf", "isfinite", "double", "single", "int8", ...
             "uint16", "int64", "uint64", "logical", "complex"};
      [failures, checked, refused] = unary (fns, variants, failures, checked, refused);
    case "math"
      fns = {"sqrt", "exp", "log", "log2", "log10", "sin", "cos", "tan", "asin", "acos", ...
             "atan", "sinh", "cosh", "tanh"};
      [failures, checked, refused] = unary (fns, variants, failures, checked, refused);
    case "special"
      fns = {"gamma", "gammaln", "lgamma", "erf", "erfc", "erfinv", "erfcinv", "log1p", ...
             "expm1", "asinh", "acosh", "atanh", "cbrt", "signbit"};
      [failures, checked, refused] = unary (fns, variants, failures, checked, refused);
    case "bits"
      ops = {"bitand", "bitor", "bitxor"};
      [failures, checked, refused] = binary (ops, variants, "all", failures, checked, refused);
    otherwise
      error ("gpufuse_values_test: unknown group %s", group);
  endswitch
  gpufuse_report (failures, checked, ["values, " group], refused);
endfunction

function [failures, checked, refused] = binary (ops, variants, pairs, failures, checked, refused)
  n = rows (variants);
  for op = ops
    for a = 1:n
      for b = 1:n
        if (! wanted (variants, a, b, pairs))
          continue;
        endif
        x = gpufuse_edge_values (variants{a, :});
        y = gpufuse_edge_values (variants{b, :});
        [i, j] = meshgrid (1:numel (x), 1:numel (y));
        x = x(i(:)');
        y = y(j(:)');
        wide = intersect ({class(x), class(y)}, {"int32", "int64"});
        if (any (strcmp (op{1}, {"mod", "rem"})) && ! isempty (wide))
          # Octave's own rem and mod trap on intmin and -1 of these classes, and hang
          keep = ! (cast (x, wide{1}) == intmin (wide{1}) & cast (y, wide{1}) == -1);
          x = x(keep);
          y = y(keep);
        endif
        if (any (op{1}(1) == "+-.=~<>&|"))
          f = str2func (["@(x, y) x " op{1} " y"]);
        else
          f = str2func (["@(x, y) " op{1} " (x, y)"]);
        endif
        ulps = tolerance (op{1}, x, y);
        [ok, why] = gpufuse_check (f, x, y, "ulps", ulps);
        checked += 1;
        if (! ok && gpufuse_refusal (why))
          refused{end+1} = sprintf ("%s (%s, %s)", func2str (f), label (variants, a), label (variants, b));
        elseif (! ok)
          failures{end+1} = sprintf ("%s (%s, %s): %s", func2str (f), label (variants, a), ...
                                     label (variants, b), why);
        endif
      endfor
    endfor
  endfor
endfunction

function [failures, checked, refused] = unary (fns, variants, failures, checked, refused)
  for fn = fns
    for a = 1:rows (variants)
      x = gpufuse_edge_values (variants{a, :});
      if (any (fn{1}(1) == "-+~"))
        f = str2func (["@(x) " fn{1} "x"]);
      else
        f = str2func (["@(x) " fn{1} " (x)"]);
      endif
      ulps = tolerance (fn{1}, x, []);
      [ok, why] = gpufuse_check (f, x, "ulps", ulps);
      checked += 1;
      if (! ok && gpufuse_refusal (why))
        refused{end+1} = sprintf ("%s (%s)", func2str (f), label (variants, a));
      elseif (! ok)
        failures{end+1} = sprintf ("%s (%s): %s", func2str (f), label (variants, a), why);
      endif
    endfor
  endfor
endfunction

## Every class with itself and with double; "all" adds double with every class and single with
## the floating classes.
function w = wanted (variants, a, b, pairs)
  w = a == b || (! variants{a, 2} && ! variants{b, 2} && strcmp (variants{b, 1}, "double"));
  w = w || variants{a, 2} == 2 && variants{b, 2} == 2;
  if (strcmp (pairs, "all"))
    w = w || strcmp (variants{a, 1}, "double") && ! variants{a, 2} ...
          || strcmp (variants{b, 1}, "single") && any (strcmp (variants{a, 1}, {"double", "single"}));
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

## 0 (the same bits) where gpufuse computes as Octave does, complex products and quotients
## included; 4 units in the last place where a different formula computes the same function, and
## for complex values as the README states per function (gpufuse_complex_tolerance).
function u = tolerance (op, x, y)
  u = 0;
  cplx = iscomplex (x) || iscomplex (y);
  transcendental = {"sqrt", "exp", "log", "log2", "log10", "sin", "cos", "tan", "asin", ...
                    "acos", "atan", "sinh", "cosh", "tanh", "log1p", "expm1", "asinh", ...
                    "acosh", "atanh"};
  if (cplx && any (strcmp (op, transcendental)))
    u = gpufuse_complex_tolerance (op);
  elseif (strcmp (op, ".^") || any (strcmp (op, {"asin", "acos"})))
    u = 4;
  elseif (strcmp (op, "log10"))
    u = 2;  # the complex form divides by log (10) a log that the C library computes with log1p
  elseif (any (strcmp (op, {"erfinv", "erfcinv"})))
    # the element library's own inverses, within 1 ulp of the correctly rounded value, where
    # Octave's algorithm is up to 1.7e-7 off in double's tails (erfcinv (1e-300)); single's
    # are computed in double and rounded
    u = ifelse_value (isa (x, "single"), 1, 2e-7 / eps);
  endif
endfunction

function v = ifelse_value (c, a, b)
  if (c)
    v = a;
  else
    v = b;
  endif
endfunction
