"""The element-wise functions: accuracy against mpmath, the special values of the array API
standard, the same bits on every forced path, element-type rules, layouts and bad input."""

import importlib.util
import json
import math
import pathlib
import random
import struct
import subprocess
import sys
import textwrap

import pytest

import ferrowyn as fw
from checks import package_env

ROOT = pathlib.Path(__file__).resolve().parents[2]
UNARY = ["sqrt", "exp", "expm1", "log", "log1p", "log2", "log10", "sin", "cos", "tan", "asin",
         "acos", "atan", "sinh", "cosh", "tanh", "asinh", "acosh", "atanh"]
ROUNDING = ["floor", "ceil", "trunc", "round"]
PREDICATES = ["isnan", "isinf", "isfinite"]
BINARY = ["atan2", "logaddexp"]
ALL = UNARY + ROUNDING + ["sign", "square"] + PREDICATES + BINARY
INF, NAN = float("inf"), float("nan")


def bits(x, dtype="f64"):
    return struct.pack("f" if dtype == "f32" else "d", x)


def same(got, expected):
    """Equal values, NaN matching NaN and zeros matching in sign."""
    if isinstance(expected, float) and math.isnan(expected):
        return isinstance(got, float) and math.isnan(got)
    return got == expected and (not isinstance(expected, float) or
                                math.copysign(1, got) == math.copysign(1, expected))


# ------------------------------------------------------------------------------------------------
# Accuracy
# ------------------------------------------------------------------------------------------------

