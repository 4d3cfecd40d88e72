#!/usr/bin/env python3
"""Prints the ratios of one run of gpucompiler_kernel_speed_bench and checks the targets.

usage: summarize_kernel_speed.py RESULTS.json [LOAD_AT_START LOAD_AT_END]

RESULTS.json is the --benchmark_out file of one run; the loads are /proc/loadavg as the run began
and ended. With repetitions, each figure is the median of the repetitions. Exits with 1 when a
target is missed, 2 when a figure it needs is absent.
"""

import json
import statistics
import sys

EXPRESSIONS = ["exp_times_plus", "complex_times_plus", "chain20", "int32_saturating",
               "single_times_double"]
SIZES = [10000, 100000, 1000000, 10000000, 100000000]

ONE_THREAD = (10000000, 1.1)  # one thread at 10^7: fused / hand, at most
# OpenMP at 10^8: fused over the triad floor, at most
FLOOR = {"exp_times_plus": 1.5, "complex_times_plus": 1.2, "chain20": 1.2,
         "int32_saturating": 1.5, "single_times_double": 1.2}
# The OpenMP kernel over the one-thread kernel, at most, quiet and with every core kept busy
TEAM_SIZES = [10000, 100000, 1000000, 100000000]
OMP_OVER_ONE = {10000: 1.1, 100000: 0.7, 1000000: 0.3}
LOADED_OVER_ONE = 1.2
OMP_HAND = (1000000, 1.3)  # OpenMP kernel / hand OpenMP loop at 10^6, at most
COMPILE = 1.3  # ten closures compiled and loaded / the empty source, at most
BROADCAST = {"broadcast/openmp/10000x10000": ("ratio_floor", 1.2),
             "broadcast/one_thread/10000x10000": ("ratio", 1.2)}
SUM_SQUARES = {"sum_squares/openmp/exact/100000000": 1.3,
               "sum_squares/one_thread/exact/10000000": 1.5}


def load(path):
    """Maps a benchmark's name to {counter: median over repetitions}."""
    with open(path, encoding="utf-8") as stream:
        report = json.load(stream)
    runs = {}
    for bench in report["benchmarks"]:
        if bench.get("run_type") != "iteration" or bench.get("error_occurred"):
            continue
        name = bench["run_name"]
        if name.endswith("/real_time"):
            name = name[:-len("/real_time")]
        figures = {k: v for k, v in bench.items()
                   if isinstance(v, (int, float)) and not isinstance(v, bool)}
        runs.setdefault(name, []).append(figures)
    medians = {}
    for name, repetitions in runs.items():
        keys = set().union(*repetitions)
        medians[name] = {k: statistics.median(r[k] for r in repetitions if k in r) for k in keys}
    return report.get("context", {}), medians


