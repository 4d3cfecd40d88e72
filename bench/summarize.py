#!/usr/bin/env python3
"""Prints the per-closure figures of one run of gpucompiler_bench and checks the targets.

usage: summarize.py RESULTS.json

RESULTS.json is the --benchmark_out file of one run. With repetitions, each figure is the median
of the repetitions. Exits with 1 when a target is missed, 2 when a figure it needs is absent.
"""

import json
import statistics
import sys

SIZES = [10, 1000, 10000, 100000, 1000000]
SHAPES = ["chain", "tree", "dag"]
TIMED = ["build", "assemble_one", "assemble_many", "assemble_shared",
         "write_cuda", "write_cpp", "write_korvex"]
WRITERS = ["write_cuda", "write_cpp", "write_korvex"]

LINEAR_LIMIT = 2.0        # time per closure at 10^6 over that at 10^3
LINEAR_CHECKED = ["assemble_one", "assemble_many"] + WRITERS
FLOOR_LIMIT = 1.5         # getAsString at 10^4 over its floor
FLOOR_SIZE = 10000
BYTES_LIMIT = 320         # peak bytes per closure of a chain of 10^6, built and assembled
BYTES_SIZE = 1000000


def load(path):
    """Maps (what, shape, size) to {counter: median over repetitions}."""
    with open(path, encoding="utf-8") as stream:
        report = json.load(stream)
    runs = {}
    for bench in report["benchmarks"]:
        if bench.get("run_type") != "iteration" or bench.get("error_occurred"):
            continue
        what, shape, size = bench["run_name"].split("/")[:3]
        runs.setdefault((what, shape, int(size)), []).append(bench)
    figures = {}
    for key, repetitions in runs.items():
        names = {name for run in repetitions for name in run
                 if isinstance(run[name], (int, float)) and not isinstance(run[name], bool)}
        figures[key] = {name: statistics.median(run[name] for run in repetitions if name in run)
                        for name in names}
    return report.get("context", {}), figures


def cell(value, scale=1.0, digits=1):
    return "-" if value is None else f"{value * scale:.{digits}f}"


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    context, figures = load(argv[1])

    def figure(what, shape, size, counter):
        return figures.get((what, shape, size), {}).get(counter)

    print(f"\ngpucompiler benchmarks, one run: {context.get('date', '?')}, "
          f"{context.get('num_cpus', '?')} CPUs, load average "
          f"{', '.join(f'{x:.2f}' for x in context.get('load_avg', []))}")

    print("\nTime per closure, ns (thread CPU time)")
    header = f"{'':6} {'':14}" + "".join(f"{size:>10}" for size in SIZES) + f"{'1e6/1e3':>10}"
    print(header)
    for shape in SHAPES:
        for what in TIMED:
            times = [figure(what, shape, size, "closure_time") for size in SIZES]
            ratio = (times[4] / times[1]) if times[1] and times[4] else None
            print(f"{shape:6} {what:14}" + "".join(f"{cell(t, 1e9):>10}" for t in times)
                  + f"{cell(ratio, digits=2):>10}")

    walk = [figure("walk_floor", "tree", size, "closure_time") for size in SIZES]
    ratio = walk[4] / walk[1] if walk[1] and walk[4] else None
    print(f"{'tree':6} {'walk_floor':14}" + "".join(f"{cell(t, 1e9):>10}" for t in walk)
          + f"{cell(ratio, digits=2):>10}")
    print("(walk_floor: the tree's closures read depth-first and nothing collected)")

    print(f"\ngetAsString at {FLOOR_SIZE} closures: ratio to the floor (numbering + copy) and to "
          "the copy alone; floor parts in ns per closure")
    print(f"{'':6} {'':14}{'floor':>10}{'copy':>10}{'number':>10}{'copy':>10}{'text B':>10}")
    for shape in SHAPES:
        for what in WRITERS:
            row = [figure(what, shape, FLOOR_SIZE, name)
                   for name in ("floor_ratio", "copy_ratio", "number_time", "copy_time",
                                "text_bytes")]
            print(f"{shape:6} {what:14}{cell(row[0], digits=2):>10}{cell(row[1], digits=1):>10}"
                  f"{cell(row[2], 1e9):>10}{cell(row[3], 1e9):>10}{cell(row[4]):>10}")

    print("\nBytes per closure (usable size of each block; tree = built tree, function = one-root "
          "SimpleFunction,\nasm peak = most held by the assembly beyond the tree, held = tree and "
          "function, peak = most held from the\nfirst build on; asked = sizes requested while "
          "building and while assembling, temporaries included; alloc = allocations)")
    memory = ["tree_bytes", "function_bytes", "assembly_peak_bytes", "held_bytes", "peak_bytes",
              "tree_requested_bytes", "function_requested_bytes", "tree_allocations",
              "function_allocations"]
    labels = ["tree", "function", "asm peak", "held", "peak", "tree asked", "fn asked",
              "tree alloc", "fn alloc"]
    print(f"{'':6} {'closures':>9}" + "".join(f"{label:>11}" for label in labels))
    for shape in SHAPES:
        for size in SIZES:
            row = [figure("memory", shape, size, name) for name in memory]
            print(f"{shape:6} {size:>9}" + "".join(f"{cell(value, digits=1):>11}" for value in row))

    checks = []
    for shape in SHAPES:
        for what in LINEAR_CHECKED:
            small = figure(what, shape, 1000, "closure_time")
            large = figure(what, shape, 1000000, "closure_time")
            ratio = large / small if small and large else None
            checks.append((f"linear cost, {shape} {what}: 1e6 / 1e3 per closure", ratio,
                           LINEAR_LIMIT))
    for shape in SHAPES:
        for what in WRITERS:
            checks.append((f"writing, {shape} {what}: getAsString / floor at 1e4",
                           figure(what, shape, FLOOR_SIZE, "floor_ratio"), FLOOR_LIMIT))
    checks.append((f"memory, chain of 1e6: peak bytes per closure",
                   figure("memory", "chain", BYTES_SIZE, "peak_bytes"), BYTES_LIMIT))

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
        print(f"  {label:62} {cell(value, digits=2):>8} <= {limit:<6g} {verdict}")
    met = len(checks) - missed - absent
    print(f"\n{met} of {len(checks)} targets met"
          + (f", {missed} missed" if missed else "") + (f", {absent} absent" if absent else ""))
    if absent:
        return 2
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
