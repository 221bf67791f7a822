"""Sorting functions: argsort and sort, stable by default."""

from .. import _ferrowyn_nb as _nb
from ._arrays import check_array

__all__ = ["argsort", "sort"]


def argsort(x, /, *, axis=-1, descending=False, stable=True):
    check_array(x, "argsort")
    return _nb.argsort(x, axis=axis, descending=descending, stable=stable)


def sort(x, /, *, axis=-1, descending=False, stable=True):
    check_array(x, "sort")
    return _nb.sort(x, axis=axis, descending=descending, stable=stable)
