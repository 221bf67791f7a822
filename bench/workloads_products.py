"""Matrix products against NumPy on OpenBLAS: GEMM throughput, integer, batched, matrix-vector and
small products. The GEMM workloads also report GFLOP/s of both sides at the end of the run."""

import atexit
import ctypes
import os
import statistics
import time

from harness import workload

GEMM_SIZES = (512, 1024, 2048)
# GFLOP/s samples of the timed GEMM calls: name -> {"ferrowyn": [...], "numpy": [...]}.
RATES = {}


def random(np, shape, dtype="float64", seed=0):
    return np.random.default_rng(seed).standard_normal(shape).astype(dtype)


def cpu_flags():
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("flags"):
                return set(line.split(":", 1)[1].split())
    return set()


def cpu_model():
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return "unknown"


def simd_level():
    """The level the GEMM dispatch picks here: the automatic one, unless FWN_GEMM_BACKEND forces
    another (read by the module from this same environment)."""
    flags = cpu_flags()
    avx512 = {"avx2", "avx512f", "avx512dq", "avx512vl"} <= flags
    automatic = "AVX-512" if avx512 else "AVX2" if "avx2" in flags else "none"
    forced = os.environ.get("FWN_GEMM_BACKEND", "")
    if forced == "scalar":
        return "none (scalar loop forced)"
    if forced == "avx2":
        return "AVX2" if "avx2" in flags else "none"
    return automatic


def openblas_kernel():
    """Core type that the OpenBLAS loaded by NumPy reports, if NumPy uses OpenBLAS."""
    with open("/proc/self/maps") as f:
        paths = {line.split()[-1] for line in f if "openblas" in line or "libblas" in line}
    for path in sorted(paths):
        try:
            lib = ctypes.CDLL(path)
            lib.openblas_get_corename.restype = ctypes.c_char_p
            return f"OpenBLAS {lib.openblas_get_corename().decode()} ({path})"
        except (OSError, AttributeError):
            continue
    return "no OpenBLAS loaded: " + (", ".join(sorted(paths)) or "no BLAS found")


def describe_machine(np):
    if getattr(describe_machine, "done", False):
        return
    describe_machine.done = True
    print(f"# CPU: {cpu_model()}, {os.cpu_count()} logical processors; ferrowyn GEMM level: "
          f"{simd_level()}")
    print(f"# NumPy {np.__version__} on {openblas_kernel()}; load average "
          f"{' '.join(f'{x:.2f}' for x in os.getloadavg())}", flush=True)


def timed(name, side, flops, call):
    """`call` that records its rate in GFLOP/s under `name` and `side`."""
    samples = RATES.setdefault(name, {}).setdefault(side, [])

    def run():
        start = time.perf_counter()
        call()
        samples.append(flops / (time.perf_counter() - start) / 1e9)

    return run


@atexit.register
def report_rates():
    if not RATES:
        return
    print(f"\n{'GEMM workload':40} {'ferrowyn GFLOP/s':>17} {'numpy GFLOP/s':>14} {'ratio':>6}")
    for name, sides in RATES.items():
        ours, theirs = statistics.median(sides["ferrowyn"]), statistics.median(sides["numpy"])
        print(f"{name:40} {ours:17.1f} {theirs:14.1f} {ours / theirs:6.2f}")


def gemm_workload(n, dtype):
    name = f"products: A @ B ({n}, {n}) {dtype}"

    @workload(name, repeat=5 if n < 2048 else 3, number=4 if n == 512 else 1)
    def setup(fw, np):
        describe_machine(np)
        x, y = random(np, (n, n), dtype), random(np, (n, n), dtype, seed=1)
        a, b = fw.array(x), fw.array(y)
        flops = 2.0 * n**3
        return (timed(name, "ferrowyn", flops, lambda: a @ b),
                timed(name, "numpy", flops, lambda: x @ y))


for _dtype in ("float64", "float32"):
    for _n in GEMM_SIZES:
        gemm_workload(_n, _dtype)


@workload("products: matmul (256, 256) int64", repeat=5)
def integer_matmul(fw, np):
    rng = np.random.default_rng(0)
    x, y = (rng.integers(-1000, 1000, (256, 256), dtype=np.int64) for _ in range(2))
    a, b = fw.array(x), fw.array(y)
    return (lambda: fw.matmul(a, b)), (lambda: x @ y)


@workload("products: batched (64, 64, 64) @ (64, 64, 64) f64", repeat=7, number=5)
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
