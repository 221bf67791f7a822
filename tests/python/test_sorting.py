"""sort, argsort, unique, nonzero, where, concat and stack, with NumPy as the oracle."""

import pytest

import ferrowyn as fw
from checks import raises, signature_block

np = pytest.importorskip("numpy")

ALL = ["f32", "f64", "i32", "i64", "bool"]
NP_NAMES = {"bool": "bool_", "i32": "int32", "i64": "int64", "f32": "float32", "f64": "float64"}


def operand(shape, dtype, seed=0):
    """NumPy values with many ties (and NaN, -0.0 and infinities for floats) and the same array
    in ferrowyn."""
    rng = np.random.default_rng(seed)
    x = rng.integers(-3, 4, size=shape).astype(NP_NAMES[dtype])
    if dtype in ("f32", "f64") and x.size:
        flat = x.reshape(-1)
        specials = [np.nan, -0.0, np.inf, -np.inf, np.nan, 0.0]
        for value in specials[: flat.size]:
            flat[rng.integers(flat.size)] = value
    return x, fw.array(x)


def same(result, expected):
    """Equal element types, shapes and bits (NaN equals NaN, -0.0 differs from 0.0)."""
    got = np.asarray(result)
    assert got.dtype == expected.dtype and got.shape == expected.shape
    assert got.tobytes() == np.ascontiguousarray(expected).tobytes()


def fw_dtype_name(a):
    return {fw.f32: "f32", fw.f64: "f64", fw.i32: "i32", fw.i64: "i64", fw.bool: "bool"}[a.dtype]


def flipped_sort(x, axis):
    """numpy.array_api's descending sort: a stable ascending sort of the flipped input, flipped."""
    return np.flip(np.sort(np.flip(x, axis), axis, kind="stable"), axis)


def flipped_argsort(x, axis):
    order = np.flip(np.argsort(np.flip(x, axis), axis, kind="stable"), axis)
    return x.shape[axis] - 1 - order


SIGNATURES = {
    fw.sort: "sort(x: Array, axis: SupportsIndex = -1, descending: builtins.bool = False, "
    "stable: builtins.bool = True) -> Array",
    fw.argsort: "argsort(x: Array, axis: SupportsIndex = -1, descending: builtins.bool = False, "
    "stable: builtins.bool = True) -> Array",
    fw.unique: "unique(x: Array, return_index: builtins.bool = False, return_inverse: "
    "builtins.bool = False, return_counts: builtins.bool = False) -> Array | tuple[Array, ...]",
    fw.nonzero: "nonzero(x: Array) -> tuple[Array, ...]",
    fw.where: "where(condition: _Operand, x1: _Operand, x2: _Operand) -> Array",
    fw.concat: "concat(arrays: list[Array] | tuple[Array, ...], axis: SupportsIndex | None = 0) "
    "-> Array",
    fw.stack: "stack(arrays: list[Array] | tuple[Array, ...], axis: SupportsIndex = 0) -> Array",
}


@pytest.mark.parametrize("function", SIGNATURES, ids=lambda f: f.__name__)
def test_signatures(function):
    assert signature_block(function) == SIGNATURES[function]


# Lanes of the comparison sort (below 128), the short radix sort (up to 4095) and the long one.
SORT_CASES = [((7,), -1), ((5000,), 0), ((3, 40), 1), ((3, 40), 0), ((2, 3, 4), 1),
              ((2, 3, 4), -3), ((4, 0), 1), ((0, 4), 0), ((1,), 0), ((2, 5000), 0),
              ((128,), 0), ((3, 1000), 1), ((4095, 2), 0)]


@pytest.mark.parametrize("dtype", ALL)
@pytest.mark.parametrize("shape, axis", SORT_CASES)
def test_sort_and_argsort_match_numpys_stable_sort(dtype, shape, axis):
    x, a = operand(shape, dtype, seed=len(shape))
    same(fw.sort(a, axis=axis), np.sort(x, axis=axis, kind="stable"))
    same(fw.argsort(a, axis=axis), np.argsort(x, axis=axis, kind="stable").astype(np.int64))
    same(fw.sort(a, axis=axis, descending=True), flipped_sort(x, axis))
    same(fw.argsort(a, axis, True, False), flipped_argsort(x, axis).astype(np.int64))


def long_lane(dtype, spread, n):
    """Values of a lane past 2^21 elements: spread over the whole range of keys, or confined to
    a few hundred values (so the keys differ in their low bits only); ties, and for floats NaN and
    zeros of both signs."""
    rng = np.random.default_rng(11)
    if spread == "narrow":
        x = rng.integers(0, 300, size=n).astype(NP_NAMES[dtype])
    elif dtype in ("f32", "f64"):
        x = (rng.standard_normal(n) * 10.0 ** rng.integers(-30, 30, size=n)).astype(NP_NAMES[dtype])
    else:
        info = np.iinfo(NP_NAMES[dtype])
        x = rng.integers(info.min, info.max, size=n, endpoint=True).astype(NP_NAMES[dtype])
    x[::997] = x[1::997][: x[::997].size]
    if dtype in ("f32", "f64"):
        for value in (np.nan, -0.0, 0.0):
            x[rng.integers(n, size=40)] = value
    return x


