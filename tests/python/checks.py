"""Assertions shared by the Python tests."""

import pytest

# Messages of the failed conversions of Python numbers (RuntimeError).
INT_RANGE = "integer out of range for a 64-bit integer"
INT_TO_FLOAT = "integer too large to convert to float"
NOT_BOOL = "expected True or False"
NOT_INT = "expected an integer"


def raises(exc_type, message, call, *args, **kwargs):
    """`call(*args, **kwargs)` raises exactly `exc_type` (or a subclass) with exactly `message`."""
    with pytest.raises(exc_type) as exc:
        call(*args, **kwargs)
    assert str(exc.value) == message


def signature_block(obj):
    """The signature lines that nanobind puts first in `obj.__doc__`, before its docstring."""
    return obj.__doc__.split("\n\n", 1)[0]
