"""Sorting functions: argsort and sort, stable by default."""

from .. import _ferrowyn_nb as _nb
from ._data_types import _check_array

__all__ = ["argsort", "sort"]


def argsort(x, /, *, axis=-1, descending=False, stable=True):
    """argsort(x, /, *, axis=-1, descending=False, stable=True)

    The int64 indices that sort x along axis; equal elements keep their order.

    >>> import ferrowyn.array_api as xp
    >>> xp.argsort(xp.asarray([3, 1, 2]))
    array([1, 2, 0], dtype=i64)
    """
    _check_array(x, "argsort")
    return _nb.argsort(x, axis=axis, descending=descending, stable=stable)


def sort(x, /, *, axis=-1, descending=False, stable=True):
    """sort(x, /, *, axis=-1, descending=False, stable=True)

    x sorted along axis (NaN last in ascending order).

    >>> import ferrowyn.array_api as xp
    >>> xp.sort(xp.asarray([3, 1, 2]), descending=True)
    array([3, 2, 1], dtype=i64)
    """
    _check_array(x, "sort")
    return _nb.sort(x, axis=axis, descending=descending, stable=stable)
