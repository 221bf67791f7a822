"""Large results, where the cost of getting memory competes with the arithmetic: each workload
runs in a fresh process, so that the state of the heap and of the block cache is its own."""

from harness import workload

N = 10_000_000


def random(np, shape, seed=0):
    return np.random.default_rng(seed).standard_normal(shape)


@workload("memory: alternating (2000, 2000) + (2000,) f64", repeat=40,
          fresh_process=True, first=10)
def alternating_broadcast_add(fw, np):
    # Each side's 32 MB result is freed before the other side allocates its own: the pattern in
    # which results that came from the C heap kept faulting in fresh huge pages.
    x, y = random(np, (2000, 2000)), random(np, 2000, seed=1)
    a, b = fw.array(x), fw.array(y)
    return (lambda: a + b), (lambda: x + y)


@workload("memory: a + b in a loop, 1e7 f64", repeat=9, number=5, fresh_process=True)
def add_loop(fw, np):
    x, y = random(np, N), random(np, N, seed=1)
    a, b = fw.array(x), fw.array(y)
    return (lambda: a + b), (lambda: x + y)


@workload("memory: a * 2.5 in a loop, 1e7 f64", repeat=9, number=5, fresh_process=True)
def scale_loop(fw, np):
    x = random(np, N)
    a = fw.array(x)
    return (lambda: a * 2.5), (lambda: x * 2.5)
