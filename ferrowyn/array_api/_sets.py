"""Set functions: unique_all, unique_counts, unique_inverse and unique_values, with the
standard's named tuples."""

from typing import NamedTuple

from .. import _ferrowyn_nb as _nb
from ._arrays import check_array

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
    check_array(x, name)
    return _nb.unique(x, **wanted)


def unique_all(x, /):
    values, indices, inverse, counts = _unique(x, "unique_all", return_index=True,
                                               return_inverse=True, return_counts=True)
    return UniqueAllResult(values, indices, inverse.reshape(x.shape), counts)


def unique_counts(x, /):
    return UniqueCountsResult(*_unique(x, "unique_counts", return_counts=True))


def unique_inverse(x, /):
    values, inverse = _unique(x, "unique_inverse", return_inverse=True)
    return UniqueInverseResult(values, inverse.reshape(x.shape))


def unique_values(x, /):
    return _unique(x, "unique_values")
