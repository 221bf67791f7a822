"""Sparse matrices against SciPy: assembly, products, format conversion and conjugate gradients.

The shared matrix is 200,000 x 200,000, symmetric and diagonally dominant, with about 2.2 million
stored entries: five random partners per row, mirrored, plus the diagonal.
"""

from harness import note, workload

N = 200_000
PARTNERS = 5  # off-diagonal entries per row before mirroring
TRIPLETS = 1_000_000
CG_TOLERANCE = 1e-8  # the fixed tolerance of fw.cg_solve
_cache = {}


def shared_matrix(fw, np):
    """(ferrowyn CsrMatrix, SciPy csr_matrix) of the same matrix, built once per run."""
    if "matrix" not in _cache:
        import scipy.sparse as sp

        rng = np.random.default_rng(0)
        rows = np.repeat(np.arange(N), PARTNERS)
        cols = rng.integers(0, N, N * PARTNERS)
        keep = rows != cols
        rows, cols = rows[keep], cols[keep]
        vals = rng.uniform(-1.0, 1.0, rows.size)
        r = np.concatenate([rows, cols, np.arange(N)])
        c = np.concatenate([cols, rows, np.arange(N)])
        off = sp.coo_matrix((np.concatenate([vals, vals]), (r[:-N], c[:-N])), shape=(N, N))
        diagonal = np.asarray(abs(off).sum(axis=1)).ravel() + 1.0
        v = np.concatenate([vals, vals, diagonal])
        s = fw.CsrMatrix.from_coo(N, N, fw.array(r), fw.array(c), fw.array(v))
        a = sp.csr_matrix((v, (r, c)), shape=(N, N))
        assert s.nnz == a.nnz
        _cache["matrix"] = (s, a)
    return _cache["matrix"]


@workload("sparse: CsrMatrix.from_coo, 1e6 triplets over 2e5 x 2e5", repeat=7,
          baseline="SciPy")
def from_coo(fw, np):
    import scipy.sparse as sp

    rng = np.random.default_rng(1)
    r, c = rng.integers(0, N, TRIPLETS), rng.integers(0, N, TRIPLETS)
    v = rng.standard_normal(TRIPLETS)
    fr, fc, fv = fw.array(r), fw.array(c), fw.array(v)
    return (
        lambda: fw.CsrMatrix.from_coo(N, N, fr, fc, fv),
        lambda: sp.csr_matrix((v, (r, c)), shape=(N, N)),
    )


@workload("sparse: S @ x (matvec), 2.2e6 entries", repeat=9, number=5, baseline="SciPy")
def matvec(fw, np):
    s, a = shared_matrix(fw, np)
    x = np.random.default_rng(2).standard_normal(N)
    fx = fw.array(x)
    return (lambda: s @ fx), (lambda: a @ x)


@workload("sparse: C @ x (matvec), C in CSC form, 2.2e6 entries", repeat=9, number=5,
          baseline="SciPy")
def csc_matvec(fw, np):
    s, a = shared_matrix(fw, np)
    c, ac = s.to_csc(), a.tocsc()
    x = np.random.default_rng(2).standard_normal(N)
    fx = fw.array(x)
    return (lambda: c @ fx), (lambda: ac @ x)


@workload("sparse: T @ x (matvec), T tridiagonal CSC, 2e5 rows", repeat=9, number=20,
          baseline="SciPy")
def csc_tridiagonal_matvec(fw, np):
    import scipy.sparse as sp

    t = sp.diags([np.full(N - 1, -1.0), np.full(N, 2.0), np.full(N - 1, -1.0)], [-1, 0, 1],
                 shape=(N, N), format="csc")
    c = fw.CscMatrix.from_coo(N, N, fw.array(t.tocoo().row), fw.array(t.tocoo().col),
                              fw.array(t.tocoo().data))
    assert c.nnz == t.nnz
    x = np.random.default_rng(4).standard_normal(N)
    fx = fw.array(x)
    return (lambda: c @ fx), (lambda: t @ x)


@workload("sparse: S.to_csc(), 2.2e6 entries", repeat=7, baseline="SciPy")
def to_csc(fw, np):
    s, a = shared_matrix(fw, np)
    return s.to_csc, a.tocsc


@workload("sparse: S @ S, 2.2e6 entries", repeat=3, baseline="SciPy")
def sparse_product(fw, np):
    s, a = shared_matrix(fw, np)
    return (lambda: s @ s), (lambda: a @ a)


@workload("sparse: S @ D, D dense 2e5 x 8", repeat=7, baseline="SciPy")
def sparse_dense(fw, np):
    s, a = shared_matrix(fw, np)
    d = np.random.default_rng(3).standard_normal((N, 8))
    fd = fw.array(d)
    return (lambda: s @ fd), (lambda: a @ d)


@workload("sparse: C @ D, C in CSC form, D dense 2e5 x 8", repeat=7, baseline="SciPy")
def csc_dense(fw, np):
    s, a = shared_matrix(fw, np)
    c, ac = s.to_csc(), a.tocsc()
    d = np.random.default_rng(3).standard_normal((N, 8))
    fd = fw.array(d)
    return (lambda: c @ fd), (lambda: ac @ d)


def cg_iterations(a, b, np):
    """Steps of ferrowyn's recurrence (absolute residual test, tolerance 1e-8) on a and b."""
    x, r = np.zeros_like(b), b.copy()
    p, rs = r.copy(), r @ r
    steps = 0
    while steps < 1000 and not CG_TOLERANCE > np.sqrt(rs):
        ap = a @ p
        alpha = rs / (ap @ p)
        x += alpha * p
        r -= alpha * ap
        rs_new = r @ r
        steps += 1
        if CG_TOLERANCE > np.sqrt(rs_new):
            break
        p = r + (rs_new / rs) * p
        rs = rs_new
    return steps


@workload("sparse: cg_solve (same number of steps on both sides)", repeat=5,
          baseline="SciPy")
def cg_solve(fw, np):
    from scipy.sparse.linalg import cg

    s, a = shared_matrix(fw, np)
    b = a @ np.ones(N)
    fb = fw.array(b)
    scipy_steps = []
    cg(a, b, tol=0.0, atol=CG_TOLERANCE, maxiter=1000, callback=lambda xk: scipy_steps.append(1))
    note(f"cg steps: ferrowyn {cg_iterations(a, b, np)}, SciPy {len(scipy_steps)}")
    return (
        lambda: fw.cg_solve(s, fb),
        lambda: cg(a, b, tol=0.0, atol=CG_TOLERANCE, maxiter=1000),
    )
