"""Buffer export, tolist and repr of arrays against the same operations of NumPy."""

from harness import workload


@workload("buffer export: np.asarray(memoryview(a)), 1e7 f64", repeat=7, number=2000)
def buffer_export(fw, np):
    x = np.arange(10_000_000, dtype=np.float64)
    a = fw.array(x)
    return (lambda: np.asarray(memoryview(a))), (lambda: np.asarray(memoryview(x)))


@workload("tolist, 1e6 f64", repeat=7)
def tolist_f64(fw, np):
    x = np.random.default_rng(0).random(1_000_000)
    a = fw.array(x)
    return a.tolist, x.tolist


@workload("tolist, 1e6 i64 as (1000, 1000)", repeat=7)
def tolist_i64(fw, np):
    x = np.arange(1_000_000, dtype=np.int64).reshape(1000, 1000)
    a = fw.array(x)
    return a.tolist, x.tolist


@workload("repr unsummarised (threshold raised), 1e5 f64 vs numpy repr(x.tolist())", repeat=7)
def repr_full(fw, np):
    x = np.random.default_rng(1).random(100_000)
    a = fw.array(x)

    def ours():
        fw.set_printoptions(threshold=len(x))
        try:
            return repr(a)
        finally:
            fw.set_printoptions()

    return ours, (lambda: repr(x.tolist()))


@workload("repr summarised, 1e6 f64 vs numpy repr(x)", repeat=7, number=200)
def repr_summarised(fw, np):
    x = np.random.default_rng(1).random(1_000_000)
    a = fw.array(x)
    return (lambda: repr(a)), (lambda: repr(x))


@workload("str summarised, 1e6 f64 as (1000, 1000) vs numpy str(x)", repeat=7, number=200)
def str_summarised(fw, np):
    x = np.random.default_rng(1).random(1_000_000).reshape(1000, 1000)
    a = fw.array(x)
    return (lambda: str(a)), (lambda: str(x))
