## pkg install of the package tarball into a package tree of its own, pkg load, and a call.
function gpufuse_install_test (tarball, dir)
  if (exist (dir, "dir"))
    confirm_recursive_rmdir (false, "local");
    rmdir (dir, "s");
  endif
  mkdir (dir);
  cd (dir);  # not the build directory, whose gpufuse.oct "." would find first
  pkg ("prefix", fullfile (dir, "packages"), fullfile (dir, "packages"));
  pkg ("local_list", fullfile (dir, "octave_packages"));
  pkg ("install", "-nodeps", tarball);
  pkg ("load", "gpucompiler");
  assert (! isempty (strfind (which ("gpufuse"), dir)));
  # the package's loading ran gpufuse ("prepare"), which loaded gpufuse.oct and locked it
  assert (mislocked ("gpufuse"), "pkg load did not prepare gpufuse");
  z = gpufuse (@(x, y) exp (x) .* y + 2, [0 1 2], [1 2 3]);
  assert (z, exp ([0 1 2]) .* [1 2 3] + 2);
  assert (gpufuse_check (@(x) sqrt (x), [-4 4]));
  pkg ("unload", "gpucompiler");
  printf ("installed and loaded %s\n", tarball);
endfunction
