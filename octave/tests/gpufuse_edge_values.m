## Edge values of a class, as the element library's table has them: zeros of both signs, ones,
## halves, the limits of the range, infinities and NaN, and a few ordinary values. cplx: 1 for
## complex values of all pairs of some of them, 2 for complex values with finite parts only.
function v = gpufuse_edge_values (cls, cplx)
  if (nargin < 2)
    cplx = false;
  endif
  switch (cls)
    case "double"
      v = [0, -0, 1, -1, 0.5, -0.5, 1.5, -2.5, 2, -3, 0.1, 7.25, 1e-300, 5e-324, realmax, ...
           -realmax, realmin, eps, Inf, -Inf, NaN, pi, 1e16, -1e16, 2^53 + 2, 100.5];
    case "single"
      v = single ([0, -0, 1, -1, 0.5, -0.5, 1.5, -2.5, 2, -3, 0.1, 7.25, 1e-40, 1e-45, ...
                   realmax("single"), -realmax("single"), realmin("single"), eps("single"), ...
                   Inf, -Inf, NaN, pi, 1e7, -1e7, 2^24 + 2, 100.5]);
    case "logical"
      v = [true, false];
    case "char"
      v = char ([0, 1, 32, 48, 65, 97, 127, 128, 200, 255]);
    otherwise  # integer classes
      lo = double (intmin (cls));
      hi = double (intmax (cls));
      v = [lo, lo + 1, -100, -7, -2, -1, 0, 1, 2, 3, 7, 100, 127, hi - 1, hi];
      v = cast (unique (v(v >= lo & v <= hi), "stable"), cls);
      v(end+1) = intmax (cls);  # beyond 2^53 the sums above round; the limits stay exact
      v(end+1) = intmin (cls);
  endswitch
  if (cplx == 2)  # finite parts only
    parts = v([1 2 3 4 5 8 11 12 22 26]);  # 0 -0 1 -1 0.5 -2.5 0.1 7.25 pi 100.5
    [re, im] = meshgrid (parts, parts);
    v = complex (re(:)', im(:)');
  elseif (cplx)
    parts = v([1 2 3 4 5 8 13 15 19 20 21]);  # 0 -0 1 -1 0.5 -2.5 tiny max Inf -Inf NaN
    [re, im] = meshgrid (parts, parts);
    v = complex (re(:)', im(:)');
  endif
endfunction
