"""A tour of ferrowyn on small real data.

Two data sets: the Debian release history that ships with the system
(/usr/share/distro-info/debian.csv, from the distro-info-data package) and Anscombe's quartet.
Each section shows one capability and checks what it computed; the tour ends with a count of the
checks and exits with status 1 if any of them failed.

Run it with `bash scripts/tour.sh`, or after a build with the folder that holds the `ferrowyn`
package on the path: `PYTHONPATH=. python3 examples/tour.py`.
"""

import array
import csv
import datetime
import math
import pathlib
import platform
import sys

import ferrowyn as fw

RELEASES = pathlib.Path("/usr/share/distro-info/debian.csv")

# Anscombe's quartet: F. J. Anscombe, "Graphs in Statistical Analysis", The American Statistician
# 27(1), 1973, pp. 17-21 (also R's datasets::anscombe). Sets I to III share their x values.
ANSCOMBE_X = [10, 8, 13, 9, 11, 14, 6, 4, 12, 7, 5]
ANSCOMBE = {
    "I": (ANSCOMBE_X, [8.04, 6.95, 7.58, 8.81, 8.33, 9.96, 7.24, 4.26, 10.84, 4.82, 5.68]),
    "II": (ANSCOMBE_X, [9.14, 8.14, 8.74, 8.77, 9.26, 8.10, 6.13, 3.10, 9.13, 7.26, 4.74]),
    "III": (ANSCOMBE_X, [7.46, 6.77, 12.74, 7.11, 7.81, 8.84, 6.08, 5.39, 8.15, 6.42, 5.73]),
    "IV": ([8, 8, 8, 8, 8, 8, 8, 19, 8, 8, 8],
           [6.58, 5.76, 7.71, 8.84, 8.47, 7.04, 5.25, 12.50, 5.56, 7.91, 6.89]),
}

DAYS_PER_YEAR = 365.25

# ---------------------------------------------------------------------------------------------
# Printing and checking


def section(title):
    print(f"\n== {title}")


def show(label, value):
    print(f"{label:<40} {value}")


def rounded(values, digits=4):
    """The elements of a 1-D array (or a list) as a short list text."""
    items = values.tolist() if isinstance(values, fw.Array) else values
    return "[" + ", ".join(f"{v:.{digits}f}" for v in items) + "]"


class Checks:
    """Each check prints its error and bound; the failed ones are kept for the summary."""

    def __init__(self):
        self.count = 0
        self.failed = []

    def __call__(self, label, error, bound):
        """`error` must stay below `bound`."""
        self._record(label, error < bound, f"{error:9.1e}", f"(bound {bound:g})")

    def exact(self, label, same):
        """`same` tells whether two results are equal element for element."""
        self._record(label, same, f"{'equal' if same else 'differ':>9}", "")

    def _record(self, label, ok, value, note):
        self.count += 1
        if not ok:
            self.failed.append(label)
        print(f"  check {label:<34} {value}  {'ok' if ok else 'FAILED'} {note}".rstrip())


check = Checks()


def frobenius(m):
    """Frobenius norm of an array of any shape."""
    return fw.norm(m.reshape(m.size))


def identity(n):
    return fw.diag(fw.ones(n))


# ---------------------------------------------------------------------------------------------
# Data


def load_releases():
    """Codenames, release years and (created, released, end of life) day numbers of the releases
    that have all three dates. The end of life of the newest releases is a planned date."""
    if not RELEASES.exists():
        sys.exit(f"{RELEASES} is missing: install distro-info-data (scripts/setup.sh does)")
    names, years, days = [], [], []
    with RELEASES.open(newline="") as f:
        for row in csv.DictReader(f):
            if row.get("release") and row.get("eol"):
                created, released, eol = (datetime.date.fromisoformat(row[k])
                                          for k in ("created", "release", "eol"))
                names.append(row["codename"])
                years.append(released.year)
                days.append([created.toordinal(), released.toordinal(), eol.toordinal()])
    return names, years, days


