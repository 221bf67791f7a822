"""Statistical functions: max, mean, min, prod, std, sum and var over an axis, a tuple of axes or
all of them, as arrays (0-d for a whole-array reduction)."""

from .. import _ferrowyn_nb as _nb
from ._arrays import as_shaped, normalize_axes, reduced_shape
from ._data_types import _FLOATING, _NUMERIC, _check_array

__all__ = ["max", "mean", "min", "prod", "std", "sum", "var"]

# The standard's accumulation types when no dtype is given: the widest of the kind.
_ACCUMULATOR = {_nb.i32: _nb.i64, _nb.i64: _nb.i64, _nb.f32: _nb.f64, _nb.f64: _nb.f64}


def _reduce(name, kinds, x, axis, keepdims, dtype=None, method=None, **options):
    _check_array(x, name)
    if x.dtype not in kinds:
        raise TypeError(f"{name} needs a {'floating-point' if kinds is _FLOATING else 'numeric'} "
                        f"array, got {x.dtype.name}")
    axes = normalize_axes(axis, x.ndim)
    shape = reduced_shape(x.shape, axes, keepdims)
    source = x if dtype is None or x.dtype == dtype else x.astype(dtype)
    result = getattr(source, method or name)(axis=axes, keepdims=keepdims, **options)
    return as_shaped(result, source.dtype, shape)


def max(x, /, *, axis=None, keepdims=False):
    """max(x, /, *, axis=None, keepdims=False)

    The largest element over axis (an int, a tuple or None for all).

    >>> import ferrowyn.array_api as xp
    >>> xp.max(xp.asarray([[1, 5], [7, 2]]), axis=0)
    array([7, 5], dtype=i64)
    """
    return _reduce("max", _NUMERIC, x, axis, keepdims)


def min(x, /, *, axis=None, keepdims=False):
    """min(x, /, *, axis=None, keepdims=False)

    The smallest element over axis (an int, a tuple or None for all).

    >>> import ferrowyn.array_api as xp
    >>> int(xp.min(xp.asarray([[1, 5], [7, 2]])))
    1
    """
    return _reduce("min", _NUMERIC, x, axis, keepdims)


def mean(x, /, *, axis=None, keepdims=False):
    """mean(x, /, *, axis=None, keepdims=False)

    The arithmetic mean of a floating-point x over axis.

    >>> import ferrowyn.array_api as xp
    >>> float(xp.mean(xp.asarray([1.0, 2.0, 6.0])))
    3.0
    """
    return _reduce("mean", _FLOATING, x, axis, keepdims)


def prod(x, /, *, axis=None, dtype=None, keepdims=False):
    """prod(x, /, *, axis=None, dtype=None, keepdims=False)

    The product over axis, accumulated in dtype (int64 or float64 by default).

    >>> import ferrowyn.array_api as xp
    >>> xp.prod(xp.asarray([[1, 2], [3, 4]], dtype=xp.int32), axis=1)
    array([2, 12], dtype=i64)
    """
    return _reduce("prod", _NUMERIC, x, axis, keepdims, _accumulator(x, dtype))


def sum(x, /, *, axis=None, dtype=None, keepdims=False):
    """sum(x, /, *, axis=None, dtype=None, keepdims=False)

    The sum over axis, accumulated in dtype (int64 or float64 by default).

    >>> import ferrowyn.array_api as xp
    >>> xp.sum(xp.asarray([[1, 2], [3, 4]]), axis=(0, 1), keepdims=True)
    array([[10]], dtype=i64)
    """
    return _reduce("sum", _NUMERIC, x, axis, keepdims, _accumulator(x, dtype))


def _accumulator(x, dtype):
    return _ACCUMULATOR.get(getattr(x, "dtype", None)) if dtype is None else dtype


def _spread(name, x, axis, correction, keepdims):
    """var or std: the sum of squared deviations over N - correction."""
    if correction == int(correction):
        return _reduce(name, _FLOATING, x, axis, keepdims, ddof=int(correction))
    # The methods take whole ddof only: rescale the population variance.
    variance = _reduce(name, _FLOATING, x, axis, keepdims, method="var")
    count = 1
    for k in normalize_axes(axis, x.ndim):
        count *= x.shape[k]
    variance = variance * (count / (count - correction))
    spread = variance if name == "var" else variance ** 0.5
    return as_shaped(spread, x.dtype, reduced_shape(x.shape, normalize_axes(axis, x.ndim),
                                                         keepdims))


def std(x, /, *, axis=None, correction=0.0, keepdims=False):
    """std(x, /, *, axis=None, correction=0.0, keepdims=False)

    The standard deviation of a floating-point x over axis, divided by N - correction.

    >>> import ferrowyn.array_api as xp
    >>> float(xp.std(xp.asarray([1.0, 3.0])))
    1.0
    """
    return _spread("std", x, axis, correction, keepdims)


def var(x, /, *, axis=None, correction=0.0, keepdims=False):
    """var(x, /, *, axis=None, correction=0.0, keepdims=False)

    The variance of a floating-point x over axis: squared deviations over N - correction.

    >>> import ferrowyn.array_api as xp
    >>> float(xp.var(xp.asarray([1.0, 3.0]), correction=1))
    2.0
    """
    return _spread("var", x, axis, correction, keepdims)
