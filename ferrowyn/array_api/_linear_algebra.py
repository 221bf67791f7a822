"""Linear algebra functions of the namespace: matmul, matrix_transpose, tensordot and vecdot, with
the helpers that the linalg extension shares (argument checks, promotion of two operands)."""

import math

from .. import _ferrowyn_nb as _nb
from ._arrays import broadcast_shape
from ._data_types import _NUMERIC, _check_array, _dtype_name, _promote

__all__ = ["matmul", "matrix_transpose", "tensordot", "vecdot"]


def _check_kind(x, kinds, what, function):
    """TypeError unless x is an Array whose element type is one of kinds."""
    _check_array(x, function)
    if x.dtype not in kinds:
        raise TypeError(f"{function} requires {what} arrays, not {_dtype_name(x.dtype)}")


def _check_matrices(x, function):
    """ValueError unless x has at least two dimensions."""
    if x.ndim < 2:
        raise ValueError(f"{function} requires an array of at least 2 dimensions, got {x.ndim}")


def _numeric_pair(x1, x2, function):
    """x1 and x2 converted to their promoted numeric type."""
    _check_kind(x1, _NUMERIC, "numeric", function)
    _check_kind(x2, _NUMERIC, "numeric", function)
    dtype = _promote(x1.dtype, x2.dtype)
    return x1.astype(dtype), x2.astype(dtype)


def _pair_on_axis(x1, x2, axis, function):
    """x1 and x2 promoted, their broadcast shape and `axis` of it made non-negative; ValueError
    when the axis is out of range."""
    x1, x2 = _numeric_pair(x1, x2, function)
    shape = broadcast_shape(x1.shape, x2.shape)
    if not -len(shape) <= axis < len(shape):
        raise ValueError(f"{function} axis {axis} is out of range for shape {shape}")
    return x1, x2, shape, axis % len(shape)


def _swap_last(ndim):
    """The axes order that swaps the last two of ndim axes."""
    return (*range(ndim - 2), ndim - 1, ndim - 2)


def matmul(x1, x2, /):
    """matmul(x1, x2, /)

    Matrix product of x1 and x2 after promotion: two 1-D arrays give their inner product
    as a 0-d array; a 1-D x1 is a row and a 1-D x2 a column, removed from the result
    again; the dimensions before the last two are broadcast. TypeError for bool or mixed
    kinds, ValueError for 0-d operands or inner dimensions that differ.

    >>> import ferrowyn as fw, ferrowyn.array_api as xp
    >>> xp.matmul(fw.array([[1, 2], [3, 4]]), fw.array([1, 1]))
    array([3, 7], dtype=i64)
    >>> xp.matmul(fw.array([1.0, 2.0]), fw.array([3.0, 4.0]))
    array(11.0, dtype=f64)
    """
    x1, x2 = _numeric_pair(x1, x2, "matmul")
    if x1.ndim == 0 or x2.ndim == 0:
        raise ValueError("matmul does not take 0-d arrays")
    row, column = x1.ndim == 1, x2.ndim == 1
    a = x1.reshape((1, x1.shape[0])) if row else x1
    b = x2.reshape((x2.shape[0], 1)) if column else x2
    if a.shape[-1] != b.shape[-2]:
        raise ValueError(f"matmul inner dimensions differ: {x1.shape} and {x2.shape}")
    out = _nb.matmul(a, b)
    if row or column:
        shape = out.shape
        out = out.reshape(shape[:-2] + shape[-2 + row:len(shape) - column])
    return out


def matrix_transpose(x, /):
    """matrix_transpose(x, /)

    x with its last two axes swapped, as a new array; ValueError for fewer than two
    dimensions.

    >>> import ferrowyn as fw, ferrowyn.array_api as xp
    >>> xp.matrix_transpose(fw.array([[1, 2, 3]]))
    array([[1], [2], [3]], dtype=i64)
    """
    _check_array(x, "matrix_transpose")
    _check_matrices(x, "matrix_transpose")
    return x.transpose(*_swap_last(x.ndim))


