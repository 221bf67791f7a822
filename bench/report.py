"""Runs every benchmark workload and writes the speed report: bench/REPORT.md and bench/ratios.png.

Usage: /usr/bin/python3 bench/report.py [--output-dir DIR] [substring ...]
With substrings only the workloads whose names contain one run, and the report says so; with
--output-dir the two files go there instead of bench/. The module is imported as bench.py does it
(PYTHONPATH first, then this checkout). Run on demand; the tests never run it.
"""

import argparse
import datetime
import math
import os
import pathlib
import platform
import sys
import time

import bench  # first: it drops the OpenBLAS pins before NumPy loads
import machine
from harness import NOTES, WORKLOADS

# Debian's python3-matplotlib; Agg draws to a file without a display.
import matplotlib  # noqa: E402

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib import patches, ticker  # noqa: E402

RATIO_READING = ("ratio = ferrowyn's time / the baseline's time (NumPy or SciPy, per call): "
                 "below 1.0 ferrowyn is faster, above 1.0 it is slower")
FASTER_COLOUR, SLOWER_COLOUR = "#2b7bba", "#e08a2c"
# 1-minute load per logical processor above which the report warns that others shared the machine.
BUSY_LOAD_PER_PROCESSOR = 0.3
BAR_HEIGHT_INCHES = 0.26  # per workload: room for one 9-point label line and a gap


def scipy_version():
    try:
        import scipy
    except ImportError:
        return "not installed (the sparse workloads need it)"
    return scipy.__version__


def cpu_count_text():
    usable = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    cores = machine.cpuinfo_field("cpu cores")
    text = f"{os.cpu_count()} logical processors, {usable} usable by this process"
    return text + (f"; {cores} cores per package in /proc/cpuinfo" if cores else "")


def load_remark(load_before):
    """How far other programs competed for the processors, judged by the 1-minute load average
    before the run (the run itself adds about one)."""
    per_processor = load_before[0] / os.cpu_count()
    if per_processor < BUSY_LOAD_PER_PROCESSOR:
        return "The machine was otherwise nearly idle when the run began (see the load averages)."
    return (f"Other programs competed for the processors during the run (a 1-minute load average "
            f"of {per_processor:.1f} per logical processor before it began), so single figures "
            "can be off by tens of percent, most of all for multithreaded code on either side; "
            "rerun `/usr/bin/python3 bench/report.py` on a quiet machine for firmer numbers.")


def machine_table(started, load_before, load_after, seconds):
    rows = [
        ("Date", started.isoformat(timespec="seconds")),
        ("CPU", machine.cpu_model()),
        ("Processors", cpu_count_text()),
        ("Load average (1, 5, 15 min) before", machine.load_average(load_before)),
        ("Load average (1, 5, 15 min) after", machine.load_average(load_after)),
        ("Run time", f"{seconds / 60:.1f} min"),
        ("OS", platform.platform()),
        ("Python", f"{platform.python_version()} ({sys.executable})"),
        ("NumPy", f"{bench.np.__version__} on {machine.blas_library()}"),
        ("SciPy", scipy_version()),
        ("ferrowyn", f"{bench.fw.__version__} ({pathlib.Path(bench.fw.__file__).parent})"),
        ("ferrowyn GEMM", machine.describe_gemm()),
        ("ferrowyn worker pool", f"{os.cpu_count()} threads, one per logical processor, for "
                                 "large reductions and products"),
    ]
    lines = ["| | |", "|---|---|"]
    lines += [f"| {key} | {value} |" for key, value in rows]
    return lines


def results_table(results):
    lines = [
        "| Workload | Baseline | ferrowyn | Baseline time | Ratio | Rounds × calls |",
        "|---|---|---:|---:|---:|---:|",
    ]
    for w, rows in results:
        for i, row in enumerate(rows):
            label = row.label if i == 0 else f"↳ {row.label.strip()}"
            label = label.replace("|", "\\|")  # a workload such as `m | n` inside a table cell
            shape = f"{w.repeat} × {w.number}" if i == 0 else ""
            lines.append(f"| {label} | {w.baseline if i == 0 else ''} | "
                         f"{bench.format_time(row.ferrowyn).strip()} | "
                         f"{bench.format_time(row.baseline).strip()} | {row.ratio:.2f} | {shape} |")
    return lines


def rates_table(results):
    rated = [(w, rows[0]) for w, rows in results if w.flops]
    if not rated:
        return []
    lines = [
        "## GEMM throughput",
        "",
        "GFLOP/s = 2·m·n·k floating-point operations per product (times the batch count) / the "
        "median time of one call, for each side. The last column is ferrowyn's rate as a share "
        "of NumPy's (above 100 % ferrowyn is faster).",
        "",
        "| Workload | Operations per call | ferrowyn GFLOP/s | NumPy GFLOP/s | ferrowyn / NumPy |",
        "|---|---:|---:|---:|---:|",
    ]
    for w, row in rated:
        ours, theirs = bench.gflops(w, row.ferrowyn), bench.gflops(w, row.baseline)
        lines.append(f"| {w.name} | {w.flops:.3g} | {ours:.1f} | {theirs:.1f} | "
                     f"{100 * ours / theirs:.0f} % |")
    return lines + [""]