@pytest.mark.parametrize("dtype", ["f32", "f64", "i32", "i64"])
@pytest.mark.parametrize("spread", ["wide", "narrow"])
def test_lanes_past_two_million_elements_sort_stably(dtype, spread):
    x = long_lane(dtype, spread, (1 << 21) + 3)
    a = fw.array(x)
    same(fw.sort(a), np.sort(x, kind="stable"))
    same(fw.argsort(a), np.argsort(x, kind="stable").astype(np.int64))
    same(fw.sort(a, descending=True), flipped_sort(x, 0))


def ordered_lane(pattern, n):
    """A lane that is already in some order, with ties, both zeros and NaN where it can."""
    steps = np.arange(n, dtype=np.float64) // 3  # ascending with ties
    lane = {"ascending with ties": steps, "descending with ties": steps[::-1],
            "strictly descending": -np.arange(n, dtype=np.float64), "all equal": np.ones(n),
            "zeros of both signs, then NaN": np.where(np.arange(n) % 2 == 0, -0.0, 0.0)}[pattern]
    if pattern.endswith("NaN"):
        lane[-2:] = np.nan
    return lane


@pytest.mark.parametrize("dtype", ["f64", "i32"])
@pytest.mark.parametrize("n", [7, 5000])
@pytest.mark.parametrize("pattern", ["ascending with ties", "descending with ties",
                                     "strictly descending", "all equal",
                                     "zeros of both signs, then NaN"])
def test_lanes_already_in_order_sort_stably(pattern, n, dtype):
    if dtype == "i32" and pattern.endswith("NaN"):
        pytest.skip("no NaN or -0 among integers")
    x = ordered_lane(pattern, n).astype(NP_NAMES[dtype])
    a = fw.array(x)
    same(fw.sort(a), np.sort(x, kind="stable"))
    same(fw.argsort(a), np.argsort(x, kind="stable").astype(np.int64))
    same(fw.sort(a, descending=True), flipped_sort(x, 0))
    same(fw.argsort(a, descending=True), flipped_argsort(x, 0).astype(np.int64))


def test_sort_reads_a_transposed_buffer_and_returns_a_new_array():
    x = np.arange(12.0)[::-1].reshape(3, 4).T  # column-major storage
    a = fw.asarray(x)
    result = fw.sort(a, axis=0)
    same(result, np.sort(x, axis=0))
    result[0, 0] = 99.0
    assert a[0, 0] == 11.0


@pytest.mark.parametrize("dtype", ALL)
@pytest.mark.parametrize("shape", [(0,), (1,), (3, 4), (2, 50), ()])
def test_unique_matches_numpy_with_each_nan_apart(dtype, shape):
    x, a = operand(shape, dtype, seed=3)
    values, index, inverse, counts = np.unique(x, return_index=True, return_inverse=True,
                                               return_counts=True, equal_nan=False)
    got = fw.unique(a, return_index=True, return_inverse=True, return_counts=True)
    assert isinstance(got, tuple) and len(got) == 4
    same(got[0], values)  # every value is shown as its first occurrence, -0.0 included
    same(got[1], index.astype(np.int64))
    same(got[2], inverse.reshape(x.shape).astype(np.int64))
    same(got[3], counts.astype(np.int64))


@pytest.mark.parametrize(
    "flags, parts",
    [({}, None), ({"return_index": True}, 2), ({"return_counts": True}, 2),
     ({"return_index": True, "return_counts": True}, 3), ({"return_inverse": True}, 2)],
)
def test_unique_follows_numpys_tuple_rules(flags, parts):
    a = fw.array([2, 1, 2])
    got = fw.unique(a, **flags)
    if parts is None:
        assert isinstance(got, fw.Array)
    else:
        expected = np.unique(np.asarray(a), **flags)
        assert len(got) == parts
        for g, e in zip(got, expected):
            same(g, e.astype(np.int64))


@pytest.mark.parametrize("dtype", ALL)
@pytest.mark.parametrize("shape", [(5,), (3, 4), (2, 3, 2), (0, 3), ()])
def test_nonzero_matches_numpy(dtype, shape):
    x, a = operand(shape, dtype, seed=5)
    got = fw.nonzero(a)
    expected = np.nonzero(np.atleast_1d(x))
    assert isinstance(got, tuple) and len(got) == len(expected)
    for g, e in zip(got, expected):
        same(g, e.astype(np.int64))


@pytest.mark.parametrize(
    "c_shape, x_shape, y_shape", [((4,), (4,), (4,)), ((2, 1), (3,), ()), ((3, 1, 2), (1, 4, 1), (2,))]
)
@pytest.mark.parametrize("x_dtype, y_dtype, result", [
    ("f64", "f64", "f64"), ("i32", "f32", "f32"), ("i64", "f32", "f64"), ("bool", "bool", "bool"),
    ("bool", "i32", "i32"), ("i32", "i64", "i64"),
])
def test_where_broadcasts_and_promotes(c_shape, x_shape, y_shape, x_dtype, y_dtype, result):
    c, ca = operand(c_shape, "i32", seed=1)
    x, xa = operand(x_shape, x_dtype, seed=2)
    y, ya = operand(y_shape, y_dtype, seed=3)
    expected = np.where(c != 0, x.astype(NP_NAMES[result]), y.astype(NP_NAMES[result]))
    same(fw.where(ca, xa, ya), expected)


