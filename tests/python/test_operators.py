"""Operators (+, -, *, /, unary -, ==, !=) and the reductions sum, min, max, mean of Array."""

import math
import os
import struct
import threading

import pytest

import ferrowyn as fw
from checks import INT_RANGE, raises, run_script

DTYPES = ["bool", "i32", "i64", "f32", "f64"]
OPERATORS = {
    "add": lambda x, y: x + y,
    "sub": lambda x, y: x - y,
    "mul": lambda x, y: x * y,
    "div": lambda x, y: x / y,
    "eq": lambda x, y: x == y,
    "ne": lambda x, y: x != y,
}
# Result type of add, sub, mul (rows: left operand, columns: right operand, both in DTYPES order);
# eq and ne give bool, div gives f32 for two f32 operands and f64 otherwise.
PROMOTION = {
    "bool": ["i32", "i32", "i64", "f32", "f64"],
    "i32": ["i32", "i32", "i64", "f32", "f64"],
    "i64": ["i64", "i64", "i64", "f64", "f64"],
    "f32": ["f32", "f32", "f64", "f32", "f64"],
    "f64": ["f64", "f64", "f64", "f64", "f64"],
}
LEFT_VALUES = {
    "bool": [[True, False, True], [False, True, True]],
    "int": [[1, -2, 3], [4, 5, -6]],
    "float": [[1.5, -2.25, 3.0], [4.0, 0.5, -6.5]],
}
RIGHT_VALUES = {"bool": [True, True, True], "int": [2, -3, 4], "float": [0.5, -1.5, 4.0]}
NP_NAMES = {"bool": "bool_", "i32": "int32", "i64": "int64", "f32": "float32", "f64": "float64"}
F32 = struct.Struct("f")
WORKERS = os.cpu_count() or 2  # the pool's size: hardware concurrency, 2 when unknown
PARALLEL_THRESHOLD = 100_000


def dt(name):
    return getattr(fw, name)


def kind(name):
    return {"bool": "bool", "i32": "int", "i64": "int"}.get(name, "float")


def f32(x):
    """x rounded to the nearest float32."""
    return F32.unpack(F32.pack(x))[0]


def wrap(x, name):
    """Python int x wrapped to the two's complement range of an integer dtype."""
    bits = 32 if name == "i32" else 64
    x &= (1 << bits) - 1
    return x - (1 << bits) if x >> (bits - 1) else x


def flat(nested):
    if isinstance(nested, list):
        return [x for item in nested for x in flat(item)]
    return [nested]


def nest(values, shape):
    if len(shape) == 1:
        return list(values)
    step = len(values) // shape[0]
    return [nest(values[i * step:(i + 1) * step], shape[1:]) for i in range(shape[0])]


def arange_array(shape, name="i64", start=1):
    count = math.prod(shape)
    return fw.array(nest(list(range(start, start + count)), shape), dtype=dt(name))


def np_oracle():
    return pytest.importorskip("numpy")





# --- promotion and values --------------------------------------------------------------------------


def expected_type(op, left, right):
    if op in ("eq", "ne"):
        return "bool"
    if op == "div":
        return "f32" if left == right == "f32" else "f64"
    return PROMOTION[left][DTYPES.index(right)]


def operands(left, right):
    return (fw.array(LEFT_VALUES[kind(left)], dtype=dt(left)),
            fw.array(RIGHT_VALUES[kind(right)], dtype=dt(right)))


@pytest.mark.parametrize("left", DTYPES)
@pytest.mark.parametrize("right", DTYPES)
def test_promotion_table(left, right):
    a, b = operands(left, right)
    before = (a.tolist(), b.tolist())
    for op, fn in OPERATORS.items():
        r = fn(a, b)
        assert r.dtype is dt(expected_type(op, left, right)), op
        assert r.shape == (2, 3)
    assert (a.tolist(), b.tolist()) == before


