#!/usr/bin/env python3
"""Prints the figures of one run of gpucompiler_tiered_bench and checks the targets.

usage: summarize_tiered.py RESULTS.json

RESULTS.json is the --benchmark_out file of one run. With repetitions, each figure is the median
of the repetitions. Exits with 1 when a target is missed, 2 when a figure it needs is absent.
"""

import sys

from summarize_kernel_cache import load

FIRST_RESULT_MS = 2.0     # ms_tiered at 10^4 elements, at most
NEW_PROCESS_MS = 0.5      # the same in a fresh process with an empty cache directory, at most
SOONER = 50.0             # compiled / tiered to the first result at 10^4, at least
CHEAP_RATIO = 1.5         # interpreted / compiled at 10^6, cheap expressions, at most
OTHER_RATIO = 2.0         # the same for the others
EXPRESSIONS = [("ExpTimesPlus", "exp(x) .* y + 2, double"),
               ("Complex", "x .* y + 1.5, complex double"),
               ("Chain20", "20 cheap operations on 3 doubles"),
               ("Int32", "(x .* y + w) - 7, int32"),
               ("Mixed", "single x .* double y + 1.5")]


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    context, figures = load(argv[1])

    def figure(name, key):
        return figures.get(name, {}).get(key)

    print(f"\ntiered kernel benchmarks, one run: {context.get('date', '?')}, "
          f"{context.get('num_cpus', '?')} CPUs, load average "
          f"{', '.join(f'{x:.2f}' for x in context.get('load_avg', []))}")

    targets = []  # (label, value, limit, the value at most the limit)

    def text(value, form):
        return "-" if value is None else form.format(value)

    print("\nfirst result of a new 10-closure expression (wall clock)")
    print(f"  {'elements':10}{'tiered':>12}{'compiled':>12}{'sooner':>10}")
    for n in (10000, 1000000):
        name = f"BM_FirstResult/{n}/iterations:5"
        print(f"  {n:<10}{text(figure(name, 'ms_tiered'), '{:.3f} ms'):>12}"
              f"{text(figure(name, 'ms_compiled'), '{:.1f} ms'):>12}"
              f"{text(figure(name, 'sooner'), '{:.0f}x'):>10}")
    fresh = "first_result/new_process/iterations:20"
    fresh_ms = figure(fresh, "real_time")
    fresh_ms = None if fresh_ms is None else fresh_ms * 1e3
    print(f"  {'10000':<10}{text(fresh_ms, '{:.3f} ms'):>12}  in a fresh process, empty cache "
          f"directory (making the cache {text(figure(fresh, 'us_new_cache'), '{:.0f} us')} "
          f"before it, the whole process {text(figure(fresh, 'process_time'), '{:.4f} s')})")
    targets.append(("first result at 10^4 in a fresh process, ms", fresh_ms, NEW_PROCESS_MS, True))
    first = "BM_FirstResult/10000/iterations:5"
    targets.append(("first result at 10^4, ms", figure(first, "ms_tiered"), FIRST_RESULT_MS, True))
    targets.append(("compiled / tiered to a first result at 10^4", figure(first, "sooner"), SOONER,
                    False))

    print("\ninterpreted / compiled one-thread kernel (thread processor time, ns per element)")
    for n in (1000000, 10000000):
        print(f"  {n} elements")
        for key, label in EXPRESSIONS:
            name = f"BM_Throughput{key}/{n}"
            ratio = figure(name, "ratio")
            print(f"    {label:34}{text(figure(name, 'ns_interpreted'), '{:.2f}'):>8}"
                  f"{text(figure(name, 'ns_compiled'), '{:.2f}'):>8}{text(ratio, '{:.2f}'):>8}")
            if n == 1000000:
                limit = CHEAP_RATIO if figure(name, "cheap") else OTHER_RATIO
                targets.append((f"{label} at 10^6", ratio, limit, True))

    print("\nKernelCache::tiered without a run, against writeKernel alone (us)")
    for closures in (10, 1000):
        name = f"BM_TieredCall/{closures}"
        print(f"  {closures:>5} closures: tiered {text(figure(name, 'us_tiered'), '{:.1f}')}, "
              f"writeKernel {text(figure(name, 'us_writeKernel'), '{:.1f}')}, "
              f"the probe and the plan {text(figure(name, 'us_probe_and_plan'), '{:.1f}')}")

    print("\ntargets")
    status = 0
    for label, value, limit, at_most in targets:
        if value is None:
            print(f"  {label:46} figure missing")
            status = max(status, 2)
            continue
        ok = value <= limit if at_most else value >= limit
        status = status if ok else max(status, 1)
        print(f"  {label:46} {value:8.2f}  target {'<=' if at_most else '>='} {limit:<5} "
              f"{'ok' if ok else 'MISSED'}")
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
