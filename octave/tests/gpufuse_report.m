## Prints the failures of a test and fails it when there are any.
function gpufuse_report (failures, checked, what, refused)
  if (nargin < 4)
    refused = {};
  endif
  printf ("%s: %d cases, %d failed, %d refused as documented\n", what, checked, ...
          numel (failures), numel (refused));
  for k = 1:numel (refused)
    printf ("  refused: %s\n", refused{k});
  endfor
  for k = 1:min (numel (failures), 60)
    printf ("  %s\n", failures{k});
  endfor
  if (! isempty (failures))
    error ("gpufuse: %d of %d cases of %s differ from Octave", numel (failures), checked, what);
  endif
endfunction
