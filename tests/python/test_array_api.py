"""The array API namespace's creation, manipulation, searching, statistical and utility
functions against NumPy on small tables, the Array members of the standard (device, to_device,
mT, __array_namespace__) and the error messages; the conformance suite covers the rest."""

import doctest
import importlib

import pytest

import ferrowyn as fw
import ferrowyn.array_api as xp
from checks import raises

np = pytest.importorskip("numpy")

MODULES = ["_creation", "_manipulation", "_searching", "_sets", "_sorting", "_statistical",
           "_utility"]
M = [[1.5, -2.0, 0.0], [4.0, 2.5, -0.0]]


def same(result, expected):
    """`result` is an array of NumPy's shape, element type and values (NaN equal to NaN)."""
    assert isinstance(result, fw.Array)
    expected = np.asarray(expected)
    assert result.shape == expected.shape
    assert np.asarray(result).dtype == expected.dtype
    np.testing.assert_array_equal(np.asarray(result), expected)


@pytest.mark.parametrize("module", MODULES)
def test_docstring_examples_run(module):
    found = importlib.import_module("ferrowyn.array_api." + module)
    assert doctest.testmod(found, optionflags=doctest.NORMALIZE_WHITESPACE).failed == 0


def test_array_namespace_and_device():
    a = fw.array([[1, 2, 3]])
    assert a.__array_namespace__() is xp
    assert a.__array_namespace__(api_version="2021.12") is xp
    assert a.device == fw.zeros(2).device and a.device != "cpu"
    assert repr(a.device) == "Device('cpu')" and hash(a.device) == hash(fw.ones(1).device)
    for device in ("cpu", a.device):
        moved = a.to_device(device)
        assert moved is not a and moved.tolist() == a.tolist()
    same(a.mT, np.array([[1], [2], [3]]))
    same(fw.arange(24).reshape(2, 3, 4).mT, np.arange(24).reshape(2, 3, 4).swapaxes(-1, -2))


@pytest.mark.parametrize("call, exception, message", [
    (lambda: fw.zeros(2).__array_namespace__(api_version="2022.12"), ValueError,
     "unsupported api_version '2022.12'; ferrowyn.array_api implements 2021.12"),
    (lambda: fw.zeros(2).to_device("cuda"), ValueError,
     "unknown device 'cuda'; arrays live on 'cpu'"),
    (lambda: fw.zeros(2).to_device("cpu", stream=1), ValueError,
     "to_device takes no stream on the cpu"),
    (lambda: fw.zeros(3).mT, ValueError, "mT needs an array of at least 2 dimensions"),
    (lambda: xp.zeros(2, device="gpu"), ValueError, "unknown device 'gpu'; arrays live on 'cpu'"),
    (lambda: xp.reshape(fw.zeros(4), (2, 2), copy=False), ValueError,
     "reshape(copy=False): arrays are never views, a reshape always copies"),
    (lambda: xp.asarray([1, 2], copy=False), ValueError,
     "asarray(copy=False) needs an Array: other objects are always copied"),
    (lambda: xp.asarray(fw.zeros(2), dtype=xp.int32, copy=False), ValueError,
     "asarray(copy=False) cannot change the element type"),
    (lambda: xp.sum(fw.array([True])), TypeError, "sum needs a numeric array, got bool"),
    (lambda: xp.mean(fw.array([1, 2])), TypeError, "mean needs a floating-point array, got i64"),
    (lambda: xp.concat([fw.zeros(2), fw.arange(2)]), TypeError,
     "float64 and int64 cannot be type promoted together"),
    (lambda: xp.max(fw.zeros((2, 3)), axis=2), IndexError,
     "axis 2 is out of bounds for array of dimension 2"),
])
def test_errors(call, exception, message):
    raises(exception, message, call)


@pytest.mark.parametrize("name, args, kwargs", [
    ("eye", (3, 4), {"k": -1}),
    ("linspace", (-1.0, 2.0, 7), {}),
    ("linspace", (0.0, 1.0, 4), {"endpoint": False}),
    ("arange", (5.0, -1.0, -1.5), {}),
])
def test_creation_against_numpy(name, args, kwargs):
    same(getattr(xp, name)(*args, **kwargs), getattr(np, name)(*args, **kwargs))


@pytest.mark.parametrize("k", [-1, 0, 2])
def test_triangles_keep_nan_and_bool(k):
    x = np.array([[np.nan, 1.0, np.inf], [2.0, -np.inf, 3.0]])
    same(xp.tril(fw.asarray(x), k=k), np.tril(x, k=k))
    same(xp.triu(fw.asarray(x > 1), k=k), np.triu(x > 1, k=k))


def test_meshgrid_against_numpy():
    a, b, c = np.arange(2), np.arange(3.0), np.arange(4.0)
    for indexing in ("xy", "ij"):
        grids = xp.meshgrid(fw.asarray(a), fw.asarray(b), fw.asarray(c), indexing=indexing)
        for got, expected in zip(grids, np.meshgrid(a, b, c, indexing=indexing)):
            same(got, expected)


