# Patterns for nanobind's stubgen: the types that _ferrowyn_nb.pyi gives where the signature texts
# of the module stay plain `object` (they are part of the module's API and may not change). Each
# query is a regular expression searched in the member's dotted name; the first match replaces
# what stubgen would write, `\doc` keeps the member's docstring, `\1` is the first group.
#
# The module attribute `bool` is a DType, and a name bound at module level holds throughout a
# stub: the builtin is written `builtins.bool` everywhere.

ferrowyn\._ferrowyn_nb\.__prefix__$:
    \from typing import Any, Literal, Protocol, SupportsFloat, SupportsIndex, TypeAlias, overload
    \from collections.abc import Iterator
    import builtins
    import sys

    # A Python scalar as elements, fill values and scalar results come.
    _Scalar: TypeAlias = int | float | builtins.bool
    # An operand of the operators and of matmul, matvec, dot and solve: a Python scalar (or a
    # number standing for one, NumPy's scalars) enters as a one-element array; anything else gives
    # NotImplemented or TypeError.
    _Operand: TypeAlias = Array | int | float | SupportsIndex | SupportsFloat
    # A shape: an int (NumPy's integers included) or a list or tuple of positive ints.
    _Shape: TypeAlias = SupportsIndex | list[SupportsIndex] | tuple[SupportsIndex, ...]
    # Coordinate indices of from_coo.
    _Indices: TypeAlias = Array | list[int] | tuple[int, ...]
    # A NumPy dtype, known by its name and byte order.
    class _NamedDType(Protocol):
        @property
        def name(self) -> str: ...
        @property
        def byteorder(self) -> str: ...
    # What every dtype= takes: a DType, the Python number types or NumPy's scalar types, a
    # NumPy dtype, or a name of one of the five element types.
    _DTypeLike: TypeAlias = DType | type | _NamedDType | Literal[
        "float64", "f8", "float32", "f4", "int64", "i8", "int32", "i4", "bool", "bool_",
        "<f8", "<f4", "<i8", "<i4", "=f8", "=f4", "=i8", "=i4"]
    # Dense data (array, asarray, the sparse constructors, products and solvers) is an Array,
    # nested lists or tuples, or any PEP 3118 buffer exporter; exporters have no common static
    # type before Python 3.12 (collections.abc.Buffer), so such arguments are `object`.

ferrowyn\._ferrowyn_nb\.__version__$:
    __version__: str

# --- DType and Device ----------------------------------------------------------------------------

\.(?:DType|Device)\.__(eq|ne)__$:
    def __\1__(self, other: object, /) -> builtins.bool:
        \doc

# --- Array: properties ---------------------------------------------------------------------------

\.(Array|CsrMatrix|CscMatrix)\.dtype\.dtype$:
    def dtype(self) -> DType:
        \doc

\.Array\.(shape|strides)\.\1$:
    def \1(self) -> tuple[int, ...]:
        \doc

# --- Array: protocols and methods ----------------------------------------------------------------

\.Array\.__bool__$:
    def __bool__(self) -> builtins.bool:
        \doc

\.Array\.__iter__$:
    def __iter__(self) -> Iterator[_Scalar]:
        \doc

# Integer keys alone give a scalar or an array by the array's ndim, a value no type carries: they
# are typed Any, as NumPy's stubs type them; every other key gives an array.
\.Array\.__getitem__$:
    @overload
    def __getitem__(self, key: SupportsIndex | tuple[SupportsIndex, ...], /) -> Any:
        \doc
    @overload
    def __getitem__(self, key: slice | None | ellipsis | Array | list[Any] | tuple[Any, ...], /) -> Array: ...

\.Array\.__setitem__$:
    def __setitem__(self, key: SupportsIndex | slice | None | ellipsis | Array | list[Any] | tuple[Any, ...], value: object, /) -> None:
        \doc

\.Array\.astype$:
    def astype(self, dtype: _DTypeLike) -> Array:
        \doc

\.Array\.reshape$:
    @overload
    def reshape(self, shape: _Shape, /) -> Array:
        \doc
    @overload
    def reshape(self, *shape: int) -> Array: ...
    @overload
    def reshape(self, *, shape: _Shape) -> Array: ...

\.Array\.tolist$:
    def tolist(self) -> list[Any] | _Scalar:
        \doc

\.Array\.(sum|prod)$:
    @overload
    def \1(self, axis: None = None, dtype: None = None, out: None = None, keepdims: Literal[False] = False) -> int | float:
        \doc
    @overload
    def \1(self, axis: int, dtype: None = None, out: None = None, keepdims: builtins.bool = False) -> Array: ...
    @overload
    def \1(self, axis: tuple[int, ...] | None = None, dtype: None = None, out: None = None, keepdims: builtins.bool = False) -> Any: ...

