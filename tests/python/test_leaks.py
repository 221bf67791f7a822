"""Building and dropping arrays many times must not grow the process: no block or reference leaks.

Each workload compares the bytes in use before and after many rounds (after a warm-up): those of
the C allocator, which holds the arrays (glibc's mallinfo2, else the resident size from
/proc/self/statm), plus those of Python's allocators as tracemalloc traces them (buffer views'
format and shape blocks), and the reference counts of the Python objects it reuses. Under a
sanitizer the C allocator's figure is left out: the sanitizer's allocator and quarantine hold
freed blocks back on purpose, and its own report is the check there. To cover another operation,
add a (name, call) pair to WORKLOADS; a call may raise, as long as it raises one of
EXPECTED_ERRORS.
"""

import array
import copy
import gc
import os
import pickle
import sys
import tracemalloc

import pytest

import ferrowyn as fw

ROUNDS = 5000
WARM_UP = 200
# A block of even 512 bytes leaked per round exceeds the limit; leaked references show in the
# counts.
GROWTH_LIMIT = 2 << 20
EXPECTED_ERRORS = (TypeError, ValueError, OverflowError, RuntimeError, BufferError)
# Runtimes of the sanitizers that replace the C allocator, as named in /proc/self/maps (GCC's
# shared libraries and Clang's preloadable ones).
SANITIZER_RUNTIMES = ("libasan", "libtsan", "libhwasan", "libclang_rt.asan", "libclang_rt.tsan")

LEAF = float("0.25") * 3  # a float object of its own, shared by every list below
FLOATS = [LEAF] * 1000
ROWS = [[LEAF, 1.0, 2.0, 3.0]] * 250
TUPLES = tuple((1, True, 3, 4) for _ in range(250))
FAILS_LATE = [1] * 999 + [1.5]  # the walk succeeds, the conversion to i64 fails at the end
RAGGED = [[1.0, 2.0]] * 500 + [[3.0]]
BUFFER = array.array("d", range(1000))
BYTES = bytes(range(256)) * 32
ARRAY = fw.array(FLOATS)
MATRIX = fw.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
CUBE = fw.zeros((3, 4, 5))

def out_of_band(a):
    """(pickle data, buffers) of `a` pickled with protocol 5 and its buffers kept apart."""
    buffers = []
    return pickle.dumps(a, protocol=5, buffer_callback=buffers.append), buffers


WORKLOADS = [
    ("list", lambda: fw.array(FLOATS)),
    ("list as f32", lambda: fw.array(FLOATS, dtype=fw.f32)),
    ("nested lists", lambda: fw.array(ROWS)),
    ("tuples as i32", lambda: fw.array(TUPLES, dtype=fw.i32)),
    ("buffer", lambda: fw.array(BUFFER)),
    ("buffer as i64", lambda: fw.array(BUFFER, dtype=fw.i64)),
    ("bytes", lambda: fw.array(BYTES)),
    ("array copy", lambda: fw.array(ARRAY)),
    ("array as i32", lambda: fw.array(ARRAY, dtype=fw.i32)),
    ("asarray as bool", lambda: fw.asarray(ARRAY, dtype=fw.bool)),
    ("zeros", lambda: fw.zeros((10, 100))),
    ("full", lambda: fw.full([10, 100], LEAF)),
    ("arange", lambda: fw.arange(0.0, 1000.0)),
    ("failing leaf conversion", lambda: fw.array(FAILS_LATE, dtype=fw.i64)),
    ("failing bool conversion", lambda: fw.array(FLOATS, dtype=fw.bool)),
    ("ragged", lambda: fw.array(RAGGED)),
    ("unsupported element", lambda: fw.array(FLOATS + ["x"])),
    ("failing buffer", lambda: fw.array(memoryview(BYTES)[::2])),
    ("empty buffer", lambda: fw.array(array.array("d"))),
    ("invalid dtype", lambda: fw.array(FLOATS, dtype="f64")),
    ("failing full", lambda: fw.full((10, 100), 0.5, dtype=fw.i32)),
    ("presentation", lambda: (MATRIX.tolist(), repr(MATRIX), list(MATRIX), next(iter(MATRIX)))),
    ("summaries", lambda: (repr(fw.zeros((40, 40))), str(fw.zeros((40, 40))), str(MATRIX))),
    ("dtype names", lambda: (fw.zeros(3, dtype="float32"), fw.zeros(3, dtype=float))),
    ("bad print option", lambda: fw.set_printoptions(threshold=-1)),
    ("shape methods", lambda: (MATRIX.T, MATRIX.copy(), MATRIX.astype(fw.i32), MATRIX.reshape(6))),
    ("failing reshape", lambda: MATRIX.reshape(5)),
    ("ambiguous truth", lambda: bool(MATRIX)),
    ("memoryview export", lambda: memoryview(CUBE).tobytes()),
    ("simple-flag export", lambda: array.array("B").frombytes(CUBE)),
    ("pickle", lambda: pickle.loads(pickle.dumps(MATRIX, protocol=4))),
    ("pickle out of band", lambda: pickle.loads(*out_of_band(CUBE))),
    ("copies", lambda: (copy.copy(MATRIX), copy.deepcopy([MATRIX, MATRIX]))),
    ("corrupt pickle", lambda: fw._ferrowyn_nb._rebuild("f64", (3,), BYTES)),
    ("unconsumed capsules", lambda: (CUBE.__dlpack__(), CUBE.__dlpack__(max_version=(1, 0)))),
    ("dlpack import", lambda: fw.from_dlpack(CUBE)),
    ("dlpack copy", lambda: fw.from_dlpack(CUBE, copy=True)),
    ("refused dlpack import", lambda: fw.from_dlpack(CUBE, device=(2, 0))),
]