def design_matrix(x):
    """The n x 2 matrix [1, x] of a straight-line fit."""
    return fw.array([[1.0, v] for v in x])


def centred(x, y):
    """The n x 2 data matrix of the points, minus its column means (broadcast over the rows)."""
    data = fw.array(list(zip(x, y)), dtype=fw.f64)
    return data - data.mean(0)


def covariance(x, y):
    D = centred(x, y)
    return D.T @ D / (len(x) - 1)


# ---------------------------------------------------------------------------------------------
# Sections


def creation(names, days):
    section("Creating arrays and converting their element type")
    dates = fw.array(days)
    print(f"Debian release history: {len(names)} releases, {names[0]} to {names[-1]}; per release"
          " the day numbers\n(proleptic Gregorian ordinals) of its codename, release and end of"
          " life")
    show("fw.array(rows)", f"shape {dates.shape}, dtype {dates.dtype.name},"
                           f" strides {dates.strides}, {dates.layout}")
    show("dates[:2]", dates[:2])
    show("fw.asarray(dates) is dates", fw.asarray(dates) is dates)
    show("fw.arange(1990, 2030, 10)", fw.arange(1990, 2030, 10))
    show("fw.arange(0.0, 1.0, 0.25)", fw.arange(0.0, 1.0, 0.25))
    show("fw.zeros((2, 3), dtype=fw.i32)", fw.zeros((2, 3), dtype=fw.i32))
    show("fw.full(3, 7.5)", fw.full(3, 7.5))
    show("fw.ones(2, dtype=fw.bool_)", fw.ones(2, dtype=fw.bool_))
    support = (dates[:, 2] - dates[:, 1]).astype(fw.f64) / DAYS_PER_YEAR
    show("years of support of the first three", rounded(support[:3], 3))
    show("  .astype(fw.f32)", support[:3].astype(fw.f32))
    show("  .astype(fw.i32) truncates", support[:3].astype(fw.i32))
    show("[0.0, -0.0, 0.5, nan] .astype(fw.bool_)",
         fw.array([0.0, -0.0, 0.5, float("nan")]).astype(fw.bool_))
    show("dates[0].tolist()", dates[0].tolist())
    return dates


def to_array_array(a):
    """Copies a ferrowyn array into an array.array of the same element format."""
    view = memoryview(a)
    out = array.array(view.format)
    out.frombytes(view.cast("B"))  # frombytes wants a buffer of bytes, not of 8-byte items
    return out


def buffers(dates):
    section("Buffer exchange with array.array (no NumPy needed)")
    released = array.array("q", dates[:, 1].tolist())
    from_buffer = fw.array(released)
    show("fw.array(array.array('q', ...))", f"dtype {from_buffer.dtype.name},"
                                            f" shape {from_buffer.shape} (a copy)")
    show("  and of 'f' items, with dtype=fw.f64",
         fw.array(array.array("f", [0.5, 1.25]), dtype=fw.f64))
    support = dates[:, 2] - dates[:, 1]
    back = to_array_array(support)
    show("back into array.array", f"typecode {back.typecode!r}, {len(back)} items,"
                                  f" first {back[:3].tolist()}")
    check.exact("array.array round trip", back.tolist() == support.tolist())

    view = memoryview(support)
    show("memoryview(support)", f"format {view.format!r}, itemsize {view.itemsize},"
                                f" shape {view.shape}, read-only {view.readonly}")
    view[0] = 400
    show("view[0] = 400, then support[0]", f"{support[0]} (the view shares the array's storage)")
    check.exact("write through memoryview", support[0] == 400)
    show("memoryview(dates).strides in bytes", memoryview(dates).strides)


