"""Times every ferrowyn workload against NumPy and prints the ratios.

Usage: python3 bench/bench.py [substring ...]   (only the workloads whose names contain one)
Run on demand; the tests never run it. Workloads registered with `fresh_process` each run in a
new interpreter (this script again, with --times NAME), which prints the timings as JSON.
"""

import importlib
import json
import os
import pathlib
import statistics
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.append(str(HERE.parent))  # after PYTHONPATH, so another build folder can win

# These pin NumPy's OpenBLAS to an old, slow kernel on some machines: drop them before it loads.
for name in ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE"):
    os.environ.pop(name, None)

import numpy as np  # noqa: E402

import ferrowyn as fw  # noqa: E402
from harness import WORKLOADS  # noqa: E402


def load_workloads():
    for path in sorted(HERE.glob("workloads_*.py")):
        importlib.import_module(path.stem)


def time_calls(call, number):
    start = time.perf_counter()
    for _ in range(number):
        call()
    return (time.perf_counter() - start) / number


def round_times(w):
    """Seconds per call of each round, ferrowyn's and NumPy's, after one warm-up call each."""
    fw_call, np_call = w.setup(fw, np)
    fw_call(), np_call()  # warm up both sides
    fw_times, np_times = [], []
    for _ in range(w.repeat):
        fw_times.append(time_calls(fw_call, w.number))
        np_times.append(time_calls(np_call, w.number))
    return fw_times, np_times


def round_times_in_fresh_process(w):
    done = subprocess.run([sys.executable, str(HERE / "bench.py"), "--times", w.name],
                          capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"{w.name}: the fresh process failed:\n{done.stderr}")
    times = json.loads(done.stdout)
    return times["ferrowyn"], times["numpy"]


def summaries(w, fw_times, np_times):
    """(label, ferrowyn seconds, NumPy seconds) rows of one workload."""
    rows = [(w.name, statistics.median(fw_times), statistics.median(np_times))]
    if w.first:
        fw_first, np_first = fw_times[: w.first], np_times[: w.first]
        rows.append((f"  first {w.first}: median", statistics.median(fw_first),
                     statistics.median(np_first)))
        rows.append((f"  first {w.first}: slowest", max(fw_first), max(np_first)))
    return rows


def format_time(seconds):
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6)):
        if seconds >= scale:
            return f"{seconds / scale:8.2f} {unit}"
    return f"{seconds / 1e-9:8.1f} ns"


def main(filters):
    load_workloads()
    selected = [w for w in WORKLOADS if not filters or any(f in w.name for f in filters)]
    load = " ".join(f"{x:.2f}" for x in os.getloadavg())
    print(f"load average before the run: {load}")
    print(f"{'workload':52} {'ferrowyn':>12} {'numpy':>12} {'ratio':>7}")
    for w in selected:
        measure = round_times_in_fresh_process if w.fresh_process else round_times
        for label, fw_time, np_time in summaries(w, *measure(w)):
            print(f"{label:52} {format_time(fw_time):>12} {format_time(np_time):>12}"
                  f" {fw_time / np_time:7.2f}", flush=True)


def child(name):
    """Runs the one workload called `name` and prints its round times as JSON."""
    load_workloads()
    (w,) = [w for w in WORKLOADS if w.name == name]
    fw_times, np_times = round_times(w)
    print(json.dumps({"ferrowyn": fw_times, "numpy": np_times}))


if __name__ == "__main__":
    if sys.argv[1:2] == ["--times"]:
        child(sys.argv[2])
    else:
        main(sys.argv[1:])
