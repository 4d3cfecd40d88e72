## Runs the harvested expressions of gpufuse_corpus.py from case first on: for each, the inputs by
## the rules below, then gpufuse against Octave in every class Octave accepts. Prints one line a
## case for the driver ("@> k class who" as Octave or gpufuse starts on it, "@@ k<TAB>status<TAB>class<TAB>detail" when
## done); status is fused, refused (a gpufuse:* identifier), mismatch, error (gpufuse failed
## without one) or skipped (Octave itself gives no element-wise result).
##
## The rules for the inputs: every name of the expression is an array of 2x13 (not square, so
## that a matrix product, quotient or power of two arrays fails or changes the size in Octave),
## unless Octave gives no element-wise result (one of that size whose first row and first
## columns are what the first row and columns alone give); then one name alone is the array and the others scalars, the first
## name that works. Each class runs the values of three sets: positive values
## (what most code of probabilities, sizes and rates expects), values of both signs with zeros,
## and the class's edge values (gpufuse_edge_values). Values are bit for bit Octave's, but where
## a complex value meets a function or a power (the README holds those to 4 units in the last
## place): then within 4.
function gpufuse_corpus_run (path, first)
  corpus = jsondecode (fileread (path), "makeValidName", false);
  if (isstruct (corpus))
    corpus = num2cell (corpus);
  endif
  classes = {"double", "single", "int32"};
  for k = first:numel (corpus)
    c = corpus{k};
    names = cellstr (c.names);
    params = strjoin (names, ", ");
    try
      f = str2func (["@(" params ") " c.text]);
    catch err
      emit (k, "skipped", "", ["Octave cannot parse it: " err.message]);
      continue;
    end_try_catch
    ## Octave's own mod and rem of intmin and -1 trap and hang Octave: integers without either
    no_trap = ! isempty (regexp (c.text, '\<(mod|rem)\s*\(', "once"));
    shape = array_names (f, numel (names));
    if (isempty (shape))
      emit (k, "skipped", "", "no element-wise result over arrays");
      continue;
    endif
    probes = probe_handles (params, c.probes);
    for cls = classes
      [status, detail] = run_class (k, f, probes, shape, cls{1}, no_trap);
      emit (k, status, cls{1}, detail);
    endfor
  endfor
  ## the counts wait for the compiles still queued, which is work, not a hang
  printf ("@w\n");
  fflush (stdout);
  s = gpufuse ("stats");
  printf ("@s\t%d\t%d\t%d\t%d\n", s.calls, s.compiles, s.disk_hits, s.memory_hits);
endfunction

## What runs now, for the driver to name the case that crashes or hangs: Octave's own evaluation
## or gpufuse's.
function started (k, cls, who)
  printf ("@> %d %s %s\n", k, cls, who);
  fflush (stdout);
endfunction

function emit (k, status, cls, detail)
  detail = regexprep (detail, '[\t\n]+', " ");
  printf ("@@ %d\t%s\t%s\t%s\n", k, status, cls, detail);
  fflush (stdout);
endfunction

## Which names are arrays (true) and which scalars, by the rule above; [] where none fits.
function shape = array_names (f, n)
  tries = {true(1, n)};
  if (n > 1)
    for k = 1:n
      tries{end+1} = (1:n) == k;
    endfor
  endif
  for t = tries
    shape = t{1};
    try
      in = inputs ("double", 1, shape);
      r = f (in{:});
      if ((isnumeric (r) || islogical (r)) && isequal (size (r), [2 13]))
        ## element by element, the first row alone gives the first row and the first columns
        ## the first columns: a chain of matrix operations that ends in the same size does not
        rows = cols = in;
        rows(shape) = cellfun (@(a) a(1,:), in(shape), "uniformoutput", false);
        cols(shape) = cellfun (@(a) a(:,1:7), in(shape), "uniformoutput", false);
        if (isequaln (f (rows{:}), r(1,:)) && isequaln (f (cols{:}), r(:,1:7)))
          return;
        endif
      endif
    catch
    end_try_catch
  endfor
  shape = [];
endfunction

## The value sets of a class: 1 positive, 2 both signs, 3 edge values.
function v = inputs (cls, set, shape, no_trap)
  switch (set)
    case 1
      base = [0.5 1 1.5 2 2.5 3 4 5 7.25 10 0.1 0.25 0.75 0.01 100 3.5 6 8 0.3 1.25 9 12 0.05 ...
              20 0.9 1e-3];
      scalars = [2 0.5 3 1.5 4 0.25];
    case 2
      base = [-3 -2.5 -1 -0.5 -0.1 0 0.1 0.5 1 1.5 2 3 -7.25 10 -100 0.25 -0.75 4 -4 6 -6 0.9 ...
              -0.9 1e-3 -1e-3 -0];
      scalars = [-1.5 2 -0.5 3 0 -2];
    otherwise
      base = gpufuse_edge_values (cls);
      base = base(mod (0:25, numel (base)) + 1);
      scalars = [0.5 -1 Inf 0 NaN 2];
  endswitch
  base = cast (base, cls);
  scalars = cast (scalars, cls);
  if (nargin > 3 && no_trap && isinteger (base))
    base(base == intmin (cls)) = intmin (cls) + 1;
    base(base == -1) = -2;
    scalars(scalars == -1) = -2;
  endif
  v = cell (1, numel (shape));
  for k = 1:numel (shape)
    if (shape(k))
      v{k} = reshape (circshift (base, 5 * (k - 1)), 2, 13);
    else
      v{k} = scalars(mod (k - 1, numel (scalars)) + 1);
    endif
  endfor
endfunction

function h = probe_handles (params, texts)
  texts = cellstr (texts);
  h = {};
  for k = 1:numel (texts)
    if (! isempty (texts{k}))
      try
        h{end+1} = str2func (["@(" params ") " texts{k}]);
      catch
      end_try_catch
    endif
  endfor
endfunction

## True where a call's argument or a parenthesised part is complex for these inputs.
function c = meets_complex (probes, in)
  c = false;
  for k = 1:numel (probes)
    try
      if (iscomplex (probes{k} (in{:})))
        c = true;
        return;
      endif
    catch
    end_try_catch
  endfor
endfunction

function [status, detail] = run_class (k, f, probes, shape, cls, no_trap)
  status = "fused";
  detail = "";
  try
    f (inputs (cls, 1, shape){:});
  catch err
    status = "skipped";
    detail = ["Octave refuses " cls];
    return;
  end_try_catch
  for set = 1:3
    in = inputs (cls, set, shape, no_trap);
    started (k, cls, "octave");
    try
      ulps = 4 * (iscomplex (f (in{:})) || meets_complex (probes, in));
    catch
      ulps = 0;
    end_try_catch
    started (k, cls, "gpufuse");
    [ok, why] = gpufuse_check (f, in{:}, "ulps", ulps);
    if (ok)
      continue;
    endif
    id = regexp (why, '^gpufuse fails: (.*) \(([^()]*)\)$', "tokens", "once");
    if (isempty (id))
      status = "mismatch";
      detail = sprintf ("values %d: %s", set, why);
      return;
    elseif (strncmp (id{2}, "gpufuse:", 8))
      status = "refused";
      detail = [id{2} " " id{1}];
      ## a refusal of one set's values (met as the kernel runs) leaves the others to check
    else
      status = "error";
      detail = sprintf ("values %d: %s (%s)", set, id{1}, id{2});
      return;
    endif
  endfor
endfunction
