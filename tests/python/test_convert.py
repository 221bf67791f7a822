"""Conversion of Python data into arrays: `array`, `asarray`, nested sequences and buffers."""

import array
import copy
import enum
import gc
import math
import struct
import sys
from collections import namedtuple

import pytest

import ferrowyn as fw
from checks import INT_RANGE, INT_TO_FLOAT, NOT_BOOL, f32, raises
from exporters import exporter

DTYPES = ["f32", "f64", "i32", "i64", "bool"]
NAN, INF = float("nan"), float("inf")
I32_MIN, I64_MIN = -(2**31), -(2**63)
DTYPE_MESSAGE = (
    "dtype must be fw.f32, fw.f64, fw.i32, fw.i64 or fw.bool; float, int or bool; a NumPy dtype "
    "or scalar type of those; or one of 'float64', 'f8', 'float32', 'f4', 'int64', 'i8', "
    "'int32', 'i4', 'bool'"
)


def wrap(v, bits):
    """Low `bits` bits of an integer, read as two's complement."""
    v &= (1 << bits) - 1
    return v - (1 << bits) if v >> (bits - 1) else v


def to_dtype(v, name):
    """Oracle: one decoded buffer element (int, float or bool) converted to the element type."""
    if name == "bool":
        return bool(v != 0)  # NaN is non-zero
    if name in ("f32", "f64"):
        return f32(float(v)) if name == "f32" else float(v)
    bits = 32 if name == "i32" else 64
    if isinstance(v, float):
        if math.isnan(v) or not -(2.0 ** (bits - 1)) <= v < 2.0 ** (bits - 1):
            return -(2 ** (bits - 1))
        return int(v)
    return wrap(int(v), bits)


def same(actual, expected):
    """Element-wise equality of nested lists in which NaN equals NaN and -0.0 differs from 0.0."""
    if isinstance(expected, list):
        return len(actual) == len(expected) and all(map(same, actual, expected))
    if isinstance(expected, float):
        return type(actual) is float and struct.pack("d", actual) == struct.pack("d", expected)
    return type(actual) is type(expected) and actual == expected


def packed(fmt, values, shape=None):
    """memoryview of `values` packed with struct, with format `fmt` and an optional shape."""
    raw = struct.pack(f"{len(values)}{fmt}", *values)
    if fmt == "e":
        try:
            memoryview(raw).cast("e")
        except ValueError:  # Python < 3.12 cannot cast to half floats: NumPy exports them
            np = pytest.importorskip("numpy")
            return np.frombuffer(raw, dtype=np.float16).reshape(shape or (len(values),))
    return memoryview(raw).cast(fmt, shape or (len(values),))


# --- nested lists and tuples ---------------------------------------------------------------------


class Color(enum.IntEnum):
    RED = 3


class Meters(float):
    pass


class Row(list):
    pass


Pair = namedtuple("Pair", "x y")


@pytest.mark.parametrize(
    "data, dtype, shape, values",
    [
        ([1, 2, 3], "i64", (3,), [1, 2, 3]),
        ([1.0, 2], "f64", (2,), [1.0, 2.0]),
        ([True, False], "bool", (2,), [True, False]),
        ([True, 2], "i64", (2,), [1, 2]),
        ([True, 2.5], "f64", (2,), [1.0, 2.5]),
        ((1, 2), "i64", (2,), [1, 2]),
        ([[1, 2], [3, 4]], "i64", (2, 2), [[1, 2], [3, 4]]),
        (([1, 2], (3, 4)), "i64", (2, 2), [[1, 2], [3, 4]]),
        ([[[1], [2]], [[3], [4]]], "i64", (2, 2, 1), [[[1], [2]], [[3], [4]]]),
        ([2**63 - 1, -(2**63)], "i64", (2,), [2**63 - 1, -(2**63)]),
        ([Color.RED, True], "i64", (2,), [3, 1]),
        ([Meters(1.5), 1], "f64", (2,), [1.5, 1.0]),
        (Row([Pair(1, 2), Row([3, 4])]), "i64", (2, 2), [[1, 2], [3, 4]]),
        ([NAN, -0.0, INF], "f64", (3,), [NAN, -0.0, INF]),
    ],
)
def test_sequence_infers_shape_and_dtype(data, dtype, shape, values):
    a = fw.array(data)
    assert a.dtype is getattr(fw, dtype)
    assert a.shape == shape
    assert same(a.tolist(), values)