@pytest.mark.parametrize("left", DTYPES)
@pytest.mark.parametrize("right", DTYPES)
def test_values_match_numpy(left, right):
    np = np_oracle()
    a, b = operands(left, right)
    for op, fn in OPERATORS.items():
        # NumPy promotes by other rules: its operands are converted to our result type first.
        target = NP_NAMES[expected_type("add" if op in ("eq", "ne") else op, left, right)]
        x = np.array(LEFT_VALUES[kind(left)], dtype=NP_NAMES[left]).astype(target)
        y = np.array(RIGHT_VALUES[kind(right)], dtype=NP_NAMES[right]).astype(target)
        assert fn(a, b).tolist() == fn(x, y).tolist(), op


@pytest.mark.parametrize("name, scalar, result", [
    ("i32", 1, "i64"), ("i32", True, "i32"), ("i32", 1.0, "f64"),
    ("f32", 2.0, "f64"), ("f32", 2, "f64"), ("f32", False, "f32"),
    ("bool", True, "i32"), ("bool", 3, "i64"), ("i64", True, "i64"), ("f64", 1, "f64"),
])
def test_python_scalars_promote_as_one_element_arrays(name, scalar, result):
    a = fw.array([True, False] if name == "bool" else [1, 0], dtype=dt(name))
    for r in (a + scalar, scalar + a, a * scalar, scalar * a, a - scalar, scalar - a):
        assert r.dtype is dt(result)
        assert r.shape == (2,)
    assert (a == scalar).dtype is fw.bool
    assert (a / scalar).dtype is fw.f64  # a scalar is never f32


def test_scalar_operands_are_broadcast():
    a = fw.array([[1, 2], [3, 4]], dtype=fw.i32)
    assert (a + 1).tolist() == [[2, 3], [4, 5]]
    assert (2 - fw.array([5])).tolist() == [-3]
    assert (1 / fw.array([4.0])).tolist() == [0.25]
    assert (fw.array([1, 2]) == 1).tolist() == [True, False]
    assert (3 * fw.array([1.5], dtype=fw.f32)).tolist() == [4.5]
    assert (fw.array([1, 2]) / fw.array([2, 4])).tolist() == [0.5, 0.5]
    assert (fw.array([True]) + fw.array([True])).tolist() == [2]


def test_python_int_outside_64_bits_raises():
    a = fw.array([1])
    for call in (lambda: a + 2**63, lambda: 2**63 + a, lambda: a * -(2**64)):
        with pytest.raises(RuntimeError) as exc:
            call()
        assert str(exc.value) == INT_RANGE


# --- broadcasting ----------------------------------------------------------------------------------


def broadcast_expected(a_flat, a_shape, b_flat, b_shape, fn):
    """Element-wise fn over the broadcast shape, by explicit index arithmetic."""
    n = max(len(a_shape), len(b_shape))
    pa = (1,) * (n - len(a_shape)) + tuple(a_shape)
    pb = (1,) * (n - len(b_shape)) + tuple(b_shape)
    out_shape = tuple(max(x, y) for x, y in zip(pa, pb))

    def offset(index, shape):
        p = 0
        for i, extent in zip(index, shape):
            p = p * extent + (0 if extent == 1 else i)
        return p

    out = []
    for q in range(math.prod(out_shape)):
        index = []
        for extent in reversed(out_shape):
            index.append(q % extent)
            q //= extent
        index.reverse()
        out.append(fn(a_flat[offset(index, pa)], b_flat[offset(index, pb)]))
    return nest(out, out_shape), out_shape


@pytest.mark.parametrize("a_shape, b_shape", [
    ((2, 3), (2, 3)), ((2, 3), (3,)), ((2, 3), (2, 1)), ((3, 1), (1, 4)), ((2, 3), (4, 2, 3)),
    ((1,), (1,)), ((4, 1, 3), (2, 1)), ((5,), (1,)), ((1,), (2, 2)), ((2, 1, 3, 1), (2, 1, 2)),
])
@pytest.mark.parametrize("op", ["add", "sub", "mul", "eq"])
def test_broadcasting(a_shape, b_shape, op):
    a = arange_array(a_shape, "i32", start=1)
    b = arange_array(b_shape, "i32", start=3)
    expected, out_shape = broadcast_expected(flat(a.tolist()), a_shape, flat(b.tolist()), b_shape,
                                             OPERATORS[op])
    r = OPERATORS[op](a, b)
    assert r.shape == out_shape
    assert r.tolist() == expected
    # operand order is kept when the left operand is the stretched one
    r = OPERATORS[op](b, a)
    assert r.tolist() == broadcast_expected(flat(b.tolist()), b_shape, flat(a.tolist()), a_shape,
                                            OPERATORS[op])[0]


