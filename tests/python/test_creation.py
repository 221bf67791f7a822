"""Creation functions: `zeros`, `ones`, `empty`, `full` and `arange`, and the shape argument."""

import enum
import math

import pytest

import ferrowyn as fw
from checks import INT_RANGE, INT_TO_FLOAT, NOT_BOOL, NOT_INT, flat, raises

DTYPES = ["f32", "f64", "i32", "i64", "bool"]
NAN, INF = float("nan"), float("inf")
DTYPE_MESSAGE = (
    "dtype must be fw.f32, fw.f64, fw.i32, fw.i64 or fw.bool; float, int or bool; a NumPy dtype "
    "or scalar type of those; or one of 'float64', 'f8', 'float32', 'f4', 'int64', 'i8', "
    "'int32', 'i4', 'bool'"
)
ONE = {"f32": 1.0, "f64": 1.0, "i32": 1, "i64": 1, "bool": True}
ZERO = {"f32": 0.0, "f64": 0.0, "i32": 0, "i64": 0, "bool": False}


def nested(shape, value):
    if not shape:
        return value
    return [nested(shape[1:], value) for _ in range(shape[0])]


class Extent(enum.IntEnum):
    THREE = 3


class Index:
    """Not an int, but usable as one through the index protocol."""

    def __index__(self):
        return 2


# --- zeros, ones, empty --------------------------------------------------------------------------


@pytest.mark.parametrize(
    "shape_arg, shape",
    [
        (3, (3,)),
        ((2, 3), (2, 3)),
        ([2, 1, 4], (2, 1, 4)),
        (True, (1,)),
        ((True, 2), (1, 2)),
        (Extent.THREE, (3,)),
        ([Index(), Extent.THREE], (2, 3)),
        (0, (0,)),
        (False, (0,)),
        ((2, 0), (2, 0)),
        ([0, 3, 1], (0, 3, 1)),
        ((0, 2**40, 3), (0, 2**40, 3)),
        ((), ()),
        ([], ()),
    ],
)
@pytest.mark.parametrize("name", ["zeros", "ones", "empty"])
@pytest.mark.parametrize("dtype", [None] + DTYPES)
def test_constant_arrays(name, shape_arg, shape, dtype):
    a = getattr(fw, name)(shape_arg, dtype=dtype and getattr(fw, dtype))
    target = dtype or "f64"
    assert a.dtype is getattr(fw, target) and a.shape == shape
    value = ONE[target] if name == "ones" else ZERO[target]
    assert a.tolist() == nested(shape, value)
    assert {type(x) for x in flat(a.tolist())} <= {type(value)}


def test_numpy_integers_are_extents():
    np = pytest.importorskip("numpy")
    assert fw.zeros((np.int64(2), np.int32(3))).shape == (2, 3)
    assert fw.zeros(np.int64(4)).shape == (4,)


SHAPE_TYPE = (TypeError, "shape must be an int or a sequence of ints")
NEGATIVE = (ValueError, "negative dimensions are not allowed")
TOO_LARGE = (ValueError, "Array: shape too large")


@pytest.mark.parametrize(
    "shape, error",
    [
        (-1, NEGATIVE),
        ((2, 0, -1), NEGATIVE),
        ([3, -2], NEGATIVE),
        (2.0, SHAPE_TYPE),
        ("3", SHAPE_TYPE),
        (None, SHAPE_TYPE),
        (range(3), SHAPE_TYPE),
        ((2**40, 2**40), TOO_LARGE),
        ((2**32, 2**32, 2), TOO_LARGE),
        (2**62, TOO_LARGE),
        ((2**40, 0, 2**40), TOO_LARGE),
    ],
)
@pytest.mark.parametrize("name", ["zeros", "ones", "empty"])
def test_shape_errors(name, shape, error):
    raises(*error, getattr(fw, name), shape)


@pytest.mark.parametrize(
    "shape, message",
    [((2, 2.0), NOT_INT), ((2, "a"), NOT_INT), ([None], NOT_INT), (2**63, INT_RANGE),
     ((1, -(2**64)), INT_RANGE)],
)
def test_shape_item_that_is_no_64_bit_integer_fails_conversion(shape, message):
    raises(RuntimeError, message, fw.zeros, shape)


@pytest.mark.parametrize(
    "call",
    [
        lambda: fw.zeros(2**40),
        lambda: fw.ones((2**20, 2**20), dtype=fw.bool),
        lambda: fw.full(2**50, 1.5),
    ],
)
def test_representable_but_impossible_size_raises_memory_error(call):
    with pytest.raises(MemoryError):
        call()


def test_shape_is_parsed_before_the_dtype():
    raises(*NEGATIVE, fw.zeros, -1, dtype="f64")
    raises(TypeError, DTYPE_MESSAGE, fw.ones, 3, dtype="f64")
    raises(TypeError, DTYPE_MESSAGE, fw.empty, 3, dtype=fw.Array)


