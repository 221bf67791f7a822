"""Indexing workloads: the call overhead of an element read, and a strided slice copy."""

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
