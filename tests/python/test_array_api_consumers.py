"""Code written for the array API standard runs on ferrowyn arrays: array-api-compat (the way
SciPy and scikit-learn find an array's namespace) resolves ferrowyn.array_api, and namespace-
generic numerical code gives NumPy's results through it."""

import pathlib
import sys

import pytest

import ferrowyn.array_api as xp

# scripts/setup.sh unpacks array-api-compat into deps/; an installed one serves as well.
sys.path.append(str(pathlib.Path(__file__).resolve().parents[2]
                    / "deps" / "usr" / "lib" / "python3" / "dist-packages"))
compat = pytest.importorskip("array_api_compat")
np = pytest.importorskip("numpy")
compat_numpy = pytest.importorskip("array_api_compat.numpy")


def test_array_namespace_finds_ferrowyn():
    x = xp.asarray([[1.0, 2.0], [3.0, 4.0]])
    assert compat.array_namespace(x) is xp
    assert compat.array_namespace(x, xp.ones(2), 2.0, None, api_version="2021.12") is xp
    assert compat.is_array_api_obj(x)
    assert compat.device(x) == x.device
    assert compat.size(x) == 4
    assert compat.to_device(x, "cpu").tolist() == x.tolist()
    with pytest.raises(TypeError, match="Multiple namespaces"):
        compat.array_namespace(x, np.ones(2))


def standardized_ridge(X, y, alpha):
    """Ridge regression on standardized columns, as library code written for the standard."""
    xp_ = compat.array_namespace(X, y)
    mean = xp_.mean(X, axis=0)
    scale = xp_.std(X, axis=0, correction=1)
    Z = (X - mean) / scale
    gram = xp_.matmul(xp_.matrix_transpose(Z), Z) + alpha * xp_.eye(Z.shape[1], dtype=Z.dtype)
    w = xp_.linalg.solve(gram, xp_.matmul(xp_.matrix_transpose(Z), y - xp_.mean(y)))
    residual = y - xp_.mean(y) - xp_.matmul(Z, w)
    return w, xp_.linalg.vector_norm(residual)


def nearest_centroid(X, labels, queries):
    """The classes, and for each query the index of the class with the nearest mean."""
    xp_ = compat.array_namespace(X, labels, queries)
    classes, codes = xp_.unique_inverse(labels)
    centroids = xp_.stack([xp_.mean(X[codes == k], axis=0) for k in range(classes.shape[0])])
    distances = xp_.sum((queries[:, None, :] - centroids[None, :, :]) ** 2, axis=-1)
    return classes, xp_.argmin(distances, axis=1)


def two_namespaces(*values):
    """The same values as ferrowyn arrays and as array-api-compat's NumPy arrays."""
    return ([xp.asarray(v.tolist()) for v in values],
            [compat_numpy.asarray(v) for v in values])


def test_generic_numerical_code_matches_numpy():
    rng = np.random.default_rng(3)
    X = rng.normal(size=(40, 3)) * [1.0, 10.0, 0.1]
    y = X @ [2.0, -0.5, 30.0] + rng.normal(size=40)
    (fx, fy), (nx, ny) = two_namespaces(X, y)
    w, norm = standardized_ridge(fx, fy, 0.5)
    w_np, norm_np = standardized_ridge(nx, ny, 0.5)
    np.testing.assert_allclose(w.tolist(), np.asarray(w_np), rtol=1e-12)
    np.testing.assert_allclose(float(norm), float(norm_np), rtol=1e-12)


def test_generic_classification_matches_numpy():
    rng = np.random.default_rng(4)
    labels = rng.integers(3, 6, size=30)
    X = rng.normal(size=(30, 2)) + labels[:, None] * 2.0
    queries = rng.normal(size=(8, 2)) * 3.0 + 8.0
    (fx, fl, fq), (nx, nl, nq) = two_namespaces(X, labels, queries)
    classes, nearest = nearest_centroid(fx, fl, fq)
    classes_np, nearest_np = nearest_centroid(nx, nl, nq)
    assert classes.tolist() == np.asarray(classes_np).tolist()
    assert nearest.tolist() == np.asarray(nearest_np).tolist()
