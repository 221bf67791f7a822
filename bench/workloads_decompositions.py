"""Dense factorisations of f64 matrices against NumPy's LAPACK routines."""

from harness import workload


def random(np, shape, seed=0):
    return np.random.default_rng(seed).standard_normal(shape)


@workload("decompositions: solve (300, 300) with (300,) f64", repeat=7, number=3)
def solve(fw, np):
    x, y = random(np, (300, 300)), random(np, 300, seed=1)
    a, b = fw.array(x), fw.array(y)
    return (lambda: fw.solve(a, b)), (lambda: np.linalg.solve(x, y))


@workload("decompositions: inv (200, 200) f64", repeat=7, number=3)
def inverse(fw, np):
    x = random(np, (200, 200))
    a = fw.array(x)
    return (lambda: fw.inv(a)), (lambda: np.linalg.inv(x))


@workload("decompositions: det (300, 300) f64", repeat=7, number=3)
def determinant(fw, np):
    x = random(np, (300, 300))
    a = fw.array(x)
    return (lambda: fw.det(a)), (lambda: np.linalg.det(x))


@workload("decompositions: qr (300, 200) f64", repeat=7, number=3)
def qr(fw, np):
    x = random(np, (300, 200))
    a = fw.array(x)
    return (lambda: fw.qr(a)), (lambda: np.linalg.qr(x))


@workload("decompositions: cholesky (300, 300) f64", repeat=7, number=3)
def cholesky(fw, np):
    m = random(np, (300, 300))
    x = m @ m.T + 300 * np.eye(300)
    a = fw.array(x)
    return (lambda: fw.cholesky(a)), (lambda: np.linalg.cholesky(x))


@workload("decompositions: svd (80, 60) f64", repeat=7, number=3)
def svd(fw, np):
    x = random(np, (80, 60))
    a = fw.array(x)
    return (lambda: fw.svd(a)), (lambda: np.linalg.svd(x, full_matrices=False))


@workload("decompositions: eig (120, 120) symmetric f64 vs eigh", repeat=5, number=1)
def eig(fw, np):
    m = random(np, (120, 120))
    x = m + m.T
    a = fw.array(x)
    return (lambda: fw.eig(a)), (lambda: np.linalg.eigh(x))
