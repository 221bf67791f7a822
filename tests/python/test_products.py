"""Matrix products, norms and diagonals, the @ operator, and bit-identical GEMM backends."""

import hashlib
import json
import math
import struct
import subprocess
import sys
import textwrap
import warnings

import pytest

import ferrowyn as fw
from checks import dt, package_env, raises, signature_block

ARRAY = "ferrowyn._ferrowyn_nb.Array"
NUMERIC = ["i32", "i64", "f32", "f64"]
ALL = NUMERIC + ["bool"]


def values(shape, dtype, seed=0):
    """Nested lists of small integers (exact in every dtype), or booleans."""
    count = math.prod(shape)
    flat = [((i * 7 + seed * 13) % 11) - 5 for i in range(count)]
    if dtype == "bool":
        flat = [x > 0 for x in flat]
    return fw.array(flat, dtype=dt(dtype)).reshape(shape)


@pytest.mark.parametrize(
    "function, signature",
    [
        (fw.matmul, "matmul(A: object, B: object) -> object"),
        (fw.matvec, "matvec(A: object, x: object) -> object"),
        (fw.dot, "dot(a: object, b: object) -> object"),
        (fw.norm, f"norm(a: {ARRAY}, p: int = 2) -> float"),
        (fw.diagonal, f"diagonal(A: {ARRAY}) -> object"),
        (fw.diag, f"diag(d: {ARRAY}) -> object"),
        (fw.Array.__matmul__, "__matmul__(self, arg: object, /) -> object"),
        (fw.Array.__rmatmul__, "__rmatmul__(self, arg: object, /) -> object"),
    ],
)
def test_signatures(function, signature):
    assert signature_block(function) == signature


# ------------------------------------------------------------------------------------------------
# Values, with NumPy as the oracle
# ------------------------------------------------------------------------------------------------


@pytest.mark.parametrize("dtype", NUMERIC)
@pytest.mark.parametrize(
    "a_shape, b_shape",
    [((2, 3), (3, 4)), ((5, 2, 3), (3, 4)), ((5, 1, 2, 3), (7, 3, 4)), ((3, 3), (2, 3, 3)),
     ((40, 70), (70, 33)), ((0, 2, 3), (3, 4)), ((1, 2, 3), (0, 3, 4)), ((0, 1, 2, 3), (5, 3, 4))],
)
def test_matmul_matches_numpy(dtype, a_shape, b_shape):
    np = pytest.importorskip("numpy")
    a, b = values(a_shape, dtype, 1), values(b_shape, dtype, 2)
    for r in (fw.matmul(a, b), a @ b):
        expected = np.asarray(a) @ np.asarray(b)
        assert r.dtype is dt(dtype)
        assert r.shape == expected.shape
        assert np.array_equal(np.asarray(r), expected)


@pytest.mark.parametrize("dtype", NUMERIC)
@pytest.mark.parametrize(
    "a_shape, x_shape, out",
    [((3, 4), (4,), (3,)), ((2, 3, 4), (4,), (2, 3)), ((3, 4), (6, 4), (6, 3)),
     ((2, 1, 3, 4), (5, 4), (2, 5, 3)), ((0, 3, 4), (1, 4), (0, 3)), ((1, 3, 4), (0, 4), (0, 3))],
)
def test_matvec_matches_numpy(dtype, a_shape, x_shape, out):
    np = pytest.importorskip("numpy")
    a, x = values(a_shape, dtype, 3), values(x_shape, dtype, 4)
    r = fw.matvec(a, x)
    expected = np.einsum("...ij,...j->...i", np.asarray(a), np.asarray(x))
    assert r.shape == out
    assert np.array_equal(np.asarray(r), expected)


@pytest.mark.parametrize("dtype", NUMERIC)
def test_dot_returns_a_python_scalar(dtype):
    a, b = values((5,), dtype, 1), values((5,), dtype, 2)
    expected = sum(x * y for x, y in zip(a.tolist(), b.tolist()))
    for r in (fw.dot(a, b), fw.matmul(a, b), a @ b):
        assert type(r) is (float if dtype.startswith("f") else int)
        assert r == expected


