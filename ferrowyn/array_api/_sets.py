"""Set functions: unique_all, unique_counts, unique_inverse and unique_values, with the
standard's named tuples."""

from typing import NamedTuple

from .. import _ferrowyn_nb as _nb
from ._data_types import _check_array

__all__ = ["unique_all", "unique_counts", "unique_inverse", "unique_values"]


class UniqueAllResult(NamedTuple):
    values: _nb.Array
    indices: _nb.Array
    inverse_indices: _nb.Array
    counts: _nb.Array


class UniqueCountsResult(NamedTuple):
    values: _nb.Array
    counts: _nb.Array


class UniqueInverseResult(NamedTuple):
    values: _nb.Array
    inverse_indices: _nb.Array


def _unique(x, name, **wanted):
    _check_array(x, name)
    return _nb.unique(x, **wanted)


def unique_all(x, /):
    """unique_all(x, /)

    The sorted distinct elements of x with the index of the first of each, the inverse
    indices (of x's shape) and the counts, as a named tuple.

    >>> import ferrowyn.array_api as xp
    >>> xp.unique_all(xp.asarray([2, 1, 2])).counts
    array([1, 2], dtype=i64)
    """
    values, indices, inverse, counts = _unique(x, "unique_all", return_index=True,
                                               return_inverse=True, return_counts=True)
    return UniqueAllResult(values, indices, inverse.reshape(x.shape), counts)


def unique_counts(x, /):
    """unique_counts(x, /)

    The sorted distinct elements of x and how often each occurs, as a named tuple.

    >>> import ferrowyn.array_api as xp
    >>> xp.unique_counts(xp.asarray([2, 1, 2])).values
    array([1, 2], dtype=i64)
    """
    return UniqueCountsResult(*_unique(x, "unique_counts", return_counts=True))


def unique_inverse(x, /):
    """unique_inverse(x, /)

    The sorted distinct elements of x and, of x's shape, the index of each element among them.

    >>> import ferrowyn.array_api as xp
    >>> xp.unique_inverse(xp.asarray([2, 1, 2])).inverse_indices
    array([1, 0, 1], dtype=i64)
    """
    values, inverse = _unique(x, "unique_inverse", return_inverse=True)
    return UniqueInverseResult(values, inverse.reshape(x.shape))


def unique_values(x, /):
    """unique_values(x, /)

    The sorted distinct elements of x.

    >>> import ferrowyn.array_api as xp
    >>> xp.unique_values(xp.asarray([2, 1, 2]))
    array([1, 2], dtype=i64)
    """
    return _unique(x, "unique_values")
