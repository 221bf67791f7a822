"""Element types named as NumPy users name them, and NumPy scalars wherever Python numbers go."""

import pytest

import ferrowyn as fw
from checks import raises

np = pytest.importorskip("numpy")

DTYPE_MESSAGE = (
    "dtype must be fw.f32, fw.f64, fw.i32, fw.i64 or fw.bool; float, int or bool; a NumPy dtype "
    "or scalar type of those; or one of 'float64', 'f8', 'float32', 'f4', 'int64', 'i8', "
    "'int32', 'i4', 'bool'"
)

NATIVE = "<" if np.little_endian else ">"
NAMES = [
    (fw.f64, [float, "float64", "f8", NATIVE + "f8", "=f8", np.float64, np.dtype("float64")]),
    (fw.f32, [fw.f32, "float32", "f4", NATIVE + "f4", np.float32, np.dtype("float32")]),
    (fw.i64, [int, "int64", "i8", "=i8", np.int64, np.dtype("int64")]),
    (fw.i32, [fw.i32, "int32", "i4", NATIVE + "i4", np.int32, np.dtype("int32")]),
    (fw.bool, [bool, "bool", "bool_", np.bool_, np.dtype(bool)]),
]
ACCEPTED = [(name, dtype) for dtype, names in NAMES for name in names]
REFUSED = [np.uint8, np.float16, np.complex128, complex, str, object, "foo", "f64", "uint8",
           "", "<f", ">f8" if np.little_endian else "<f8", np.dtype("f8").newbyteorder(),
           np.dtype("uint8"), "float64\udc80", 3, fw.Array]

# Every function that takes a dtype, called with one.
ENTRIES = {
    "zeros": lambda dt: fw.zeros(2, dtype=dt),
    "ones": lambda dt: fw.ones((1, 2), dtype=dt),
    "empty": lambda dt: fw.empty(2, dtype=dt),
    "full": lambda dt: fw.full(2, False, dtype=dt),
    "array": lambda dt: fw.array([True, False], dtype=dt),
    "asarray": lambda dt: fw.asarray(fw.array([1.0]), dtype=dt),
    "astype": lambda dt: fw.array([1.0]).astype(dt),
}


@pytest.mark.parametrize("name, dtype", ACCEPTED, ids=repr)
@pytest.mark.parametrize("entry", ENTRIES)
def test_every_dtype_argument_takes_every_name(entry, name, dtype):
    assert ENTRIES[entry](name).dtype is dtype


@pytest.mark.parametrize("name, dtype", [(n, d) for n, d in ACCEPTED if d in (fw.f64, fw.i32)],
                         ids=repr)
def test_sparse_constructors_take_the_names(name, dtype):
    for cls in (fw.CsrMatrix, fw.CscMatrix):
        assert cls([[1, 0], [0, 2]], dtype=name).dtype is dtype


@pytest.mark.parametrize("name", REFUSED, ids=repr)
@pytest.mark.parametrize("entry", ENTRIES)
def test_other_names_are_refused(entry, name):
    raises(TypeError, DTYPE_MESSAGE, ENTRIES[entry], name)


