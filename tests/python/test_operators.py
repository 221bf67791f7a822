"""Operators of Array: arithmetic, comparisons, bitwise and shifts, the unary operators, divmod, the
in-place forms, and NumPy scalars as operands."""

import math

import pytest

import ferrowyn as fw
from checks import INT_RANGE, NP_NAMES, dt, f32, flat, nest, np_oracle, raises

DTYPES = ["bool", "i32", "i64", "f32", "f64"]
OPERATORS = {
    "add": lambda x, y: x + y,
    "sub": lambda x, y: x - y,
    "mul": lambda x, y: x * y,
    "div": lambda x, y: x / y,
    "eq": lambda x, y: x == y,
    "ne": lambda x, y: x != y,
}
# Operators added to the six above: comparisons (bool results), then arithmetic in the promoted
# type, then the bitwise operators and shifts (integer and bool operands only).
COMPARISONS = {
    "lt": lambda x, y: x < y,
    "le": lambda x, y: x <= y,
    "gt": lambda x, y: x > y,
    "ge": lambda x, y: x >= y,
}
ARITHMETIC = {
    "floordiv": lambda x, y: x // y,
    "mod": lambda x, y: x % y,
    "pow": lambda x, y: x ** y,
}
BITWISE = {
    "and": lambda x, y: x & y,
    "or": lambda x, y: x | y,
    "xor": lambda x, y: x ^ y,
    "lshift": lambda x, y: x << y,
    "rshift": lambda x, y: x >> y,
}
SYMBOLS = {"and": "&", "or": "|", "xor": "^", "lshift": "<<", "rshift": ">>"}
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


def kind(name):
    return {"bool": "bool", "i32": "int", "i64": "int"}.get(name, "float")


def arange_array(shape, name="i64", start=1):
    count = math.prod(shape)
    return fw.array(nest(list(range(start, start + count)), shape), dtype=dt(name))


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


# --- comparisons, floor division, remainder, power, bitwise and shifts against NumPy ---------------

I32_MIN, I32_MAX, I64_MIN, I64_MAX = -(2**31), 2**31 - 1, -(2**63), 2**63 - 1
SPECIAL = {
    "bool": [True, False],
    "i32": [0, 1, -1, 7, -7, 3, -3, 2, I32_MIN, I32_MAX],
    "i64": [0, 1, -1, 7, -7, 3, -3, 2, I64_MIN, I64_MAX, I32_MIN],
    "f32": [math.nan, math.inf, -math.inf, 0.0, -0.0, 1.5, -2.5, 7.0, -7.0, 3.0, 2.0],
    "f64": [math.nan, math.inf, -math.inf, 0.0, -0.0, 1.5, -2.5, 7.0, -7.0, 3.0, 1e300],
}
# Exponents and shift counts: non-negative integers for integer powers (negative ones raise), the
# counts at and beyond both widths and negative ones for shifts.
EXPONENTS = [0, 1, 2, 3, 5, 31, 63, 64]
FROM_NP = {"bool": "bool", "int32": "i32", "int64": "i64", "float32": "f32", "float64": "f64"}
SHIFT_COUNTS = [0, 1, 3, 31, 32, 63, 64, 100, -1, -5]


def bits(values):
    """Values compared bit for bit: signed zeros differ, every NaN is one value."""
    return [("nan",) if isinstance(x, float) and math.isnan(x) else (x, math.copysign(1, x))
            if isinstance(x, float) else x for x in values]


def right_values(op, name):
    if op == "pow" and kind(name) == "int":
        return EXPONENTS
    if op in ("lshift", "rshift") and kind(name) == "int":
        return SHIFT_COUNTS
    return SPECIAL[name]


