"""The linalg extension of the namespace. Stacks of matrices (the dimensions before the last two)
are worked one matrix at a time by the module's compiled factorisations and assembled into new
arrays; floating-point results keep the input's element type."""

import math
from typing import NamedTuple

from .. import _ferrowyn_nb as _nb
from ._arrays import broadcast_shape
from ._data_types import _FLOATING, _NUMERIC, _check_array, _promote, broadcast_to
from ._linear_algebra import (_check_kind, _check_matrices, _numeric_pair, _pair_on_axis, matmul,
                              matrix_transpose, tensordot, vecdot)

__all__ = ["cholesky", "cross", "det", "diagonal", "eigh", "eigvalsh", "inv", "matmul",
           "matrix_norm", "matrix_power", "matrix_rank", "matrix_transpose", "outer", "pinv", "qr",
           "slogdet", "solve", "svd", "svdvals", "tensordot", "trace", "vecdot", "vector_norm"]

# Machine epsilon of each floating type: the default rtol of matrix_rank and pinv scales it.
_EPS = {_nb.f32: 2.0 ** -23, _nb.f64: 2.0 ** -52}


class EighResult(NamedTuple):
    """EighResult(eigenvalues, eigenvectors)

    Result of eigh: eigenvalues in ascending order and the unit eigenvectors in the
    columns.
    """

    eigenvalues: _nb.Array
    eigenvectors: _nb.Array


class QRResult(NamedTuple):
    """QRResult(Q, R)

    Result of qr: Q with orthonormal columns and upper triangular R, x = Q @ R.
    """

    Q: _nb.Array
    R: _nb.Array


class SlogdetResult(NamedTuple):
    """SlogdetResult(sign, logabsdet)

    Result of slogdet: the determinant is sign * exp(logabsdet).
    """

    sign: _nb.Array
    logabsdet: _nb.Array


class SVDResult(NamedTuple):
    """SVDResult(U, S, Vh)

    Result of svd: x = U @ diag(S) @ Vh, S in descending order.
    """

    U: _nb.Array
    S: _nb.Array
    Vh: _nb.Array


# ---- helpers: argument checks and the loop over a stack -------------------------------------

def _float_matrices(x, function, square=False):
    """TypeError unless x is a floating-point Array, ValueError unless it holds (square)
    matrices."""
    _check_kind(x, _FLOATING, "floating-point", function)
    _check_matrices(x, function)
    if square and x.shape[-1] != x.shape[-2]:
        raise ValueError(f"{function} requires square matrices, got shape {x.shape}")


def _map_matrices(x, function, shapes, dtype):
    """Applies function to each matrix of the stack x; it returns one result per entry of
    shapes, and each result i of the stack is assembled into an array of x's stack shape
    + shapes[i] and element type dtype."""
    stack = x.shape[:-2]
    count = math.prod(stack)
    matrices = x.reshape((count,) + x.shape[-2:])
    outs = [_nb.empty((count,) + shape, dtype=dtype) for shape in shapes]
    for i in range(count):
        for out, result in zip(outs, function(matrices[i])):
            out[i] = result
    return [out.reshape(stack + shape) for out, shape in zip(outs, shapes)]


def _eye(n, dtype=_nb.f64):
    """The n x n identity matrix."""
    return _nb.diag(_nb.ones(n, dtype=dtype))


def _scaled(m):
    """m divided by a power of two that brings its largest magnitude below 2 (m itself when it
    already is), and that power; the division is exact, so scale-free results are
    unchanged."""
    largest = abs(m).max() if m.size else 0.0
    if not largest > 1.0:
        return m, 1.0
    scale = 2.0 ** (math.frexp(largest)[1] - 1)
    return m / scale, scale


