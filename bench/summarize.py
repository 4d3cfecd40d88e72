#!/usr/bin/env python3
"""Prints the per-closure figures of one run of gpucompiler_bench and checks the targets.

usage: summarize.py RESULTS.json

RESULTS.json is the --benchmark_out file of one run. The benchmarks, shapes and sizes are those
the run holds (names <what>/<shape>/<closures>), in the order the run registered them. With
repetitions, each figure is the median of the repetitions. Exits with 1 when a target is missed,
2 when a figure it needs is absent.
"""

import json
import statistics
import sys

SMALL, LARGE = 1000, 1000000

# (benchmarks whose name starts with this, closures, most floor_ratio): each benchmark's time over
# the floor timed beside it (assembly: a walk of the same nodes; writing: numbering sweep + copy).
FLOOR_TARGETS = [
    ("assemble_", LARGE, 1.3),
    ("assemble_", SMALL, 2.5),
    ("write_", LARGE, 2.0),
    ("write_", SMALL, 4.0),
]
# (benchmark, shape, closures, counter, most): peak bytes per closure of a chain built and
# assembled.
MEMORY_TARGETS = [("memory", "chain", LARGE, "peak_bytes", 320)]

MEMORY_COUNTERS = [
    ("tree_bytes", "tree"), ("function_bytes", "function"), ("assembly_peak_bytes", "asm peak"),
    ("held_bytes", "held"), ("peak_bytes", "peak"), ("tree_requested_bytes", "tree asked"),
    ("function_requested_bytes", "fn asked"), ("tree_allocations", "tree alloc"),
    ("function_allocations", "fn alloc"),
]


def ordered(items):
    """The distinct items in the order first seen."""
    return list(dict.fromkeys(items))


def load(path):
    """The run's context, its benchmark names, shapes and sizes in order, and a map of
    (what, shape, size) to {counter: median over repetitions}."""
    with open(path, encoding="utf-8") as stream:
        report = json.load(stream)
    runs = {}
    for bench in report["benchmarks"]:
        if bench.get("run_type") != "iteration" or bench.get("error_occurred"):
            continue
        what, shape, size = bench["run_name"].split("/")[:3]
        runs.setdefault((what, shape, int(size)), []).append(bench)
    # Random interleaving mixes the order of the runs; the family index keeps that of registration.
    keys = sorted(runs, key=lambda key: runs[key][0].get("family_index", 0))
    whats = ordered(key[0] for key in keys)
    shapes = ordered(key[1] for key in keys)
    sizes = sorted({key[2] for key in keys})
    figures = {}
    for key, repetitions in runs.items():
        names = {name for run in repetitions for name in run
                 if isinstance(run[name], (int, float)) and not isinstance(run[name], bool)}
        figures[key] = {name: statistics.median(run[name] for run in repetitions if name in run)
                        for name in names}
    return report.get("context", {}), whats, shapes, sizes, figures


def cell(value, scale=1.0, digits=1):
    return "-" if value is None else f"{value * scale:.{digits}f}"


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    context, whats, shapes, sizes, figures = load(argv[1])

    def figure(what, shape, size, counter):
        return figures.get((what, shape, size), {}).get(counter)

    def has(what, counter):
        return any(counter in figures.get((what, shape, size), {})
                   for shape in shapes for size in sizes)

    timed = [what for what in whats if has(what, "closure_time")]
    floored = [what for what in whats if has(what, "floor_ratio")]
    measured = [what for what in whats if has(what, "peak_bytes")]

    print(f"\ngpucompiler benchmarks, one run: {context.get('date', '?')}, "
          f"{context.get('num_cpus', '?')} CPUs, load average "
          f"{', '.join(f'{x:.2f}' for x in context.get('load_avg', []))}")

    trend = SMALL in sizes and LARGE in sizes
    print("\nTime per closure, ns (thread CPU time)"
          + (f"; last column: the time per closure at {LARGE} over that at {SMALL}" if trend else ""))
    print(f"{'':6} {'':16}" + "".join(f"{size:>10}" for size in sizes)
          + (f"{'large/small':>12}" if trend else ""))
    for shape in shapes:
        for what in timed:
            times = [figure(what, shape, size, "closure_time") for size in sizes]
            row = f"{shape:6} {what:16}" + "".join(f"{cell(t, 1e9):>10}" for t in times)
            if trend:
                small = figure(what, shape, SMALL, "closure_time")
                large = figure(what, shape, LARGE, "closure_time")
                row += f"{cell(large / small if small and large else None, digits=2):>12}"
            print(row)

    print("\nRatio to the floor (assembly: a walk of the same nodes; writing: the numbering sweep "
          "plus a copy of the text)")
    print(f"{'':6} {'':16}" + "".join(f"{size:>10}" for size in sizes))
    for shape in shapes:
        for what in floored:
            ratios = [figure(what, shape, size, "floor_ratio") for size in sizes]
            print(f"{shape:6} {what:16}" + "".join(f"{cell(r, digits=2):>10}" for r in ratios))

    print("\nFloor parts, ns per closure (floor = assembly's walk, sweep and copy = writing's), "
          "and text bytes per closure")
    parts = [("floor_time", 1e9), ("sweep_time", 1e9), ("copy_time", 1e9), ("text_bytes", 1.0)]
    print(f"{'':6} {'':16}{'':>10}" + "".join(f"{size:>10}" for size in sizes))
    for shape in shapes:
        for what in floored:
            for counter, scale in parts:
                if not has(what, counter):
                    continue
                values = [figure(what, shape, size, counter) for size in sizes]
                print(f"{shape:6} {what:16}{counter.split('_')[0]:>10}"
                      + "".join(f"{cell(v, scale):>10}" for v in values))

    print("\nBytes per closure (usable size of each block; tree = built tree, function = one-root "
          "SimpleFunction,\nasm peak = most held by the assembly beyond the tree, held = tree and "
          "function, peak = most held from the\nfirst build on; asked = sizes requested while "
          "building and while assembling, temporaries included; alloc = allocations)")
    print(f"{'':6} {'closures':>9}" + "".join(f"{label:>11}" for _, label in MEMORY_COUNTERS))
    for what in measured:
        for shape in shapes:
            for size in sizes:
                row = [figure(what, shape, size, name) for name, _ in MEMORY_COUNTERS]
                print(f"{shape:6} {size:>9}" + "".join(f"{cell(v, digits=1):>11}" for v in row))

    checks = []
    for prefix, size, limit in FLOOR_TARGETS:
        for shape in shapes:
            for what in floored:
                if what.startswith(prefix):
                    checks.append((f"{what} {shape} at {size}: time / floor",
                                   figure(what, shape, size, "floor_ratio"), limit))
    for what, shape, size, counter, limit in MEMORY_TARGETS:
        checks.append((f"{what} {shape} at {size}: {counter} per closure",
                       figure(what, shape, size, counter), limit))

    print("\nTargets")
    missed = absent = 0
    for label, value, limit in checks:
        if value is None:
            verdict = "ABSENT"
            absent += 1
        elif value <= limit:
            verdict = "ok"
        else:
            verdict = "MISSED"
            missed += 1
        print(f"  {label:52} {cell(value, digits=2):>8} <= {limit:<6g} {verdict}")
    met = len(checks) - missed - absent
    print(f"\n{met} of {len(checks)} targets met"
          + (f", {missed} missed" if missed else "") + (f", {absent} absent" if absent else ""))
    if absent:
        return 2
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