@pytest.mark.parametrize("name, kwargs, expected", [
    ("flip", {"axis": 1}, lambda x: np.flip(x, axis=1)),
    ("flip", {}, np.flip),
    ("roll", {"shift": -4}, lambda x: np.roll(x, -4)),
    ("roll", {"shift": (1, 5), "axis": (0, 1)}, lambda x: np.roll(x, (1, 5), axis=(0, 1))),
    ("permute_dims", {"axes": (1, 0)}, np.transpose),
    ("expand_dims", {"axis": -1}, lambda x: np.expand_dims(x, -1)),
])
def test_manipulation_against_numpy(name, kwargs, expected):
    same(getattr(xp, name)(fw.asarray(M), **kwargs), expected(np.array(M)))


@pytest.mark.parametrize("axis", [0, 1, -1, None])
def test_concat_and_stack_promote_within_a_kind(axis):
    x, y = np.array(M, dtype=np.float32), np.array(M)
    same(xp.concat([fw.asarray(x), fw.asarray(y)], axis=axis), np.concatenate([x, y], axis=axis))
    if axis is not None:
        same(xp.stack([fw.asarray(x), fw.asarray(y)], axis=axis), np.stack([x, y], axis=axis))


def test_searching_against_numpy():
    x = np.array(M)
    for got, expected in zip(xp.nonzero(fw.asarray(x)), np.nonzero(x)):
        same(got, expected)
    same(xp.where(fw.asarray(x > 0), fw.asarray(x), fw.asarray(-x[0])),
         np.where(x > 0, x, -x[0]))
    same(xp.argmax(fw.asarray(x), axis=1, keepdims=True), np.argmax(x, axis=1, keepdims=True))
    same(xp.argmin(fw.asarray(x)), np.argmin(x))


@pytest.mark.parametrize("axis", [0, -1])
@pytest.mark.parametrize("descending", [False, True])
def test_sorting_against_numpy(axis, descending):
    x = np.array([[3, 1, 3, 0], [1, 1, 2, 0], [3, 0, 0, 2]], dtype=np.int32)
    order = np.argsort(-x if descending else x, axis=axis, kind="stable")
    same(xp.argsort(fw.asarray(x), axis=axis, descending=descending), order)
    same(xp.sort(fw.asarray(x), axis=axis, descending=descending),
         np.take_along_axis(x, order, axis=axis))


def test_sets_against_numpy():
    x = np.array([[3.5, 1.0, 3.5], [-0.5, 1.0, 2.0]])
    values, indices, inverse, counts = np.unique(x, return_index=True, return_inverse=True,
                                                 return_counts=True)
    result = xp.unique_all(fw.asarray(x))
    for got, expected in zip(result, (values, indices, inverse.reshape(x.shape), counts)):
        same(got, expected)
    assert result._fields == ("values", "indices", "inverse_indices", "counts")
    same(xp.unique_counts(fw.asarray(x)).counts, counts)
    same(xp.unique_inverse(fw.asarray(x)).inverse_indices, inverse.reshape(x.shape))
    same(xp.unique_values(fw.asarray(x)), values)


@pytest.mark.parametrize("axis", [None, 0, (0, 1), (), -1])
@pytest.mark.parametrize("keepdims", [False, True])
def test_reductions_against_numpy(axis, keepdims):
    x = np.array(M)
    i = np.array([[1, -2, 3], [4, 5, -6]], dtype=np.int32)
    options = {"axis": axis, "keepdims": keepdims}
    same(xp.sum(fw.asarray(i), **options), np.sum(i, dtype=np.int64, **options))
    same(xp.prod(fw.asarray(x, dtype=xp.float32), **options),
         np.prod(x.astype(np.float32), dtype=np.float64, **options))
    same(xp.sum(fw.asarray(i), dtype=xp.int32, **options), np.sum(i, dtype=np.int32, **options))
    same(xp.max(fw.asarray(i), **options), np.max(i, **options))
    same(xp.min(fw.asarray(x), **options), np.min(x, **options))
    same(xp.all(fw.asarray(x), **options), np.all(x, **options))
    same(xp.any(fw.asarray(i), **options), np.any(i, **options))
    np.testing.assert_allclose(np.asarray(xp.mean(fw.asarray(x), **options)),
                               np.mean(x, **options), rtol=1e-15)


# NumPy warns where the correction leaves no degrees of freedom (axis=()); both give NaN there.
@pytest.mark.filterwarnings("ignore::RuntimeWarning")
@pytest.mark.parametrize("correction", [0, 1, 0.5])
@pytest.mark.parametrize("axis", [None, 1, ()])
def test_spread_against_numpy(correction, axis):
    x = np.array(M)
    for name in ("var", "std"):
        got = getattr(xp, name)(fw.asarray(x), axis=axis, correction=correction)
        expected = getattr(np, name)(x, axis=axis, ddof=correction)
        assert got.shape == expected.shape
        np.testing.assert_allclose(np.asarray(got), expected, rtol=1e-14)
        single = getattr(xp, name)(fw.asarray(x, dtype=xp.float32), axis=axis,
                                   correction=correction)
        assert single.dtype == xp.float32 and single.shape == expected.shape
