import gc
import math
import random
import struct

import pytest

import ferrowyn as fw
from checks import f32

INF, NAN = float("inf"), float("nan")
I32_MIN, I64_MIN = -(2**31), -(2**63)

# name, itemsize, Python scalar type
DTYPES = [("f32", 4, float), ("f64", 8, float), ("i32", 4, int), ("i64", 8, int), ("bool", 1, bool)]


def same(a, b):
    """Equality of nested lists of scalars that treats NaN as equal to NaN and keeps types."""
    if isinstance(a, list):
        return isinstance(b, list) and len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, float) and math.isnan(a):
        return isinstance(b, float) and math.isnan(b)
    return type(a) is type(b) and a == b


@pytest.mark.parametrize("name, itemsize, kind", DTYPES)
def test_properties(name, itemsize, kind):
    dt = getattr(fw, name)
    a = fw.zeros((2, 3), dtype=dt)
    assert a.dtype is dt
    assert (a.shape, a.strides, a.ndim, a.size) == ((2, 3), (3, 1), 2, 6)
    assert (a.itemsize, a.layout, len(a)) == (itemsize, "row-major", 2)
    assert same(list(iter(a)), [kind(0)] * 6)
    b = fw.zeros((4, 1, 5), dtype=dt)
    assert (b.shape, b.strides, b.ndim, b.size, len(b)) == ((4, 1, 5), (5, 5, 1), 3, 20, 4)


@pytest.mark.parametrize(
    "data, dtype, text",
    [
        ([1.5, 2], fw.f64, "array([1.5, 2.0], dtype=f64)"),
        ([[1, 2], [3, 4]], fw.i32, "array([[1, 2], [3, 4]], dtype=i32)"),
        ([0.1], fw.f32, "array([0.10000000149011612], dtype=f32)"),
        ([True, False], fw.bool, "array([True, False], dtype=bool)"),
        ([2**63 - 1, -(2**63)], fw.i64, "array([9223372036854775807, -9223372036854775808], dtype=i64)"),
        ([[[1], [2]], [[3], [4]]], fw.i64, "array([[[1], [2]], [[3], [4]]], dtype=i64)"),
        ([1e16, 1e-5, -0.0, 123456789.125], fw.f64, "array([1e+16, 1e-05, -0.0, 123456789.125], dtype=f64)"),
        ([INF, -INF, NAN], fw.f64, "array([inf, -inf, nan], dtype=f64)"),
        ([3e38, 1e-45], fw.f32, f"array([{f32(3e38)!r}, {f32(1e-45)!r}], dtype=f32)"),
    ],
)
def test_repr(data, dtype, text):
    assert repr(fw.array(data, dtype=dtype)) == text


@pytest.mark.parametrize("name, itemsize, kind", DTYPES)
def test_repr_matches_the_repr_of_tolist(name, itemsize, kind):
    values = [0.0, -3.5, 1 / 3, 2.5e-300, 1e22, 7.0, -0.1, 65504.0]
    a = fw.array(values).astype(getattr(fw, name)).reshape((2, 2, 2))
    assert repr(a) == f"array({a.tolist()!r}, dtype={name})"


def test_float_repr_matches_python_for_any_bit_pattern():
    rng = random.Random(3118)
    bits = [rng.getrandbits(64) for _ in range(20_000)]
    values = list(struct.unpack(f"{len(bits)}d", struct.pack(f"{len(bits)}Q", *bits)))
    values += [float(f"1e{k}") for k in range(-330, 310)] + [float(f"-9.87654321e{k}") for k in range(-20, 20)]
    values += [9.999999999999999e15, 1e16, 0.0001, 0.00009999, 5e-324, 1.7976931348623157e308, 2.0**60]
    fw.set_printoptions(threshold=len(values))
    try:
        assert repr(fw.array(values)) == f"array({values!r}, dtype=f64)"
    finally:
        fw.set_printoptions()


@pytest.mark.parametrize(
    "data, dtype, expected",
    [
        ([1.5, -2.0], fw.f64, [1.5, -2.0]),
        ([0.1, 3.0], fw.f32, [f32(0.1), 3.0]),
        ([[1, 2, 3], [4, 5, 6]], fw.i32, [[1, 2, 3], [4, 5, 6]]),
        ([[[1]], [[2]]], fw.i64, [[[1]], [[2]]]),
        ([[True, False]], fw.bool, [[True, False]]),
    ],
)
def test_tolist(data, dtype, expected):
    assert same(fw.array(data, dtype=dtype).tolist(), expected)


def test_tolist_of_a_large_array():
    values = [i * 0.25 for i in range(100_000)]
    a = fw.array(values).reshape((100, 10, 100))
    nested = a.tolist()
    assert len(nested) == 100 and len(nested[0]) == 10
    assert [x for plane in nested for row in plane for x in row] == values


