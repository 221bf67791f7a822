"""Indexing workloads: the call overhead of an element read, a strided slice copy, masks and
assignment."""

from harness import workload


@workload("a[1, 2] of a (3, 4) i64 array (per call)", repeat=15, number=5000)
def element_read(fw, np):
    a = fw.arange(12).reshape((3, 4))
    x = np.arange(12).reshape((3, 4))
    return (lambda: a[1, 2]), (lambda: x[1, 2])


@workload("a[::2, ::-1] of a (2000, 2000) f64 array (copy)", repeat=9, number=3)
def strided_slice(fw, np):
    x = np.random.default_rng(0).standard_normal((2000, 2000))
    a = fw.array(x)
    # NumPy's slice is a view: copying it is the work ferrowyn does
    return (lambda: a[::2, ::-1]), (lambda: x[::2, ::-1].copy())


def _masked(fw, np):
    """1e7 f64 values and a mask selecting about half of them, in both libraries."""
    x = np.random.default_rng(1).standard_normal(10_000_000)
    a = fw.array(x)
    return a, x, a == a * 0 + fw.array(x > 0), x > 0


@workload("a[mask] of 1e7 f64, half selected", repeat=7, number=3)
def mask_read(fw, np):
    a, x, m, mx = _masked(fw, np)
    return (lambda: a[m]), (lambda: x[mx])


@workload("a[mask] = 0 of 1e7 f64, half selected", repeat=7, number=3)
def mask_assign(fw, np):
    a, x, m, mx = _masked(fw, np)

    def fw_assign():
        a[m] = 0.0

    def np_assign():
        x[mx] = 0.0

    return fw_assign, np_assign


@workload("a[::2] = b of 1e7 f64", repeat=7, number=3)
def slice_assign(fw, np):
    x = np.zeros(10_000_000)
    y = np.random.default_rng(2).standard_normal(5_000_000)
    a, b = fw.array(x), fw.array(y)

    def fw_assign():
        a[::2] = b

    def np_assign():
        x[::2] = y

    return fw_assign, np_assign
