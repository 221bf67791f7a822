"""The element-wise functions on 1e7 elements against NumPy's ufuncs of the same name."""

import ferrowyn
from harness import workload

N = 10_000_000

# name: (NumPy's name, the range of the arguments), f64 then f32 for each.
FUNCTIONS = {
    "sqrt": ("sqrt", (0.0, 100.0)),
    "exp": ("exp", (-50.0, 50.0)),
    "expm1": ("expm1", (-5.0, 5.0)),
    "log": ("log", (0.0, 100.0)),
    "log1p": ("log1p", (-0.5, 100.0)),
    "log2": ("log2", (0.0, 100.0)),
    "log10": ("log10", (0.0, 100.0)),
    "sin": ("sin", (-10.0, 10.0)),
    "cos": ("cos", (-10.0, 10.0)),
    "tan": ("tan", (-10.0, 10.0)),
    "asin": ("arcsin", (-1.0, 1.0)),
    "acos": ("arccos", (-1.0, 1.0)),
    "atan": ("arctan", (-10.0, 10.0)),
    "sinh": ("sinh", (-10.0, 10.0)),
    "cosh": ("cosh", (-10.0, 10.0)),
    "tanh": ("tanh", (-10.0, 10.0)),
    "asinh": ("arcsinh", (-10.0, 10.0)),
    "acosh": ("arccosh", (1.0, 100.0)),
    "atanh": ("arctanh", (-1.0, 1.0)),
    "floor": ("floor", (-100.0, 100.0)),
    "ceil": ("ceil", (-100.0, 100.0)),
    "trunc": ("trunc", (-100.0, 100.0)),
    "round": ("rint", (-100.0, 100.0)),
    "sign": ("sign", (-1.0, 1.0)),
    "square": ("square", (-10.0, 10.0)),
    "isnan": ("isnan", (-1.0, 1.0)),
    "isfinite": ("isfinite", (-1.0, 1.0)),
}
BINARY = {"atan2": ("arctan2", (-10.0, 10.0)), "logaddexp": ("logaddexp", (-50.0, 50.0))}


def register(name, numpy_name, bounds, dtype, arity):
    @workload(f"math: {name}, 1e7 {dtype}", repeat=5)
    def run(fw, np):
        f = getattr(fw, name)
        rng = np.random.default_rng(0)
        xs = [rng.uniform(*bounds, N).astype(dtype) for _ in range(arity)]
        arrays = [fw.array(x) for x in xs]
        g = getattr(np, numpy_name)
        return (lambda: f(*arrays)), (lambda: g(*xs))

    run.__name__ = f"math_{name}_{dtype}"


# Only the functions this build of the module has.
for _table, _arity in ((FUNCTIONS, 1), (BINARY, 2)):
    for _name, (_numpy_name, _bounds) in _table.items():
        if hasattr(ferrowyn, _name):
            for _dtype in ("float64", "float32"):
                register(_name, _numpy_name, _bounds, _dtype, _arity)
