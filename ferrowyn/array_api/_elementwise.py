"""Element-wise functions of the namespace. Each checks the kinds of its arguments, promotes two
arrays to their common type by the namespace's table (no mixing of kinds) and broadcasts them;
the arithmetic runs on the Array operators, the mathematics on the module's functions."""

import operator

from .. import _ferrowyn_nb as _nb
from ._data_types import (
    _ALL,
    _BOOLEAN,
    _FLOATING,
    _INTEGER,
    _INTEGER_OR_BOOLEAN,
    _NUMERIC,
    _dtype_name,
    _promote,
)

# The kinds that a function takes, with the name its TypeError gives them.
_KIND_NAMES = {_ALL: "any", _BOOLEAN: "boolean", _FLOATING: "floating-point",
               _INTEGER: "integer", _INTEGER_OR_BOOLEAN: "integer or boolean",
               _NUMERIC: "numeric"}


def _check(x, name, kinds):
    """TypeError unless x is an Array whose element type is one of kinds."""
    if not isinstance(x, _nb.Array):
        raise TypeError(f"{name} takes Arrays, not {type(x).__name__}")
    if x.dtype not in kinds:
        raise TypeError(f"{name} takes {_KIND_NAMES[kinds]} arrays, not {_dtype_name(x.dtype)}")


def _cast(x, dtype):
    """x itself when it has dtype, otherwise x converted to it."""
    return x if x.dtype == dtype else x.astype(dtype)


def _unary(name, kinds, compute, text, example=""):
    """A namespace function name(x, /) that checks x's kind and returns compute(x)."""

    def function(x, /):
        _check(x, name, kinds)
        return compute(x)

    function.__name__ = function.__qualname__ = name
    function.__doc__ = f"{name}(x, /)\n\n{text}\n{example}"
    return function


def _binary(name, kinds, compute, text, example=""):
    """A namespace function name(x1, x2, /) that checks both kinds, promotes both arrays to
    their common type and returns compute(x1, x2) broadcast."""

    def function(x1, x2, /):
        _check(x1, name, kinds)
        _check(x2, name, kinds)
        dtype = _promote(x1.dtype, x2.dtype)
        return compute(_cast(x1, dtype), _cast(x2, dtype))

    function.__name__ = function.__qualname__ = name
    function.__doc__ = f"{name}(x1, x2, /)\n\n{text}\n{example}"
    return function


def _module_function(name):
    """Calls the compiled module's element-wise function `name`."""

    def compute(*arrays):
        return getattr(_nb, name)(*arrays)

    return compute


def _integer_kept(name):
    """A rounding function: integers are already whole (a copy), floats go to the module."""
    rounding = _module_function(name)

    def compute(x):
        return x.copy() if x.dtype in _INTEGER else rounding(x)

    return compute


def _same_type_scalar(x, value):
    """A 0-d array of x's element type holding value, so that an operator keeps x's type."""
    return _nb.full((), value, dtype=x.dtype)


def _isnan(x):
    if x.dtype in _INTEGER:
        return _nb.zeros(x.shape, dtype=_nb.bool)
    return x != x


def _isinf(x):
    if x.dtype in _INTEGER:
        return _nb.zeros(x.shape, dtype=_nb.bool)
    return operator.abs(x) == _same_type_scalar(x, float("inf"))


def _isfinite(x):
    if x.dtype in _INTEGER:
        return _nb.ones(x.shape, dtype=_nb.bool)
    return operator.abs(x) < _same_type_scalar(x, float("inf"))


def _sign(x):
    if x.dtype in _INTEGER:
        return (x > _same_type_scalar(x, 0)).astype(x.dtype) - (x < _same_type_scalar(x, 0)).astype(
            x.dtype)
    return _module_function("sign")(x)


def _non_negative_shift(name, shift):
    """A shift that refuses negative counts (ValueError), which the operators take as 0."""

    def compute(x1, x2):
        if x2.size and x2.min() < 0:
            raise ValueError(f"{name} takes non-negative shift counts")
        return shift(x1, x2)

    return compute


