"""The sparse classes CsrMatrix and CscMatrix, their @ operators, cg_solve and the solve methods."""

import random
import struct
import sys
import warnings

import pytest

import ferrowyn as fw
from checks import INT_RANGE, NOT_INT, NP_NAMES, dt, raises, signature_block

CSR, CSC = fw.CsrMatrix, fw.CscMatrix
CLASSES = [CSR, CSC]
DTYPES = ["f32", "f64", "i32", "i64"]
MODULE = "ferrowyn._ferrowyn_nb"
NAMES = {
    CSR: {"ptr": "row_ptr", "ind": "col_ind", "text": "csr_matrix", "cls": "CsrMatrix"},
    CSC: {"ptr": "col_ptr", "ind": "row_ind", "text": "csc_matrix", "cls": "CscMatrix"},
}
DENSE = [[1.0, 0.0, 2.0], [0.0, 0.0, 3.0], [4.0, 5.0, 0.0]]

DTYPE_MESSAGE = (
    "dtype must be fw.f32, fw.f64, fw.i32, fw.i64 or fw.bool; float, int or bool; a NumPy dtype "
    "or scalar type of those; or one of 'float64', 'f8', 'float32', 'f4', 'int64', 'i8', "
    "'int32', 'i4', 'bool'"
)


def values_of(name, rows):
    """Nested lists of Python numbers suited to the dtype: floats for f32/f64, ints otherwise."""
    cast = float if name.startswith("f") else int
    return [[cast(v) for v in row] for row in rows]


def matrix(cls, rows, name="f64"):
    return cls(values_of(name, rows), dtype=dt(name))


# ------------------------------------------------------------------------------------------------
# Registration and signatures
# ------------------------------------------------------------------------------------------------


def members(cls):
    n = NAMES[cls]
    return [
        "__init__", "from_coo", "dtype", "shape", "rows", "cols", "nnz", n["ptr"], n["ind"],
        "values", "T", "to_dense", "to_csr", "to_csc", "at", "solve", "__matmul__",
        "__rmatmul__", "__array_ufunc__", "__repr__",
    ]


@pytest.mark.parametrize("cls", CLASSES)
def test_members_in_registration_order(cls):
    expected = members(cls)
    assert [name for name in vars(cls) if name in expected] == expected


@pytest.mark.parametrize("cls", CLASSES)
def test_signatures(cls):
    qualified = f"{MODULE}.{NAMES[cls]['cls']}"
    methods = {
        "__init__": "__init__(self, data: object, dtype: object | None = None) -> None",
        "from_coo": (
            "from_coo(rows: int, cols: int, row_ind: object, col_ind: object, values: object, "
            f"drop_zeros: bool = True) -> {qualified}"
        ),
        "to_dense": "to_dense(self) -> object",
        "to_csr": "to_csr(self) -> object",
        "to_csc": "to_csc(self) -> object",
        "at": "at(self, arg0: int, arg1: int, /) -> object",
        "solve": "solve(self, b: object) -> object",
        "__matmul__": "__matmul__(self, arg: object, /) -> object",
        "__rmatmul__": "__rmatmul__(self, arg: object, /) -> object",
        "__repr__": "__repr__(self) -> str",
    }
    for name, signature in methods.items():
        assert signature_block(getattr(cls, name)) == signature, name
    results = {"dtype": "object", "shape": "tuple", "rows": "int", "cols": "int", "nnz": "int",
               NAMES[cls]["ptr"]: "object", NAMES[cls]["ind"]: "object", "values": "object",
               "T": "object"}
    for name, result in results.items():
        prop = vars(cls)[name]
        assert isinstance(prop, property) and prop.fset is None, name
        assert signature_block(prop.fget) == f"(self) -> {result}", name
    assert signature_block(vars(cls)["__array_ufunc__"].fget) == "(arg: object, /) -> None"
    assert signature_block(fw.cg_solve) == f"cg_solve(A: {MODULE}.CsrMatrix, b: object) -> object"


@pytest.mark.parametrize("cls", CLASSES)
def test_array_ufunc_is_a_read_only_none(cls):
    assert cls.__array_ufunc__ is None
    assert matrix(cls, DENSE).__array_ufunc__ is None
    with pytest.raises(AttributeError):
        cls.__array_ufunc__ = 1
    with pytest.raises(AttributeError):
        matrix(cls, DENSE).nnz = 3


# ------------------------------------------------------------------------------------------------
# Construction and properties
# ------------------------------------------------------------------------------------------------


def test_csr_from_dense_example():
    m = CSR([[1.0, 0.0], [0.0, 2.0]])
    assert m.dtype is fw.f64
    assert m.shape == (2, 2) and m.rows == 2 and m.cols == 2 and m.nnz == 2
    assert m.row_ptr.tolist() == [0, 1, 2] and m.row_ptr.dtype is fw.i64
    assert m.col_ind.tolist() == [0, 1] and m.col_ind.dtype is fw.i64
    assert m.values.tolist() == [1.0, 2.0]
    assert repr(m) == "csr_matrix(2 x 2, nnz=2)"


@pytest.mark.parametrize("cls", CLASSES)
def test_properties_follow_the_orientation(cls):
    m = cls(DENSE)
    n = NAMES[cls]
    assert repr(m) == f"{n['text']}(3 x 3, nnz=5)"
    if cls is CSR:
        ptr, ind, values = [0, 2, 3, 5], [0, 2, 2, 0, 1], [1.0, 2.0, 3.0, 4.0, 5.0]
    else:
        ptr, ind, values = [0, 2, 3, 5], [0, 2, 2, 0, 1], [1.0, 4.0, 5.0, 2.0, 3.0]
    assert getattr(m, n["ptr"]).tolist() == ptr
    assert getattr(m, n["ind"]).tolist() == ind
    assert m.values.tolist() == values