def test_sequence_shares_repeated_rows_and_deep_nesting():
    row = [1.5, 2.5]
    assert fw.array([row, row, row]).tolist() == [row] * 3
    deep = 7
    for _ in range(40):
        deep = [deep]
    a = fw.array(deep)
    assert a.shape == (1,) * 40 and a.dtype is fw.i64


@pytest.mark.parametrize(
    "data, dtype, values",
    [
        ([True, False], "i32", [1, 0]),
        ([True, False], "f32", [1.0, 0.0]),
        ([True, False], "bool", [True, False]),
        ([2**31 - 1, -(2**31)], "i32", [2**31 - 1, I32_MIN]),
        ([-(2**63)], "i64", [-(2**63)]),
        ([2.0, -0.0, -(2.0**31)], "i32", [2, 0, I32_MIN]),
        ([-(2.0**63), 2.0**62], "i64", [I64_MIN, 2**62]),
        ([2**70, 1], "f64", [float(2**70), 1.0]),
        ([2**70, 1], "f32", [f32(float(2**70)), 1.0]),
        ([0.1, 1e300], "f32", [f32(0.1), INF]),
        ([[1, 2.5], [3, 4]], "f64", [[1.0, 2.5], [3.0, 4.0]]),
    ],
)
def test_sequence_converts_to_requested_dtype(data, dtype, values):
    a = fw.array(data, dtype=getattr(fw, dtype))
    assert a.dtype is getattr(fw, dtype)
    assert same(a.tolist(), values)


NON_INTEGRAL = (TypeError, "cannot convert non-integral float to integer dtype")
OUT_OF_RANGE = (OverflowError, "float out of range for integer dtype")
ELEMENT = (TypeError, "ferrowyn arrays only support bool, int and float elements")
RAGGED = (ValueError, "ragged nested sequence")
NOT_DATA = (TypeError, "expected a sequence, buffer, or ferrowyn Array")


@pytest.mark.parametrize(
    "data, dtype, error",
    [
        ([[1, 2], [3]], None, RAGGED),
        ([[1, 2], 3], None, RAGGED),
        ([1, [2, 3]], None, RAGGED),
        ([1, []], None, RAGGED),
        ([[], [1]], None, RAGGED),
        ([[[1]], [2]], None, RAGGED),
        ([[1], [[2]]], None, RAGGED),
        ([[[]], [1]], None, RAGGED),
        (["a"], None, ELEMENT),
        ([1, None], "f64", ELEMENT),
        ([[1], [b"x"]], None, ELEMENT),
        ([1 + 2j], None, ELEMENT),
        ([[1, 2], "ab"], None, ELEMENT),
        ([[1.5], ["a"]], "i32", ELEMENT),  # the structural walk ends before any conversion
        (2.5, "i32", NON_INTEGRAL),
        ("abc", None, NOT_DATA),
        (None, None, NOT_DATA),
        (range(3), None, NOT_DATA),
        ({1: 2}, None, NOT_DATA),
        ([1.5], "i32", NON_INTEGRAL),
        ([NAN], "i64", NON_INTEGRAL),
        ([1.5, 2**63], "i64", NON_INTEGRAL),
        ([INF], "i64", OUT_OF_RANGE),
        ([-INF], "i32", OUT_OF_RANGE),
        ([1e300], "i64", OUT_OF_RANGE),
        ([2.0**31], "i32", OUT_OF_RANGE),
        ([2.0**63], "i64", OUT_OF_RANGE),
    ],
)
def test_sequence_errors(data, dtype, error):
    raises(*error, fw.array, data, dtype=dtype and getattr(fw, dtype))


@pytest.mark.parametrize(
    "data, dtype, shape, code, values",
    [
        ([], None, (0,), "f64", []),
        ((), "i32", (0,), "i32", []),
        ([[], []], None, (2, 0), "f64", [[], []]),
        ([[[]]], "bool", (1, 1, 0), "bool", [[[]]]),
        (3.0, None, (), "f64", 3.0),
        (5, None, (), "i64", 5),
        (True, None, (), "bool", True),
        (5, "f32", (), "f32", 5.0),
        (2.0, "i32", (), "i32", 2),
    ],
)
@pytest.mark.parametrize("convert", [fw.array, fw.asarray])
def test_empty_sequences_and_scalars(convert, data, dtype, shape, code, values):
    a = convert(data, dtype=dtype and getattr(fw, dtype))
    assert (a.shape, a.dtype, a.tolist()) == (shape, getattr(fw, code), values)
    assert type(a.tolist()) is type(values)


