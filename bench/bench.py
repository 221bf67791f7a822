"""Times every ferrowyn workload against NumPy in one process and prints the ratios.

Usage: python3 bench/bench.py [substring ...]   (only the workloads whose names contain one)
Run on demand; the tests never run it.
"""

import importlib
import os
import pathlib
import statistics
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


def measure(w):
    fw_call, np_call = w.setup(fw, np)
    fw_call(), np_call()  # warm up both sides
    fw_times, np_times = [], []
    for _ in range(w.repeat):
        fw_times.append(time_calls(fw_call, w.number))
        np_times.append(time_calls(np_call, w.number))
    return statistics.median(fw_times), statistics.median(np_times)


def format_time(seconds):
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6)):
        if seconds >= scale:
            return f"{seconds / scale:8.2f} {unit}"
    return f"{seconds / 1e-9:8.1f} ns"


def main(filters):
    load_workloads()
    selected = [w for w in WORKLOADS if not filters or any(f in w.name for f in filters)]
    print(f"{'workload':52} {'ferrowyn':>12} {'numpy':>12} {'ratio':>7}")
    for w in selected:
        fw_time, np_time = measure(w)
        print(f"{w.name:52} {format_time(fw_time):>12} {format_time(np_time):>12}"
              f" {fw_time / np_time:7.2f}", flush=True)


if __name__ == "__main__":
    main(sys.argv[1:])