def _householder_qr(a, complete):
    """QR of one f64 matrix by Householder reflections, column by column (rank-deficient,
    wide and non-finite matrices included): (Q, R) reduced or complete."""
    m, n = a.shape
    r = a.copy()
    q = _eye(m)
    k = min(m, n)
    for j in range(min(m - 1, n)):
        v = r[j:, j]
        alpha = -math.copysign(_nb.norm(v), v[0])
        v[0] = v[0] - alpha
        length = _nb.norm(v)
        if length == 0.0:
            continue
        v = (v / length).reshape((m - j, 1))
        r[j:, j:] = r[j:, j:] - _nb.matmul(v * 2.0, _nb.matmul(v.T, r[j:, j:]))
        q[:, j:] = q[:, j:] - _nb.matmul(_nb.matmul(q[:, j:], v) * 2.0, v.T)
        r[j + 1:, j] = 0.0
    if complete:
        return q, r
    return q[:, :k], r[:k, :]


def _tall_svd(a, full):
    """SVD of one f64 matrix with rows >= cols: the eigen-decomposition of the Gram matrix gives
    V and the singular values, and the QR of A @ V gives U, its columns' signs set by
    R's diagonal."""
    m, n = a.shape
    if n == 0:
        return _eye(m) if full else _nb.zeros((m, 0)), _nb.zeros((0,)), _nb.zeros((0, 0))
    scaled, scale = _scaled(a)
    gram = _nb.matmul(scaled.T, scaled)
    values, v = _nb.eig((gram + gram.T) * 0.5)
    values = values * (values > 0.0).astype(_nb.f64)
    q, r = _householder_qr(_nb.matmul(scaled, v), full)
    signs = (_nb.diagonal(r) >= 0.0).astype(_nb.f64) * 2.0 - 1.0
    u = q.copy()
    u[:, :n] = q[:, :n] * signs
    return u, values ** 0.5 * scale, v.T


def _svd_matrix(a, full):
    """(U, S, Vh) of one matrix, computed in f64."""
    a = a.astype(_nb.f64)
    if a.shape[0] >= a.shape[1]:
        return _tall_svd(a, full)
    u, s, vh = _tall_svd(a.T, full)
    return vh.T, s, u.T


def _singular_values(a):
    """Singular values of one matrix in descending order, computed in f64."""
    a = a.astype(_nb.f64)
    if a.shape[0] < a.shape[1]:
        a = a.T
    if a.shape[1] == 0:
        return _nb.zeros((0,))
    scaled, scale = _scaled(a)
    gram = _nb.matmul(scaled.T, scaled)
    values = _nb.eig((gram + gram.T) * 0.5)[0]
    return (values * (values > 0.0).astype(_nb.f64)) ** 0.5 * scale


def _symmetric_eigen(a):
    """(eigenvalues ascending, eigenvectors) of one symmetric matrix given by its lower
    triangle, computed in f64."""
    n = a.shape[0]
    a = a.astype(_nb.f64)
    index = _nb.arange(n)
    lower = (index.reshape((n, 1)) > index.reshape((1, n))).astype(_nb.f64)
    diagonal_part = _nb.diag(_nb.diagonal(a))
    scaled, scale = _scaled(a * lower + (a * lower).T + diagonal_part)
    values, vectors = _nb.eig(scaled)
    return values[::-1] * scale, vectors[:, ::-1]


def _rtols(rtol, stack, m, n, dtype, function):
    """One relative tolerance per matrix of the stack, as a list of floats."""
    count = math.prod(stack)
    if rtol is None:
        return [max(m, n) * _EPS[dtype]] * count
    if isinstance(rtol, _nb.Array):
        _check_kind(rtol, _FLOATING, "floating-point rtol", function)
        return broadcast_to(rtol, stack).reshape((count,)).tolist()
    if isinstance(rtol, (int, float)) and not isinstance(rtol, bool):
        return [float(rtol)] * count
    raise TypeError(f"{function} rtol must be a float or an Array, not {type(rtol).__name__}")


def _norm_over(a, axes, keepdims, reduce, power=1.0):
    """reduce (a method name of Array) over the given non-negative axes of a, raised to power,
    the result shaped as keepdims says (the power is taken before the shaping, since an
    operator with a Python scalar gives a 0-d array shape (1,))."""
    kept = [i for i in range(a.ndim) if i not in axes]
    kept_shape = tuple(a.shape[i] for i in kept)
    count = math.prod(a.shape[i] for i in axes)
    flat = a.transpose(*kept, *axes).reshape(kept_shape + (count,))
    out = getattr(flat, reduce)(axis=-1)
    if power != 1.0:
        out = out ** power
    if keepdims:
        return out.reshape(tuple(1 if i in axes else a.shape[i] for i in range(a.ndim)))
    return out.reshape(kept_shape)


