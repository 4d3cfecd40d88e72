#!/usr/bin/env python3
"""Prints the ratios of one run of gpucompiler_kernel_cache_bench and checks the targets.

usage: summarize_kernel_cache.py RESULTS.json

RESULTS.json is the --benchmark_out file of one run. With repetitions, each figure is the median
of the repetitions. Exits with 1 when a target is missed, 2 when a figure it needs is absent.
"""

import json
import statistics
import sys

UNITS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
CLOSURES = [10, 100, 1000, 10000]

MEMORY_HIT_LIMIT = 2.0    # memory_hit/small over write_kernel/small, at most
DISK_HIT_FACTOR = 40.0    # compile/small over disk_hit/new_process, at least
BANDWIDTH_FACTOR = 0.7    # openmp/fused bytes per second over openmp/hand, at least


def load(path):
    """Maps a benchmark's name to {figure: median over repetitions}; times in seconds."""
    with open(path, encoding="utf-8") as stream:
        report = json.load(stream)
    runs = {}
    measured = [bench for bench in report["benchmarks"]
                if bench.get("run_type") == "iteration" and not bench.get("error_occurred")]
    for bench in measured:
        figures = {name: value for name, value in bench.items()
                   if isinstance(value, (int, float)) and not isinstance(value, bool)}
        figures["real_time"] = bench["real_time"] * UNITS[bench.get("time_unit", "ns")]
        name = bench["run_name"]
        for suffix in ("/real_time", "/manual_time", "/iterations:1"):
            name = name[:-len(suffix)] if name.endswith(suffix) else name
        runs.setdefault(name, []).append(figures)
    medians = {}
    for name, repetitions in runs.items():
        keys = set().union(*repetitions)
        medians[name] = {key: statistics.median(r[key] for r in repetitions if key in r)
                         for key in keys}
    return report.get("context", {}), medians


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    context, figures = load(argv[1])

    def figure(name, key="real_time"):
        return figures.get(name, {}).get(key)

    print(f"\nkernel benchmarks, one run: {context.get('date', '?')}, "
          f"{context.get('num_cpus', '?')} CPUs, load average "
          f"{', '.join(f'{x:.2f}' for x in context.get('load_avg', []))}")

    status = 0
    checks = []

    def check(label, value, limit, at_most):
        nonlocal status
        if value is None:
            print(f"  {label}: figure missing")
            status = max(status, 2)
            return
        ok = value <= limit if at_most else value >= limit
        sign = "<=" if at_most else ">="
        checks.append((label, value, sign, limit, ok))
        if not ok:
            status = max(status, 1)

    def ratio(a, b):
        return a / b if a is not None and b else None

    write = figure("write_kernel/small")
    hit = figure("memory_hit/small")
    compile_time = figure("compile/small")
    cache_hit = figure("disk_hit/new_cache")
    process_hit = figure("disk_hit/new_process")
    process_total = figure("disk_hit/new_process", "process_time")
    fused = figure("openmp/fused", "bytes_per_second")
    hand = figure("openmp/hand", "bytes_per_second")

    def ms(value):
        return "-" if value is None else f"{value * 1e3:.3f} ms"

    def us(value):
        return "-" if value is None else f"{value * 1e6:.2f} us"

    print("\nz = exp(x) .* y + 2, C++")
    print(f"  writeKernel                 {us(write)}")
    print(f"  writeKernel + memory hit    {us(hit)}")
    print(f"  compile (g++ -O2, load)     {ms(compile_time)}")
    print(f"  disk hit, new cache         {ms(cache_hit)}")
    print(f"  disk hit, fresh process     {ms(process_hit)}  (whole process {ms(process_total)})")
    print("\nx .* y + 2 on 10^8 doubles, OpenMP on all cores")
    for label, value in (("fused kernel", fused), ("hand-written loop", hand)):
        text = "-" if value is None else f"{value / 1e9:.2f} GB/s"
        print(f"  {label:27} {text}")

    print("\ncompile time per closure, us (chain of x .* y and + 0.5)")
    print(f"  {'closures':10}" + "".join(f"{n:>10}" for n in CLOSURES))
    for compiler in ("gxx", "nvrtc"):
        cells = []
        for n in CLOSURES:
            value = figure(f"compile_{compiler}/{n}", "closure_time")
            cells.append("-" if value is None else f"{value * 1e6:.1f}")
        print(f"  {compiler:10}" + "".join(f"{c:>10}" for c in cells))
        totals = []
        for n in CLOSURES:
            value = figure(f"compile_{compiler}/{n}")
            totals.append("-" if value is None else f"{value * 1e3:.0f}")
        print(f"  {'  (ms)':10}" + "".join(f"{c:>10}" for c in totals))

    large = sorted((name, values) for name, values in figures.items()
                   if name.startswith("compile_large/"))
    if large:
        print("\nlong chains, compiled once (time, largest resident size of a child so far)")
        for name, values in large:
            rss = values.get("max_rss")
            rss_text = "" if rss is None else f"  {rss / 2**30:.2f} GiB"
            print(f"  {name[len('compile_large/'):]:32} {values['real_time']:8.1f} s{rss_text}")

    check("memory hit / writeKernel", ratio(hit, write), MEMORY_HIT_LIMIT, True)
    check("compile / disk hit in a fresh process", ratio(compile_time, process_hit),
          DISK_HIT_FACTOR, False)
    check("compile / disk hit with a new cache", ratio(compile_time, cache_hit),
          DISK_HIT_FACTOR, False)
    check("fused / hand-written bytes per second", ratio(fused, hand), BANDWIDTH_FACTOR, False)

    print("\ntargets")
    for label, value, sign, limit, ok in checks:
        print(f"  {label:40} {value:8.2f}  target {sign} {limit:<5} {'ok' if ok else 'MISSED'}")
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