def numpy_exchange(dates):
    section("Zero-copy exchange with NumPy")
    try:
        import numpy as np
    except ImportError:
        print(f"NumPy does not import under Python {platform.python_version()}: section skipped")
        return
    years = (dates[:, 2] - dates[:, 1]).astype(fw.f64) / DAYS_PER_YEAR
    view = np.asarray(years)
    show("np.asarray(years)", f"dtype {view.dtype}, shape {view.shape},"
                              f" writeable {view.flags.writeable}, no copy")
    view[0] = 99.0
    show("view[0] = 99.0 in NumPy, then years[0]", years[0])
    check.exact("write through the NumPy view", years[0] == 99.0)
    grid = fw.array(np.linspace(0.0, 1.0, 5))
    show("fw.array(np.linspace(0, 1, 5))", grid)
    matrix = np.asarray(dates)
    show("np.asarray(dates).sum(axis=0)", matrix.sum(axis=0).tolist())
    check.exact("the same as dates.sum(0)", matrix.sum(axis=0).tolist() == dates.sum(0).tolist())


def broadcasting(names, years, dates):
    section("Broadcasting")
    n = len(names)
    created = dates[:, 0].reshape((n, 1))
    milestones = (dates - created).astype(fw.f64) / DAYS_PER_YEAR
    print("(dates - dates[:, 0].reshape((n, 1))) / 365.25: years from codename to release"
          " and to end of life")
    for i in range(n - 3, n):
        show(f"  {names[i]}", rounded(milestones[i], 2))
    decade = (fw.array(years) / 10).astype(fw.i64) * 10
    edges = fw.arange(1990, 2030, 10).reshape((4, 1))
    per_decade = (decade == edges).astype(fw.i64).sum(1)
    print(f"decade (shape ({n},)) == edges (shape (4, 1)) is a (4, {n}) table; its row sums:")
    show("  releases per decade, 1990s to 2020s", per_decade)
    check.exact("every release counted once", per_decade.sum() == n)
    return milestones


def reductions(names, dates, milestones):
    section("Reductions, whole-array and along an axis")
    support = milestones[:, 2] - milestones[:, 1]
    values = support.tolist()
    longest, shortest = values.index(support.max()), values.index(support.min())
    show("years of support: mean", f"{support.mean():.2f}")
    show("  max", f"{support.max():.2f} ({names[longest]})")
    show("  min", f"{support.min():.2f} ({names[shortest]})")
    show("milestones.mean(0) in years", rounded(milestones.mean(0), 2))
    show("milestones.max(0) in years", rounded(milestones.max(0), 2))
    show("days in development, .sum()", (dates[:, 1] - dates[:, 0]).sum())
    latest_is_eol = (dates.max(1) == dates[:, 2]).min()
    show("(dates.max(1) == dates[:, 2]).min()", f"{latest_is_eol} (end of life comes last)")
    long_lived = fw.array([s > 3 for s in values])
    show("releases supported over three years", f"{long_lived.sum()}: "
         + ", ".join(name for name, flag in zip(names, long_lived.tolist()) if flag))


def indexing(names, dates):
    section("Indexing and slicing (slices are copies)")
    released = datetime.date.fromordinal(dates[-1, 1])
    show("dates[-1, 1]", f"{dates[-1, 1]} = {released}, the release of {names[-1]}")
    show("dates[::6, 1]", dates[::6, 1])
    show("dates[-2:, ::-1]", dates[-2:, ::-1])
    first = dates[0]
    first[0] = 0
    show("first = dates[0]; first[0] = 0",
         f"first {first.tolist()}, dates[0, 0] still {dates[0, 0]}")


def least_squares():
    section("Least squares through qr: X = QR, then R b = Q^T y")
    print("Anscombe's quartet: four sets of 11 points (x, y), fitted with y = b0 + b1 x")
    print(f"  {'set':<5}{'b0':>8}{'b1':>8}{'||X b - y||':>14}")
    fits, orthogonality, reconstruction = {}, 0.0, 0.0
    for name, (x, y) in ANSCOMBE.items():
        X, y = design_matrix(x), fw.array(y)
        Q, R = fw.qr(X)
        b = fw.solve(R, fw.matvec(Q.T, y))
        residual = fw.norm(fw.matvec(X, b) - y)
        print(f"  {name:<5}{b[0]:8.4f}{b[1]:8.4f}{residual:14.4f}")
        orthogonality = max(orthogonality, frobenius(Q.T @ Q - identity(2)))
        reconstruction = max(reconstruction, frobenius(Q @ R - X))
        fits[name] = b
    print("Four different clouds of points, one line: y = 3.00 + 0.500 x.")
    check("||Q^T Q - I||, largest of the four", orthogonality, 1e-12)
    check("||Q R - X||, largest of the four", reconstruction, 1e-12)
    return fits