def test_where_takes_python_scalars_as_the_operators_do():
    c = fw.array([True, False])
    same(fw.where(c, fw.array([1, 2], dtype=fw.i32), 2.5), np.array([1.0, 2.5]))
    same(fw.where(c, True, fw.array([False, False])), np.array([True, False]))
    same(fw.where(True, 1, 0), np.array([1]))


@pytest.mark.parametrize("axis", [0, 1, -1, None])
@pytest.mark.parametrize("dtypes", [("f64", "f64"), ("i32", "f32"), ("bool", "i64"), ("bool", "bool")])
def test_concat_matches_numpy(axis, dtypes):
    x, a = operand((2, 3), dtypes[0], seed=1)
    y, b = operand((2, 3), dtypes[1], seed=2)
    result = fw.concat([a, b], axis=axis)
    target = NP_NAMES[fw_dtype_name(result)]
    same(result, np.concatenate([x.astype(target), y.astype(target)], axis=axis))


@pytest.mark.parametrize("dtypes, result", [
    (("f64", "f64"), "f64"), (("i32", "f32"), "f32"), (("bool", "i64"), "i64"),
    (("bool", "bool"), "bool"), (("i64", "f32"), "f64"), (("bool", "i32"), "i32"),
])
def test_concat_and_stack_promote_as_the_operators(dtypes, result):
    arrays = [operand((2,), d)[1] for d in dtypes]
    assert fw_dtype_name(fw.concat(arrays)) == result
    assert fw_dtype_name(fw.stack(tuple(arrays))) == result


@pytest.mark.parametrize("shape", [(3,), (2, 3), (0, 2)])
@pytest.mark.parametrize("axis", [0, -1, 1])
def test_stack_matches_numpy(shape, axis):
    xs = [operand(shape, "f32", seed=s) for s in range(3)]
    same(fw.stack([a for _, a in xs], axis=axis), np.stack([x for x, _ in xs], axis=axis))


def test_concat_along_an_unequal_axis():
    x, a = operand((2, 3), "i64", seed=1)
    y, b = operand((2, 1), "i64", seed=2)
    same(fw.concat((a, b), axis=1), np.concatenate([x, y], axis=1))


ERRORS = [
    (lambda: fw.sort(fw.array(1.0)), ValueError, "axis -1 is out of bounds for array of dimension 0"),
    (lambda: fw.argsort(fw.zeros((2, 2)), axis=2), ValueError,
     "axis 2 is out of bounds for array of dimension 2"),
    (lambda: fw.sort(fw.zeros(2), axis=0.0), TypeError, "axis must be an integer"),
    (lambda: fw.where([True], fw.zeros(1), fw.zeros(1)), TypeError, "where expected arrays"),
    (lambda: fw.where(fw.ones(2), fw.zeros(3), fw.zeros(1)), ValueError,
     "broadcast: incompatible shapes"),
    (lambda: fw.concat(fw.zeros(2)), TypeError, "concat expected a list or tuple of arrays"),
    (lambda: fw.concat([fw.zeros(2), [1.0]]), TypeError, "concat expected a list or tuple of arrays"),
    (lambda: fw.concat([]), ValueError, "need at least one array to concatenate"),
    (lambda: fw.concat([fw.array(1.0)]), ValueError, "zero-dimensional arrays cannot be concatenated"),
    (lambda: fw.concat([fw.zeros((2, 2)), fw.zeros(2)]), ValueError,
     "concat: array 1 has 1 dimension(s), array 0 has 2"),
    (lambda: fw.concat([fw.zeros((2, 2)), fw.zeros((3, 3))]), ValueError,
     "concat: array 1 has extent 3 along axis 1, array 0 has 2"),
    (lambda: fw.concat([fw.zeros(2)], axis=1), ValueError,
     "axis 1 is out of bounds for array of dimension 1"),
    (lambda: fw.stack([]), ValueError, "need at least one array to stack"),
    (lambda: fw.stack([fw.zeros(2), fw.zeros(3)]), ValueError,
     "all input arrays must have the same shape"),
    (lambda: fw.stack([fw.zeros(2)], axis=2), ValueError,
     "axis 2 is out of bounds for array of dimension 2"),
    (lambda: fw.stack((fw.zeros(2), None)), TypeError, "stack expected a list or tuple of arrays"),
]


@pytest.mark.parametrize("call, exc, message", ERRORS, ids=[e[2] for e in ERRORS])
def test_errors(call, exc, message):
    raises(exc, message, call)


def test_lanes_shared_with_the_pool_match():
    x = np.random.default_rng(9).standard_normal((3, 70_000))
    a = fw.array(x)
    same(fw.sort(a), np.sort(x, kind="stable"))
    same(fw.argsort(a, axis=0, descending=True), flipped_argsort(x, 0).astype(np.int64))