def test_shape_list_changed_by_an_extent_is_read_safely():
    shape = []

    class Shrinking:
        def __index__(self):
            shape.clear()
            return 2

    shape.extend([Shrinking(), 5, 7])
    assert fw.zeros(shape).shape == (2,)


@pytest.mark.parametrize("error", [KeyboardInterrupt, ValueError])
def test_an_error_raised_by_an_extent_itself_propagates(error):
    class Interrupting:
        def __index__(self):
            raise error("from __index__")

    with pytest.raises(error) as exc:
        fw.zeros((2, Interrupting()))
    assert str(exc.value) == "from __index__"


def test_failures_leave_the_shape_argument_unchanged():
    shape = [2, -1, 3]
    raises(*NEGATIVE, fw.full, shape, 1.0)
    assert shape == [2, -1, 3]


# --- full ----------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "fill, dtype, values",
    [
        (7, None, [7, 7, 7]),
        (7.0, None, [7.0, 7.0, 7.0]),
        (True, None, [True, True, True]),
        (False, None, [False, False, False]),
        (2.0, "i64", [2, 2, 2]),
        (-3.0, "i32", [-3, -3, -3]),
        (True, "i32", [1, 1, 1]),
        (2**31 - 1, "i32", [2**31 - 1] * 3),
        (-(2**31), "i32", [-(2**31)] * 3),
        (-(2**63), None, [-(2**63)] * 3),
        (-(2.0**31), "i32", [-(2**31)] * 3),
        (2.5, "f32", [2.5, 2.5, 2.5]),
        (0.1, "f32", [0.10000000149011612] * 3),
        (2**70, "f64", [float(2**70)] * 3),
        (True, "f64", [1.0, 1.0, 1.0]),
        (NAN, None, [NAN] * 3),
        (False, "bool", [False, False, False]),
        (Extent.THREE, None, [3, 3, 3]),
    ],
)
def test_full(fill, dtype, values):
    a = fw.full(3, fill, dtype=dtype and getattr(fw, dtype))
    assert a.shape == (3,)
    assert a.dtype is getattr(fw, dtype or {float: "f64", bool: "bool"}.get(type(fill), "i64"))
    result = a.tolist()
    assert [type(x) for x in result] == [type(x) for x in values]
    assert all(x == y or (math.isnan(x) and math.isnan(y)) for x, y in zip(result, values))


@pytest.mark.parametrize(
    "shape, fill, values",
    [((2, 3), 1.5, [[1.5] * 3] * 2), ((), 2, 2), ([], True, True), ((2, 0), 7, [[], []]), (0, 1.0, [])],
)
def test_full_shapes(shape, fill, values):
    a = fw.full(shape, fill)
    assert a.shape == (() if shape == [] else shape if isinstance(shape, tuple) else (shape,))
    assert a.tolist() == values and type(a.tolist()) is type(values)


@pytest.mark.parametrize(
    "fill, dtype, error",
    [
        (2.5, "i32", (TypeError, "cannot convert non-integral float to i32")),
        (2.5, "i64", (TypeError, "cannot convert non-integral float to i64")),
        (NAN, "i32", (TypeError, "cannot convert non-integral float to i32")),
        (-NAN, "i64", (TypeError, "cannot convert non-integral float to i64")),
        (INF, "i64", (OverflowError, "float out of range for integer dtype")),
        (-INF, "i32", (OverflowError, "float out of range for integer dtype")),
        (1e300, "i64", (OverflowError, "float out of range for integer dtype")),
        (2.0**63, "i64", (OverflowError, "float out of range for integer dtype")),
        (2.0**31, "i32", (OverflowError, "float out of range for integer dtype")),
        ("x", None, (TypeError, "full(): fill value must be a scalar")),
        (None, "f64", (TypeError, "full(): fill value must be a scalar")),
        ([1], None, (TypeError, "full(): fill value must be a scalar")),
        ("x", "not a dtype", (TypeError, "full(): fill value must be a scalar")),
        (1, "not a dtype", (TypeError, DTYPE_MESSAGE)),
    ],
)
def test_full_errors(fill, dtype, error):
    dt = getattr(fw, dtype) if dtype in DTYPES else dtype
    raises(*error, fw.full, 3, fill, dtype=dt)


@pytest.mark.parametrize(
    "fill, dtype, message",
    [(1, "bool", NOT_BOOL), (1.0, "bool", NOT_BOOL), (2**63, None, INT_RANGE),
     (2**63, "i32", INT_RANGE), (2**1100, "f64", INT_TO_FLOAT), (2**1100, "i64", INT_TO_FLOAT)],
)
def test_full_fill_the_dtype_cannot_hold_fails_conversion(fill, dtype, message):
    raises(RuntimeError, message, fw.full, 3, fill, dtype=dtype and getattr(fw, dtype))


def test_full_checks_shape_then_fill_then_dtype():
    raises(*NEGATIVE, fw.full, -1, "x", dtype="bad")
    message = "cannot convert non-integral float to i32"
    raises(TypeError, message, fw.full, (2**40, 2**40), 0.5, dtype=fw.i32)