@pytest.mark.parametrize(
    "data, dtype, message",
    [
        ([2**63], "i64", INT_RANGE),
        ([-(2**63) - 1], "i32", INT_RANGE),
        ([2**63, 1.5], "i64", INT_RANGE),  # visiting order: the int fails first
        ([2**1100], "f64", INT_TO_FLOAT),
        ([2**1100], "f32", INT_TO_FLOAT),
        ([1], "bool", NOT_BOOL),
        ([True, 1.0], "bool", NOT_BOOL),
    ],
)
def test_sequence_leaf_the_target_cannot_hold_fails_conversion(data, dtype, message):
    raises(RuntimeError, message, fw.array, data, dtype=getattr(fw, dtype))


def test_self_containing_and_very_deep_lists_raise_recursion_error():
    loop = []
    loop.append(loop)
    with pytest.raises(RecursionError):
        fw.array(loop)
    deep = [1.0]
    for _ in range(100_000):
        deep = [deep]
    with pytest.raises(RecursionError):
        fw.array(deep)


@pytest.mark.parametrize("dtype", ["f32", 1, fw.Array, "float16"])
def test_invalid_dtype_is_refused_before_the_data_is_read(dtype):
    raises(TypeError, DTYPE_MESSAGE, fw.array, 5, dtype)
    raises(TypeError, DTYPE_MESSAGE, fw.asarray, fw.array([1]), dtype=dtype)


# --- arrays --------------------------------------------------------------------------------------


def test_array_of_an_array_is_an_independent_copy():
    a = fw.array([1, 2, 3])
    b = fw.array(a)
    c = fw.array(a, dtype=fw.i64)
    assert b is not a and c is not a
    memoryview(b)[0] = 9
    memoryview(c)[1] = 9
    assert a.tolist() == [1, 2, 3] and b.tolist() == [9, 2, 3] and c.tolist() == [1, 9, 3]


@pytest.mark.parametrize("dtype", DTYPES)
def test_array_of_an_array_converts(dtype):
    a = fw.array([[0.0, -2.5], [NAN, 3e10]])
    b = fw.array(a, dtype=getattr(fw, dtype))
    assert b.dtype is getattr(fw, dtype) and b.shape == (2, 2)
    assert same(b.tolist(), [[to_dtype(v, dtype) for v in row] for row in a.tolist()])


def test_asarray_returns_its_argument_unless_the_dtype_changes():
    a = fw.array([1, 2])
    assert fw.asarray(a) is a
    assert fw.asarray(a, dtype=fw.i64) is a
    b = fw.asarray(a, dtype=fw.f64)
    assert b is not a and b.dtype is fw.f64 and b.tolist() == [1.0, 2.0]
    assert a.dtype is fw.i64 and a.tolist() == [1, 2]
    c = fw.asarray([[1.5]], dtype=fw.f32)
    assert c.dtype is fw.f32 and c.tolist() == [[1.5]]
    raises(*NOT_DATA, fw.asarray, None)


# --- buffers -------------------------------------------------------------------------------------

LONG_CODE = "i32" if struct.calcsize("l") < 8 else "i64"
FORMATS = [
    ("b", [-128, 0, 127], "i32"),
    ("B", [0, 255], "i32"),
    ("h", [-32768, 32767], "i32"),
    ("H", [0, 65535], "i32"),
    ("i", [-(2**31), 2**31 - 1], "i32"),
    ("I", [0, 2**32 - 1, 4_000_000_000], "i64"),  # unsigned 32-bit values need 64 bits
    ("l", [-(2**31), 2**31 - 1], LONG_CODE),
    ("L", [0, 2**32 - 1], "i64"),
    ("q", [-(2**63), 2**63 - 1], "i64"),
    ("Q", [0, 2**64 - 1], "i64"),
    ("n", [-(2**63), 2**63 - 1], "i64"),
    ("N", [0, 2**64 - 1], "i64"),
    ("f", [1.5, -0.0, INF, NAN, 3e9, -2.75], "f32"),
    ("d", [0.1, -0.0, -INF, NAN, 1e300, -3e9], "f64"),
    ("?", [True, False], "bool"),
    # binary16: min subnormal, max subnormal, min normal, max, and the specials
    ("e", [2.0**-24, 2.0**-14 - 2.0**-24, 2.0**-14, 65504.0, -2.5, -0.0, INF, -INF, NAN], "f32"),
]