class Index:
    """An integer known only by its __index__, which may raise."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        if isinstance(self.value, Exception):
            raise self.value
        return self.value


class Real:
    """A number known only by its __float__, which may return anything."""

    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value


@pytest.mark.parametrize(
    "make, expected",
    [
        (lambda: fw.zeros(np.int64(3)), ((3,), fw.f64)),
        (lambda: fw.zeros((np.int32(2), np.uint8(3))), ((2, 3), fw.f64)),
        (lambda: fw.ones([np.int64(1), 2], dtype=np.int32), ((1, 2), fw.i32)),
        (lambda: fw.full(np.int16(2), np.float64(2)), ((2,), fw.f64)),
        (lambda: fw.full(2, np.int32(7)), ((2,), fw.i64)),
        (lambda: fw.full(2, np.float32(1.5)), ((2,), fw.f64)),
        (lambda: fw.full(2, np.bool_(True)), ((2,), fw.bool)),
        (lambda: fw.arange(np.int64(3)), ((3,), fw.i64)),
        (lambda: fw.arange(np.float32(0.5), np.int8(3)), ((3,), fw.f64)),
        (lambda: fw.array([np.int64(1), np.int32(2)]), ((2,), fw.i64)),
        (lambda: fw.array([np.int64(1), np.float32(2.5)]), ((2,), fw.f64)),
        (lambda: fw.array([[np.bool_(True)], [False]]), ((2, 1), fw.bool)),
        (lambda: fw.array([np.bool_(False), 2]), ((2,), fw.i64)),
        (lambda: fw.array([1.0, 2.0]).reshape((np.int64(2), 1)), ((2, 1), fw.f64)),
    ],
)
def test_numpy_scalars_go_where_python_numbers_go(make, expected):
    a = make()
    assert (a.shape, a.dtype) == expected


def test_numpy_scalar_values_are_exact():
    assert fw.array([np.int64(2**62 + 1), np.uint32(4000000000)]).tolist() == [
        2**62 + 1, 4000000000]
    assert fw.array([np.float32(0.1)]).tolist() == [float(np.float32(0.1))]
    assert fw.array([np.bool_(True), np.int8(-3)], dtype=fw.i32).tolist() == [1, -3]
    assert fw.full(2, np.float64(2.5), dtype=fw.f32).tolist() == [2.5, 2.5]
    assert fw.arange(np.int64(1), np.int64(7), np.int64(2)).tolist() == [1, 3, 5]
    assert fw.array([[1, 2], [3, 4]]).sum(np.int64(1)).tolist() == [3, 7]
    assert fw.CsrMatrix([[1.0, 2.0]]).at(np.int32(0), np.int64(1)) == 2.0
    assert fw.CsrMatrix.from_coo(np.int64(2), np.int32(2), [0], [1], [1.0]).shape == (2, 2)


def test_other_numbers_convert_through_their_methods():
    assert fw.array([Index(3)]).tolist() == [3]
    assert fw.array([Real(0.25)]).tolist() == [0.25]
    assert fw.zeros(Index(2)).shape == (2,)
    assert fw.full(1, Real(1.5)).tolist() == [1.5]


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: fw.zeros(np.float32(3)), TypeError, "shape must be an int or a sequence of ints"),
        (lambda: fw.zeros(np.bool_(True)), TypeError,
         "shape must be an int or a sequence of ints"),
        (lambda: fw.zeros(np.int64(0)), ValueError, "dimensions must be positive"),
        (lambda: fw.arange(0, 3, np.int64(0)), ValueError, "arange step cannot be 0"),
        (lambda: fw.arange(0.0, 3, Index(OverflowError("step"))), OverflowError, "step"),
        (lambda: fw.array([np.complex128(1)]), TypeError,
         "ferrowyn arrays only support bool, int and float elements"),
        (lambda: fw.array([np.array(1.0)]), TypeError,
         "ferrowyn arrays only support bool, int and float elements"),
        (lambda: fw.array([np.str_("1")]), TypeError,
         "ferrowyn arrays only support bool, int and float elements"),
        (lambda: fw.full(2, np.complex64(1)), TypeError, "full(): fill value must be a scalar"),
        (lambda: fw.full(2, np.float32(1.5), dtype=fw.i32), TypeError,
         "cannot convert non-integral float to i32"),
        (lambda: fw.full(2, np.int64(2**40), dtype=fw.i32), OverflowError,
         "1099511627776 out of range for i32"),
        (lambda: fw.array([Index(ZeroDivisionError("no index"))]), ZeroDivisionError,
         "no index"),
        (lambda: fw.zeros(Index(KeyError("k"))), KeyError, "'k'"),
        (lambda: fw.full(1, Real(None)), TypeError,
         "Real.__float__ returned non-float (type NoneType)"),
    ],
)
def test_numbers_that_do_not_fit_are_refused(call, error, message):
    raises(error, message, call)
