"""Indexing and slicing: element reads and writes, slices as copies, key errors."""

import enum
import itertools
import random
import struct

import pytest

import ferrowyn as fw
from checks import INT_RANGE, INT_TO_FLOAT, NOT_BOOL, NOT_INT

DTYPES = ["f32", "f64", "i32", "i64", "bool"]
GRID_ROWS = [[0, 1, 2, 3], [4, 5, 6, 7], [8, 9, 10, 11]]
CUBE_ROWS = [[[100 * i + 10 * j + k for k in range(4)] for j in range(3)] for i in range(2)]


def grid():
    """(3, 4) i64 array holding 0 to 11 in row-major order."""
    return fw.array(GRID_ROWS)


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def interpreter_error(key):
    """The exception a Python list raises for the same key."""
    with pytest.raises(Exception) as exc:
        [0, 1, 2][key]
    return exc.type, str(exc.value)


def select(nested, key):
    """Pure-Python oracle: a key of ints and slices applied to nested lists."""
    first, rest = key[0], key[1:]
    if isinstance(first, int):
        part = nested[first]
        return select(part, rest) if rest else part
    parts = nested[first]
    if rest and not parts:
        select(nested[0], rest)  # the remaining ints must still lie in range
    return [select(x, rest) if rest else x for x in parts]


class Row(enum.IntEnum):
    SECOND = 1


# --- reads ---------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "key, expected",
    [
        ((1, 2), 6),
        ((-1, -1), 11),
        ((0, 0), 0),
        ((2, -4), 8),
        ((True, False), 4),
        ((Row.SECOND, 3), 7),
    ],
)
def test_integer_key_reads_one_element(key, expected):
    value = grid()[key]
    assert type(value) is int
    assert value == expected


@pytest.mark.parametrize(
    "key, shape, values",
    [
        (1, (4,), [4, 5, 6, 7]),
        ((slice(None), 1), (3,), [1, 5, 9]),
        ((slice(None, None, 2), slice(None, None, -1)), (2, 4), [[3, 2, 1, 0], [11, 10, 9, 8]]),
        ((0, slice(2, -100, -1)), (3,), [2, 1, 0]),
        ((slice(-2, None),), (2, 4), [[4, 5, 6, 7], [8, 9, 10, 11]]),
        ((slice(None), slice(-1, 0, -2)), (3, 2), [[3, 1], [7, 5], [11, 9]]),
        ((slice(1, None), slice(1, 3)), (2, 2), [[5, 6], [9, 10]]),
        ((slice(10**30, None, -1), slice(-10**30, 10**30)), (3, 4), GRID_ROWS[::-1]),
        ((slice(None, None, 10**30), -1), (1,), [3]),
        ((slice(None, None, -10**30), 0), (1,), [8]),
    ],
)
def test_slice_key_gives_new_array(key, shape, values):
    a = grid()
    b = a[key]
    assert b.shape == shape
    assert b.dtype is fw.i64
    assert b.tolist() == values
    assert a.tolist() == GRID_ROWS


def test_one_dimensional_keys():
    a = fw.array([10, 20, 30])
    assert (a[0], a[-1], a[2]) == (10, 30, 30)
    assert a[1:].tolist() == [20, 30]
    assert a[::-1].tolist() == [30, 20, 10]
    assert a[(slice(None, None, 2),)].tolist() == [10, 30]


def test_tuple_subclass_is_a_tuple_key():
    Point = type("Point", (tuple,), {})
    assert grid()[Point((2, 1))] == 9


@pytest.mark.parametrize("n", [1, 2, 5, 7])
def test_slices_match_python_lists(n):
    bounds = [None, -10**30, -100, -8, -7, -3, -1, 0, 1, 2, 6, 7, 8, 100, 10**30]
    steps = [None, 1, 2, 3, -1, -2, -3, 10**30, -10**30]
    a = fw.arange(n)
    reference = list(range(n))
    for start, stop, step in itertools.product(bounds, bounds, steps):
        s = slice(start, stop, step)
        assert a[s].tolist() == reference[s], s


def random_part(rng, extent):
    """A random int or slice for one dimension, sometimes out of range or empty."""
    if rng.random() < 0.3:
        return rng.randint(-extent - 1, extent)
    parts = [None, -5, -2, -1, 0, 1, 2, 3, 5]
    return slice(rng.choice(parts), rng.choice(parts), rng.choice([None, 1, 2, -1, -2, 3]))


def test_random_keys_match_nested_lists():
    rng = random.Random(20240601)
    a = fw.array(CUBE_ROWS)
    for _ in range(600):
        key = tuple(random_part(rng, n) for n in (2, 3, 4)[: rng.randint(1, 3)])
        try:
            expected = select(CUBE_ROWS, key)
        except IndexError:
            with pytest.raises(IndexError) as exc:
                a[key]
            assert str(exc.value) == "index out of bounds", key
            continue
        if isinstance(expected, list):
            assert a[key].tolist() == expected, key
        else:
            assert a[key] == expected, key


