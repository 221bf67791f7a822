"""Creation functions: arange, asarray, empty, eye, from_dlpack, full, linspace, meshgrid, ones,
zeros and the *_like forms, tril and triu."""

from .. import _ferrowyn_nb as _nb
from ._arrays import broadcast, check_device
from ._data_types import _check_array

__all__ = ["arange", "asarray", "empty", "empty_like", "eye", "from_dlpack", "full", "full_like",
           "linspace", "meshgrid", "ones", "ones_like", "tril", "triu", "zeros", "zeros_like"]


def _like(name, make, x, dtype, device):
    """make(shape, dtype=...) at x's shape, of x's element type unless dtype is given."""
    _check_array(x, name)
    check_device(device)
    return make(x.shape, dtype=x.dtype if dtype is None else dtype)


def _scalar_dtype(value):
    """The standard's default element type of a Python scalar."""
    if isinstance(value, bool):
        return _nb.bool
    return _nb.i64 if isinstance(value, int) else _nb.f64


def arange(start, /, stop=None, step=1, *, dtype=None, device=None):
    """arange(start, /, stop=None, step=1, *, dtype=None, device=None)

    Evenly spaced values in [start, stop): int64 for int arguments, else float64.

    >>> import ferrowyn.array_api as xp
    >>> xp.arange(1, 7, 2)
    array([1, 3, 5], dtype=i64)
    """
    check_device(device)
    if stop is None:
        start, stop = 0, start
    out = _nb.arange(start, stop, step)
    return out if dtype is None or out.dtype == dtype else out.astype(dtype)


def asarray(obj, /, *, dtype=None, device=None, copy=None):
    """asarray(obj, /, *, dtype=None, device=None, copy=None)

    An array of obj: an Array (copied unless copy=False, which returns obj itself), a Python
    scalar or nested sequence, or a buffer. copy=False raises ValueError when a copy is needed.

    >>> import ferrowyn.array_api as xp
    >>> xp.asarray([[1, 2], [3, 4]], dtype=xp.float32)
    array([[1.0, 2.0], [3.0, 4.0]], dtype=f32)
    """
    check_device(device)
    if isinstance(obj, _nb.Array):
        if copy is False:
            if dtype is not None and obj.dtype != dtype:
                raise ValueError("asarray(copy=False) cannot change the element type")
            return obj
        return obj.astype(obj.dtype if dtype is None else dtype)
    if copy is False:
        raise ValueError("asarray(copy=False) needs an Array: other objects are always copied")
    if dtype is None and isinstance(obj, (bool, int, float)):
        dtype = _scalar_dtype(obj)
    return _nb.asarray(obj, dtype=dtype)


def empty(shape, *, dtype=None, device=None):
    """empty(shape, *, dtype=None, device=None)

    An array of shape whose elements are unspecified (float64 by default).

    >>> import ferrowyn.array_api as xp
    >>> xp.empty((2, 3)).shape
    (2, 3)
    """
    check_device(device)
    return _nb.empty(shape, dtype=dtype)


def empty_like(x, /, *, dtype=None, device=None):
    """empty_like(x, /, *, dtype=None, device=None)

    An array of x's shape and element type (or dtype) with unspecified elements.

    >>> import ferrowyn.array_api as xp
    >>> xp.empty_like(xp.ones(3, dtype=xp.int32)).dtype
    dtype('i32')
    """
    return _like("empty_like", _nb.empty, x, dtype, device)


def eye(n_rows, n_cols=None, /, *, k=0, dtype=None, device=None):
    """eye(n_rows, n_cols=None, /, *, k=0, dtype=None, device=None)

    Ones on diagonal k (above the main one for k > 0), zeros elsewhere.

    >>> import ferrowyn.array_api as xp
    >>> xp.eye(2, 3, k=1)
    array([[0.0, 1.0, 0.0], [0.0, 0.0, 1.0]], dtype=f64)
    """
    check_device(device)
    cols = n_rows if n_cols is None else n_cols
    diagonal = _nb.arange(n_rows).reshape(n_rows, 1) + k == _nb.arange(cols).reshape(1, cols)
    return diagonal.astype(_nb.f64 if dtype is None else dtype)


def from_dlpack(x, /):
    """from_dlpack(x, /)

    An array of the elements of an object with __dlpack__ (ferrowyn.from_dlpack).

    >>> import ferrowyn.array_api as xp
    >>> xp.from_dlpack(xp.arange(3))
    array([0, 1, 2], dtype=i64)
    """
    return _nb.from_dlpack(x)


def full(shape, fill_value, *, dtype=None, device=None):
    """full(shape, fill_value, *, dtype=None, device=None)

    An array of shape filled with fill_value; by default of its type (bool, int64, float64).

    >>> import ferrowyn.array_api as xp
    >>> xp.full(2, 7)
    array([7, 7], dtype=i64)
    """
    check_device(device)
    return _nb.full(shape, fill_value, dtype=_scalar_dtype(fill_value) if dtype is None else dtype)