# ---- the extension's functions ----------------------------------------------------------------

def cholesky(x, /, *, upper=False):
    """cholesky(x, /, *, upper=False)

    Cholesky factor of each symmetric positive-definite matrix of x: lower triangular L
    with x = L @ L.T, or with upper=True the upper triangular U = L.T, x = U.T @ U.
    RuntimeError "cholesky: not positive-definite".

    >>> import ferrowyn as fw, ferrowyn.array_api as xp
    >>> xp.linalg.cholesky(fw.array([[4.0, 2.0], [2.0, 5.0]]), upper=True)
    array([[2.0, 1.0], [0.0, 2.0]], dtype=f64)
    """
    _float_matrices(x, "cholesky", square=True)
    if upper:
        return _map_matrices(x, lambda m: (_nb.cholesky(m).T,), [x.shape[-2:]], x.dtype)[0]
    return _map_matrices(x, lambda m: (_nb.cholesky(m),), [x.shape[-2:]], x.dtype)[0]


def cross(x1, x2, /, *, axis=-1):
    """cross(x1, x2, /, *, axis=-1)

    Cross products of the 3-element vectors of x1 and x2 along `axis`, after promotion
    and broadcasting. ValueError unless both have extent 3 on that axis.

    >>> import ferrowyn as fw, ferrowyn.array_api as xp
    >>> xp.linalg.cross(fw.array([1, 0, 0]), fw.array([0, 1, 0]))
    array([0, 0, 1], dtype=i64)
    """
    x1, x2, shape, axis = _pair_on_axis(x1, x2, axis, "cross")
    if x1.shape[axis - len(shape)] != 3 or x2.shape[axis - len(shape)] != 3:
        raise ValueError(f"cross requires extent 3 on axis {axis}, got shapes {x1.shape} and "
                         f"{x2.shape}")
    order = [i for i in range(len(shape)) if i != axis] + [axis]
    a = broadcast_to(x1, shape).transpose(*order)
    b = broadcast_to(x2, shape).transpose(*order)
    out = _nb.empty(a.shape, dtype=a.dtype)
    for i, j, k in ((0, 1, 2), (1, 2, 0), (2, 0, 1)):
        out[..., i] = a[..., j] * b[..., k] - a[..., k] * b[..., j]
    return out.transpose(*[order.index(i) for i in range(len(shape))])


def det(x, /):
    """det(x, /)

    Determinant of each square matrix of x, from LU with partial pivoting.

    >>> import ferrowyn as fw, ferrowyn.array_api as xp
    >>> xp.linalg.det(fw.array([[[2.0, 1.0], [1.0, 2.0]], [[1.0, 0.0], [0.0, 5.0]]]))
    array([3.0, 5.0], dtype=f64)
    """
    _float_matrices(x, "det", square=True)
    return _map_matrices(x, lambda m: (_nb.det(m),), [()], x.dtype)[0]


def diagonal(x, /, *, offset=0):
    """diagonal(x, /, *, offset=0)

    Diagonal of each matrix of x: the main one, above it for offset > 0, below it for
    offset < 0.

    >>> import ferrowyn as fw, ferrowyn.array_api as xp
    >>> xp.linalg.diagonal(fw.array([[1, 2, 3], [4, 5, 6]]), offset=1)
    array([2, 6], dtype=i64)
    """
    _check_array(x, "diagonal")
    _check_matrices(x, "diagonal")
    rows, cols = x.shape[-2:]
    first_row, first_col = max(-offset, 0), max(offset, 0)
    length = max(0, min(rows - first_row, cols - first_col))
    index = _nb.arange(length)
    return x[..., index + first_row, index + first_col]


