"""Exchange workloads: pickling with protocol 5, in-band and with out-of-band buffers, and DLPack
imports."""

import pickle

from harness import workload

N = 10_000_000


def random(np, n, seed=0):
    return np.random.default_rng(seed).standard_normal(n)


@workload("pickle.dumps(1e7 f64, protocol=5) in-band", repeat=9, number=3)
def pickle_in_band(fw, np):
    x = random(np, N)
    a = fw.array(x)
    return (lambda: pickle.dumps(a, protocol=5)), (lambda: pickle.dumps(x, protocol=5))


@workload("pickle.dumps(1e7 f64, protocol=5) out-of-band", repeat=9, number=20)
def pickle_out_of_band(fw, np):
    x = random(np, N)
    a = fw.array(x)
    return ((lambda: pickle.dumps(a, protocol=5, buffer_callback=list().append)),
            (lambda: pickle.dumps(x, protocol=5, buffer_callback=list().append)))


@workload("pickle.loads(1e7 f64, protocol=5) in-band", repeat=9, number=3)
def unpickle_in_band(fw, np):
    x = random(np, N)
    a_data, x_data = pickle.dumps(fw.array(x), protocol=5), pickle.dumps(x, protocol=5)
    return (lambda: pickle.loads(a_data)), (lambda: pickle.loads(x_data))


@workload("from_dlpack(1e7 f64)", repeat=9, number=20)
def from_dlpack(fw, np):
    x = random(np, N)
    a = fw.array(x)
    return (lambda: fw.from_dlpack(a)), (lambda: np.from_dlpack(x))