def test_broadcast_division_keeps_operand_order():
    col = fw.array([[1.0], [2.0]])
    row = fw.array([4.0, 8.0])
    assert (col / row).tolist() == [[0.25, 0.125], [0.5, 0.25]]
    assert (row / col).tolist() == [[4.0, 8.0], [2.0, 4.0]]


@pytest.mark.parametrize("a_shape, b_shape", [((2, 3), (3, 2)), ((2, 3), (4,)), ((3,), (2,)),
                                              ((2, 2, 3), (3, 3))])
@pytest.mark.parametrize("op", list(OPERATORS))
def test_incompatible_shapes(a_shape, b_shape, op):
    a = arange_array(a_shape, "f64")
    b = arange_array(b_shape, "i32")
    with pytest.raises(ValueError) as exc:
        OPERATORS[op](a, b)
    assert str(exc.value) == "broadcast: incompatible shapes"
    assert a.tolist() == arange_array(a_shape, "f64").tolist()
    assert b.tolist() == arange_array(b_shape, "i32").tolist()


def test_huge_broadcast_result_raises_memory_error():
    column = fw.zeros((2**23, 1), dtype=fw.i32)
    row = fw.zeros(2**23, dtype=fw.i32)
    with pytest.raises(MemoryError):
        column + row


# --- reflected operators and NotImplemented -----------------------------------------------------


def test_reflected_operators():
    a = fw.array([8.0, 2.0])
    b = fw.array([2.0, 4.0])
    assert a.__radd__(b).tolist() == [10.0, 6.0]
    assert a.__rsub__(b).tolist() == [-6.0, 2.0]
    assert a.__rmul__(b).tolist() == [16.0, 8.0]
    assert a.__rtruediv__(b).tolist() == [0.25, 2.0]
    assert (10 - a).tolist() == [2.0, 8.0]
    assert (16 / a).tolist() == [2.0, 8.0]
    assert (1 + a).tolist() == [9.0, 3.0]
    assert (0.5 * a).tolist() == [4.0, 1.0]
    assert (True - fw.array([True])).dtype is fw.i32


NOT_OPERANDS = [[1, 2], (1,), "x", None, 1j, b"ab", object(), fw.f64]


@pytest.mark.parametrize("other", NOT_OPERANDS, ids=lambda o: type(o).__name__)
def test_other_objects_are_not_implemented(other):
    a = fw.array([1.0, 2.0])
    for name in ("__add__", "__radd__", "__sub__", "__rsub__", "__mul__", "__rmul__",
                 "__truediv__", "__rtruediv__", "__eq__", "__ne__"):
        assert getattr(a, name)(other) is NotImplemented
        assert getattr(fw.Array, name)(other, a) is NotImplemented
    assert (a == other) is False
    assert (a != other) is True
    assert a.tolist() == [1.0, 2.0]


@pytest.mark.parametrize("call", [
    lambda a: a + "x", lambda a: "x" - a, lambda a: a * None, lambda a: None / a,
    lambda a: a - [1, 2], lambda a: a / (1, 2),
])
def test_other_objects_raise_type_error(call):
    with pytest.raises(TypeError):
        call(fw.array([1.0, 2.0]))


def test_unsupported_operand_message():
    with pytest.raises(TypeError) as exc:
        fw.array([1, 2]) + [1, 2]
    # Python's own message; it names the type as the interpreter's nanobind build records it
    assert str(exc.value) in ("unsupported operand type(s) for +: 'Array' and 'list'",
                              "unsupported operand type(s) for +: 'ferrowyn._ferrowyn_nb.Array' "
                              "and 'list'")


