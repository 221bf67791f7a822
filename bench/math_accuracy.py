"""Accuracy of the element-wise functions against mpmath, on demand.

For every function of the module and both floating types: at least 10^6 points (random bit
patterns over the whole type, uniform samples over the function's own range and the special
values), each result compared with mpmath's value at 200 bits, the error counted in units in the
last place of the correctly rounded result. Prints a Markdown table of the largest error per
function and type; with --write it replaces the README's section between the markers.

    /usr/bin/python3 bench/math_accuracy.py [--points N] [--workers W] [--write] [names...]
"""

import argparse
import math
import multiprocessing
import pathlib
import random
import re
import struct
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT))

import mpmath  # noqa: E402

import ferrowyn._ferrowyn_nb as fw  # noqa: E402

mpmath.mp.prec = 200
INF = float("inf")
NAN = float("nan")


def _atan2(y, x):
    return mpmath.atan2(y, x)


def _logaddexp(a, b):
    # max + log1p(e^-d) keeps a tiny max that log(e^a + e^b) would lose at 200 bits.
    high, low = max(a, b), min(a, b)
    return high + mpmath.log1p(mpmath.exp(low - high))


# name: (reference, ranges of the uniform samples, arity)
FUNCTIONS = {
    "sqrt": (mpmath.sqrt, [(0.0, 4.0), (0.0, 1e300)], 1),
    "exp": (mpmath.exp, [(-750.0, 710.0), (-1.0, 1.0), (-104.0, 89.0)], 1),
    "expm1": (mpmath.expm1, [(-40.0, 710.0), (-1.0, 1.0), (-1e-5, 1e-5)], 1),
    "log": (mpmath.log, [(0.0, 4.0), (0.5, 2.0), (0.0, 1e300)], 1),
    "log1p": (mpmath.log1p, [(-1.0, 4.0), (-1e-5, 1e-5), (0.0, 1e300)], 1),
    "log2": (lambda x: mpmath.log(x, 2), [(0.0, 4.0), (0.5, 2.0), (0.0, 1e300)], 1),
    "log10": (mpmath.log10, [(0.0, 4.0), (0.5, 2.0), (0.0, 1e300)], 1),
    "sin": (mpmath.sin, [(-10.0, 10.0), (-1e6, 1e6), (-1e300, 1e300)], 1),
    "cos": (mpmath.cos, [(-10.0, 10.0), (-1e6, 1e6), (-1e300, 1e300)], 1),
    "tan": (mpmath.tan, [(-10.0, 10.0), (-1e6, 1e6), (-1e300, 1e300)], 1),
    "asin": (mpmath.asin, [(-1.0, 1.0), (-1e-5, 1e-5)], 1),
    "acos": (mpmath.acos, [(-1.0, 1.0), (0.99, 1.0)], 1),
    "atan": (mpmath.atan, [(-10.0, 10.0), (-1e300, 1e300)], 1),
    "sinh": (mpmath.sinh, [(-720.0, 720.0), (-1.0, 1.0)], 1),
    "cosh": (mpmath.cosh, [(-720.0, 720.0), (-1.0, 1.0)], 1),
    "tanh": (mpmath.tanh, [(-20.0, 20.0), (-1.0, 1.0)], 1),
    "asinh": (mpmath.asinh, [(-10.0, 10.0), (-1e300, 1e300)], 1),
    "acosh": (mpmath.acosh, [(1.0, 10.0), (1.0, 1e300)], 1),
    "atanh": (mpmath.atanh, [(-1.0, 1.0), (-1e-5, 1e-5)], 1),
    "atan2": (_atan2, [(-10.0, 10.0), (-1e300, 1e300)], 2),
    "logaddexp": (_logaddexp, [(-50.0, 50.0), (-800.0, 800.0)], 2),
}
SPECIALS = [0.0, -0.0, INF, -INF, NAN, 1.0, -1.0, 0.5, -0.5, 2.0, 5e-324, 1.4e-45, 1e-310,
            1.7976931348623157e308, 3.4028234663852886e38, math.pi, -math.pi, math.pi / 2, 710.0,
            -745.2, 88.8, -103.9, 1e-8, -1e-8]
TYPES = {"f32": (fw.f32, 24, -149, 127), "f64": (fw.f64, 53, -1074, 1023)}


def to_type(x, dtype):
    """x rounded to the element type (f32 through struct, which rounds to nearest)."""
    if dtype == "f64" or math.isnan(x) or math.isinf(x):
        return x
    try:
        return struct.unpack("f", struct.pack("f", x))[0]
    except OverflowError:
        return math.copysign(INF, x)