_EXAMPLE = """
>>> import ferrowyn as fw, ferrowyn.array_api as xp
>>> xp.{call}
{result}
"""


def _example(call, result):
    return _EXAMPLE.format(call=call, result=result)


_FLOAT_MATH = {
    "acos": "Inverse cosine, in [0, pi].",
    "acosh": "Inverse hyperbolic cosine.",
    "asin": "Inverse sine, in [-pi/2, pi/2].",
    "asinh": "Inverse hyperbolic sine.",
    "atan": "Inverse tangent, in [-pi/2, pi/2].",
    "atanh": "Inverse hyperbolic tangent.",
    "cos": "Cosine of an angle in radians.",
    "cosh": "Hyperbolic cosine.",
    "exp": "e raised to x.",
    "expm1": "exp(x) - 1, accurate near 0.",
    "log": "Natural logarithm.",
    "log1p": "log(1 + x), accurate near 0.",
    "log2": "Base-2 logarithm.",
    "log10": "Base-10 logarithm.",
    "sin": "Sine of an angle in radians.",
    "sinh": "Hyperbolic sine.",
    "sqrt": "Square root, correctly rounded.",
    "tan": "Tangent of an angle in radians.",
    "tanh": "Hyperbolic tangent.",
}
_FLOAT_MATH_TEXT = " Floating-point arrays only (TypeError otherwise); a new array of x's type."

_ROUNDING = {
    "ceil": "The smallest whole number not below x.",
    "floor": "The largest whole number not above x.",
    "round": "x rounded to the nearest whole number, halves to even.",
    "trunc": "x rounded toward zero.",
}
_ROUNDING_TEXT = " Numeric arrays; integers come back unchanged (a copy)."

_functions = {}
for _name, _text in _FLOAT_MATH.items():
    _functions[_name] = _unary(_name, _FLOATING, _module_function(_name), _text + _FLOAT_MATH_TEXT)
for _name, _text in _ROUNDING.items():
    _functions[_name] = _unary(_name, _NUMERIC, _integer_kept(_name), _text + _ROUNDING_TEXT)