def test_negation_of_non_array_is_not_implemented():
    assert fw.Array.__neg__(5) is NotImplemented
    assert fw.Array.__neg__([1]) is NotImplemented
    assert fw.Array.__neg__(None) is NotImplemented


# --- arithmetic details ----------------------------------------------------------------------------


@pytest.mark.parametrize("name, values, expected", [
    ("bool", [True, False], [-1, 0]),
    ("i32", [-2147483648, 0, 5], [-2147483648, 0, -5]),
    ("i64", [-(2**63), 7], [-(2**63), -7]),
    ("f32", [1.5, -0.0], [-1.5, 0.0]),
    ("f64", [2.5, 0.0], [-2.5, -0.0]),
])
def test_negation(name, values, expected):
    a = fw.array(values, dtype=dt(name))
    r = -a
    assert r.dtype is (fw.i32 if name == "bool" else dt(name))
    assert r.tolist() == expected
    assert [math.copysign(1, x) for x in r.tolist()] == [math.copysign(1, x) for x in expected]
    assert a.tolist() == values


@pytest.mark.parametrize("name", ["f32", "f64"])
def test_float_division_by_zero(name):
    a = fw.array([1.0, -1.0, 0.0], dtype=dt(name))
    r = a / fw.array([0.0], dtype=dt(name))
    assert r.dtype is dt(name)
    assert r.tolist()[:2] == [math.inf, -math.inf]
    assert math.isnan(r.tolist()[2])


@pytest.mark.parametrize("name, one, zero", [("bool", True, False), ("i32", 1, 0), ("i64", 1, 0)])
def test_integer_division_is_floating(name, one, zero):
    r = fw.array([one, zero], dtype=dt(name)) / fw.array([zero], dtype=dt(name))
    assert r.dtype is fw.f64
    assert r.tolist()[0] == math.inf
    assert math.isnan(r.tolist()[1])
    assert (fw.array([one], dtype=dt(name)) / -2).tolist() == [-0.5]
    assert (fw.array([-7, 7], dtype=fw.i64) / 2).tolist() == [-3.5, 3.5]


@pytest.mark.parametrize("name, a, op, b, expected", [
    ("i32", 2147483647, "add", 1, -2147483648),
    ("i32", -2147483648, "sub", 1, 2147483647),
    ("i32", 65536, "mul", 65536, 0),
    ("i32", 2147483647, "mul", 2147483647, 1),
    ("i64", 2**63 - 1, "add", 1, -(2**63)),
    ("i64", -(2**63), "sub", 1, 2**63 - 1),
    ("i64", 2**32, "mul", 2**32, 0),
])
def test_integer_arithmetic_wraps(name, a, op, b, expected):
    x = fw.array([a], dtype=dt(name))
    y = fw.array([b], dtype=dt(name))
    assert OPERATORS[op](x, y).tolist() == [expected]
    assert OPERATORS[op](x, y).dtype is dt(name)


def test_true_scalar_keeps_i32_arithmetic():
    assert (fw.array([2147483647], dtype=fw.i32) + True).tolist() == [-2147483648]


@pytest.mark.parametrize("name", ["f32", "f64"])
def test_nan_comparisons(name):
    a = fw.array([math.nan, 1.0, math.nan], dtype=dt(name))
    b = fw.array([math.nan, 1.0, 2.0], dtype=dt(name))
    assert (a == b).tolist() == [False, True, False]
    assert (a != b).tolist() == [True, False, True]
    assert (a == a).tolist() == [False, True, False]


def test_f32_arithmetic_rounds_to_single_precision():
    a = fw.array([0.1], dtype=fw.f32)
    b = fw.array([0.2], dtype=fw.f32)
    assert (a + b).tolist() == [f32(f32(0.1) + f32(0.2))]
    assert (a / b).tolist() == [f32(f32(0.1) / f32(0.2))]


