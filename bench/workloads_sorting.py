"""Sorting workloads: one long f64 lane, many short lanes, and unique values."""

from harness import workload


@workload("sort of 1e6 f64", repeat=9, number=3)
def sort_long(fw, np):
    x = np.random.default_rng(0).standard_normal(1_000_000)
    a = fw.array(x)
    return (lambda: fw.sort(a)), (lambda: np.sort(x))


@workload("argsort of 1e6 f64", repeat=9, number=3)
def argsort_long(fw, np):
    x = np.random.default_rng(1).standard_normal(1_000_000)
    a = fw.array(x)
    return (lambda: fw.argsort(a)), (lambda: np.argsort(x))


@workload("sort of (1000, 1000) f64 along the last axis", repeat=9, number=3)
def sort_rows(fw, np):
    x = np.random.default_rng(2).standard_normal((1000, 1000))
    a = fw.array(x)
    return (lambda: fw.sort(a, axis=-1)), (lambda: np.sort(x, axis=-1))


@workload("unique of 1e6 i64 in [0, 1000)", repeat=7, number=3)
def unique_ints(fw, np):
    x = np.random.default_rng(3).integers(0, 1000, 1_000_000)
    a = fw.array(x)
    return (lambda: fw.unique(a)), (lambda: np.unique(x))
