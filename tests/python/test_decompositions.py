"""LU, solve, inverse, determinant, rank, QR, Cholesky, eigen-decomposition and SVD."""

import math
import struct
import warnings

import pytest

from checks import raises

import ferrowyn as fw

nb = fw._ferrowyn_nb
ARRAY = "ferrowyn._ferrowyn_nb.Array"
NUMERIC = ["f32", "f64", "i32", "i64"]
FLOATING = ["f32", "f64"]
INTEGER = ["i32", "i64"]

SIGNATURES = [
    ("lu", f"lu(A: {ARRAY}) -> object"),
    ("solve", "solve(A: object, b: object) -> object"),
    ("inv", f"inv(A: {ARRAY}) -> object"),
    ("inverse", f"inverse(A: {ARRAY}) -> object"),
    ("det", f"det(A: {ARRAY}) -> object"),
    ("determinant", f"determinant(A: {ARRAY}) -> object"),
    ("rank", f"rank(A: {ARRAY}, tol: float = 1e-09) -> int"),
    ("qr", f"qr(A: {ARRAY}) -> object"),
    ("cholesky", f"cholesky(A: {ARRAY}) -> object"),
    ("eig", f"eig(A: {ARRAY}) -> object"),
    ("svd", f"svd(A: {ARRAY}) -> object"),
]

BOOL_MESSAGES = [
    ("lu", "lu does not support bool arrays"),
    ("inv", "inverse does not support bool arrays"),
    ("inverse", "inverse does not support bool arrays"),
    ("det", "det does not support bool arrays"),
    ("determinant", "det does not support bool arrays"),
    ("rank", "rank does not support bool arrays"),
    ("qr", "qr does not support bool arrays"),
    ("cholesky", "cholesky does not support bool arrays"),
    ("eig", "eig requires a float array (f32 or f64)"),
    ("svd", "svd requires a float array (f32 or f64)"),
]

# (function, argument, exception, message) for the errors of the core, in the order checked.
SHAPE_ERRORS = [
    ("lu", [1.0, 2.0], ValueError, "lu requires 2-D"),
    ("lu", [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]], ValueError, "lu requires square"),
    ("det", [1.0, 2.0], ValueError, "lu requires 2-D"),
    ("determinant", [[1.0, 2.0, 3.0]], ValueError, "lu requires square"),
    ("inv", [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]], ValueError, "inverse requires square 2-D"),
    ("inverse", [1.0, 2.0], ValueError, "inverse requires square 2-D"),
    ("inv", [[1.0, 2.0], [2.0, 4.0]], RuntimeError, "solve: singular matrix"),
    ("rank", [1.0, 2.0], ValueError, "rank requires 2-D"),
    ("rank", [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]], ValueError, "lu requires square"),
    ("qr", [1.0, 2.0], ValueError, "qr requires 2-D"),
    ("qr", [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]], ValueError, "qr requires m>=n"),
    ("qr", [[1.0, 1.0], [2.0, 2.0], [3.0, 3.0]], RuntimeError, "qr: rank-deficient column"),
    ("cholesky", [1.0, 2.0], ValueError, "cholesky requires 2-D"),
    ("cholesky", [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]], ValueError, "cholesky requires square"),
    ("cholesky", [[1.0, 2.0], [2.0, 1.0]], RuntimeError, "cholesky: not positive-definite"),
    ("cholesky", [[0.0]], RuntimeError, "cholesky: not positive-definite"),
    ("eig", [1.0, 2.0], ValueError, "eig_sym requires 2-D"),
    ("eig", [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]], ValueError, "eig_sym requires square"),
    ("svd", [1.0, 2.0], ValueError, "svd requires 2-D"),
    ("svd", [[0.0, 0.0], [0.0, 0.0]], ValueError, "svd: no singular value above the cut-off 1e-05"),
]


def arr(data, dtype="f64"):
    return fw.array(data, dtype=getattr(fw, dtype))


def identity(n):
    return [[1.0 if i == j else 0.0 for j in range(n)] for i in range(n)]


