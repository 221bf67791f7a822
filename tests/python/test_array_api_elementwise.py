"""ferrowyn.array_api: the data types and their functions (promotion, casts, broadcasting, limits)
and the element-wise functions (kind checks, promotion, results against NumPy, special values)."""

import itertools
import math

import pytest

import ferrowyn as fw
import ferrowyn.array_api as xp
from checks import raises

NAMES = ["bool", "int32", "int64", "float32", "float64"]
DTYPES = [getattr(xp, n) for n in NAMES]
# The promotion table: same kind promotes to the wider type, different kinds have no entry.
PROMOTED = {
    ("bool", "bool"): "bool",
    ("int32", "int32"): "int32", ("int32", "int64"): "int64", ("int64", "int64"): "int64",
    ("float32", "float32"): "float32", ("float32", "float64"): "float64",
    ("float64", "float64"): "float64",
}
SPECIAL = [0.0, -0.0, 1.0, -1.0, 2.5, -2.5, 7.0, math.inf, -math.inf, math.nan]


def promoted(a, b):
    return PROMOTED.get((a, b)) or PROMOTED.get((b, a))


def test_dtypes_are_the_library_types():
    assert (xp.bool, xp.int32, xp.int64, xp.float32, xp.float64) == (
        fw.bool, fw.i32, fw.i64, fw.f32, fw.f64)
    assert not hasattr(xp, "uint8") and not hasattr(xp, "complex64")


@pytest.mark.parametrize("a, b", itertools.product(NAMES, NAMES))
def test_result_type_and_can_cast_follow_the_table(a, b):
    da, db = getattr(xp, a), getattr(xp, b)
    if promoted(a, b) is None:
        raises(TypeError, f"{a} and {b} cannot be type promoted together", xp.result_type, da, db)
        raises(TypeError, f"{a} and {b} cannot be type promoted together", xp.add if a != "bool"
               and b != "bool" else xp.equal, fw.ones(1, dtype=da), fw.ones(1, dtype=db))
    else:
        assert xp.result_type(da, fw.ones(2, dtype=db)) is getattr(xp, promoted(a, b))
    assert xp.can_cast(da, db) == (promoted(a, b) == b)


def test_result_type_and_casts_refuse_other_arguments():
    raises(ValueError, "result_type takes at least one array or dtype", xp.result_type)
    raises(TypeError, "result_type takes arrays and dtypes, not int", xp.result_type, 1)
    raises(TypeError, "astype takes a dtype, not str", xp.astype, fw.ones(1), "f64")
    raises(ValueError, "finfo takes a floating-point dtype, not int32", xp.finfo, xp.int32)
    raises(ValueError, "iinfo takes an integer dtype, not float64", xp.iinfo, fw.ones(1))


def test_finfo_and_iinfo_match_numpy():
    np = pytest.importorskip("numpy")
    for dtype, ref in [(xp.float32, np.float32), (xp.float64, np.float64)]:
        info, expected = xp.finfo(dtype), np.finfo(ref)
        assert (info.bits, info.eps, info.max, info.min, info.smallest_normal, info.dtype) == (
            expected.bits, float(expected.eps), float(expected.max), float(expected.min),
            float(expected.smallest_normal), dtype)
    for dtype, ref in [(xp.int32, np.int32), (xp.int64, np.int64)]:
        info, expected = xp.iinfo(dtype), np.iinfo(ref)
        assert (info.bits, info.max, info.min, info.dtype) == (
            expected.bits, expected.max, expected.min, dtype)


def test_astype_copies_unless_told_not_to():
    x = fw.array([1.5, -2.5])
    assert xp.astype(x, xp.float64) is not x
    assert xp.astype(x, xp.float64, copy=False) is x
    assert xp.astype(x, xp.int32, copy=False).tolist() == [1, -2]


def test_broadcasting_gives_new_arrays():
    x = fw.array([[1.0], [-0.0]])
    y = xp.broadcast_to(x, (3, 2, 2))
    assert y.shape == (3, 2, 2) and y.tolist()[2] == [[1.0, 1.0], [-0.0, -0.0]]
    assert math.copysign(1.0, y[0, 1, 0]) == -1.0
    y[0, 0, 0] = 5.0
    assert x[0, 0] == 1.0
    a, b = xp.broadcast_arrays(fw.ones((2, 1), dtype=fw.i32), fw.zeros(0))
    assert (a.shape, a.dtype, b.shape) == ((2, 0), xp.int32, (2, 0))
    raises(ValueError, "cannot broadcast an array of shape (2,) to shape (3,)",
           xp.broadcast_to, fw.ones(2), (3,))
    raises(ValueError, "shapes (2,), (3,) cannot be broadcast together",
           xp.broadcast_arrays, fw.ones(2), fw.ones(3))


