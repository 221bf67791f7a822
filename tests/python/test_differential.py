"""Differential property tests: random shapes, dtypes and values against NumPy and SciPy.

Where the library's rules differ from NumPy's (float to integer conversion, integer wrap-around,
the order of float sums, sparse assembly of repeated positions), the oracle below encodes the
library's own rule and NumPy supplies only the element-wise arithmetic. Example counts are
bounded and derandomised, so a run is short and every CI run draws the same cases.
"""

import math
import struct

import pytest

np = pytest.importorskip("numpy", reason="the differential tests use NumPy as their oracle")
hypothesis = pytest.importorskip("hypothesis", reason="the differential tests need Hypothesis")
from hypothesis import HealthCheck, Phase, given, settings  # noqa: E402
from hypothesis import strategies as st  # noqa: E402
from hypothesis.extra import numpy as hnp  # noqa: E402

import ferrowyn as fw  # noqa: E402
from exporters import exporter  # noqa: E402

DIFFERENTIAL = settings(
    max_examples=60,
    deadline=None,
    derandomize=True,
    database=None,
    # Shrinking a failure can take minutes; the unshrunk example is reported instead.
    phases=[Phase.explicit, Phase.generate],
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large],
)

DTYPES = ["bool", "i32", "i64", "f32", "f64"]
NUMERIC = ["i32", "i64", "f32", "f64"]
NP_TYPES = {"bool": np.bool_, "i32": np.int32, "i64": np.int64, "f32": np.float32, "f64": np.float64}
RANK = {"bool": 0, "i32": 1, "i64": 2, "f32": 3, "f64": 4}
INT_BITS = {"i32": 32, "i64": 64}

shapes = st.lists(st.integers(1, 6), min_size=1, max_size=4).map(tuple)
dtypes = st.sampled_from(DTYPES)


def is_float(name):
    return name in ("f32", "f64")


def elements(name):
    """Every value of the type, NaN, infinities and signed zeros included."""
    if name == "bool":
        return st.booleans()
    if name in INT_BITS:
        bits = INT_BITS[name]
        return st.integers(-(2 ** (bits - 1)), 2 ** (bits - 1) - 1)
    return st.floats(width=32 if name == "f32" else 64)


def np_arrays(name, shape):
    return hnp.arrays(NP_TYPES[name], shape, elements=elements(name))


@st.composite
def typed_arrays(draw, names=DTYPES, shape=None):
    name = draw(st.sampled_from(names))
    return name, draw(np_arrays(name, shape if shape is not None else draw(shapes)))


def to_fw(x, name):
    """The ferrowyn array of NumPy array x, built from nested lists of Python scalars."""
    return fw.array(x.tolist(), dtype=getattr(fw, name))


def to_np(a):
    """Copy of a ferrowyn array through its buffer export."""
    return np.array(memoryview(a))


def assert_same(got, expected):
    """Equal dtype, shape and bits; any NaN matches any NaN."""
    got = to_np(got) if not isinstance(got, np.ndarray) else got
    assert got.dtype == expected.dtype and got.shape == expected.shape
    if expected.dtype.kind == "f":
        nan = np.isnan(expected)
        assert np.array_equal(np.isnan(got), nan)
        uint = np.uint32 if expected.dtype == np.float32 else np.uint64
        assert np.array_equal(got[~nan].view(uint), expected[~nan].view(uint))
    else:
        assert np.array_equal(got, expected)


def same_scalar(got, expected):
    """Python scalars equal in value and type, zeros in sign, NaN to NaN."""
    assert type(got) is type(expected)
    if isinstance(expected, float):
        if math.isnan(expected):
            assert math.isnan(got)
        else:
            assert got == expected and math.copysign(1, got) == math.copysign(1, expected)
    else:
        assert got == expected


def raises(exc_type, message, call, *args):
    with pytest.raises(exc_type) as exc:
        call(*args)
    if message is not None:
        assert str(exc.value) == message


