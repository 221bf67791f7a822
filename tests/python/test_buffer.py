import ctypes
import gc
import struct
import sys

import pytest

import ferrowyn as fw
from exporters import Py_buffer

# name, format, itemsize, values of a (2, 3) array
DTYPES = [
    ("f32", "f", 4, [0.5, -1.25, 2.0, 3.0, 4.5, -6.0]),
    ("f64", "d", 8, [0.1, -1.5, 2.0, 1e300, 4.5, -6.0]),
    ("i32", "i", 4, [1, -2, 3, 2**31 - 1, -(2**31), 0]),
    ("i64", "q", 8, [1, -2, 3, 2**63 - 1, -(2**63), 0]),
    ("bool", "?", 1, [True, False, True, True, False, False]),
]

PyBUF_SIMPLE = 0
PyBUF_WRITABLE = 0x0001
PyBUF_FORMAT = 0x0004
PyBUF_ND = 0x0008
PyBUF_STRIDES = 0x0010 | PyBUF_ND
PyBUF_C_CONTIGUOUS = 0x0020 | PyBUF_STRIDES
PyBUF_F_CONTIGUOUS = 0x0040 | PyBUF_STRIDES
PyBUF_ANY_CONTIGUOUS = 0x0080 | PyBUF_STRIDES
PyBUF_RECORDS = PyBUF_STRIDES | PyBUF_WRITABLE | PyBUF_FORMAT


get_buffer = ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.py_object, ctypes.POINTER(Py_buffer), ctypes.c_int)(
    ("PyObject_GetBuffer", ctypes.pythonapi)
)
release_buffer = ctypes.PYFUNCTYPE(None, ctypes.POINTER(Py_buffer))(("PyBuffer_Release", ctypes.pythonapi))


def matrix(name, values):
    return fw.array(values, dtype=getattr(fw, name)).reshape((2, 3))


def entries(pointer, count):
    return None if not pointer else [pointer[k] for k in range(count)]


@pytest.mark.parametrize("name, fmt, itemsize, values", DTYPES)
def test_memoryview_describes_the_array(name, fmt, itemsize, values):
    view = memoryview(matrix(name, values))
    assert (view.format, view.itemsize, view.ndim) == (fmt, itemsize, 2)
    assert (view.shape, view.strides) == ((2, 3), (3 * itemsize, itemsize))
    assert not view.readonly
    assert view.nbytes == 6 * itemsize
    assert view.tobytes() == struct.pack(f"={6}{fmt}", *values)
    assert view.tolist() == [values[:3], values[3:]]


@pytest.mark.parametrize("name, fmt, itemsize, values", DTYPES)
def test_writes_through_the_view_reach_the_array(name, fmt, itemsize, values):
    a = matrix(name, values)
    view = memoryview(a)
    view[1, 2] = values[0]
    view[0, 0] = values[5]
    assert a.tolist() == [[values[5]] + values[1:3], values[3:5] + [values[0]]]


def test_view_of_a_vector_and_of_a_zero_dimensional_array():
    vector = memoryview(fw.array([1, 2, 3], dtype=fw.i32))
    assert (vector.ndim, vector.shape, vector.strides) == (1, (3,), (4,))
    scalar = memoryview(fw.array([7], dtype=fw.i64).reshape(()))
    assert (scalar.ndim, scalar.shape, scalar.strides) == (0, (), ())
    assert scalar.tobytes() == struct.pack("=q", 7)


# CPython's own answers, which skip extents of 1 (the export's checks do not).
@pytest.mark.parametrize(
    "shape, c_contiguous, f_contiguous",
    [((2, 3), True, False), ((6,), True, True), ((1, 6), True, True), ((2, 1, 3), True, False)],
)
def test_memoryview_contiguity(shape, c_contiguous, f_contiguous):
    view = memoryview(fw.zeros(shape))
    assert (view.c_contiguous, view.f_contiguous, view.contiguous) == (c_contiguous, f_contiguous, True)


