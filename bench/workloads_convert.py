"""Conversion workloads: nested-list import and buffer import."""

from harness import workload


@workload("array(list of 1e6 floats)", repeat=9, number=3)
def list_of_floats(fw, np):
    data = np.random.default_rng(0).standard_normal(1_000_000).tolist()
    return (lambda: fw.array(data)), (lambda: np.array(data))


@workload("array(NumPy f64 array of 1e7) (buffer import)", repeat=9, number=3)
def buffer_f64(fw, np):
    x = np.random.default_rng(0).standard_normal(10_000_000)
    return (lambda: fw.array(x)), (lambda: np.array(x))