def convert(x, dst):
    """x (NumPy array of any of the five types) converted by the library's element rule."""
    with np.errstate(all="ignore"):
        if dst == "bool":
            nonzero = x != 0
            return nonzero | np.isnan(x) if x.dtype.kind == "f" else nonzero
        if dst in INT_BITS and x.dtype.kind == "f":
            # Truncation toward zero; NaN and values outside the range give the most negative value.
            bits = INT_BITS[dst]
            low = -(2.0 ** (bits - 1))
            t = np.trunc(x.astype(np.float64))
            valid = np.isfinite(t) & (t >= low) & (t < -low)
            out = np.where(valid, t, 0).astype(np.int64)
            out[~valid] = int(low)
            return out.astype(NP_TYPES[dst])
        return x.astype(NP_TYPES[dst])


# ---------------------------------------------------------------------------------------------
# Construction from nested lists
# ---------------------------------------------------------------------------------------------

leaves = st.one_of(st.booleans(), st.integers(-(2**63), 2**63 - 1), st.floats())


def int_error(value, name):
    """The (exception, message) of an int that the integer type `name` cannot hold, else None."""
    bits = INT_BITS[name]
    if -(2 ** (bits - 1)) <= value < 2 ** (bits - 1):
        return None
    return OverflowError, f"{value} out of range for {name}"


def leaf_value(leaf, target):
    """The expected element, or the (exception, message) its conversion raises."""
    if target == "bool":
        return leaf if isinstance(leaf, bool) else (RuntimeError, None)
    if target in INT_BITS:
        if isinstance(leaf, float):
            if math.isnan(leaf) or (math.isfinite(leaf) and leaf != math.trunc(leaf)):
                return TypeError, "cannot convert non-integral float to integer dtype"
            bits = INT_BITS[target]
            if not math.isfinite(leaf) or not -(2 ** (bits - 1)) <= leaf < 2 ** (bits - 1):
                return OverflowError, "float out of range for integer dtype"
            return int(leaf)
        return int_error(int(leaf), target) or int(leaf)
    return float(leaf)  # f64, and f32 through the double


@DIFFERENTIAL
@given(st.data(), shapes, st.sampled_from([None] + DTYPES))
def test_construction_from_lists(data, shape, requested):
    flat = data.draw(st.lists(leaves, min_size=math.prod(shape), max_size=math.prod(shape)))
    nested = np.array(flat, dtype=object).reshape(shape).tolist()
    if requested is None:
        target = "f64" if any(type(v) is float for v in flat) else (
            "i64" if any(type(v) is int for v in flat) else "bool")
    else:
        target = requested
    expected = [leaf_value(v, target) for v in flat]
    first_error = next((e for e in expected if isinstance(e, tuple)), None)
    dtype = requested and getattr(fw, requested)
    if first_error is not None:
        raises(*first_error, fw.array, nested, dtype)
        return
    a = fw.array(nested, dtype=dtype)
    assert a.dtype is getattr(fw, target) and a.shape == shape
    want = np.array(expected, dtype=object)
    with np.errstate(all="ignore"):
        want = want.astype(np.float64).astype(np.float32) if target == "f32" else want.astype(NP_TYPES[target])
    assert_same(to_np(a), want.reshape(shape))


# ---------------------------------------------------------------------------------------------
# Construction from buffers
# ---------------------------------------------------------------------------------------------

# Every single-character format that memoryview can produce: its NumPy type for decoding and
# the element type the library infers from it.
FORMATS = {
    "b": (np.int8, "i32"), "B": (np.uint8, "i32"), "h": (np.int16, "i32"), "H": (np.uint16, "i32"),
    "i": (np.int32, "i32"), "I": (np.uint32, "i64"), "l": (np.int64, "i64"), "L": (np.uint64, "i64"),
    "q": (np.int64, "i64"), "Q": (np.uint64, "i64"), "n": (np.int64, "i64"), "N": (np.uint64, "i64"),
    "e": (np.float16, "f32"), "f": (np.float32, "f32"), "d": (np.float64, "f64"), "?": (np.uint8, "bool"),
}
UNSUPPORTED = "unsupported buffer format"