def test_f32_results_widen_exactly():
    third = fw.array([1.0 / 3.0], dtype=fw.f32)
    one = fw.array([1.0], dtype=fw.f32)
    assert fw.dot(third, one) == struct.unpack("f", struct.pack("f", 1.0 / 3.0))[0]


def test_integer_products_wrap():
    big = fw.array([2**31 - 1, 2**31 - 1], dtype=fw.i32)
    assert fw.dot(big, big) == 2
    assert (big.reshape((1, 2)) @ big.reshape((2, 1))).tolist() == [[2]]


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda: fw.array([1.0, 2.0]) @ fw.array([3.0, 4.0]), 11.0),
        (lambda: fw.matmul(2, 3), 6),
        (lambda: fw.dot(2.0, 3.0), 6.0),
        (lambda: fw.dot(True, True), 1),
        (lambda: fw.matmul(fw.array([[1, 2]]), fw.array([[3], [4]])).tolist(), [[11]]),
    ],
)
def test_scalar_operands_and_vector_products(call, expected):
    r = call()
    assert r == expected and type(r) is type(expected)


@pytest.mark.parametrize("dtype", ALL)
def test_norm_diagonal_diag(dtype):
    if dtype == "bool":
        v = fw.array([True, False, True])
        assert (fw.norm(v), fw.norm(v, 1), fw.norm(v, p=0)) == (math.sqrt(2), 2.0, 1.0)
    else:
        v = fw.array([3, -4], dtype=dt(dtype))
        assert (fw.norm(v), fw.norm(v, 1), fw.norm(v, p=0)) == (5.0, 7.0, 4.0)
    assert type(fw.norm(v)) is float
    d = fw.diag(v)
    n = v.shape[0]
    assert d.dtype is dt(dtype) and d.shape == (n, n)
    zero = False if dtype == "bool" else 0
    assert d.tolist() == [[v.tolist()[i] if i == j else zero for j in range(n)] for i in range(n)]
    back = fw.diagonal(d)
    assert back.dtype is dt(dtype) and back.tolist() == v.tolist()


@pytest.mark.parametrize("shape", [(2, 3), (3, 2)])
def test_diagonal_of_rectangular_matrices(shape):
    a = fw.arange(6).reshape(shape)
    assert fw.diagonal(a).tolist() == [a.tolist()[i][i] for i in range(2)]
    assert fw.diagonal(a.T).tolist() == fw.diagonal(a).tolist()


def test_norm_skips_nan_for_the_maximum():
    assert fw.norm(fw.array([1.0, float("nan"), -2.0]), 0) == 2.0


@pytest.mark.parametrize(
    "call, shape",
    [
        (lambda d: fw.zeros((3, 0), dtype=d) @ fw.zeros((0, 4), dtype=d), (3, 4)),
        (lambda d: fw.zeros((0, 3), dtype=d) @ fw.ones((3, 2), dtype=d), (0, 2)),
        (lambda d: fw.ones((2, 3), dtype=d) @ fw.ones((3, 0), dtype=d), (2, 0)),
        (lambda d: fw.zeros((2, 0, 3), dtype=d) @ fw.ones((3, 4), dtype=d), (2, 0, 4)),
        (lambda d: fw.matvec(fw.zeros((0, 3), dtype=d), fw.ones(3, dtype=d)), (0,)),
        (lambda d: fw.matvec(fw.ones((3, 0), dtype=d), fw.zeros(0, dtype=d)), (3,)),
        (lambda d: fw.diagonal(fw.zeros((3, 0), dtype=d)), (0,)),
        (lambda d: fw.diag(fw.zeros(0, dtype=d)), (0, 0)),
    ],
)
@pytest.mark.parametrize("dtype", ["f32", "f64", "i32", "i64"])
def test_products_of_empty_operands_match_numpy(call, shape, dtype):
    np = pytest.importorskip("numpy")
    d = getattr(fw, dtype)
    got = call(d)
    assert got.shape == shape and got.dtype is d
    assert np.array_equal(np.asarray(got), np.zeros(shape))