def linear_solve(fits):
    section("A linear solve: the normal equations (X^T X) b = X^T y of set I")
    x, y = ANSCOMBE["I"]
    X, y = design_matrix(x), fw.array(y)
    A, c = X.T @ X, fw.matvec(X.T, y)
    show("X^T X", A)
    b = fw.solve(A, c)
    show("fw.solve(X^T X, X^T y)", rounded(b))
    check("residual ||(X^T X) b - X^T y||", fw.norm(fw.matvec(A, b) - c), 1e-9)
    check("same b as through qr", fw.norm(b - fits["I"]), 1e-9)


def covariance_eig():
    section("eig of a covariance matrix")
    print("Covariance of (x, y): centre the 11 x 2 data by broadcasting, then C = D^T D / (n - 1)")
    C = covariance(*ANSCOMBE["I"])
    w, V = fw.eig(C)
    show("C of set I", rounded(C[0]) + " " + rounded(C[1]))
    show("eigenvalues (descending)", rounded(w))
    principal = V[:, 0]
    show("principal axis, its slope", f"{rounded(principal)}, {principal[1] / principal[0]:.4f}")
    residuals = C @ V - V * w  # column j of V times w[j], by broadcasting
    for j in range(2):
        check(f"||C v{j} - lambda{j} v{j}||", fw.norm(residuals[:, j]), 1e-12)
    check("||V^T V - I||", frobenius(V.T @ V - identity(2)), 1e-12)
    spectra = (f"{name} {rounded(fw.eig(covariance(x, y))[0], 3)}"
               for name, (x, y) in ANSCOMBE.items())
    print("eigenvalues of all four:", "; ".join(spectra))


def factorisations():
    section("svd, cholesky, lu, det and inv, briefly (set I)")
    x, y = ANSCOMBE["I"]
    n = len(x)
    D = centred(x, y)
    U, S, Vt = fw.svd(D)
    w, _ = fw.eig(covariance(x, y))
    show("svd: singular values of D", rounded(S))
    show("  S^2 / (n - 1)", f"{rounded(S * S / (n - 1))}, the eigenvalues of the covariance")
    check("||U diag(S) Vt - D||", frobenius(U @ fw.diag(S) @ Vt - D), 1e-12)
    check("S^2 / (n - 1) against eig", fw.norm(S * S / (n - 1) - w), 1e-12)

    X = design_matrix(x)
    A = X.T @ X
    L = fw.cholesky(A)
    show("cholesky(X^T X)", rounded(L[0]) + " " + rounded(L[1]))
    check("||L L^T - X^T X||", frobenius(L @ L.T - A), 1e-10)
    lower, upper, perm = fw.lu(A)
    show("lu(X^T X): row order, U", f"{perm.tolist()}, {rounded(upper[0])} {rounded(upper[1])}")
    permuted = fw.array([A[i].tolist() for i in perm.tolist()])
    check("||L U - (X^T X)[perm]||", frobenius(lower @ upper - permuted), 1e-10)
    det = fw.det(A)
    show("det(X^T X) = n * sum((x - mean x)^2)", f"{det:.6f} = {n} * 110, rank {fw.rank(A)}")
    check("det against 1210", abs(det - 1210.0), 1e-8)
    A_inv = fw.inv(A)
    check("||inv(X^T X) X^T X - I||", frobenius(A_inv @ A - identity(2)), 1e-12)
    b = fw.solve(A, fw.matvec(X.T, fw.array(y)))
    residual = fw.matvec(X, b) - fw.array(y)
    variance = fw.dot(residual, residual) / (n - 2)
    errors = [math.sqrt(v) for v in (fw.diagonal(A_inv) * variance).tolist()]
    show("standard errors of b0, b1 from inv", rounded(errors))


