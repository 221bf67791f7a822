"""The reductions sum, min, max, mean, all, any and count of Array, whole and along an axis."""

import math
import threading
import warnings

import pytest

import ferrowyn as fw
from checks import NP_NAMES, dt, f32, flat, nest, np_oracle, run_script

DTYPES = ["bool", "i32", "i64", "f32", "f64"]
WORKERS = fw.get_num_threads()  # the pool's size
PARALLEL_THRESHOLD = 100_000


def wrap(x, name):
    """Python int x wrapped to the two's complement range of an integer dtype."""
    bits = 32 if name == "i32" else 64
    x &= (1 << bits) - 1
    return x - (1 << bits) if x >> (bits - 1) else x


# --- whole-array reductions ------------------------------------------------------------------------


def serial_sum(values, name):
    if name in ("i32", "i64"):
        return wrap(sum(values), name)
    acc = 0.0
    for x in values:
        acc = f32(acc + x) if name == "f32" else acc + x
    return acc


def first_extreme(values, is_min):
    """Running min or max that a NaN never replaces and never leaves."""
    r = values[0]
    for x in values[1:]:
        if (x < r) if is_min else (r < x):
            r = x
    return r


def chunked(values, name, reduction):
    """Whole-array reduction in the pool's order: one chunk per worker, combined in chunk order;
    min and max follow the serial loop whatever the chunks."""
    n = len(values)
    if reduction in ("min", "max"):
        return first_extreme(values, reduction == "min")
    if n < PARALLEL_THRESHOLD:
        parts = [values]
    else:
        chunk = -(-n // WORKERS)
        parts = [values[c:c + chunk] for c in range(0, n, chunk)]
    total = serial_sum([serial_sum(p, name) for p in parts], name)
    return float(total) / float(n) if reduction == "mean" else total


def same_value(x, y):
    return x == y or (math.isnan(x) and math.isnan(y))


SMALL_VALUES = {
    "i32": [3, -7, 2147483647, 1, 12],
    "i64": [2**62, 2**62, 2**62, -5, 9],
    "f32": [f32(0.1), f32(-2.5), f32(1e7), f32(3.3), f32(1e-3)],
    "f64": [0.1, -2.5, 1e16, 3.3, 1e-3],
}


@pytest.mark.parametrize("name", ["i32", "i64", "f32", "f64"])
@pytest.mark.parametrize("reduction", ["sum", "min", "max", "mean"])
def test_small_numeric_reductions(name, reduction):
    values = SMALL_VALUES[name]
    a = fw.array(values, dtype=dt(name))
    r = getattr(a, reduction)()
    assert r == chunked(values, name, reduction)
    integer_result = name in ("i32", "i64") and reduction != "mean"
    assert type(r) is (int if integer_result else float)
    assert a.tolist() == values


@pytest.mark.parametrize("name", ["i32", "i64", "f32", "f64"])
def test_small_numeric_reductions_match_numpy(name):
    np = np_oracle()
    values = [[1, 5, -3], [8, 2, 7]]
    for reduction in ("sum", "min", "max", "mean"):
        r = getattr(fw.array(values, dtype=dt(name)), reduction)()
        expected = getattr(np.array(values, dtype=NP_NAMES[name]), reduction)()
        assert r == pytest.approx(expected, rel=1e-6 if reduction == "mean" else 0), reduction


@pytest.mark.parametrize("values, count, all_true, any_true", [
    ([True, False], 1, False, True), ([True, True, True], 3, True, True),
    ([False, False], 0, False, False), ([[True, False], [True, True]], 3, False, True),
])
def test_bool_reductions(values, count, all_true, any_true):
    a = fw.array(values)
    n = len(flat(values))
    assert a.sum() == count and type(a.sum()) is int
    assert a.min() is all_true
    assert a.max() is any_true
    assert a.mean() == count / n and type(a.mean()) is float


def test_bool_reductions_read_any_nonzero_byte_as_true():
    a = fw.array([False, False, False])
    memoryview(a).cast("B")[1] = 7
    assert (a.sum(), a.min(), a.max(), a.mean()) == (1, False, True, 1 / 3)


def test_integer_sum_wraps_and_mean_follows():
    a = fw.array([2147483647, 1], dtype=fw.i32)
    assert a.sum() == -2147483648
    assert a.mean() == -1073741824.0
    assert fw.array([1, 2]).mean() == 1.5


@pytest.mark.parametrize("name", ["f32", "f64"])
def test_nan_in_min_and_max(name):
    first = fw.array([math.nan, 1.0, 2.0], dtype=dt(name))
    assert math.isnan(first.min()) and math.isnan(first.max())
    later = fw.array([1.0, math.nan, 0.0], dtype=dt(name))
    assert (later.min(), later.max()) == (0.0, 1.0)
    assert math.isnan(later.sum()) and math.isnan(later.mean())


def f32_values(n, seed):
    """n float32 values in [-1, 3) from a fixed linear congruential sequence."""
    out, state = [], seed
    for _ in range(n):
        state = (state * 6364136223846793005 + 1442695040888963407) % 2**64
        out.append(f32((state >> 11) / 2**53 * 4.0 - 1.0))
    return out


@pytest.mark.parametrize("n", [PARALLEL_THRESHOLD - 1, PARALLEL_THRESHOLD, 100_003, 262_147])
def test_f32_sum_matches_chunked_order_bit_for_bit(n):
    values = f32_values(n, seed=n)
    a = fw.array(values, dtype=fw.f32)
    expected = chunked(values, "f32", "sum")
    assert a.sum() == expected
    assert a.mean() == expected / n


@pytest.mark.parametrize("n", [PARALLEL_THRESHOLD - 1, PARALLEL_THRESHOLD])
def test_f32_sum_of_ones_is_exact(n):
    assert fw.ones(n, dtype=fw.f32).sum() == float(n)


def large_values(name, n):
    if name == "i32":
        return [(i * 2654435761) % 2**31 - 2**30 for i in range(n)]
    if name == "i64":
        return [(i * 11400714819323198485) % 2**64 - 2**63 for i in range(n)]
    values = f32_values(n, seed=7)
    return values if name == "f32" else [x * 1.000000001 for x in values]


@pytest.mark.parametrize("name", ["i32", "i64", "f32", "f64"])
def test_large_reductions_match_chunked_order(name):
    n = 150_001
    values = large_values(name, n)
    a = fw.array(values, dtype=dt(name))
    for reduction in ("sum", "min", "max", "mean"):
        assert getattr(a, reduction)() == chunked(values, name, reduction), reduction


@pytest.mark.parametrize("name", ["i32", "i64", "f32", "f64"])
def test_large_reductions_match_numpy(name):
    np = np_oracle()
    values = large_values(name, 120_000)
    x = np.array(values, dtype=NP_NAMES[name])
    a = fw.array(x)
    assert a.min() == x.min() and a.max() == x.max()
    if name in ("i32", "i64"):
        assert a.sum() == x.sum(dtype=x.dtype)  # wraps like ours
    else:
        assert a.sum() == pytest.approx(float(x.sum(dtype=np.float64)), rel=1e-5)


def test_large_nan_rules_per_chunk():
    n = 200_000
    values = [float(i % 1000) for i in range(n)]
    chunk = -(-n // WORKERS)
    values[chunk % n] = math.nan  # first element of the second chunk (with one worker: the first)
    values[5] = math.nan
    a = fw.array(values)
    assert same_value(a.min(), chunked(values, "f64", "min"))
    assert same_value(a.max(), chunked(values, "f64", "max"))
    values[0] = math.nan
    a = fw.array(values)
    assert math.isnan(a.min()) and math.isnan(a.max())


def test_large_bool_reductions():
    n = 300_001
    values = [i % 3 == 0 for i in range(n)]
    a = fw.array(values)
    count = sum(values)
    assert (a.sum(), a.min(), a.max(), a.mean()) == (count, False, True, count / n)


# --- axis reductions -------------------------------------------------------------------------------


def axis_lines(values, shape, axis):
    """The lines along `axis` in row-major order of the remaining axes, and the result shape."""
    strides = [math.prod(shape[k + 1:]) for k in range(len(shape))]
    rest = [k for k in range(len(shape)) if k != axis]
    out_shape = tuple(shape[k] for k in rest) or (1,)
    lines = []
    for q in range(math.prod(shape[k] for k in rest)):
        base = 0
        for k in reversed(rest):
            base += (q % shape[k]) * strides[k]
            q //= shape[k]
        lines.append([values[base + i * strides[axis]] for i in range(shape[axis])])
    return lines, out_shape


def axis_expected(values, shape, axis, name, reduction):
    lines, out_shape = axis_lines(values, shape, axis)
    if name == "bool":
        fold = {"sum": sum, "min": all, "max": any,
                "mean": lambda line: sum(line) / len(line)}[reduction]
        return nest([fold(line) for line in lines], out_shape), out_shape
    if reduction in ("min", "max"):
        out = [first_extreme(line, reduction == "min") for line in lines]
    else:
        out = [serial_sum(line, name) for line in lines]
        if reduction == "mean":
            out = [float(s) / len(line) for s, line in zip(out, lines)]
    return nest(out, out_shape), out_shape


def axis_values(name, count):
    if name == "bool":
        return [i % 3 == 1 or i % 7 == 0 for i in range(count)]
    if name in ("i32", "i64"):
        big = 2**30 if name == "i32" else 2**62
        return [big + i * 7 if i % 2 else -i * 3 for i in range(count)]
    return [f32(0.1 * i - 1.3 * (i % 4)) for i in range(count)]


@pytest.mark.parametrize("name", DTYPES)
@pytest.mark.parametrize("shape, axis", [
    ((5,), 0), ((5,), -1), ((2, 3), 0), ((2, 3), 1), ((2, 3), -2), ((2, 3, 4), 0), ((2, 3, 4), 1),
    ((2, 3, 4), 2), ((2, 3, 4), -1), ((3, 1, 2), 1), ((1, 4), 0),
])
def test_axis_reductions(name, shape, axis):
    values = axis_values(name, math.prod(shape))
    a = fw.array(nest(values, shape), dtype=dt(name))
    for reduction in ("sum", "min", "max", "mean"):
        expected, out_shape = axis_expected(values, shape, axis % len(shape), name, reduction)
        r = getattr(a, reduction)(axis)
        assert r.shape == out_shape
        assert r.dtype is (fw.f64 if reduction == "mean" else
                           fw.i64 if (name, reduction) == ("bool", "sum") else dt(name))
        assert r.tolist() == expected, reduction
        assert getattr(a, reduction)(axis=axis).tolist() == expected
    assert a.tolist() == nest(values, shape)


@pytest.mark.parametrize("name", ["i32", "i64", "f64"])
@pytest.mark.parametrize("axis", [0, 1, 2, -1])
def test_axis_reductions_match_numpy(name, axis):
    np = np_oracle()
    x = np.arange(-30, 30, dtype=NP_NAMES[name]).reshape(3, 4, 5) * 3 % 17
    for reduction in ("sum", "min", "max", "mean"):
        r = getattr(fw.array(x), reduction)(axis)
        expected = getattr(x, reduction)(axis=axis)
        assert r.shape == expected.shape
        assert flat(r.tolist()) == pytest.approx(expected.ravel().tolist(), rel=1e-12), reduction


def test_axis_reduction_edge_cases():
    a = fw.array([[1, 2, 3], [4, 5, 6]], dtype=fw.i32)
    assert a.sum(0).tolist() == [5, 7, 9] and a.sum(1).tolist() == [6, 15]
    assert a.max(0).tolist() == [4, 5, 6] and a.min(1).tolist() == [1, 4]
    assert a.mean(1).tolist() == [2.0, 5.0] and a.mean(1).dtype is fw.f64
    b = fw.array([[True, False], [False, False]])
    assert b.sum(1).tolist() == [1, 0] and b.sum(1).dtype is fw.i64
    assert b.min(1).tolist() == [False, False] and b.max(1).tolist() == [True, False]
    assert b.mean(1).tolist() == [0.5, 0.0]
    assert fw.array([[2147483647], [1]], dtype=fw.i32).sum(0).tolist() == [-2147483648]
    c = fw.array([[math.nan, 1.0], [2.0, math.nan]])
    assert math.isnan(c.min(0).tolist()[0]) and c.min(0).tolist()[1] == 1.0
    assert c.max(1).tolist()[1] == 2.0


@pytest.mark.parametrize("reduction", ["sum", "min", "max", "mean"])
@pytest.mark.parametrize("shape, axis", [((2, 3), 2), ((2, 3), -3), ((4,), 1), ((4,), -2),
                                         ((2, 2, 2), 3), ((2, 2, 2), 2**62), ((2,), -(2**62))])
def test_axis_out_of_bounds(reduction, shape, axis):
    a = fw.zeros(shape)
    with pytest.raises(ValueError) as exc:
        getattr(a, reduction)(axis)
    assert str(exc.value) == f"axis {axis} is out of bounds for array of dimension {len(shape)}"


@pytest.mark.parametrize("reduction", ["sum", "min", "max", "mean"])
def test_axis_of_zero_dimensional_array(reduction):
    a = fw.array([5.0]).reshape(())
    assert getattr(a, reduction)() == 5.0 and getattr(a, reduction)(()) == 5.0
    with pytest.raises(ValueError) as exc:
        getattr(a, reduction)(0)
    assert str(exc.value) == "axis 0 is out of bounds for array of dimension 0"


@pytest.mark.parametrize("axis", [1.0, 2**64, -(2**63) - 1, [0], (0, 1.0)])
def test_axis_must_be_an_int_or_a_tuple_of_ints(axis):
    with pytest.raises(TypeError) as exc:
        fw.zeros((2, 2)).sum(axis)
    assert str(exc.value) == "axis must be None, an int or a tuple of ints"


# --- axis sets, keepdims and NumPy's functions ------------------------------------------------------

ALL_REDUCTIONS = ["sum", "prod", "min", "max", "mean", "std", "var", "any", "all"]
AXES = [None, 0, -1, (0,), (1, 2), (0, 2), (2, 0), (0, 1, 2), (-1, 0), ()]


@pytest.mark.parametrize("name", DTYPES)
@pytest.mark.parametrize("reduction", ALL_REDUCTIONS)
def test_axis_sets_match_numpy(name, reduction):
    np = np_oracle()
    x = (np.arange(-12, 12).reshape(2, 3, 4) * 5 % 7).astype(NP_NAMES[name])
    a = fw.array(x.tolist(), dtype=dt(name))
    for axis in AXES:
        for keepdims in (False, True):
            r = getattr(a, reduction)(axis=axis, keepdims=keepdims)
            expected = getattr(x, reduction)(axis=axis, keepdims=keepdims)
            if axis in (None, (0, 1, 2)) and not keepdims:
                assert not isinstance(r, fw.Array)
                assert r == pytest.approx(expected.item(), rel=1e-6), (axis, keepdims)
                continue
            assert r.shape == expected.shape, (axis, keepdims)
            assert flat(r.tolist()) == pytest.approx(expected.ravel().tolist(), rel=1e-6), axis
    assert a.tolist() == x.tolist()


def test_reduction_element_types():
    b = fw.array([[True, False], [True, True]])
    i = fw.array([[1, 2], [3, 4]], dtype=fw.i32)
    f = fw.array([[1.0, 2.0], [3.0, 4.0]], dtype=fw.f32)
    cases = [(b.sum((0, 1), keepdims=True), fw.i64), (b.prod(0), fw.i64), (i.prod(0), fw.i32),
             (i.mean((0, 1), keepdims=True), fw.f64), (f.var(0), fw.f64), (i.std(1), fw.f64),
             (i.any(0), fw.bool), (f.all(1), fw.bool), (f.argmin(0), fw.i64),
             (i.cumsum(0), fw.i32), (b.cumsum(), fw.i64), (f.cumprod(1), fw.f32)]
    for r, dtype in cases:
        assert r.dtype is dtype


def test_axis_tuple_sums_in_row_major_order_of_the_reduced_axes():
    # Each result element adds its elements in row-major order of the reduced axes (0, 2).
    values = [1.0, 1e16, -1e16, 1.0, 3.0, 5.0, 1e16, 7.0]
    a = fw.array(nest(values, (2, 2, 2)))
    for axis in ((0, 2), (2, 0)):
        assert a.sum(axis).tolist() == [((1.0 + 1e16) + 3.0) + 5.0, ((-1e16 + 1.0) + 1e16) + 7.0]


def test_full_axis_tuple_matches_the_whole_array_reduction_bit_for_bit():
    values = [f32(0.1 * i) for i in range(PARALLEL_THRESHOLD + 17)]
    a = fw.array(values, dtype=fw.f32).reshape((PARALLEL_THRESHOLD + 17, 1))
    assert a.sum((0, 1)) == a.sum() == chunked(values, "f32", "sum")
    assert a.sum(axis=None, keepdims=True).tolist() == [[a.sum()]]


def sequential_folds(x, axis, ddof):
    """sum, prod, min, max, mean and var of `x` over `axis`, each result element folding its
    elements one at a time in row-major order of the reduced axes (NumPy's cumulative
    functions accumulate strictly in order)."""
    np = np_oracle()
    kept = [k for k in range(x.ndim) if k not in axis]
    lines = x.transpose(kept + list(axis)).reshape(math.prod(x.shape[k] for k in kept), -1)
    out_shape = tuple(x.shape[k] for k in kept)
    total = np.cumsum(lines, axis=1)[:, -1]
    mean = total.astype(np.float64) / lines.shape[1]
    squares = np.cumsum((lines.astype(np.float64) - mean[:, None]) ** 2, axis=1)[:, -1]
    with np.errstate(over="ignore", invalid="ignore"):  # products overflow by design
        prod = np.cumprod(lines, axis=1)[:, -1]
    folds = {"sum": total, "prod": prod,
             "min": np.minimum.accumulate(lines, axis=1)[:, -1],
             "max": np.maximum.accumulate(lines, axis=1)[:, -1],
             "mean": mean, "var": squares / (lines.shape[1] - ddof)}
    return {k: v.reshape(out_shape) for k, v in folds.items()}


@pytest.mark.parametrize("workers", [1, 2])
@pytest.mark.parametrize("name", ["f32", "f64", "i64"])
@pytest.mark.parametrize("shape, axis", [
    ((60, 50, 40), (0, 1)), ((60, 50, 40), (0, 2)), ((60, 50, 40), (1, 2)),
    ((60, 50, 40), (1,)), ((7, 1, 9000, 1, 3), (0, 1, 4)), ((3, 20, 2, 900), (1, 3)),
    ((5, 6, 7), (0, 2)),
])
def test_axis_sets_fold_in_row_major_order_bit_for_bit(workers, name, shape, axis):
    np = np_oracle()
    rng = np.random.default_rng(math.prod(shape) + len(axis))
    if name == "i64":
        x = rng.integers(-2**62, 2**62, size=shape, dtype=np.int64)
    else:
        x = (rng.standard_normal(shape) * 10.0 ** rng.integers(-6, 7, size=shape))
        x = x.astype(NP_NAMES[name])
    a = fw.array(x)
    previous = fw.get_num_threads()
    fw.set_num_threads(workers)
    try:
        got = {r: np.asarray(getattr(a, r)(axis)) for r in ("sum", "prod", "min", "max", "mean")}
        got["var"] = np.asarray(a.var(axis, ddof=1))
    finally:
        fw.set_num_threads(previous)
    for reduction, expected in sequential_folds(x, axis, 1).items():
        assert got[reduction].dtype == expected.dtype, reduction
        assert got[reduction].tobytes() == expected.tobytes(), reduction
    assert np.asarray(a).tobytes() == x.tobytes()


@pytest.mark.parametrize("reduction, ddof", [("var", 0), ("var", 1), ("std", 0), ("std", 2)])
def test_var_and_std_ddof(reduction, ddof):
    np = np_oracle()
    x = np.array([[1.5, -2.0, 4.0], [0.0, 8.0, 1.0]])
    a = fw.array(x.tolist())
    assert getattr(a, reduction)(ddof=ddof) == pytest.approx(getattr(x, reduction)(ddof=ddof))
    assert getattr(a, reduction)(1, ddof=ddof).tolist() == pytest.approx(
        getattr(x, reduction)(1, ddof=ddof).tolist())


@pytest.mark.parametrize("values, argmin, argmax", [
    ([3.0, 1.0, 1.0, 5.0, 5.0], 1, 3), ([math.nan, 1.0, 2.0], 0, 0), ([2.0, math.nan, 1.0, 9.0], 2, 3),
    ([[4, 0], [0, 9]], 1, 3),
])
def test_argmin_argmax_follow_the_min_max_rule(values, argmin, argmax):
    a = fw.array(values)
    assert (a.argmin(), a.argmax()) == (argmin, argmax)
    flat_values = flat(values)
    assert same_value(flat_values[a.argmin()], a.min())
    assert same_value(flat_values[a.argmax()], a.max())


@pytest.mark.parametrize("name", ["bool", "i32", "i64", "f64"])
@pytest.mark.parametrize("axis", [None, 0, 1, -1])
def test_cumsum_and_cumprod_match_numpy(name, axis):
    np = np_oracle()
    x = (np.arange(1, 13).reshape(3, 4) % 5).astype(NP_NAMES[name])
    a = fw.array(x.tolist(), dtype=dt(name))
    for op in ("cumsum", "cumprod"):
        assert getattr(a, op)(axis).tolist() == getattr(x, op)(axis).tolist()


def test_numpy_functions_call_the_methods():
    np = np_oracle()
    x = np.array([[1.0, 5.0, 2.0], [4.0, 3.0, 6.0]])
    a = fw.array(x.tolist())
    assert np.sum(a) == 21.0 and np.max(a) == 6.0 and np.min(a, axis=1).tolist() == [1.0, 3.0]
    assert isinstance(np.mean(a, axis=0), fw.Array)
    assert np.mean(a, axis=0).tolist() == [2.5, 4.0, 4.0]
    assert np.std(a) == pytest.approx(x.std()) and np.var(a, axis=(0, 1)) == pytest.approx(x.var())
    assert np.prod(a, axis=0, keepdims=True).shape == (1, 3)
    assert np.any(a) is True and np.all(a, axis=1).tolist() == [True, True]
    assert np.argmax(a) == 5 and np.argmin(a, axis=0).tolist() == [0, 1, 0]
    assert np.cumsum(a).tolist() == x.cumsum().tolist()


@pytest.mark.parametrize("call, error, message", [
    (lambda a: a.sum(out=fw.zeros(1)), TypeError, "sum: out must be None"),
    (lambda a: a.mean(dtype=fw.f32), TypeError, "mean: dtype must be None"),
    (lambda a: a.max(axis=(0, 0)), ValueError, "duplicate value in 'axis'"),
    (lambda a: a.argmin((0, 1)), TypeError, "axis must be None or an int"),
    (lambda a: a.cumsum((0,)), TypeError, "axis must be None or an int"),
    (lambda a: a.cumprod(2), ValueError, "axis 2 is out of bounds for array of dimension 2"),
    (lambda a: a.var(ddof=-1), ValueError, "ddof must be non-negative"),
])
def test_reduction_argument_errors(call, error, message):
    a = fw.ones((2, 3))
    with pytest.raises(error) as exc:
        call(a)
    assert str(exc.value) == message
    assert a.tolist() == [[1.0] * 3] * 2


# --- threads and processes -------------------------------------------------------------------------


def test_reductions_from_several_threads():
    n = 130_001
    arrays = {name: (fw.array(large_values(name, n), dtype=dt(name)), large_values(name, n))
              for name in ("i32", "i64", "f32", "f64")}
    expected = {(name, red): chunked(values, name, red)
                for name, (_, values) in arrays.items() for red in ("sum", "min", "max", "mean")}
    errors = []
    barrier = threading.Barrier(6)

    def work(k):
        barrier.wait()
        for i in range(12):
            name = list(arrays)[(k + i) % 4]
            for red in ("sum", "min", "max", "mean"):
                got = getattr(arrays[name][0], red)()
                if got != expected[(name, red)]:
                    errors.append((name, red, got))

    threads = [threading.Thread(target=work, args=(k,)) for k in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []


def test_fork_child_completes_large_reduction(tmp_path):
    script = """
        import os, signal, time, warnings
        import ferrowyn as fw
        a = fw.ones(1_000_000, dtype=fw.f32)
        assert a.sum() == 1_000_000.0  # the pool exists from here on
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            pid = os.fork()
        if pid == 0:
            ok = a.sum() == 1_000_000.0 and fw.arange(300_000).sum() == 44999850000
            os._exit(0 if ok else 3)
        deadline = time.monotonic() + 600
        while time.monotonic() < deadline:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                raise SystemExit(os.waitstatus_to_exitcode(status))
            time.sleep(0.01)
        # The child hung: say where each of its threads waits before it goes.
        import shutil, subprocess, sys
        try:
            for tid in sorted(os.listdir(f"/proc/{pid}/task")):
                with open(f"/proc/{pid}/task/{tid}/wchan") as f:
                    print("thread", tid, "waits in", f.read(), file=sys.stderr)
            if shutil.which("gdb"):
                trace = subprocess.run(["gdb", "-p", str(pid), "-batch", "-nx",
                                        "-ex", "thread apply all bt 12"],
                                       capture_output=True, text=True, timeout=40)
                print(trace.stdout[-8000:], file=sys.stderr)
        finally:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        raise SystemExit(4)
    """
    result = run_script(script, tmp_path)
    assert result.returncode == 0, result.stderr


@pytest.mark.parametrize("daemon", [False, True])
def test_reduction_on_other_thread_then_exit(daemon, tmp_path):
    script = f"""
        import threading
        import ferrowyn as fw
        a = fw.ones(500_000)
        started = threading.Event()
        def work():
            started.set()
            while True:
                assert a.sum() == 500_000.0
                if not {daemon}:
                    break
        t = threading.Thread(target=work, daemon={daemon})
        t.start()
        started.wait()
        if not {daemon}:
            t.join()
        print("done")
    """
    result = run_script(script, tmp_path)
    assert (result.returncode, result.stdout) == (0, "done\n")
    # A daemon thread still holds its array at exit, which nanobind reports as a leak; nothing
    # else may appear (no traceback, no terminate, no fatal error).
    report = [line for line in result.stderr.splitlines()
              if not line.startswith(("nanobind: ", " - leaked "))]
    assert report == []


# --- empty arrays ----------------------------------------------------------------------------------

@pytest.mark.parametrize("shape", [(0,), (3, 0), (0, 3), (2, 0, 2)])
@pytest.mark.parametrize("axis", [None, 0, -1, (0, -1)])
def test_empty_reductions_follow_numpy(shape, axis):
    np = np_oracle()
    a, x = fw.zeros(shape), np.zeros(shape)
    if isinstance(axis, tuple) and len(shape) == 1:
        axis = (0,)
    for reduction in ALL_REDUCTIONS + ["argmin", "argmax"]:
        if reduction in ("argmin", "argmax") and isinstance(axis, tuple):
            continue
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", RuntimeWarning)
                expected = getattr(x, reduction)(axis=axis)
        except ValueError:
            with pytest.raises(ValueError) as exc:
                getattr(a, reduction)(axis)
            assert str(exc.value) == f"{reduction} of empty array"
            continue
        r = getattr(a, reduction)(axis)
        if isinstance(r, fw.Array):
            expected_shape = expected.shape or (1,)
            assert r.shape == expected_shape
            assert flat(r.tolist()) == pytest.approx(expected.ravel().tolist(), nan_ok=True)
        else:
            assert same_value(r, expected.item())
    if len(shape) == 1:
        assert (a.sum(), a.prod(), a.any(), a.all()) == (0.0, 1.0, False, True)
        assert math.isnan(a.mean()) and math.isnan(a.var()) and a.cumsum().shape == (0,)