@pytest.mark.parametrize("dtype", ["f32", "f64", "i32", "i64"])
def test_dot_and_norm_of_empty_vectors_are_zero(dtype):
    empty = fw.zeros(0, dtype=getattr(fw, dtype))
    assert fw.dot(empty, empty) == 0 and fw.zeros(0) @ fw.zeros(0) == 0.0
    assert [fw.norm(empty, p) for p in (0, 1, 2)] == [0.0, 0.0, 0.0]
    raises(ValueError, "norm: only p=0(inf),1,2", fw.norm, empty, 3)


# ------------------------------------------------------------------------------------------------
# Errors, in the order of the checks
# ------------------------------------------------------------------------------------------------

F64 = fw.array([[1.0, 2.0], [3.0, 4.0]])
F32 = fw.array([[1.0, 2.0], [3.0, 4.0]], dtype=fw.f32)
I32 = fw.array([[1, 2], [3, 4]], dtype=fw.i32)
I64 = fw.array([[1, 2], [3, 4]])
BOOL = fw.array([[True, False], [False, True]])


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: fw.matmul([[1.0]], F64), TypeError, "matmul expected arrays"),
        (lambda: fw.matmul(F64, "x"), TypeError, "matmul expected arrays"),
        (lambda: fw.matmul(F32, F64), TypeError, "matmul requires matching dtypes"),
        (lambda: fw.matmul(BOOL, I32), TypeError, "matmul requires matching dtypes"),
        (lambda: fw.matmul(BOOL, BOOL), TypeError, "matmul does not support bool arrays"),
        (lambda: BOOL @ BOOL, TypeError, "matmul does not support bool arrays"),
        (lambda: fw.array([1.0]) @ fw.array([1]), TypeError, "matmul requires matching dtypes"),
        (lambda: True @ I64, TypeError, "matmul requires matching dtypes"),
        (lambda: 2 @ fw.array([[1, 2]]), ValueError, "matmul requires >=2-D"),
        (lambda: fw.matmul(2.0, F64), ValueError, "matmul requires >=2-D"),
        (lambda: F64 @ fw.array([1.0, 2.0]), ValueError, "matmul requires >=2-D"),
        (lambda: fw.array([1.0, 2.0, 3.0]) @ fw.array([1.0, 2.0]), ValueError,
         "dot size mismatch"),
        (lambda: F64 @ fw.zeros((3, 2)), ValueError, "matmul inner dims mismatch"),
        (lambda: I64 @ fw.zeros((3, 2), dtype=fw.i64), ValueError, "matmul inner dims"),
        (lambda: fw.zeros((2, 2, 3)) @ fw.zeros((3, 3, 4)), ValueError,
         "matmul: incompatible batch shapes"),
        (lambda: fw.matvec(fw.zeros((3, 4)), [1.0] * 4), TypeError, "matvec expected arrays"),
        (lambda: fw.matvec("A", F64), TypeError, "matvec expected arrays"),
        (lambda: fw.matvec(F64, fw.zeros(2, dtype=fw.f32)), TypeError,
         "matvec requires matching dtypes"),
        (lambda: fw.matvec(BOOL, fw.array([True, True])), TypeError,
         "matvec does not support bool arrays"),
        (lambda: fw.matvec(fw.zeros(4), fw.zeros(4)), ValueError, "matvec: A must be >=2-D"),
        (lambda: fw.matvec(F64, fw.array(1.0)), ValueError, "matvec: x must be >=1-D"),
        (lambda: fw.matvec(fw.zeros((3, 4)), fw.zeros(5)), ValueError, "matvec inner dims"),
        (lambda: fw.matvec(fw.zeros((3, 4)), fw.zeros((6, 5))), ValueError,
         "matvec inner dims (batched)"),
        (lambda: fw.dot([1], [1]), TypeError, "dot expected arrays"),
        (lambda: fw.dot(fw.zeros(2, dtype=fw.i32), fw.zeros(2, dtype=fw.i64)), TypeError,
         "dot requires matching dtypes"),
        (lambda: fw.dot(fw.array([True]), fw.array([True])), TypeError,
         "dot does not support bool arrays"),
        (lambda: fw.dot(fw.zeros(3), fw.zeros(4)), ValueError, "dot size mismatch"),
        (lambda: fw.dot(F64, F64), ValueError, "dot requires 1-D"),
        (lambda: fw.norm(fw.zeros(2), p=3), ValueError, "norm: only p=0(inf),1,2"),
        (lambda: fw.norm(fw.zeros(2), -1), ValueError, "norm: only p=0(inf),1,2"),
        (lambda: fw.norm(F64), ValueError, "norm requires 1-D"),
        (lambda: fw.diagonal(fw.zeros(3)), ValueError, "diagonal requires 2-D"),
        (lambda: fw.diag(F64), ValueError, "diag requires 1-D"),
    ],
)
def test_errors(call, error, message):
    raises(error, message, call)


