"""Ferrowyn - a scientific computing runtime with a zero-NumPy Python API (interoperates via the
PEP 3118 buffer protocol).

Dense N-dimensional arrays (class Array) of five element types, f32, f64, i32, i64 and bool
(also named bool_), with broadcasting arithmetic and comparison, reductions, matrix products,
factorisations and solvers; compressed sparse matrices (CsrMatrix, CscMatrix) with products and
a conjugate-gradient solver. Every operation returns a new array, never a view; memoryview(a)
or numpy.asarray(a) share an array's elements without a copy.

Arrays come from array, asarray, zeros, ones, empty, full and arange. Operators promote element
types by a fixed table; products, solvers and sparse operations never promote. Each class and
function states its element-type rules and errors, with examples that assume
``import ferrowyn as fw``.
"""

try:
    from . import _ferrowyn_nb
except ImportError:
    import importlib.util

    # A module that exists but does not load (a missing symbol, a broken file) keeps its own
    # error; only a missing build for this interpreter is explained here, instead of the
    # "circular import" that Python would report.
    if importlib.util.find_spec(__name__ + "._ferrowyn_nb") is not None:
        raise
    import os
    import shlex
    import sys

    _python = sys.executable or "python3"
    _folder = os.path.dirname(os.path.abspath(__file__))
    _builds = sorted(
        name for name in os.listdir(_folder)
        if name.startswith("_ferrowyn_nb.") and name.endswith((".so", ".pyd"))
    )
    _major, _minor = sys.version_info[:2]
    raise ImportError(
        f"ferrowyn has no compiled module for the running interpreter {_python} "
        f"({sys.implementation.name} {sys.version.split()[0]}) in {_folder}"
        f" ({'builds there: ' + ', '.join(_builds) if _builds else 'no build there'}).\n"
        "Build one for this interpreter in a source tree of ferrowyn:\n"
        f"    bash scripts/build.sh {shlex.quote(_python)} build/py{_major}{_minor}\n"
        "or install ferrowyn into this interpreter's site-packages:\n"
        f"    bash scripts/install.sh {shlex.quote(_python)}",
        name=__name__ + "._ferrowyn_nb",
    ) from None

from ._ferrowyn_nb import (
    Array,
    CscMatrix,
    CsrMatrix,
    DType,
    Device,
    acos,
    acosh,
    arange,
    argsort,
    array,
    asarray,
    asin,
    asinh,
    atan,
    atan2,
    atanh,
    block_cache_limit,
    ceil,
    cg_solve,
    cholesky,
    concat,
    cos,
    cosh,
    det,
    determinant,
    diag,
    diagonal,
    dot,
    eig,
    empty,
    exp,
    expm1,
    from_dlpack,
    f32,
    f64,
    floor,
    full,
    get_num_threads,
    get_printoptions,
    i32,
    i64,
    inv,
    inverse,
    isfinite,
    isinf,
    isnan,
    log,
    log10,
    log1p,
    log2,
    logaddexp,
    lu,
    matmul,
    matvec,
    nonzero,
    norm,
    ones,
    qr,
    rank,
    round,
    set_block_cache_limit,
    set_num_threads,
    set_printoptions,
    sign,
    sin,
    sinh,
    solve,
    sort,
    sqrt,
    square,
    stack,
    svd,
    tan,
    tanh,
    trunc,
    unique,
    where,
    zeros,
)

from ._ferrowyn_nb import __version__ as __version__

# The boolean element type keeps the module's name `fw.bool`, re-exported explicitly; it stays
# out of __all__ so that `from ferrowyn import *` cannot shadow the builtin bool.
from ._ferrowyn_nb import bool as bool

#: The boolean element type under NumPy's name for it.
bool_ = _ferrowyn_nb.bool

__all__ = [
    # classes
    "Array",
    "CsrMatrix",
    "CscMatrix",
    "DType",
    "Device",
    # element types
    "f32",
    "f64",
    "i32",
    "i64",
    "bool_",
    # creation and conversion
    "array",
    "asarray",
    "zeros",
    "ones",
    "empty",
    "full",
    "arange",
    "from_dlpack",
    # products, norms and diagonals
    "matmul",
    "matvec",
    "dot",
    "norm",
    "diagonal",
    "diag",
    # factorisations and solvers
    "lu",
    "solve",
    "inv",
    "inverse",
    "det",
    "determinant",
    "rank",
    "qr",
    "cholesky",
    "eig",
    "svd",
    "cg_solve",
    # sorting, searching and joining
    "sort",
    "argsort",
    "unique",
    "nonzero",
    "where",
    "concat",
    "stack",
    # memory
    "block_cache_limit",
    "set_block_cache_limit",
    # threads
    "get_num_threads",
    "set_num_threads",
    # printing
    "set_printoptions",
    "get_printoptions",
    # element-wise functions
    "sqrt",
    "exp",
    "expm1",
    "log",
    "log1p",
    "log2",
    "log10",
    "sin",
    "cos",
    "tan",
    "asin",
    "acos",
    "atan",
    "sinh",
    "cosh",
    "tanh",
    "asinh",
    "acosh",
    "atanh",
    "floor",
    "ceil",
    "trunc",
    "round",
    "sign",
    "square",
    "isnan",
    "isinf",
    "isfinite",
    "atan2",
    "logaddexp",
]


def _warn_about_environment() -> None:
    """Warns once about each FWN_ environment variable whose value was refused, at the line
    that imported ferrowyn."""
    import warnings

    for message in _ferrowyn_nb._environment_warnings():
        warnings.warn(message, RuntimeWarning, stacklevel=3)


_warn_about_environment()
del _warn_about_environment