def test_results_are_new_arrays():
    a = fw.array([1.0, 2.0])
    for r in (a + 0.0, a * 1.0, a - a, -a, a.sum(0)):
        assert r is not a
        r[0] = 99.0
    assert a.tolist() == [1.0, 2.0]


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


# --- answers that were once silently wrong --------------------------------------------------------


def nan_led_chunks(n=200_000):
    """n floats whose minimum (-1) and maximum (5000) lie in the second half, with NaN at the start
    of every chunk after the first for pools of 2 to 16 workers."""
    values = [float((i * 7919) % 1000) for i in range(n)]
    for workers in range(2, 17):
        chunk = -(-n // workers)
        for start in range(chunk, n, chunk):
            values[start] = math.nan
    values[150_001], values[160_001] = -1.0, 5000.0
    return values


NAN_LED = nan_led_chunks()


def assign_i32(value):
    a = fw.zeros(2, dtype=fw.i32)
    try:
        a[1] = value
    finally:
        assert a.tolist() == [0, 0]


@pytest.mark.parametrize("call, expected", [
    pytest.param(lambda: fw.asarray(NAN_LED).min(), -1.0, id="min-nan-leads-a-chunk"),
    pytest.param(lambda: fw.asarray(NAN_LED).max(), 5000.0, id="max-nan-leads-a-chunk"),
    pytest.param(lambda: fw.array(NAN_LED, dtype=fw.f32).min(), -1.0, id="f32-min-nan-leads"),
    pytest.param(lambda: fw.array([[True, True], [True, True]]).mean(1), ([1.0, 1.0], fw.f64),
                 id="bool-mean-axis"),
    pytest.param(lambda: fw.array([[True, True], [True, True]]).sum(0), ([2, 2], fw.i64),
                 id="bool-sum-axis"),
    pytest.param(lambda: (fw.array([[1, 2], [1, 1]]) == 1).sum(0), ([2, 1], fw.i64),
                 id="count-matches"),
    pytest.param(lambda: fw.array([2**40], dtype=fw.i32),
                 (OverflowError, "1099511627776 out of range for i32"), id="array-i32"),
    pytest.param(lambda: fw.asarray([[0], [-(2**31) - 1]], dtype=fw.i32),
                 (OverflowError, "-2147483649 out of range for i32"), id="asarray-i32"),
    pytest.param(lambda: assign_i32(2**31), (OverflowError, "2147483648 out of range for i32"),
                 id="setitem-i32"),
    pytest.param(lambda: fw.full(2, 2**33, dtype=fw.i32),
                 (OverflowError, "8589934592 out of range for i32"), id="full-i32"),
])
def test_answers_once_silently_wrong(call, expected):
    if isinstance(expected, tuple) and isinstance(expected[0], type):
        raises(*expected, call)
    elif isinstance(expected, tuple):
        r = call()
        assert (r.tolist(), r.dtype) == expected
    else:
        assert call() == expected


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
    with pytest.raises(IndexError) as exc:
        getattr(a, reduction)(axis)
    assert str(exc.value) == "axis out of bounds"


@pytest.mark.parametrize("reduction", ["sum", "min", "max", "mean"])
def test_axis_of_zero_dimensional_array(reduction):
    a = fw.array([5.0]).reshape(())
    assert getattr(a, reduction)() == 5.0
    with pytest.raises(IndexError) as exc:
        getattr(a, reduction)(0)
    assert str(exc.value) == "axis out of bounds"


@pytest.mark.parametrize("axis", [1.0, None, 2**64, -(2**63) - 1, [0]])
def test_axis_must_be_a_python_int(axis):
    with pytest.raises(TypeError):
        fw.zeros((2, 2)).sum(axis)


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


def test_zero_dimensional_operands_give_zero_dimensional_results():
    z = fw.array([5]).reshape(())
    assert repr(-z) == "array(-5, dtype=i64)"
    assert repr(z + z) == "array(10, dtype=i64)"
    assert repr(z == 5) == "array([True], dtype=bool)"
    assert (z * fw.array([1, 2])).tolist() == [5, 10]
