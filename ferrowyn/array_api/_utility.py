"""Utility functions: all and any, and the constants e, inf, nan, pi and newaxis."""

import math

from .. import _ferrowyn_nb as _nb
from ._arrays import as_shaped, normalize_axes, reduced_shape
from ._data_types import _check_array

__all__ = ["all", "any", "e", "inf", "nan", "newaxis", "pi"]

e = math.e
inf = math.inf
nan = math.nan
newaxis = None
pi = math.pi


def _truth(name, x, axis, keepdims):
    _check_array(x, name)
    axes = normalize_axes(axis, x.ndim)
    shape = reduced_shape(x.shape, axes, keepdims)
    return as_shaped(getattr(x, name)(axis=axes, keepdims=keepdims), _nb.bool, shape)


def all(x, /, *, axis=None, keepdims=False):
    """all(x, /, *, axis=None, keepdims=False)

    Whether every element over axis is nonzero, as a bool array.

    >>> import ferrowyn.array_api as xp
    >>> xp.all(xp.asarray([[1, 0], [2, 3]]), axis=1)
    array([False, True], dtype=bool)
    """
    return _truth("all", x, axis, keepdims)


def any(x, /, *, axis=None, keepdims=False):
    """any(x, /, *, axis=None, keepdims=False)

    Whether some element over axis is nonzero, as a bool array.

    >>> import ferrowyn.array_api as xp
    >>> bool(xp.any(xp.asarray([0, 0, 1])))
    True
    """
    return _truth("any", x, axis, keepdims)