def test_iteration_yields_every_element_in_storage_order():
    a = fw.array([[1, 2, 3], [4, 5, 6]], dtype=fw.i32)
    it = iter(a)
    assert type(it).__name__ == "ferrowyn_array_iterator"
    assert iter(it) is it
    assert list(it) == [1, 2, 3, 4, 5, 6]
    with pytest.raises(StopIteration):
        next(it)
    first, second = iter(a), iter(a)
    assert (next(first), next(first), next(second)) == (1, 2, 1)


def test_iterator_keeps_the_array_alive():
    a = fw.array([0.5, 1.5, 2.5])
    it = iter(a)
    assert next(it) == 0.5
    del a
    gc.collect()
    assert list(it) == [1.5, 2.5]


@pytest.mark.parametrize(
    "data, dtype, expected",
    [
        ([0.0], fw.f64, False),
        ([-0.0], fw.f32, False),
        ([NAN], fw.f64, True),
        ([0.25], fw.f32, True),
        ([0], fw.i32, False),
        ([-7], fw.i64, True),
        ([False], fw.bool, False),
        ([[True]], fw.bool, True),
    ],
)
def test_bool_of_one_element(data, dtype, expected):
    assert bool(fw.array(data, dtype=dtype)) is expected


def test_bool_of_several_elements_is_ambiguous():
    with pytest.raises(TypeError) as exc:
        bool(fw.array([1, 2]))
    assert str(exc.value) == "the truth value of an array with more than one element is ambiguous"


def test_transpose_and_T_copy_the_matrix():
    a = fw.array([[1, 2, 3], [4, 5, 6]], dtype=fw.i32)
    for t in (a.T, a.transpose()):
        assert (t.shape, t.strides, t.dtype) == ((3, 2), (2, 1), fw.i32)
        assert t.tolist() == [[1, 4], [2, 5], [3, 6]]
        memoryview(t)[0, 0] = 9
    assert a.tolist() == [[1, 2, 3], [4, 5, 6]]


def test_transpose_reads_bool_bytes_as_bytes():
    a = fw.array([[True, False], [False, True]])
    memoryview(a).cast("B")[1] = 2  # a byte C++ may not load as bool
    assert a.T.tolist() == [[True, False], [True, True]]
    assert bytes(memoryview(a.T)) == b"\x01\x00\x01\x01"


def nested_range(shape):
    """Nested lists of 0, 1, ... in row-major order."""
    values = list(range(math.prod(shape)))
    for extent in reversed(shape[1:]):
        values = [values[i:i + extent] for i in range(0, len(values), extent)]
    return values


@pytest.mark.parametrize("shape, axes", [
    ((2, 3, 4), ()), ((2, 3, 4), (1, 0, 2)), ((2, 3, 4), ((2, 0, 1),)), ((2, 3, 4), ([-1, 0, 1],)),
    ((2, 3), (None,)), ((2, 3), (1, 0)), ((4,), ()), ((), ()), ((1, 2, 1, 3), (3, 1, 0, 2)),
])
def test_transpose_permutes_axes_like_numpy(shape, axes):
    np = pytest.importorskip("numpy")
    a = fw.array(nested_range(shape), dtype=fw.i32)
    x = np.array(nested_range(shape), dtype=np.int32)
    t = a.transpose(*axes)
    assert (t.shape, t.tolist()) == (x.transpose(*axes).shape, x.transpose(*axes).tolist())
    assert a.T.tolist() == x.T.tolist()
    assert a.tolist() == nested_range(shape)


@pytest.mark.parametrize("axes, message", [
    ((0,), "axes don't match array"), ((0, 1, 2), "axes don't match array"),
    ((0, 0), "repeated axis in transpose"), ((0, -3), "axis -3 is out of bounds for array of dimension 2"),
])
def test_transpose_errors(axes, message):
    with pytest.raises(ValueError) as exc:
        fw.zeros((2, 3)).transpose(*axes)
    assert str(exc.value) == message


@pytest.mark.parametrize("shape, call, expected", [
    ((1, 3, 1), lambda a: a.squeeze(), (3,)),
    ((1, 3, 1), lambda a: a.squeeze(0), (3, 1)),
    ((1, 3, 1), lambda a: a.squeeze((0, -1)), (3,)),
    ((1, 1), lambda a: a.squeeze(), ()),
    ((2, 3), lambda a: a.expand_dims(0), (1, 2, 3)),
    ((2, 3), lambda a: a.expand_dims(-1), (2, 3, 1)),
    ((2, 3), lambda a: a.expand_dims((0, 3)), (1, 2, 3, 1)),
    ((2, 3), lambda a: a.ravel(), (6,)),
    ((2, 3), lambda a: a.flatten(), (6,)),
    ((2, 3), lambda a: a.reshape(-1), (6,)),
    ((2, 3), lambda a: a.reshape(3, 2), (3, 2)),
    ((2, 3), lambda a: a.reshape((1, -1, 2)), (1, 3, 2)),
    ((2, 3), lambda a: a.reshape([-1, 1]), (6, 1)),
])
def test_shape_methods_copy_in_row_major_order(shape, call, expected):
    a = fw.array(nested_range(shape), dtype=fw.i64)
    b = call(a)
    assert b.shape == expected and b.dtype is fw.i64
    assert b.ravel().tolist() == list(range(a.size))
    memoryview(b).cast("B")[0] = 7
    assert a.tolist() == nested_range(shape)


