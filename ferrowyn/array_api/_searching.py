"""Searching functions: argmax, argmin, nonzero and where."""

from .. import _ferrowyn_nb as _nb
from ._arrays import (as_shaped, broadcast, broadcast_shape, check_array, normalize_axes, promote,
                      reduced_shape)

__all__ = ["argmax", "argmin", "nonzero", "where"]


def _arg_reduce(name, x, axis, keepdims):
    check_array(x, name)
    if x.dtype == _nb.bool:
        raise TypeError(f"{name} needs a numeric array")
    if x.size == 0:
        raise ValueError(f"{name} of an empty array")
    axes = normalize_axes(axis, x.ndim)
    found = getattr(x, name)(axis=axis, keepdims=keepdims)
    return as_shaped(found, _nb.i64, reduced_shape(x.shape, axes, keepdims))


def argmax(x, /, *, axis=None, keepdims=False):
    return _arg_reduce("argmax", x, axis, keepdims)


def argmin(x, /, *, axis=None, keepdims=False):
    return _arg_reduce("argmin", x, axis, keepdims)


def nonzero(x, /):
    check_array(x, "nonzero")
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
    for name, a in (("condition", condition), ("x1", x1), ("x2", x2)):
        check_array(a, "where " + name)
    dtype = promote("where", [x1.dtype, x2.dtype])
    shape = broadcast_shape(condition.shape, x1.shape, x2.shape)
    out = _nb.empty(shape, dtype=dtype)
    out[...] = x2
    mask = broadcast(condition.astype(_nb.bool), shape)
    out[mask] = broadcast(x1 if x1.dtype == dtype else x1.astype(dtype), shape)[mask]
    return out
