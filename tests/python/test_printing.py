"""Text forms of arrays: repr, NumPy's str, summaries of large arrays and the print options."""

import math

import pytest

import ferrowyn as fw
from checks import raises

np = pytest.importorskip("numpy")

DTYPES = {"f64": np.float64, "f32": np.float32, "i64": np.int64, "i32": np.int32,
          "bool": np.bool_}


@pytest.fixture(autouse=True)
def default_options():
    fw.set_printoptions()
    yield
    fw.set_printoptions()


def values(kind, n, seed):
    """n values of one kind, drawn reproducibly."""
    rng = np.random.default_rng(seed)
    table = {
        "normal": lambda: rng.standard_normal(n),
        "small ints": lambda: rng.integers(-20, 20, n).astype(float),
        "halves": lambda: rng.integers(-8, 8, n) / 2,
        "thirds": lambda: rng.integers(1, 100, n) / 3,
        "wide": lambda: rng.standard_normal(n) * 10.0 ** rng.integers(-6, 9, n),
        "tiny": lambda: rng.uniform(1e-7, 1e-5, n),
        "huge": lambda: rng.uniform(1e8, 1e12, n),
        "specials": lambda: rng.choice([0.0, -0.0, math.nan, math.inf, -math.inf, 1.5, -2.25], n),
        "nonfinite": lambda: rng.choice([math.nan, math.inf, 2.0], n),
        "integral": lambda: rng.integers(0, 10**6, n).astype(float),
    }
    return table[kind]()


SHAPES = [(1,), (4,), (30,), (3, 1), (4, 13), (2, 3, 4), (1, 2, 1, 3), (2000,), (40, 30),
          (3, 400), (12, 10, 10), (6, 6, 6, 6)]
KINDS = ["normal", "small ints", "halves", "thirds", "wide", "tiny", "huge", "specials",
         "nonfinite", "integral"]


def ours_and_numpy(kind, shape, name, seed=0):
    n = math.prod(shape)
    data = values(kind, n, seed)
    if name == "bool":
        data = data > 0
    expected = np.array(data).astype(DTYPES[name]).reshape(shape)
    return fw.array(expected.ravel().tolist(), dtype=getattr(fw, name)).reshape(shape), expected


@pytest.mark.parametrize("shape", SHAPES, ids=str)
@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("name", ["f64", "f32"])
def test_str_of_floats_is_numpys(name, kind, shape):
    ours, expected = ours_and_numpy(kind, shape, name)
    assert str(ours) == str(expected)


@pytest.mark.parametrize("shape", SHAPES, ids=str)
@pytest.mark.parametrize("kind", ["small ints", "integral", "wide", "huge"])
@pytest.mark.parametrize("name", ["i64", "i32", "bool"])
def test_str_of_integers_and_bools_is_numpys(name, kind, shape):
    if kind in ("wide", "huge") and name == "i32":
        kind = "integral"
    ours, expected = ours_and_numpy(kind, shape, name)
    assert str(ours) == str(expected)


@pytest.mark.parametrize(
    "data",
    [[0.1 + 0.2], [1 / 3, 2 / 3], [1e16, 1.0], [123456789.0], [1e-4, 1.0], [0.0001, 0.1],
     [99999999.0], [1e8], [-0.0], [5e-324, 1.0], [1.7976931348623157e308], [1e300, -1e-300],
     [0.5, 1e3], [0.5, 1e3 + 1], [math.nan], [-math.inf, 1.0], [1.0, 1.25, 100.5],
     [0.123456785, 0.123456775]],
    ids=str,
)
@pytest.mark.parametrize("name", ["f64", "f32"])
@pytest.mark.filterwarnings("ignore:overflow encountered")
def test_str_of_float_edge_values_is_numpys(name, data):
    expected = np.array(data, dtype=DTYPES[name])
    assert str(fw.array(expected.tolist(), dtype=getattr(fw, name))) == str(expected)


@pytest.mark.parametrize("precision", [0, 1, 3, 12])
@pytest.mark.parametrize("kind", ["normal", "thirds", "wide", "specials"])
def test_str_with_a_precision_is_numpys(kind, precision):
    expected = values(kind, 40, 1).reshape(8, 5)
    fw.set_printoptions(precision=precision)
    with np.printoptions(precision=precision):
        assert str(fw.array(expected.tolist())) == str(expected)


@pytest.mark.parametrize("threshold, edgeitems", [(10, 1), (10, 2), (0, 4), (50, 3)])
@pytest.mark.parametrize("shape", [(11,), (5, 5), (3, 9, 2), (60,)], ids=str)
def test_summaries_follow_the_options_as_numpy(threshold, edgeitems, shape):
    expected = np.arange(math.prod(shape), dtype=np.float64).reshape(shape) / 4
    fw.set_printoptions(threshold=threshold, edgeitems=edgeitems)
    with np.printoptions(threshold=threshold, edgeitems=edgeitems):
        assert str(fw.array(expected.tolist())) == str(expected)


@pytest.mark.parametrize("shape", [(2000,), (100, 100), (3, 4, 500), (1001,), (20, 51), (1, 2000),
                                   (2000, 1), (5, 5, 5, 5, 5)], ids=str)