def numpy_result(np, op, fn, left, lv, right, rv):
    """NumPy's answer with both operands first converted to our computation type."""
    target = NP_NAMES[expected_type("add", left, right)]
    if op in ("and", "or", "xor") and left == right == "bool":
        target = "bool_"
    x = np.array(lv, dtype=NP_NAMES[left]).astype(target).reshape(-1, 1)
    y = np.array(rv, dtype=NP_NAMES[right]).astype(target)
    with np.errstate(all="ignore"):
        result = fn(x, y)
    if op == "floordiv" and result.dtype.kind == "i":
        # NumPy wraps the most negative integer divided by -1; here it gives 0, as `/`'s integer
        # quotient in the core does for both undefined quotients (a zero divisor and this one).
        result[(x == np.iinfo(result.dtype).min) & (y == -1)] = 0
    return result


@pytest.mark.parametrize("left", DTYPES)
@pytest.mark.parametrize("right", DTYPES)
@pytest.mark.parametrize("op", list(COMPARISONS) + list(ARITHMETIC) + list(BITWISE))
def test_operators_match_numpy_on_every_pair_of_special_values(op, left, right):
    np = np_oracle()
    fn = {**COMPARISONS, **ARITHMETIC, **BITWISE}[op]
    lv, rv = SPECIAL[left], right_values(op, right)
    a = fw.array([[x] for x in lv], dtype=dt(left))  # (n, 1) against (m,): every pair
    b = fw.array(rv, dtype=dt(right))
    if op in BITWISE and "f" in left + right:
        raises(TypeError, f"unsupported operand dtypes for {SYMBOLS[op]}: {left} and {right}",
               fn, a, b)
        return
    r = fn(a, b)
    expected = numpy_result(np, op, fn, left, lv, right, rv)
    assert r.shape == expected.shape
    assert r.dtype is dt(FROM_NP[expected.dtype.name])
    for got, want in zip(r.tolist(), expected.tolist()):
        if op == "pow" and r.dtype in (fw.f32, fw.f64):
            # C's pow here; NumPy's own vectorised pow may differ in the last bits of a finite
            # result.
            rel = 1e-6 if r.dtype is fw.f32 else 1e-15
            got = [round_pow(g, w, rel) for g, w in zip(got, want)]
        assert bits(got) == bits(want)


def round_pow(got, want, rel):
    """`want` where `got` is a finite non-zero value within `rel` of it, else `got`."""
    finite = math.isfinite(got) and math.isfinite(want) and got != 0
    return want if finite and math.isclose(got, want, rel_tol=rel) else got


@pytest.mark.parametrize("name", ["f32", "f64"])
def test_nan_orders_as_ieee_says(name):
    a = fw.array([math.nan, 1.0, math.nan], dtype=dt(name))
    b = fw.array([1.0, math.nan, math.nan], dtype=dt(name))
    for fn in COMPARISONS.values():
        assert fn(a, b).tolist() == [False, False, False]
    assert (a != a).tolist() == [True, False, True]


