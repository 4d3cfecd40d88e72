## The first gpufuse call of a fresh Octave with an empty kernel cache, for the Octave benchmark,
## which starts one octave-cli per measure: the time to the first result of a new 10-operation
## expression of n elements, from gpufuse being loaded by gpufuse ("prepare") (as the package's
## loading does) `after` seconds before; and Octave's own evaluation of it. Prints
## "first-call <gpufuse s> <Octave s>".
##
##   octave-cli --eval "gpufuse_first_call (1e4, 0.01)"
function gpufuse_first_call (n, after)
  x = rand (n, 1);
  y = rand (n, 1);
  g = str2func (sprintf ("@(x, y) sqrt (x .* x + y .* y) .* exp (-x) + y ./ (%.17g + x)", ...
                         1 + rand ()));
  g (x, y);  # Octave's own first call, so that its functions are loaded for the timing below
  tic (); g (x, y); t_octave = toc ();
  gpufuse ("prepare");
  if (after > 0)
    pause (after);
  endif
  tic (); gpufuse (g, x, y); t_gpufuse = toc ();
  printf ("first-call %.9g %.9g\n", t_gpufuse, t_octave);
endfunction
