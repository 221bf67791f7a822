"""The Python array API standard (version 2021.12) over ferrowyn arrays.

Code written against the standard runs on ferrowyn through this namespace:
``xp = x.__array_namespace__()`` or ``import ferrowyn.array_api as xp``. Its arrays are
``ferrowyn.Array`` objects of five element types: bool, int32, int64, float32 and float64.
"""

__array_api_version__ = "2021.12"

from . import linalg
from ._creation import *  # noqa: F401,F403
from ._creation import __all__ as _creation_names
from ._data_types import *  # noqa: F401,F403
from ._data_types import __all__ as _data_type_names
from ._elementwise import *  # noqa: F401,F403
from ._elementwise import __all__ as _elementwise_names
from ._linear_algebra import *  # noqa: F401,F403
from ._linear_algebra import __all__ as _linear_algebra_names
from ._manipulation import *  # noqa: F401,F403
from ._manipulation import __all__ as _manipulation_names
from ._searching import *  # noqa: F401,F403
from ._searching import __all__ as _searching_names
from ._sets import *  # noqa: F401,F403
from ._sets import __all__ as _set_names
from ._sorting import *  # noqa: F401,F403
from ._sorting import __all__ as _sorting_names
from ._statistical import *  # noqa: F401,F403
from ._statistical import __all__ as _statistical_names
from ._utility import *  # noqa: F401,F403
from ._utility import __all__ as _utility_names

__all__ = ["__array_api_version__", "linalg", *_creation_names, *_data_type_names,
           *_elementwise_names, *_linear_algebra_names, *_manipulation_names, *_searching_names,
           *_set_names, *_sorting_names, *_statistical_names, *_utility_names]