def matmul_lists(a, b):
    return [[sum(a[i][p] * b[p][j] for p in range(len(b))) for j in range(len(b[0]))]
            for i in range(len(a))]


def transpose_lists(a):
    return [list(row) for row in zip(*a)]


def assert_close(actual, expected, tol):
    flat_a, flat_e = flatten(actual), flatten(expected)
    assert len(flat_a) == len(flat_e)
    for x, y in zip(flat_a, flat_e):
        assert abs(x - y) <= tol, (x, y)


def flatten(x):
    if isinstance(x, (list, tuple)):
        return [v for item in x for v in flatten(item)]
    return [x]


def as_numpy(np, a):
    return np.array(a.tolist(), dtype={"f32": np.float32, "f64": np.float64, "i32": np.int32,
                                       "i64": np.int64, "bool": np.bool_}[a.dtype.name])


# ---------------------------------------------------------------------------------------------
# Registration, signatures and argument checks
# ---------------------------------------------------------------------------------------------


def test_functions_are_registered_in_order():
    names = [name for name, _ in SIGNATURES]
    assert [n for n in vars(nb) if n in names] == names


@pytest.mark.parametrize("name, signature", SIGNATURES)
def test_signatures(name, signature):
    assert getattr(nb, name).__doc__.splitlines()[0] == signature


@pytest.mark.parametrize("name, message", BOOL_MESSAGES)
def test_bool_arrays_are_refused_with_their_own_message(name, message):
    a = arr([[True, False], [False, True]], "bool")
    raises(TypeError, message, getattr(nb, name), a)
    assert a.tolist() == [[True, False], [False, True]]


@pytest.mark.parametrize("name", ["eig", "svd"])
@pytest.mark.parametrize("dtype", INTEGER)
def test_eig_and_svd_refuse_integer_arrays(name, dtype):
    message = f"{name} requires a float array (f32 or f64)"
    raises(TypeError, message, getattr(nb, name), arr([[2, 1], [1, 2]], dtype))


@pytest.mark.parametrize("name", [n for n, _ in SIGNATURES if n != "solve"])
@pytest.mark.parametrize("argument", [[[1.0, 2.0], [3.0, 4.0]], 2.0, None, "A"])
def test_array_parameters_refuse_other_objects(name, argument):
    with pytest.raises(TypeError):
        getattr(nb, name)(argument)


@pytest.mark.parametrize("name", [n for n, _ in SIGNATURES if n != "solve"])
def test_an_uninitialised_array_is_refused(name):
    blank = fw.Array.__new__(fw.Array)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # nanobind's note on the blank object
        with pytest.raises(TypeError):
            getattr(nb, name)(blank)


def test_solve_refuses_an_uninitialised_array():
    blank = fw.Array.__new__(fw.Array)
    raises(TypeError, "solve expected arrays", fw.solve, blank, arr([1.0]))
    raises(TypeError, "solve expected arrays", fw.solve, arr([[1.0]]), blank)


@pytest.mark.parametrize("name, data, exc, message", SHAPE_ERRORS)
def test_core_errors(name, data, exc, message):
    a = arr(data)
    raises(exc, message, getattr(nb, name), a)
    assert a.tolist() == data


# ---------------------------------------------------------------------------------------------
# Empty matrices
# ---------------------------------------------------------------------------------------------


def shapes(result):
    return tuple(x.shape for x in result) if isinstance(result, tuple) else result.shape


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda e: fw.lu(e), ((0, 0), (0, 0), (0,))),
        (lambda e: fw.inv(e), (0, 0)),
        (lambda e: fw.solve(e, fw.zeros(0, dtype=e.dtype)), (0,)),
        (lambda e: fw.solve(e, fw.zeros((0, 3), dtype=e.dtype)), (0, 3)),
        (lambda e: fw.qr(e), ((0, 0), (0, 0))),
        (lambda e: fw.cholesky(e), (0, 0)),
        (lambda e: fw.eig(e), ((0,), (0, 0))),
        (lambda e: fw.svd(e), ((0, 0), (0,), (0, 0))),
    ],
)
@pytest.mark.parametrize("dtype", ["f32", "f64"])
def test_factorisations_of_the_empty_matrix_are_empty(call, expected, dtype):
    assert shapes(call(fw.zeros((0, 0), dtype=getattr(fw, dtype)))) == expected


