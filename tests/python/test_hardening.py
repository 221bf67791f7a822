"""Resources, threads and processes, and adversarial objects.

A long mixed workload keeps the resident size flat and failing calls keep their operands' reference
counts; threads and child processes (os.fork, multiprocessing with fork and spawn) compute what the
main thread computes; and every callable of the module meets uninitialised instances and careless
buffer exporters. The sweeps that could crash run in a fresh interpreter, so that a crash fails one
test with its output instead of ending pytest.
"""

import gc
import os
import struct
import sys
import textwrap
import threading

import pytest

import ferrowyn as fw
from checks import raises, run_script
from exporters import exporter
from test_leaks import UNDER_SANITIZER, resident_bytes

MiB = 1 << 20


# --- shared operands ---------------------------------------------------------------------------------


def spd_tridiagonal(n):
    """Dense rows of the n x n matrix tridiag(-1, 4, -1): symmetric and diagonally dominant."""
    return [[4.0 if i == j else -1.0 if abs(i - j) == 1 else 0.0 for j in range(n)] for i in range(n)]


def small_values(rows, cols, seed):
    """Exact binary fractions, so that every order of summation gives the same bits."""
    return [[((i * 7 + j * 13 + seed) % 17 - 8) / 4 for j in range(cols)] for i in range(rows)]


# --- resources: a long mixed workload ----------------------------------------------------------------

MIXED_ROUNDS = 10_000
MIXED_WARM_UP = 1_000
RSS_LIMIT = 3 * MiB

# 64 x 64 f64 results hold 32 KiB: one of them kept by each call of one operation exceeds the limit.
SIDE = 64
DENSE = fw.array(small_values(SIDE, SIDE, 1))
SPD = fw.array(spd_tridiagonal(SIDE))
VECTOR = fw.array([(i % 5 - 2) / 2 for i in range(SIDE)])
SPARSE = fw.CsrMatrix(SPD)
SPARSE_CSC = fw.CscMatrix(SPD)
ROWS_LIST = small_values(SIDE, SIDE, 3)
SINGULAR = fw.zeros((SIDE, SIDE))
BOOLS = fw.ones(SIDE * SIDE, dtype=fw.bool)
I32 = fw.arange(SIDE * SIDE).astype(fw.i32).reshape((SIDE, SIDE))
BYTES = bytes(range(256)) * 64