def full_like(x, /, fill_value, *, dtype=None, device=None):
    """full_like(x, /, fill_value, *, dtype=None, device=None)

    An array of x's shape and element type (or dtype) filled with fill_value.

    >>> import ferrowyn.array_api as xp
    >>> xp.full_like(xp.zeros(2), 1.5)
    array([1.5, 1.5], dtype=f64)
    """
    return _like("full_like", lambda shape, dtype: _nb.full(shape, fill_value, dtype=dtype), x,
                 dtype, device)


def linspace(start, stop, /, num, *, dtype=None, device=None, endpoint=True):
    """linspace(start, stop, /, num, *, dtype=None, device=None, endpoint=True)

    num evenly spaced values from start to stop (included when endpoint), float64 by default.

    >>> import ferrowyn.array_api as xp
    >>> xp.linspace(0, 1, 5)
    array([0.0, 0.25, 0.5, 0.75, 1.0], dtype=f64)
    """
    check_device(device)
    dtype = _nb.f64 if dtype is None else dtype
    steps = num - 1 if endpoint else num
    if num == 0 or steps == 0:
        return _nb.full(num, start, dtype=dtype)
    step = (stop - start) / steps
    out = _nb.arange(num).astype(_nb.f64) * step + start
    if endpoint:
        out[-1] = stop
    return out.astype(dtype)


def meshgrid(*arrays, indexing="xy"):
    """meshgrid(*arrays, indexing="xy")

    Coordinate grids of 1-D arrays: "xy" swaps the first two axes of the grids, "ij" keeps them.

    >>> import ferrowyn.array_api as xp
    >>> [g.shape for g in xp.meshgrid(xp.arange(2), xp.arange(3))]
    [(3, 2), (3, 2)]
    """
    if indexing not in ("xy", "ij"):
        raise ValueError("meshgrid indexing must be 'xy' or 'ij'")
    for x in arrays:
        _check_array(x, "meshgrid")
    extents = [x.size for x in arrays]
    if indexing == "xy" and len(arrays) > 1:
        extents[0], extents[1] = extents[1], extents[0]
    shape = tuple(extents)
    grids = []
    for k, x in enumerate(arrays):
        axis = (1 - k if k < 2 else k) if indexing == "xy" and len(arrays) > 1 else k
        along = [1] * len(arrays)
        along[axis] = x.size
        grids.append(broadcast(x.reshape(tuple(along)), shape).copy())
    return grids


def _triangle(x, keep):
    _check_array(x, "tril/triu")
    if x.ndim < 2:
        raise ValueError("tril and triu need an array of at least 2 dimensions")
    rows, cols = x.shape[-2:]
    offsets = _nb.arange(cols).reshape(1, cols) - _nb.arange(rows).reshape(rows, 1)
    out = x.copy()
    out[broadcast(~keep(offsets), x.shape)] = False if x.dtype == _nb.bool else 0
    return out


def tril(x, /, *, k=0):
    """tril(x, /, *, k=0)

    x with the elements above diagonal k of its last two axes zeroed.

    >>> import ferrowyn.array_api as xp
    >>> xp.tril(xp.ones((2, 3), dtype=xp.int64))
    array([[1, 0, 0], [1, 1, 0]], dtype=i64)
    """
    return _triangle(x, lambda offsets: offsets <= k)


def triu(x, /, *, k=0):
    """triu(x, /, *, k=0)

    x with the elements below diagonal k of its last two axes zeroed.

    >>> import ferrowyn.array_api as xp
    >>> xp.triu(xp.ones((2, 3), dtype=xp.int64), k=1)
    array([[0, 1, 1], [0, 0, 1]], dtype=i64)
    """
    return _triangle(x, lambda offsets: offsets >= k)


def ones(shape, *, dtype=None, device=None):
    """ones(shape, *, dtype=None, device=None)

    An array of shape filled with ones (float64 by default).

    >>> import ferrowyn.array_api as xp
    >>> xp.ones((1, 2), dtype=xp.bool)
    array([[True, True]], dtype=bool)
    """
    check_device(device)
    return _nb.ones(shape, dtype=dtype)


def ones_like(x, /, *, dtype=None, device=None):
    """ones_like(x, /, *, dtype=None, device=None)

    An array of x's shape and element type (or dtype) filled with ones.

    >>> import ferrowyn.array_api as xp
    >>> xp.ones_like(xp.arange(2))
    array([1, 1], dtype=i64)
    """
    return _like("ones_like", _nb.ones, x, dtype, device)


def zeros(shape, *, dtype=None, device=None):
    """zeros(shape, *, dtype=None, device=None)

    An array of shape filled with zeros (float64 by default).

    >>> import ferrowyn.array_api as xp
    >>> xp.zeros(2, dtype=xp.int32)
    array([0, 0], dtype=i32)
    """
    check_device(device)
    return _nb.zeros(shape, dtype=dtype)


def zeros_like(x, /, *, dtype=None, device=None):
    """zeros_like(x, /, *, dtype=None, device=None)

    An array of x's shape and element type (or dtype) filled with zeros.

    >>> import ferrowyn.array_api as xp
    >>> xp.zeros_like(xp.arange(2))
    array([0, 0], dtype=i64)
    """
    return _like("zeros_like", _nb.zeros, x, dtype, device)
