## -*- texinfo -*-
## @deftypefn  {} {@var{ok} =} gpufuse_check (@var{f}, @var{a}, @var{b}, @dots{})
## @deftypefnx {} {[@var{ok}, @var{why}, @var{z}, @var{ref}] =} gpufuse_check (@dots{}, @qcode{"ulps"}, @var{n}, @dots{})
## Compare @code{gpufuse (@var{f}, @var{a}, @var{b}, @dots{})} with Octave's own
## @code{@var{f} (@var{a}, @var{b}, @dots{})}.
##
## Both must give the same class, size and complexity and the same values:
## bit for bit by default (NaN in the same places, zeros with the same sign),
## or with @qcode{"ulps"}, @var{n} within @var{n} units in the last place of
## the larger of the two values (for complex values, of the larger magnitude),
## with infinities and NaN in the same places.  Where Octave fails, gpufuse
## must fail too.  @var{why} says what differs; @var{z} and @var{ref} are the
## two results.  Other trailing options go to gpufuse.
## @seealso{gpufuse}
## @end deftypefn

function [ok, why, z, ref] = gpufuse_check (f, varargin)
  if (nargin < 1 || ! is_function_handle (f))
    print_usage ();
  endif
  params = nargin (f);
  inputs = varargin(1:min (params, numel (varargin)));
  options = varargin(numel (inputs)+1:end);
  ulps = 0;
  k = find (cellfun (@(o) ischar (o) && strcmp (o, "ulps"), options), 1);
  if (! isempty (k))
    ulps = options{k+1};
    options(k:k+1) = [];
  endif
  z = ref = [];
  ref_error = got_error = "";
  try
    ref = f (inputs{:});
  catch err
    ref_error = err.message;
  end_try_catch
  try
    z = gpufuse (f, inputs{:}, options{:});
  catch err
    got_error = sprintf ("%s (%s)", err.message, err.identifier);
  end_try_catch
  if (! isempty (ref_error))
    ok = ! isempty (got_error);
    why = ifelse_text (ok, "", ["Octave fails (" ref_error "), gpufuse does not"]);
    return;
  elseif (! isempty (got_error))
    ok = false;
    why = ["gpufuse fails: " got_error];
    return;
  endif
  [ok, why] = same_values (z, ref, ulps);
endfunction

function t = ifelse_text (c, a, b)
  if (c)
    t = a;
  else
    t = b;
  endif
endfunction

function [ok, why] = same_values (z, ref, ulps)
  ok = false;
  if (! strcmp (class (z), class (ref)))
    why = sprintf ("class %s, Octave's %s", class (z), class (ref));
  elseif (! isequal (size (z), size (ref)))
    why = sprintf ("size %s, Octave's %s", mat2str (size (z)), mat2str (size (ref)));
  elseif (iscomplex (z) != iscomplex (ref))
    why = sprintf ("complex %d, Octave's %d", iscomplex (z), iscomplex (ref));
  elseif (! isfloat (ref))
    ok = isequal (z, ref);
    why = ifelse_text (ok, "", first_difference (z, ref, ! (z == ref)));
  elseif (ulps == 0)
    bad = ! same_bits (real (z), real (ref)) | ! same_bits (imag (z), imag (ref));
    ok = ! any (bad(:));
    why = ifelse_text (ok, "", first_difference (z, ref, bad));
  else
    bad = ! within (z, ref, ulps);
    ok = ! any (bad(:));
    why = ifelse_text (ok, "", first_difference (z, ref, bad));
  endif
endfunction

## Equal as bits, but that every NaN is the same.
function same = same_bits (a, b)
  a = a(:);
  b = b(:);
  same = isnan (a) == isnan (b);
  both = ! isnan (a) & ! isnan (b);
  if (isa (a, "single"))
    same(both) = typecast (a(both), "uint32") == typecast (b(both), "uint32");
  else
    same(both) = typecast (a(both), "uint64") == typecast (b(both), "uint64");
  endif
  same = reshape (same, size (a));
endfunction

function ok = within (z, ref, ulps)
  z = z(:);
  ref = ref(:);
  ok = true (size (z));
  for part = {@real, @imag}
    p = part{1};
    ok &= isnan (p (z)) == isnan (p (ref));
    inf_z = isinf (p (z));
    inf_r = isinf (p (ref));
    ok &= inf_z == inf_r;
    ok(inf_z & inf_r) &= p (z)(inf_z & inf_r) == p (ref)(inf_z & inf_r);
  endfor
  finite = isfinite (z) & isfinite (ref);
  scale = max (abs (z(finite)), abs (ref(finite)));
  ok(finite) &= abs (z(finite) - ref(finite)) <= ulps * eps (scale);
endfunction

function why = first_difference (z, ref, bad)
  k = find (bad(:), 1);
  why = sprintf ("element %d: %s, Octave's %s", k, num2str (z(k), 17), num2str (ref(k), 17));
endfunction
