"""The type stubs generated beside the module: their text, and Debian's mypy in strict mode over
typed_user.py (a user's script pinning the type of every result with assert_type) with no
error, while a script with type errors gets exactly its errors."""

import os
import re
import runpy
import subprocess
import sys
from pathlib import Path

import pytest

import ferrowyn

HERE = Path(__file__).resolve().parent
TYPED_USER = HERE / "typed_user.py"
PACKAGE = Path(ferrowyn.__file__).resolve().parent
STUB = PACKAGE / "_ferrowyn_nb.pyi"
# Debian's mypy (python3-mypy) is compiled for Debian's interpreter, whichever Python runs the
# tests; the stubs do not depend on the interpreter that made them.
MYPY_PYTHONS = ["/usr/bin/python3", sys.executable]

# Errors that mypy must report for this script, by line; nothing else.
WRONG_SCRIPT = """\
from typing import assert_type
import ferrowyn as fw
assert_type(fw.zeros(2), int)
fw.zeros(2).astype("f32")
fw.cg_solve(fw.CscMatrix([[1.0]]), [1.0])
flag: bool = fw.bool
"""
WRONG_LINES = {3: "assert-type", 4: "arg-type", 5: "arg-type", 6: "assignment"}


def stub_code():
    """The stub without its docstrings, which quote texts such as "-> object"."""
    if not STUB.exists():
        pytest.skip(f"no stubs beside {PACKAGE}: sanitizer builds generate none")
    return re.sub(r'r?"""(.|\n)*?"""', "", STUB.read_text())


def mypy_python():
    for python in MYPY_PYTHONS:
        probe = subprocess.run([python, "-m", "mypy", "--version"], capture_output=True)
        if probe.returncode == 0:
            return python
    pytest.skip("mypy does not run under " + " or ".join(MYPY_PYTHONS) + " (python3-mypy)")


def run_mypy(tmp_path, *scripts):
    # Only the stubs of this build: MYPYPATH names its package folder, site-packages is not read.
    # The sanitizer runtime that the tests may run under is not mypy's.
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "PYTHONPATH")}
    env["MYPYPATH"] = str(PACKAGE.parent)
    return subprocess.run(
        [mypy_python(), "-m", "mypy", "--strict", "--no-site-packages", "--no-incremental",
         "--cache-dir", str(tmp_path / "cache"), "--show-error-codes", "--no-error-summary",
         *map(str, scripts)],
        cwd=tmp_path, env=env, capture_output=True, text=True, timeout=600,
    )


def test_stub_types_no_result_as_object():
    code = stub_code()
    assert "-> object" not in code
    assert ": object |" not in code and "| object" not in code


def test_stub_keeps_the_builtin_bool_apart_from_the_dtype():
    code = stub_code()
    assert "\nbool: DType = ...\n" in code
    assert "def __bool__(self) -> builtins.bool:" in code
    assert "drop_zeros: builtins.bool = True" in code
    # Every other `bool` (outside the string "bool" that names the type) is written builtins.bool.
    assert re.findall(r"(?<![\w.\"])bool(?![\w])", code.replace("\nbool: DType", "")) == []


def test_stub_declares_the_version_and_the_dtypes():
    code = stub_code()
    assert "\n__version__: str\n" in code
    for name in ["f32", "f64", "i32", "i64", "bool"]:
        assert f"\n{name}: DType = ...\n" in code


def test_stub_types_products_and_factorisations():
    code = stub_code()
    for line in [
        "def lu(A: Array) -> tuple[Array, Array, Array]:",
        "def qr(A: Array) -> tuple[Array, Array]:",
        "def eig(A: Array) -> tuple[Array, Array]:",
        "def svd(A: Array) -> tuple[Array, Array, Array]:",
        "def det(A: Array) -> int | float:",
        "def matmul(A: _Operand, B: _Operand) -> Array:",
        "def asarray(data: object, dtype: _DTypeLike | None = None) -> Array:",
        "def cg_solve(A: CsrMatrix, b: object) -> Array:",
    ]:
        assert line in code


def test_typed_user_script_runs():
    runpy.run_path(str(TYPED_USER), run_name="typed_user")


def test_mypy_strict_accepts_the_typed_user_and_reports_type_errors(tmp_path):
    stub_code()
    wrong = tmp_path / "wrong_user.py"
    wrong.write_text(WRONG_SCRIPT)
    result = run_mypy(tmp_path, TYPED_USER, wrong)
    errors = [line for line in result.stdout.splitlines() if ": error: " in line]
    # typed_user.py and the package's own files are clean; each wrong line has its one error.
    assert [e for e in errors if Path(e.split(":")[0]).name != wrong.name] == [], result.stdout
    found = {}
    for line in errors:
        number, code = re.match(r".*?:(\d+): error: .*\[([\w-]+)\]$", line).groups()
        found[int(number)] = code
    assert found == WRONG_LINES, result.stdout + result.stderr
    assert result.returncode == 1
