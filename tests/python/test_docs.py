"""Discovery: the package's __all__, the docstrings of every public name and class member (the
signature first, then the text, whose examples run), help(), and the ImportError of an
interpreter without a build."""

import doctest
import importlib.machinery
import os
import pydoc
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import ferrowyn
from checks import HANG_SECONDS
from ferrowyn import _ferrowyn_nb as nb

CLASSES = [ferrowyn.Array, ferrowyn.DType, ferrowyn.Device, ferrowyn.CsrMatrix, ferrowyn.CscMatrix]
DTYPES = ["f32", "f64", "i32", "i64", "bool_"]
# Made by nanobind in the module's namespace the first time an array is iterated.
ITERATOR_TYPE = "ferrowyn_array_iterator"
# Entries of a class's namespace that are Python's or nanobind's, not members of the API.
NOT_MEMBERS = {"__new__", "__doc__", "__module__", "__dict__", "__weakref__", "__hash__"}
MEMBER_KINDS = {"nb_method", "nb_func", "property", "nb_static_property"}


def class_members():
    """(qualified name, signature prefix, documented object) of every API member of the classes:
    a property is documented by its getter, whose signature has no name."""
    found = []
    for cls in CLASSES:
        for name, value in vars(cls).items():
            if name in NOT_MEMBERS or type(value).__name__ not in MEMBER_KINDS:
                continue
            if isinstance(value, property):
                found.append((f"{cls.__name__}.{name}", "(", value.fget))
            else:
                found.append((f"{cls.__name__}.{name}", name + "(", value))
    return found


MEMBERS = class_members()
FUNCTIONS = [n for n in ferrowyn.__all__ if type(getattr(ferrowyn, n)).__name__ == "nb_func"]
# Every docstring with its examples: classes, their members and the module functions.
DOCUMENTED = (
    [(cls.__name__, cls) for cls in CLASSES]
    + [(qualified, obj) for qualified, _, obj in MEMBERS]
    + [(name, getattr(ferrowyn, name)) for name in FUNCTIONS]
)


def split_doc(doc):
    """(signature lines, text) of a nanobind docstring: the signatures, a blank line, the text."""
    signatures, _, text = doc.partition("\n\n")
    return signatures.splitlines(), text


# ------------------------------------------------------------------------------------------------
# __all__ and the package's names
# ------------------------------------------------------------------------------------------------


def test_all_lists_every_public_name_of_the_module_once():
    public = {n for n in vars(nb) if not n.startswith("_")} - {ITERATOR_TYPE}
    assert len(ferrowyn.__all__) == len(set(ferrowyn.__all__))
    # `bool` stays out, so that a star import keeps the builtin; bool_ stands for it.
    assert set(ferrowyn.__all__) == public - {"bool"} | {"bool_"}
    for name in ferrowyn.__all__:
        assert getattr(ferrowyn, name) is getattr(nb, "bool" if name == "bool_" else name)


def test_package_exports_bool_version_and_docstring():
    assert ferrowyn.bool is nb.bool and ferrowyn.bool_ is nb.bool
    assert ferrowyn.__version__ == nb.__version__ == "0.2.0"
    assert " ".join(ferrowyn.__doc__.split()).startswith(nb.__doc__)


def test_star_import_gives_all_and_keeps_the_builtin_bool():
    namespace = {}
    exec("from ferrowyn import *", namespace)
    assert set(namespace) - {"__builtins__"} == set(ferrowyn.__all__)
    assert "bool" not in namespace


def test_classes_functions_and_dtypes():
    kinds = [type(getattr(ferrowyn, n)).__name__ for n in ferrowyn.__all__]
    classes = [n for n in ferrowyn.__all__ if isinstance(getattr(ferrowyn, n), type)]
    assert sorted(classes) == sorted(c.__name__ for c in CLASSES)
    # the API's twenty-five, two of the cache, two of threads, from_dlpack, two of printing,
    # seven of sorting, searching and joining, and thirty element-wise functions
    assert kinds.count("nb_func") == 32 + 7 + 30
    dtypes = [n for n in ferrowyn.__all__ if isinstance(getattr(ferrowyn, n), ferrowyn.DType)]
    assert dtypes == DTYPES


# ------------------------------------------------------------------------------------------------
# Docstrings
# ------------------------------------------------------------------------------------------------


@pytest.mark.parametrize("name", FUNCTIONS)
def test_function_docstring_follows_its_signature(name):
    signatures, text = split_doc(getattr(ferrowyn, name).__doc__)
    assert signatures and all(line.startswith(f"{name}(") for line in signatures)
    assert len(text.split()) >= 10 and ">>> " in text


@pytest.mark.parametrize("qualified, prefix, obj", MEMBERS, ids=[m[0] for m in MEMBERS])
def test_member_docstring_follows_its_signature(qualified, prefix, obj):
    signatures, text = split_doc(obj.__doc__)
    assert signatures and all(line.startswith(prefix) for line in signatures)
    assert len(text.split()) >= 5 and ">>> " in text


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_class_docstring(cls):
    doc = cls.__doc__
    assert doc and not doc.startswith(cls.__name__ + "(") and ">>> " in doc


