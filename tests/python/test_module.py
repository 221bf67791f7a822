"""Module frame: docstring, version, registration, the DType class, errors and signatures."""

import pytest

import ferrowyn as fw
from checks import raises, signature_block

nb = fw._ferrowyn_nb
ARRAY = "ferrowyn._ferrowyn_nb.Array"
DTYPE_CODES = [("f32", 16), ("f64", 17), ("i32", 3), ("i64", 4), ("bool", 28)]
DTYPE_MESSAGE = (
    "dtype must be fw.f32, fw.f64, fw.i32, fw.i64 or fw.bool; float, int or bool; a NumPy dtype "
    "or scalar type of those; or one of 'float64', 'f8', 'float32', 'f4', 'int64', 'i8', "
    "'int32', 'i4', 'bool'"
)

# Every module attribute after the version, in registration order.
MODULE_MEMBERS = [
    "DType", "Array", "CsrMatrix", "CscMatrix",
    "f32", "f64", "i32", "i64", "bool",
    "array", "asarray", "zeros", "ones", "empty", "full", "arange", "matmul", "matvec", "dot",
    "norm", "diagonal", "diag", "lu", "solve", "inv", "inverse", "det", "determinant", "rank",
    "qr", "cholesky", "eig", "svd", "cg_solve",
]
# The members registered so far by the array core, creation, indexing and operators.
REQUIRED_MEMBERS = MODULE_MEMBERS[:2] + MODULE_MEMBERS[4:16]

ARRAY_PROPERTIES = [
    ("dtype", "object"), ("shape", "tuple"), ("strides", "tuple"), ("ndim", "int"),
    ("size", "int"), ("itemsize", "int"), ("layout", "str"), ("T", ARRAY),
]
BINARY_OPERATORS = [
    "__add__", "__radd__", "__sub__", "__rsub__", "__mul__", "__rmul__", "__truediv__",
    "__rtruediv__",
]
ARRAY_METHODS = [
    ("__len__", "__len__(self) -> int"),
    ("__bool__", "__bool__(self) -> bool"),
    ("__iter__", "__iter__(self) -> object"),
    ("__getitem__", "__getitem__(self, arg: object, /) -> object"),
    ("__setitem__", "__setitem__(self, arg0: object, arg1: object, /) -> object"),
    ("__repr__", "__repr__(self) -> str"),
    ("__str__", "__str__(self) -> str"),
    ("copy", f"copy(self) -> {ARRAY}"),
    ("astype", f"astype(self, dtype: object) -> {ARRAY}"),
    ("reshape", f"reshape(self, *shape: object, **kwargs: object) -> {ARRAY}"),
    ("transpose", f"transpose(self, *axes: int | tuple[int, ...] | list[int] | None) -> {ARRAY}"),
    ("tolist", "tolist(self) -> object"),
    *[
        (r, f"{r}(self, axis: int | tuple[int, ...] | None = None, "
            f"{'dtype: None = None, ' if r in ('sum', 'mean') else ''}out: None = None, "
            "keepdims: bool = False) -> Any")
        for r in ["sum", "min", "max", "mean"]
    ],
    *[(op, f"{op}(self, arg: object, /) -> object") for op in BINARY_OPERATORS],
    ("__eq__", "__eq__(self, arg: object, /) -> object"),
    ("__ne__", "__ne__(self, arg: object, /) -> object"),
    ("__neg__", "__neg__(self) -> object"),
]
MODULE_FUNCTIONS = [
    ("array", f"array(data: object, dtype: object | None = None) -> {ARRAY}"),
    ("asarray", "asarray(data: object, dtype: object | None = None) -> object"),
    *[
        (f, f"{f}(shape: object, dtype: object | None = None) -> {ARRAY}")
        for f in ["zeros", "ones", "empty"]
    ],
    ("full", f"full(shape: object, fill_value: object, dtype: object | None = None) -> {ARRAY}"),
    (
        "arange",
        f"arange(start: object, stop: object | None = None, step: object | None = None) -> {ARRAY}",
    ),
]