MIXED = [
    ("list", lambda: fw.array(ROWS_LIST)),
    ("creation", lambda: fw.zeros((SIDE, SIDE)) + fw.full((SIDE,), 2.5)),
    ("arithmetic", lambda: (DENSE * 2.5 - DENSE / 3.0) == DENSE),
    ("promotion", lambda: I32 + 1.5),
    ("comparisons", lambda: ((DENSE < 0.5) & (I32 >= 7) | ~BOOLS.reshape((SIDE, SIDE)))),
    ("integer operators", lambda: (I32 // 3, I32 % -5, I32 ** 2, I32 << 3, -I32 >> 2, abs(-I32))),
    ("in-place", lambda: DENSE.copy().__iadd__(VECTOR).__ifloordiv__(2.0).__ipow__(2)),
    ("slicing", lambda: DENSE[1:47:2, ::-1].T.copy()),
    ("setitem", lambda: DENSE.copy().__setitem__((0, 1), 7.0)),
    ("masks", lambda: (DENSE[DENSE == 0.5], DENSE.copy().__setitem__(DENSE == 0.5, 0.0))),
    ("index arrays", lambda: (DENSE[[3, 1, 3], None, ::-2], I32.copy().__setitem__(([0, 2], 1), [5, 6]))),
    ("slice assignment", lambda: DENSE.copy().__setitem__((slice(1, 47, 2), Ellipsis), VECTOR)),
    ("reductions", lambda: (DENSE.sum(), DENSE.min(0), DENSE.mean(1), I32.max())),
    ("axis sets", lambda: (DENSE.sum((0, 1)), I32.var(0, ddof=1), BOOLS.any(keepdims=True),
                           I32.argmax(1), DENSE.cumsum(), I32.prod(axis=-1, keepdims=True))),
    ("shapes", lambda: (DENSE.reshape(-1, 2).T, I32.transpose(1, 0), DENSE.expand_dims((0, 3)).squeeze(),
                        BOOLS.ravel(), I32.flatten())),
    ("export", lambda: memoryview(DENSE).cast("B").tobytes()),
    ("export released", lambda: memoryview(I32).release()),
    ("buffer import", lambda: fw.array(memoryview(BYTES).cast("q"))),
    ("products", lambda: (DENSE @ DENSE, fw.matvec(DENSE, VECTOR), fw.dot(VECTOR, VECTOR))),
    ("sparse products", lambda: (SPARSE @ VECTOR, SPARSE @ SPARSE, SPARSE @ DENSE, DENSE @ SPARSE)),
    ("sparse conversions", lambda: (SPARSE.to_csc(), SPARSE_CSC.T, SPARSE.to_dense(), SPARSE.at(2, 3))),
    ("sparse assembly", lambda: fw.CsrMatrix.from_coo(2, 2, [0, 1, 1], [1, 0, 0], [1.0, 2.0, 3.0])),
    ("cg", lambda: SPARSE.solve(VECTOR)),
    ("lu", lambda: (fw.lu(SPD), fw.solve(SPD, VECTOR), fw.inv(SPD), fw.det(SPD), fw.rank(DENSE))),
    ("qr cholesky", lambda: (fw.qr(SPD), fw.cholesky(SPD))),
    ("eig svd", lambda: (fw.eig(SPD), fw.svd(DENSE))),
    ("presentation", lambda: (repr(DENSE), DENSE.tolist(), list(I32))),
    ("math", lambda: (fw.exp(DENSE), fw.sqrt(I32), fw.floor(DENSE.T), fw.isnan(DENSE), fw.sign(I32))),
    ("fail matmul", lambda: DENSE @ I32.reshape((SIDE * 2, SIDE // 2))),
    ("fail singular", lambda: fw.solve(SINGULAR, VECTOR)),
    ("fail cholesky", lambda: fw.cholesky(-SPD)),
    ("fail ragged", lambda: fw.array([[1.0] * SIDE] * (SIDE - 1) + [[3.0]])),
    ("fail element", lambda: fw.array([1.0] * SIDE * SIDE + ["x"])),
    ("fail bool", lambda: fw.det(BOOLS.reshape((SIDE, SIDE)))),
    ("fail index", lambda: DENSE[SIDE, 0]),
    ("fail mask", lambda: DENSE[BOOLS]),
    ("fail index array", lambda: DENSE[[0, SIDE]]),
    ("fail assignment", lambda: DENSE.__setitem__(slice(2), VECTOR[:3])),
    ("fail sparse index", lambda: SPARSE.at(SIDE, 0)),
    ("fail sparse dtype", lambda: SPARSE @ I32),
    ("fail reshape", lambda: DENSE.reshape((SIDE, SIDE + 1))),
    ("fail cast in place", lambda: I32.copy().__iadd__(DENSE)),
    ("fail bitwise float", lambda: DENSE & I32),
    ("fail negative power", lambda: I32 ** -1),
    ("fail axis", lambda: DENSE.sum((0, 2))),
    ("fail empty", lambda: DENSE[:0].min(0)),
    ("fail buffer", lambda: fw.array(memoryview(BYTES).cast("c"))),
    ("fail math", lambda: fw.log([[1.0], [2.0, 3.0]])),
]
MIXED_ERRORS = (TypeError, ValueError, IndexError, RuntimeError, BufferError)


def run_mixed(rounds):
    for i in range(rounds):
        try:
            MIXED[i % len(MIXED)][1]()
        except MIXED_ERRORS:
            pass


def test_every_mixed_operation_runs():
    failing = [name for name, call in MIXED if name.startswith("fail")]
    for name, call in MIXED:
        if name in failing:
            with pytest.raises(MIXED_ERRORS):
                call()
        else:
            call()


def test_mixed_workload_keeps_resident_memory_flat():
    reused = (DENSE, SPD, VECTOR, SPARSE, SPARSE_CSC, ROWS_LIST, SINGULAR, BOOLS, I32, BYTES)
    run_mixed(MIXED_WARM_UP)
    gc.collect()
    references = [sys.getrefcount(x) for x in reused]
    before = resident_bytes()
    run_mixed(MIXED_ROUNDS)
    gc.collect()
    assert UNDER_SANITIZER or resident_bytes() - before < RSS_LIMIT
    assert [sys.getrefcount(x) for x in reused] == references
    assert DENSE.tolist() == small_values(SIDE, SIDE, 1)
    assert SPARSE.to_dense().tolist() == spd_tridiagonal(SIDE)


# --- adversarial sweeps, run in a fresh interpreter ---------------------------------------------------

# Calls every module function and every member of the three classes (methods, operators and property
# getters) with up to three arguments: each argument position in turn takes every entry of a pool of
# uninitialised instances and wrong values, while the other positions take valid operands. A call may
# raise; when it does, no argument may have gained or lost a reference.
SWEEP_SCRIPT = r"""
import itertools, operator, sys, warnings
warnings.simplefilter("ignore")  # nanobind warns about each uninitialised `self`
import ferrowyn as fw
m = fw._ferrowyn_nb
A, R, C, D, V = m.Array, m.CsrMatrix, m.CscMatrix, m.DType, m.Device
import ferrowyn.array_api as xp

class SubArray(A):
    pass

class Number:  # converts as a number would, but every conversion raises
    def __index__(self):
        raise ZeroDivisionError
    def __float__(self):
        raise ZeroDivisionError

def pool():
    good = fw.array([[4.0, 1.0], [1.0, 3.0]])
    return [A.__new__(A), R.__new__(R), C.__new__(C), D.__new__(D), SubArray.__new__(SubArray),
            R(good), C(good), fw.ones(2, dtype=fw.bool), fw.array([1, 2], dtype=fw.i32),
            [[1.0, "x"]], -1, 2**70, 2.5, None, fw.f32, Number(), [Number()], fw.zeros((2, 0)),
            fw.array(1.5), memoryview(bytes(16))[::2]]

def fillers():
    return [fw.array([[4.0, 1.0], [1.0, 3.0]]), fw.array([1.0, 2.0]), 1]

SIZE, FILLERS = len(pool()), len(fillers())
callables = [(n, getattr(m, n)) for n in dir(m)
             if not n.startswith("_") and callable(getattr(m, n)) and not isinstance(getattr(m, n), type)]
for cls in (A, R, C, D, V):
    for k, v in vars(cls).items():
        if k in ("__new__", "__doc__", "__module__"):
            continue
        if isinstance(v, property):
            callables.append((cls.__name__ + "." + k, v.fget))
        elif callable(getattr(cls, k)):
            callables.append((cls.__name__ + "." + k, getattr(cls, k)))
operators = [operator.add, operator.sub, operator.mul, operator.truediv, operator.matmul,
             operator.eq, operator.ne, operator.lt, operator.getitem, operator.iadd,
             operator.imatmul, operator.contains, operator.pow, operator.floordiv, operator.mod,
             operator.and_, operator.lshift, operator.rshift, operator.ge, operator.ixor,
             operator.itruediv, operator.ipow, operator.irshift, divmod]
unary = [operator.neg, operator.pos, operator.invert, bool, len, iter, int, float, repr, str, hash, list, abs, memoryview,
         lambda x: x[0], lambda x: x[0, 0], lambda x: x.__setitem__(0, 1.0),
         lambda x: x.__setitem__((0, 0), x), lambda x: x.__array_ufunc__(None, "__call__"),
         lambda x: x[x == x], lambda x: x[[0, -1], None], lambda x: x.__setitem__(x == x, x),
         lambda x: x.__setitem__((Ellipsis, [0]), [x]),
         lambda x: memoryview(x).cast("B"), lambda x: __import__("copy").copy(x),
         lambda x: __import__("pickle").dumps(x), lambda x: A.__init__(x),
         lambda x: __import__("pickle").dumps(x, protocol=5, buffer_callback=list().append),
         lambda x: __import__("copy").deepcopy(x), lambda x: x.__dlpack__(max_version=(1, 0)),
         lambda x: m._rebuild("f64", (1,), x), lambda x: m._rebuild("f64", x, bytes(8)),
         lambda x: m._rebuild(x, (1,), bytes(8)),
         lambda x: R.__init__(x, [[1.0]]), lambda x: C.__init__(x, [[1.0]])]
callables += [("xp." + n, getattr(xp, n)) for n in xp.__all__ if callable(getattr(xp, n))
              and not isinstance(getattr(xp, n), (type, D))]
callables += [("op." + f.__name__, f) for f in operators]
callables += [("unary%d" % i, f) for i, f in enumerate(unary)]
import ferrowyn.array_api as xp  # its data-type, element-wise and linear algebra functions
callables += [("xp." + n, getattr(xp, n)) for n in xp._data_types.__all__ + xp._elementwise.__all__
              if not isinstance(getattr(xp, n), D)]
callables += [("xp.linalg." + n, getattr(xp.linalg, n)) for n in xp.linalg.__all__]

def calls():
    for arity in range(4):
        for position in range(arity):
            for pick in range(SIZE):
                for rest in itertools.product(range(FILLERS), repeat=arity - 1):
                    yield position, pick, rest
    yield from ((None, pick, ()) for pick in range(SIZE))  # as the dtype keyword

made = changed = 0
for name, f in callables:
    for position, pick, rest in calls():
        odd, valid = pool(), fillers()
        args = [valid[i] for i in rest]
        kwargs = {}
        if position is None:
            args, kwargs = [2], {"dtype": odd[pick]}
        else:
            args.insert(position, odd[pick])
        # None's count moves with every object that dies anywhere: it is not watched
        watched = [x for x in args + list(kwargs.values()) if x is not None]
        counts = [sys.getrefcount(x) for x in watched]
        made += 1
        try:
            f(*args, **kwargs)
            continue
        except Exception:
            pass  # counted once the exception, and the frames it holds, are gone
        after = [sys.getrefcount(x) for x in watched]
        if after != counts:
            changed += 1
            print("references changed:", name, position, pick, rest, counts, after)

# Entries with more than three parameters: each position takes every pool entry, the others valid.
for f in (R.from_coo, C.from_coo):
    for position in range(6):
        for pick in range(SIZE):
            args = [2, 2, [0, 1], [1, 0], [1.0, 2.0], True]
            args[position] = pool()[pick]
            watched = [x for x in args if x is not None]
            counts = [sys.getrefcount(x) for x in watched]
            made += 1
            try:
                f(*args)
                continue
            except Exception:
                pass
            if [sys.getrefcount(x) for x in watched] != counts:
                changed += 1
                print("references changed: from_coo", position, pick)
# Keyword arguments of reductions, array API members and the sorting and joining functions: each
# keyword takes every pool entry while the operand is a valid array.
def method(name, keywords, *args):
    return name, keywords, lambda target, kw: getattr(target, name)(*args, **kw)

def function(f, keywords, operand=lambda target: target):
    return f.__name__, keywords, lambda target, kw: f(operand(target), **kw)

reducing = ("axis", "dtype", "out", "ddof", "keepdims")
ordering = ("axis", "descending", "stable")
keyword_calls = [method(name, reducing)
                 for name in ("sum", "prod", "min", "max", "mean", "std", "var", "any", "all",
                              "argmin", "argmax", "cumsum", "cumprod", "squeeze", "expand_dims")]
keyword_calls += [method("to_device", ("stream",), "cpu"),
                  method("__array_namespace__", ("api_version",)),
                  function(m.sort, ordering), function(m.argsort, ordering),
                  function(m.unique, ("return_index", "return_inverse", "return_counts")),
                  function(m.concat, ("axis",), lambda t: [t, t]),
                  function(m.stack, ("axis",), lambda t: [t, t])]
for name, keywords, f in keyword_calls:
    for keyword in keywords:
        for pick in range(SIZE):
            target, value = fillers()[0], pool()[pick]
            watched = [x for x in (target, value) if x is not None]
            counts = [sys.getrefcount(x) for x in watched]
            made += 1
            try:
                f(target, {keyword: value})
                continue
            except Exception:
                pass
            if [sys.getrefcount(x) for x in watched] != counts:
                changed += 1
                print("references changed:", name, keyword, pick)
print("calls", made, "changed", changed)
"""


def test_sweep_of_uninitialised_objects_and_wrong_arguments(tmp_path):
    result = run_script(SWEEP_SCRIPT, tmp_path)
    assert result.returncode == 0, result.stderr[-4000:]
    assert result.stdout.endswith(" changed 0\n"), result.stdout[-4000:]


# Buffer views as a careless exporter may describe them: lengths that disagree with the shape, item
# sizes that disagree with the format, negative and enormous extents, zero and negative strides,
# formats no decoder reads. Each goes to every entry that converts a buffer, with and without a dtype.
EXPORTER_SCRIPT = r"""
import struct, sys
import ferrowyn as fw
from exporters import exporter
D8 = struct.pack("d", 1.5)
D32 = struct.pack("4d", 1.5, 2.5, -3.0, 4.0)
cases = [
    (D8, "d", 8, (1000,), None), (D8, "d", 8, (2**40,), None), (D8, "d", 8, (2**32, 2**32), None),
    (D8, "d", 8, (2**62, 4), None), (D8, "d", 8, (-1,), None), (D8, "d", 8, (-1, -1), None),
    (D8, "d", 4, (2,), None), (D8, "d", 16, (1,), None), (D8, "d", 0, (1,), None),
    (D8, "d", -8, (1,), None), (D8, "i", 8, (2,), None), (D8, "f", 8, (2,), None),
    (D8, "?", 8, (1,), None), (D8, "?", 1, (9,), None), (D8, "e", 2, (5,), None),
    (D8, "d", 8, (), None), (b"", "d", 8, (), None), (b"", "d", 8, (0,), None),
    (b"", "d", 8, (0, 5), None), (D8, "d", 8, (1,), (0,)), (D32, "d", 8, (4,), (0,)),
    (D32, "d", 8, (4,), (-8,)), (D32, "d", 8, (2, 2), (8, 16)), (D32, "d", 8, (2, 2), (16, 8)),
    (D32, "d", 8, (4,), (16,)), (D8, "", 8, (1,), None), (D8, "<d", 8, (1,), None),
    (D8, "2d", 8, (1,), None), (D8, "x", 1, (8,), None), (D8, "q", 8, (1000,), None),
    (D8, "Zd", 16, (1,), None), (D8, "T{d}", 8, (1,), None), (D8, "g", 16, (1,), None),
    (D8, "P", 8, (1,), None), (D8, "8s", 8, (1,), None), (D8, "d", 8, (1,) * 64, None),
    (D8, "d", 8, (1,) * 65, None), (D32, "d", 8, (2, 2), (16, 8), ),
]
csr = fw.CsrMatrix([[2.0, 0.0], [0.0, 2.0]])
entries = [
    lambda s, dt: fw.array(s, dtype=dt), lambda s, dt: fw.asarray(s, dtype=dt),
    lambda s, dt: fw.CsrMatrix(s, dtype=dt), lambda s, dt: fw.CscMatrix(s, dtype=dt),
    lambda s, dt: fw.cg_solve(csr, s), lambda s, dt: csr @ s, lambda s, dt: s @ csr,
    lambda s, dt: fw.matmul(s, s), lambda s, dt: fw.dot(s, s), lambda s, dt: fw.solve(s, s),
    lambda s, dt: fw.CsrMatrix.from_coo(2, 2, s, [0, 1], [1.0, 2.0]),
    lambda s, dt: fw.CscMatrix.from_coo(2, 2, [0, 1], s, [1.0, 2.0]),
]
outcomes = 0
for data, fmt, itemsize, shape, strides in cases:
    for dt in (None, fw.f32, fw.f64, fw.i32, fw.i64, fw.bool):
        for entry in entries:
            source = exporter(data, fmt, itemsize, shape, strides)
            before = sys.getrefcount(source)
            try:
                entry(source, dt)
            except Exception:
                pass
            assert sys.getrefcount(source) == before, (fmt, itemsize, shape, strides)
            outcomes += 1
print("outcomes", outcomes)
"""


def test_sweep_of_careless_exporters(tmp_path):
    tests_dir = os.path.dirname(os.path.abspath(__file__))
    script = "import sys\nsys.path.insert(0, %r)\n" % tests_dir + EXPORTER_SCRIPT
    result = run_script(script, tmp_path)
    assert result.returncode == 0, result.stderr[-4000:]
    assert result.stdout.startswith("outcomes "), result.stdout


@pytest.mark.parametrize(
    "data, fmt, itemsize, shape, strides, error, message",
    [
        # the view claims more elements than its length holds
        (struct.pack("d", 1.5), "d", 8, (1000,), None, RuntimeError, "buffer size mismatch"),
        (struct.pack("d", 1.5), "q", 8, (2, 3), None, RuntimeError, "buffer size mismatch"),
        # strides that step outside the data
        (struct.pack("4d", 1, 2, 3, 4), "d", 8, (4,), (16,), BufferError, "buffer is not C-contiguous"),
        (struct.pack("d", 1.5), "d", 8, (-1,), None, ValueError, "Array: shape too large"),
        (struct.pack("d", 1.5), "d", 8, (2**32, 2**32), None, ValueError, "Array: shape too large"),
    ],
)
def test_exporters_describing_memory_they_do_not_have_are_refused(data, fmt, itemsize, shape,
                                                                   strides, error, message):
    raises(error, message, fw.array, exporter(data, fmt, itemsize, shape, strides))


# --- memoryview casts and views ------------------------------------------------------------------------


@pytest.mark.parametrize(
    "make, dtype, values",
    [
        (lambda: memoryview(struct.pack("2d", 1.5, -2.0)).cast("B").cast("d"), None, [1.5, -2.0]),
        (lambda: memoryview(struct.pack("4i", 1, 2, 3, 4)).cast("B").cast("i", (2, 2)), None, [[1, 2], [3, 4]]),
        (lambda: memoryview(struct.pack("2d", 1.5, -2.0)).cast("q"), fw.f64, [4609434218613702656.0, -4611686018427387904.0]),
        (lambda: memoryview(bytes([0, 1, 2, 255])).cast("?"), None, [False, True, True, True]),
        (lambda: memoryview(fw.array([[1.5, 2.5]])).cast("B").cast("f"), None, [0.0, 1.9375, 0.0, 2.0625]),
        (lambda: memoryview(fw.arange(6)).cast("B").cast("i", (3, 4)), fw.i64,
         [[0, 0, 1, 0], [2, 0, 3, 0], [4, 0, 5, 0]]),
    ],
)
def test_memoryview_casts_are_read_as_described(make, dtype, values):
    assert fw.array(make(), dtype=dtype).tolist() == values


@pytest.mark.parametrize(
    "make, shape, values",
    [
        (lambda: memoryview(struct.pack("d", 1.5)).cast("d", ()), (), 1.5),
        (lambda: memoryview(b"").cast("d"), (0,), []),
        (lambda: memoryview(bytes(8))[4:4], (0,), []),
        (lambda: memoryview(fw.arange(8.0))[::2], (4,), [0.0, 2.0, 4.0, 6.0]),
        (lambda: memoryview(fw.arange(8.0))[::-3], (3,), [7.0, 4.0, 1.0]),
        (lambda: memoryview(fw.arange(6.0).reshape((2, 3)))[::-1], (2, 3),
         [[3.0, 4.0, 5.0], [0.0, 1.0, 2.0]]),
    ],
)
def test_unusual_memoryviews_are_copied_in_row_major_order(make, shape, values):
    view = make()
    a = fw.array(view)
    assert (a.shape, a.tolist()) == (shape, values)


def test_memoryview_of_an_unreadable_format_is_refused():
    view = memoryview(bytes(16)).cast("c")
    raises(TypeError, "unsupported buffer format", fw.array, view)
    raises(TypeError, "unsupported buffer format", fw.CsrMatrix, view)


def test_view_released_while_the_array_lives():
    a = fw.arange(6.0).reshape((2, 3))
    view = memoryview(a)
    copy = fw.array(view)
    view.release()
    raises(ValueError, "operation forbidden on released memoryview object", fw.array, view)
    a[0, 0] = 9.0
    assert copy.tolist() == [[0.0, 1.0, 2.0], [3.0, 4.0, 5.0]]
    assert a.tolist() == [[9.0, 1.0, 2.0], [3.0, 4.0, 5.0]]
    with memoryview(a) as again:
        assert again.tolist() == a.tolist()
    assert sys.getrefcount(a) == 2


def test_array_held_only_by_views_survives():
    a = fw.arange(1000)
    address = id(a)
    whole = memoryview(a)
    part = whole.cast("B")[8 * 500:8 * 504].cast("q")
    matrix = memoryview(a).cast("B").cast("q", (10, 100))
    del a, whole
    gc.collect()
    [x for x in range(100_000)]  # churn the allocator over any freed storage
    assert part.tolist() == [500, 501, 502, 503]
    assert fw.array(matrix)[9, 99] == 999
    matrix.release()
    gc.collect()
    assert fw.array(part).tolist() == [500, 501, 502, 503]
    assert part.obj is not None and id(part.obj) == address


# --- threads and processes -----------------------------------------------------------------------------

# Large enough for the pool: reductions from 100,000 elements, products from 2^25 multiply-adds.
POOL_VECTOR = 200_003
POOL_MATRIX = 330
CG_SIZE = 500


def test_threads_running_reductions_products_and_solves_together():
    a = fw.array(small_values(POOL_MATRIX, POOL_MATRIX, 5))
    b = fw.array(small_values(POOL_MATRIX, POOL_MATRIX, 11))
    v = fw.arange(float(POOL_VECTOR)) / 7.0
    s = fw.CsrMatrix(spd_tridiagonal(CG_SIZE))
    rhs = fw.arange(float(CG_SIZE))
    dense = fw.array(spd_tridiagonal(40))
    jobs = {
        "matmul": lambda: (a @ b).tolist(),
        "sum": lambda: (v.sum(), v.min(), v.max(), v.mean()),
        "axis": lambda: a.sum(0).tolist(),
        "cg": lambda: fw.cg_solve(s, rhs).tolist(),
        "csc solve": lambda: s.to_csc().solve(rhs).tolist(),
        "sparse product": lambda: (s @ s).to_dense().tolist(),
        "solve": lambda: fw.solve(dense, fw.ones(40)).tolist(),
    }
    expected = {name: job() for name, job in jobs.items()}
    errors = []
    barrier = threading.Barrier(4)

    def work(k):
        barrier.wait()
        names = list(jobs)
        for i in range(2 * len(names)):
            name = names[(k + i) % len(names)]
            if jobs[name]() != expected[name]:
                errors.append(name)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []


# The child's work, importable by a spawned interpreter from the working folder.
CHILD_MODULE = """
import ferrowyn as fw

def values(rows, cols, seed):
    return [[((i * 7 + j * 13 + seed) % 17 - 8) / 4 for j in range(cols)] for i in range(rows)]

def work():
    a = fw.array(values(330, 330, 5))
    b = fw.array(values(330, 330, 11))
    big = fw.arange(1_000_000)
    return ((a @ b).sum(), (a @ b)[17, 250], big.sum(), fw.ones(300_000, dtype=fw.f32).sum())

def report(queue):
    queue.put(work())
"""


def test_child_processes_compute_with_the_pool_of_their_parent(tmp_path):
    (tmp_path / "hardening_child.py").write_text(CHILD_MODULE)
    script = """
        import multiprocessing, os, warnings
        import hardening_child
        expected = hardening_child.work()  # the pool exists from here on
        assert expected[2] == 499999500000 and expected[3] == 300000.0
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)  # fork of a threaded process
            pid = os.fork()
            if pid == 0:
                os._exit(0 if hardening_child.work() == expected else 3)
            _, status = os.waitpid(pid, 0)
            assert os.waitstatus_to_exitcode(status) == 0, status
            for method in ("fork", "spawn"):
                context = multiprocessing.get_context(method)
                queue = context.Queue()
                child = context.Process(target=hardening_child.report, args=(queue,))
                child.start()
                got = queue.get(timeout=300)
                child.join(300)
                assert child.exitcode == 0 and got == expected, (method, got, expected)
        print("done")
    """
    result = run_script(script, tmp_path)
    assert (result.returncode, result.stdout) == (0, "done\n"), result.stderr[-4000:]


@pytest.mark.parametrize(
    "body",
    [
        # the pool made by a reduction and used by a product, alive at exit
        """
        a = fw.ones(500_000)
        assert a.sum() == 500_000.0
        m = fw.ones((330, 330))
        assert (m @ m)[0, 0] == 330.0
        """,
        # exit from sys.exit while the pool's workers are idle
        """
        import sys
        fw.ones(200_000).mean()
        print("done")
        sys.exit(0)
        """,
    ],
    ids=["pool alive", "sys.exit"],
)
def test_interpreter_exits_cleanly_with_the_pool(body, tmp_path):
    script = "import ferrowyn as fw\n" + textwrap.dedent(body) + "\nprint('done')\n"
    result = run_script(script, tmp_path)
    assert result.returncode == 0, result.stderr[-4000:]
    assert result.stdout.startswith("done\n") and result.stderr == ""