@pytest.mark.parametrize("dtype", ["f32", "f64", "i32", "i64"])
def test_det_and_rank_of_the_empty_matrix(dtype):
    empty = fw.zeros((0, 0), dtype=getattr(fw, dtype))
    assert fw.det(empty) == 1 and type(fw.det(empty)) is type(fw.det(fw.ones((1, 1), dtype=empty.dtype)))
    assert fw.rank(empty) == 0


@pytest.mark.parametrize("shape", [(3, 0), (0, 2)])
def test_svd_and_qr_of_matrices_without_elements(shape):
    np = pytest.importorskip("numpy")
    m, n = shape
    assert shapes(fw.svd(fw.zeros(shape))) == ((m, 0), (0,), (0, n))
    if m >= n:
        q, r = np.linalg.qr(np.zeros(shape))
        assert shapes(fw.qr(fw.zeros(shape))) == (q.shape, r.shape)
    raises(ValueError, "lu requires square", fw.lu, fw.zeros(shape))
    raises(ValueError, "cholesky requires square", fw.cholesky, fw.zeros(shape))


# ---------------------------------------------------------------------------------------------
# LU, solve, inverse, determinant, rank
# ---------------------------------------------------------------------------------------------


@pytest.mark.parametrize("dtype", NUMERIC)
def test_lu_of_an_exchange_matrix(dtype):
    L, U, perm = fw.lu(arr([[0, 1], [1, 0]], dtype))
    assert (L.dtype, U.dtype, perm.dtype) == (getattr(fw, dtype), getattr(fw, dtype), fw.i64)
    assert L.tolist() == [[1, 0], [0, 1]]
    assert U.tolist() == [[1, 0], [0, 1]]
    assert perm.tolist() == [1, 0]
    assert perm.shape == (2,)


def test_lu_rows_of_a_in_perm_order_equal_l_times_u():
    a = [[2.0, -1.0, 0.5], [4.0, 3.0, -2.0], [-8.0, 1.0, 1.0]]
    L, U, perm = fw.lu(arr(a))
    assert perm.tolist() == [2, 1, 0]
    assert_close(matmul_lists(L.tolist(), U.tolist()), [a[i] for i in perm.tolist()], 1e-14)


def test_lu_of_a_singular_matrix_completes():
    L, U, perm = fw.lu(arr([[1.0, 0.0, 2.0], [3.0, 0.0, 4.0], [5.0, 0.0, 7.0]]))
    assert U.tolist()[1][1] == 0.0
    assert fw.det(arr([[1.0, 0.0], [2.0, 0.0]])) == 0.0


@pytest.mark.parametrize("dtype", NUMERIC)
def test_solve_keeps_the_dtype_and_the_shape_of_b(dtype):
    # Equal pivot magnitudes keep every multiplier and quotient integral.
    a = arr([[2, 1], [2, 3]], dtype)
    x = fw.solve(a, arr([[7, 3, 7], [13, 5, 9]], dtype))
    assert x.dtype == getattr(fw, dtype) and x.shape == (2, 3)
    assert x.tolist() == [[2, 1, 3], [3, 1, 1]]
    assert fw.solve(a, arr([7, 13], dtype)).tolist() == [2, 3]


def test_solve_accepts_python_scalars():
    x = fw.solve(arr([[4.0]]), 2.0)
    assert x.dtype == fw.f64 and x.tolist() == [0.5]
    x = fw.solve(arr([[4]], "i64"), 9)
    assert x.dtype == fw.i64 and x.tolist() == [2]
    raises(ValueError, "lu requires 2-D", fw.solve, 2.0, 2.0)


