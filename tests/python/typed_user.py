"""A user's script written against the package's type stubs: test_typing.py runs mypy --strict
over it, and every assert_type pins the type a stub gives, so that a result typed `object` or
`Any` fails the check. It also runs as a plain script."""

import array as pyarray
import builtins
from typing import Any, assert_type

import ferrowyn as fw

Scalar = int | float | builtins.bool

# Creation and conversion.
a = fw.array([[1.0, 2.0], [3.0, 4.0]])
assert_type(a, fw.Array)
assert_type(fw.asarray(a), fw.Array)
assert_type(fw.asarray([1, 2], dtype=fw.i64), fw.Array)
assert_type(fw.array(pyarray.array("d", [1.0, 2.0])), fw.Array)
assert_type(fw.zeros((2, 3), dtype=fw.i32), fw.Array)
assert_type(fw.ones([2, 2]), fw.Array)
assert_type(fw.empty(4), fw.Array)
assert_type(fw.full(3, 7), fw.Array)
assert_type(fw.full(3, True, dtype=fw.bool_), fw.Array)
assert_type(fw.arange(5), fw.Array)
assert_type(fw.arange(0.0, 1.0, 0.25), fw.Array)
assert_type(a.astype(fw.f32), fw.Array)
assert_type(a.reshape((4,)), fw.Array)
assert_type(a.reshape(4), fw.Array)
assert_type(a.copy(), fw.Array)
assert_type(a.transpose(), fw.Array)
assert_type(a.tolist(), list[Any] | Scalar)

# Properties and protocols.
assert_type(a.dtype, fw.DType)
assert_type(a.dtype.name, str)
assert_type(a.dtype == fw.f64, builtins.bool)
assert_type(fw.bool, fw.DType)
assert_type(fw.bool_, fw.DType)
assert_type(fw.__version__, str)
assert_type(a.shape, tuple[int, ...])
assert_type(a.strides, tuple[int, ...])
assert_type(a.ndim, int)
assert_type(a.size, int)
assert_type(a.itemsize, int)
assert_type(a.layout, str)
assert_type(a.T, fw.Array)
assert_type(len(a), int)
assert_type(bool(a[0, 0]), builtins.bool)
assert_type(int(fw.array([2])), int)
assert_type(float(fw.array([2.5])), float)
for element in a:
    assert_type(element, Scalar)

# Indexing.
# Integer keys alone give a scalar or an array by ndim, as in NumPy's stubs: Any.
assert_type(a[0, 1], Any)
assert_type(a[1], Any)
assert_type(a[:, 1], fw.Array)
assert_type(a[::2], fw.Array)
assert_type(a[..., None], fw.Array)
assert_type(a[a > 2.0], fw.Array)
assert_type(a[[0, 1], [1, 0]], fw.Array)
a[0, 0] = 5.0
a[1, 1] = 2
a[:, 0] = fw.array([1.0, 3.0])
a[a > 3.0] = 3.0
a[[0, 1]] = 0.5

