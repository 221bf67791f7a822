"""The tour of the library (examples/tour.py) runs to its end with the package under test."""

import pathlib
import re
import subprocess
import sys

import pytest

import ferrowyn as fw
from checks import package_env

TOUR = pathlib.Path(__file__).resolve().parents[2] / "examples" / "tour.py"

HEADINGS = [
    "== Creating arrays and converting their element type",
    "== Buffer exchange with array.array (no NumPy needed)",
    "== Zero-copy exchange with NumPy",
    "== Broadcasting",
    "== Reductions, whole-array and along an axis",
    "== Indexing and slicing (slices are copies)",
    "== Least squares through qr: X = QR, then R b = Q^T y",
    "== A linear solve: the normal equations (X^T X) b = X^T y of set I",
    "== eig of a covariance matrix",
    "== svd, cholesky, lu, det and inv, briefly (set I)",
    "== A sparse 2-D Poisson problem solved with cg_solve",
]

# The straight-line fits of Anscombe's quartet to four decimals, as R's lm() reports them.
ANSCOMBE_FITS = {"I": ("3.0001", "0.5001"), "II": ("3.0009", "0.5000"),
                 "III": ("3.0025", "0.4997"), "IV": ("3.0017", "0.4999")}

CHECK_LINE = re.compile(r"^  check (?P<label>.+?) +(?P<value>\S+)  (?P<verdict>ok|FAILED)")


def numpy_imports():
    try:
        import numpy  # noqa: F401
    except ImportError:
        return False
    return True


@pytest.fixture(scope="module")
def tour(tmp_path_factory):
    """The finished tour process, run from an empty folder with this test's package first on
    the path."""
    return subprocess.run([sys.executable, "-P", str(TOUR)], capture_output=True, text=True,
                          env=package_env(), cwd=tmp_path_factory.mktemp("tour"), timeout=600)


@pytest.fixture(scope="module")
def lines(tour):
    return tour.stdout.splitlines()


def line_starting(lines, start):
    found = [line for line in lines if line.startswith(start)]
    assert len(found) == 1, (start, found)
    return found[0]


def test_tour_exits_cleanly(tour):
    assert tour.returncode == 0, tour.stdout + tour.stderr
    assert tour.stderr == ""
    assert tour.stdout.startswith(f"ferrowyn {fw.__version__} on Python ")


def test_every_section_runs_in_order(lines):
    positions = [lines.index(heading) for heading in HEADINGS]
    assert positions == sorted(positions)


def test_every_check_passes(lines):
    checks = [CHECK_LINE.match(line) for line in lines if line.startswith("  check ")]
    assert all(checks), [line for line in lines if line.startswith("  check ")]
    assert [c["label"] for c in checks if c["verdict"] != "ok"] == []
    assert lines[-1] == f"{len(checks)} of {len(checks)} checks passed"


@pytest.mark.parametrize("label, bound", [
    ("residual ||(X^T X) b - X^T y||", 1e-9),
    ("residual ||A u - b||", 1e-7),
    ("largest |(A u)[k] - b[k]|", 1e-8),
    ("||C v0 - lambda0 v0||", 1e-12),
    ("||C v1 - lambda1 v1||", 1e-12),
    ("||Q^T Q - I||, largest of the four", 1e-12),
])
def test_reported_residuals_are_small(lines, label, bound):
    matches = [CHECK_LINE.match(line) for line in lines]
    values = [float(m["value"]) for m in matches if m and m["label"] == label]
    assert len(values) == 1, label
    assert 0.0 <= values[0] < bound


@pytest.mark.parametrize("name", ANSCOMBE_FITS)
def test_least_squares_gives_anscombes_line(lines, name):
    b0, b1, residual = line_starting(lines, f"  {name} ").split()[1:]
    assert (b0, b1) == ANSCOMBE_FITS[name]
    assert 3.70 < float(residual) < 3.72  # residual sum of squares 13.75 to 13.78


def test_factorisations_report_known_values(lines):
    assert line_starting(lines, "det(X^T X)").endswith("1210.000000 = 11 * 110, rank 2")
    assert line_starting(lines, "standard errors of b0, b1").endswith("[1.1247, 0.1179]")
    assert line_starting(lines, "eigenvalues (descending)").endswith("[14.0497, 1.0775]")


def test_poisson_centre_approaches_the_continuous_solution(lines):
    text = line_starting(lines, "u at the centre")
    computed, exact = (float(v) for v in re.findall(r"\d\.\d{6}", text))
    assert exact == 0.073671  # -laplace(u) = 1 on the unit square, at its centre
    assert 0 < exact - computed < 1e-4


def test_numpy_section_runs_or_says_why_not(lines):
    after = lines[lines.index("== Zero-copy exchange with NumPy") + 1]
    if numpy_imports():
        assert after.startswith("np.asarray(years)")
        assert any(line.startswith("  check write through the NumPy view") for line in lines)
    else:
        assert after.endswith("section skipped")