# shape, request flags, expected (ndim, shape, byte strides) of the f64 view
EXPORTS = [
    ((5,), PyBUF_SIMPLE, (1, [5], None)),
    ((2, 3), PyBUF_SIMPLE, (0, None, None)),
    ((2, 3), PyBUF_WRITABLE, (0, None, None)),
    ((2, 3), PyBUF_ND, (2, [2, 3], [24, 8])),
    ((2, 3), PyBUF_STRIDES, (2, [2, 3], [24, 8])),
    ((2, 3), PyBUF_C_CONTIGUOUS, (2, [2, 3], [24, 8])),
    ((2, 3), PyBUF_ANY_CONTIGUOUS, (2, [2, 3], [24, 8])),
    ((2, 3), PyBUF_RECORDS, (2, [2, 3], [24, 8])),
    ((4,), PyBUF_F_CONTIGUOUS, (1, [4], [8])),
    ((1,), PyBUF_F_CONTIGUOUS, (1, [1], [8])),
    ((2, 1, 3), PyBUF_C_CONTIGUOUS, (3, [2, 1, 3], [24, 24, 8])),
]


@pytest.mark.parametrize("shape, flags, expected", EXPORTS)
def test_export_by_request_flags(shape, flags, expected):
    a = fw.zeros(shape)
    view = Py_buffer()
    assert get_buffer(a, ctypes.byref(view), flags) == 0
    try:
        ndim = view.ndim
        assert (ndim, entries(view.shape, ndim), entries(view.strides, ndim)) == expected
        assert view.obj == id(a)
        assert view.buf
        assert (view.len, view.itemsize, view.readonly, view.format) == (8 * a.size, 8, 0, b"d")
        assert not view.suboffsets and not view.internal
    finally:
        release_buffer(ctypes.byref(view))
    assert not view.format and not view.shape and not view.strides


@pytest.mark.parametrize("shape", [(2, 3), (1, 3), (3, 1)])
def test_fortran_request_on_a_row_major_matrix_fails_and_clears_obj(shape):
    a = fw.zeros(shape)
    refs = sys.getrefcount(a)
    view = Py_buffer(obj=1)
    with pytest.raises(BufferError) as exc:
        get_buffer(a, ctypes.byref(view), PyBUF_F_CONTIGUOUS)
    assert str(exc.value) == "ferrowyn array is not Fortran-contiguous"
    assert view.obj is None and view.format is None
    assert sys.getrefcount(a) == refs


def test_null_view_is_refused():
    with pytest.raises(ValueError) as exc:
        get_buffer(fw.zeros(2), None, PyBUF_SIMPLE)
    assert str(exc.value) == "NULL view in getbuffer"


def test_export_is_zero_copy_and_view_keeps_the_array_alive():
    a = fw.array([1.5, 2.5, 3.5])
    view = memoryview(a)
    del a
    gc.collect()
    assert view.tolist() == [1.5, 2.5, 3.5]
    view[1] = -1.0
    assert view.obj.tolist() == [1.5, -1.0, 3.5]
    assert memoryview(view.obj).tobytes() == view.tobytes()


def test_views_of_one_array_share_its_storage():
    a = fw.zeros((2, 2), dtype=fw.i64)
    first, second = memoryview(a), memoryview(a)
    first[0, 1] = 42
    assert second[0, 1] == 42
    assert a.tolist() == [[0, 42], [0, 0]]


@pytest.mark.parametrize("name, fmt, itemsize, values", DTYPES)
def test_numpy_shares_memory_through_the_view(name, fmt, itemsize, values):
    np = pytest.importorskip("numpy")
    a = matrix(name, values)
    x = np.asarray(memoryview(a))
    assert x.shape == (2, 3) and x.strides == (3 * itemsize, itemsize)
    assert x.tolist() == a.tolist()
    x[0, 1] = values[4]
    assert a.tolist()[0][1] == values[4]
    y = np.asarray(memoryview(a))
    assert y.__array_interface__["data"][0] == x.__array_interface__["data"][0]