@pytest.mark.parametrize("cls", CLASSES)
def test_element_type_of_the_data(cls):
    assert cls([[1, 0], [0, 2]]).dtype is fw.i64
    assert cls([[1, 0], [0, 2]], dtype=fw.f32).dtype is fw.f32
    assert cls([[1.5, 0.0]], dtype=fw.f64).dtype is fw.f64
    assert cls(fw.array([[1, 2]], dtype=fw.i32)).dtype is fw.i32
    assert cls(data=[[1, 2]], dtype=fw.i32).at(0, 1) == 2


@pytest.mark.parametrize("cls", CLASSES)
def test_construction_refusals(cls):
    text = NAMES[cls]["text"]
    raises(TypeError, f"{text}() requires a 2-D array", cls, [1.0, 2.0])
    raises(TypeError, f"{text}() requires a 2-D array", cls, [[[1.0]]])
    raises(TypeError, f"{text}() requires a 2-D array", cls, [True], dtype=fw.bool)
    raises(TypeError, "sparse matrices do not support bool entries", cls, [[True, False]])
    raises(TypeError, "sparse matrices do not support bool entries", cls, fw.array([[1]]),
           dtype=fw.bool)
    raises(TypeError, "expected a sequence, buffer, or ferrowyn Array", cls, CSR([[1.0]]))
    raises(TypeError, "expected a sequence, buffer, or ferrowyn Array", cls, None)
    raises(TypeError, DTYPE_MESSAGE, cls, [[1.0]], dtype="f64")


@pytest.mark.parametrize("shape", [(2, 0), (0, 3), (0, 0)])
@pytest.mark.parametrize("cls", CLASSES)
def test_matrices_with_an_extent_of_zero(cls, shape):
    np = pytest.importorskip("numpy")
    m = cls(fw.zeros(shape))
    assert (m.shape, m.nnz, m.to_dense().shape) == (shape, 0, shape)
    assert (m @ fw.ones(shape[1])).tolist() == [0.0] * shape[0]
    assert np.array_equal(np.asarray(m @ fw.ones((shape[1], 2))), np.zeros((shape[0], 2)))
    assert np.array_equal(np.asarray(fw.ones((3, shape[0])) @ m), np.zeros((3, shape[1])))
    assert (m.T.shape, m.to_csr().shape, m.to_csc().shape) == (shape[::-1], shape, shape)


@pytest.mark.parametrize("cls", CLASSES)
def test_zero_elements_are_not_stored(cls):
    m = cls([[0.0, 0.0]])
    assert m.nnz == 0
    assert getattr(m, NAMES[cls]["ptr"]).tolist() == ([0, 0] if cls is CSR else [0, 0, 0])
    assert (m.values.shape, m.values.dtype) == ((0,), fw.f64)
    assert getattr(m, NAMES[cls]["ind"]).tolist() == []
    signed = cls([[float("nan"), -0.0, 0.0]])
    assert signed.nnz == 1 and signed.at(0, 0) != signed.at(0, 0)


@pytest.mark.parametrize("cls", CLASSES)
def test_from_coo_examples(cls):
    m = cls.from_coo(2, 2, [0, 0], [1, 1], [2.0, 3.0])
    assert type(m) is cls and m.nnz == 1 and m.at(0, 1) == 5.0
    assert cls.from_coo(2, 2, [0, 0], [1, 1], [2.0, -2.0]).nnz == 0
    kept = cls.from_coo(2, 2, [0, 0], [1, 1], [2.0, -2.0], drop_zeros=False)
    assert kept.nnz == 1 and kept.at(0, 1) == 0.0
    assert cls.from_coo(2, 2, [0, 1], [0, 1], [1, 2]).dtype is fw.i64
    assert cls.from_coo(2, 2, [0, 1], [0, 1], [1.0, 2.0]).dtype is fw.f64
    named = cls.from_coo(rows=3, cols=1, row_ind=[2], col_ind=[0], values=[7], drop_zeros=True)
    assert named.shape == (3, 1) and named.at(2, 0) == 7


@pytest.mark.parametrize("cls", CLASSES)
@pytest.mark.parametrize("name", DTYPES)
def test_from_coo_keeps_the_values_type(cls, name):
    values = fw.array(values_of(name, [[3, 0, -3, 4]])[0], dtype=dt(name))
    m = cls.from_coo(2, 3, [1, 1, 1, 0], [2, 2, 2, 0], values)
    assert m.dtype is dt(name)
    assert m.to_dense().tolist() == values_of(name, [[4, 0, 0], [0, 0, 0]])
    kept = cls.from_coo(2, 3, [1, 1, 1, 0], [2, 2, 2, 0], values, drop_zeros=False)
    assert kept.nnz == 2 and kept.values.dtype is dt(name)


@pytest.mark.parametrize(
    "indices, rows",
    [
        (fw.array([0.9, 1.5]), [0, 1]),
        (fw.array([-0.5, 1.0], dtype=fw.f32), [0, 1]),
        (fw.array([1, 0], dtype=fw.i32), [1, 0]),
        (fw.array([True, False]), [1, 0]),
        ([True, 1], [1, 1]),
        ((1, 0), [1, 0]),
    ],
)
def test_index_arrays_of_every_kind(indices, rows):
    m = CSR.from_coo(2, 2, indices, [0, 1], [1.0, 2.0])
    expected = [[0.0, 0.0], [0.0, 0.0]]
    for r, c, v in zip(rows, [0, 1], [1.0, 2.0]):
        expected[r][c] += v
    assert m.to_dense().tolist() == expected