@pytest.mark.parametrize("call, message", [
    (lambda a: a.squeeze(1), "cannot select an axis to squeeze out which has size not equal to one"),
    (lambda a: a.squeeze(3), "axis 3 is out of bounds for array of dimension 3"),
    (lambda a: a.expand_dims(4), "axis 4 is out of bounds for array of dimension 4"),
    (lambda a: a.expand_dims((0, 0)), "repeated axis"),
])
def test_squeeze_and_expand_dims_errors(call, message):
    with pytest.raises(ValueError) as exc:
        call(fw.zeros((1, 2, 1)))
    assert str(exc.value) == message


@pytest.mark.parametrize("name, itemsize, kind", DTYPES)
def test_copy_is_independent(name, itemsize, kind):
    a = fw.ones((2, 2), dtype=getattr(fw, name))
    b = a.copy()
    assert (b.dtype, b.shape, b.layout) == (a.dtype, a.shape, a.layout)
    memoryview(b)[1, 1] = kind(0)
    assert same(a.tolist(), [[kind(1)] * 2] * 2)
    assert same(b.tolist(), [[kind(1)] * 2, [kind(1), kind(0)]])


@pytest.mark.parametrize(
    "data, source, target, expected",
    [
        ([2.9, -2.9, 0.5], fw.f64, fw.i32, [2, -2, 0]),
        ([NAN, INF, -INF, 3e10, -3e10], fw.f64, fw.i32, [I32_MIN] * 5),
        ([NAN, INF, 9.3e18, -9.3e18, -9.2e18], fw.f64, fw.i64, [I64_MIN] * 4 + [-9200000000000000000]),
        ([NAN, 2.5e9, -1.5], fw.f32, fw.i32, [I32_MIN, I32_MIN, -1]),
        ([4294967297, -1, 2**31], fw.i64, fw.i32, [1, -1, I32_MIN]),
        ([-5, 2**31 - 1], fw.i32, fw.i64, [-5, 2**31 - 1]),
        ([2**53 + 1, -3], fw.i64, fw.f64, [float(2**53), -3.0]),
        ([16777217, 7], fw.i32, fw.f32, [16777216.0, 7.0]),
        ([1e300, -1e300, 0.1], fw.f64, fw.f32, [INF, -INF, f32(0.1)]),
        ([0.1], fw.f32, fw.f64, [f32(0.1)]),
        ([0.0, -0.0, 0.5, -1.0, NAN], fw.f64, fw.bool, [False, False, True, True, True]),
        ([0, 3, -1], fw.i64, fw.bool, [False, True, True]),
        ([True, False], fw.bool, fw.f32, [1.0, 0.0]),
        ([True, False], fw.bool, fw.i64, [1, 0]),
        ([True, False], fw.bool, fw.bool, [True, False]),
        ([1.5, NAN], fw.f64, fw.f64, [1.5, NAN]),
    ],
)
def test_astype(data, source, target, expected):
    a = fw.array(data, dtype=source)
    b = a.astype(target)
    assert b.dtype is target and b.shape == a.shape
    assert same(b.tolist(), expected)


def test_astype_to_the_same_type_is_a_new_array():
    a = fw.array([1, 2], dtype=fw.i32)
    b = a.astype(fw.i32)
    memoryview(b)[0] = 5
    assert (a.tolist(), b.tolist()) == ([1, 2], [5, 2])


DTYPE_MESSAGE = (
    "dtype must be fw.f32, fw.f64, fw.i32, fw.i64 or fw.bool; float, int or bool; a NumPy dtype "
    "or scalar type of those; or one of 'float64', 'f8', 'float32', 'f4', 'int64', 'i8', "
    "'int32', 'i4', 'bool'"
)


@pytest.mark.parametrize(
    "dtype, error, message",
    [
        (None, TypeError, "astype() requires a dtype"),
        ("f32", TypeError, DTYPE_MESSAGE),
    ],
)
def test_astype_errors(dtype, error, message):
    with pytest.raises(error) as exc:
        fw.zeros(2).astype(dtype)
    assert str(exc.value) == message


