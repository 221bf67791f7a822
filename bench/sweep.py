"""Size sweep of everyday operations against NumPy, each point in a fresh interpreter and again in
one long process: element-wise operations and functions, reductions, conversions and sorting from
10^3 to 10^7 elements of f32 and f64, with results dropped at once and kept alive across the next
call, and 2-D images.

Usage: /usr/bin/python3 bench/sweep.py [--fresh-only | --long-only] [substring ...]
Only the points whose names contain one of the substrings run. In a fresh process the C heap and
the block cache start empty, which is what a short script sees; in the long process the points
run one after another, as in bench.py. Run on demand; the tests never run it.
"""

import argparse
import json
import subprocess
import sys

import bench  # first: it drops the OpenBLAS pins before NumPy loads
import machine
from harness import Workload

SIZES = [1_000, 10_000, 100_000, 300_000, 1_000_000, 10_000_000]
DTYPES = ["f32", "f64"]
IMAGE = (1000, 1000)
CALL_SECONDS = 2e-3  # each round times about this long, whatever the size
ELEMENT_SECONDS = 1e-9  # rough cost of one element of one call, to size the rounds
REPEAT = 15


def dtypes(fw, np, name):
    return getattr(fw, name), {"f32": np.float32, "f64": np.float64}[name]


def operands(np, shape, np_dtype, seed=0):
    return np.random.default_rng(seed).standard_normal(shape).astype(np_dtype)


def kept(call):
    """`call` whose result stays alive until the next call has made its own."""
    last = [None]

    def run():
        last[0] = call()

    return run


def add(fw, np, shape, name):
    _, nd = dtypes(fw, np, name)
    x, y = operands(np, shape, nd), operands(np, shape, nd, seed=1)
    a, b = fw.array(x), fw.array(y)
    return (lambda: a + b), (lambda: x + y)


def scale_kept(fw, np, shape, name):
    ft, nd = dtypes(fw, np, name)
    x = operands(np, shape, nd)
    a = fw.array(x)
    if name == "f64":
        return kept(lambda: a * 2.0), kept(lambda: x * 2.0)
    # A Python float is an f64 operand here and would make an f64 result, unlike NumPy's f32 one:
    # both sides multiply by a one-element f32 array instead.
    two, two_np = fw.full(1, 2.0, dtype=ft), np.full(1, 2.0, dtype=nd)
    return kept(lambda: a * two), kept(lambda: x * two_np)


def total(fw, np, shape, name):
    _, nd = dtypes(fw, np, name)
    x = operands(np, shape, nd)
    a = fw.array(x)
    return a.sum, x.sum


def astype(fw, np, shape, name):
    other = "f64" if name == "f32" else "f32"
    _, nd = dtypes(fw, np, name)
    ft, nt = dtypes(fw, np, other)
    x = operands(np, shape, nd)
    a = fw.array(x)
    return (lambda: a.astype(ft)), (lambda: x.astype(nt))


def from_numpy(fw, np, shape, name):
    _, nd = dtypes(fw, np, name)
    x = operands(np, shape, nd)
    return (lambda: fw.asarray(x)), (lambda: np.array(x))  # both copy


def to_numpy(fw, np, shape, name):
    _, nd = dtypes(fw, np, name)
    x = operands(np, shape, nd)
    a = fw.array(x)
    return (lambda: np.array(a)), (lambda: np.array(x))  # both copy


def function(fw_name, np_name):
    """The element-wise function (or sort) of that name on each side."""

    def make(fw, np, shape, name):
        _, nd = dtypes(fw, np, name)
        x = operands(np, shape, nd)
        a, f, g = fw.array(x), getattr(fw, fw_name), getattr(np, np_name)
        return (lambda: f(a)), (lambda: g(x))

    return make


OPERATIONS = [("a + b", add), ("r = a * 2 kept", scale_kept), ("a.sum()", total),
              ("astype", astype), ("asarray(NumPy)", from_numpy), ("np.array(Array)", to_numpy),
              ("exp(a)", function("exp", "exp")), ("sin(a)", function("sin", "sin")),
              ("sort(a)", function("sort", "sort"))]


def number_for(elements):
    return max(1, int(CALL_SECONDS / (elements * ELEMENT_SECONDS)))


def points():
    """Every point of the sweep as a harness Workload (not registered with bench.py's list)."""
    shapes = [(n, f"{n:.0e}".replace("+0", "")) for n in SIZES] + [(IMAGE, "(1000, 1000)")]
    result = []
    for shape, label in shapes:
        elements = shape if isinstance(shape, int) else shape[0] * shape[1]
        for dtype in DTYPES:
            if shape == IMAGE and dtype != "f32":
                continue
            for op_name, make in OPERATIONS:
                result.append(Workload(
                    f"{op_name}, {label} {dtype}",
                    lambda fw, np, make=make, shape=shape, dtype=dtype: make(fw, np, shape, dtype),
                    repeat=REPEAT, number=number_for(elements)))
    return result


def fresh_times(w):
    done = subprocess.run([sys.executable, __file__, "--times", w.name],
                          capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"{w.name}: the fresh process failed:\n{done.stderr}")
    times = json.loads(done.stdout)
    return times["ferrowyn"], times["numpy"]


def row_line(label, row):
    return (f"{label:40} {bench.format_time(row.ferrowyn):>12} "
            f"{bench.format_time(row.baseline):>12} {row.ratio:7.2f}")


def main(args):
    selected = [w for w in points() if not args.filters or any(f in w.name for f in args.filters)]
    modes = [m for m, skip in (("fresh", args.long_only), ("long", args.fresh_only)) if not skip]
    print(f"# CPU: {machine.cpu_model()}; NumPy {bench.np.__version__}")
    print(f"load average before the run: {machine.load_average()}")
    print("ratio = ferrowyn time / NumPy time: below 1 ferrowyn is faster")
    for mode in modes:
        print(f"\n{mode + ' process':40} {'ferrowyn':>12} {'numpy':>12} {'ratio':>7}")
        for w in selected:
            times = fresh_times(w) if mode == "fresh" else bench.round_times(w)
            (row,) = bench.summaries(w, *times)
            print(row_line(w.name, row), flush=True)
    print(f"load average after the run: {machine.load_average()}")


def child(name):
    """Runs the one point called `name` and prints its round times as JSON."""
    (w,) = [w for w in points() if w.name == name]
    fw_times, np_times = bench.round_times(w)
    print(json.dumps({"ferrowyn": fw_times, "numpy": np_times}))


if __name__ == "__main__":
    if sys.argv[1:2] == ["--times"]:
        child(sys.argv[2])
    else:
        parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
        group = parser.add_mutually_exclusive_group()
        group.add_argument("--fresh-only", action="store_true")
        group.add_argument("--long-only", action="store_true")
        parser.add_argument("filters", nargs="*")
        main(parser.parse_args())