@pytest.mark.parametrize(
    "make",
    [
        lambda np: np.array([1, 0], dtype=np.int32),
        lambda np: np.array([1, 0], dtype=np.int64),
        lambda np: np.array([1, 0], dtype=np.uint16),
        lambda np: np.array([1.0, 0.0]),
        lambda np: [np.int64(1), np.int32(0)],
        lambda np: b"\x01\x00",
    ],
)
def test_index_and_value_buffers_of_numpy(make):
    np = pytest.importorskip("numpy")
    values = np.array([1.0, 2.0])
    assert CSR.from_coo(2, 2, make(np), [0, 1], values).to_dense().tolist() == [
        [0.0, 2.0], [1.0, 0.0]]
    assert CSC.from_coo(2, 2, [0, 1], make(np), values).to_dense().tolist() == [
        [0.0, 1.0], [2.0, 0.0]]


@pytest.mark.parametrize("cls", CLASSES)
def test_numpy_data_and_values_keep_their_type(cls):
    np = pytest.importorskip("numpy")
    assert cls(np.array([[1, 0], [0, 2]], dtype=np.int32)).dtype is fw.i32
    assert cls(np.eye(2, dtype=np.float32)).to_dense().tolist() == [[1.0, 0.0], [0.0, 1.0]]
    m = cls.from_coo(np.int64(2), 2, np.array([0, 1]), np.array([1, 0], dtype=np.int32),
                     np.array([3, 4], dtype=np.int32))
    assert m.dtype is fw.i32 and m.to_dense().tolist() == [[0, 3], [4, 0]]


def test_numpy_index_arrays_out_of_range_are_refused():
    np = pytest.importorskip("numpy")
    raises(ValueError, "indices must be non-negative", CSR.from_coo, 2, 2,
           np.array([0, -1], dtype=np.int32), [0, 1], [1.0, 2.0])
    raises(IndexError, "CsrMatrix::from_coo index out of bounds", CSR.from_coo, 2, 2,
           np.array([0, 2], dtype=np.int64), [0, 1], [1.0, 2.0])
    raises(ValueError, "index arrays must be 1-D", CSR.from_coo, 2, 2,
           np.zeros((1, 2), dtype=np.int64), [0, 1], [1.0, 2.0])


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class ListSubclass(list):
    pass


def test_index_objects_and_sequence_subclasses():
    m = CSR.from_coo(2, 2, ListSubclass([Index(1)]), (Index(0),), [4.0])
    assert m.at(1, 0) == 4.0


NAN_INDEX = fw.array([float("nan")])


@pytest.mark.parametrize(
    "indices, error, message",
    [
        ([0, -1], ValueError, "indices must be non-negative"),
        (fw.array([0, -1]), ValueError, "indices must be non-negative"),
        (fw.array([0.0, -1.5]), ValueError, "indices must be non-negative"),
        (fw.array([0.0, float("nan")]), ValueError, "indices must be non-negative"),
        (fw.array([0.0, float("inf")]), ValueError, "indices must be non-negative"),
        (fw.array([0.0, 1e19]), ValueError, "indices must be non-negative"),
        (fw.array([[0, 1]]), ValueError, "index arrays must be 1-D"),
        ([0, 1.5], RuntimeError, NOT_INT),
        ([0, "1"], RuntimeError, NOT_INT),
        ([0, 2**64], RuntimeError, INT_RANGE),
        ("01", TypeError, "indices must be a list/tuple/array of ints"),
        (None, TypeError, "indices must be a list/tuple/array of ints"),
        (range(2), TypeError, "indices must be a list/tuple/array of ints"),
    ],
)
def test_index_refusals(indices, error, message):
    raises(error, message, CSR.from_coo, 2, 2, indices, [0, 1], [1.0, 2.0])
    raises(error, message, CSC.from_coo, 2, 2, [0, 1], indices, [1.0, 2.0])


@pytest.mark.parametrize("cls", CLASSES)
def test_from_coo_order_of_checks(cls):
    oob = "CsrMatrix::from_coo index out of bounds" if cls is CSR else (
        "CscMatrix::from_coo index out of bounds")
    # bool values before any index problem, an index of the wrong kind before a length mismatch
    raises(TypeError, "sparse matrices do not support bool entries",
           cls.from_coo, 2, 2, "x", [0], [True])
    raises(TypeError, "indices must be a list/tuple/array of ints",
           cls.from_coo, 2, 2, [0, 1], "x", [1.0])
    raises(ValueError, "indices must be non-negative", cls.from_coo, 2, 2, [0], [-1, 0], [1.0])
    raises(ValueError, "COO triplet arrays must have equal length",
           cls.from_coo, 2, 2, [0, 1], [0], [1.0, 2.0])
    raises(ValueError, "COO triplet arrays must have equal length",
           cls.from_coo, 2, 2, [0, 5], [0, 5], [1.0])
    raises(IndexError, oob, cls.from_coo, 2, 2, [2], [0], [1.0])
    raises(IndexError, oob, cls.from_coo, 2, 2, [0], [2], [1.0])
    raises(TypeError, "expected a sequence, buffer, or ferrowyn Array",
           cls.from_coo, 2, 2, [0], [0], 1.0)