def eigh(x, /):
    """eigh(x, /)

    Eigenvalues (ascending) and unit eigenvectors (columns) of each symmetric matrix of
    x, read from its lower triangle, by the Jacobi method in f64. ValueError for infs or
    NaNs.

    >>> import ferrowyn as fw, ferrowyn.array_api as xp
    >>> xp.linalg.eigh(fw.array([[3.0, 0.0], [0.0, 2.0]])).eigenvalues
    array([2.0, 3.0], dtype=f64)
    """
    _float_matrices(x, "eigh", square=True)
    n = x.shape[-1]
    return EighResult(*_map_matrices(x, _symmetric_eigen, [(n,), (n, n)], x.dtype))


def eigvalsh(x, /):
    """eigvalsh(x, /)

    Eigenvalues in ascending order of each symmetric matrix of x, as eigh computes them.

    >>> import ferrowyn as fw, ferrowyn.array_api as xp
    >>> xp.linalg.eigvalsh(fw.array([[2.0, 0.0], [0.0, -1.0]]))
    array([-1.0, 2.0], dtype=f64)
    """
    _float_matrices(x, "eigvalsh", square=True)
    return _map_matrices(x, lambda m: _symmetric_eigen(m)[:1], [x.shape[-1:]], x.dtype)[0]


def inv(x, /):
    """inv(x, /)

    Inverse of each square matrix of x, from LU with partial pivoting. RuntimeError
    "solve: singular matrix".

    >>> import ferrowyn as fw, ferrowyn.array_api as xp
    >>> xp.linalg.inv(fw.array([[2.0, 0.0], [0.0, 4.0]]))
    array([[0.5, 0.0], [0.0, 0.25]], dtype=f64)
    """
    _float_matrices(x, "inv", square=True)
    return _map_matrices(x, lambda m: (_nb.inv(m),), [x.shape[-2:]], x.dtype)[0]


def matrix_norm(x, /, *, keepdims=False, ord="fro"):
    """matrix_norm(x, /, *, keepdims=False, ord='fro')

    Norm of each matrix of x: 'fro' (Frobenius), 'nuc' (sum of singular values), 1 / -1
    (largest / smallest column sum of magnitudes), inf / -inf (the same over rows), 2 /
    -2 (largest / smallest singular value). Computed in f64.

    >>> import ferrowyn as fw, ferrowyn.array_api as xp
    >>> xp.linalg.matrix_norm(fw.array([[1.0, -2.0], [3.0, 4.0]]), ord=1)
    array(6.0, dtype=f64)
    """
    _float_matrices(x, "matrix_norm")
    last = (x.ndim - 2, x.ndim - 1)
    a = abs(x).astype(_nb.f64)
    if ord == "fro":
        out = _norm_over(a * a, last, keepdims, "sum", 0.5)
    elif ord in ("nuc", 2, -2):
        s = svdvals(x).astype(_nb.f64)
        reduce = {"nuc": "sum", 2: "max", -2: "min"}[ord]
        out = _norm_over(s, (s.ndim - 1,), False, reduce)
        if keepdims:
            out = out.reshape(x.shape[:-2] + (1, 1))
    elif ord in (1, -1, math.inf, -math.inf):
        summed, across = (last[0], last[1]) if ord in (1, -1) else (last[1], last[0])
        reduce = "max" if ord > 0 else "min"
        sums = _norm_over(a, (summed,), True, "sum")
        out = _norm_over(sums, (across,), True, reduce)
        out = out if keepdims else out.reshape(x.shape[:-2])
    else:
        raise ValueError(f"matrix_norm ord must be 'fro', 'nuc', 1, -1, 2, -2, inf or -inf, "
                         f"got {ord!r}")
    return out.astype(x.dtype)


