"""Data types and data-type functions of the namespace: the five element types, their promotion
table (no mixing of kinds), casts, broadcasting and the limits of each type."""

from typing import NamedTuple

from .. import _ferrowyn_nb as _nb
from ._arrays import broadcast_shape

__all__ = ["bool", "int32", "int64", "float32", "float64", "astype", "broadcast_arrays",
           "broadcast_to", "can_cast", "finfo", "iinfo", "result_type"]

bool = _nb.bool
int32 = _nb.i32
int64 = _nb.i64
float32 = _nb.f32
float64 = _nb.f64

_NAMES = {bool: "bool", int32: "int32", int64: "int64", float32: "float32", float64: "float64"}
_BOOLEAN = (bool,)
_INTEGER = (int32, int64)
_FLOATING = (float32, float64)
_NUMERIC = _INTEGER + _FLOATING
_INTEGER_OR_BOOLEAN = _BOOLEAN + _INTEGER
_ALL = _BOOLEAN + _NUMERIC

# The promotion table restricted to the five types: a pair of the same kind promotes to the wider
# type; a pair of different kinds (bool, integer, floating) has no entry.
_PROMOTION = {
    (bool, bool): bool,
    (int32, int32): int32, (int32, int64): int64, (int64, int32): int64, (int64, int64): int64,
    (float32, float32): float32, (float32, float64): float64,
    (float64, float32): float64, (float64, float64): float64,
}


def _dtype_name(dtype):
    """The standard's name of one of the five element types."""
    return _NAMES[dtype]


def _promote(dtype1, dtype2):
    """The promoted type of two element types; TypeError when their kinds differ."""
    try:
        return _PROMOTION[dtype1, dtype2]
    except KeyError:
        raise TypeError(f"{_dtype_name(dtype1)} and {_dtype_name(dtype2)} cannot be type promoted "
                        "together") from None


def _as_dtype(value, function):
    """The element type of an array or dtype argument; TypeError for anything else."""
    if isinstance(value, _nb.Array):
        return value.dtype
    if isinstance(value, _nb.DType):
        return value
    raise TypeError(f"{function} takes arrays and dtypes, not {type(value).__name__}")


def _check_array(x, function):
    """TypeError unless x is an Array."""
    if not isinstance(x, _nb.Array):
        raise TypeError(f"{function} takes an Array, not {type(x).__name__}")


def _check_dtype(dtype, function):
    """TypeError unless dtype is one of the five element types."""
    if not isinstance(dtype, _nb.DType):
        raise TypeError(f"{function} takes a dtype, not {type(dtype).__name__}")


def astype(x, dtype, /, *, copy=True):
    """astype(x, dtype, /, *, copy=True)

    x converted to dtype, as Array.astype converts it; with copy=False an x that already has
    dtype is returned itself.

    >>> import ferrowyn as fw, ferrowyn.array_api as xp
    >>> xp.astype(fw.array([1.5, -2.5]), xp.int32)
    array([1, -2], dtype=i32)
    """
    _check_array(x, "astype")
    _check_dtype(dtype, "astype")
    if not copy and x.dtype == dtype:
        return x
    return x.astype(dtype)


def broadcast_to(x, /, shape):
    """broadcast_to(x, /, shape)

    A new array of the given shape holding x broadcast to it; ValueError when x's shape does not
    broadcast to it.

    >>> import ferrowyn as fw, ferrowyn.array_api as xp
    >>> xp.broadcast_to(fw.array([1, 2]), (2, 2))
    array([[1, 2], [1, 2]], dtype=i64)
    """
    _check_array(x, "broadcast_to")
    shape = tuple(shape)
    stretched = zip(reversed(x.shape), reversed(shape))
    if len(shape) < x.ndim or any(extent not in (1, target) for extent, target in stretched):
        raise ValueError(f"cannot broadcast an array of shape {x.shape} to shape {shape}")
    out = _nb.empty(shape, dtype=x.dtype)
    out[...] = x
    return out


