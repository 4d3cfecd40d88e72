## What gpufuse keeps after a call: no array of the user's (the handles it remembers hold no
## captured value) and none of its own that the call needed (the check codes of a run). Seen
## in the process's resident memory, from /proc/self/status, with arrays of more than 32 MB,
## which the C library maps and unmaps whole: clearing a variable gives their pages back at
## once, or shows that something still holds them; and x(:), which is read in place.
function gpufuse_memory_test ()
  if (! exist ("/proc/self/status", "file"))
    printf ("memory: skipped, /proc/self/status is not there to read the resident memory\n");
    return;
  endif
  failures = {};
  checked = 0;
  n = 1e7;  # 80 MB of doubles
  mb = 2^20;

  # a captured array goes when the user clears it and the handle
  a = rand (n, 1);
  f = @(x) x + a;
  gpufuse (f, 0);  # the result is dropped at once
  before = resident ();
  clear a f
  freed = before - resident ();
  checked += 1;
  if (freed < 0.9 * 8 * n)
    failures{end+1} = sprintf ("clearing a captured array of %.0f MB gave back %.1f MB", ...
                               8 * n / mb, freed / mb);
  endif

  # the check codes of a run: 32 checks of sqrt's domain, 4 bytes an element (40 MB)
  terms = arrayfun (@(k) sprintf ("sqrt (x + %d)", k), 0:31, "uniformoutput", false);
  g = str2func (["@(x) " strjoin(terms, " + ")]);
  x = rand (n, 1);
  gpufuse (g, x(1:1000));  # compiled, the threads started
  ref = g (x);
  before = resident ();
  y = gpufuse (g, x);
  ok = isequal (y, ref);
  clear y
  kept = resident () - before;
  checked += 1;
  if (! ok)
    failures{end+1} = "the sum of 32 sqrt differs from Octave's";
  elseif (kept > 0.25 * 4 * n)
    failures{end+1} = sprintf ("a run of %d elements with 32 checks kept %.1f MB", n, kept / mb);
  endif
  # x(:) is the argument's own elements read as a column: the peak of a reduction of it and of
  # a value it feeds grows by no copy of x (the peak is reset through clear_refs where the
  # system allows it)
  x = rand (n / 10, 10);
  forms = {@(x) max (abs (x(:))), @(x) sum (x(:) .^ 2) / numel (x)};
  for k = 1:numel (forms)
    gpufuse (forms{k}, x(1:10, :));  # compiled, the threads started
    ref = forms{k} (x);
    [fid, msg] = fopen ("/proc/self/clear_refs", "w");
    if (fid < 0)
      printf ("memory: x(:) skipped, the peak cannot be reset (%s)\n", msg);
      break;
    endif
    fputs (fid, "5");
    fclose (fid);
    before = resident ();
    y = gpufuse (forms{k}, x);
    grew = peak () - before;
    checked += 1;
    if (! isequal (y, ref))
      failures{end+1} = sprintf ("%s differs from Octave's", func2str (forms{k}));
    elseif (grew > 0.25 * 8 * n)
      failures{end+1} = sprintf ("%s of %.0f MB: the peak grew by %.1f MB", ...
                                 func2str (forms{k}), 8 * n / mb, grew / mb);
    endif
  endfor
  gpufuse_report (failures, checked, "memory");
endfunction

function bytes = peak ()
  status = fileread ("/proc/self/status");
  bytes = 1024 * sscanf (status(strfind (status, "VmHWM:"):end), "VmHWM: %d");
endfunction

function bytes = resident ()
  status = fileread ("/proc/self/status");
  bytes = 1024 * sscanf (status(strfind (status, "VmRSS:"):end), "VmRSS: %d");
endfunction