@pytest.mark.parametrize("A, b, exc, message", [
    ([[1.0]], [1.0], TypeError, "solve expected arrays"),
    ([[1.0]], None, TypeError, "solve expected arrays"),
    (None, 1.0, TypeError, "solve expected arrays"),
    ("A", 1.0, TypeError, "solve expected arrays"),
    ([[1.0]], 1, TypeError, "solve requires matching dtypes"),
    ([[1.0]], True, TypeError, "solve requires matching dtypes"),
])
def test_solve_argument_errors(A, b, exc, message):
    if isinstance(A, list):
        A = arr(A)
    raises(exc, message, fw.solve, A, b)


def test_solve_dtype_and_bool_errors():
    raises(TypeError, "solve requires matching dtypes", fw.solve, arr([[1.0]], "f32"),
           arr([1.0], "f64"))
    raises(TypeError, "solve does not support bool arrays", fw.solve, arr([[True]], "bool"),
           arr([True], "bool"))
    raises(TypeError, "solve expected arrays", fw.solve, [[1.0]], arr([1.0]))


@pytest.mark.parametrize("b_shape, message", [
    ((3,), "solve: b size mismatch"),
    ((3, 2, 1), "solve: b shape mismatch"),
    ((3, 1), "solve: b shape mismatch"),
])
def test_solve_shape_errors(b_shape, message):
    a = arr([[1.0, 2.0], [3.0, 4.0]])
    raises(ValueError, message, fw.solve, a, fw.ones(b_shape))
    raises(ValueError, "lu requires square", fw.solve, fw.ones((2, 3)), fw.ones(b_shape))


def test_solve_of_a_singular_matrix():
    raises(RuntimeError, "solve: singular matrix", fw.solve, arr([[1.0, 2.0], [2.0, 4.0]]),
           arr([1.0, 1.0]))


def test_integer_examples():
    d = fw.det(arr([[2, 1], [1, 2]], "i32"))
    assert d == 4 and type(d) is int
    inv = fw.inv(arr([[2, 0], [0, 2]], "i32"))
    assert inv.dtype == fw.i32 and inv.tolist() == [[0, 0], [0, 0]]
    Q, R = fw.qr(arr([[3], [4]], "i32"))
    assert (Q.dtype, R.dtype) == (fw.i32, fw.i32)
    assert Q.tolist() == [[0], [0]] and R.tolist() == [[5]]
    L = fw.cholesky(arr([[4, 2], [2, 3]], "i64"))
    assert L.dtype == fw.i64 and L.tolist() == [[2, 0], [1, 1]]


def test_integer_division_wraps_instead_of_trapping():
    lowest = -(2**31)
    assert fw.solve(arr([[-1]], "i32"), arr([lowest], "i32")).tolist() == [lowest]


@pytest.mark.parametrize("dtype", NUMERIC)
def test_det_returns_a_python_number(dtype):
    d = fw.determinant(arr([[0, 1], [1, 0]], dtype))
    assert d == -1
    assert type(d) is (float if dtype in FLOATING else int)


def test_f32_det_is_widened_exactly():
    single = struct.unpack("f", struct.pack("f", 0.1))[0]
    assert fw.det(arr([[0.1]], "f32")) == single


def test_inv_and_inverse_agree():
    a = arr([[4.0, 7.0], [2.0, 6.0]])
    assert fw.inv(a).tolist() == fw.inverse(a).tolist()
    assert_close(fw.inv(a).tolist(), [[0.6, -0.7], [-0.2, 0.4]], 1e-15)
    assert fw.inverse(arr([[5.0]])).tolist() == [[0.2]]


def test_rank():
    assert fw.rank(arr(identity(3))) == 3
    assert fw.rank(arr([[1.0, 2.0, 3.0], [1.0, 2.0, 3.0], [0.0, 1.0, 1.0]])) == 2
    d = arr([[2.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 0.5]])
    assert fw.rank(d, tol=1.0) == 1
    assert fw.rank(d, 0.5) == 2
    assert fw.rank(arr([[1e-10]])) == 0 and fw.rank(arr([[2e-9]])) == 1
    assert type(fw.rank(d)) is int


# ---------------------------------------------------------------------------------------------
# QR, Cholesky, eigen-decomposition, SVD
# ---------------------------------------------------------------------------------------------