def decoded(raw, fmt, order="="):
    source = np.frombuffer(raw, dtype=np.dtype(FORMATS[fmt][0]).newbyteorder(order))
    return source != 0 if fmt == "?" else source


@DIFFERENTIAL
@given(st.data(), st.sampled_from(sorted(FORMATS)), shapes, st.sampled_from([None] + DTYPES))
def test_construction_from_buffers(data, fmt, shape, requested):
    itemsize = struct.calcsize(fmt)
    raw = data.draw(st.binary(min_size=itemsize * math.prod(shape), max_size=itemsize * math.prod(shape)))
    target = requested or FORMATS[fmt][1]
    expected = convert(decoded(raw, fmt), target).reshape(shape)
    dtype = requested and getattr(fw, requested)
    # memoryview cannot cast to half floats.
    source = exporter(raw, fmt, itemsize, shape) if fmt == "e" else memoryview(raw).cast(fmt, shape)
    a = fw.array(source, dtype=dtype)
    assert a.dtype is getattr(fw, target)
    assert_same(a, expected)
    # Prefixed formats: the host's own order is read as is, the big-endian order byte-swapped.
    swapped = convert(decoded(raw, fmt, ">"), target).reshape(shape)
    for prefix in "@=<>!":
        source = exporter(raw, prefix + fmt, itemsize, shape)
        assert_same(fw.array(source, dtype=dtype), swapped if prefix in ">!" else expected)


@DIFFERENTIAL
@given(typed_arrays(), st.sampled_from([None] + DTYPES), st.booleans())
def test_construction_from_numpy_buffers(named, requested, swapped):
    name, x = named
    dtype = requested and getattr(fw, requested)
    source = x.astype(x.dtype.newbyteorder()) if swapped else x
    a = fw.array(source, dtype=dtype)
    assert_same(a, convert(x, requested or name))
    for view in (source[..., ::2], source[::-1], source.T):
        assert_same(fw.array(view, dtype=dtype), convert(np.ascontiguousarray(view), requested or name))


# ---------------------------------------------------------------------------------------------
# astype
# ---------------------------------------------------------------------------------------------


@DIFFERENTIAL
@given(typed_arrays(), dtypes)
def test_astype_all_pairs(named, target):
    name, x = named
    a = to_fw(x, name)
    assert_same(a.astype(getattr(fw, target)), convert(x, target))
    assert_same(a, x)  # the receiver is unchanged


# ---------------------------------------------------------------------------------------------
# Element-wise operators
# ---------------------------------------------------------------------------------------------

OPS = {
    "add": (lambda p, q: p + q, np.add),
    "sub": (lambda p, q: p - q, np.subtract),
    "mul": (lambda p, q: p * q, np.multiply),
    "div": (lambda p, q: p / q, np.true_divide),
    "eq": (lambda p, q: p == q, np.equal),
    "ne": (lambda p, q: p != q, np.not_equal),
}


def promote(left, right, op):
    if op == "div":
        return "f32" if left == right == "f32" else "f64"
    if max(RANK[left], RANK[right]) > 2:
        return "f64" if "f64" in (left, right) or "i64" in (left, right) else "f32"
    return "i64" if "i64" in (left, right) else "i32"


@st.composite
def operands(draw, shape):
    """An array, or (a quarter of the time) a Python scalar with the type it enters as."""
    if draw(st.integers(0, 3)) == 0:
        name, value = draw(st.sampled_from([
            ("i32", st.booleans()), ("i64", elements("i64")), ("f64", elements("f64"))]))
        v = draw(value)
        return v, name, np.array([v], dtype=NP_TYPES[name])
    name = draw(dtypes)
    x = draw(np_arrays(name, shape))
    return to_fw(x, name), name, x


@st.composite
def shape_pairs(draw):
    if draw(st.booleans()):
        return draw(shapes), draw(shapes)  # often incompatible
    pair = draw(hnp.mutually_broadcastable_shapes(num_shapes=2, min_dims=1, max_dims=4, min_side=1, max_side=6))
    return pair.input_shapes