@pytest.mark.parametrize("call, expected", [
    (lambda a: 2 < a, [False, False, True]),
    (lambda a: 2 >= a, [True, True, False]),
    (lambda a: 2 ** a, [2, 4, 8]),
    (lambda a: 1 << a, [2, 4, 8]),
    (lambda a: 64 >> a, [32, 16, 8]),
    (lambda a: 7 // a, [7, 3, 2]),
    (lambda a: -7 % a, [0, 1, 2]),
    (lambda a: 6 & a, [0, 2, 2]),
    (lambda a: 4 | a, [5, 6, 7]),
    (lambda a: 1 ^ a, [0, 3, 2]),
    (lambda a: 2.5 > a, [True, True, False]),
])
def test_scalar_on_the_left(call, expected):
    a = fw.array([1, 2, 3], dtype=fw.i32)
    r = call(a)
    assert r.tolist() == expected
    assert a.tolist() == [1, 2, 3]


def test_divmod_pairs_floor_division_and_remainder():
    a = fw.array([7.0, -7.0, 7.5])
    q, r = divmod(a, 2)
    assert (q.tolist(), r.tolist()) == ([3.0, -4.0, 3.0], [1.0, 1.0, 1.5])
    q, r = divmod(10, fw.array([3, -3]))
    assert (q.tolist(), r.tolist(), q.dtype) == ([3, -4], [1, -2], fw.i64)
    assert fw.Array.__divmod__(a, "x") is NotImplemented
    assert fw.Array.__rdivmod__(a, None) is NotImplemented


@pytest.mark.parametrize("name", ["i32", "i64"])
@pytest.mark.parametrize("exponent", [-1, [2, -3]])
def test_integer_to_negative_power_raises(name, exponent):
    a = fw.array([2, 3], dtype=dt(name))
    b = exponent if isinstance(exponent, int) else fw.array(exponent, dtype=dt(name))
    raises(ValueError, "Integers to negative integer powers are not allowed.", lambda: a ** b)
    raises(ValueError, "Integers to negative integer powers are not allowed.", a.__ipow__, b)
    assert a.tolist() == [2, 3]
    assert (fw.array([2.0]) ** -1).tolist() == [0.5]


def test_bool_operands_of_bitwise_operators_stay_bool():
    m = fw.array([True, False])
    assert (m & True).dtype is fw.bool
    assert (True | m).tolist() == [True, True]
    assert (m ^ fw.array([[True], [False]])).tolist() == [[False, True], [True, False]]
    assert (m & 1).dtype is fw.i64
    assert (m << m).dtype is fw.i32


@pytest.mark.parametrize("call, message", [
    (lambda: fw.array([1.5]) & 1, "unsupported operand dtypes for &: f64 and i64"),
    (lambda: 1 | fw.array([1.5], dtype=fw.f32), "unsupported operand dtypes for |: i64 and f32"),
    (lambda: fw.array([1]) << 2.0, "unsupported operand dtypes for <<: i64 and f64"),
    (lambda: True >> fw.array([1.0]), "unsupported operand dtypes for >>: i32 and f64"),
    (lambda: ~fw.array([1.0], dtype=fw.f32), "unsupported operand dtype for ~: f32"),
])
def test_bitwise_refuses_floats(call, message):
    raises(TypeError, message, call)


# --- unary operators ---------------------------------------------------------------------------


@pytest.mark.parametrize("name, values, absolute, inverted", [
    ("bool", [True, False], [True, False], [False, True]),
    ("i32", [I32_MIN, -5, 0, I32_MAX], [I32_MIN, 5, 0, I32_MAX], [I32_MAX, 4, -1, I32_MIN]),
    ("i64", [I64_MIN, -5, 7], [I64_MIN, 5, 7], [I64_MAX, 4, -8]),
    ("f32", [-1.5, -0.0, math.inf], [1.5, 0.0, math.inf], None),
    ("f64", [-2.5, -0.0, -math.inf, math.nan], [2.5, 0.0, math.inf, math.nan], None),
])
def test_abs_invert_and_unary_plus(name, values, absolute, inverted):
    a = fw.array(values, dtype=dt(name))
    r = abs(a)
    assert r.dtype is dt(name)
    assert bits(r.tolist()) == bits(absolute)
    if inverted is not None:
        assert (~a).tolist() == inverted
        assert (~a).dtype is dt(name)
    p = +a
    assert p is not a and p.dtype is dt(name)
    assert bits(p.tolist()) == bits(values)
    p[0] = p[1]
    assert bits(a.tolist()) == bits(values)


def test_unary_operators_of_non_arrays_are_not_implemented():
    for name in ("__pos__", "__abs__", "__invert__"):
        assert getattr(fw.Array, name)(5) is NotImplemented


# --- in-place operators ------------------------------------------------------------------------

INPLACE = {
    "add": "__iadd__", "sub": "__isub__", "mul": "__imul__", "div": "__itruediv__",
    "floordiv": "__ifloordiv__", "mod": "__imod__", "pow": "__ipow__", "and": "__iand__",
    "or": "__ior__", "xor": "__ixor__", "lshift": "__ilshift__", "rshift": "__irshift__",
}
ALL_BINARY = {**OPERATORS, **ARITHMETIC, **BITWISE}


@pytest.mark.parametrize("op", list(INPLACE))
@pytest.mark.parametrize("name", ["i32", "i64", "f32", "f64"])
@pytest.mark.parametrize("right", ["scalar", "row", "same"])
def test_inplace_writes_into_the_left_array(op, name, right):
    if op == "div" and kind(name) == "int" or op in BITWISE and kind(name) == "float":
        pytest.skip("refused; see test_inplace_refusals")
    a = fw.array([[6, 7, -9], [12, 1, 5]], dtype=dt(name))
    b = {"scalar": 2, "row": fw.array([1, 2, 3], dtype=dt(name)),
         "same": fw.array([[2, 1, 3], [2, 3, 1]], dtype=dt(name))}[right]
    expected = ALL_BINARY[op](a, b).astype(dt(name)).tolist()
    view = memoryview(a)
    ident = id(a)
    r = getattr(a, INPLACE[op])(b)
    assert r is a and id(a) == ident
    assert a.dtype is dt(name) and a.shape == (2, 3)
    assert bits(flat(a.tolist())) == bits(flat(expected))
    assert bits(flat(view.tolist())) == bits(flat(expected))


def test_inplace_statement_keeps_identity_and_is_seen_through_buffers():
    a = fw.array([1, 2, 3], dtype=fw.i32)
    alias, view = a, memoryview(a)
    a += 1  # a Python int (i64) into i32: the promotion table allows it
    a <<= fw.array([1], dtype=fw.i32)
    a **= 2
    assert a is alias and a.dtype is fw.i32
    assert view.tolist() == [16, 36, 64]
    m = fw.array([True, False, True])
    m &= fw.array([True, True, False])
    m |= False
    assert m.tolist() == [True, False, False] and m.dtype is fw.bool
    f = fw.array([1.0, 2.0], dtype=fw.f32)
    f /= fw.array([4.0])  # an f64 result into f32: the same kind
    f += a[:2]
    assert f.tolist() == [16.25, 36.5] and f.dtype is fw.f32
    a -= a
    assert view.tolist() == [0, 0, 0]


def test_inplace_matches_numpy():
    np = np_oracle()
    x = np.array([[5, -7, 9], [I32_MIN, I32_MAX, 3]], dtype=np.int32)
    a = fw.array(x.tolist(), dtype=fw.i32)
    for step in (lambda v: v.__iadd__(7), lambda v: v.__imul__(-3), lambda v: v.__ifloordiv__(4),
                 lambda v: v.__imod__(5), lambda v: v.__ixor__(-1), lambda v: v.__irshift__(1)):
        with np.errstate(all="ignore"):
            step(x)
        step(a)
        assert a.tolist() == x.tolist()


@pytest.mark.parametrize("name, values, call, error, message", [
    ("i64", [1, 2], lambda a: a.__iadd__(1.5), TypeError, "cannot cast add output from f64 to i64"),
    ("i64", [1, 2], lambda a: a.__itruediv__(2), TypeError,
     "cannot cast divide output from f64 to i64"),
    ("i32", [1, 2], lambda a: a.__imul__(fw.array([1.0], dtype=fw.f32)), TypeError,
     "cannot cast multiply output from f32 to i32"),
    ("bool", [True, False], lambda a: a.__iadd__(True), TypeError,
     "cannot cast add output from i32 to bool"),
    ("bool", [True, False], lambda a: a.__iand__(3), TypeError,
     "cannot cast bitwise_and output from i64 to bool"),
    ("f64", [1.0, 2.0], lambda a: a.__ior__(1), TypeError,
     "unsupported operand dtypes for |: f64 and i64"),
    ("i64", [1, 2], lambda a: a.__iadd__(fw.zeros((2, 2), dtype=fw.i64)), ValueError,
     "non-broadcastable output operand with shape (2,) doesn't match the broadcast shape (2, 2)"),
    ("i64", [1, 2], lambda a: a.__isub__(fw.zeros(3, dtype=fw.i64)), ValueError,
     "broadcast: incompatible shapes"),
    ("i64", [1, 2], lambda a: a.__ipow__(-2), ValueError,
     "Integers to negative integer powers are not allowed."),
])
def test_inplace_refusals_leave_the_array_unchanged(name, values, call, error, message):
    a = fw.array(values, dtype=dt(name))
    view = memoryview(a)
    raises(error, message, call, a)
    assert a.tolist() == values and a.dtype is dt(name)
    assert view.tolist() == values


def test_inplace_with_other_objects_falls_back():
    a = fw.array([1.0, 2.0])
    for name in INPLACE.values():
        assert getattr(a, name)("x") is NotImplemented
        assert getattr(fw.Array, name)(3, a) is NotImplemented
    b = a
    with pytest.raises(TypeError):
        b += [1, 2]
    assert b is a and a.tolist() == [1.0, 2.0]


def test_inplace_on_a_zero_dimensional_array_takes_a_scalar():
    z = fw.array([5]).reshape(())
    z += 2
    z *= fw.array([3]).reshape(())
    assert repr(z) == "array(21, dtype=i64)"


# --- NumPy scalars as operands ---------------------------------------------------------------------


def numpy_scalars(np):
    return [np.int32(3), np.int64(-2), np.float32(1.5), np.float64(2.0), np.bool_(True),
            np.uint8(4), np.int16(-1)]


@pytest.mark.parametrize("op", list(OPERATORS) + list(COMPARISONS) + list(ARITHMETIC))
def test_numpy_scalars_on_either_side_give_arrays(op):
    np = np_oracle()
    fn = ALL_BINARY.get(op) or COMPARISONS[op]
    a = fw.array([1, 2, 3])
    for s in numpy_scalars(np):
        plain = s.item()
        for call in (lambda x: fn(a, x), lambda x: fn(x, a)):
            try:
                expected = call(plain)
            except ValueError as exc:  # an integer to a negative power
                raises(ValueError, str(exc), call, s)
                continue
            r = call(s)
            assert type(r) is fw.Array, (op, type(s))
            assert r.dtype is expected.dtype and r.tolist() == expected.tolist()


def test_numpy_scalars_in_bitwise_matmul_and_inplace():
    np = np_oracle()
    m = fw.array([True, False])
    assert (m & np.bool_(True)).dtype is fw.bool
    assert (np.int32(6) & fw.array([3])).tolist() == [2]
    assert fw.dot(fw.array([2.0]), np.float32(3.0)) == 6.0
    a = fw.array([1, 2], dtype=fw.i32)
    a += np.int64(5)
    a *= np.int32(2)
    assert a.tolist() == [12, 14] and a.dtype is fw.i32
    raises(TypeError, "cannot cast add output from f64 to i32", a.__iadd__, np.float32(1.0))


def test_numpy_defers_to_arrays_and_still_reads_them():
    np = np_oracle()
    a = fw.array([[1.0, 2.0], [3.0, 4.0]])
    assert fw.Array.__array_ufunc__ is None
    assert np.asarray(a).tolist() == [[1.0, 2.0], [3.0, 4.0]]
    assert np.frombuffer(memoryview(a), dtype=np.float64).tolist() == [1.0, 2.0, 3.0, 4.0]
    # A NumPy array is converted as fw.asarray converts it; a 0-d one is a scalar.
    for other, expected in ((np.array([2.0, 1.0]), [[3.0, 3.0], [5.0, 5.0]]),
                            (np.array(2, dtype=np.int32), [[3.0, 4.0], [5.0, 6.0]]),
                            (np.array(True), [[2.0, 3.0], [4.0, 5.0]])):
        for r in (a + other, other + a):
            assert type(r) is fw.Array and r.tolist() == expected
    assert (np.array([1, 3]) < fw.array([2, 2])).tolist() == [True, False]
    assert (np.array(True) & fw.array([True, False])).dtype is fw.bool


def test_scalar_stand_ins_without_numpy():
    class Index:
        def __index__(self):
            return 4

    class Real:
        def __float__(self):
            return 0.5

    class Broken:
        def __index__(self):
            raise ZeroDivisionError("broken __index__")

    a = fw.array([1, 2])
    assert (a * Index()).tolist() == [4, 8] and (Index() - a).tolist() == [3, 2]
    assert (a + Real()).tolist() == [1.5, 2.5]
    with pytest.raises(ZeroDivisionError):
        a + Broken()
    assert a.tolist() == [1, 2]
