"""Manipulation functions: concat, expand_dims, flip, permute_dims, reshape, roll, squeeze and
stack. Each result is a new array; concat and stack write their inputs into it by slices."""

import functools

from .. import _ferrowyn_nb as _nb
from ._arrays import normalize_axes
from ._data_types import _check_array, _promote

__all__ = ["concat", "expand_dims", "flip", "permute_dims", "reshape", "roll", "squeeze", "stack"]


def _common(name, arrays):
    arrays = list(arrays)
    if not arrays:
        raise ValueError(f"{name} needs at least one array")
    for x in arrays:
        _check_array(x, name)
    dtype = functools.reduce(_promote, [x.dtype for x in arrays])
    return [x if x.dtype == dtype else x.astype(dtype) for x in arrays], dtype


def concat(arrays, /, *, axis=0):
    """concat(arrays, /, *, axis=0)

    The arrays joined along axis (flattened first for None), promoted to one element type.

    >>> import ferrowyn.array_api as xp
    >>> xp.concat([xp.arange(2), xp.arange(3)])
    array([0, 1, 0, 1, 2], dtype=i64)
    """
    arrays, dtype = _common("concat", arrays)
    if axis is None:
        arrays, axis = [x.reshape(-1) for x in arrays], 0
    ndim = arrays[0].ndim
    if ndim == 0:
        raise ValueError("concat needs arrays of at least 1 dimension")
    (axis,) = normalize_axes(axis, ndim)
    rest = arrays[0].shape[:axis] + arrays[0].shape[axis + 1:]
    for x in arrays:
        if x.ndim != ndim or x.shape[:axis] + x.shape[axis + 1:] != rest:
            raise ValueError("concat needs arrays of the same shape but along the axis")
    total = sum(x.shape[axis] for x in arrays)
    out = _nb.empty(rest[:axis] + (total,) + rest[axis:], dtype=dtype)
    lead = (slice(None),) * axis
    start = 0
    for x in arrays:
        out[lead + (slice(start, start + x.shape[axis]),)] = x
        start += x.shape[axis]
    return out


def expand_dims(x, /, *, axis=0):
    """expand_dims(x, /, *, axis=0)

    x with a new axis of extent 1 at position axis.

    >>> import ferrowyn.array_api as xp
    >>> xp.expand_dims(xp.arange(3), axis=-1).shape
    (3, 1)
    """
    _check_array(x, "expand_dims")
    if not -x.ndim - 1 <= axis <= x.ndim:
        raise IndexError(f"axis {axis} is out of bounds for array of dimension {x.ndim + 1}")
    return x.expand_dims(axis)


def flip(x, /, *, axis=None):
    """flip(x, /, *, axis=None)

    x with the order of its elements reversed along axis (an int, a tuple or None for all).

    >>> import ferrowyn.array_api as xp
    >>> xp.flip(xp.arange(3))
    array([2, 1, 0], dtype=i64)
    """
    _check_array(x, "flip")
    if x.ndim == 0:
        return x.copy()
    axes = normalize_axes(axis, x.ndim)
    return x[tuple(slice(None, None, -1) if k in axes else slice(None) for k in range(x.ndim))]


def permute_dims(x, /, axes):
    """permute_dims(x, /, axes)

    x with its axes permuted: axis k of the result is axis axes[k] of x.

    >>> import ferrowyn.array_api as xp
    >>> xp.permute_dims(xp.zeros((2, 3, 4)), (2, 0, 1)).shape
    (4, 2, 3)
    """
    _check_array(x, "permute_dims")
    return x.transpose(tuple(axes))


def reshape(x, /, shape, *, copy=None):
    """reshape(x, /, shape, *, copy=None)

    x with a new shape of the same size (one extent may be -1). Results are never views, so
    copy=False raises ValueError.

    >>> import ferrowyn.array_api as xp
    >>> xp.reshape(xp.arange(6), (2, -1)).shape
    (2, 3)
    """
    _check_array(x, "reshape")
    if copy is False:
        raise ValueError("reshape(copy=False): arrays are never views, a reshape always copies")
    return x.reshape(tuple(shape))


def roll(x, /, shift, *, axis=None):
    """roll(x, /, shift, *, axis=None)

    x with its elements shifted by shift along axis (ints or tuples), wrapping around; for
    None along the flattened array.

    >>> import ferrowyn.array_api as xp
    >>> xp.roll(xp.arange(4), 1)
    array([3, 0, 1, 2], dtype=i64)
    """
    _check_array(x, "roll")
    if axis is None:
        return roll(x.reshape(-1), shift, axis=0).reshape(x.shape)
    shifts = shift if isinstance(shift, tuple) else (shift,)
    axes = axis if isinstance(axis, tuple) else (axis,)
    if len(shifts) != len(axes):
        raise ValueError("roll needs as many shifts as axes")
    out = x
    for s, k in zip(shifts, normalize_axes(axes, x.ndim) if axes else ()):
        extent = x.shape[k]
        if extent:
            source = (_nb.arange(extent) - s % extent) % extent
            out = out[(slice(None),) * k + (source,)]
    return out if out is not x else x.copy()


def squeeze(x, /, axis):
    """squeeze(x, /, axis)

    x without the axes of extent 1 that axis names (ValueError for an extent other than 1).

    >>> import ferrowyn.array_api as xp
    >>> xp.squeeze(xp.zeros((1, 3)), axis=0).shape
    (3,)
    """
    _check_array(x, "squeeze")
    return x.squeeze(normalize_axes(axis, x.ndim))


def stack(arrays, /, *, axis=0):
    """stack(arrays, /, *, axis=0)

    The arrays of one shape joined along a new axis, promoted to one element type.

    >>> import ferrowyn.array_api as xp
    >>> xp.stack([xp.arange(2), xp.arange(2)], axis=1).shape
    (2, 2)
    """
    arrays, _ = _common("stack", arrays)
    shape = arrays[0].shape
    if any(x.shape != shape for x in arrays):
        raise ValueError("stack needs arrays of one shape")
    if not -len(shape) - 1 <= axis <= len(shape):
        raise IndexError(f"axis {axis} is out of bounds for array of dimension {len(shape) + 1}")
    return concat([x.expand_dims(axis) for x in arrays], axis=axis)
