## What gpufuse keeps after a call: no array of the user's (the handles it remembers hold no
## captured value) and none of its own that the call needed (the check codes of a run). Seen
## in the process's resident memory, from /proc/self/status, with arrays of more than 32 MB,
## which the C library maps and unmaps whole: clearing a variable gives their pages back at
## once, or shows that something still holds them.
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
  gpufuse_report (failures, checked, "memory");
endfunction

function bytes = resident ()
  status = fileread ("/proc/self/status");
  bytes = 1024 * sscanf (status(strfind (status, "VmRSS:"):end), "VmRSS: %d");
endfunction