def matrix_power(x, n, /):
    """matrix_power(x, n, /)

    x to the integer power n by repeated squaring: the identity for n == 0, powers of
    the inverse for n < 0.

    >>> import ferrowyn as fw, ferrowyn.array_api as xp
    >>> xp.linalg.matrix_power(fw.array([[1.0, 1.0], [0.0, 1.0]]), 3)
    array([[1.0, 3.0], [0.0, 1.0]], dtype=f64)
    """
    _float_matrices(x, "matrix_power", square=True)
    if not isinstance(n, int) or isinstance(n, bool):
        raise TypeError(f"matrix_power exponent must be an int, not {type(n).__name__}")
    if n == 0:
        return _nb.zeros(x.shape, dtype=x.dtype) + _eye(x.shape[-1], x.dtype)
    base = inv(x) if n < 0 else x
    n = abs(n)
    result = None
    while True:
        if n & 1:
            result = base if result is None else _nb.matmul(result, base)
        n >>= 1
        if not n:
            return result.copy()
        base = _nb.matmul(base, base)


def matrix_rank(x, /, *, rtol=None):
    """matrix_rank(x, /, *, rtol=None)

    Rank of each matrix of x: the number of singular values above rtol times the largest
    one; rtol defaults to max(M, N) times the element type's epsilon and may be an array
    broadcast against the stack. Returns int64.

    >>> import ferrowyn as fw, ferrowyn.array_api as xp
    >>> xp.linalg.matrix_rank(fw.array([[1.0, 2.0], [2.0, 4.0]]))
    array(1, dtype=i64)
    """
    _float_matrices(x, "matrix_rank")
    stack, (m, n) = x.shape[:-2], x.shape[-2:]
    rtols = iter(_rtols(rtol, stack, m, n, x.dtype, "matrix_rank"))

    def rank(matrix):
        s = _singular_values(matrix)
        if s.size == 0:
            return (0,)
        return (int((s > s[0] * next(rtols)).astype(_nb.i64).sum()),)

    return _map_matrices(x, rank, [()], _nb.i64)[0]


def outer(x1, x2, /):
    """outer(x1, x2, /)

    Outer product of two 1-D arrays after promotion: out[i, j] = x1[i] * x2[j].

    >>> import ferrowyn as fw, ferrowyn.array_api as xp
    >>> xp.linalg.outer(fw.array([1, 2]), fw.array([1, 10, 100]))
    array([[1, 10, 100], [2, 20, 200]], dtype=i64)
    """
    x1, x2 = _numeric_pair(x1, x2, "outer")
    if x1.ndim != 1 or x2.ndim != 1:
        raise ValueError(f"outer requires 1-D arrays, got shapes {x1.shape} and {x2.shape}")
    return x1.reshape((x1.shape[0], 1)) * x2.reshape((1, x2.shape[0]))


def pinv(x, /, *, rtol=None):
    """pinv(x, /, *, rtol=None)

    Moore-Penrose pseudo-inverse of each matrix of x from its SVD; singular values at or
    below rtol times the largest count as zero (rtol as for matrix_rank).

    >>> import ferrowyn as fw, ferrowyn.array_api as xp
    >>> xp.linalg.pinv(fw.array([[2.0, 0.0], [0.0, 0.0]]))
    array([[0.5, 0.0], [0.0, 0.0]], dtype=f64)
    """
    _float_matrices(x, "pinv")
    stack, (m, n) = x.shape[:-2], x.shape[-2:]
    rtols = iter(_rtols(rtol, stack, m, n, x.dtype, "pinv"))

    def pseudo_inverse(matrix):
        u, s, vh = _svd_matrix(matrix, False)
        if s.size == 0:
            return (_nb.zeros((n, m)),)
        kept = (s > s[0] * next(rtols)).astype(_nb.f64)
        inverted = (kept / (s + (1.0 - kept))).reshape((s.shape[0], 1))
        return (_nb.matmul(vh.T, inverted * u.T),)

    return _map_matrices(x, pseudo_inverse, [(n, m)], x.dtype)[0]