def broadcast_arrays(*arrays):
    """broadcast_arrays(*arrays)

    A list of new arrays: each argument broadcast to the shape they broadcast to together.

    >>> import ferrowyn as fw, ferrowyn.array_api as xp
    >>> [a.shape for a in xp.broadcast_arrays(fw.ones((2, 1)), fw.ones(3))]
    [(2, 3), (2, 3)]
    """
    for x in arrays:
        _check_array(x, "broadcast_arrays")
    shape = broadcast_shape(*(x.shape for x in arrays))
    return [broadcast_to(x, shape) for x in arrays]


def can_cast(from_, to, /):
    """can_cast(from_, to, /)

    Whether the promotion table takes from_ (a dtype or an array's dtype) to the dtype `to`:
    within one kind, never narrower and never across kinds.

    >>> import ferrowyn as fw, ferrowyn.array_api as xp
    >>> xp.can_cast(xp.int32, xp.int64), xp.can_cast(xp.int64, xp.float64)
    (True, False)
    """
    source = _as_dtype(from_, "can_cast")
    _check_dtype(to, "can_cast")
    return _PROMOTION.get((source, to)) == to


class finfo_object(NamedTuple):
    """finfo_object(bits, eps, max, min, smallest_normal, dtype)

    The limits of a floating-point type, as finfo gives them."""

    bits: int
    eps: float
    max: float
    min: float
    smallest_normal: float
    dtype: _nb.DType


class iinfo_object(NamedTuple):
    """iinfo_object(bits, max, min, dtype)

    The limits of an integer type, as iinfo gives them."""

    bits: int
    max: int
    min: int
    dtype: _nb.DType


# IEEE 754 binary32 and binary64: the largest finite value is (2 - 2**-(p-1)) * 2**emax.
_FINFO = {
    float32: finfo_object(32, 2.0**-23, (2.0 - 2.0**-23) * 2.0**127,
                          -(2.0 - 2.0**-23) * 2.0**127, 2.0**-126, float32),
    float64: finfo_object(64, 2.0**-52, (2.0 - 2.0**-52) * 2.0**1023,
                          -(2.0 - 2.0**-52) * 2.0**1023, 2.0**-1022, float64),
}
_IINFO = {
    int32: iinfo_object(32, 2**31 - 1, -(2**31), int32),
    int64: iinfo_object(64, 2**63 - 1, -(2**63), int64),
}


def _limits(table, type, function, kind):
    """The entry of table for type (a dtype or an array's); ValueError for other types."""
    dtype = _as_dtype(type, function)
    if dtype not in table:
        raise ValueError(f"{function} takes {kind} dtype, not {_dtype_name(dtype)}")
    return table[dtype]


def finfo(type, /):
    """finfo(type, /)

    The limits of a floating-point dtype (or an array's): bits, eps, max, min, smallest_normal and
    dtype; ValueError for other types.

    >>> import ferrowyn as fw, ferrowyn.array_api as xp
    >>> xp.finfo(xp.float32).eps, xp.finfo(xp.float64).bits
    (1.1920928955078125e-07, 64)
    """
    return _limits(_FINFO, type, "finfo", "a floating-point")


def iinfo(type, /):
    """iinfo(type, /)

    The limits of an integer dtype (or an array's): bits, max, min and dtype; ValueError for other
    types.

    >>> import ferrowyn as fw, ferrowyn.array_api as xp
    >>> xp.iinfo(xp.int32).max
    2147483647
    """
    return _limits(_IINFO, type, "iinfo", "an integer")


def result_type(*arrays_and_dtypes):
    """result_type(*arrays_and_dtypes)

    The dtype that the promotion table gives its arguments (arrays or dtypes) together: int32
    with int64 is int64, float32 with float64 is float64, bool only with bool; TypeError for
    mixed kinds, ValueError without arguments.

    >>> import ferrowyn as fw, ferrowyn.array_api as xp
    >>> xp.result_type(xp.int32, fw.array([1]))
    dtype('i64')
    """
    if not arrays_and_dtypes:
        raise ValueError("result_type takes at least one array or dtype")
    dtypes = [_as_dtype(a, "result_type") for a in arrays_and_dtypes]
    result = dtypes[0]
    for dtype in dtypes[1:]:
        result = _promote(result, dtype)
    return result
