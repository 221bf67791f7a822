"""Assertions and subprocess helpers shared by the Python tests."""

import os
import struct
import subprocess
import sys
import textwrap

import pytest

import ferrowyn as fw

# Messages of the failed conversions of Python numbers (RuntimeError).
INT_RANGE = "integer out of range for a 64-bit integer"
INT_TO_FLOAT = "integer too large to convert to float"
NOT_BOOL = "expected True or False"
NOT_INT = "expected an integer"

# Seconds after which a fresh interpreter counts as hung. Only a hang comes near it: a run under
# AddressSanitizer on a loaded two-processor machine takes a small fraction of it.
HANG_SECONDS = 900

NP_NAMES = {"bool": "bool_", "i32": "int32", "i64": "int64", "f32": "float32", "f64": "float64"}
_F32 = struct.Struct("f")


def dt(name):
    """The ferrowyn dtype of a short name ("f32", "bool", ...)."""
    return getattr(fw, name)


def f32(x):
    """x rounded to the nearest float32, as the Python float holding it."""
    return _F32.unpack(_F32.pack(x))[0]


def flat(nested):
    """The scalars of nested lists in row-major order."""
    if isinstance(nested, list):
        return [x for item in nested for x in flat(item)]
    return [nested]


def nest(values, shape):
    """Nested lists of `shape` holding `values` in row-major order."""
    if len(shape) == 1:
        return list(values)
    step = len(values) // shape[0]
    return [nest(values[i * step:(i + 1) * step], shape[1:]) for i in range(shape[0])]


def np_oracle():
    return pytest.importorskip("numpy")


def raises(exc_type, message, call, *args, **kwargs):
    """`call(*args, **kwargs)` raises exactly `exc_type` (or a subclass) with exactly `message`."""
    with pytest.raises(exc_type) as exc:
        call(*args, **kwargs)
    assert str(exc.value) == message


def signature_block(obj):
    """The signature lines that nanobind puts first in `obj.__doc__`, before its docstring."""
    return obj.__doc__.split("\n\n", 1)[0]


def package_env(**changes):
    """This process's environment with the package under test first on PYTHONPATH, so that a
    fresh interpreter imports the same ferrowyn; `changes` set variables, None removes one."""
    package_root = os.path.dirname(os.path.dirname(os.path.abspath(fw.__file__)))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [package_root] + [p for p in [os.environ.get("PYTHONPATH")] if p]))
    for name, value in changes.items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    return env


def run_script(body, tmp_path, timeout=HANG_SECONDS):
    """Runs `body` in a fresh interpreter that imports the same ferrowyn as this test."""
    return subprocess.run([sys.executable, "-c", textwrap.dedent(body)], capture_output=True,
                          text=True, timeout=timeout, env=package_env(), cwd=tmp_path)
