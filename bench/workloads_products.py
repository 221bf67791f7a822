"""Matrix products against NumPy on OpenBLAS: GEMM throughput, integer, batched, matrix-vector and
small products. The floating products carry their operation counts, so both sides are also
reported in GFLOP/s."""

from harness import workload

GEMM_SIZES = (512, 1024, 2048)


def random(np, shape, dtype="float64", seed=0):
    return np.random.default_rng(seed).standard_normal(shape).astype(dtype)


def gemm_flops(m, k, n, batch=1):
    """Multiplications and additions of `batch` (m, k) @ (k, n) products: 2·m·n·k each."""
    return 2.0 * batch * m * k * n


def gemm_workload(n, dtype):
    @workload(f"products: A @ B ({n}, {n}) {dtype}", repeat=5 if n < 2048 else 3,
              number=4 if n == 512 else 1, flops=gemm_flops(n, n, n))
    def setup(fw, np):
        x, y = random(np, (n, n), dtype), random(np, (n, n), dtype, seed=1)
        a, b = fw.array(x), fw.array(y)
        return (lambda: a @ b), (lambda: x @ y)


for _dtype in ("float64", "float32"):
    for _n in GEMM_SIZES:
        gemm_workload(_n, _dtype)


@workload("products: matmul (256, 256) int64", repeat=5)
def integer_matmul(fw, np):
    rng = np.random.default_rng(0)
    x, y = (rng.integers(-1000, 1000, (256, 256), dtype=np.int64) for _ in range(2))
    a, b = fw.array(x), fw.array(y)
    return (lambda: fw.matmul(a, b)), (lambda: x @ y)


@workload("products: batched (64, 64, 64) @ (64, 64, 64) f64", repeat=7, number=5,
          flops=gemm_flops(64, 64, 64, batch=64))
def batched_matmul(fw, np):
    x, y = random(np, (64, 64, 64)), random(np, (64, 64, 64), seed=1)
    a, b = fw.array(x), fw.array(y)
    return (lambda: a @ b), (lambda: x @ y)


@workload("products: matvec (2000, 2000) f64", repeat=7, number=5)
def matrix_vector(fw, np):
    x, v = random(np, (2000, 2000)), random(np, 2000, seed=1)
    a, w = fw.array(x), fw.array(v)
    return (lambda: fw.matvec(a, w)), (lambda: x @ v)


@workload("call overhead: a @ b, (3, 3) f64", repeat=7, number=5000)
def small_matmul(fw, np):
    x, y = random(np, (3, 3)), random(np, (3, 3), seed=1)
    a, b = fw.array(x), fw.array(y)
    return (lambda: a @ b), (lambda: x @ y)
