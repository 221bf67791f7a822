"""Building and dropping arrays many times must not grow the process: no block or reference leaks.

tracemalloc does not see the C++ allocations, so each workload compares the bytes in use by the C
allocator (glibc's mallinfo2, else the resident size from /proc/self/statm) before and after many
rounds (after a warm-up), and the reference counts of the Python objects it reuses. To cover
another operation, add a (name, call) pair to WORKLOADS; a call may raise, as long as it raises
one of EXPECTED_ERRORS.
"""

import array
import gc
import os
import sys

import pytest

import ferrowyn as fw

ROUNDS = 5000
WARM_UP = 200
# A block of even 512 bytes leaked per round exceeds the limit; leaked references show in the
# counts.
GROWTH_LIMIT = 2 << 20
EXPECTED_ERRORS = (TypeError, ValueError, OverflowError, RuntimeError, BufferError)

LEAF = float("0.25") * 3  # a float object of its own, shared by every list below
FLOATS = [LEAF] * 1000
ROWS = [[LEAF, 1.0, 2.0, 3.0]] * 250
TUPLES = tuple((1, True, 3, 4) for _ in range(250))
FAILS_LATE = [1] * 999 + [1.5]  # the walk succeeds, the conversion to i64 fails at the end
RAGGED = [[1.0, 2.0]] * 500 + [[3.0]]
BUFFER = array.array("d", range(1000))
BYTES = bytes(range(256)) * 32
ARRAY = fw.array(FLOATS)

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


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


allocated_bytes = c_allocator_probe() or resident_bytes


def run(call, rounds):
    for _ in range(rounds):
        try:
            call()
        except EXPECTED_ERRORS:
            pass


def reference_counts():
    return [sys.getrefcount(x) for x in (LEAF, FLOATS, ROWS, TUPLES, BUFFER, BYTES, ARRAY)]


@pytest.mark.parametrize("call", [w[1] for w in WORKLOADS], ids=[w[0] for w in WORKLOADS])
def test_no_growth(call):
    run(call, WARM_UP)
    gc.collect()
    references = reference_counts()
    before = allocated_bytes()
    run(call, ROUNDS)
    gc.collect()
    assert allocated_bytes() - before < GROWTH_LIMIT
    assert reference_counts() == references
