## gpufuse's .^ against Octave's own for the whole exponents -3 to 10, in every exponent form
## (a constant of the text, a captured variable, a scalar argument, an array of exponents) and
## for scalar bases, over double, single, the integer classes and complex values. Octave raises
## an array to a scalar whole exponent by its own rule (x .* x for 2, x .* x .* x for 3, 1 ./ x
## for -1, else the power in double, rounded for single), other shapes with the C library's pow:
## real results must have the same bits.
function gpufuse_power_test ()
  rand ("seed", 17);
  randn ("seed", 17);
  wide = 10 .^ (6 * rand (1, 600) - 3) .* sign (randn (1, 600));
  classes = {"double", "single", "int8", "uint8", "int16", "uint16", "int32", "uint32", ...
             "int64", "uint64", "complex double", "complex single"};
  # form, how the exponent k reaches the function
  forms = {"constant", "captured", "argument", "argument of the class", "array", "scalar base"};
  failures = refused = {};
  checked = 0;
  for c = classes
    x = bases (c{1}, wide);
    for k = -3:10
      for form = forms
        calls = power_case (form{1}, k, x);
        ok = true;
        for n = 1:numel (calls)  # up to the first difference
          [ok, why] = gpufuse_check (calls{n}{:});
          if (! ok)
            break;
          endif
        endfor
        checked += 1;
        what = sprintf ("%s, %s, k = %d", c{1}, form{1}, k);
        if (! ok && gpufuse_refusal (why))
          refused{end+1} = what;
        elseif (! ok)
          failures{end+1} = [what ": " why];
        endif
      endfor
    endfor
  endfor
  # what is refused must be only the documented complex forms
  for k = 1:numel (refused)
    if (isempty (strfind (refused{k}, "complex")))
      failures{end+1} = ["refused: " refused{k}];
    endif
  endfor
  gpufuse_report (failures, checked, "power", refused);
endfunction

## Edge values of the class and, for the floating classes, values of every magnitude, of which
## many have x .* x other than pow (x, 2) in the last bit.
function x = bases (cls, wide)
  switch (cls)
    case {"double", "single"}
      # the first two have x .* x one unit below pow (x, 2)
      x = [3.9181693994743685, 1.3498382261231665, gpufuse_edge_values(cls), cast(wide, cls)];
      x = cast (x, cls);
    case "complex double"
      x = [gpufuse_edge_values("double", 2), complex(wide(1:300), wide(301:600))];
    case "complex single"
      x = single ([gpufuse_edge_values("single", 2), complex(wide(1:300), wide(301:600))]);
    otherwise
      x = gpufuse_edge_values (cls);
  endswitch
endfunction

## The calls of one form, each a function and its arguments.
function calls = power_case (form, k, x)
  argument = @(x, k) x .^ k;
  switch (form)
    case "constant"
      calls = {{str2func(sprintf ("@(x) x .^ %d", k)), x}};
    case "captured"
      calls = {{captured_power(k), x}};
    case "argument"
      calls = {{argument, x, k}};
    case "argument of the class"
      calls = {{argument, x, cast(k, class (x))}};
    case "array"
      calls = {{argument, x, repmat(k, size (x))}};
    case "scalar base"  # the scalar rule, pow's for every class
      constant = str2func (sprintf ("@(x) x .^ %d", k));
      calls = arrayfun (@(v) {constant, v}, x(1:min (end, 40)), "uniformoutput", false);
  endswitch
endfunction

function f = captured_power (k)
  f = @(x) x .^ k;
endfunction
