"""Utility functions: all and any, and the constants e, inf, nan, pi and newaxis."""

import math

from .. import _ferrowyn_nb as _nb
from ._arrays import as_shaped, check_array, normalize_axes, reduced_shape

__all__ = ["all", "any", "e", "inf", "nan", "newaxis", "pi"]

e = math.e
inf = math.inf
nan = math.nan
newaxis = None
pi = math.pi


def _truth(name, x, axis, keepdims):
    check_array(x, name)
    axes = normalize_axes(axis, x.ndim)
    shape = reduced_shape(x.shape, axes, keepdims)
    if not axes:
        return as_shaped(x, _nb.bool, shape)
    return as_shaped(getattr(x, name)(axis=axes, keepdims=keepdims), _nb.bool, shape)


def all(x, /, *, axis=None, keepdims=False):
    return _truth("all", x, axis, keepdims)


def any(x, /, *, axis=None, keepdims=False):
    return _truth("any", x, axis, keepdims)