@DIFFERENTIAL
@given(st.data(), shape_pairs(), st.sampled_from(sorted(OPS)))
def test_broadcasting_operators(data, shape_pair, op):
    left, lname, x = data.draw(operands(shape_pair[0]))
    right, rname, y = data.draw(operands(shape_pair[1]))
    if not isinstance(left, fw.Array) and not isinstance(right, fw.Array):
        left = fw.array([left], dtype=getattr(fw, lname))
    python_op, np_op = OPS[op]
    try:
        np.broadcast_shapes(x.shape, y.shape)
    except ValueError:
        raises(ValueError, "broadcast: incompatible shapes", python_op, left, right)
        return
    target = promote(lname, rname, op)
    with np.errstate(all="ignore"):
        expected = np_op(convert(x, target), convert(y, target))
    assert_same(python_op(left, right), expected)


@DIFFERENTIAL
@given(typed_arrays())
def test_negation(named):
    name, x = named
    target = "i32" if name == "bool" else name
    with np.errstate(all="ignore"):
        expected = convert(x, target) * NP_TYPES[target](-1)
    got = to_np(-to_fw(x, name))
    if is_float(name):
        # Multiplying a NaN by -1 may keep its sign bit: compare NaN as NaN.
        assert_same(got, expected)
    else:
        assert_same(got, expected)


# ---------------------------------------------------------------------------------------------
# Reductions
# ---------------------------------------------------------------------------------------------


def fold_sum(x, axis, t):
    """Sum in type t, from zero, in ascending index order along the axis."""
    zero = np.zeros_like(np.take(x, [0], axis=axis), dtype=t)
    with np.errstate(all="ignore"):
        return np.add.accumulate(np.concatenate([zero, x.astype(t)], axis=axis), axis=axis, dtype=t).take(-1, axis=axis)


def fold_minmax(x, axis, is_min):
    """The running value is replaced only by a strictly smaller (larger) element."""
    r = np.take(x, 0, axis=axis)
    for i in range(1, x.shape[axis]):
        v = np.take(x, i, axis=axis)
        r = np.where(v < r if is_min else r < v, v, r)
    return r


def as_python(v, name):
    return bool(v) if name == "bool" else (int(v) if name in INT_BITS else float(v))


@DIFFERENTIAL
@given(typed_arrays())
def test_whole_array_reductions(named):
    name, x = named
    a = to_fw(x, name)
    flat = x.ravel()
    if name == "bool":
        count = int(flat.sum())
        assert (a.sum(), a.min(), a.max()) == (count, bool(flat.all()), bool(flat.any()))
        same_scalar(a.mean(), count / flat.size)
        return
    total = fold_sum(flat, 0, NP_TYPES[name])
    same_scalar(a.sum(), as_python(total, name))
    same_scalar(a.min(), as_python(fold_minmax(flat, 0, True), name))
    same_scalar(a.max(), as_python(fold_minmax(flat, 0, False), name))
    same_scalar(a.mean(), float(total) / flat.size)