\.Array\.(mean)$:
    @overload
    def \1(self, axis: None = None, dtype: None = None, out: None = None, keepdims: Literal[False] = False) -> float:
        \doc
    @overload
    def \1(self, axis: int, dtype: None = None, out: None = None, keepdims: builtins.bool = False) -> Array: ...
    @overload
    def \1(self, axis: tuple[int, ...] | None = None, dtype: None = None, out: None = None, keepdims: builtins.bool = False) -> Any: ...

\.Array\.(std|var)$:
    @overload
    def \1(self, axis: None = None, dtype: None = None, out: None = None, ddof: int = 0, keepdims: Literal[False] = False) -> float:
        \doc
    @overload
    def \1(self, axis: int, dtype: None = None, out: None = None, ddof: int = 0, keepdims: builtins.bool = False) -> Array: ...
    @overload
    def \1(self, axis: tuple[int, ...] | None = None, dtype: None = None, out: None = None, ddof: int = 0, keepdims: builtins.bool = False) -> Any: ...

\.Array\.(min|max|any|all)$:
    @overload
    def \1(self, axis: None = None, out: None = None, keepdims: Literal[False] = False) -> _Scalar:
        \doc
    @overload
    def \1(self, axis: int, out: None = None, keepdims: builtins.bool = False) -> Array: ...
    @overload
    def \1(self, axis: tuple[int, ...] | None = None, out: None = None, keepdims: builtins.bool = False) -> Any: ...

\.Array\.(argmin|argmax)$:
    @overload
    def \1(self, axis: None = None, out: None = None, keepdims: Literal[False] = False) -> int:
        \doc
    @overload
    def \1(self, axis: int | None = None, out: None = None, keepdims: builtins.bool = False) -> Any: ...

\.Array\.(__r?(?:add|sub|mul|truediv|floordiv|mod|pow|and|or|xor|lshift|rshift)__)$:
    def \1(self, other: _Operand, /) -> Array:
        \doc

\.Array\.(__(?:lt|le|gt|ge)__)$:
    def \1(self, other: _Operand, /) -> Array:
        \doc

# In place: returns the array itself.
\.Array\.(__i(?:add|sub|mul|truediv|floordiv|mod|pow|and|or|xor|lshift|rshift)__)$:
    def \1(self, other: _Operand, /) -> Array:
        \doc

\.Array\.(__r?divmod__)$:
    def \1(self, other: _Operand, /) -> tuple[Array, Array]:
        \doc

\.Array\.(__(?:neg|pos|abs|invert)__)$:
    def \1(self) -> Array:
        \doc

\.Array\.__array_ufunc__$:
    __array_ufunc__: None

# An operand that is not an Array or a Python scalar makes Python compare identities instead.
\.Array\.(__eq__|__ne__)$:
    @overload
    def \1(self, other: _Operand, /) -> Array:  # type: ignore[misc]
        \doc
    @overload
    def \1(self, other: object, /) -> builtins.bool: ...

# Two 1-D operands give their inner product, a Python scalar; typed Array, as NumPy's stubs type
# matmul of arrays, since only the operands' ndim decides.
\.Array\.(__r?matmul__)$:
    def \1(self, other: _Operand, /) -> Array:
        \doc

\.Array\.__int__$:
    def __int__(self) -> int:
        \doc

# Python 3.12 and later give a type with buffer slots these two methods, which the buffer
# protocol's static type (collections.abc.Buffer) asks for; stubs made under any version show
# them the same way, after __float__.
\.Array\.(__buffer__|__release_buffer__)$:

\.Array\.__float__$:
    def __float__(self) -> float:
        \doc

    if sys.version_info >= (3, 12):
        def __buffer__(self, flags: int, /) -> memoryview: ...
        def __release_buffer__(self, buffer: memoryview, /) -> None: ...

# --- CsrMatrix and CscMatrix ---------------------------------------------------------------------

\.(Cs[rc]Matrix)\.__init__$:
    def __init__(self, data: object, dtype: _DTypeLike | None = None) -> None:
        \doc

\.(Cs[rc]Matrix)\.from_coo$:
    @staticmethod
    def from_coo(rows: int, cols: int, row_ind: _Indices, col_ind: _Indices, values: object, drop_zeros: builtins.bool = True) -> \1:
        \doc

\.Cs[rc]Matrix\.shape\.shape$:
    def shape(self) -> tuple[int, int]:
        \doc

\.Cs[rc]Matrix\.(row_ptr|col_ind|col_ptr|row_ind|values)\.\1$:
    def \1(self) -> Array:
        \doc

\.CsrMatrix\.T\.T$:
    def T(self) -> CscMatrix:
        \doc

\.CscMatrix\.T\.T$:
    def T(self) -> CsrMatrix:
        \doc