@pytest.mark.parametrize("call", [lambda: fw.diag([1, 2]), lambda: fw.norm((1.0,)),
                                  lambda: fw.diagonal(None), lambda: fw.norm(fw.zeros(2), 2.5)])
def test_class_arguments_refused_by_argument_matching(call):
    with pytest.raises(TypeError) as exc:
        call()
    assert "incompatible function arguments" in str(exc.value)


@pytest.mark.parametrize("other", [[[1.0, 2.0]], "x", None, object()])
def test_operators_answer_not_implemented(other):
    assert fw.Array.__matmul__(F64, other) is NotImplemented
    assert fw.Array.__rmatmul__(F64, other) is NotImplemented
    with pytest.raises(TypeError) as exc:
        F64 @ other
    assert "unsupported operand type(s) for @" in str(exc.value)
    with pytest.raises(TypeError) as exc:
        other @ F64
    assert "unsupported operand type(s) for @" in str(exc.value)


def test_uninitialised_array_objects_are_refused():
    blank = fw.Array.__new__(fw.Array)
    raises(TypeError, "matmul expected arrays", fw.matmul, blank, F64)
    raises(TypeError, "matvec expected arrays", fw.matvec, F64, blank)
    raises(TypeError, "dot expected arrays", fw.dot, blank, blank)
    assert fw.Array.__matmul__(F64, blank) is NotImplemented
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # nanobind's note on the blank object
        for function in (fw.norm, fw.diagonal, fw.diag):
            with pytest.raises(TypeError):
                function(blank)


def test_result_too_large_for_memory():
    # 2^46 f32 elements: representable, but more bytes than a 47-bit address space holds.
    a = fw.zeros((2**23, 1, 1, 1), dtype=fw.f32)
    b = fw.zeros((1, 2**23, 1, 1), dtype=fw.f32)
    with pytest.raises(MemoryError):
        a @ b


def test_operands_are_never_modified():
    a, b = values((4, 3), "f64", 1), values((3, 5), "f64", 2)
    before = (a.tolist(), b.tolist())
    a @ b
    with pytest.raises(ValueError):
        b @ b
    fw.matvec(a, fw.array([1.0, 2.0, 3.0]))
    fw.diag(fw.diagonal(a))
    assert (a.tolist(), b.tolist()) == before
    assert (a @ a.T).shape == (4, 4)


# ------------------------------------------------------------------------------------------------
# Every backend gives the same bits
# ------------------------------------------------------------------------------------------------

BACKENDS = ["scalar", "avx2", "avx512", "blas", "AVX2", "", None]  # None: variable unset

# Inputs of the backend comparison: ordinary values mixed with signed zeros, subnormals,
# infinities and NaN. Shared as source text by this module and the subprocesses.
INPUTS = textwrap.dedent(
    """
    import random

    def pool(fw, dtype, count, seed):
        tiny = 1e-45 if dtype is fw.f32 else 5e-324
        specials = [0.0, -0.0, tiny, -3 * tiny, float("inf"), float("-inf"), float("nan")]
        rng = random.Random(seed)
        flat = [rng.choice(specials) if rng.random() < 0.02 else
                rng.uniform(-1, 1) * 2.0 ** rng.randint(-20, 20) for _ in range(count)]
        return fw.array(flat, dtype=dtype)

    def operands(values, m, k, n):
        a = values[(m * 31) % 50_000:][:m * k].reshape((m, k))
        b = values[150_000 + (n * 17) % 30_000:][:k * n].reshape((k, n))
        return a, b
    """
)
exec(INPUTS)