@pytest.mark.parametrize("fmt, values, code", FORMATS, ids=[f[0] for f in FORMATS])
@pytest.mark.parametrize("dtype", [None] + DTYPES)
def test_buffer_of_every_format(fmt, values, code, dtype):
    target = dtype or code
    source = packed(fmt, values)
    a = fw.array(source, dtype=dtype and getattr(fw, dtype))
    assert a.dtype is getattr(fw, target) and a.shape == (len(values),)
    assert same(a.tolist(), [to_dtype(v, target) for v in source.tolist()])


def test_buffer_keeps_shape_and_row_major_order():
    values = list(range(24))
    a = fw.array(packed("i", values, (2, 3, 4)))
    assert a.shape == (2, 3, 4)
    rows = [values[k : k + 4] for k in range(0, 24, 4)]
    assert a.tolist() == [rows[0:3], rows[3:6]]


@pytest.mark.parametrize(
    "source, dtype, values",
    [
        (b"\x00\x01\xff", "i32", [0, 1, 255]),
        (bytearray(b"\x07"), "i32", [7]),
        (array.array("d", [1.5, -2.0]), "f64", [1.5, -2.0]),
        (array.array("b", [-1, 2]), "i32", [-1, 2]),
        (array.array("q", [2**62]), "i64", [2**62]),
        (memoryview(b"\x02\x00").cast("?"), "bool", [True, False]),  # a non-zero byte reads as true
    ],
)
def test_standard_library_exporters(source, dtype, values):
    a = fw.array(source)
    assert a.dtype is getattr(fw, dtype) and a.tolist() == values


def test_bool_bytes_are_normalised():
    a = fw.array(memoryview(b"\x00\x02\xff").cast("?"))
    assert a.tolist() == [False, True, True]
    assert bytes(memoryview(a)) == b"\x00\x01\x01"


UNSUPPORTED = (TypeError, "unsupported buffer format")


@pytest.mark.parametrize(
    "make, dtype, error",
    [
        (lambda: memoryview(b"\xff\x01").cast("c"), None, UNSUPPORTED),
    ],
)
def test_buffer_errors(make, dtype, error):
    raises(*error, fw.array, make(), dtype=dtype and getattr(fw, dtype))


@pytest.mark.parametrize(
    "make, dtype, shape, code, values",
    [
        (lambda: memoryview(b"\x01").cast("B", ()), None, (), "i32", 1),
        (lambda: memoryview(b"\x01").cast("B", ()), "f64", (), "f64", 1.0),
        (lambda: b"", None, (0,), "i32", []),
        (lambda: array.array("d"), "i32", (0,), "i32", []),
        (lambda: memoryview(b"abcdef")[::2], None, (3,), "i32", [97, 99, 101]),
        (lambda: memoryview(b"abcdef").cast("B", (2, 3))[::-1], "i64", (2, 3), "i64",
         [[100, 101, 102], [97, 98, 99]]),
    ],
)
def test_buffers_of_any_shape_and_layout(make, dtype, shape, code, values):
    a = fw.array(make(), dtype=dtype and getattr(fw, dtype))
    assert (a.shape, a.dtype, a.tolist()) == (shape, getattr(fw, code), values)


def test_signed_byte_characters_read_as_integers_when_a_dtype_is_given():
    assert fw.array(memoryview(b"\xff\x01").cast("c"), dtype=fw.i32).tolist() == [-1, 1]


@pytest.fixture
def ctypes():
    return pytest.importorskip("ctypes")


def test_byte_order_prefix(ctypes):
    little = (ctypes.c_double * 3)(1.5, -2.7, 1e10)
    assert memoryview(little).format == "<d"
    assert fw.array(little).tolist() == [1.5, -2.7, 1e10]
    assert fw.array(little, dtype=fw.f64).tolist() == [1.5, -2.7, 1e10]
    assert fw.array(little, dtype=fw.i32).tolist() == [1, -2, I32_MIN]
    assert fw.array((ctypes.c_int16 * 2)(-5, 7), dtype=fw.i64).tolist() == [-5, 7]
    big = (ctypes.c_double.__ctype_be__ * 2)(1.5, 2.5)
    assert memoryview(big).format == ">d"
    for dtype in (None, fw.f64):
        a = fw.array(big, dtype=dtype)
        assert a.dtype is fw.f64 and a.tolist() == [1.5, 2.5]
    assert fw.array((ctypes.c_int32.__ctype_be__ * 2)(-5, 7), dtype=fw.f32).tolist() == [-5.0, 7.0]


