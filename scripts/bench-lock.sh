# Sourced by the benchmark scripts (bench/run, run-kernel-cache, run-tiered, run-kernel-speed):
# holds a lock until the script ends, so that no two of them run at once and time each other, the
# build before the run included. The lock is an flock on a file in a directory only the current
# user can write: $XDG_RUNTIME_DIR, else ${XDG_CACHE_HOME:-~/.cache}/gpucompiler-bench (not the
# kernel cache's own directory).
#
#   . scripts/bench-lock.sh    # waits, saying so, while another benchmark holds it
gpucompiler_lock_dir=${XDG_RUNTIME_DIR:-}
if [[ -z $gpucompiler_lock_dir || ! -d $gpucompiler_lock_dir || ! -O $gpucompiler_lock_dir ]]; then
  gpucompiler_lock_dir=${XDG_CACHE_HOME:-$HOME/.cache}/gpucompiler-bench
  mkdir -p -m 0700 "$gpucompiler_lock_dir"
fi
if [[ ! -O $gpucompiler_lock_dir || -L $gpucompiler_lock_dir ]] ||
   (( 8#$(stat -c %a "$gpucompiler_lock_dir") & 8#022 )); then
  echo "benchmark lock: $gpucompiler_lock_dir is not a directory only $(id -un) can write" >&2
  exit 2
fi
exec 9>>"$gpucompiler_lock_dir/benchmarks.lock"
if ! flock -n 9; then
  echo "waiting for another of the project's benchmarks to end ($gpucompiler_lock_dir/benchmarks.lock)" >&2
  flock 9
fi