# Runs in a fresh interpreter (the backend name is read once per process) and prints, for each
# product, the SHA-256 of the result's bytes.
PRODUCTS_SCRIPT = INPUTS + textwrap.dedent(
    """
    import hashlib, json, sys
    import ferrowyn as fw

    out = {}
    for name in ("f32", "f64"):
        values = pool(fw, getattr(fw, name), 300_000, 7)
        for m, k, n in json.loads(sys.argv[1]):
            a, b = operands(values, m, k, n)
            out[f"{name} {m} {k} {n}"] = hashlib.sha256(memoryview(a @ b)).hexdigest()
        # The substitutions of inverse and solve sum through the matrix-vector paths.
        rng = random.Random(3)
        for n in (1, 7, 64, 130):
            a = fw.array([rng.uniform(-1, 1) for _ in range(n * n)], dtype=getattr(fw, name))
            a = a.reshape((n, n))
            b = values[:n * 3].reshape((n, 3))
            out[f"{name} inverse {n}"] = hashlib.sha256(memoryview(fw.inverse(a))).hexdigest()
            out[f"{name} solve {n}"] = hashlib.sha256(memoryview(fw.solve(a, b))).hexdigest()
    print(json.dumps(out))
    """
)

SMALL_SIZES = [(m, k, n) for m in range(1, 10) for k in range(1, 10) for n in range(1, 10)]
EDGES = (15, 16, 17, 31, 33, 63, 65, 127, 257)
MIXED_SIZES = [(m, k, n) for m in EDGES for n in EDGES for k in (1, 17, 257)] + [
    (300, 330, 340)  # above the threshold from which the rows are split among threads
]


def run_products(backend, sizes):
    """The hashes of the products of `sizes` in an interpreter that imports the same ferrowyn as
    this test, with FWN_GEMM_BACKEND set to `backend` (None: unset)."""
    done = subprocess.run([sys.executable, "-P", "-c", PRODUCTS_SCRIPT, json.dumps(sizes)],
                          env=package_env(FWN_GEMM_BACKEND=backend), capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


@pytest.fixture(scope="module")
def backend_results():
    return {backend: run_products(backend, SMALL_SIZES + MIXED_SIZES) for backend in BACKENDS}


@pytest.mark.parametrize("backend", BACKENDS[1:])
def test_every_backend_gives_the_bits_of_the_scalar_loop(backend_results, backend):
    reference = backend_results["scalar"]
    results = backend_results[backend]
    assert results.keys() == reference.keys()
    different = [case for case in reference if results[case] != reference[case]]
    assert different == []


def round_f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def naive_product(a, b, m, k, n, rounding):
    """C = A B from zero by the definition: ascending k, a rounding after every operation, NaN
    results as the canonical quiet NaN."""
    c = [0.0] * (m * n)
    for i in range(m):
        for j in range(n):
            acc = 0.0
            for p in range(k):
                acc = rounding(rounding(a[i * k + p] * b[p * n + j]) + acc)
            c[i * n + j] = float("nan") if math.isnan(acc) else acc
    return c


@pytest.mark.parametrize("name", ["f32", "f64"])
def test_scalar_loop_is_the_definition(backend_results, name):
    # The inputs of the subprocesses, multiplied here by the definition: the hashes must agree.
    values = pool(fw, getattr(fw, name), 300_000, 7)
    rounding = round_f32 if name == "f32" else float
    fmt = "f" if name == "f32" else "d"
    for m, k, n in SMALL_SIZES + [(15, 17, 16), (33, 17, 31), (17, 257, 15)]:
        a, b = operands(values, m, k, n)
        flat_a = [x for row in a.tolist() for x in row]
        flat_b = [x for row in b.tolist() for x in row]
        expected = naive_product(flat_a, flat_b, m, k, n, rounding)
        digest = hashlib.sha256(struct.pack(f"{m * n}{fmt}", *expected)).hexdigest()
        assert backend_results["scalar"][f"{name} {m} {k} {n}"] == digest, (m, k, n)
