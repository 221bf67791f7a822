"""Ferrowyn: dense and sparse numerics for Python without NumPy."""

from . import _ferrowyn_nb
from ._ferrowyn_nb import *  # noqa: F401,F403
from ._ferrowyn_nb import __doc__, __version__  # noqa: F401

#: Alias of the boolean element type, the name the dtype error message uses.
bool_ = _ferrowyn_nb.bool