@pytest.mark.parametrize("fmt", [">d", "!d"])
def test_swapped_formats_are_read_in_any_layout(fmt):
    data = struct.pack(">4d", 1.5, -2.5, 3.5, 1e300)
    assert fw.array(exporter(data, fmt, 8, (2, 2))).tolist() == [[1.5, -2.5], [3.5, 1e300]]
    assert fw.array(exporter(data[:8], fmt, 8, ()), dtype=fw.i64).tolist() == 1


def test_item_sizes_the_decoder_cannot_read(ctypes):
    class Triple(ctypes.Structure):
        _pack_ = 1
        _fields_ = [("a", ctypes.c_char), ("b", ctypes.c_char), ("c", ctypes.c_char)]

    long_double = (ctypes.c_longdouble * 2)(1.0, 2.0)
    triples = (Triple * 2)()
    assert memoryview(triples).itemsize == 3
    for source in (long_double, triples):
        for dtype in (None, fw.f64, fw.i32):
            raises(*UNSUPPORTED, fw.array, source, dtype=dtype)


@pytest.mark.parametrize("fmt", ["2d", "4s", "Zd", "T{d}", "<", "dd", "d:x:"])
@pytest.mark.parametrize("dtype", [None, "f64", "i64"])
def test_formats_of_more_than_one_item_character_are_refused(fmt, dtype):
    source = exporter(struct.pack("3d", 1.5, 2.5, 3.5), fmt, 8, (3,))
    raises(*UNSUPPORTED, fw.array, source, dtype=dtype and getattr(fw, dtype))


def test_structure_of_one_double_is_refused_with_a_dtype(ctypes):
    class Wrapped(ctypes.Structure):
        _fields_ = [("x", ctypes.c_double)]

    source = (Wrapped * 3)(Wrapped(1.5), Wrapped(2.5), Wrapped(3.5))
    for dtype in (None, fw.f64):
        raises(*UNSUPPORTED, fw.array, source, dtype=dtype)


@pytest.mark.parametrize("fmt", ["d", "@d", "=d", "<d"])
def test_native_prefixes_are_read_with_a_dtype(fmt):
    source = exporter(struct.pack("2d", 1.5, -2.5), fmt, 8, (2,))
    assert fw.array(source, dtype=fw.f64).tolist() == [1.5, -2.5]


@pytest.mark.parametrize(
    "shape, strides, suboffsets",
    [((3,), (0,), None), ((3,), (16,), None), ((3,), (-8,), None), ((3,), (8,), (0,)), ((3, 1), (8, 8), (0, 0))],
)
def test_exporter_answering_with_another_layout_is_refused(shape, strides, suboffsets):
    source = exporter(struct.pack("3d", 1.5, 2.5, 3.5), "d", 8, shape, strides, suboffsets)
    for dtype in (None, fw.f64):
        raises(BufferError, "buffer is not C-contiguous", fw.array, source, dtype=dtype)


def test_exporter_strides_that_are_c_contiguous_are_read():
    # The stride of an extent-1 axis is never stepped along.
    source = exporter(struct.pack("2d", 1.5, 2.5), "d", 8, (2, 1), (8, 999))
    assert fw.array(source).tolist() == [[1.5], [2.5]]


def test_zero_dimensional_and_empty_ctypes_buffers(ctypes):
    scalar = ctypes.c_double(2.5)  # zero-dimensional, format '<d'
    for dtype in (None, fw.f64):
        assert fw.array(scalar, dtype=dtype).shape == ()
        assert fw.array(scalar, dtype=dtype).tolist() == 2.5
    empty = fw.array(((ctypes.c_int * 0) * 2)(), dtype=fw.i32)
    assert (empty.shape, empty.tolist()) == ((2, 0), [[], []])


@pytest.fixture
def np():
    return pytest.importorskip("numpy")


@pytest.mark.parametrize(
    "np_dtype, code",
    [
        ("int8", "i32"), ("uint8", "i32"), ("int16", "i32"), ("uint16", "i32"), ("int32", "i32"),
        ("uint32", "i64"), ("int64", "i64"), ("uint64", "i64"), ("float16", "f32"),
        ("float32", "f32"), ("float64", "f64"), ("bool", "bool"),
    ],
)
def test_numpy_arrays_of_every_dtype(np, np_dtype, code):
    x = (np.arange(-6, 6).reshape(3, 4) * 37).astype(np_dtype)
    a = fw.array(x)
    assert a.dtype is getattr(fw, code) and a.shape == (3, 4)
    assert a.tolist() == x.astype({"i32": np.int32, "i64": np.int64}.get(code, x.dtype)).tolist()