def test_strided_slices_match_numpy():
    np = pytest.importorskip("numpy")
    x = np.random.default_rng(7).standard_normal((37, 53))
    a = fw.array(x)
    for key in [
        (slice(None, None, 3), slice(None, None, -7)),
        (slice(5, -3), slice(2, 40)),
        (slice(None, None, -1), 17),
        (-5, slice(50, 1, -4)),
    ]:
        assert np.array_equal(np.asarray(memoryview(a[key])), x[key]), key


VALUES = {
    "f32": [0.5, -1.25, 3.0, 0.1],
    "f64": [0.5, -1.25, 3.0, 0.1],
    "i32": [7, -8, 2**31 - 1, -(2**31)],
    "i64": [7, -8, 2**63 - 1, -(2**63)],
    "bool": [True, False, False, True],
}
PY_TYPE = {"f32": float, "f64": float, "i32": int, "i64": int, "bool": bool}


@pytest.mark.parametrize("dtype", DTYPES)
def test_every_dtype_reads_scalars_and_slices(dtype):
    values = VALUES[dtype]
    expected = [f32(v) for v in values] if dtype == "f32" else values
    a = fw.array([values[:2], values[2:]], dtype=getattr(fw, dtype))
    for (i, j), v in zip(itertools.product(range(2), range(2)), expected):
        assert type(a[i, j]) is PY_TYPE[dtype]
        assert a[i, j] == v
    b = a[::-1, 1]
    assert b.dtype is getattr(fw, dtype)
    assert b.tolist() == [expected[3], expected[1]]


def test_slice_is_a_copy():
    a = grid()
    row = a[1]
    row[0] = 100
    assert a[1, 0] == 4
    a[2, 3] = -1
    assert row.tolist() == [100, 5, 6, 7]
    assert a[::-1][0].tolist() == [8, 9, 10, -1]


# --- read errors ---------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "key, error, message",
    [
        ((3, 0), IndexError, "index out of bounds"),
        ((-4, 0), IndexError, "index out of bounds"),
        ((0, 4), IndexError, "index out of bounds"),
        ((10**30, 0), IndexError, "index out of bounds"),
        ((0, -(10**30)), IndexError, "index out of bounds"),
        ((1, 2, 0), IndexError, "too many indices"),
        ((slice(None), 0, slice(None)), IndexError, "too many indices"),
        ([0, 1], TypeError, "indices must be integers or slices"),
        (None, TypeError, "indices must be integers or slices"),
        (Ellipsis, TypeError, "indices must be integers or slices"),
        (1.0, TypeError, "indices must be integers or slices"),
        ((0, 1.5), TypeError, "indices must be integers or slices"),
        ((0, None), TypeError, "indices must be integers or slices"),
        ("0", TypeError, "indices must be integers or slices"),
        ((1, 2, [0]), TypeError, "indices must be integers or slices"),
        ((5, slice(1, 1)), IndexError, "index out of bounds"),
        ((slice(1, 1), 5), IndexError, "index out of bounds"),
    ],
)
def test_bad_keys(key, error, message):
    a = grid()
    with pytest.raises(error) as exc:
        a[key]
    assert str(exc.value) == message
    assert a.tolist() == GRID_ROWS


@pytest.mark.parametrize(
    "key, shape",
    [
        (slice(1, 1), (0, 4)),
        ((0, slice(3, -1, -1)), (0,)),
        ((slice(10**30, None), 0), (0,)),
        ((slice(None, -(10**30)), slice(1, 3)), (0, 2)),
        ((slice(None), slice(4, None)), (3, 0)),
    ],
)
def test_zero_length_slices_give_empty_arrays(key, shape):
    np = pytest.importorskip("numpy")
    a = grid()[key]
    assert (a.shape, a.dtype, a.tolist()) == (shape, fw.i64, np.array(GRID_ROWS)[key].tolist())
    assert a[len(a):].shape == (0,) + shape[1:]


@pytest.mark.parametrize("key", [slice(None, None, 0), slice("a", None), slice(None, 1.5)])
def test_bad_slice_parts_raise_the_interpreters_error(key):
    error, message = interpreter_error(key)
    with pytest.raises(error) as exc:
        grid()[0, key]
    assert str(exc.value) == message


def test_zero_step_is_checked_before_the_key_length():
    with pytest.raises(ValueError) as exc:
        grid()[0, 0, ::0]
    assert str(exc.value) == "slice step cannot be zero"