def c_allocator_probe():
    """Bytes the C allocator has handed out and not taken back, or None without glibc."""
    try:
        import ctypes

        mallinfo2 = ctypes.CDLL(None).mallinfo2
    except (ImportError, OSError, AttributeError):
        return None

    class MallInfo2(ctypes.Structure):
        _fields_ = [
            (name, ctypes.c_size_t)
            for name in ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks",
                         "uordblks", "fordblks", "keepcost")
        ]

    mallinfo2.restype = MallInfo2

    def in_use():
        info = mallinfo2()
        return info.uordblks + info.hblkhd  # heap blocks plus separately mapped large ones

    return in_use


def sanitizer_loaded():
    """Whether a sanitizer's runtime is mapped into this process, however it came there (linked
    into the extension or preloaded); without /proc, whether LD_PRELOAD names one."""
    try:
        with open("/proc/self/maps") as f:
            mapped = f.read()
    except OSError:
        mapped = os.environ.get("LD_PRELOAD", "")
    return any(name in mapped for name in SANITIZER_RUNTIMES)


# Resident and allocated sizes measure nothing under a sanitizer, whose quarantine keeps freed
# memory for a while and whose allocator maps large blocks on its own schedule.
UNDER_SANITIZER = sanitizer_loaded()


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


c_allocated_bytes = c_allocator_probe() or resident_bytes


def allocated_bytes():
    c_bytes = 0 if UNDER_SANITIZER else c_allocated_bytes()
    return c_bytes + tracemalloc.get_traced_memory()[0]


def run(call, rounds):
    for _ in range(rounds):
        try:
            call()
        except EXPECTED_ERRORS:
            pass


def reference_counts():
    reused = (LEAF, FLOATS, ROWS, TUPLES, BUFFER, BYTES, ARRAY, MATRIX, CUBE)
    return [sys.getrefcount(x) for x in reused]


@pytest.mark.parametrize("call", [w[1] for w in WORKLOADS], ids=[w[0] for w in WORKLOADS])
def test_no_growth(call):
    tracemalloc.start()
    try:
        run(call, WARM_UP)
        gc.collect()
        references = reference_counts()
        before = allocated_bytes()
        run(call, ROUNDS)
        gc.collect()
        growth = allocated_bytes() - before
    finally:
        tracemalloc.stop()
    assert growth < GROWTH_LIMIT
    assert reference_counts() == references
