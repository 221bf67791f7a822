"""Operators (+, -, *, /, unary -, ==, !=) of Array."""

import math
import struct

import pytest

import ferrowyn as fw
from checks import INT_RANGE, raises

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


def dt(name):
    return getattr(fw, name)


def kind(name):
    return {"bool": "bool", "i32": "int", "i64": "int"}.get(name, "float")


def f32(x):
    """x rounded to the nearest float32."""
    return F32.unpack(F32.pack(x))[0]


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


def test_zero_dimensional_operands_give_zero_dimensional_results():
    z = fw.array([5]).reshape(())
    assert repr(-z) == "array(-5, dtype=i64)"
    assert repr(z + z) == "array(10, dtype=i64)"
    assert repr(z == 5) == "array([True], dtype=bool)"
    assert (z * fw.array([1, 2])).tolist() == [5, 10]