\.Cs[rc]Matrix\.to_dense$:
    def to_dense(self) -> Array:
        \doc

\.Cs[rc]Matrix\.to_csr$:
    def to_csr(self) -> CsrMatrix:
        \doc

\.Cs[rc]Matrix\.to_csc$:
    def to_csc(self) -> CscMatrix:
        \doc

\.Cs[rc]Matrix\.at$:
    def at(self, i: int, j: int, /) -> int | float:
        \doc

\.Cs[rc]Matrix\.solve$:
    def solve(self, b: object) -> Array:
        \doc

# Sparse with sparse gives a CsrMatrix, with dense data an Array; other operands answer
# NotImplemented at run time.
\.Cs[rc]Matrix\.__matmul__$:
    @overload
    def __matmul__(self, other: CsrMatrix | CscMatrix, /) -> CsrMatrix:  # type: ignore[misc]
        \doc
    @overload
    def __matmul__(self, other: object, /) -> Array: ...

\.Cs[rc]Matrix\.__rmatmul__$:
    def __rmatmul__(self, other: object, /) -> Array:
        \doc

\.Cs[rc]Matrix\.__array_ufunc__$:
    __array_ufunc__: None

# --- module functions ----------------------------------------------------------------------------

\._ferrowyn_nb\.(array|asarray)$:
    def \1(data: object, dtype: _DTypeLike | None = None) -> Array:
        \doc

\._ferrowyn_nb\.(zeros|ones|empty)$:
    def \1(shape: _Shape, dtype: _DTypeLike | None = None) -> Array:
        \doc

\._ferrowyn_nb\.full$:
    def full(shape: _Shape, fill_value: _Scalar | SupportsIndex | SupportsFloat, dtype: _DTypeLike | None = None) -> Array:
        \doc

\._ferrowyn_nb\.arange$:
    def arange(start: int | float, stop: int | float | None = None, step: int | float | None = None) -> Array:
        \doc

\._ferrowyn_nb\.matmul$:
    def matmul(A: _Operand, B: _Operand) -> Array:
        \doc

\._ferrowyn_nb\.matvec$:
    def matvec(A: _Operand, x: _Operand) -> Array:
        \doc

\._ferrowyn_nb\.dot$:
    def dot(a: _Operand, b: _Operand) -> int | float:
        \doc

\._ferrowyn_nb\.diagonal$:
    def diagonal(A: Array) -> Array:
        \doc

\._ferrowyn_nb\.diag$:
    def diag(d: Array) -> Array:
        \doc

\._ferrowyn_nb\.lu$:
    def lu(A: Array) -> tuple[Array, Array, Array]:
        \doc

\._ferrowyn_nb\.solve$:
    def solve(A: _Operand, b: _Operand) -> Array:
        \doc

\._ferrowyn_nb\.(inv|inverse|cholesky)$:
    def \1(A: Array) -> Array:
        \doc

\._ferrowyn_nb\.(det|determinant)$:
    def \1(A: Array) -> int | float:
        \doc

\._ferrowyn_nb\.(qr|eig)$:
    def \1(A: Array) -> tuple[Array, Array]:
        \doc

\._ferrowyn_nb\.svd$:
    def svd(A: Array) -> tuple[Array, Array, Array]:
        \doc

\._ferrowyn_nb\.cg_solve$:
    def cg_solve(A: CsrMatrix, b: object) -> Array:
        \doc

# --- exchange ------------------------------------------------------------------------------------

# A capsule has no static type before Python 3.13 (types.CapsuleType): Any, as NumPy's stubs say.
\.Array\.__dlpack__$:
    def __dlpack__(self, *, stream: None = None, max_version: tuple[int, int] | None = None, dl_device: tuple[int, int] | None = None, copy: builtins.bool | None = None) -> Any:
        \doc

\._ferrowyn_nb\.from_dlpack$:
    def from_dlpack(x: object, *, device: tuple[int, int] | None = None, copy: builtins.bool | None = None) -> Array:
        \doc

# The flags of the sorting functions are the builtin bool.
\._ferrowyn_nb\.(sort|argsort)$:
    def \1(x: Array, axis: SupportsIndex = -1, descending: builtins.bool = False, stable: builtins.bool = True) -> Array:
        \doc

\._ferrowyn_nb\.unique$:
    def unique(x: Array, return_index: builtins.bool = False, return_inverse: builtins.bool = False, return_counts: builtins.bool = False) -> Array | tuple[Array, ...]:
        \doc

# --- private -------------------------------------------------------------------------------------

# The hook that ferrowyn/__init__.py calls at import; stubgen leaves private names out.
ferrowyn\._ferrowyn_nb\.__suffix__$:
    def _environment_warnings() -> list[str]: ...
    def _rebuild(dtype: str, shape: tuple[int, ...], data: object, /) -> Array: ...
