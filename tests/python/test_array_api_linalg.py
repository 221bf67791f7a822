"""ferrowyn.array_api's linear algebra against NumPy on small tables: values, stacks of matrices,
named-tuple results, and the errors of bad arguments."""

import math

import pytest

import ferrowyn as fw
import ferrowyn.array_api as xp

np = pytest.importorskip("numpy")
L = xp.linalg


def from_numpy(a, dtype=fw.f64):
    """A ferrowyn array holding a NumPy array's values, empty shapes included."""
    a = np.asarray(a)
    if a.size == 0:
        return fw.zeros(a.shape, dtype=dtype)
    return fw.array(a.ravel().tolist(), dtype=dtype).reshape(a.shape)


def close(got, expected, rtol=1e-9):
    got = np.asarray(got)
    return got.shape == np.shape(expected) and np.allclose(got, expected, rtol=rtol, atol=1e-9)


RNG = np.random.default_rng(17)
STACK = RNG.standard_normal((2, 3, 4, 4))
SYMMETRIC = STACK + STACK.swapaxes(-1, -2)
SPD = STACK @ STACK.swapaxes(-1, -2) + 4 * np.eye(4)
SHAPES = [(3, 5), (5, 3), (2, 4, 4), (1, 1), (0, 3), (3, 0), (2, 0, 0)]


@pytest.mark.parametrize("name, args, oracle", [
    ("det", (STACK,), np.linalg.det),
    ("inv", (STACK,), np.linalg.inv),
    ("cholesky", (SPD,), np.linalg.cholesky),
    ("eigvalsh", (SYMMETRIC,), np.linalg.eigvalsh),
    ("solve", (STACK, RNG.standard_normal((1, 3, 4, 2))), np.linalg.solve),
    ("solve", (STACK, np.arange(4.0)), lambda a, b: np.linalg.solve(a, b[:, None])[..., 0]),
    ("outer", (np.arange(3.0), np.arange(4.0)), np.outer),
    ("tensordot", (STACK, STACK[0, 0]), lambda a, b: np.tensordot(a, b, axes=2)),
    ("vecdot", (STACK, STACK[0, 0, 0]), lambda a, b: (a * b).sum(-1)),
    ("matmul", (STACK, np.arange(4.0)), np.matmul),
    ("matmul", (np.arange(4.0), STACK), np.matmul),
    ("matmul", (np.zeros((0, 1, 2, 3)), np.zeros((5, 3, 4))), np.matmul),
])
def test_values_of_stacks(name, args, oracle):
    assert close(getattr(L, name)(*map(from_numpy, args)), oracle(*args))


@pytest.mark.parametrize("n", [0, 1, 2, 5, -3])
def test_matrix_power(n):
    assert close(L.matrix_power(from_numpy(STACK), n), np.linalg.matrix_power(STACK, n), 1e-7)


@pytest.mark.parametrize("shape", SHAPES)
@pytest.mark.parametrize("full", [True, False])
def test_svd_shapes_and_reconstruction(shape, full):
    a = RNG.standard_normal(shape)
    U, S, Vh = L.svd(from_numpy(a), full_matrices=full)
    U2, S2, Vh2 = np.linalg.svd(a, full_matrices=full)
    k = min(shape[-2:])
    assert np.shape(U) == U2.shape and np.shape(Vh) == Vh2.shape and close(S, S2)
    U, Vh = np.asarray(U), np.asarray(Vh)
    assert np.allclose((U[..., :k] * np.asarray(S)[..., None, :]) @ Vh[..., :k, :], a)
    assert np.allclose(U.swapaxes(-1, -2) @ U, np.eye(U.shape[-1]))
    assert close(L.svdvals(from_numpy(a)), S2)


@pytest.mark.parametrize("shape", SHAPES)
@pytest.mark.parametrize("mode", ["reduced", "complete"])
def test_qr(shape, mode):
    a = RNG.standard_normal(shape)
    Q, R = L.qr(from_numpy(a), mode=mode)
    Q2, R2 = np.linalg.qr(a, mode=mode)
    assert close(np.asarray(Q) @ np.asarray(R), a) and close(np.abs(np.asarray(R)), np.abs(R2))
    assert np.array_equal(np.asarray(R), np.triu(np.asarray(R)))


