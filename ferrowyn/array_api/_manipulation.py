"""Manipulation functions: concat, expand_dims, flip, permute_dims, reshape, roll, squeeze and
stack. Each result is a new array; concat and stack write their inputs into it by slices."""

from .. import _ferrowyn_nb as _nb
from ._arrays import check_array, normalize_axes, promote

__all__ = ["concat", "expand_dims", "flip", "permute_dims", "reshape", "roll", "squeeze", "stack"]


def _common(name, arrays):
    arrays = list(arrays)
    if not arrays:
        raise ValueError(f"{name} needs at least one array")
    for x in arrays:
        check_array(x, name)
    dtype = promote(name, [x.dtype for x in arrays])
    return [x if x.dtype == dtype else x.astype(dtype) for x in arrays], dtype


def concat(arrays, /, *, axis=0):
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
    check_array(x, "expand_dims")
    if not -x.ndim - 1 <= axis <= x.ndim:
        raise IndexError(f"axis {axis} is out of bounds for array of dimension {x.ndim + 1}")
    return x.expand_dims(axis)


def flip(x, /, *, axis=None):
    check_array(x, "flip")
    if x.ndim == 0:
        return x.copy()
    axes = normalize_axes(axis, x.ndim)
    return x[tuple(slice(None, None, -1) if k in axes else slice(None) for k in range(x.ndim))]


def permute_dims(x, /, axes):
    check_array(x, "permute_dims")
    return x.transpose(tuple(axes))


def reshape(x, /, shape, *, copy=None):
    check_array(x, "reshape")
    if copy is False:
        raise ValueError("reshape(copy=False): arrays are never views, a reshape always copies")
    return x.reshape(tuple(shape))


def roll(x, /, shift, *, axis=None):
    check_array(x, "roll")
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
    check_array(x, "squeeze")
    return x.squeeze(normalize_axes(axis, x.ndim))


def stack(arrays, /, *, axis=0):
    arrays, _ = _common("stack", arrays)
    shape = arrays[0].shape
    if any(x.shape != shape for x in arrays):
        raise ValueError("stack needs arrays of one shape")
    if not -len(shape) - 1 <= axis <= len(shape):
        raise IndexError(f"axis {axis} is out of bounds for array of dimension {len(shape) + 1}")
    return concat([x.expand_dims(axis) for x in arrays], axis=axis)
