"""Searching functions: argmax, argmin, nonzero and where."""

from .. import _ferrowyn_nb as _nb
from ._arrays import as_shaped, broadcast, broadcast_shape, normalize_axes, reduced_shape
from ._data_types import _check_array, _promote

__all__ = ["argmax", "argmin", "nonzero", "where"]


def _arg_reduce(name, x, axis, keepdims):
    _check_array(x, name)
    if x.dtype == _nb.bool:
        raise TypeError(f"{name} needs a numeric array")
    if x.size == 0:
        raise ValueError(f"{name} of an empty array")
    axes = normalize_axes(axis, x.ndim)
    found = getattr(x, name)(axis=axis, keepdims=keepdims)
    return as_shaped(found, _nb.i64, reduced_shape(x.shape, axes, keepdims))


def argmax(x, /, *, axis=None, keepdims=False):
    """argmax(x, /, *, axis=None, keepdims=False)

    The int64 index of the first maximum, of the flattened x for None.

    >>> import ferrowyn.array_api as xp
    >>> xp.argmax(xp.asarray([[1, 5], [7, 2]]), axis=1)
    array([1, 0], dtype=i64)
    """
    return _arg_reduce("argmax", x, axis, keepdims)


def argmin(x, /, *, axis=None, keepdims=False):
    """argmin(x, /, *, axis=None, keepdims=False)

    The int64 index of the first minimum, of the flattened x for None.

    >>> import ferrowyn.array_api as xp
    >>> int(xp.argmin(xp.asarray([3, 1, 1])))
    1
    """
    return _arg_reduce("argmin", x, axis, keepdims)


def nonzero(x, /):
    """nonzero(x, /)

    One int64 array per axis of x with the indices of its nonzero elements, in row-major order.

    >>> import ferrowyn.array_api as xp
    >>> xp.nonzero(xp.asarray([[0, 1], [2, 0]]))
    (array([0, 1], dtype=i64), array([1, 0], dtype=i64))
    """
    _check_array(x, "nonzero")
    if x.ndim == 0:
        raise ValueError("nonzero needs an array of at least 1 dimension")
    positions = _nb.arange(x.size)[(x != 0).reshape(-1)]
    indices = []
    stride = x.size
    for extent in x.shape:
        stride //= extent
        indices.append(positions // stride % extent)
    return tuple(indices)


def where(condition, x1, x2, /):
    """where(condition, x1, x2, /)

    Elements of x1 where condition is true, of x2 elsewhere, all three broadcast.

    >>> import ferrowyn.array_api as xp
    >>> xp.where(xp.asarray([True, False]), xp.asarray([1, 2]), xp.asarray([8, 9]))
    array([1, 9], dtype=i64)
    """
    for name, a in (("condition", condition), ("x1", x1), ("x2", x2)):
        _check_array(a, "where " + name)
    dtype = _promote(x1.dtype, x2.dtype)
    shape = broadcast_shape(condition.shape, x1.shape, x2.shape)
    out = _nb.empty(shape, dtype=dtype)
    out[...] = x2
    mask = broadcast(condition.astype(_nb.bool), shape)
    out[mask] = broadcast(x1 if x1.dtype == dtype else x1.astype(dtype), shape)[mask]
    return out