def qr(x, /, *, mode="reduced"):
    """qr(x, /, *, mode='reduced')

    QR factorisation of each matrix of x by Householder reflections, in f64: with K =
    min(M, N), mode 'reduced' gives Q (M, K) and R (K, N), 'complete' Q (M, M) and R (M,
    N).

    >>> import ferrowyn as fw, ferrowyn.array_api as xp
    >>> Q, R = xp.linalg.qr(fw.array([[3.0, 0.0], [4.0, 5.0]]))
    >>> R
    array([[-5.0, -4.0], [0.0, 3.0]], dtype=f64)
    """
    _float_matrices(x, "qr")
    if mode not in ("reduced", "complete"):
        raise ValueError(f"qr mode must be 'reduced' or 'complete', got {mode!r}")
    m, n = x.shape[-2:]
    complete = mode == "complete"
    k = m if complete else min(m, n)
    return QRResult(*_map_matrices(x, lambda a: _householder_qr(a.astype(_nb.f64), complete),
                                   [(m, k), (k, n)], x.dtype))


def _sign_and_log(a):
    """(sign, log |det|) of one square matrix from its LU factors."""
    n = a.shape[0]
    if n == 0:
        return 1.0, 0.0
    _, u, perm = _nb.lu(a.astype(_nb.f64))
    pivots = _nb.diagonal(u)
    magnitudes = abs(pivots)
    if (pivots != pivots).any():
        return math.nan, math.nan
    if (magnitudes == 0.0).any():
        return 0.0, -math.inf
    negative = int((pivots < 0.0).astype(_nb.i64).sum())
    parity = _nb.det(_eye(n)[perm])
    return parity * (-1.0) ** negative, _nb.log(magnitudes).sum()


def slogdet(x, /):
    """slogdet(x, /)

    Sign and natural logarithm of the absolute value of the determinant of each square
    matrix of x, from LU: the determinant is sign * exp(logabsdet) even where it would
    overflow. A singular matrix gives sign 0 and logabsdet -inf.

    >>> import ferrowyn as fw, ferrowyn.array_api as xp
    >>> xp.linalg.slogdet(fw.array([[-2.0, 0.0], [0.0, 1.0]])).sign
    array(-1.0, dtype=f64)
    """
    _float_matrices(x, "slogdet", square=True)
    return SlogdetResult(*_map_matrices(x, _sign_and_log, [(), ()], x.dtype))


def solve(x1, x2, /):
    """solve(x1, x2, /)

    Solution of x1 @ out = x2 for each square matrix of x1, by LU with partial pivoting:
    x2 is one vector (1-D, shared by the whole stack) or a stack of (M, K) right-hand
    sides whose stack dimensions broadcast with x1's. RuntimeError "solve: singular
    matrix".

    >>> import ferrowyn as fw, ferrowyn.array_api as xp
    >>> xp.linalg.solve(fw.array([[2.0, 0.0], [0.0, 4.0]]), fw.array([2.0, 2.0]))
    array([1.0, 0.5], dtype=f64)
    """
    _check_kind(x1, _FLOATING, "floating-point", "solve")
    _check_kind(x2, _FLOATING, "floating-point", "solve")
    _float_matrices(x1, "solve", square=True)
    dtype = _promote(x1.dtype, x2.dtype)
    x1, x2 = x1.astype(dtype), x2.astype(dtype)
    m = x1.shape[-1]
    if x2.ndim == 0 or x2.shape[-1 if x2.ndim == 1 else -2] != m:
        raise ValueError(f"solve: x2 of shape {x2.shape} does not match x1 of shape {x1.shape}")
    vector = x2.ndim == 1
    if vector:
        x2 = x2.reshape((m, 1))
    stack = broadcast_shape(x1.shape[:-2], x2.shape[:-2])
    k = x2.shape[-1]
    pairs = _nb.empty(stack + (m, m + k), dtype=dtype)
    pairs[..., :m] = x1
    pairs[..., m:] = x2
    if m == 0 or k == 0:
        out = _nb.zeros(stack + (m, k), dtype=dtype)
    else:
        out = _map_matrices(pairs, lambda p: (_nb.solve(p[:, :m], p[:, m:]),), [(m, k)],
                            dtype)[0]
    return out.reshape(stack + (m,)) if vector else out