def _contracted_axes(x1, x2, axes):
    """The axes of x1 and of x2 that tensordot sums over, each normalised to non-negative."""
    if isinstance(axes, int):
        if axes < 0:
            raise ValueError(f"tensordot axes must be non-negative, got {axes}")
        if axes > min(x1.ndim, x2.ndim):
            raise ValueError(f"tensordot axes={axes} exceeds the dimensions of "
                             f"{x1.shape} and {x2.shape}")
        return list(range(x1.ndim - axes, x1.ndim)), list(range(axes))
    if len(axes) != 2 or len(axes[0]) != len(axes[1]):
        raise ValueError("tensordot axes must be an int or two sequences of the same length")
    pairs = []
    for x, chosen in ((x1, axes[0]), (x2, axes[1])):
        normal = [a + x.ndim if a < 0 else a for a in chosen]
        if any(not 0 <= a < x.ndim for a in normal) or len(set(normal)) != len(normal):
            raise ValueError(f"tensordot axes {tuple(chosen)} are invalid for shape {x.shape}")
        pairs.append(normal)
    return pairs


def tensordot(x1, x2, /, *, axes=2):
    """tensordot(x1, x2, /, *, axes=2)

    Sum of products of x1 and x2 (after promotion) over the axes pairs given by `axes`:
    an int N pairs the last N axes of x1 with the first N of x2, two sequences name the
    axes of each. The result has x1's remaining axes, then x2's. ValueError when paired
    extents differ.

    >>> import ferrowyn as fw, ferrowyn.array_api as xp
    >>> xp.tensordot(fw.array([[1, 2], [3, 4]]), fw.array([[1, 0], [0, 1]]))
    array(5, dtype=i64)
    >>> xp.tensordot(fw.array([1.0, 2.0]), fw.array([3.0, 4.0]), axes=0)
    array([[3.0, 4.0], [6.0, 8.0]], dtype=f64)
    """
    x1, x2 = _numeric_pair(x1, x2, "tensordot")
    sum1, sum2 = _contracted_axes(x1, x2, axes)
    if any(x1.shape[a] != x2.shape[b] for a, b in zip(sum1, sum2)):
        raise ValueError(f"tensordot extents differ on the summed axes of {x1.shape} and "
                         f"{x2.shape}")
    free1 = [a for a in range(x1.ndim) if a not in sum1]
    free2 = [b for b in range(x2.ndim) if b not in sum2]
    inner = math.prod(x1.shape[a] for a in sum1)
    rows = math.prod(x1.shape[a] for a in free1)
    cols = math.prod(x2.shape[b] for b in free2)
    a = x1.transpose(*free1, *sum1).reshape((rows, inner))
    b = x2.transpose(*sum2, *free2).reshape((inner, cols))
    shape = tuple(x1.shape[i] for i in free1) + tuple(x2.shape[i] for i in free2)
    return _nb.matmul(a, b).reshape(shape)


def vecdot(x1, x2, /, *, axis=-1):
    """vecdot(x1, x2, /, *, axis=-1)

    Dot products of the vectors of x1 and x2 along `axis` after promotion and
    broadcasting, with that axis removed. ValueError when the axis is out of range for
    the broadcast shape.

    >>> import ferrowyn as fw, ferrowyn.array_api as xp
    >>> xp.vecdot(fw.array([[1, 2], [3, 4]]), fw.array([1, 1]))
    array([3, 7], dtype=i64)
    """
    x1, x2, shape, axis = _pair_on_axis(x1, x2, axis, "vecdot")
    product = x1 * x2
    if product.shape != shape:
        product = product + _nb.zeros(shape, dtype=product.dtype)
    return product.sum(axis=axis).reshape(shape[:axis] + shape[axis + 1:])