@pytest.mark.parametrize("cls", CLASSES)
def test_from_coo_values_of_any_shape(cls):
    m = cls.from_coo(2, 2, [0, 1, 1, 0], [0, 1, 0, 1], [[1, 2], [3, 4]])
    assert m.to_dense().tolist() == [[1, 4], [3, 2]]


@pytest.mark.parametrize("cls", CLASSES)
@pytest.mark.parametrize(
    "args", [(-1, 2), (2, -1), (2.0, 2), (2**64, 2), (2, None)],
)
def test_from_coo_shape_conversion(cls, args):
    with pytest.raises(TypeError) as exc:
        cls.from_coo(*args, [0], [0], [1.0])
    assert "incompatible function arguments" in str(exc.value)


@pytest.mark.parametrize("cls", CLASSES)
@pytest.mark.parametrize("flag", [1, 0, None, "yes"])
def test_drop_zeros_takes_only_bools(cls, flag):
    with pytest.raises(TypeError) as exc:
        cls.from_coo(2, 2, [0], [0], [1.0], flag)
    assert "incompatible function arguments" in str(exc.value)


def test_shapes_whose_pointer_array_cannot_exist():
    # rows + 1 (CSR) or cols + 1 (CSC) overflows: refused instead of written past
    raises(ValueError, "sparse: shape too large", CSR.from_coo, 2**64 - 1, 2, [0], [0], [1.0])
    raises(ValueError, "sparse: shape too large", CSC.from_coo, 2, 2**64 - 1, [0], [0], [1.0])
    with pytest.raises(MemoryError):
        CSR.from_coo(2**62, 2, [0], [0], [1.0])
    # the other extent needs no array: the matrix exists, and only its conversions fail
    tall = CSC.from_coo(2**64 - 1, 2, [2**63 - 1], [1], [3.0])
    assert tall.shape == (2**64 - 1, 2) and tall.at(2**63 - 1, 1) == 3.0
    assert repr(tall) == f"csc_matrix({2**64 - 1} x 2, nnz=1)"
    raises(ValueError, "sparse: shape too large", tall.to_csr)
    raises(ValueError, "sparse: shape too large", lambda: tall.T.to_csc())
    raises(ValueError, "Array: shape too large", tall.to_dense)
    raises(ValueError, "sparse: shape too large", tall.solve, [1.0, 1.0])
    # products read the CSC arrays as they are: only the result cannot exist
    raises(ValueError, "Array: shape too large", lambda: tall @ [1.0, 1.0])


@pytest.mark.parametrize("cls", CLASSES)
@pytest.mark.parametrize("name", DTYPES)
def test_at(cls, name):
    m = matrix(cls, DENSE, name)
    for i, row in enumerate(DENSE):
        for j, v in enumerate(row):
            got = m.at(i, j)
            assert type(got) is (float if name.startswith("f") else int)
            assert got == v
    message = f"{NAMES[cls]['cls']}::at OOB"
    for i, j in [(3, 0), (0, 3), (-1, 0), (0, -1), (2**63 - 1, 0)]:
        raises(IndexError, message, m.at, i, j)
    for i, j in [(0.0, 1), (2**64 - 1, 0), (0, -(2**63) - 1)]:
        with pytest.raises(TypeError):
            m.at(i, j)
    with pytest.raises(TypeError):
        m.at(i=0, j=1)


def test_at_widens_f32():
    assert CSR([[0.1]], dtype=fw.f32).at(0, 0) == fw.array([0.1], dtype=fw.f32).tolist()[0]


@pytest.mark.parametrize("cls", CLASSES)
def test_conversions_and_transpose(cls):
    m = cls(DENSE)
    t = m.T
    assert type(t) is (CSC if cls is CSR else CSR)
    assert t.shape == (3, 3) and t.to_dense().tolist() == [list(c) for c in zip(*DENSE)]
    n, tn = NAMES[cls], NAMES[type(t)]
    assert getattr(t, tn["ptr"]).tolist() == getattr(m, n["ptr"]).tolist()
    assert getattr(t, tn["ind"]).tolist() == getattr(m, n["ind"]).tolist()
    tt = m.T.T
    assert type(tt) is cls and tt.shape == m.shape
    assert getattr(tt, n["ptr"]).tolist() == getattr(m, n["ptr"]).tolist()
    same = m.to_csr() if cls is CSR else m.to_csc()
    assert same is not m and type(same) is cls
    assert same.values.tolist() == m.values.tolist()
    other = m.to_csc() if cls is CSR else m.to_csr()
    assert type(other) is not cls and other.to_dense().tolist() == DENSE
    wide = cls([[1, 0, 0, 2], [0, 0, 0, 0]])
    assert wide.T.shape == (4, 2) and wide.to_dense().tolist() == [[1, 0, 0, 2], [0, 0, 0, 0]]


def test_explicit_zeros_survive_conversions():
    m = CSR.from_coo(2, 3, [0, 1], [2, 0], [0.0, 0.0], drop_zeros=False)
    assert m.nnz == 2
    assert m.to_csc().nnz == 2 and m.T.nnz == 2 and m.to_csc().to_csr().nnz == 2
    assert m.to_dense().tolist() == [[0.0] * 3] * 2