def svd(x, /, *, full_matrices=True):
    """svd(x, /, *, full_matrices=True)

    Singular value decomposition x = U @ diag(S) @ Vh of each matrix of x, S descending;
    with K = min(M, N), U is (M, M) and Vh (N, N), or (M, K) and (K, N) without
    full_matrices. Computed in f64 from the eigen-decomposition of the Gram matrix, so
    singular values below about 1.5e-8 times the largest are not resolved.

    >>> import ferrowyn as fw, ferrowyn.array_api as xp
    >>> xp.linalg.svd(fw.array([[3.0, 0.0], [0.0, 4.0]])).S
    array([4.0, 3.0], dtype=f64)
    """
    _float_matrices(x, "svd")
    m, n = x.shape[-2:]
    k = min(m, n)
    shapes = [(m, m), (k,), (n, n)] if full_matrices else [(m, k), (k,), (k, n)]
    return SVDResult(*_map_matrices(x, lambda a: _svd_matrix(a, full_matrices), shapes, x.dtype))


def svdvals(x, /):
    """svdvals(x, /)

    Singular values of each matrix of x in descending order, as svd computes them.

    >>> import ferrowyn as fw, ferrowyn.array_api as xp
    >>> xp.linalg.svdvals(fw.array([[0.0, 2.0], [1.0, 0.0]]))
    array([2.0, 1.0], dtype=f64)
    """
    _float_matrices(x, "svdvals")
    k = min(x.shape[-2:])
    return _map_matrices(x, lambda a: (_singular_values(a),), [(k,)], x.dtype)[0]


def trace(x, /, *, offset=0):
    """trace(x, /, *, offset=0)

    Sum of the diagonal (chosen by offset, as in diagonal) of each matrix of x, in x's
    type.

    >>> import ferrowyn as fw, ferrowyn.array_api as xp
    >>> xp.linalg.trace(fw.array([[1, 2], [3, 4]]))
    array(5, dtype=i64)
    """
    _check_kind(x, _NUMERIC, "numeric", "trace")
    d = diagonal(x, offset=offset)
    return _norm_over(d, (d.ndim - 1,), False, "sum")


def vector_norm(x, /, *, axis=None, keepdims=False, ord=2):
    """vector_norm(x, /, *, axis=None, keepdims=False, ord=2)

    p-norm of x over `axis` (an int, a tuple of them, or None for all): for a number p,
    (sum |x|**p) ** (1/p); inf / -inf the largest / smallest magnitude; 0 the number of
    non-zero elements. Computed in f64.

    >>> import ferrowyn as fw, ferrowyn.array_api as xp
    >>> xp.linalg.vector_norm(fw.array([3.0, -4.0]))
    array(5.0, dtype=f64)
    >>> xp.linalg.vector_norm(fw.array([[3.0, -4.0], [0.0, 1.0]]), axis=1, ord=float('inf'))
    array([4.0, 1.0], dtype=f64)
    """
    _check_kind(x, _FLOATING, "floating-point", "vector_norm")
    if axis is None:
        axes = tuple(range(x.ndim))
    else:
        chosen = (axis,) if isinstance(axis, int) else tuple(axis)
        if any(not -x.ndim <= a < x.ndim for a in chosen):
            raise ValueError(f"vector_norm axis {axis} is out of range for shape {x.shape}")
        axes = tuple(sorted({a % x.ndim for a in chosen}))
        if len(axes) != len(chosen):
            raise ValueError(f"vector_norm axis {axis} repeats an axis")
    if isinstance(ord, bool) or not isinstance(ord, (int, float)):
        raise TypeError(f"vector_norm ord must be a number, not {type(ord).__name__}")
    a = abs(x).astype(_nb.f64)
    if ord == math.inf:
        out = _norm_over(a, axes, keepdims, "max")
    elif ord == -math.inf:
        out = _norm_over(a, axes, keepdims, "min")
    elif ord == 0:
        out = _norm_over((a != 0.0).astype(_nb.f64), axes, keepdims, "sum")
    elif ord == 1:
        out = _norm_over(a, axes, keepdims, "sum")
    elif ord == 2:
        out = _norm_over(a * a, axes, keepdims, "sum", 0.5)
    else:
        out = _norm_over(a ** float(ord), axes, keepdims, "sum", 1.0 / ord)
    return out.astype(x.dtype)