def test_numpy_values_and_conversions(np):
    x = np.random.default_rng(1).standard_normal((4, 5, 6)) * 1e3
    assert fw.array(x).tolist() == x.tolist()
    assert fw.array(x, dtype=fw.f32).tolist() == x.astype(np.float32).tolist()
    assert fw.array(x, dtype=fw.i64).tolist() == x.astype(np.int64).tolist()
    assert fw.array(x, dtype=fw.bool).tolist() == x.astype(bool).tolist()


@pytest.mark.parametrize(
    "make, error",
    [
        (lambda np: np.zeros(2, dtype=np.longdouble), UNSUPPORTED),
        (lambda np: np.zeros(2, dtype=np.complex128), UNSUPPORTED),
        (lambda np: np.zeros((3, 4), dtype=np.complex128)[:, ::2], UNSUPPORTED),
        (lambda np: np.zeros(2, dtype="V3"), UNSUPPORTED),
        (lambda np: np.zeros(2, dtype=">c16"), UNSUPPORTED),
    ],
)
@pytest.mark.parametrize("dtype", [None, "f64"])
def test_numpy_buffer_errors(np, make, error, dtype):
    x = make(np)
    before = x.tobytes()
    raises(*error, fw.array, x, dtype=dtype and getattr(fw, dtype))
    assert x.tobytes() == before


@pytest.mark.parametrize(
    "make",
    [
        lambda np: np.arange(10.0)[::2],
        lambda np: np.arange(20.0).reshape(4, 5)[::2, 1::2],
        lambda np: np.arange(20.0).reshape(4, 5)[::-1, ::-2],
        lambda np: np.asfortranarray(np.arange(24.0).reshape(2, 3, 4)),
        lambda np: np.arange(24, dtype=np.int32).reshape(2, 3, 4).transpose(2, 0, 1),
        lambda np: np.arange(-3, 3, dtype=">f8"),
        lambda np: np.arange(-3, 3, dtype=">i4").reshape(2, 3)[:, ::-1],
        lambda np: np.arange(12, dtype="<i8").reshape(3, 4).T,
        lambda np: np.array([True, False, True])[::-1],
        lambda np: np.broadcast_to(np.arange(3.0), (2, 3)),
        lambda np: np.array(1.5),
        lambda np: np.float64(2.0),
        lambda np: np.int32(-7),
        lambda np: np.array(4, dtype=">i8"),
        lambda np: np.zeros((2, 0)),
        lambda np: np.zeros((0, 4), dtype=np.int32),
        lambda np: np.zeros((3, 0), order="F")[::2],
    ],
)
@pytest.mark.parametrize("convert", [fw.array, fw.asarray])
def test_numpy_arrays_of_any_layout_and_shape_are_copied(np, make, convert):
    x = make(np)
    a = convert(x)
    expected = np.array(x, dtype=x.dtype.newbyteorder("="), order="C")
    assert a.shape == x.shape
    assert np.asarray(a).dtype == {1: bool, 2: np.int32}.get(x.dtype.itemsize, expected.dtype)
    assert np.array_equal(np.asarray(a), expected)
    assert np.asarray(a).flags.c_contiguous


# --- arguments after a failure -------------------------------------------------------------------


def test_failures_leave_every_argument_unchanged():
    leaf = float("1.5")
    data = [[1, 2], [3, leaf]]
    snapshot = copy.deepcopy(data)
    refs = sys.getrefcount(leaf), sys.getrefcount(data)
    for dtype in (fw.i32, fw.i64, fw.bool):
        with pytest.raises((TypeError, RuntimeError)):
            fw.array(data, dtype=dtype)
    raises(TypeError, DTYPE_MESSAGE, fw.array, data, dtype="f64")
    gc.collect()  # drops the frames that the caught exceptions' tracebacks hold
    assert data == snapshot and (sys.getrefcount(leaf), sys.getrefcount(data)) == refs

    a = fw.array([[1.5, -2.0]])
    raises(TypeError, DTYPE_MESSAGE, fw.asarray, a, dtype="i32")
    assert a.tolist() == [[1.5, -2.0]] and a.dtype is fw.f64

    # a released view lets the exporter resize again
    buf = bytearray()
    assert fw.array(buf).shape == (0,)
    buf.extend(b"\x01\x02")
    assert fw.array(buf).tolist() == [1, 2]
    buf.append(3)
    assert buf == bytearray(b"\x01\x02\x03")