def test_docstring_and_version():
    doc = (
        "Ferrowyn - a scientific computing runtime with a zero-NumPy Python API "
        "(interoperates via the PEP 3118 buffer protocol)."
    )
    assert nb.__doc__ == doc
    assert nb.__version__ == "0.2.0"
    assert fw.__version__ == "0.2.0"
    assert nb.__name__ == "ferrowyn._ferrowyn_nb"
    assert fw.Array.__module__ == "ferrowyn._ferrowyn_nb"


def test_members_are_registered_in_order():
    names = list(vars(nb))
    assert names.index("__version__") < names.index("DType")
    present = [n for n in names if n in MODULE_MEMBERS]
    assert present == [n for n in MODULE_MEMBERS if n in present]
    assert set(REQUIRED_MEMBERS) <= set(present)


def test_array_members_are_registered_in_order():
    expected = [p for p, _ in ARRAY_PROPERTIES] + [m for m, _ in ARRAY_METHODS]
    assert [n for n in vars(fw.Array) if n in expected] == expected


def test_package_reexports_the_module():
    assert fw.bool_ is fw.bool
    for name in REQUIRED_MEMBERS:
        assert getattr(fw, name) is getattr(nb, name)


@pytest.mark.parametrize("name, code", DTYPE_CODES)
def test_dtype_objects(name, code):
    dt = getattr(fw, name)
    assert type(dt) is fw.DType
    assert dt.name == name
    assert repr(dt) == f"dtype('{name}')"
    assert hash(dt) == code
    assert dt == dt and not (dt != dt)
    for other_name, _ in DTYPE_CODES:
        if other_name != name:
            assert dt != getattr(fw, other_name)
            assert not (dt == getattr(fw, other_name))


@pytest.mark.parametrize("other", ["f32", 16, None, fw.DType])
def test_dtype_against_other_objects(other):
    assert (fw.f32 == other) is False
    assert (fw.f32 != other) is True
    assert fw.DType.__eq__(fw.f32, other) is NotImplemented
    assert fw.DType.__ne__(fw.f32, other) is NotImplemented


def test_dtypes_are_usable_as_dict_keys():
    table = {fw.f32: "single", fw.f64: "double"}
    assert table[nb.f32] == "single"
    assert len({fw.f32, fw.f32, fw.i64}) == 2


@pytest.mark.parametrize("cls", ["DType", "Array"])
def test_classes_have_no_constructor(cls):
    with pytest.raises(TypeError) as exc:
        getattr(fw, cls)()
    assert str(exc.value) == f"ferrowyn._ferrowyn_nb.{cls}: no constructor defined!"


@pytest.mark.parametrize("name, _", DTYPE_CODES)
def test_array_dtype_is_the_module_object(name, _):
    dt = getattr(fw, name)
    assert fw.zeros(2, dtype=dt).dtype is dt
    assert fw.zeros(2).astype(dt)[::-1].dtype is dt


def test_default_dtypes_are_the_module_objects():
    assert fw.array([1.0]).dtype is fw.f64
    assert fw.array([1]).dtype is fw.i64
    assert fw.array([True]).dtype is fw.bool
    assert fw.zeros(2, dtype=None).dtype is fw.f64


@pytest.mark.parametrize(
    "call",
    [
        lambda: fw.zeros(3, dtype="f32"),
        lambda: fw.array([1], dtype=16),
        lambda: fw.asarray(fw.zeros(1), dtype="f64"),
        lambda: fw.full(2, 1, dtype=complex),
        lambda: fw.zeros(2).astype(fw.DType),
    ],
)
def test_invalid_dtype(call):
    with pytest.raises(TypeError) as exc:
        call()
    assert str(exc.value) == DTYPE_MESSAGE


class Boom(Exception):
    pass


class ExplodingIndex:
    def __index__(self):
        raise Boom("from __index__")


def assign_float_to_integer_array():
    a = fw.zeros(2, dtype=fw.i64)
    a[0] = 2.0