def test_qr_of_rank_deficient_and_non_finite_matrices():
    Q, R = L.qr(fw.array([[1.0, 2.0], [2.0, 4.0]]))
    assert close(np.asarray(Q) @ np.asarray(R), [[1.0, 2.0], [2.0, 4.0]])
    assert np.isnan(np.asarray(L.qr(fw.array([[math.nan, 1.0], [1.0, 1.0]])).R)).any()


@pytest.mark.parametrize("shape", [s for s in SHAPES if 0 not in s])
def test_rank_pinv_and_norms(shape):
    a = RNG.standard_normal(shape)
    x = from_numpy(a)
    assert np.array_equal(np.asarray(L.matrix_rank(x)), np.linalg.matrix_rank(a))
    assert close(L.pinv(x), np.linalg.pinv(a))
    for ord in ["fro", "nuc", 1, -1, 2, -2, math.inf, -math.inf]:
        for keepdims in (False, True):
            expected = np.linalg.norm(a, ord=ord, axis=(-2, -1), keepdims=keepdims)
            assert close(L.matrix_norm(x, ord=ord, keepdims=keepdims), expected)


def test_rank_of_a_singular_matrix_and_rtol_per_matrix():
    stack = from_numpy([[[1.0, 2.0], [2.0, 4.0]], [[1.0, 0.0], [0.0, 1e-3]]])
    assert np.asarray(L.matrix_rank(stack)).tolist() == [1, 2]
    both = from_numpy([[[1.0, 0.0], [0.0, 1e-3]]] * 2)
    assert np.asarray(L.matrix_rank(both, rtol=fw.array([1e-4, 1e-2]))).tolist() == [2, 1]
    assert L.matrix_rank(stack).dtype == xp.int64


X = RNG.standard_normal((3, 4, 5))


@pytest.mark.parametrize("ord", [2, 1, 0, math.inf, -math.inf, 3, -1.5])
@pytest.mark.parametrize("axis", [None, 1, (0, 2), -1])
@pytest.mark.parametrize("keepdims", [False, True])
def test_vector_norm(ord, axis, keepdims):
    a = np.abs(X)
    reduce_axes = tuple(range(3)) if axis is None else axis
    expected = {math.inf: a.max(reduce_axes, keepdims=keepdims),
                -math.inf: a.min(reduce_axes, keepdims=keepdims),
                0: (a != 0).sum(reduce_axes, keepdims=keepdims)}.get(ord)
    if expected is None:
        expected = (a ** ord).sum(reduce_axes, keepdims=keepdims) ** (1 / ord)
    assert close(L.vector_norm(from_numpy(X), axis=axis, ord=ord, keepdims=keepdims), expected)


@pytest.mark.parametrize("offset", [-4, -1, 0, 1, 2, 5])
def test_diagonal_and_trace(offset):
    a = RNG.integers(-5, 5, (2, 3, 4, 3))
    assert np.array_equal(np.asarray(L.diagonal(from_numpy(a, fw.i32), offset=offset)),
                          np.diagonal(a, offset, -2, -1))
    got = L.trace(from_numpy(a, fw.i32), offset=offset)
    assert got.dtype == xp.int32
    assert np.array_equal(np.asarray(got), np.trace(a, offset, -2, -1))


def test_cross_over_an_inner_axis_with_broadcasting():
    a, b = RNG.integers(-5, 5, (4, 3, 2)), RNG.integers(-5, 5, (3, 1))
    got = L.cross(from_numpy(a, fw.i32), from_numpy(b, fw.i64), axis=-2)
    assert got.dtype == xp.int64
    assert np.array_equal(np.asarray(got), np.cross(a, b, axis=-2))


