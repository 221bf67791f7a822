"""Indexing and assignment: element reads and writes, slices, new axes, ellipses, index arrays
and masks as copies, assignment through every key, key errors."""

import enum
import itertools
import random
import warnings

import pytest

import ferrowyn as fw
from checks import INT_RANGE, INT_TO_FLOAT, NOT_BOOL, NOT_INT, f32

DTYPES = ["f32", "f64", "i32", "i64", "bool"]
GRID_ROWS = [[0, 1, 2, 3], [4, 5, 6, 7], [8, 9, 10, 11]]
CUBE_ROWS = [[[100 * i + 10 * j + k for k in range(4)] for j in range(3)] for i in range(2)]


def grid():
    """(3, 4) i64 array holding 0 to 11 in row-major order."""
    return fw.array(GRID_ROWS)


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
        expected = reference[s]
        assert a[s].tolist() == expected, s
        assert a[s].shape == (len(expected),), s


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
            assert str(exc.value).startswith("index "), key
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


BAD_INDEX = (
    "only integers, slices (`:`), ellipsis (`...`), numpy.newaxis (`None`) and integer or "
    "boolean arrays are valid indices"
)
NOT_INTEGER_ARRAY = "arrays used as indices must be of integer (or boolean) type"


@pytest.mark.parametrize(
    "key, error, message",
    [
        ((3, 0), IndexError, "index 3 is out of bounds for axis 0 with size 3"),
        ((-4, 0), IndexError, "index -4 is out of bounds for axis 0 with size 3"),
        ((0, 4), IndexError, "index 4 is out of bounds for axis 1 with size 4"),
        ((10**30, 0), IndexError, BAD_INDEX),
        ((0, -(10**30)), IndexError, BAD_INDEX),
        ((1, 2, 0), IndexError, "too many indices"),
        ((slice(None), 0, slice(None)), IndexError, "too many indices"),
        ((None, 1, 2, 0), IndexError, "too many indices"),
        ((Ellipsis, 0, Ellipsis), IndexError, "an index can only have a single ellipsis ('...')"),
        (1.0, TypeError, BAD_INDEX),
        ((0, 1.5), TypeError, BAD_INDEX),
        ("0", TypeError, BAD_INDEX),
        ((0, {}), TypeError, BAD_INDEX),
        ([0.5], IndexError, NOT_INTEGER_ARRAY),
        ([[0, 3]], IndexError, "index 3 is out of bounds for axis 0 with size 3"),
        ((0, [1, -5]), IndexError, "index -5 is out of bounds for axis 1 with size 4"),
        (([0, 1], [0, 1, 2]), IndexError,
         "shape mismatch: indexing arrays could not be broadcast together with shapes (2,) (3,)"),
        ([True, False], IndexError,
         "boolean index did not match indexed array along axis 0; size of axis is 3 but size "
         "of corresponding boolean axis is 2"),
        ((slice(None), [True] * 5), IndexError,
         "boolean index did not match indexed array along axis 1; size of axis is 4 but size "
         "of corresponding boolean axis is 5"),
        ((5, slice(1, 1)), IndexError, "index 5 is out of bounds for axis 0 with size 3"),
        ((slice(1, 1), 5), IndexError, "index 5 is out of bounds for axis 1 with size 4"),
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
        ("i64", (slice(None), 0), 2.5, RuntimeError, NOT_INT),
        ("i64", slice(None), 2**63, RuntimeError, INT_RANGE),
        ("bool", [0, 1], 1, RuntimeError, NOT_BOOL),
        ("i64", (0, 0), "1", TypeError, "assignment value must be a scalar or an array"),
        ("f64", (0, 0), 1j, TypeError, "assignment value must be a scalar or an array"),
        ("f64", slice(None), None, TypeError, "assignment value must be a scalar or an array"),
        ("f64", 1.5, 1.0, TypeError, BAD_INDEX),
        ("i64", (5, 0), 1, IndexError, "index 5 is out of bounds for axis 0 with size 3"),
        ("i64", (0, -5), 1, IndexError, "index -5 is out of bounds for axis 1 with size 4"),
        ("i64", (0, 0, 0), 1, IndexError, "too many indices"),
        ("i64", ([0, 3], 0), 1, IndexError, "index 3 is out of bounds for axis 0 with size 3"),
        ("i64", (0, slice(None, None, 0)), 1, ValueError, "slice step cannot be zero"),
        ("f64", [True, False], 1.0, IndexError,
         "boolean index did not match indexed array along axis 0; size of axis is 3 but size "
         "of corresponding boolean axis is 2"),
        ("i64", 0, [1, 2], ValueError, "could not broadcast input array from shape (2,) into shape (4,)"),
        ("f64", (slice(None), slice(0, 2)), [[1.0, 2.0, 3.0]], ValueError,
         "could not broadcast input array from shape (1,3) into shape (3,2)"),
        ("f32", [[0, 1], [2, 0]], [[1.0], [2.0], [3.0]], ValueError,
         "could not broadcast input array from shape (3,1) into shape (2,2,4)"),
        ("i64", (0, 0), [[1, 2]], ValueError, "could not broadcast input array from shape (1,2) into shape ()"),
        # order of checks: the key, then its bounds, then the value
        ("i64", (5, 0, 1.0), [1], TypeError, BAD_INDEX),
        ("i64", (5, 0), [1, 2], IndexError, "index 5 is out of bounds for axis 0 with size 3"),
        ("i64", (5, 0), 2.0, IndexError, "index 5 is out of bounds for axis 0 with size 3"),
        ("bool", (5, 0), 1, IndexError, "index 5 is out of bounds for axis 0 with size 3"),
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


# --- new axes, ellipses, index arrays and masks ---------------------------------------------------


def cube():
    """(2, 3, 4) i64 array holding CUBE_ROWS."""
    return fw.array(CUBE_ROWS)


@pytest.mark.parametrize(
    "key, shape, values",
    [
        (Ellipsis, (3, 4), GRID_ROWS),
        ((Ellipsis, 1), (3,), [1, 5, 9]),
        ((1, Ellipsis), (4,), [4, 5, 6, 7]),
        (None, (1, 3, 4), [GRID_ROWS]),
        ((slice(None), None, 2), (3, 1), [[2], [6], [10]]),
        ((0, None, Ellipsis, None), (1, 4, 1), [[[0], [1], [2], [3]]]),
        ([2, 0, 2], (3, 4), [GRID_ROWS[2], GRID_ROWS[0], GRID_ROWS[2]]),
        (([0, 2], [-1, 1]), (2,), [3, 9]),
        (([[0], [2]], [0, 3]), (2, 2), [[0, 3], [8, 11]]),
        ((slice(None), [3, 0]), (3, 2), [[3, 0], [7, 4], [11, 8]]),
        ((1, [3, 0]), (2,), [7, 4]),
        ([True, False, True], (2, 4), [GRID_ROWS[0], GRID_ROWS[2]]),
        ((slice(None), [False, True, False, True]), (3, 2), [[1, 3], [5, 7], [9, 11]]),
        ([[True, False, False, True]] * 3, (6,), [0, 3, 4, 7, 8, 11]),
        ([[False] * 4] * 3, (0,), []),
        ((slice(1, 1), [0, 1]), (0, 2), []),
    ],
)
def test_extended_keys(key, shape, values):
    a = grid()
    b = a[key]
    assert b.shape == shape
    assert b.tolist() == values
    assert a.tolist() == GRID_ROWS


def test_mask_from_a_comparison_reads_row_major():
    a = cube()
    selected = a[a == a]
    assert selected.tolist() == list(itertools.chain.from_iterable(itertools.chain(*CUBE_ROWS)))
    assert a[(a == 112)].tolist() == [112]


def test_separated_index_arrays_put_their_dimensions_first():
    a = cube()
    assert a[[0, 1], :, [1, 2]].tolist() == [[1, 11, 21], [102, 112, 122]]
    assert a[0, :, [1, 2]].shape == (2, 3)
    assert a[:, [0, 2], [1, 3]].shape == (2, 2)


@pytest.mark.parametrize("kind", ["list", "i32", "i64", "tuple-list", "memoryview"])
def test_index_array_sources(kind):
    a = grid()
    source = {
        "list": [2, -3],
        "i32": fw.array([2, -3], dtype=fw.i32),
        "i64": fw.array([2, -3]),
        "tuple-list": [[2], [-3]],
        "memoryview": memoryview(fw.array([2, -3])),
    }[kind]
    expected = [GRID_ROWS[2], GRID_ROWS[0]]
    if kind == "tuple-list":
        expected = [[row] for row in expected]
    assert a[source].tolist() == expected


def test_bool_array_is_a_mask():
    a = grid()
    m = fw.array([False, True, True])
    assert a[m].tolist() == GRID_ROWS[1:]
    assert a[memoryview(m)].tolist() == GRID_ROWS[1:]


def test_numpy_keys():
    np = pytest.importorskip("numpy")
    a = grid()
    x = np.array(GRID_ROWS)
    assert a[np.int64(1), np.int32(-1)] == 7
    assert type(a[np.int64(1), np.int32(-1)]) is int
    assert a[np.intp(2)].tolist() == GRID_ROWS[2]
    for key in [
        np.array([2, 0], dtype=np.int32),
        np.array([[1], [2]], dtype=np.int64),
        x > 4,
        (slice(None), np.array([True, False, True, False])),
        (np.newaxis, slice(None), np.int64(0)),
    ]:
        assert a[key].tolist() == x[key].tolist()
        assert a[key].shape == x[key].shape


def random_key(rng, shape):
    """A random NumPy key over `shape`: ints, slices, None, one ellipsis, index arrays, masks."""
    key, axis, ellipsis = [], 0, False
    for _ in range(rng.randint(0, 4)):
        extent = shape[axis] if axis < len(shape) else 3
        kind = rng.choice(["int", "slice", "none", "ellipsis", "array", "array", "mask"])
        if kind == "int" and axis < len(shape):
            key.append(rng.randint(-extent, extent - 1))
            axis += 1
        elif kind == "slice" and axis < len(shape):
            parts = [None, -3, -1, 0, 1, 2, 5]
            key.append(slice(rng.choice(parts), rng.choice(parts), rng.choice([None, 1, 2, -1, -2])))
            axis += 1
        elif kind == "none":
            key.append(None)
        elif kind == "ellipsis" and not ellipsis:
            key.append(Ellipsis)
            ellipsis = True
        elif kind == "array" and axis < len(shape):
            count = rng.choice([1, 2, 3])
            draw = lambda: rng.randint(-extent - 1, extent)  # noqa: E731 (sometimes out of bounds)
            column = rng.random() < 0.3
            key.append([[draw()] for _ in range(count)] if column else [draw() for _ in range(count)])
            axis += 1
        elif kind == "mask" and axis < len(shape):
            k = rng.randint(1, len(shape) - axis)
            count = 1
            for e in shape[axis : axis + k]:
                count *= e
            bits = [rng.random() < 0.6 for _ in range(count)]
            key.append(("mask", shape[axis : axis + k], bits))
            axis += k
    return key


def materialise(key, np):
    """The NumPy form and the ferrowyn form of a random key (masks as nested bool lists)."""
    np_key, fw_key = [], []
    for item in key:
        if isinstance(item, tuple):
            mask = np.array(item[2], dtype=bool).reshape(item[1])
            np_key.append(mask)
            fw_key.append(mask.tolist())
        else:
            np_key.append(np.array(item) if isinstance(item, list) else item)
            fw_key.append(item)
    return tuple(np_key), tuple(fw_key)


def test_random_keys_match_numpy():
    np = pytest.importorskip("numpy")
    rng = random.Random(20260101)
    x = np.arange(24).reshape(2, 3, 4)
    a = fw.array(x.tolist())
    for _ in range(1500):
        np_key, fw_key = materialise(random_key(rng, x.shape), np)
        try:
            with warnings.catch_warnings():
                # NumPy 1.24 lets an index out of bounds pass when nothing is selected, with a
                # warning that it will raise; ferrowyn raises
                warnings.simplefilter("error", DeprecationWarning)
                expected = x[np_key]
        except (IndexError, DeprecationWarning):
            with pytest.raises(IndexError):
                a[fw_key]
            continue
        if expected.size == 0:
            # NumPy 1.24 lets some indices out of bounds pass where nothing is selected; ferrowyn
            # raises for them
            try:
                got = a[fw_key]
            except IndexError:
                continue
            assert got.shape == expected.shape, fw_key
            continue
        got = a[fw_key]
        if np.ndim(expected) == 0 and all(isinstance(k, int) for k in fw_key) and len(fw_key) == 3:
            assert got == expected, fw_key
            continue
        assert got.shape == expected.shape, fw_key
        assert got.tolist() == expected.tolist(), fw_key
        # assignment of values broadcast to the selection, last write winning
        values = np.arange(1000, 1000 + expected.size).reshape(expected.shape)
        if values.ndim and rng.random() < 0.5:
            values = values[..., :1]
        y = x.copy()
        y[np_key] = values
        b = fw.array(x.tolist())
        b[fw_key] = fw.array(values.tolist()) if values.ndim else int(values)
        assert b.tolist() == y.tolist(), fw_key


# --- assignment ------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "key, value, expected",
    [
        ((slice(None), 1), 7, [[0, 7, 2, 3], [4, 7, 6, 7], [8, 7, 10, 11]]),
        ((slice(1, 3), slice(None, None, 2)), [[-1, -2], [-3, -4]],
         [[0, 1, 2, 3], [-1, 5, -2, 7], [-3, 9, -4, 11]]),
        ((slice(1, 3), slice(None, None, 2)), [-1, -2], [[0, 1, 2, 3], [-1, 5, -2, 7], [-1, 9, -2, 11]]),
        ((slice(None), slice(None, None, -1)), [[0], [1], [2]], [[0] * 4, [1] * 4, [2] * 4]),
        (([0, 2], [1, 1]), [50, 51], [[0, 50, 2, 3], [4, 5, 6, 7], [8, 51, 10, 11]]),
        ([0, 0, 2, 0], [[1, 1, 1, 1], [2, 2, 2, 2], [3, 3, 3, 3], [4, 4, 4, 4]],
         [[4] * 4, [4, 5, 6, 7], [3] * 4]),
        ([[True, False, False, True]] * 3, 0, [[0, 1, 2, 0], [0, 5, 6, 0], [0, 9, 10, 0]]),
        ([False, True, False], [[9, 8, 7, 6]], [[0, 1, 2, 3], [9, 8, 7, 6], [8, 9, 10, 11]]),
        ((Ellipsis, None, -1), -1, [[0, 1, 2, -1], [4, 5, 6, -1], [8, 9, 10, -1]]),
        ((slice(1, 1),), 5, GRID_ROWS),
    ],
)
def test_assignment_keys(key, value, expected):
    a = grid()
    a[key] = value
    assert a.tolist() == expected


@pytest.mark.parametrize(
    "dtype, values, stored",
    [
        ("f32", fw.array([0.1, 1e300]), [f32(0.1), float("inf")]),
        ("i64", fw.array([2.9, -2.9]), [2, -2]),
        ("i32", fw.array([2**40 + 5, -1]), [5, -1]),
        ("bool", fw.array([0.0, -3.5]), [False, True]),
        ("f64", fw.array([True, False]), [1.0, 0.0]),
        ("i64", [1, 2.5], [1, 2]),
    ],
)
def test_assigned_arrays_convert_as_astype(dtype, values, stored):
    a = fw.zeros(2, dtype=getattr(fw, dtype))
    a[:] = values
    assert a.tolist() == stored
    assert a.dtype is getattr(fw, dtype)


def test_assignment_is_seen_through_an_exported_buffer():
    a = grid()
    view = memoryview(a)
    a[:, 1] = 7
    a[a == 0] = -1
    assert view.tolist() == [[-1, 7, 2, 3], [4, 7, 6, 7], [8, 7, 10, 11]]


def test_assigning_an_array_into_itself_reads_the_old_values():
    a = fw.arange(5)
    a[1:] = a[:-1]
    assert a.tolist() == [0, 0, 1, 2, 3]
    b = fw.arange(4)
    b[::-1] = b
    assert b.tolist() == [3, 2, 1, 0]


def test_index_array_result_is_a_copy():
    a = grid()
    rows = a[[0, 1]]
    rows[0, 0] = 100
    assert a[0, 0] == 0


def test_numpy_values_are_assigned():
    np = pytest.importorskip("numpy")
    a = fw.zeros((2, 3))
    a[:, 1:] = np.array([[1.5, 2.5], [3.5, 4.5]])
    a[np.array([True, False])] = np.float64(0.25)
    assert a.tolist() == [[0.25, 0.25, 0.25], [0.0, 3.5, 4.5]]