@pytest.mark.parametrize(
    "call, error, message",
    [
        # the binding's own TypeError, ValueError and IndexError
        (lambda: fw.zeros(3, dtype="f32"), TypeError, DTYPE_MESSAGE),
        (lambda: fw.zeros(-1), ValueError, "negative dimensions are not allowed"),
        (lambda: fw.arange(4)[4], IndexError, "index 4 is out of bounds for axis 0 with size 4"),
        # standard exceptions of the core
        (lambda: fw.ones(2) + fw.ones(3), ValueError, "broadcast: incompatible shapes"),  # invalid_argument
        (lambda: fw.zeros((2**32, 2**32)), ValueError, "Array: shape too large"),  # length_error
        (
            lambda: fw.array([1e300], dtype=fw.i64),
            OverflowError,
            "float out of range for integer dtype",
        ),  # overflow_error
        (lambda: fw.zeros(2**59), MemoryError, "std::bad_alloc"),  # bad_alloc
        (assign_float_to_integer_array, RuntimeError, "expected an integer"),  # runtime_error
        # a Python error raised inside a routine passes through unchanged
        (lambda: fw.arange(4)[ExplodingIndex() :], Boom, "from __index__"),
        (lambda: fw.arange(4)[::0], ValueError, "slice step cannot be zero"),
    ],
)
def test_exception_translation(call, error, message):
    with pytest.raises(error) as exc:
        call()
    assert type(exc.value) is error
    assert str(exc.value) == message


@pytest.mark.parametrize("name, signature", ARRAY_METHODS)
def test_array_method_signatures(name, signature):
    assert signature_block(getattr(fw.Array, name)) == signature


@pytest.mark.parametrize("name, result", ARRAY_PROPERTIES)
def test_array_property_signatures(name, result):
    prop = vars(fw.Array)[name]
    assert isinstance(prop, property)
    assert prop.fset is None
    assert signature_block(prop.fget) == f"(self) -> {result}"


@pytest.mark.parametrize("name, signature", MODULE_FUNCTIONS)
def test_module_function_signatures(name, signature):
    assert signature_block(getattr(fw, name)) == signature


@pytest.mark.parametrize(
    "name, signature",
    [
        ("__eq__", "__eq__(self, arg: object, /) -> object"),
        ("__ne__", "__ne__(self, arg: object, /) -> object"),
        ("__hash__", "__hash__(self) -> int"),
        ("__repr__", "__repr__(self) -> str"),
    ],
)
def test_dtype_signatures(name, signature):
    assert signature_block(getattr(fw.DType, name)) == signature


def test_dtype_name_is_a_read_only_property():
    assert fw.DType.name.fset is None
    assert signature_block(fw.DType.name.fget) == "(self) -> str"



def uninitialised(cls):
    """An instance made by `__new__` alone: nanobind gives it no record."""
    return cls.__new__(cls)


@pytest.mark.parametrize("call", [lambda x: x + 1, lambda x: 1.5 - x, lambda x: fw.ones(2) * x])
def test_uninitialised_array_is_a_foreign_operand(call):
    # Python's own message, which names the types as each Python version does
    with pytest.raises(TypeError, match=r"^unsupported operand type\(s\) for "):
        call(uninitialised(fw.Array))


@pytest.mark.parametrize("call", [lambda x: fw.asarray(x, dtype=fw.f32), fw.array, memoryview])
def test_uninitialised_array_exports_no_buffer(call):
    raises(BufferError, "Array is not initialised", call, uninitialised(fw.Array))


def test_uninitialised_objects_are_refused_by_their_own_methods():
    x, d = uninitialised(fw.Array), uninitialised(fw.DType)
    with pytest.warns(RuntimeWarning):
        assert (x == fw.ones(2)) is False and (fw.f32 == d) is False
    for call in (lambda: x.shape, lambda: x.sum(), lambda: repr(d)):
        with pytest.warns(RuntimeWarning), pytest.raises(TypeError):
            call()
    raises(TypeError, DTYPE_MESSAGE, fw.zeros, 2, dtype=d)