@pytest.mark.parametrize("name, fill", [("i32", 7), ("f32", 1.5), ("i64", 123456)])
def test_summarised_repr_is_laid_out_as_numpys(shape, name, fill):
    """Elements of one width print alike in both; only the element-type name differs."""
    expected = np.full(shape, fill, dtype=DTYPES[name])
    text = repr(expected).replace(f"dtype={expected.dtype.name}", f"dtype={name}")
    if name == "i64":  # NumPy leaves out its default integer type
        text = text[:-1] + ", dtype=i64)"
    ours = fw.full(shape, fill, dtype=getattr(fw, name))
    assert repr(ours) == text


@pytest.mark.parametrize(
    "a, text",
    [
        (fw.arange(2000), "array([0, 1, 2, ..., 1997, 1998, 1999], dtype=i64)"),
        (fw.arange(1001) / 4, "array([0.0, 0.25, 0.5, ..., 249.5, 249.75, 250.0], dtype=f64)"),
        (fw.ones((2, 1000), dtype=fw.bool),
         "array([[True, True, True, ..., True, True, True],\n"
         "       [True, True, True, ..., True, True, True]], dtype=bool)"),
        (fw.array([1.5, -0.0, float("nan"), 1e-5, 1e22]),
         "array([1.5, -0.0, nan, 1e-05, 1e+22], dtype=f64)"),
        (fw.array([[0.1]], dtype=fw.f32), "array([[0.10000000149011612]], dtype=f32)"),
    ],
)
def test_repr_writes_python_scalars(a, text):
    assert repr(a) == text


def test_repr_at_the_threshold_is_unsummarised_and_on_one_line():
    a = fw.arange(1000)
    assert repr(a) == "array(" + repr(list(range(1000))) + ", dtype=i64)"
    assert "..." in repr(fw.arange(1001))


def test_dtype_goes_on_its_own_line_when_the_last_line_is_full():
    text = repr(fw.full((100, 100), 1234567, dtype=fw.i32))
    body, last = text.rsplit("\n", 1)
    assert last == "      dtype=i32)"
    assert len(body.rsplit("\n", 1)[1]) + len(" dtype=i32)") > 75
    assert repr(fw.full((100, 100), 123456, dtype=fw.i32)).endswith("]], dtype=i32)")


def test_precision_applies_to_repr_only_when_set():
    a = fw.array([1 / 3, 2.0, 1e-7 / 3])
    assert repr(a) == f"array([{1 / 3!r}, 2.0, {1e-7 / 3!r}], dtype=f64)"
    fw.set_printoptions(precision=3)
    assert repr(a) == "array([0.333, 2.0, 3.333e-08], dtype=f64)"
    fw.set_printoptions(precision=0)
    assert repr(fw.array([0.5, 1.5, -0.4])) == "array([0.0, 2.0, -0.0], dtype=f64)"
    assert repr(fw.array([7], dtype=fw.i32)) == "array([7], dtype=i32)"


def test_str_of_f32_uses_float_digits():
    a = fw.array([0.1], dtype=fw.f32)
    assert str(a) == str(np.array([0.1], dtype=np.float32)) == "[0.1]"


def test_options_are_read_and_kept():
    assert fw.get_printoptions() == {"edgeitems": 3, "precision": None, "threshold": 1000}
    fw.set_printoptions(threshold=5)
    fw.set_printoptions(edgeitems=1, precision=4)
    assert fw.get_printoptions() == {"edgeitems": 1, "precision": 4, "threshold": 5}
    assert str(fw.arange(6)) == "[0 ... 5]"
    fw.set_printoptions(threshold=np.int64(10**18))
    assert fw.get_printoptions()["threshold"] == 10**18
    fw.set_printoptions()
    assert fw.get_printoptions() == {"edgeitems": 3, "precision": None, "threshold": 1000}


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"threshold": -1}, ValueError, "threshold must be non-negative"),
        ({"threshold": 1.5}, TypeError, "threshold must be an int or None"),
        ({"edgeitems": "3"}, TypeError, "edgeitems must be an int or None"),
        ({"edgeitems": 0}, ValueError, "edgeitems must be positive"),
        ({"precision": -2}, ValueError, "precision must be non-negative"),
        ({"precision": 101}, ValueError, "precision must be at most 100"),
        ({"threshold": 5, "precision": 1000}, ValueError, "precision must be at most 100"),
        ({"threshold": 2**64}, RuntimeError, "integer out of range for a 64-bit integer"),
    ],
)
def test_bad_options_change_nothing(kwargs, error, message):
    raises(error, message, fw.set_printoptions, **kwargs)
    assert fw.get_printoptions() == {"edgeitems": 3, "precision": None, "threshold": 1000}


hypothesis = pytest.importorskip("hypothesis")
st = hypothesis.strategies


@hypothesis.settings(max_examples=300, deadline=None, derandomize=True)
@hypothesis.given(
    width=st.sampled_from([32, 64]),
    shape=st.lists(st.integers(1, 5), min_size=1, max_size=3),
    data=st.data(),
    precision=st.one_of(st.none(), st.integers(0, 17)),
)
def test_str_of_any_floats_is_numpys(width, shape, data, precision):
    n = math.prod(shape)
    elements = st.floats(width=width, allow_subnormal=True)
    expected = np.array(data.draw(st.lists(elements, min_size=n, max_size=n)),
                        dtype=np.float32 if width == 32 else np.float64).reshape(shape)
    ours = fw.array(expected.ravel().tolist(), dtype=fw.f32 if width == 32 else fw.f64)
    fw.set_printoptions()
    if precision is not None:
        fw.set_printoptions(precision=precision)
    with np.printoptions(precision=8 if precision is None else precision):
        assert str(ours.reshape(shape)) == str(expected)