@pytest.mark.parametrize("threads", [1, 2, 3])
def test_large_conversions_against_scipy(np, sp, threads):
    # about 2e5 entries: conversions of this size share their work among the pool's threads
    rng = np.random.default_rng(13)
    rows, cols, n = 3000, 2000, 200_000
    r, c = rng.integers(0, rows, n), rng.integers(0, cols, n)
    r[r % 10 == 5] += 1  # rows and columns 5, 15, 25, ... stay empty
    c[c % 10 == 5] += 1
    v = rng.integers(-3, 4, n).astype(np.float64)  # explicit zeros kept
    m = CSR.from_coo(rows, cols, fw.array(r), fw.array(c), fw.array(v), drop_zeros=False)
    ref = sp.coo_matrix((v, (r, c)), shape=(rows, cols)).tocsr()
    assert np.array_equal(np.asarray(m.col_ind), ref.indices)
    previous = fw.set_num_threads(threads)
    try:
        csc, back = m.to_csc(), m.to_csc().to_csr()
    finally:
        fw.set_num_threads(previous)
    ref_csc = ref.tocsc()
    assert csc.nnz > 190_000 and np.count_nonzero(ref_csc.data == 0) > 20_000
    assert np.array_equal(np.asarray(csc.col_ptr), ref_csc.indptr)
    assert np.array_equal(np.asarray(csc.row_ind), ref_csc.indices)
    assert np.array_equal(np.asarray(csc.values), ref_csc.data)
    for name in ("row_ptr", "col_ind", "values"):
        assert getattr(back, name).tolist() == getattr(m, name).tolist()


# ------------------------------------------------------------------------------------------------
# Products
# ------------------------------------------------------------------------------------------------

S2 = [[1.0, 2.0], [0.0, 3.0]]


@pytest.mark.parametrize("cls", CLASSES)
def test_product_examples(cls):
    s = cls(S2)
    y = s @ [1.0, 2.0]
    assert isinstance(y, fw.Array) and y.dtype is fw.f64 and y.tolist() == [5.0, 6.0]
    raises(TypeError, "sparse @ dense requires matching dtypes", lambda: s @ [1, 2])
    assert (s @ [[1.0, 0.0], [0.0, 1.0]]).tolist() == S2
    assert ([[1.0, 2.0]] @ s).tolist() == [[1.0, 8.0]]
    assert (((1.0, 2.0),) @ s).tolist() == [[1.0, 8.0]]
    raises(TypeError, "dense @ sparse requires a 2-D dense array", lambda: [1.0, 2.0] @ s)
    assert (fw.array([[1.0, 1.0]]) @ s).tolist() == [[1.0, 5.0]]
    raises(TypeError, "dense @ sparse requires matching dtypes",
           lambda: fw.array([[1.0, 1.0]], dtype=fw.f32) @ s)
    t3 = fw.zeros((2, 2, 2))
    raises(TypeError, "sparse @ dense: dense operand must be 1-D or 2-D", lambda: s @ t3)
    raises(TypeError, "sparse @ dense requires matching dtypes",
           lambda: s @ fw.zeros((2, 2, 2), dtype=fw.i64))
    raises(TypeError, "dense @ sparse requires a 2-D dense array", lambda: t3 @ s)
    raises(TypeError, "sparse @ dense does not support bool arrays", lambda: s @ [True, False])
    raises(TypeError, "dense @ sparse does not support bool arrays", lambda: [[True]] @ s)
    raises(TypeError, "dense @ sparse does not support bool arrays", lambda: [True] @ s)
    raises(ValueError, "CsrMatrix::matmul: inner dims mismatch", lambda: cls([[1.0] * 3] * 2) @
           [[1.0, 2.0], [3.0, 4.0]])
    raises(ValueError, "CsrMatrix::matmul: inner dims mismatch", lambda: [[1.0] * 3] @ s)
    raises(ValueError, "CsrMatrix::matvec: x must have length cols", lambda: s @ [1.0, 2.0, 3.0])


@pytest.mark.parametrize("cls", CLASSES)
@pytest.mark.parametrize("other", [2.0, 2, "ab", None, {1: 2}, range(2)])
def test_operands_of_other_kinds_are_not_implemented(cls, other):
    s = cls(S2)
    assert s.__matmul__(other) is NotImplemented
    assert s.__rmatmul__(other) is NotImplemented
    with pytest.raises(TypeError) as exc:
        s @ other
    assert "unsupported operand" in str(exc.value)
    with pytest.raises(TypeError):
        other @ s


@pytest.mark.parametrize("left", CLASSES)
@pytest.mark.parametrize("right", CLASSES)
def test_sparse_products_are_csr(left, right):
    a, b = left(S2), right([[0.0, 1.0], [1.0, -0.5]])
    p = a @ b
    assert type(p) is CSR
    assert p.to_dense().tolist() == [[2.0, 0.0], [3.0, -1.5]]
    assert p.nnz == 3  # the exact cancellation at (0, 1) is not stored
    assert p.row_ptr.tolist() == [0, 1, 3] and p.col_ind.tolist() == [0, 0, 1]
    raises(TypeError, "sparse @ sparse requires matching dtypes",
           lambda: a @ right([[1, 0], [0, 1]]))
    assert type(a @ a) is CSR


def test_rmatmul_takes_the_sparse_operand_from_either_side():
    s = CSR(S2)
    assert CSR.__rmatmul__(s, [[1.0, 1.0]]).tolist() == [[1.0, 5.0]]
    assert CSR.__rmatmul__([[1.0, 1.0]], s).tolist() == [[1.0, 5.0]]
    assert CSR.__rmatmul__(s, CSC(S2)) is NotImplemented
    assert CSR.__rmatmul__([[1.0]], [[1.0]]) is NotImplemented