def accuracy_module():
    pytest.importorskip("mpmath")
    spec = importlib.util.spec_from_file_location("math_accuracy", ROOT / "bench" / "math_accuracy.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.mark.parametrize("dtype", ["f32", "f64"])
@pytest.mark.parametrize("name", UNARY + BINARY)
def test_within_one_ulp_of_mpmath(name, dtype):
    accuracy = accuracy_module()
    _, _, top, where = accuracy.worst((name, dtype, 3000, 0))
    assert top <= 1.0, (top, where)


@pytest.mark.parametrize("dtype", ["f32", "f64"])
@pytest.mark.parametrize("name, reference", [
    ("floor", math.floor), ("ceil", math.ceil), ("trunc", math.trunc), ("round", round)])
def test_rounding_is_exact(name, reference, dtype):
    rng = random.Random(name)
    xs = [rng.uniform(-1e6, 1e6) * 2.0 ** rng.randint(-30, 30) for _ in range(4000)]
    xs += [k / 2 for k in range(-20, 21)] + [2.0 ** 52 + 1, 2.0 ** 23 + 0.5, -(2.0 ** 53)]
    a = fw.array(xs, dtype=getattr(fw, dtype))
    for x, y in zip(a.tolist(), getattr(fw, name)(a).tolist()):
        assert y == float(reference(x)), (x, y)


@pytest.mark.parametrize("dtype", ["f32", "f64"])
def test_sqrt_is_correctly_rounded(dtype):
    # The exact square of a result bracket: y*y <= x < (y + ulp)^2 around the nearest value.
    from fractions import Fraction
    rng = random.Random(5)
    xs = [rng.uniform(0, 10) * 2.0 ** rng.randint(-100, 100) for _ in range(3000)]
    a = fw.array(xs, dtype=getattr(fw, dtype))
    step = 2.0 ** -23 if dtype == "f32" else 2.0 ** -52
    for x, y in zip(a.tolist(), fw.sqrt(a).tolist()):
        ulp = Fraction(2.0 ** math.frexp(y)[1] * step / 2)
        low, high = (Fraction(y) - ulp / 2) ** 2, (Fraction(y) + ulp / 2) ** 2
        assert low <= Fraction(x) <= high, (x, y)


# ------------------------------------------------------------------------------------------------
# Special values (the array API standard's special cases, C99 Annex F)
# ------------------------------------------------------------------------------------------------

SPECIAL = [
    ("sqrt", -0.0, -0.0), ("sqrt", INF, INF), ("sqrt", -1.0, NAN), ("sqrt", -INF, NAN),
    ("sqrt", NAN, NAN), ("sqrt", 0.0, 0.0),
    ("floor", -0.0, -0.0), ("floor", -0.5, -1.0), ("floor", 0.5, 0.0), ("floor", -INF, -INF),
    ("floor", NAN, NAN), ("ceil", -0.5, -0.0), ("ceil", -0.0, -0.0), ("ceil", 0.2, 1.0),
    ("ceil", INF, INF), ("trunc", -0.7, -0.0), ("trunc", 1.7, 1.0), ("trunc", -INF, -INF),
    ("round", 0.5, 0.0), ("round", 1.5, 2.0), ("round", 2.5, 2.0), ("round", -0.5, -0.0),
    ("round", -2.5, -2.0), ("round", NAN, NAN), ("round", INF, INF),
    ("sign", -0.0, 0.0), ("sign", -3.0, -1.0), ("sign", 1e-40, 1.0), ("sign", NAN, NAN),
    ("sign", -INF, -1.0), ("square", -3.0, 9.0), ("square", NAN, NAN), ("square", -INF, INF),
    ("isnan", NAN, True), ("isnan", INF, False), ("isinf", -INF, True), ("isinf", NAN, False),
    ("isfinite", 3e38, True), ("isfinite", NAN, False), ("isfinite", -INF, False),
    ("exp", -INF, 0.0), ("exp", INF, INF), ("exp", 0.0, 1.0), ("exp", -0.0, 1.0),
    ("exp", NAN, NAN), ("expm1", -0.0, -0.0), ("expm1", -INF, -1.0), ("expm1", INF, INF),
    ("log", 0.0, -INF), ("log", -0.0, -INF), ("log", -1.0, NAN), ("log", 1.0, 0.0),
    ("log", INF, INF), ("log1p", -1.0, -INF), ("log1p", -0.0, -0.0), ("log1p", -2.0, NAN),
    ("log2", 0.0, -INF), ("log2", 1.0, 0.0), ("log10", 0.0, -INF), ("log10", 1.0, 0.0),
    ("sin", -0.0, -0.0), ("sin", INF, NAN), ("cos", INF, NAN), ("cos", 0.0, 1.0),
    ("tan", -0.0, -0.0), ("tan", -INF, NAN), ("asin", 2.0, NAN), ("asin", -0.0, -0.0),
    ("acos", 1.0, 0.0), ("acos", 2.0, NAN), ("atan", INF, math.pi / 2), ("atan", -0.0, -0.0),
    ("sinh", -0.0, -0.0), ("sinh", -INF, -INF), ("cosh", -INF, INF), ("cosh", -0.0, 1.0),
    ("tanh", INF, 1.0), ("tanh", -INF, -1.0), ("tanh", -0.0, -0.0), ("asinh", -INF, -INF),
    ("asinh", -0.0, -0.0), ("acosh", 1.0, 0.0), ("acosh", 0.5, NAN), ("acosh", INF, INF),
    ("atanh", 1.0, INF), ("atanh", -1.0, -INF), ("atanh", 2.0, NAN), ("atanh", -0.0, -0.0),
]
BINARY_SPECIAL = [
    ("atan2", 0.0, -0.0, math.pi), ("atan2", -0.0, -0.0, -math.pi), ("atan2", 0.0, 0.0, 0.0),
    ("atan2", -0.0, 0.0, -0.0), ("atan2", 1.0, -INF, math.pi), ("atan2", INF, INF, math.pi / 4),
    ("atan2", -INF, -INF, -3 * math.pi / 4), ("atan2", NAN, 1.0, NAN), ("atan2", 1.0, 0.0,
                                                                          math.pi / 2),
    ("logaddexp", -INF, -INF, -INF), ("logaddexp", INF, 1.0, INF), ("logaddexp", NAN, 1.0, NAN),
    ("logaddexp", 0.0, 0.0, math.log(2.0)),
]


@pytest.mark.parametrize("dtype", ["f32", "f64"])
@pytest.mark.parametrize("name, x, expected", SPECIAL)
def test_special_values(name, x, expected, dtype):
    got = getattr(fw, name)(fw.array([x], dtype=getattr(fw, dtype))).tolist()[0]
    if isinstance(expected, float) and dtype == "f32":
        expected = struct.unpack("f", struct.pack("f", expected))[0]
    assert same(got, expected), (got, expected)


@pytest.mark.parametrize("dtype", ["f32", "f64"])
@pytest.mark.parametrize("name, x1, x2, expected", BINARY_SPECIAL)
def test_binary_special_values(name, x1, x2, expected, dtype):
    code = getattr(fw, dtype)
    got = getattr(fw, name)(fw.array([x1], dtype=code), fw.array([x2], dtype=code)).tolist()[0]
    if dtype == "f32":
        expected = struct.unpack("f", struct.pack("f", expected))[0]
    assert same(got, expected), (got, expected)


# ------------------------------------------------------------------------------------------------
# The same bits on every path
# ------------------------------------------------------------------------------------------------

PATHS_SCRIPT = textwrap.dedent(
    """
    import hashlib, json, random, struct, sys
    import ferrowyn as fw
    from ferrowyn import _ferrowyn_nb as nb

    NAN = float("nan")
    rng = random.Random(11)
    specials = [0.0, -0.0, 5e-324, float("inf"), float("-inf"), float("nan"), 1.0, -1.0]
    flat = []
    for i in range(600_003):
        r = rng.random()
        if r < 0.02:
            flat.append(rng.choice(specials))
        elif r < 0.2:
            flat.append(struct.unpack("d", struct.pack("Q", rng.getrandbits(64)))[0])
        else:
            flat.append(rng.uniform(-1, 1) * 2.0 ** rng.randint(-30, 12))
    out = {}
    for dtype in (fw.f32, fw.f64):
        x = fw.array(flat, dtype=dtype)
        y = fw.array(flat[::-1], dtype=dtype)
        for name in json.loads(sys.argv[1]):
            f = getattr(nb, name)
            r = f(x, y) if name in ("atan2", "logaddexp") else f(x)
            if r.dtype == dtype:
                # Two NaN arguments give one of their NaNs, which the compiler may pick either
                # way: NaN results count as one value.
                r = fw.array([NAN if v != v else v for v in r.tolist()], dtype=dtype)
            out[f"{name} {dtype}"] = hashlib.sha256(memoryview(r)).hexdigest()
    print(json.dumps(out))
    """
)


def run_paths(backend, threads):
    done = subprocess.run([sys.executable, "-P", "-c", PATHS_SCRIPT, json.dumps(ALL)],
                          env=package_env(FWN_GEMM_BACKEND=backend, FWN_NUM_THREADS=threads),
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def test_every_path_and_thread_count_gives_the_same_bits():
    reference = run_paths("scalar", "1")
    for backend, threads in [("avx2", "2"), ("avx512", "2"), ("avx512", "1")]:
        assert run_paths(backend, threads) == reference, backend


# ------------------------------------------------------------------------------------------------
# Element types, shapes, layouts and arguments
# ------------------------------------------------------------------------------------------------

@pytest.mark.parametrize("name", ALL)
@pytest.mark.parametrize("dtype", ["f32", "f64", "i32", "i64", "bool"])
def test_element_type_rules(name, dtype):
    code = getattr(fw, dtype)
    values = [True, False, True] if dtype == "bool" else [1, 0, 1]
    args = [fw.array(values, dtype=code)] * (2 if name in BINARY else 1)
    result = getattr(fw, name)(*args).dtype
    if name in PREDICATES:
        assert result == fw.bool
    elif name in ROUNDING + ["sign", "square"] or dtype in ("f32", "f64"):
        assert result == code
    else:
        assert result == fw.f64


@pytest.mark.parametrize("name, x, expected", [
    ("floor", [3, -4], [3, -4]), ("sign", [-7, 0, 9], [-1, 0, 1]),
    ("square", [-3, 2 ** 31 - 1], [9, 1]), ("isnan", [1, 2], [False, False]),
    ("isfinite", [1], [True]), ("sign", [True, False], [True, False]),
])
def test_integers_in_their_type(name, x, expected):
    dtype = fw.bool if isinstance(x[0], bool) else fw.i32
    assert getattr(fw, name)(fw.array(x, dtype=dtype)).tolist() == expected


@pytest.mark.parametrize("name", [n for n in ALL if n not in BINARY])
def test_shapes_layouts_and_python_input(name):
    f = getattr(fw, name)
    base = fw.array([[1.5, -2.25, 4.0], [0.5, 9.0, -0.0]])
    expected = [repr(f(fw.array([v])).tolist()[0]) for v in base.T.ravel().tolist()]
    assert [repr(v) for v in f(base.T).ravel().tolist()] == expected
    assert f(base[:, ::2]).shape == (2, 2)
    assert f(fw.zeros((0, 3))).shape == (0, 3)
    zero_d = f(fw.asarray(2.0))
    assert zero_d.shape == () and repr(zero_d.tolist()) == repr(f(fw.array([2.0])).tolist()[0])
    assert repr(f([[1.5, -2.25]]).tolist()) == repr(f(fw.array([[1.5, -2.25]])).tolist())
    assert f(2.5).shape == ()


def test_result_is_new_and_the_argument_unchanged():
    a = fw.array([1.0, 4.0])
    r = fw.sqrt(a)
    r[0] = 7.0
    assert a.tolist() == [1.0, 4.0]


@pytest.mark.parametrize("name", ALL)
@pytest.mark.parametrize("bad, exc, message", [
    ("text", TypeError, "expected a sequence, buffer, or ferrowyn Array"),
    (object(), TypeError, "expected a sequence, buffer, or ferrowyn Array"),
    ([[1.0], [2.0, 3.0]], ValueError, "ragged nested sequence"),
])
def test_bad_input(name, bad, exc, message):
    args = [bad] * (2 if name in BINARY else 1)
    with pytest.raises(exc) as caught:
        getattr(fw, name)(*args)
    assert str(caught.value) == message


def test_signature_and_docstring():
    assert fw.sqrt.__doc__.splitlines()[0] == (
        "sqrt(x: ferrowyn._ferrowyn_nb.Array | int | float | list[Any] | tuple[Any, ...]) -> "
        "ferrowyn._ferrowyn_nb.Array")


def test_large_input_matches_the_small_one():
    # A result split over the worker pool has each element's value whatever the split.
    values = [(-1) ** k * k / 7 for k in range(700_001)]
    big = fw.array(values)
    for name in ROUNDING + ["sign", "sqrt"]:
        head = getattr(fw, name)(fw.array(values[:1000])).tolist()
        tail = getattr(fw, name)(fw.array(values[-1000:])).tolist()
        whole = getattr(fw, name)(big).tolist()
        assert [bits(v) for v in whole[:1000] + whole[-1000:]] == [bits(v) for v in head + tail]