def sample(name, dtype, n, seed):
    """n arguments (tuples) of `name` in the type: special values, bit patterns, ranges."""
    _, ranges, arity = FUNCTIONS[name]
    rng = random.Random(f"{name}-{dtype}-{seed}")
    values = [to_type(v, dtype) for v in SPECIALS]
    bits = 32 if dtype == "f32" else 64
    fmt = "f" if dtype == "f32" else "d"
    word = "I" if dtype == "f32" else "Q"
    out = []
    for i in range(n):
        if i < len(values) ** arity and arity == 2:
            out.append((values[i // len(values)], values[i % len(values)]))
            continue
        if i < len(values) and arity == 1:
            out.append((values[i],))
            continue
        args = []
        for _ in range(arity):
            if rng.random() < 0.3:
                x = struct.unpack(fmt, struct.pack(word, rng.getrandbits(bits)))[0]
            else:
                lo, hi = rng.choice(ranges)
                x = to_type(rng.uniform(lo, hi), dtype)
            args.append(x)
        out.append(tuple(args))
    return out


def ulp_error(got, args, name, dtype):
    """Error of `got` in ulps of the correctly rounded result; 0 for matching special values,
    inf for a wrong special value."""
    reference, _, _ = FUNCTIONS[name]
    _, digits, min_exp, max_exp = TYPES[dtype]
    if any(math.isnan(a) or math.isinf(a) for a in args):
        return None
    if name == "atan2" and 0.0 in args:
        return None  # signed zeros, which mpmath has not: the special-value tests check them
    try:
        exact = reference(*[mpmath.mpf(a) for a in args])
    except (ValueError, ZeroDivisionError):
        exact = mpmath.mpf("nan")
    if isinstance(exact, mpmath.mpc):
        exact = mpmath.mpf("nan") if exact.imag != 0 else exact.real
    if mpmath.isnan(exact):
        return 0.0 if math.isnan(got) else INF
    if mpmath.isinf(exact) or abs(exact) >= mpmath.mpf(2) ** (max_exp + 1):
        expected = math.copysign(INF, float(mpmath.sign(exact)))
        if got == expected:
            return 0.0
        if math.isinf(got) or math.isnan(got):
            return INF
        # Overflowed reference against the largest finite result: the distance in top ulps.
        return float(abs(mpmath.mpf(got) - exact) / mpmath.mpf(2) ** (max_exp - digits + 1))
    if math.isnan(got) or math.isinf(got):
        return INF
    if exact == 0:
        return 0.0 if got == 0 else INF
    exponent = max(int(mpmath.floor(mpmath.log(abs(exact), 2))), min_exp + digits - 1)
    ulp = mpmath.mpf(2) ** (exponent - digits + 1)
    return float(abs(mpmath.mpf(got) - exact) / ulp)


def results(name, dtype, points):
    """The module's results for `points`, as Python floats."""
    code = TYPES[dtype][0]
    f = getattr(fw, name)
    columns = list(zip(*points))
    arrays = [fw.array(list(c), dtype=code) for c in columns]
    return f(*arrays).tolist()


def worst(task):
    name, dtype, n, seed = task
    points = sample(name, dtype, n, seed)
    got = results(name, dtype, points)
    top, where = 0.0, None
    for args, y in zip(points, got):
        e = ulp_error(y, args, name, dtype)
        if e is not None and e > top:
            top, where = e, args
    return name, dtype, top, where


def measure(names, n, workers, chunks=8):
    tasks = [(name, dtype, n // chunks, seed) for name in names for dtype in TYPES
             for seed in range(chunks)]
    table = {}
    with multiprocessing.Pool(workers) as pool:
        for name, dtype, top, where in pool.imap_unordered(worst, tasks):
            old = table.get((name, dtype), (0.0, None))
            table[(name, dtype)] = max(old, (top, where), key=lambda t: t[0])
    return table


def markdown(table, names, n):
    lines = [f"Largest error in ulps over {n:,} points per function and type (random bit "
             "patterns, uniform samples of each function's range and the special values), "
             "measured by `bench/math_accuracy.py` against mpmath at 200 bits:", "",
             "| Function | f32 | f64 |", "|---|---|---|"]
    for name in names:
        cells = [f"{table[(name, d)][0]:.3f}" for d in TYPES]
        lines.append(f"| `{name}` | " + " | ".join(cells) + " |")
    return "\n".join(lines)


BEGIN = "<!-- math accuracy table: bench/math_accuracy.py --write -->"
END = "<!-- end of the math accuracy table -->"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("names", nargs="*")
    parser.add_argument("--points", type=int, default=1_000_000)
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--write", action="store_true")
    args = parser.parse_args()
    names = args.names or [n for n in FUNCTIONS if hasattr(fw, n)]
    table = measure(names, args.points, args.workers)
    text = markdown(table, names, args.points)
    print(text)
    for (name, dtype), (top, where) in sorted(table.items()):
        if top > 0.5:
            print(f"{name} {dtype}: {top:.3f} ulp at {where}", file=sys.stderr)
    if args.write:
        readme = ROOT / "README.md"
        old = readme.read_text(encoding="utf-8")
        pattern = re.compile(re.escape(BEGIN) + ".*?" + re.escape(END), re.S)
        readme.write_text(pattern.sub(lambda _: f"{BEGIN}\n{text}\n{END}", old),
                          encoding="utf-8")


if __name__ == "__main__":
    main()
