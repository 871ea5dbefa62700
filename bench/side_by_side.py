#!/usr/bin/env python3
"""Runs two builds of one benchmark program in turns and prints each figure's
best (the minimum of a cost, the maximum of a rate) and median side by side,
so that both builds see the same load.

    side_by_side.py BEFORE AFTER [--filter REGEX] [--rounds N] [--min-time S]

The first round also counts system calls (QMTR_BENCH_SYSCALLS); the others
run without the count, which only the data-file benchmark knows.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys

# Key, label, whether more is better (the best of the runs is then the largest).
FIGURES = [("us/rec", "CPU us per record", False), ("items_per_second", "records per CPU second", True),
           ("cpu_ms", "CPU ms (median of a run)", False), ("floor_ms", "floor CPU ms", False),
           ("x floor", "x floor", False)]


# The floor a figure is set against, taken from the same run of the same program.
FLOOR_OF = {"BM_Add": "BM_FloorAdd/10000", "BM_ReadById": "BM_FloorRead"}


def run(program, bench_filter, min_time, count):
    env = dict(os.environ)
    env.pop("QMTR_BENCH_SYSCALLS", None)
    if not count:
        env["QMTR_BENCH_SYSCALLS"] = "0"
    out = subprocess.run(
        [program, "--benchmark_filter=" + bench_filter, "--benchmark_format=json",
         "--benchmark_min_time=" + str(min_time)],
        env=env, check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    return {b["name"]: b for b in json.loads(out)["benchmarks"] if b.get("run_type") == "iteration"}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("--filter", default=".")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--min-time", type=float, default=0.5)
    args = parser.parse_args()

    runs = {"before": [], "after": []}
    for round_number in range(args.rounds):
        for side, program in (("before", args.before), ("after", args.after)):
            runs[side].append(run(program, args.filter, args.min_time, round_number == 0))
            print(f"round {round_number + 1} {side} done", file=sys.stderr)

    names = list(runs["after"][0].keys())
    for name in names:
        print(name)
        syscalls = [runs[side][0].get(name, {}).get("syscalls/rec") for side in ("before", "after")]
        print(f"  {'system calls per record':28s} {syscalls[0]!s:>24s} {syscalls[1]!s:>24s}")
        for key, label, more in FIGURES:
            cells = []
            for side in ("before", "after"):
                values = [r[name][key] for r in runs[side] if name in r and key in r[name]]
                if not values:
                    cells.append("-")
                    continue
                best = max(values) if more else min(values)
                cells.append(f"{best:.4g} / {statistics.median(values):.4g}")
            print(f"  {label + ' (best / median)':28s} {cells[0]:>24s} {cells[1]:>24s}")
        floor = FLOOR_OF.get(name.split("/")[0])
        if floor:
            cells = []
            for side in ("before", "after"):
                ratios = [r[name]["us/rec"] * r[floor]["items_per_second"] / 1e6 for r in runs[side]
                          if name in r and floor in r and "us/rec" in r[name]]
                cells.append(f"{min(ratios):.3g} / {statistics.median(ratios):.3g}" if ratios else "-")
            print(f"  {'x ' + floor + ' (best / median)':28s} {cells[0]:>24s} {cells[1]:>24s}")


if __name__ == "__main__":
    main()
