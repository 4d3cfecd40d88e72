## What the names of a function mean, as Octave decides it: the same text reads a captured
## variable in one handle and a constant in another, whichever comes first; a function of the
## user's earlier on the path than Octave's (sin.m, e.m) is refused, at every call of a handle,
## since the path may change between calls; Octave's own functions, built in or a file of its
## own (xor), are fused. The help text lists the functions of gpufuse's table, every one.
function gpufuse_names_test ()
  failures = {};
  checked = 0;
  [failures, checked] = help_lists_the_functions (failures, checked);
  gpufuse ("clear");
  # the constant first, then a captured variable of the same name and text
  constant_e = @(x) x + e;
  [failures, checked] = same (failures, checked, constant_e, 1, "e the constant");
  captured_e = capture ("e", 5, "@(x) x + e");
  [failures, checked] = same (failures, checked, captured_e, 1, "e captured after the constant");
  # the captured variable first, then the constant: the new handle captured nothing
  for i = 1:3
    captured_i = @(x) x .* i;
  endfor
  [failures, checked] = same (failures, checked, captured_i, [2 3], "i captured");
  clear i
  constant_i = @(x) x .* i;
  [failures, checked] = same (failures, checked, constant_i, [2 3], "i the constant after it");
  [failures, checked] = same (failures, checked, captured_i, [2 3], "i captured again");

  # functions of the user's that shadow Octave's
  dir = tempname ();
  mkdir (dir);
  unwind_protect
    write_function (dir, "sin", "y = 42 + 0 * x;", "x");
    write_function (dir, "e", "y = 7;", "");
    user_sin = @(x) sin (x) + 1;
    user_e = @(x) x .* e;
    user_sin_call = @(x) plus (sin (x), 1);
    fns = {user_sin, user_e, user_sin_call};
    files = {"sin.m", "e.m", "sin.m"};
    for k = 1:numel (fns)
      [failures, checked] = same (failures, checked, fns{k}, [1 2], "before the path changes");
    endfor
    warning ("off", "Octave:shadowed-function", "local");
    addpath (dir);
    if (sin (1) != 42 || e () != 7)
      error ("gpufuse_names_test: the functions in %s do not shadow Octave's", dir);
    endif
    for k = 1:numel (fns)
      [failures, checked] = refused (failures, checked, fns{k}, [1 2], ...
                                     fullfile (dir, files{k}));
    endfor
    # a new handle of the same text, which Octave would read afresh
    [failures, checked] = refused (failures, checked, str2func (func2str (user_sin)), [1 2], ...
                                   fullfile (dir, "sin.m"));
    rmpath (dir);
    for k = 1:numel (fns)
      [failures, checked] = same (failures, checked, fns{k}, [1 2], "after the path is restored");
    endfor
  unwind_protect_cleanup
    if (any (strcmp (dir, strsplit (path (), pathsep ()))))
      rmpath (dir);
    endif
    confirm_recursive_rmdir (false, "local");
    rmdir (dir, "s");
  end_unwind_protect
  # Octave's own function files are Octave's
  [failures, checked] = same (failures, checked, @(x, y) xor (x, y) + 1, [true false], ...
                              "xor, a function file of Octave's", [true true]);
  gpufuse_report (failures, checked, "names");
endfunction

## The list of the help text ("the functions @code{abs sign ...}") against gpufuse ("functions").
function [failures, checked] = help_lists_the_functions (failures, checked)
  checked += 1;
  names = gpufuse ("functions");
  listed = regexp (get_help_text ("gpufuse"), 'the functions\s+@code\{([^}]*)\}', "tokens", "once");
  if (isempty (listed))
    failures{end+1} = "the help text has no list of functions";
    return;
  endif
  listed = strsplit (strtrim (listed{1}));
  missing = setdiff (names, listed);
  extra = setdiff (listed, names);
  if (! isempty (missing) || ! isempty (extra))
    failures{end+1} = sprintf ("the help text leaves out {%s} and names {%s}, which gpufuse does not fuse", ...
                               strjoin (missing, " "), strjoin (extra, " "));
  endif
endfunction

function f = capture (name, value, text)
  eval ([name " = value;"]);
  f = eval (text);
endfunction

function write_function (dir, name, body, arg)
  fid = fopen (fullfile (dir, [name ".m"]), "w");
  fprintf (fid, "function y = %s (%s)\n  %s\nend\n", name, arg, body);
  fclose (fid);
endfunction

function [failures, checked] = same (failures, checked, f, x, what, y)
  checked += 1;
  if (nargin < 6)
    [ok, why] = gpufuse_check (f, x);
  else
    [ok, why] = gpufuse_check (f, x, y);
  endif
  if (! ok)
    failures{end+1} = sprintf ("%s, %s: %s", func2str (f), what, why);
  endif
endfunction

function [failures, checked] = refused (failures, checked, f, x, file)
  checked += 1;
  try
    gpufuse (f, x);
    failures{end+1} = sprintf ("%s: gpufuse does not refuse a function of %s", func2str (f), file);
  catch err
    if (! strcmp (err.identifier, "gpufuse:unsupported") || isempty (strfind (err.message, file)))
      failures{end+1} = sprintf ("%s: %s (%s), expected gpufuse:unsupported naming %s", ...
                                 func2str (f), err.message, err.identifier, file);
    endif
  end_try_catch
endfunction