@pytest.mark.parametrize("dtype", FLOATING)
def test_qr_example(dtype):
    Q, R = fw.qr(arr([[1, 1], [0, 1], [0, 0]], dtype))
    assert (Q.dtype, R.dtype) == (getattr(fw, dtype), getattr(fw, dtype))
    assert Q.tolist() == [[1, 0], [0, 1], [0, 0]]
    assert R.tolist() == [[1, 1], [0, 1]]


@pytest.mark.parametrize("dtype", NUMERIC)
def test_cholesky_reads_only_the_lower_triangle(dtype):
    expected = fw.cholesky(arr([[4, 2], [2, 3]], dtype)).tolist()
    assert fw.cholesky(arr([[4, 100], [2, 3]], dtype)).tolist() == expected
    if dtype in FLOATING:
        assert_close(expected, [[2, 0], [1, math.sqrt(2)]], 1e-7)
    assert fw.cholesky(arr([[9]], dtype)).tolist() == [[3]]


def test_eig_of_f32_computes_in_f64():
    values, vectors = fw.eig(arr([[2, 1], [1, 2]], "f32"))
    assert (values.dtype, vectors.dtype) == (fw.f64, fw.f64)
    assert_close(values.tolist(), [3.0, 1.0], 1e-15)
    h = 1 / math.sqrt(2)
    assert_close(vectors.tolist(), [[h, h], [h, -h]], 1e-15)


def test_eig_of_a_diagonal_matrix():
    values, vectors = fw.eig(arr([[1.0, 0.0, 0.0], [0.0, 3.0, 0.0], [0.0, 0.0, 2.0]]))
    assert values.tolist() == [3.0, 2.0, 1.0]
    assert vectors.tolist() == [[0.0, 0.0, 1.0], [1.0, 0.0, 0.0], [0.0, 1.0, 0.0]]


def test_svd_shapes():
    U, S, Vt = fw.svd(arr([[1, 0, 2], [0, 3, 0]], "f32"))
    assert (U.dtype, S.dtype, Vt.dtype) == (fw.f64, fw.f64, fw.f64)
    assert (U.shape, S.shape, Vt.shape) == ((2, 2), (2,), (2, 3))
    assert_close(S.tolist(), [3.0, math.sqrt(5)], 1e-12)
    U, S, Vt = fw.svd(arr([[1.0, 2.0], [2.0, 4.0], [3.0, 6.0]]))
    assert (U.shape, S.shape, Vt.shape) == ((3, 1), (1,), (1, 2))
    assert_close(S.tolist(), [math.sqrt(70)], 1e-12)
    U, S, Vt = fw.svd(arr([[3.0, 0.0], [0.0, 2.0]]))
    assert (U.tolist(), S.tolist(), Vt.tolist()) == (identity(2), [3.0, 2.0], identity(2))


# ---------------------------------------------------------------------------------------------
# Against NumPy and SciPy
# ---------------------------------------------------------------------------------------------


def random_matrix(np, shape, seed, dtype="float64"):
    return np.random.default_rng(seed).standard_normal(shape).astype(dtype)


@pytest.mark.parametrize("dtype, tol", [("f64", 1e-10), ("f32", 2e-3)])
def test_lu_solve_inv_det_against_numpy(dtype, tol):
    np = pytest.importorskip("numpy")
    x = random_matrix(np, (30, 30), 1)
    a = arr(x.tolist(), dtype)
    b = random_matrix(np, (30, 4), 2)
    assert np.allclose(fw.solve(a, arr(b.tolist(), dtype)).tolist(), np.linalg.solve(x, b),
                       atol=tol, rtol=tol)
    assert np.allclose(fw.inv(a).tolist(), np.linalg.inv(x), atol=tol, rtol=tol)
    assert math.isclose(fw.det(a), np.linalg.det(x), rel_tol=tol)
    assert fw.rank(a) == np.linalg.matrix_rank(x)