@pytest.mark.parametrize("name, x, message", [
    ("sin", fw.ones(1, dtype=fw.i32), "sin takes floating-point arrays, not int32"),
    ("divide", fw.ones(1, dtype=fw.i64), "divide takes floating-point arrays, not int64"),
    ("add", fw.ones(1, dtype=fw.bool), "add takes numeric arrays, not bool"),
    ("bitwise_and", fw.ones(1), "bitwise_and takes integer or boolean arrays, not float64"),
    ("bitwise_left_shift", fw.ones(1, dtype=fw.bool),
     "bitwise_left_shift takes integer arrays, not bool"),
    ("logical_or", fw.ones(1, dtype=fw.i32), "logical_or takes boolean arrays, not int32"),
    ("abs", 1.0, "abs takes Arrays, not float"),
    ("multiply", 2, "multiply takes Arrays, not int"),
])
def test_functions_check_their_argument_kinds(name, x, message):
    function = getattr(xp, name)
    args = (x,) if name in {"sin", "abs"} else (x, x)
    raises(TypeError, message, function, *args)


@pytest.mark.parametrize("name", ["bitwise_left_shift", "bitwise_right_shift"])
def test_shifts_refuse_negative_counts(name):
    x = fw.array([1, 2, 3])
    raises(ValueError, f"{name} takes non-negative shift counts", getattr(xp, name), x,
           fw.array([0, -1, 2]))
    assert x.tolist() == [1, 2, 3]


def test_all_functions_are_listed_with_signatures():
    assert len(xp._elementwise.__all__) == 56
    for name in xp._elementwise.__all__:
        doc = getattr(xp, name).__doc__
        assert doc.startswith(f"{name}(x, /)") or doc.startswith(f"{name}(x1, x2, /)")


@pytest.mark.parametrize("dtype", ["float32", "float64"])
@pytest.mark.parametrize("name", ["add", "subtract", "multiply", "divide", "floor_divide",
                                  "remainder", "pow", "equal", "less", "greater_equal"])
def test_float_arithmetic_on_special_values_matches_numpy(name, dtype):
    np = pytest.importorskip("numpy")
    a, b = zip(*itertools.product(SPECIAL, SPECIAL))
    got = getattr(xp, name)(fw.array(a, dtype=getattr(xp, dtype)),
                            fw.array(b, dtype=getattr(xp, dtype)))
    with np.errstate(all="ignore"):
        expected = getattr(np, name if name != "pow" else "power")(
            np.array(a, dtype=dtype), np.array(b, dtype=dtype))
    assert got.dtype is (xp.bool if expected.dtype == bool else getattr(xp, dtype))
    # pow may differ from the C library's in the last bit; its special values are exact.
    np.testing.assert_allclose(np.asarray(got), expected, rtol=1e-6 if name == "pow" else 0)
    numbers = ~np.isnan(expected)  # a NaN's sign bit carries no meaning
    assert np.array_equal(np.signbit(np.asarray(got))[numbers], np.signbit(expected)[numbers])


@pytest.mark.parametrize("name", ["abs", "negative", "positive", "square", "sign", "floor",
                                  "ceil", "trunc", "round", "isnan", "isinf", "isfinite",
                                  "bitwise_invert"])
@pytest.mark.parametrize("dtype", ["int32", "int64"])
def test_integer_unary_functions_match_numpy(name, dtype):
    np = pytest.importorskip("numpy")
    values = [0, 1, -1, 7, -7, 2**31 - 1, -(2**31)]
    got = getattr(xp, name)(fw.array(values, dtype=getattr(xp, dtype)))
    # NumPy's own rounding functions give floats for integers; the namespace keeps the integers.
    expected = np.array(values, dtype=dtype) if name in {"floor", "ceil", "trunc"} else getattr(
        np, "invert" if name == "bitwise_invert" else name)(np.array(values, dtype=dtype))
    np.testing.assert_array_equal(np.asarray(got), expected, strict=True)


@pytest.mark.parametrize("name", ["isnan", "isinf", "isfinite", "abs", "negative", "square"])
@pytest.mark.parametrize("dtype", ["float32", "float64"])
def test_float_unary_functions_on_operators_match_numpy(name, dtype):
    np = pytest.importorskip("numpy")
    got = getattr(xp, name)(fw.array(SPECIAL, dtype=getattr(xp, dtype)))
    expected = getattr(np, name)(np.array(SPECIAL, dtype=dtype))
    np.testing.assert_array_equal(np.asarray(got), expected, strict=True)


@pytest.mark.parametrize("name, a, b", [
    ("add", [[1], [2]], [10, 20, 30]),
    ("bitwise_xor", [True, False], [[True], [True]]),
    ("logical_and", [True, False], [True]),
    ("remainder", [[-7]], [3, -3]),
])
def test_binary_functions_broadcast_into_new_arrays(name, a, b):
    np = pytest.importorskip("numpy")
    x1, x2 = fw.array(a), fw.array(b)
    got = getattr(xp, name)(x1, x2)
    np.testing.assert_array_equal(np.asarray(got), getattr(np, name)(np.array(a), np.array(b)))
    assert got.shape == np.broadcast_shapes(x1.shape, x2.shape)
    y = x1.astype(xp.int32)
    assert xp.positive(y) is not y and xp.floor(y) is not y