def summary(results):
    main = [(w, rows[0]) for w, rows in results]
    geometric = math.exp(sum(math.log(row.ratio) for _, row in main) / len(main))
    faster = sum(row.ratio < 1 for _, row in main)
    best = min(main, key=lambda item: item[1].ratio)
    worst = max(main, key=lambda item: item[1].ratio)
    return [
        f"- {len(main)} workloads: ferrowyn is faster in {faster}, slower in {len(main) - faster}.",
        f"- Geometric mean of the ratios: {geometric:.2f}.",
        f"- Lowest ratio: {best[1].ratio:.2f} ({best[0].name}); highest: {worst[1].ratio:.2f} "
        f"({worst[0].name}).",
    ]


def write_markdown(path, results, machine_lines, load_before, filters, total):
    selection = (f"{len(results)} of {total} workloads, those whose names contain "
                 + ", ".join(f'"{f}"' for f in filters) if filters else f"all {total} workloads")
    lines = [
        "# ferrowyn speed report",
        "",
        f"Written by `bench/report.py` ({selection}). Each workload times one ferrowyn call "
        "against the NumPy or SciPy call that does the same work: after one warm-up call of each "
        "side, every round times a number of calls of each side in turn, and the table gives the "
        "median over the rounds of the time per call. Workloads that need a process of their own "
        "(the memory ones) run in a fresh interpreter; rows marked ↳ are their first rounds only.",
        "",
        load_remark(load_before),
        "",
        "## Machine",
        "",
        *machine_lines,
        "",
        "## Summary",
        "",
        f"**{RATIO_READING}.**",
        "",
        *summary(results),
        "",
        "## All workloads",
        "",
        *results_table(results),
        "",
        *rates_table(results),
        "## Chart",
        "",
        "Bars run from 1.0 to each workload's ratio on a log scale, so that twice as fast and "
        "twice as slow are equally long; ↳ rows are not drawn.",
        "",
        "![ferrowyn time / NumPy or SciPy time per workload](ratios.png)",
        "",
    ]
    if NOTES:
        lines += ["## Notes from the workloads", "", *[f"- {n}" for n in NOTES], ""]
    path.write_text("\n".join(lines))


def draw_chart(path, results):
    """Horizontal bars from 1.0 to each ratio on a log axis, in the order of the table."""
    labels = [w.name + (f"  [{w.baseline}]" if w.baseline != "NumPy" else "") for w, _ in results]
    ratios = [rows[0].ratio for _, rows in results]
    span = max(abs(math.log10(r)) for r in ratios) + 0.25
    fig, ax = plt.subplots(figsize=(11, BAR_HEIGHT_INCHES * len(ratios) + 1.6))
    ypos = range(len(ratios))
    colours = [FASTER_COLOUR if r < 1 else SLOWER_COLOUR for r in ratios]
    ax.barh(ypos, [r - 1 for r in ratios], left=1, color=colours, height=0.7)
    ax.set_xscale("log")
    ax.set_xlim(10**-span, 10**span)
    ax.axvline(1.0, color="black", linewidth=1)
    for y, r in zip(ypos, ratios):
        ax.text(r * (1.04 if r >= 1 else 1 / 1.04), y, f"{r:.2f}", va="center",
                ha="left" if r >= 1 else "right", fontsize=8)
    ax.set_yticks(list(ypos), labels, fontsize=9)
    ax.set_ylim(len(ratios) - 0.5, -0.5)  # first workload on top, no empty band at either end
    ax.xaxis.set_major_formatter(ticker.FuncFormatter(lambda x, _: f"{x:g}"))
    ax.set_xlabel("ferrowyn time / baseline time (log scale): below 1 ferrowyn is faster")
    ax.set_title("ferrowyn against NumPy (or SciPy, in brackets): time ratio per workload")
    ax.grid(axis="x", which="major", linestyle=":", linewidth=0.6)
    ax.legend(handles=[patches.Patch(color=FASTER_COLOUR, label="ferrowyn faster"),
                       patches.Patch(color=SLOWER_COLOUR, label="ferrowyn slower")],
              loc="lower right", fontsize=9)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


def main():
    parser = argparse.ArgumentParser(description="Runs the benchmark and writes the speed report.")
    parser.add_argument("--output-dir", type=pathlib.Path, default=bench.HERE)
    parser.add_argument("filters", nargs="*", help="run only workloads whose names contain one")
    args = parser.parse_args()
    workloads = bench.load_workloads(args.filters)
    if not workloads:
        sys.exit("no workload matches " + ", ".join(args.filters))
    started = datetime.datetime.now().astimezone()
    load_before, clock = os.getloadavg(), time.perf_counter()
    print(f"load average before the run: {machine.load_average(load_before)}\n{RATIO_READING}")
    results = bench.run(workloads)
    seconds, load_after = time.perf_counter() - clock, os.getloadavg()
    print(f"load average after the run: {machine.load_average(load_after)}")
    args.output_dir.mkdir(parents=True, exist_ok=True)
    machine_lines = machine_table(started, load_before, load_after, seconds)
    write_markdown(args.output_dir / "REPORT.md", results, machine_lines, load_before,
                   args.filters, len(WORKLOADS))
    draw_chart(args.output_dir / "ratios.png", results)
    print(f"wrote {args.output_dir / 'REPORT.md'} and {args.output_dir / 'ratios.png'}")


if __name__ == "__main__":
    main()
