"""Times every ferrowyn workload against NumPy and prints the ratios.

Usage: python3 bench/bench.py [substring ...]   (only the workloads whose names contain one)
Run on demand; the tests never run it. Workloads registered with `fresh_process` each run in a
new interpreter (this script again, with --times NAME), which prints the timings as JSON.
bench/report.py runs the same measurements and writes them up as bench/REPORT.md.
"""

import importlib
import json
import os
import pathlib
import statistics
import subprocess
import sys
import time
from dataclasses import dataclass

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.append(str(HERE.parent))  # after PYTHONPATH, so another build folder can win

# These pin NumPy's OpenBLAS to an old, slow kernel on some machines: drop them before it loads.
for name in ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE"):
    os.environ.pop(name, None)

import numpy as np  # noqa: E402

import ferrowyn as fw  # noqa: E402
import machine  # noqa: E402
from harness import WORKLOADS  # noqa: E402


@dataclass
class Row:
    """One line of the results: seconds per call of each side."""

    label: str
    ferrowyn: float
    baseline: float

    @property
    def ratio(self):
        """ferrowyn's time over the baseline's: below 1 ferrowyn is faster."""
        return self.ferrowyn / self.baseline


def load_workloads(filters=()):
    """Every registered workload whose name contains one of `filters` (all of them without)."""
    for path in sorted(HERE.glob("workloads_*.py")):
        importlib.import_module(path.stem)
    return [w for w in WORKLOADS if not filters or any(f in w.name for f in filters)]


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
    """Rows of one workload: the medians of all rounds, then those of the first rounds."""
    rows = [Row(w.name, statistics.median(fw_times), statistics.median(np_times))]
    if w.first:
        fw_first, np_first = fw_times[: w.first], np_times[: w.first]
        rows.append(Row(f"  first {w.first}: median", statistics.median(fw_first),
                        statistics.median(np_first)))
        rows.append(Row(f"  first {w.first}: slowest", max(fw_first), max(np_first)))
    return rows


def measure(w):
    """The rows of workload `w`, in a fresh interpreter when it asks for one."""
    times = round_times_in_fresh_process(w) if w.fresh_process else round_times(w)
    return summaries(w, *times)


def gflops(w, seconds):
    """Rate of one call of `w` that took `seconds`, in 10^9 floating-point operations a second."""
    return w.flops / seconds / 1e9


def format_time(seconds):
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6)):
        if seconds >= scale:
            return f"{seconds / scale:8.2f} {unit}"
    return f"{seconds / 1e-9:8.1f} ns"


def run(workloads):
    """Measures `workloads` in order, printing each row as it comes; answers [(workload, rows)]."""
    print(f"{'workload':52} {'ferrowyn':>12} {'baseline':>12} {'ratio':>7}")
    results = []
    for w in workloads:
        rows = measure(w)
        for row in rows:
            print(f"{row.label:52} {format_time(row.ferrowyn):>12} "
                  f"{format_time(row.baseline):>12} {row.ratio:7.2f}", flush=True)
        results.append((w, rows))
    return results


def print_rates(results):
    rated = [(w, rows[0]) for w, rows in results if w.flops]
    if not rated:
        return
    print(f"\n{'GEMM workload':52} {'ferrowyn GFLOP/s':>17} {'numpy GFLOP/s':>14}")
    for w, row in rated:
        print(f"{w.name:52} {gflops(w, row.ferrowyn):17.1f} {gflops(w, row.baseline):14.1f}")


def main(filters):
    workloads = load_workloads(filters)
    print(f"# CPU: {machine.cpu_model()}, {os.cpu_count()} logical processors; ferrowyn GEMM: "
          f"{machine.describe_gemm()}")
    print(f"# NumPy {np.__version__} on {machine.blas_library()}")
    print(f"load average before the run: {machine.load_average()}")
    print("ratio = ferrowyn time / baseline (NumPy or SciPy) time: below 1 ferrowyn is faster")
    print_rates(run(workloads))
    print(f"load average after the run: {machine.load_average()}")


def child(name):
    """Runs the one workload called `name` and prints its round times as JSON."""
    (w,) = [w for w in load_workloads() if w.name == name]
    fw_times, np_times = round_times(w)
    print(json.dumps({"ferrowyn": fw_times, "numpy": np_times}))


if __name__ == "__main__":
    if sys.argv[1:2] == ["--times"]:
        child(sys.argv[2])
    else:
        main(sys.argv[1:])