# name: (kinds, compute, text[, example]) of the functions on the Array operators and the rest.
_UNARY = {
    "abs": (_NUMERIC, operator.abs, "Absolute value; the most negative integer stays itself.",
            _example("abs(fw.array([-2, 3]))", "array([2, 3], dtype=i64)")),
    "negative": (_NUMERIC, operator.neg, "-x; integers wrap around.",
                 _example("negative(fw.array([1.5]))", "array([-1.5], dtype=f64)")),
    "positive": (_NUMERIC, operator.pos, "+x: a copy of x."),
    "square": (_NUMERIC, lambda x: x * x, "x * x in x's type.",
               _example("square(fw.array([3], dtype=fw.i32))", "array([9], dtype=i32)")),
    "sign": (_NUMERIC, _sign, "-1, 0 or 1 by the sign of x, in x's type; NaN stays NaN.",
             _example("sign(fw.array([-4, 0, 9]))", "array([-1, 0, 1], dtype=i64)")),
    "isnan": (_NUMERIC, _isnan, "Whether x is NaN; False for integers.",
              _example("isnan(fw.array([1.0, float('nan')]))",
                       "array([False, True], dtype=bool)")),
    "isinf": (_NUMERIC, _isinf, "Whether x is an infinity; False for integers."),
    "isfinite": (_NUMERIC, _isfinite,
                 "Whether x is neither an infinity nor NaN; True for integers."),
    "bitwise_invert": (_INTEGER_OR_BOOLEAN, operator.invert,
                       "~x: the bits of an integer flipped, a bool negated.",
                       _example("bitwise_invert(fw.array([0, 5]))", "array([-1, -6], dtype=i64)")),
    "logical_not": (_BOOLEAN, operator.invert, "not x, for bool arrays."),
}
_BINARY = {
    "add": (_NUMERIC, operator.add, "x1 + x2; integers wrap around.",
            _example("add(fw.array([1], dtype=fw.i32), fw.array([2]))", "array([3], dtype=i64)")),
    "subtract": (_NUMERIC, operator.sub, "x1 - x2; integers wrap around."),
    "multiply": (_NUMERIC, operator.mul, "x1 * x2; integers wrap around."),
    "divide": (_FLOATING, operator.truediv,
               "x1 / x2 for floating-point arrays (TypeError for integers).",
               _example("divide(fw.array([1.0]), fw.array([-0.0]))", "array([-inf], dtype=f64)")),
    "floor_divide": (_NUMERIC, operator.floordiv,
                     "x1 // x2, rounded toward minus infinity; an integer division by zero "
                     "gives 0.",
                     _example("floor_divide(fw.array([7, -7]), fw.array([2, 2]))",
                              "array([3, -4], dtype=i64)")),
    "remainder": (_NUMERIC, operator.mod,
                  "x1 % x2, with the sign of x2; an integer division by zero gives 0."),
    "pow": (_NUMERIC, operator.pow,
            "x1 raised to x2; integers wrap and refuse negative exponents (ValueError), "
            "floats follow C's pow.",
            _example("pow(fw.array([2.0]), fw.array([0.5]))",
                     "array([1.4142135623730951], dtype=f64)")),
    "atan2": (_FLOATING, _module_function("atan2"),
              "The angle of the point (x2, x1) in radians, in [-pi, pi]."),
    "logaddexp": (_FLOATING, _module_function("logaddexp"),
                  "log(exp(x1) + exp(x2)) without overflow."),
    "equal": (_ALL, operator.eq, "x1 == x2 as a bool array."),
    "not_equal": (_ALL, operator.ne, "x1 != x2 as a bool array."),
    "less": (_NUMERIC, operator.lt, "x1 < x2 as a bool array; False with NaN.",
             _example("less(fw.array([1, 5]), fw.array([3, 3]))",
                      "array([True, False], dtype=bool)")),
    "less_equal": (_NUMERIC, operator.le, "x1 <= x2 as a bool array."),
    "greater": (_NUMERIC, operator.gt, "x1 > x2 as a bool array."),
    "greater_equal": (_NUMERIC, operator.ge, "x1 >= x2 as a bool array."),
    "bitwise_and": (_INTEGER_OR_BOOLEAN, operator.and_, "x1 & x2."),
    "bitwise_or": (_INTEGER_OR_BOOLEAN, operator.or_, "x1 | x2."),
    "bitwise_xor": (_INTEGER_OR_BOOLEAN, operator.xor, "x1 ^ x2."),
    "bitwise_left_shift": (
        _INTEGER, _non_negative_shift("bitwise_left_shift", operator.lshift),
        "x1 << x2; counts of the type's width or more give 0, negative counts raise ValueError.",
        _example("bitwise_left_shift(fw.array([1]), fw.array([4]))", "array([16], dtype=i64)")),
    "bitwise_right_shift": (
        _INTEGER, _non_negative_shift("bitwise_right_shift", operator.rshift),
        "x1 >> x2, arithmetic; counts of the type's width or more give 0 (-1 for negative x1), "
        "negative counts raise ValueError."),
    "logical_and": (_BOOLEAN, operator.and_, "x1 and x2, for bool arrays."),
    "logical_or": (_BOOLEAN, operator.or_, "x1 or x2, for bool arrays."),
    "logical_xor": (_BOOLEAN, operator.xor, "x1 != x2, for bool arrays."),
}
for _name, _row in _UNARY.items():
    _functions[_name] = _unary(_name, *_row)
for _name, _row in _BINARY.items():
    _functions[_name] = _binary(_name, *_row)

globals().update(_functions)
__all__ = sorted(_functions)
del _name, _text, _row, _functions
