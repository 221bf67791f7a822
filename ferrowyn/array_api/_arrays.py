"""Helpers of the namespace's functions: devices, axes, broadcasting and results reshaped to the
shapes the standard gives."""

from .. import _ferrowyn_nb as _nb


def check_device(device):
    """Accepts None, "cpu" or an array's Device; raises ValueError for any other."""
    if device is None or device == "cpu" or isinstance(device, _nb.Device):
        return
    raise ValueError(f"unknown device {device!r}; arrays live on 'cpu'")


def normalize_axes(axis, ndim):
    """The tuple of non-negative axes `axis` names (None: all); IndexError when out of range."""
    if axis is None:
        return tuple(range(ndim))
    axes = axis if isinstance(axis, tuple) else (axis,)
    for k in axes:
        if not -ndim <= k < max(ndim, 1) or (ndim == 0 and k not in (0, -1)):
            raise IndexError(f"axis {k} is out of bounds for array of dimension {ndim}")
    normalized = tuple(k % ndim if ndim else 0 for k in axes)
    if len(set(normalized)) != len(normalized):
        raise ValueError("repeated axis")
    return normalized


def reduced_shape(shape, axes, keepdims):
    if keepdims:
        return tuple(1 if k in axes else n for k, n in enumerate(shape))
    return tuple(n for k, n in enumerate(shape) if k not in axes)


def as_shaped(result, dtype, shape):
    """A reduction's result (a Python scalar or an Array) as an array of `dtype` and `shape`."""
    if not isinstance(result, _nb.Array):
        result = _nb.asarray(result, dtype=dtype)
    elif result.dtype != dtype:
        result = result.astype(dtype)
    return result if result.shape == shape else result.reshape(shape)


def broadcast(x, shape):
    """`x` broadcast to `shape`, written into a new array."""
    if x.shape == shape:
        return x
    out = _nb.empty(shape, dtype=x.dtype)
    out[...] = x
    return out


def broadcast_shape(*shapes):
    """The shape `shapes` broadcast to (aligned at their right ends, extents of 1 stretched);
    ValueError when two extents differ and neither is 1."""
    ndim = max((len(s) for s in shapes), default=0)
    out = []
    for k in range(ndim):
        extents = {s[k - ndim + len(s)] for s in shapes if k - ndim + len(s) >= 0} - {1}
        if len(extents) > 1:
            raise ValueError(f"shapes {', '.join(str(tuple(s)) for s in shapes)} cannot be "
                             "broadcast together")
        out.append(extents.pop() if extents else 1)
    return tuple(out)