def test_lu_against_scipy():
    np = pytest.importorskip("numpy")
    scipy_linalg = pytest.importorskip("scipy.linalg")
    x = random_matrix(np, (25, 25), 3)
    L, U, perm = fw.lu(arr(x.tolist()))
    p, l, u = scipy_linalg.lu(x)  # x = p @ l @ u
    assert perm.tolist() == list(np.argmax(p, axis=0))
    assert np.allclose(L.tolist(), l, atol=1e-12)
    assert np.allclose(U.tolist(), u, atol=1e-12)


def test_qr_against_numpy():
    np = pytest.importorskip("numpy")
    x = random_matrix(np, (40, 25), 4)
    Q, R = fw.qr(arr(x.tolist()))
    q, r = np.linalg.qr(x)
    signs = np.sign(np.diag(r))  # R here has a positive diagonal
    assert np.allclose(Q.tolist(), q * signs, atol=1e-10)
    assert np.allclose(R.tolist(), r * signs[:, None], atol=1e-10)


def test_cholesky_against_numpy():
    np = pytest.importorskip("numpy")
    m = random_matrix(np, (30, 30), 5)
    x = m @ m.T + 30 * np.eye(30)
    assert np.allclose(fw.cholesky(arr(x.tolist())).tolist(), np.linalg.cholesky(x), atol=1e-12)


@pytest.mark.parametrize("n", [2, 10, 20, 60, 120])
def test_eig_converges_on_dense_matrices(n):
    # With only 100 rotations any dense matrix beyond a few rows would come back unconverged.
    np = pytest.importorskip("numpy")
    m = random_matrix(np, (n, n), n)
    x = m + m.T
    values, vectors = fw.eig(arr(x.tolist()))
    w = np.array(values.tolist())
    v = np.array(vectors.tolist())
    assert np.allclose(w, np.linalg.eigvalsh(x)[::-1], atol=1e-9)
    assert np.allclose(x @ v, v * w, atol=1e-9)
    assert np.allclose(v.T @ v, np.eye(n), atol=1e-12)


@pytest.mark.parametrize("shape", [(80, 60), (60, 80), (7, 7), (12, 3)])
def test_svd_against_numpy(shape):
    np = pytest.importorskip("numpy")
    x = random_matrix(np, shape, 6)
    U, S, Vt = fw.svd(arr(x.tolist(), "f32"))
    x = np.array(arr(x.tolist(), "f32").tolist())  # the f32 values, exactly
    s = np.linalg.svd(x, compute_uv=False)
    assert np.allclose(S.tolist(), s, rtol=1e-9)
    u, vt = np.array(U.tolist()), np.array(Vt.tolist())
    assert np.allclose(u * np.array(S.tolist()) @ vt, x, atol=1e-9)


@pytest.mark.parametrize("name", [n for n, _ in SIGNATURES if n not in ("solve", "rank")])
def test_arguments_are_left_unchanged(name):
    np = pytest.importorskip("numpy")
    m = random_matrix(np, (6, 6), 7)
    data = (m @ m.T + 6 * np.eye(6)).tolist()
    a = arr(data)
    getattr(nb, name)(a)
    assert a.tolist() == data


# ---------------------------------------------------------------------------------------------
# Inputs that once gave plainly wrong answers, against NumPy
# ---------------------------------------------------------------------------------------------

NAN, INF = float("nan"), float("inf")
NOT_SYMMETRIC = ("eig_sym: matrix is not symmetric (some |A[i, j] - A[j, i]| > 1e-10 * max "
                 "|A|)")


def eig_matches(np, x):
    values, vectors = fw.eig(arr(x.tolist()))
    w, v = np.array(values.tolist()), np.array(vectors.tolist())
    scale = np.abs(x).max()
    assert np.allclose(w, np.linalg.eigvalsh(x)[::-1], rtol=0, atol=1e-9 * scale)
    assert np.linalg.norm(x @ v - v * w) <= 1e-9 * np.linalg.norm(x)
    assert np.allclose(v.T @ v, np.eye(len(x)), atol=1e-12)


def svd_matches(np, x):
    S = fw.svd(arr(x.tolist()))[1]
    assert np.allclose(S.tolist(), np.linalg.svd(x, compute_uv=False), rtol=1e-12, atol=0)