def test_products_leave_their_operands_unchanged():
    s = CSR(S2)
    d = fw.array([[1.0, 2.0], [3.0, 4.0]])
    x = fw.array([1.0, 2.0])
    for _ in range(2):
        s @ d, d @ s, s @ x, s @ s
        with pytest.warns(RuntimeWarning):  # S2 is not symmetric positive-definite
            s.solve(x)
    assert d.tolist() == [[1.0, 2.0], [3.0, 4.0]] and x.tolist() == [1.0, 2.0]
    assert s.to_dense().tolist() == S2 and s.nnz == 3


def test_uninitialised_instances_are_not_matrices():
    bare = CSR.__new__(CSR)
    s = CSR(S2)
    assert s.__matmul__(bare) is NotImplemented
    assert s.__rmatmul__(bare) is NotImplemented
    with pytest.raises(TypeError):
        s @ bare
    # nanobind itself refuses the bare object as `self` or as a CsrMatrix argument
    with pytest.warns(RuntimeWarning), pytest.raises(TypeError):
        fw.cg_solve(bare, [1.0])
    with pytest.warns(RuntimeWarning), pytest.raises(TypeError):
        bare.nnz


@pytest.fixture
def np():
    return pytest.importorskip("numpy")


@pytest.fixture
def sp():
    return pytest.importorskip("scipy.sparse")


def test_numpy_arrays_defer_to_the_sparse_class(np):
    s = CSR(S2)
    assert (np.array([[1.0, 1.0]]) @ s).tolist() == [[1.0, 5.0]]
    assert (s @ np.array([1.0, 2.0])).tolist() == [5.0, 6.0]
    raises(TypeError, "dense @ sparse requires matching dtypes",
           lambda: np.array([[1, 1]]) @ s)


def random_case(np, name, shape, density, seed):
    rng = np.random.default_rng(seed)
    a = rng.integers(-9, 10, shape).astype(NP_NAMES[name])
    if name.startswith("f"):
        a = (a / 4).astype(NP_NAMES[name])
    a[rng.random(shape) > density] = 0
    return a


@pytest.mark.parametrize("cls", CLASSES)
@pytest.mark.parametrize("name", DTYPES)
def test_products_against_scipy(np, sp, cls, name):
    a = random_case(np, name, (30, 20), 0.2, 1)
    b = random_case(np, name, (20, 25), 0.3, 2)
    d = random_case(np, name, (20, 4), 0.7, 3)
    e = random_case(np, name, (5, 30), 0.7, 4)
    x = random_case(np, name, (20,), 1.0, 5)
    s, t = cls(fw.array(a)), cls(fw.array(b))
    ref_a, ref_b = sp.csr_matrix(a), sp.csr_matrix(b)
    # integer-valued quarters: every product and sum here is exact in f32 too
    assert np.array_equal(np.asarray(s @ fw.array(x)), ref_a @ x)
    assert np.array_equal(np.asarray(s @ fw.array(d)), ref_a @ d)
    assert np.array_equal(np.asarray(fw.array(e) @ s), e @ ref_a)
    product = s @ t
    expected = (ref_a @ ref_b).tocsr()
    expected.eliminate_zeros()
    expected.sort_indices()
    assert product.nnz == expected.nnz
    assert np.array_equal(np.asarray(product.row_ptr), expected.indptr)
    assert np.array_equal(np.asarray(product.col_ind), expected.indices)
    assert np.array_equal(np.asarray(product.values), expected.data)
    assert np.asarray(product.values).dtype == np.dtype(NP_NAMES[name])


@pytest.mark.parametrize("name", DTYPES)
def test_from_coo_against_scipy(np, sp, name):
    rng = np.random.default_rng(7)
    r, c = rng.integers(0, 40, 500), rng.integers(0, 30, 500)
    v = rng.integers(-5, 6, 500).astype(NP_NAMES[name])
    m = CSR.from_coo(40, 30, fw.array(r), fw.array(c), fw.array(v), drop_zeros=False)
    ref = sp.coo_matrix((v, (r, c)), shape=(40, 30)).tocsr()
    ref.sum_duplicates()
    assert np.array_equal(np.asarray(m.row_ptr), ref.indptr)
    assert np.array_equal(np.asarray(m.col_ind), ref.indices)
    assert np.array_equal(np.asarray(m.values), ref.data)
    csc = CSC.from_coo(40, 30, fw.array(r), fw.array(c), fw.array(v), drop_zeros=False)
    ref_csc = ref.tocsc()
    assert np.array_equal(np.asarray(csc.col_ptr), ref_csc.indptr)
    assert np.array_equal(np.asarray(csc.row_ind), ref_csc.indices)
    assert np.array_equal(np.asarray(m.to_csc().values), ref_csc.data)
    assert np.array_equal(np.asarray(m.to_dense()), ref.toarray())


def test_nan_and_infinity_in_products(np):
    inf, nan = float("inf"), float("nan")
    s = CSR.from_coo(1, 2, [0, 0], [0, 1], [inf, 1.0])
    # the zero of the dense operand takes no part: inf x 0 never enters the sum
    assert (s @ [[0.0], [2.0]]).tolist() == [[2.0]]
    assert (s @ [[1.0], [nan]]).tolist()[0][0] != (s @ [[1.0], [nan]]).tolist()[0][0]
    assert ([[0.0, 1.0]] @ CSR([[inf], [3.0]])).tolist() == [[3.0]]
    p = s @ CSR([[1.0], [-inf]])
    assert p.nnz == 1 and np.isnan(p.values.tolist()[0])