# --- arange --------------------------------------------------------------------------------------


def float_range(b, e, s):
    n = max(0, math.ceil((e - b) / s))
    return [i * s + b for i in range(n)]


@pytest.mark.parametrize(
    "args, kwargs, dtype, values",
    [
        ((5,), {}, "i64", [0, 1, 2, 3, 4]),
        ((1, 10, 3), {}, "i64", [1, 4, 7]),
        ((5, 0, -2), {}, "i64", [5, 3, 1]),
        ((-3, 3, 2), {}, "i64", [-3, -1, 1]),
        ((True,), {}, "i64", [0]),
        ((3,), {"step": 2}, "i64", [0, 2]),
        ((), {"start": 1, "stop": 3}, "i64", [1, 2]),
        ((1, 4, True), {}, "i64", [1, 2, 3]),
        ((Extent.THREE,), {}, "i64", [0, 1, 2]),
        ((-(2**63), 2**63 - 1, 2**62), {}, "i64", [-(2**63), -(2**62), 0, 2**62]),
        ((2**63 - 2, 2**63 - 1), {}, "i64", [2**63 - 2]),
        ((2**63 - 1, -(2**63), -(2**63)), {}, "i64", [2**63 - 1, -1]),
        ((-(2**63) + 1, -(2**63), -1), {}, "i64", [-(2**63) + 1]),
        ((0.0, 1.0, 0.25), {}, "f64", [0.0, 0.25, 0.5, 0.75]),
        ((1, 2.5), {}, "f64", [1.0, 2.0]),
        ((1.0, 0.0, -0.5), {}, "f64", [1.0, 0.5]),
        ((2.5,), {}, "f64", [0.0, 1.0, 2.0]),
        ((0, 1, 0.1), {}, "f64", float_range(0, 1, 0.1)),
        ((-1.5, 2.0, 0.7), {}, "f64", float_range(-1.5, 2.0, 0.7)),
    ],
)
def test_arange(args, kwargs, dtype, values):
    a = fw.arange(*args, **kwargs)
    assert a.dtype is getattr(fw, dtype) and a.shape == (len(values),)
    assert a.tolist() == values
    assert {type(x) for x in a.tolist()} == {float if dtype == "f64" else int}


@pytest.mark.parametrize(
    "args, dtype",
    [
        ((0,), "i64"),
        ((5, 1), "i64"),
        ((-3,), "i64"),
        ((1, 1), "i64"),
        ((0, 10, -1), "i64"),
        ((0, 5, False), "i64"),
        ((0, 5, 0.0), "f64"),
        ((0.0, NAN), "f64"),
        ((0, 10, NAN), "f64"),
    ],
)
def test_arange_without_values_is_empty(args, dtype):
    a = fw.arange(*args)
    assert (a.shape, a.dtype, a.tolist()) == ((0,), getattr(fw, dtype), [])


NOT_NUMBERS = (TypeError, "arange arguments must be numbers")


@pytest.mark.parametrize(
    "args, error",
    [
        ((0, 5, 0), (ValueError, "arange step cannot be 0")),
        ((2**70, 5, 0), (ValueError, "arange step cannot be 0")),
        (("a",), NOT_NUMBERS),
        ((1, "b"), NOT_NUMBERS),
        ((None,), NOT_NUMBERS),
        ((1, 2, [1]), NOT_NUMBERS),
        (("a", 2, 0), NOT_NUMBERS),
        ((0.0, 1e300), TOO_LARGE),
        ((0.0, INF), TOO_LARGE),
        ((0, 1, 1e-320), TOO_LARGE),
        ((0, 2**62), TOO_LARGE),
    ],
)
def test_arange_errors(args, error):
    raises(*error, fw.arange, *args)


@pytest.mark.parametrize(
    "args, message",
    [((2**63,), INT_RANGE), ((0, 2**64, 2), INT_RANGE), ((0, 5, 2**63), INT_RANGE),
     ((2**1100, 0.5), INT_TO_FLOAT)],
)
def test_arange_bound_that_does_not_convert_fails(args, message):
    raises(RuntimeError, message, fw.arange, *args)


def test_arange_of_an_impossible_size_raises_memory_error():
    with pytest.raises(MemoryError):
        fw.arange(0, 2**55)


@pytest.mark.parametrize(
    "shape, text",
    [
        ((0,), "array([], dtype=i32)"),
        ((2, 0), "array([], shape=(2, 0), dtype=i32)"),
        ((0, 2), "array([], shape=(0, 2), dtype=i32)"),
        ((2, 0, 3), "array([], shape=(2, 0, 3), dtype=i32)"),
        ((), "array(0, dtype=i32)"),
    ],
)
def test_repr_of_empty_and_zero_dimensional_arrays(shape, text):
    assert repr(fw.zeros(shape, dtype=fw.i32)) == text