@pytest.mark.parametrize("name", DTYPES)
def test_dtype_objects_carry_the_dtype_docstring(name):
    assert getattr(ferrowyn, name).__doc__ == ferrowyn.DType.__doc__


SUM_SIGNATURE = ("sum(self, axis: int | tuple[int, ...] | None = None, dtype: None = None, "
                 "out: None = None, keepdims: bool = False) -> Any")


def test_reductions_take_numpys_arguments():
    signatures, text = split_doc(ferrowyn.Array.sum.__doc__)
    assert signatures == [SUM_SIGNATURE]
    assert text.startswith("Sum of the elements")


def test_twin_classes_name_themselves():
    assert "fw.CscMatrix(" in ferrowyn.CscMatrix.at.__doc__
    assert "CscMatrix::at OOB" in ferrowyn.CscMatrix.at.__doc__
    assert "CsrMatrix" not in ferrowyn.CscMatrix.at.__doc__
    assert "col_ptr" in vars(ferrowyn.CscMatrix)["col_ptr"].fget.__doc__
    assert "{" not in "".join(obj.__doc__ for _, _, obj in MEMBERS)


def test_prose_lines_stay_within_88_columns():
    for qualified, obj in DOCUMENTED:
        text = obj.__doc__ if isinstance(obj, type) else split_doc(obj.__doc__)[1]
        for line in text.splitlines():
            if not line.startswith(">>> "):
                assert len(line) <= 88, (qualified, line)


@pytest.mark.parametrize("qualified, obj", DOCUMENTED, ids=[d[0] for d in DOCUMENTED])
def test_docstring_examples_run(qualified, obj):
    test = doctest.DocTestParser().get_doctest(obj.__doc__, {"fw": ferrowyn}, qualified, None, 0)
    assert test.examples, qualified
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    failures = []
    runner.run(test, out=failures.append)
    assert runner.failures == 0, "".join(failures)


def test_help_lists_the_classes_and_functions():
    text = pydoc.render_doc(ferrowyn, renderer=pydoc.plaintext)
    assert "Ferrowyn - a scientific computing runtime" in text
    for cls in CLASSES:
        assert f"class {cls.__name__}(builtins.object)" in text
    for name in FUNCTIONS:
        assert getattr(ferrowyn, name).__doc__.splitlines()[0] in text, name
    array_help = pydoc.render_doc(ferrowyn.Array, renderer=pydoc.plaintext)
    assert SUM_SIGNATURE in array_help
    assert "Sum of the elements" in array_help


# ------------------------------------------------------------------------------------------------
# Importing without a build for the running interpreter
# ------------------------------------------------------------------------------------------------


def import_copy(tmp_path, module_file=None, module_text=None):
    """Imports a copy of the package that holds `__init__.py` and optionally a stand-in for the
    extension module, in a fresh interpreter; returns the completed process."""
    package = tmp_path / "ferrowyn"
    package.mkdir()
    shutil.copy(Path(ferrowyn.__file__), package / "__init__.py")
    if module_file is not None:
        (package / module_file).write_bytes(module_text)
    env = dict(os.environ, PYTHONPATH=str(tmp_path))
    return subprocess.run(
        [sys.executable, "-P", "-c", "import ferrowyn"],
        cwd=tmp_path, env=env, capture_output=True, text=True, timeout=HANG_SECONDS,
    )


def last_line(stderr):
    return stderr.strip().splitlines()[-1]


def test_missing_build_names_the_interpreter_and_the_commands(tmp_path):
    result = import_copy(tmp_path)
    assert result.returncode != 0
    assert "circular import" not in result.stderr
    message = result.stderr[result.stderr.index("ImportError: ") :]
    version = sys.version.split()[0]
    assert message.startswith(
        f"ImportError: ferrowyn has no compiled module for the running interpreter "
        f"{sys.executable} ({sys.implementation.name} {version}) in {tmp_path / 'ferrowyn'}"
        " (no build there)."
    )
    tag = f"py{sys.version_info[0]}{sys.version_info[1]}"
    assert f"    bash scripts/build.sh {sys.executable} build/{tag}\n" in message
    assert f"    bash scripts/install.sh {sys.executable}" in message


def test_missing_build_lists_the_builds_of_other_interpreters(tmp_path):
    other = "_ferrowyn_nb.cpython-30-x86_64-linux-gnu.so"  # a suffix no interpreter loads
    result = import_copy(tmp_path, other, b"")
    assert f"(builds there: {other})." in result.stderr


def test_module_that_fails_to_load_keeps_its_own_error(tmp_path):
    # A stand-in for an extension whose loading fails, e.g. on a missing symbol.
    text = b"raise ImportError('undefined symbol: fwn_missing_symbol')\n"
    result = import_copy(tmp_path, "_ferrowyn_nb.py", text)
    assert last_line(result.stderr) == "ImportError: undefined symbol: fwn_missing_symbol"
    assert "no compiled module" not in result.stderr


def test_broken_extension_file_keeps_the_loader_error(tmp_path):
    suffix = importlib.machinery.EXTENSION_SUFFIXES[0]
    result = import_copy(tmp_path, "_ferrowyn_nb" + suffix, b"not a shared object")
    line = last_line(result.stderr)
    assert line.startswith("ImportError: ") and "_ferrowyn_nb" + suffix in line
    assert "no compiled module" not in result.stderr