def laplacian(n):
    """The 5-point Laplacian of an n x n grid of interior points, zero on the boundary and scaled
    by h^2, assembled from coordinate triplets (row, column, value)."""
    triplets = []
    for i in range(n):
        for j in range(n):
            triplets.append((i * n + j, i * n + j, 4.0))
            for ni, nj in ((i - 1, j), (i + 1, j), (i, j - 1), (i, j + 1)):
                if 0 <= ni < n and 0 <= nj < n:
                    triplets.append((i * n + j, ni * n + nj, -1.0))
    rows, cols, values = zip(*triplets)
    return fw.CsrMatrix.from_coo(n * n, n * n, rows, cols, values)


def exact_centre_value(terms=8):
    """u(1/2, 1/2) for -laplace(u) = 1 on the unit square, u = 0 on its edge: the particular
    solution x(1 - x) / 2 minus the harmonic series that cancels it on y = 0 and y = 1. The terms
    fall off like exp(-m pi / 2): after eight of them the rest is below 1e-15."""
    centre = 0.125
    for k in range(terms):
        m = 2 * k + 1
        centre -= (-1) ** k * 4 / (math.pi * m) ** 3 / math.cosh(m * math.pi / 2)
    return centre


def solve_poisson(n):
    """A, b and the conjugate-gradient solution u of -laplace(u) = 1 on an n x n grid."""
    h = 1.0 / (n + 1)
    A = laplacian(n)
    b = fw.full(n * n, h * h)
    return A, b, fw.cg_solve(A, b)


def sparse_poisson():
    section("A sparse 2-D Poisson problem solved with cg_solve")
    print("-laplace(u) = 1 on the unit square, u = 0 on its edge (a membrane under even load)")
    n = 31  # odd, so that a grid point sits at the centre
    A, b, u = solve_poisson(n)
    centre = (n * n) // 2
    show(f"A, {n} x {n} grid, from_coo", f"{A}, A[0, 0] = {A.at(0, 0)}, A[0, 1] = {A.at(0, 1)}")
    show("b = h^2 everywhere, ||b||", f"{fw.norm(b):.3e}")
    Au = A @ u
    # The solver stops when the residual it updates falls below 1e-8; the one computed afresh
    # differs from it by rounding.
    check("residual ||A u - b||", fw.norm(Au - b), 1e-7)
    check("largest |(A u)[k] - b[k]|", fw.norm(Au - b, 0), 1e-8)
    check("CSC solve agrees", fw.norm(A.to_csc().solve(b) - u), 1e-12)
    exact = exact_centre_value()
    show("u at the centre", f"{u[centre]:.6f} (continuous solution {exact:.6f})")
    coarse = solve_poisson(15)[2]
    ratio = (coarse[(15 * 15) // 2] - exact) / (u[centre] - exact)
    show("centre error, 15 x 15 over 31 x 31 grid", f"{ratio:.2f} (h halves: O(h^2))")
    check("the error ratio is close to 4", abs(ratio - 4.0), 0.25)


def main():
    print(f"ferrowyn {fw.__version__} on Python {platform.python_version()}")
    names, years, days = load_releases()
    dates = creation(names, days)
    buffers(dates)
    numpy_exchange(dates)
    milestones = broadcasting(names, years, dates)
    reductions(names, dates, milestones)
    indexing(names, dates)
    fits = least_squares()
    linear_solve(fits)
    covariance_eig()
    factorisations()
    sparse_poisson()
    print(f"\n{check.count - len(check.failed)} of {check.count} checks passed")
    if check.failed:
        print("failed:", ", ".join(check.failed))
        sys.exit(1)


if __name__ == "__main__":
    main()