# --- writes --------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "dtype, value, stored",
    [
        ("i64", 7, 7),
        ("i64", True, 1),
        ("i64", 2**63 - 1, 2**63 - 1),
        ("i64", -(2**63), -(2**63)),
        ("i32", -1, -1),
        ("i32", False, 0),
        ("i32", 2**31 - 1, 2**31 - 1),
        ("i32", -(2**31), -(2**31)),
        ("f32", 3, 3.0),
        ("f32", 0.1, f32(0.1)),
        ("f32", 2**24 + 1, 2.0**24),
        ("f32", True, 1.0),
        ("f64", 0.1, 0.1),
        ("f64", 2**53 + 1, 2.0**53),
        ("f64", -2, -2.0),
        ("bool", True, True),
        ("bool", False, False),
    ],
)
def test_assignment_converts_to_the_element_type(dtype, value, stored):
    a = fw.zeros((2, 3), dtype=getattr(fw, dtype))
    a[1, -1] = value
    assert type(a[1, 2]) is PY_TYPE[dtype]
    assert a[1, 2] == stored
    assert a.tolist() == [[0, 0, 0], [0, 0, stored]]


@pytest.mark.parametrize(
    "dtype, key, value, error, message",
    [
        ("i64", (0, 0), 2.0, RuntimeError, NOT_INT),
        ("i32", (0, 0), 1.5, RuntimeError, NOT_INT),
        ("i64", (0, 0), 2**63, RuntimeError, INT_RANGE),
        ("i32", (0, 0), -(2**64), RuntimeError, INT_RANGE),
        ("f64", (0, 0), 2**1024, RuntimeError, INT_TO_FLOAT),
        ("bool", (0, 0), 1, RuntimeError, NOT_BOOL),
        ("bool", (0, 0), 0.0, RuntimeError, NOT_BOOL),
        ("i64", 0, 1, TypeError, "slice assignment is not supported yet"),
        ("i64", (slice(None), 0), 1, TypeError, "slice assignment is not supported yet"),
        ("i64", (0, slice(0, 1)), 1, TypeError, "slice assignment is not supported yet"),
        ("i64", (0, 0), [1], TypeError, "assignment value must be a scalar"),
        ("f64", (0, 0), "1", TypeError, "assignment value must be a scalar"),
        ("f64", (0, 0), 1j, TypeError, "assignment value must be a scalar"),
        ("f64", (0, 0), None, TypeError, "assignment value must be a scalar"),
        ("f64", None, 1.0, TypeError, "indices must be integers or slices"),
        ("i64", (5, 0), 1, IndexError, "index out of bounds"),
        ("i64", (0, -5), 1, IndexError, "index out of bounds"),
        ("i64", (0, 0, 0), 1, IndexError, "too many indices"),
        ("i64", ([0], 0), 1, TypeError, "indices must be integers or slices"),
        ("i64", (0, slice(None, None, 0)), 1, ValueError, "slice step cannot be zero"),
        # order of checks: key, then slices, then the value's kind, then bounds, then conversion
        ("i64", (0, 0, None), [1], TypeError, "indices must be integers or slices"),
        ("i64", (0,), [1], TypeError, "slice assignment is not supported yet"),
        ("i64", (5, 0), [1], TypeError, "assignment value must be a scalar"),
        ("i64", (5, 0), 2.0, IndexError, "index out of bounds"),
        ("bool", (5, 0), 1, IndexError, "index out of bounds"),
    ],
)
def test_failed_assignment_leaves_the_array_unchanged(dtype, key, value, error, message):
    a = fw.arange(1, 13).reshape((3, 4)).astype(getattr(fw, dtype))
    before = a.tolist()
    with pytest.raises(error) as exc:
        a[key] = value
    assert str(exc.value) == message
    assert a.tolist() == before


def test_assignment_writes_only_its_element():
    a = grid()
    a[2, 1] = -9
    a[-3, -4] = 40
    assert a.tolist() == [[40, 1, 2, 3], [4, 5, 6, 7], [8, -9, 10, 11]]


# --- zero-dimensional arrays ---------------------------------------------------------------------


@pytest.mark.parametrize("dtype, value, stored", [("i64", 7, 7), ("f32", 0.1, f32(0.1))])
def test_zero_dimensional_array(dtype, value, stored):
    z = fw.array([5]).astype(getattr(fw, dtype)).reshape(())
    assert z.shape == ()
    assert z[()] == 5
    z[()] = value
    assert z[()] == stored
    for key in [0, -1, slice(None), (0,), (slice(None),)]:
        with pytest.raises(IndexError) as exc:
            z[key]
        assert str(exc.value) == "too many indices"
        with pytest.raises(IndexError) as exc:
            z[key] = 1
        assert str(exc.value) == "too many indices"
    assert z[()] == stored