# entries that stress the order and the sign of sums; the integers wrap in i32
SPECIAL = {"f": [1.5, -0.0, float("nan"), float("inf"), -2.25, float("-inf"), 0.0, 1e-3, 3.0],
           "i": [3, 0, 2**31 - 1, -7, -(2**31), 1]}


def special(name, count, offset, shape=None):
    pool = SPECIAL[name[0]]
    flat = [pool[(k + offset) % len(pool)] for k in range(count)]
    if shape is not None:
        flat = [flat[i * shape[1]:(i + 1) * shape[1]] for i in range(shape[0])]
    return fw.array(flat, dtype=dt(name))


def bits(a):
    """The elements of an Array, floats as their bytes (-0.0 is not 0.0); every NaN as "nan",
    since which of two NaNs an addition returns is the compiler's choice of registers."""
    flat = a.tolist()
    while isinstance(flat[0], list):
        flat = [v for row in flat for v in row]
    return ["nan" if v != v else struct.pack("<d", v) if isinstance(v, float) else v
            for v in flat]


@pytest.mark.parametrize("name", DTYPES)
@pytest.mark.parametrize("rows, cols, n, drop_zeros", [
    (3, 2, 1, True),  # the one value, -0.0 or 0, is dropped: no entries, every element +0
    (1, 1, 3, False), (1, 6, 5, False), (6, 1, 5, False), (7, 9, 4, False), (9, 8, 40, False)])
def test_csc_products_give_the_bits_of_the_csr_form(name, rows, cols, n, drop_zeros):
    rng = random.Random(rows * 100 + cols)
    r = [rng.randrange(rows) for _ in range(n)]
    c = [rng.randrange(cols) for _ in range(n)]
    values = special(name, n, 1 if drop_zeros else 0)
    csc = CSC.from_coo(rows, cols, r, c, values, drop_zeros=drop_zeros)
    assert not drop_zeros or csc.nnz == 0
    csr = csc.to_csr()  # the path every CSC product took before
    x = special(name, cols, 2)
    assert bits(csc @ x) == bits(csr @ x)
    for width in (1, 3, 8):
        right, left = special(name, cols * width, 4, (cols, width)), special(
            name, width * rows, 5, (width, rows))
        assert bits(csc @ right) == bits(csr @ right)
        assert bits(left @ csc) == bits(left @ csr)


# ------------------------------------------------------------------------------------------------
# Conjugate gradients
# ------------------------------------------------------------------------------------------------


def test_cg_solve_examples():
    a = CSR([[4.0, 1.0], [1.0, 3.0]])
    x = fw.cg_solve(a, [1.0, 2.0])
    assert x.dtype is fw.f64
    assert x.tolist() == pytest.approx([1 / 11, 7 / 11], abs=1e-12)
    assert a.solve([1.0, 2.0]).tolist() == x.tolist()
    assert a.to_csc().solve([1.0, 2.0]).tolist() == x.tolist()
    assert fw.cg_solve(A=a, b=fw.array([1.0, 2.0])).tolist() == x.tolist()
    assert fw.cg_solve(a, [0.0, 0.0]).tolist() == [0.0, 0.0]
    i32 = fw.cg_solve(CSR([[3, 0], [0, 3]], dtype=fw.i32), fw.array([3, 6], dtype=fw.i32))
    assert i32.dtype is fw.i32 and i32.tolist() == [1, 2]


SOLVERS = [fw.cg_solve, lambda a, b: a.solve(b), lambda a, b: a.to_csc().solve(b)]


@pytest.mark.parametrize("solver", SOLVERS)
def test_cg_solve_refusals(solver):
    a = CSR([[4.0, 1.0], [1.0, 3.0]])
    raises(TypeError, "cg_solve requires matching dtypes", solver, a, [1, 2])
    raises(TypeError, "cg_solve does not support bool arrays", solver, a, [True, False])
    raises(ValueError, "cg_solve: b size mismatch", solver, a, [[1.0], [2.0]])
    raises(ValueError, "cg_solve: b size mismatch", solver, a, [1.0, 2.0, 3.0])
    raises(ValueError, "cg_solve requires square", solver, CSR([[1.0, 0.0, 2.0]] * 2), [1.0, 2.0])
    raises(TypeError, "expected a sequence, buffer, or ferrowyn Array", solver, a, 1.0)
    raises(TypeError, "expected a sequence, buffer, or ferrowyn Array", solver, a, None)


def test_cg_solve_takes_only_csr():
    a = CSR([[4.0, 1.0], [1.0, 3.0]])
    for wrong in (a.to_csc(), [[4.0, 1.0], [1.0, 3.0]], fw.array([[4.0, 1.0], [1.0, 3.0]])):
        with pytest.raises(TypeError) as exc:
            fw.cg_solve(wrong, [1.0, 2.0])
        assert "incompatible function arguments" in str(exc.value)


@pytest.mark.parametrize("name", ["f32", "f64"])
def test_cg_solve_against_numpy(np, name):
    rng = np.random.default_rng(3)
    n = 60
    a = rng.standard_normal((n, n)) * (rng.random((n, n)) < 0.1)
    a = a + a.T + np.diag(np.abs(a).sum(axis=1) + 1.0)
    b = rng.standard_normal(n)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        x = fw.cg_solve(CSR(fw.array(a.astype(NP_NAMES[name]))),
                        fw.array(b.astype(NP_NAMES[name])))
    # f32 rounding keeps b - A x above the absolute 1e-8, and the solver says so
    assert [w.category for w in caught] == ([RuntimeWarning] if name == "f32" else [])
    assert x.dtype is dt(name)
    tol = 1e-10 if name == "f64" else 1e-3
    assert np.allclose(np.asarray(x), np.linalg.solve(a, b), atol=tol)