def main(argv):
    if len(argv) not in (2, 4):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    context, figures = load(argv[1])
    loads = argv[2:] if len(argv) == 4 else [context.get("load_average_start", "?"), "?"]
    print(f"\nkernel speed, one run: {context.get('date', '?')}, {context.get('num_cpus', '?')} "
          f"CPUs, target {context.get('host_compiler_target', '?')}, vector math "
          f"{context.get('vector_math_library') or 'none'}")
    print(f"load average at the start: {loads[0]}\nload average at the end:   {loads[1]}")

    def get(name, counter):
        return figures.get(name, {}).get(counter)

    def show(value):
        if value is None:
            return "   -  "
        return f"{value:6.2f}" if value >= 0.01 else f"{value:6.0e}"

    print("\none thread, fused / hand loop (same flags)")
    print("  " + " " * 22 + "".join(f"{n:>10}" for n in SIZES))
    for e in EXPRESSIONS:
        print(f"  {e:22}" + "".join(f"{show(get(f'one_thread/{e}/{n}', 'ratio')):>10}"
                                   for n in SIZES))
    for title, counter in [("OpenMP, fused / hand OpenMP loop", "ratio_hand"),
                           ("OpenMP, fused / triad floor of its bytes", "ratio_floor"),
                           ]:
        print(f"\n{title}")
        print("  " + " " * 22 + "".join(f"{n:>10}" for n in SIZES))
        for e in EXPRESSIONS:
            print(f"  {e:22}" + "".join(f"{show(get(f'openmp/{e}/{n}', counter)):>10}"
                                       for n in SIZES))
    for title, prefix in [("OpenMP kernel / one-thread kernel, alternately", ""),
                          ("the same, every core kept busy by 15 spinning threads", "loaded/")]:
        print(f"\n{title}")
        print("  " + " " * 22 + "".join(f"{n:>10}" for n in TEAM_SIZES))
        for e in EXPRESSIONS:
            print(f"  {e:22}" + "".join(
                f"{show(get(f'{prefix}openmp_over_one/{e}/{n}', 'ratio_one')):>10}"
                for n in TEAM_SIZES))
    compile_ratio = get("compile/ten_closures", "ratio")
    print(f"\ncompile and load, 10 closures / empty source: {show(compile_ratio)} "
          f"({show(get('compile/ten_closures', 'ms_kernel'))} ms against "
          f"{show(get('compile/ten_closures', 'ms_floor'))} ms)")
    print("\nbroadcast x .* y + 1, column against row: fused / hand loop, fused / floor")
    for name in sorted(k for k in figures if k.startswith("broadcast/")):
        print(f"  {name:36}{show(get(name, 'ratio')):>10}{show(get(name, 'ratio_floor')):>10}")
    print("\nsum(x .* x): fused / hand loop reading x once (ns an element fused)")
    for name in sorted(k for k in figures if k.startswith("sum_squares/")):
        print(f"  {name:44}{show(get(name, 'ratio')):>10}{show(get(name, 'ns_fused')):>10}")
    print("\nsum(x, 2) of 1000 x 10^4: fused / hand loop over the columns (ns an element fused)")
    for name in sorted(k for k in figures if k.startswith("sum_lines/")):
        print(f"  {name:44}{show(get(name, 'ratio')):>10}{show(get(name, 'ns_fused')):>10}")

    checks = []
    for name, (counter, most) in BROADCAST.items():
        checks.append((f"{name} {counter} <= {most}", get(name, counter), most))
    for name, most in SUM_SQUARES.items():
        checks.append((f"{name} ratio <= {most}", get(name, "ratio"), most))
    n, most = ONE_THREAD
    for e in EXPRESSIONS:
        checks.append((f"one thread {e} at 10^7 <= {most}", get(f"one_thread/{e}/{n}", "ratio"),
                       most))
    for e, most in FLOOR.items():
        checks.append((f"OpenMP {e} at 10^8 / floor <= {most}",
                       get(f"openmp/{e}/100000000", "ratio_floor"), most))
    n, most = OMP_HAND
    for e in EXPRESSIONS:
        checks.append((f"OpenMP {e} at 10^6 / hand OpenMP loop <= {most}",
                       get(f"openmp/{e}/{n}", "ratio_hand"), most))
    for n, most in OMP_OVER_ONE.items():
        for e in EXPRESSIONS:
            checks.append((f"OpenMP / one thread {e} at {n} <= {most}",
                           get(f"openmp_over_one/{e}/{n}", "ratio_one"), most))
    for n in TEAM_SIZES:
        for e in EXPRESSIONS:
            checks.append((f"loaded: OpenMP / one thread {e} at {n} <= {LOADED_OVER_ONE}",
                           get(f"loaded/openmp_over_one/{e}/{n}", "ratio_one"), LOADED_OVER_ONE))
    checks.append((f"compile 10 closures / empty <= {COMPILE}", compile_ratio, COMPILE))
    status = 0
    print("\ntargets")
    for text, value, most in checks:
        if value is None:
            print(f"  absent  {text}")
            status = max(status, 2)
            continue
        ok = value <= most
        print(f"  {'ok    ' if ok else 'MISSED'}  {text}: {value:.2f}")
        if not ok:
            status = max(status, 1)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