@pytest.mark.parametrize(
    "shape, expected_shape, strides",
    [((3, 2), (3, 2), (2, 1)), (6, (6,), (1,)), ([1, 6], (1, 6), (6, 1)), ((1, 2, 3, 1), (1, 2, 3, 1), (6, 3, 1, 1))],
)
def test_reshape_keeps_storage_order(shape, expected_shape, strides):
    a = fw.array([[1, 2, 3], [4, 5, 6]], dtype=fw.i64)
    b = a.reshape(shape)
    assert (b.shape, b.strides, b.size) == (expected_shape, strides, 6)
    assert list(b) == [1, 2, 3, 4, 5, 6]
    assert a.shape == (2, 3)
    memoryview(b)[(0,) * b.ndim] = 9
    assert a.tolist() == [[1, 2, 3], [4, 5, 6]]


def test_reshape_keyword_argument():
    assert fw.zeros(6).reshape(shape=(2, 3)).shape == (2, 3)


@pytest.mark.parametrize(
    "shape, error, message",
    [
        ((2, 4), ValueError, "cannot reshape array of size 6 into shape (2,4)"),
        ((4,), ValueError, "cannot reshape array of size 6 into shape (4,)"),
        ((), ValueError, "cannot reshape array of size 6 into shape ()"),
        ((2**40, 2**40, 2**40), ValueError,
         "cannot reshape array of size 6 into shape (1099511627776,1099511627776,1099511627776)"),
        ((4, -1), ValueError, "cannot reshape array of size 6 into shape (4,newaxis)"),
        ((0, -1), ValueError, "cannot reshape array of size 6 into shape (0,newaxis)"),
        ((-1, 2, -1), ValueError, "can only specify one unknown dimension"),
        (-2, ValueError, "negative dimensions are not allowed"),
        ((3, 0, 2), ValueError, "cannot reshape array of size 6 into shape (3,0,2)"),
        ("6", TypeError, "shape must be an int or a sequence of ints"),
        (None, TypeError, "shape must be an int or a sequence of ints"),
    ],
)
def test_reshape_errors_leave_the_receiver_unchanged(shape, error, message):
    a = fw.array([[1, 2, 3], [4, 5, 6]], dtype=fw.i32)
    with pytest.raises(error) as exc:
        a.reshape(shape)
    assert str(exc.value) == message
    assert (a.shape, a.strides, a.tolist()) == ((2, 3), (3, 1), [[1, 2, 3], [4, 5, 6]])


def test_zero_dimensional_array():
    a = fw.array([[5]], dtype=fw.i64).reshape(())
    assert (a.shape, a.strides, a.ndim, a.size, len(a)) == ((), (), 0, 1, 1)
    assert same(a.tolist(), 5)
    assert (repr(a), str(a)) == ("array(5, dtype=i64)", "5")
    assert list(a) == [5] and bool(a) is True
    assert repr(fw.array([0.1], dtype=fw.f32).reshape(())) == "array(0.10000000149011612, dtype=f32)"
    assert repr(fw.array([False]).reshape([])) == "array(False, dtype=bool)"
    assert a.reshape((1, 1)).tolist() == [[5]]
    assert a.astype(fw.f64).tolist() == 5.0


def test_none_reaches_the_indexing_routines():
    a = fw.zeros(2)
    assert a[None].shape == (1, 2)
    with pytest.raises(TypeError) as exc:
        a[0] = None
    assert str(exc.value) == "assignment value must be a scalar or an array"


@pytest.mark.parametrize(
    "values, dtype, shape, as_int, as_float",
    [
        ([2314885530818458164], "i64", (1,), 2314885530818458164, 2314885530818458164.0),
        ([540370225], "i32", (1, 1), 540370225, 540370225.0),
        ([2.5], "f64", (), 2, 2.5),
        ([-2.75], "f32", (1, 1, 1), -2, -2.75),
        ([True], "bool", (1,), 1, 1.0),
    ],
)
def test_one_element_arrays_convert_to_python_numbers(values, dtype, shape, as_int, as_float):
    a = fw.array(values, dtype=getattr(fw, dtype)).reshape(shape)
    assert int(a) == as_int and type(int(a)) is int
    assert float(a) == as_float and type(float(a)) is float
    assert complex(a) == complex(as_float)


@pytest.mark.parametrize("make", [lambda: fw.array([1, 2]), lambda: fw.zeros((2, 2))])
def test_arrays_of_several_elements_do_not_convert_to_python_numbers(make):
    for convert in (int, float, complex):
        with pytest.raises(TypeError) as exc:
            convert(make())
        assert str(exc.value) == "only one-element arrays can be converted to Python scalars"


@pytest.mark.parametrize("value, error", [(math.nan, ValueError), (math.inf, OverflowError)])
def test_int_of_a_non_finite_element_fails_as_python_does(value, error):
    with pytest.raises(error):
        int(fw.array([value]))
