## The units in the last place (of the larger value) by which gpufuse's complex elementary
## function fn may differ from Octave's, as the README states them: the element library is within
## 3.6 of the exact value where the C library beneath Octave is up to 4.7 off (tan and tanh near
## their poles), so the two differ by more than either's own error; sqrt, sin, cos, sinh and cosh
## are the C library's bit for bit.
function u = gpufuse_complex_tolerance (fn)
  switch (fn)
    case {"sqrt", "sin", "cos", "sinh", "cosh"}
      u = 0;  # the C library's formulas over its own functions: the same bits
    case {"tan", "tanh"}
      u = 7;
    case {"acos", "asinh", "acosh"}
      u = 5;
    otherwise
      u = 4;
  endswitch
endfunction