def poisson(side, dims):
    """The Poisson matrix of a 1-D or 2-D grid with `side` points a side: 2 * dims on the
    diagonal, -1 for each grid neighbour."""
    n = side**dims
    rows, cols, vals = [], [], []
    for k in range(n):
        i, j = divmod(k, side)
        neighbours = [k - 1 if j > 0 else None, k + 1 if j < side - 1 else None]
        if dims == 2:
            neighbours += [k - side if i > 0 else None, k + side if i < side - 1 else None]
        for c in [k] + [c for c in neighbours if c is not None]:
            rows.append(k)
            cols.append(c)
            vals.append(2.0 * dims if c == k else -1.0)
    return CSR.from_coo(n, n, rows, cols, vals)


BREAKDOWN = ("cg_solve: breakdown at iteration 1 (|p^T A p| < 1e-18, matrix not positive-definite "
             "or near-singular); residual 1.414")
UNCONVERGED = [
    pytest.param(lambda: (poisson(3000, 1), fw.ones(3000)),
                 "cg_solve: no convergence after 1000 iterations (residual 707.8, tol 1e-08)",
                 id="poisson-1d"),
    # the recurrence's residual reaches 1e-8 while rounding keeps b - A x far above it
    pytest.param(lambda: (poisson(100, 2), fw.full(10000, 1e6)),
                 "cg_solve: inaccurate after 294 iterations (residual 0.0001441, tol 1e-08; only "
                 "the recurrence's residual fell below tol)",
                 id="poisson-2d-large-rhs"),
    # 2 x = 3: the integer recurrence reaches r = 0 at the truncated x = 1
    pytest.param(lambda: (CSR([[2]]), [3]),
                 "cg_solve: inaccurate after 1 iterations (residual 1, tol 1e-08; only the "
                 "recurrence's residual fell below tol)",
                 id="truncated-i64"),
] + [
    pytest.param(lambda name=name: (matrix(CSR, [[1, 0], [0, -1]], name),
                                    fw.array(values_of(name, [[1, 1]])[0], dtype=dt(name))),
                 BREAKDOWN, id=f"indefinite-{name}")
    for name in DTYPES
]


@pytest.mark.parametrize("solver", SOLVERS)
@pytest.mark.parametrize("system, message", UNCONVERGED)
def test_cg_solve_warns_when_it_stops_unconverged(solver, system, message):
    a, b = system()
    with pytest.warns(RuntimeWarning) as record:
        x = solver(a, b)
    assert [str(w.message) for w in record] == [message]
    assert record[0].filename == __file__  # the caller's line, not the library's
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        assert solver(a, b).tolist() == x.tolist()
    if message == BREAKDOWN:
        assert x.tolist() == [0, 0]
    if len(x) == 1:
        assert x.tolist() == [1]


@pytest.mark.parametrize("solver", SOLVERS)
def test_cg_solve_converged_runs_do_not_warn(solver):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        p = poisson(50, 1)
        assert fw.norm(p @ solver(p, fw.ones(50)) - fw.ones(50)) < 1e-8
        three = CSR([[3, 0], [0, 3]], dtype=fw.i32)
        assert solver(three, fw.array([3, 6], dtype=fw.i32)).tolist() == [1, 2]
        assert solver(CSR([[4.0, 1.0], [1.0, 3.0]]), [0.0, 0.0]).tolist() == [0.0, 0.0]


@pytest.mark.parametrize("solver", SOLVERS)
def test_cg_solve_warning_as_error_releases_everything(solver):
    a = CSR([[1.0, 0.0], [0.0, -1.0]])
    b = fw.array([1.0, 1.0])
    objects = [a, b]
    before = [sys.getrefcount(o) for o in objects]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        for _ in range(3):
            with pytest.raises(RuntimeWarning) as exc:
                solver(a, b)
            assert str(exc.value) == BREAKDOWN
    del exc
    assert [sys.getrefcount(o) for o in objects] == before


# ------------------------------------------------------------------------------------------------
# References
# ------------------------------------------------------------------------------------------------


def test_failed_calls_release_their_arguments():
    s = CSR(S2)
    data = [[1.0, 2.0, 3.0]]
    indices = [0, -1]
    values = fw.array([1.0, 2.0])
    objects = [s, data, indices, values]
    before = [sys.getrefcount(o) for o in objects]
    for _ in range(50):
        for call in (lambda: s @ data, lambda: data @ s, lambda: CSR.from_coo(2, 2, indices,
                     [0, 1], values), lambda: s.solve(data), lambda: CSR(data) @ values):
            with pytest.raises((TypeError, ValueError)):
                call()
    assert [sys.getrefcount(o) for o in objects] == before
    assert indices == [0, -1] and values.tolist() == [1.0, 2.0]


class Shrinking:
    """An index whose conversion empties the list that holds it."""

    def __init__(self, owner):
        self.owner = owner

    def __index__(self):
        self.owner.clear()
        return 0


def test_index_conversion_that_mutates_its_list():
    rows = [0, 0, 0]
    rows[1] = Shrinking(rows)
    raises(ValueError, "COO triplet arrays must have equal length",
           CSR.from_coo, 2, 2, rows, [0, 0, 0], [1.0, 2.0, 3.0])