def test_named_tuples_and_their_types():
    f32 = from_numpy(SYMMETRIC, fw.f32)
    result = L.eigh(f32)
    assert type(result).__name__ == "EighResult" and result.eigenvalues is result[0]
    assert result.eigenvalues.dtype == xp.float32 and result.eigenvectors.shape == (2, 3, 4, 4)
    assert close(result.eigenvalues, np.linalg.eigvalsh(SYMMETRIC), 1e-5)
    assert L.qr(f32)._fields == ("Q", "R")
    assert L.svd(f32)._fields == ("U", "S", "Vh")
    sign, logabsdet = L.slogdet(from_numpy(STACK))
    assert L.slogdet(f32)._fields == ("sign", "logabsdet")
    expected_sign, expected_log = np.linalg.slogdet(STACK)
    assert close(sign, expected_sign) and close(logabsdet, expected_log)


def test_slogdet_beyond_the_range_of_a_determinant():
    big = fw.array([[1e200, 0.0, 0.0], [0.0, -1e200, 0.0], [0.0, 0.0, 1e-30]])
    sign, logabsdet = L.slogdet(big)
    assert float(sign) == -1.0 and math.isclose(float(logabsdet), 370 * math.log(10))
    assert [float(v) for v in L.slogdet(fw.zeros((2, 2)))] == [0.0, -math.inf]


def test_results_are_new_arrays():
    x = fw.array([[1.0, 2.0], [3.0, 4.0]])
    before = x.tolist()
    for result in (xp.matrix_transpose(x), L.matrix_power(x, 1), L.diagonal(x)):
        result[...] = 0.0
    assert x.tolist() == before


@pytest.mark.parametrize("call, error, message", [
    (lambda: L.det(fw.array([[1, 2], [3, 4]])), TypeError,
     "det requires floating-point arrays, not int64"),
    (lambda: L.inv(fw.zeros(3)), ValueError,
     "inv requires an array of at least 2 dimensions, got 1"),
    (lambda: L.cholesky(fw.zeros((2, 3))), ValueError,
     "cholesky requires square matrices, got shape (2, 3)"),
    (lambda: xp.matmul(fw.zeros((2, 2)), fw.zeros((2, 2), dtype=fw.i64)), TypeError,
     "float64 and int64 cannot be type promoted together"),
    (lambda: xp.matmul(fw.array([True]), fw.array([True])), TypeError,
     "matmul requires numeric arrays, not bool"),
    (lambda: xp.matmul(fw.zeros((2, 3)), fw.zeros(2)), ValueError,
     "matmul inner dimensions differ: (2, 3) and (2,)"),
    (lambda: xp.matmul(fw.zeros(()), fw.zeros(2)), ValueError,
     "matmul does not take 0-d arrays"),
    (lambda: xp.tensordot(fw.zeros((2, 3)), fw.zeros((2, 3)), axes=1), ValueError,
     "tensordot extents differ on the summed axes of (2, 3) and (2, 3)"),
    (lambda: xp.tensordot(fw.zeros(2), fw.zeros(2), axes=2), ValueError,
     "tensordot axes=2 exceeds the dimensions of (2,) and (2,)"),
    (lambda: xp.vecdot(fw.zeros(2), fw.zeros(2), axis=1), ValueError,
     "vecdot axis 1 is out of range for shape (2,)"),
    (lambda: L.cross(fw.zeros(2), fw.zeros(2)), ValueError,
     "cross requires extent 3 on axis 0, got shapes (2,) and (2,)"),
    (lambda: L.qr(fw.zeros((2, 2)), mode="r"), ValueError,
     "qr mode must be 'reduced' or 'complete', got 'r'"),
    (lambda: L.matrix_norm(fw.zeros((2, 2)), ord=3), ValueError,
     "matrix_norm ord must be 'fro', 'nuc', 1, -1, 2, -2, inf or -inf, got 3"),
    (lambda: L.matrix_power(fw.zeros((2, 2)), 1.0), TypeError,
     "matrix_power exponent must be an int, not float"),
    (lambda: L.vector_norm(fw.zeros((2, 2)), axis=(0, -2)), ValueError,
     "vector_norm axis (0, -2) repeats an axis"),
    (lambda: L.solve(fw.diag(fw.ones(2)), fw.zeros(3)), ValueError,
     "solve: x2 of shape (3,) does not match x1 of shape (2, 2)"),
    (lambda: L.outer([1.0], fw.zeros(2)), TypeError, "outer takes an Array, not list"),
])
def test_errors(call, error, message):
    with pytest.raises(error) as exc:
        call()
    assert str(exc.value) == message
