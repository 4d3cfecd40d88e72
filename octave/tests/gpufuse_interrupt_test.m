## Ctrl-C and a compiler that hangs: a child Octave, its $CXX a script of a private directory that
## sleeps for 60 s, calls gpufuse (which answers at once from the interpreter), then waits in
## gpufuse ("stats") for the compiles (of x - mean (x) too) while a background shell sends it SIGINT after 1 s. The
## wait must end at once, as Octave's own interrupt (which try/catch does not catch, and
## unwind_protect sees), and the compiler must be gone.
function gpufuse_interrupt_test ()
  if (! exist ("/bin/sh", "file"))
    printf ("interrupt: skipped, no /bin/sh to send the interrupt\n");
    return;
  endif
  failures = {};
  checked = 0;
  dir = tempname ();
  mkdir (dir);
  unwind_protect
    chmod_700 (dir);
    cxx = fullfile (dir, "slow-cxx");
    pids = fullfile (dir, "pids");
    fid = fopen (cxx, "w");
    fprintf (fid, "#!/bin/sh\necho $$ >> '%s'\nexec sleep 60\n", pids);
    fclose (fid);
    system (sprintf ("chmod 700 '%s'", cxx));
    child = {
      "x = rand (1e5, 1);"
      "tic (); z = gpufuse (@(x) x .* 2 + 1, x); t = toc ();"
      "printf ('first %d %.3f\\n', isequal (z, x .* 2 + 1), t);"
      "w = gpufuse (@(x) x - mean (x), x);"
      "printf ('fed %d\\n', isequal (w, x - mean (x)));"
      "system (sprintf ('(sleep 1; kill -INT %d) &', getpid ()));"
      "t = tic ();"
      "try"
      "  unwind_protect"
      "    gpufuse ('stats');"
      "    printf ('returned\\n');"
      "  unwind_protect_cleanup"
      "    printf ('left after %.3f\\n', toc (t));"
      "  end_unwind_protect"
      "catch err"
      "  printf ('error %s\\n', err.identifier);"
      "end_try_catch"
      "printf ('went on\\n');"
    };
    octave = fullfile (OCTAVE_HOME (), "bin", "octave-cli");
    command = sprintf (["CXX='%s' GPUCOMPILER_CACHE_DIR='%s' '%s' --norc --no-history --quiet " ...
                        "--eval \"addpath ('%s'); %s\" 2>&1"], cxx, fullfile (dir, "cache"), ...
                       octave, fileparts (which ("gpufuse")), strjoin (child', "\n"));
    [~, out] = system (command);
    first = sscanf (out(strfind (out, "first"):end), "first %d %f");
    left = sscanf (out(strfind (out, "left after"):end), "left after %f");
    checks = {
      (numel (first) == 2 && first(1) == 1), "the first call gives Octave's values"
      (numel (first) == 2 && first(2) < 5),  "the first call does not wait for the compiler"
      !isempty(strfind (out, "fed 1")),      "a reduction that feeds x - mean (x) runs as Octave's"
      (numel (left) == 1 && left < 5),       "the interrupt ends the wait for the compile at once"
      (numel (left) == 1 && left >= 0.9),    "the wait lasts until the interrupt"
      isempty(strfind (out, "returned")),    "the interrupted wait does not return"
      isempty(strfind (out, "error")),       "the interrupt is not an error"
      isempty(strfind (out, "went on")),      "the interrupt ends the script, as Octave's own"
    };
    for k = 1:rows (checks)
      checked += 1;
      if (! checks{k, 1})
        failures{end+1} = sprintf ("%s; the child said:\n%s", checks{k, 2}, out);
      endif
    endfor
    checked += 1;
    started = [];
    if (exist (pids, "file"))
      started = sscanf (fileread (pids), "%d");
    endif
    if (isempty (started))
      failures{end+1} = "the slow compiler was never started";
    endif
    for pid = started'
      [status, ~] = system (sprintf ("kill -0 %d 2>/dev/null", pid));
      if (status == 0)
        failures{end+1} = sprintf ("the compiler (pid %d) still runs", pid);
        system (sprintf ("kill -9 %d", pid));
      endif
    endfor
    # Ctrl-C during a long run: the chunks not begun are not run, so the call ends well before
    # a whole run would (a tenth of the elements timed first gives a whole run's length)
    child = {
      "f = @(x) exp (sin (exp (sin (exp (sin (x)))))) + atan (sqrt (x + 1));"
      "x = rand (2e6, 1); gpufuse (f, x, 'threads', 1);"
      "tic (); gpufuse (f, x, 'threads', 1); part = toc ();"
      "x = rand (2e7, 1);"
      "system (sprintf ('(sleep 1; kill -INT %d) &', getpid ()));"
      "t = tic ();"
      "try"
      "  unwind_protect"
      "    gpufuse (f, x, 'threads', 1);"
      "    printf ('returned\\n');"
      "  unwind_protect_cleanup"
      "    printf ('run %.3f left after %.3f\\n', 10 * part, toc (t));"
      "  end_unwind_protect"
      "catch err"
      "  printf ('error %s\\n', err.identifier);"
      "end_try_catch"
    };
    command = sprintf (["CXX='%s' GPUCOMPILER_CACHE_DIR='%s' '%s' --norc --no-history --quiet " ...
                        "--eval \"addpath ('%s'); %s\" 2>&1"], cxx, fullfile (dir, "cache"), ...
                       octave, fileparts (which ("gpufuse")), strjoin (child', "\n"));
    [~, out] = system (command);
    times = sscanf (out(strfind (out, "run "):end), "run %f left after %f");
    if (numel (times) == 2 && times(1) < 3)
      printf ("interrupt of a run: skipped, a whole run takes %.2f s here, too short\n", times(1));
    else
      checks = {
        (numel (times) == 2),                          "the interrupted run ends"
        (numel (times) == 2 && times(2) < 1 + times(1) / 2), ...
            "the interrupt ends the run between chunks, not at its end"
        isempty(strfind (out, "returned")),            "the interrupted run does not return"
        isempty(strfind (out, "error")),               "the interrupt of a run is not an error"
      };
      for k = 1:rows (checks)
        checked += 1;
        if (! checks{k, 1})
          failures{end+1} = sprintf ("%s; the child said:\n%s", checks{k, 2}, out);
        endif
      endfor
    endif
  unwind_protect_cleanup
    confirm_recursive_rmdir (false, "local");
    rmdir (dir, "s");
  end_unwind_protect
  gpufuse_report (failures, checked, "interrupt");
endfunction

function chmod_700 (dir)
  system (sprintf ("chmod 700 '%s'", dir));
endfunction