@settings(DIFFERENTIAL, max_examples=6)
@given(st.sampled_from(NUMERIC), st.integers(100_000, 130_000), st.integers(0, 2**32 - 1))
def test_parallel_whole_array_reductions(name, size, seed):
    # From 100,000 elements the array is cut into one chunk per pool worker; the chunk results
    # are combined in chunk order.
    rng = np.random.default_rng(seed)
    if name in INT_BITS:
        info = np.iinfo(NP_TYPES[name])
        x = rng.integers(info.min, info.max, size, dtype=NP_TYPES[name], endpoint=True)
    else:
        x = rng.standard_normal(size).astype(NP_TYPES[name]) * 1e3
    a = fw.array(x)
    workers = fw.get_num_threads()
    chunk = -(-size // workers)
    chunks = [x[begin:begin + chunk] for begin in range(0, size, chunk)]
    t = NP_TYPES[name]
    total = fold_sum(np.array([fold_sum(part, 0, t) for part in chunks], dtype=t), 0, t)
    same_scalar(a.sum(), as_python(total, name))
    same_scalar(a.mean(), float(total) / size)
    # No NaN and no signed zeros here, so the plain minimum and maximum are the folds.
    lowest = min(part.min() for part in chunks)
    highest = max(part.max() for part in chunks)
    same_scalar(a.min(), as_python(lowest, name))
    same_scalar(a.max(), as_python(highest, name))


@DIFFERENTIAL
@given(typed_arrays(), st.integers(-5, 4))
def test_axis_reductions(named, axis):
    name, x = named
    a = to_fw(x, name)
    if not -x.ndim <= axis < x.ndim:
        for method in (a.sum, a.min, a.max, a.mean):
            raises(ValueError, f"axis {axis} is out of bounds for array of dimension {x.ndim}",
                   method, axis)
        return
    axis %= x.ndim
    t = NP_TYPES[name]
    shape = x.shape[:axis] + x.shape[axis + 1:] or (1,)
    if name == "bool":
        total, sum_type = x.sum(axis=axis, dtype=np.int64), np.int64  # the count of true elements
    else:
        total, sum_type = fold_sum(x, axis, t), t
    assert_same(a.sum(axis), np.asarray(total, dtype=sum_type).reshape(shape))
    assert_same(a.min(axis), np.asarray(fold_minmax(x, axis, True), dtype=t).reshape(shape))
    assert_same(a.max(axis), np.asarray(fold_minmax(x, axis, False), dtype=t).reshape(shape))
    with np.errstate(all="ignore"):
        mean = np.asarray(total, dtype=np.float64) / np.float64(x.shape[axis])
    assert_same(a.mean(axis), mean.reshape(shape))


# ---------------------------------------------------------------------------------------------
# Indexing, reshape, transpose
# ---------------------------------------------------------------------------------------------


@st.composite
def keys(draw, shape):
    def item(extent):
        if draw(st.booleans()):
            return draw(st.integers(-extent - 2, extent + 1))
        bound = st.none() | st.integers(-extent - 3, extent + 3)
        step = st.none() | st.integers(-4, 4).filter(bool)
        return slice(draw(bound), draw(bound), draw(step))

    count = draw(st.integers(1, len(shape) + 1))
    items = tuple(item(shape[min(i, len(shape) - 1)]) for i in range(count))
    return items[0] if count == 1 and draw(st.booleans()) else items


def expected_index_error(key, shape):
    """The error the library raises for this key, checked dimension by dimension, or None."""
    items = key if isinstance(key, tuple) else (key,)
    if len(items) > len(shape):
        return IndexError, "too many indices"
    for axis, (item, extent) in enumerate(zip(items, shape)):
        if isinstance(item, int) and not -extent <= item < extent:
            return IndexError, f"index {item} is out of bounds for axis {axis} with size {extent}"
    return None


@DIFFERENTIAL
@given(st.data(), typed_arrays())
def test_basic_indexing(data, named):
    name, x = named
    key = data.draw(keys(x.shape))
    a = to_fw(x, name)
    error = expected_index_error(key, x.shape)
    if error is not None:
        raises(*error, a.__getitem__, key)
        return
    expected = x[key]
    got = a[key]
    if isinstance(expected, np.ndarray) and expected.ndim > 0:
        assert_same(got, expected)
    else:
        same_scalar(got, as_python(expected, name))


@DIFFERENTIAL
@given(st.data(), typed_arrays(), leaves)
def test_element_assignment(data, named, value):
    name, x = named
    key = tuple(data.draw(st.integers(-e - 1, e)) for e in x.shape)
    a = to_fw(x, name)
    outside = [(axis, i, e) for axis, (i, e) in enumerate(zip(key, x.shape)) if not -e <= i < e]
    if outside:
        axis, i, e = outside[0]
        message = f"index {i} is out of bounds for axis {axis} with size {e}"
        raises(IndexError, message, a.__setitem__, key, value)
    elif (name == "bool" and type(value) is not bool) or (name in INT_BITS and type(value) is float):
        raises(RuntimeError, None, a.__setitem__, key, value)
    elif name in INT_BITS and int_error(value, name):
        raises(*int_error(value, name), a.__setitem__, key, value)
    else:
        a[key] = value
        x = x.copy()
        with np.errstate(all="ignore"):
            source = np.array([value], dtype=np.int64 if name in INT_BITS else np.float64)
            x[key] = value if name == "bool" else convert(source, name)[0]
    assert_same(a, x)


@DIFFERENTIAL
@given(typed_arrays(), shapes)
def test_reshape(named, shape):
    name, x = named
    a = to_fw(x, name)
    if math.prod(shape) != x.size:
        text = "(" + ",".join(map(str, shape)) + ("," if len(shape) == 1 else "") + ")"
        raises(ValueError, f"cannot reshape array of size {x.size} into shape {text}", a.reshape,
               shape)
    else:
        assert_same(a.reshape(shape), x.reshape(shape))
    assert_same(a, x)


@DIFFERENTIAL
@given(typed_arrays())
def test_transpose(named):
    name, x = named
    a = to_fw(x, name)
    assert_same(a.transpose(), x.T.copy())
    assert_same(a.T, x.T.copy())


# ---------------------------------------------------------------------------------------------
# Dense products
# ---------------------------------------------------------------------------------------------


def product_loop(x, y, t):
    """x @ y (batched) in type t: each product rounded, then added in ascending k."""
    with np.errstate(all="ignore"):
        c = np.zeros(np.broadcast_shapes(x.shape[:-2], y.shape[:-2]) + (x.shape[-2], y.shape[-1]), dtype=t)
        for p in range(x.shape[-1]):
            c = np.multiply(x[..., :, p:p + 1], y[..., p:p + 1, :], dtype=t) + c
    return c


def product_operand(name, shape):
    if name in INT_BITS:
        return np_arrays(name, shape)
    # Finite values with full mantissas, so every product and sum rounds.
    return hnp.arrays(NP_TYPES[name], shape, elements=st.floats(-1e3, 1e3, width=32 if name == "f32" else 64))


@st.composite
def product_shapes(draw):
    pair = draw(hnp.mutually_broadcastable_shapes(num_shapes=2, min_dims=0, max_dims=2, min_side=1, max_side=3))
    big = draw(st.integers(0, 4)) == 0  # large enough for the packed kernels
    extent = st.integers(1, 24 if big else 6)
    m, k, n = draw(extent), draw(extent), draw(extent)
    return pair.input_shapes[0] + (m, k), pair.input_shapes[1] + (k, n)


@DIFFERENTIAL
@given(st.data(), st.sampled_from(NUMERIC), product_shapes())
def test_matmul(data, name, shape_pair):
    x = data.draw(product_operand(name, shape_pair[0]))
    y = data.draw(product_operand(name, shape_pair[1]))
    got = to_np(to_fw(x, name) @ to_fw(y, name))
    assert_same(got, product_loop(x, y, NP_TYPES[name]))
    assert_same(to_np(fw.matmul(to_fw(x, name), to_fw(y, name))), got)
    if is_float(name):
        exact = np.matmul(x.astype(np.float64), y.astype(np.float64))
        scale = np.matmul(np.abs(x.astype(np.float64)), np.abs(y.astype(np.float64)))
        eps = np.finfo(NP_TYPES[name]).eps
        assert np.all(np.abs(got - exact) <= 2 * x.shape[-1] * eps * scale + 1e-30)


@DIFFERENTIAL
@given(st.data(), st.sampled_from(NUMERIC), st.integers(1, 6), st.integers(1, 6))
def test_dot_and_matvec(data, name, m, k):
    A = data.draw(product_operand(name, (m, k)))
    v = data.draw(product_operand(name, (k,)))
    w = data.draw(product_operand(name, (k,)))
    t = NP_TYPES[name]
    got = fw.matvec(to_fw(A, name), to_fw(v, name))
    assert_same(got, product_loop(A, v[:, None], t)[:, 0])
    dot = product_loop(w[None, :], v[:, None], t)[0, 0]
    same_scalar(to_fw(w, name) @ to_fw(v, name), as_python(dot, name))
    same_scalar(fw.dot(to_fw(w, name), to_fw(v, name)), as_python(dot, name))


# ---------------------------------------------------------------------------------------------
# Sparse matrices
# ---------------------------------------------------------------------------------------------


@pytest.fixture(scope="module")
def sp():
    return pytest.importorskip("scipy.sparse", reason="the sparse differential tests use SciPy")


SPARSE = {"csr": lambda: fw.CsrMatrix, "csc": lambda: fw.CscMatrix}


def sparse_arrays(m):
    """(ptr, ind, values) of a ferrowyn sparse matrix."""
    csr = isinstance(m, fw.CsrMatrix)
    ptr = m.row_ptr if csr else m.col_ptr
    return to_np(ptr), to_np(m.col_ind if csr else m.row_ind), to_np(m.values)


def assert_sparse_equal(m, ref, name):
    """Same format, shape and stored arrays (explicit zeros included) as the SciPy matrix."""
    assert m.shape == ref.shape and m.dtype is getattr(fw, name)
    assert isinstance(m, fw.CsrMatrix) == (ref.format == "csr")
    ptr, ind, values = sparse_arrays(m)
    assert np.array_equal(ptr, ref.indptr) and np.array_equal(ind, ref.indices)
    assert_same(values, ref.data.astype(NP_TYPES[name]))


@st.composite
def triplets(draw, exact=True):
    """rows, cols and COO triplets with repeated positions; exact values are small integers."""
    rows, cols = draw(st.integers(1, 6)), draw(st.integers(1, 6))
    n = draw(st.integers(1, 24))
    r = draw(st.lists(st.integers(0, rows - 1), min_size=n, max_size=n))
    c = draw(st.lists(st.integers(0, min(cols - 1, 2)), min_size=n, max_size=n))
    name = draw(st.sampled_from(NUMERIC))
    if exact or not is_float(name):
        v = draw(st.lists(st.integers(-3, 3), min_size=n, max_size=n))
    else:
        v = draw(st.lists(st.floats(-10, 10, width=32), min_size=n, max_size=n))
    values = np.array(v, dtype=NP_TYPES[name])
    return rows, cols, r, c, values, name


def scipy_from_coo(sp, rows, cols, r, c, values, drop_zeros, fmt):
    ref = sp.coo_matrix((values, (r, c)), shape=(rows, cols))
    ref = ref.tocsr() if fmt == "csr" else ref.tocsc()
    ref.sum_duplicates()
    if drop_zeros:
        ref.eliminate_zeros()
    return ref


@DIFFERENTIAL
@given(triplets(), st.booleans(), st.sampled_from(sorted(SPARSE)))
def test_from_coo_against_scipy(sp, coo, drop_zeros, fmt):
    rows, cols, r, c, values, name = coo
    m = SPARSE[fmt]().from_coo(rows, cols, r, c, to_fw(values, name), drop_zeros)
    assert_sparse_equal(m, scipy_from_coo(sp, rows, cols, r, c, values, drop_zeros, fmt), name)


def coo_in_input_order(rows, cols, r, c, values, drop_zeros):
    """The library's assembly: repeats summed in input order; a sum reaching zero is removed
    (with drop_zeros) and a later repeat starts a new entry."""
    entries = {}
    for k in sorted(range(len(values)), key=lambda k: (r[k], c[k])):
        pos, v = (r[k], c[k]), values[k]
        if pos in entries:
            s = entries[pos] + v
            if drop_zeros and s == 0:
                del entries[pos]
            else:
                entries[pos] = s
        elif not drop_zeros or v != 0:
            entries[pos] = v
    return entries


@DIFFERENTIAL
@given(triplets(exact=False), st.booleans())
def test_from_coo_sums_repeats_in_input_order(coo, drop_zeros):
    rows, cols, r, c, values, name = coo
    m = fw.CsrMatrix.from_coo(rows, cols, r, c, to_fw(values, name), drop_zeros)
    entries = coo_in_input_order(rows, cols, r, c, values, drop_zeros)
    ptr, ind, got = sparse_arrays(m)
    assert [(i, j) for i in range(rows) for j in ind[ptr[i]:ptr[i + 1]]] == sorted(entries)
    assert_same(got, np.array([entries[p] for p in sorted(entries)], dtype=NP_TYPES[name]))


@DIFFERENTIAL
@given(triplets(), st.booleans(), st.sampled_from(sorted(SPARSE)))
def test_sparse_conversions(sp, coo, drop_zeros, fmt):
    rows, cols, r, c, values, name = coo
    m = SPARSE[fmt]().from_coo(rows, cols, r, c, to_fw(values, name), drop_zeros)
    ref = scipy_from_coo(sp, rows, cols, r, c, values, drop_zeros, fmt)
    assert_sparse_equal(m.to_csr(), ref.tocsr(), name)
    assert_sparse_equal(m.to_csc(), ref.tocsc(), name)
    transposed = ref.T.tocsc() if fmt == "csr" else ref.T.tocsr()
    assert_sparse_equal(m.T, transposed, name)
    assert_same(m.to_dense(), ref.toarray())
    dense = ref.toarray()
    assert_sparse_equal(SPARSE[fmt]()(to_fw(dense, name)), sp.csr_matrix(dense) if fmt == "csr" else sp.csc_matrix(dense), name)


def scipy_product(ref):
    ref = ref.tocsr()
    ref.sum_duplicates()
    ref.eliminate_zeros()
    ref.sort_indices()
    return ref


@DIFFERENTIAL
@given(st.data(), triplets(), st.sampled_from(sorted(SPARSE)), st.sampled_from(sorted(SPARSE)))
def test_sparse_products(sp, data, coo, left_fmt, right_fmt):
    rows, cols, r, c, values, name = coo
    t = NP_TYPES[name]
    S = SPARSE[left_fmt]().from_coo(rows, cols, r, c, to_fw(values, name), data.draw(st.booleans()))
    ref = scipy_from_coo(sp, rows, cols, r, c, values, False, "csr")
    small = st.integers(-3, 3)
    # sparse @ sparse: the other operand is a random matrix with a matching inner dimension.
    n = data.draw(st.integers(1, 6))
    B = data.draw(hnp.arrays(t, (cols, n), elements=small))
    B[data.draw(hnp.arrays(np.bool_, B.shape))] = 0
    right = SPARSE[right_fmt]()(to_fw(B, name))
    product = S @ right
    assert_sparse_equal(product, scipy_product(ref @ sp.csr_matrix(B)), name)
    # sparse @ dense matrix and vector, dense @ sparse.
    assert_same(S @ to_fw(B, name), (ref @ B).astype(t))
    x = data.draw(hnp.arrays(t, (cols,), elements=small))
    assert_same(S @ to_fw(x, name), (ref @ x).astype(t))
    D = data.draw(hnp.arrays(t, (n, rows), elements=small))
    assert_same(to_fw(D, name) @ S, (D @ ref).astype(t))
    if name in ("i64", "f64"):  # the element types nested lists convert to
        assert_same(D.tolist() @ S, (D @ ref).astype(t))


@DIFFERENTIAL
@given(st.data(), triplets(exact=False))
def test_sparse_matvec_sums_in_stored_order(data, coo):
    rows, cols, r, c, values, name = coo
    t = NP_TYPES[name]
    S = fw.CsrMatrix.from_coo(rows, cols, r, c, to_fw(values, name), True)
    x = data.draw(product_operand(name, (cols,)))
    ptr, ind, stored = sparse_arrays(S)
    expected = np.zeros(rows, dtype=t)
    with np.errstate(all="ignore"):
        for i in range(rows):
            s = t(0)
            for k in range(ptr[i], ptr[i + 1]):
                s = t(s + t(stored[k] * x[ind[k]]))
            expected[i] = s
    assert_same(S @ to_fw(x, name), expected)
    assert_same(S.to_csc() @ to_fw(x, name), expected)
