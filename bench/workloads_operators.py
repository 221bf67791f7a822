"""Operators and reductions of Array against the same NumPy expressions."""

from harness import workload

N = 10_000_000


def random(np, shape, dtype="float64", seed=0):
    return np.random.default_rng(seed).standard_normal(shape).astype(dtype)


@workload("operators: a + b, 1e7 f64", repeat=7)
def same_shape_add(fw, np):
    x, y = random(np, N), random(np, N, seed=1)
    a, b = fw.array(x), fw.array(y)
    return (lambda: a + b), (lambda: x + y)


@workload("operators: a * 2.0, 1e7 f64", repeat=7)
def scalar_multiply(fw, np):
    x = random(np, N)
    a = fw.array(x)
    return (lambda: a * 2.0), (lambda: x * 2.0)


@workload("operators: (2000, 2000) + (2000,) f64", repeat=7)
def broadcast_add(fw, np):
    x, y = random(np, (2000, 2000)), random(np, 2000, seed=1)
    a, b = fw.array(x), fw.array(y)
    return (lambda: a + b), (lambda: x + y)


@workload("operators: a < b, 1e7 f64", repeat=7)
def same_shape_less(fw, np):
    x, y = random(np, N), random(np, N, seed=1)
    a, b = fw.array(x), fw.array(y)
    return (lambda: a < b), (lambda: x < y)


@workload("operators: a >= 0.5, 1e7 f64", repeat=7)
def scalar_greater_equal(fw, np):
    x = random(np, N)
    a = fw.array(x)
    return (lambda: a >= 0.5), (lambda: x >= 0.5)


@workload("operators: (2000, 5000) < (5000,) f64", repeat=7)
def broadcast_less(fw, np):
    x, y = random(np, (2000, 5000)), random(np, 5000, seed=1)
    a, b = fw.array(x), fw.array(y)
    return (lambda: a < b), (lambda: x < y)


@workload("operators: a & b, 1e7 i64", repeat=7)
def integer_and(fw, np):
    rng = np.random.default_rng(0)
    x, y = rng.integers(-(2**40), 2**40, N), rng.integers(-(2**40), 2**40, N)
    a, b = fw.array(x), fw.array(y)
    return (lambda: a & b), (lambda: x & y)


@workload("operators: m | n, 1e7 bool", repeat=7)
def bool_or(fw, np):
    x, y = random(np, N) > 0, random(np, N, seed=1) > 0
    a, b = fw.array(x), fw.array(y)
    return (lambda: a | b), (lambda: x | y)


@workload("operators: ~m, 1e7 bool", repeat=7)
def bool_invert(fw, np):
    x = random(np, N) > 0
    a = fw.array(x)
    return (lambda: ~a), (lambda: ~x)


def whole_array_reduction(method, dtype):
    """Registers `method()` of a 1e7-element array of `dtype` (integers in +-2^40, else normal)."""

    @workload(f"reductions: {method}() 1e7 {dtype}", repeat=9)
    def setup(fw, np):
        if dtype == "int64":
            x = np.random.default_rng(0).integers(-(2**40), 2**40, N, dtype=np.int64)
        else:
            x = random(np, N, dtype)
        a = fw.array(x)
        return getattr(a, method), getattr(x, method)


for method, dtype in [("sum", "int64"), ("min", "float64"), ("max", "float64"),
                      ("sum", "float64"), ("sum", "float32")]:
    whole_array_reduction(method, dtype)


@workload("reductions: sum(0) (3000, 3000) f64", repeat=7)
def axis0_sum(fw, np):
    x = random(np, (3000, 3000))
    a = fw.array(x)
    return (lambda: a.sum(0)), (lambda: x.sum(0))


@workload("reductions: sum(1) (3000, 3000) f64", repeat=7)
def axis1_sum(fw, np):
    x = random(np, (3000, 3000))
    a = fw.array(x)
    return (lambda: a.sum(1)), (lambda: x.sum(1))


@workload("reductions: sum((0, 1)) (300, 300, 100) f64", repeat=7)
def leading_axes_sum(fw, np):
    x = random(np, (300, 300, 100))
    a = fw.array(x)
    return (lambda: a.sum((0, 1))), (lambda: x.sum((0, 1)))


@workload("reductions: sum((0, 2)) (300, 100, 300) f64", repeat=7)
def split_axes_sum(fw, np):
    x = random(np, (300, 100, 300))
    a = fw.array(x)
    return (lambda: a.sum((0, 2))), (lambda: x.sum((0, 2)))


@workload("reductions: var(0) (3000, 3000) f64", repeat=7)
def axis0_var(fw, np):
    x = random(np, (3000, 3000))
    a = fw.array(x)
    return (lambda: a.var(0)), (lambda: x.var(0))


@workload("call overhead: a + b, (3, 4) f64", repeat=7, number=5000)
def small_add(fw, np):
    x, y = random(np, (3, 4)), random(np, (3, 4), seed=1)
    a, b = fw.array(x), fw.array(y)
    return (lambda: a + b), (lambda: x + y)


@workload("call overhead: a.sum(), (3, 4) f64", repeat=7, number=5000)
def small_sum(fw, np):
    x = random(np, (3, 4))
    a = fw.array(x)
    return a.sum, x.sum