# Operators: arrays and Python scalars, promoted; comparisons give bool arrays.
assert_type(a + 1, fw.Array)
assert_type(1 + a, fw.Array)
assert_type(a - a, fw.Array)
assert_type(2.0 - a, fw.Array)
assert_type(a * True, fw.Array)
assert_type(a / 2, fw.Array)
assert_type(1 / a, fw.Array)
assert_type(-a, fw.Array)
assert_type(a == 1.0, fw.Array)
assert_type(a != a, fw.Array)
assert_type(a == "text", builtins.bool)
assert_type(a < 2, fw.Array)
assert_type(3 >= a, fw.Array)
assert_type(a ** 2, fw.Array)
assert_type(a // 2, fw.Array)
assert_type(a % 2.0, fw.Array)
assert_type(divmod(a, 2), tuple[fw.Array, fw.Array])
assert_type(abs(a), fw.Array)
assert_type(+a, fw.Array)
ints = fw.arange(6)
assert_type(ints & 3, fw.Array)
assert_type(ints << 1, fw.Array)
assert_type(~(ints > 2), fw.Array)
ints += 1
ints *= 2
assert_type(ints, fw.Array)

# Reductions: Python scalars over the whole array, arrays along an axis.
assert_type(a.sum(), int | float)
assert_type(a.min(), Scalar)
assert_type(a.max(), Scalar)
assert_type(a.mean(), float)
assert_type(a.sum(0), fw.Array)
assert_type(a.mean(axis=-1), fw.Array)
assert_type(a.std(), float)
assert_type(a.argmax(), int)
assert_type(a.cumsum(), fw.Array)
assert_type(a[:, 1].mean(), float)

# Shapes.
assert_type(a.reshape(-1), fw.Array)
assert_type(a.reshape(1, 4), fw.Array)
assert_type(a.transpose(1, 0), fw.Array)
assert_type(a.reshape(1, 2, 2).squeeze(0), fw.Array)
assert_type(a.expand_dims(0), fw.Array)
assert_type(a.ravel(), fw.Array)
assert_type(a.flatten(), fw.Array)
assert_type(fw.zeros(0).shape, tuple[int, ...])
assert_type(fw.array(3.0), fw.Array)

# Products, norms and diagonals.
product = a @ a
assert_type(product, fw.Array)
assert isinstance(product, fw.Array)
assert_type(product.shape, tuple[int, ...])
assert_type(fw.matmul(a, a), fw.Array)
assert_type(fw.inv(a.T @ a + fw.array([[1.0, 0.0], [0.0, 1.0]])), fw.Array)
assert_type(fw.matvec(a, fw.array([1.0, 1.0])), fw.Array)
assert_type(fw.dot(fw.array([1, 2]), fw.array([3, 4])), int | float)
assert_type(fw.norm(fw.array([3.0, 4.0])), float)
assert_type(fw.norm(fw.array([3.0, 4.0]), p=1), float)
assert_type(fw.diagonal(a), fw.Array)
assert_type(fw.diag(fw.array([1.0, 2.0])), fw.Array)

# Factorisations and solvers.
spd = fw.array([[4.0, 2.0], [2.0, 5.0]])
L, U, perm = fw.lu(spd)
assert_type(L, fw.Array)
assert_type(perm, fw.Array)
assert_type(fw.solve(spd, fw.array([1.0, 2.0])), fw.Array)
assert_type(fw.inv(spd), fw.Array)
assert_type(fw.inverse(spd), fw.Array)
assert_type(fw.det(spd), int | float)
assert_type(fw.determinant(spd), int | float)
assert_type(fw.rank(spd), int)
assert_type(fw.rank(spd, tol=1e-6), int)
assert_type(fw.qr(spd), tuple[fw.Array, fw.Array])
assert_type(fw.cholesky(spd), fw.Array)
values, vectors = fw.eig(spd)
assert_type(values, fw.Array)
assert_type(fw.svd(spd), tuple[fw.Array, fw.Array, fw.Array])

# Sparse matrices and the conjugate-gradient solver.
csr = fw.CsrMatrix([[4.0, 1.0], [1.0, 3.0]])
csc = fw.CscMatrix.from_coo(2, 2, [0, 0, 1, 1], [0, 1, 0, 1], [4.0, 1.0, 1.0, 3.0],
                            drop_zeros=False)
assert_type(csr, fw.CsrMatrix)
assert_type(csc, fw.CscMatrix)
assert_type(fw.CsrMatrix.from_coo(2, 2, fw.array([0, 1]), (0, 1), [1.0, 2.0]), fw.CsrMatrix)
assert_type(csr.dtype, fw.DType)
assert_type(csr.shape, tuple[int, int])
assert_type(csr.rows + csr.cols + csr.nnz, int)
assert_type(csr.row_ptr, fw.Array)
assert_type(csr.col_ind, fw.Array)
assert_type(csc.col_ptr, fw.Array)
assert_type(csc.row_ind, fw.Array)
assert_type(csr.values, fw.Array)
assert_type(csr.T, fw.CscMatrix)
assert_type(csc.T, fw.CsrMatrix)
assert_type(csr.to_dense(), fw.Array)
assert_type(csc.to_csr(), fw.CsrMatrix)
assert_type(csr.to_csc(), fw.CscMatrix)
assert_type(csr.at(0, 1), int | float)
assert_type(csr @ csc, fw.CsrMatrix)
assert_type(csc @ csr, fw.CsrMatrix)
assert_type(csr @ fw.array([1.0, 1.0]), fw.Array)
assert_type(csr @ [[1.0], [2.0]], fw.Array)
assert_type(fw.array([[1.0, 1.0]]) @ csr, fw.Array)
assert_type([[1.0, 1.0]] @ csc, fw.Array)
assert_type(csr.__array_ufunc__, None)
assert_type(csr.solve([1.0, 2.0]), fw.Array)
assert_type(csc.solve(fw.array([1.0, 2.0])), fw.Array)
assert_type(fw.cg_solve(csr, [1.0, 2.0]), fw.Array)
assert_type(repr(csr), str)

# Element types by name, printing, pickling and DLPack.
assert_type(fw.zeros(2, dtype="float32"), fw.Array)
assert_type(fw.ones(2, dtype=int), fw.Array)
assert_type(str(a), str)
fw.set_printoptions(threshold=10)
assert_type(fw.get_printoptions(), dict[str, int | None])
fw.set_printoptions()
assert_type(fw.from_dlpack(a), fw.Array)
assert_type(a.__dlpack_device__(), tuple[int, int])

# Memory.
assert_type(fw.block_cache_limit(), int)
assert_type(fw.set_block_cache_limit(fw.block_cache_limit()), int)

# Threads.
assert_type(fw.get_num_threads(), int)
assert_type(fw.set_num_threads(fw.get_num_threads()), int)