def det_matches(np, x):
    sign, logdet = np.linalg.slogdet(x)
    assert math.isclose(fw.det(arr(x.tolist())), sign * math.exp(logdet), rel_tol=1e-9)


def refused(name, message):
    def check(np, x):
        a = arr(x.tolist())
        raises(ValueError, message, getattr(nb, name), a)
        assert np.array_equal(np.array(a.tolist()), x, equal_nan=True)
    return check


def symmetric_random(np, n, seed):
    m = random_matrix(np, (n, n), seed)
    return m + m.T


def block_diagonal(np):
    x = np.zeros((240, 240))
    x[:120, :120] = 1e3 * random_matrix(np, (120, 120), 9)
    x[120:, 120:] = 1e-3 * random_matrix(np, (120, 120), 10)
    return x


MENDED = [
    pytest.param(lambda np: np.array([[2e-11, 1e-11], [1e-11, 2e-11]]), eig_matches,
                 id="eig-of-a-tiny-matrix"),
    pytest.param(lambda np: 1e-10 * symmetric_random(np, 40, 8), eig_matches,
                 id="eig-of-a-tiny-40x40"),
    pytest.param(lambda np: np.array([[1.0, NAN], [NAN, 2.0]]),
                 refused("eig", "eig: array must not contain infs or NaNs"), id="eig-of-nan"),
    pytest.param(lambda np: np.array([[1.0, NAN], [0.0, 2.0]]),
                 refused("svd", "svd: array must not contain infs or NaNs"), id="svd-of-nan"),
    pytest.param(lambda np: np.diag([1e160, 2e159, 1e159]), svd_matches,
                 id="svd-of-an-overflowing-gram-matrix"),
    pytest.param(block_diagonal, det_matches, id="det-past-the-largest-partial-product"),
    pytest.param(lambda np: np.diag([1e200] * 150 + [1e-200] * 150), det_matches,
                 id="det-of-huge-and-tiny-pivots"),
    pytest.param(lambda np: 1e-6 * np.eye(3),
                 refused("svd", "svd: no singular value above the cut-off 1e-05"),
                 id="svd-below-the-cut-off"),
    pytest.param(lambda np: np.array([[1.0, 2.0], [0.0, 3.0]]), refused("eig", NOT_SYMMETRIC),
                 id="eig-of-a-non-symmetric-matrix"),
]


@pytest.mark.parametrize("make, check", MENDED)
def test_once_wrong_answers_match_lapack(make, check):
    np = pytest.importorskip("numpy")
    check(np, make(np))


@pytest.mark.parametrize("name", ["eig", "svd", "rank", "qr", "cholesky"])
@pytest.mark.parametrize("value", [NAN, INF, -INF])
@pytest.mark.parametrize("dtype", FLOATING)
def test_infs_and_nans_are_refused(name, value, dtype):
    data = [[4.0, 1.0, 0.0], [1.0, 4.0, 1.0], [0.0, 1.0, value]]
    a = arr(data, dtype)
    raises(ValueError, f"{name}: array must not contain infs or NaNs", getattr(nb, name), a)
    # Before the shape checks: a wide matrix gets the same error.
    raises(ValueError, f"{name}: array must not contain infs or NaNs", getattr(nb, name),
           arr([[0.0, value, 0.0], [1.0, 0.0, 1.0]], dtype))


def test_integer_arrays_and_lu_routines_skip_the_finite_check():
    assert fw.rank(arr([[4, 1], [1, 4]], "i64")) == 2
    assert math.isnan(fw.det(arr([[NAN, 0.0], [0.0, 1.0]])))
    assert math.isnan(fw.solve(arr([[1.0, 0.0], [0.0, NAN]]), arr([1.0, 1.0])).tolist()[1])
    assert math.isinf(fw.det(arr([[INF, 0.0], [0.0, 1e-300]])))


def test_eig_accepts_asymmetry_within_its_tolerance():
    values = fw.eig(arr([[2.0, 1.0], [1.0 + 1e-15, 2.0]]))[0]
    assert_close(values.tolist(), [3.0, 1.0], 1e-14)
