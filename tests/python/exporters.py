"""A buffer exporter that describes its memory exactly as told, whatever the consumer asks for.

Built at run time through the C API with ctypes, so that tests can hand the library the views of
a careless or unusual exporter: any format text, and strides or suboffsets for a request that
asked for none.
"""

import ctypes

Py_bf_getbuffer = 1
Py_TPFLAGS_DEFAULT = 1 << 18


class Py_buffer(ctypes.Structure):
    _fields_ = [
        ("buf", ctypes.c_void_p),
        ("obj", ctypes.c_void_p),
        ("len", ctypes.c_ssize_t),
        ("itemsize", ctypes.c_ssize_t),
        ("readonly", ctypes.c_int),
        ("ndim", ctypes.c_int),
        ("format", ctypes.c_char_p),
        ("shape", ctypes.POINTER(ctypes.c_ssize_t)),
        ("strides", ctypes.POINTER(ctypes.c_ssize_t)),
        ("suboffsets", ctypes.POINTER(ctypes.c_ssize_t)),
        ("internal", ctypes.c_void_p),
    ]


class PyType_Slot(ctypes.Structure):
    _fields_ = [("slot", ctypes.c_int), ("pfunc", ctypes.c_void_p)]


class PyType_Spec(ctypes.Structure):
    _fields_ = [
        ("name", ctypes.c_char_p),
        ("basicsize", ctypes.c_int),
        ("itemsize", ctypes.c_int),
        ("flags", ctypes.c_uint),
        ("slots", ctypes.POINTER(PyType_Slot)),
    ]


GETBUFFER = ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.py_object, ctypes.POINTER(Py_buffer), ctypes.c_int)
_type_from_spec = ctypes.pythonapi.PyType_FromSpec
_type_from_spec.restype = ctypes.py_object
_type_from_spec.argtypes = [ctypes.POINTER(PyType_Spec)]


def _ssize_array(values):
    return None if values is None else (ctypes.c_ssize_t * len(values))(*values)


def exporter(data, fmt, itemsize, shape, strides=None, suboffsets=None):
    """An object whose buffer view is `data` (bytes) with exactly these fields, for any request."""
    keep = {
        "data": ctypes.create_string_buffer(bytes(data), max(len(data), 1)),
        "format": ctypes.c_char_p(fmt.encode()),
        "shape": _ssize_array(shape),
        "strides": _ssize_array(strides),
        "suboffsets": _ssize_array(suboffsets),
    }

    def getbuffer(obj, view, flags):
        v = view.contents
        v.buf = ctypes.addressof(keep["data"])
        ctypes.pythonapi.Py_IncRef(ctypes.py_object(obj))
        v.obj = id(obj)
        v.len = len(data)
        v.itemsize = itemsize
        v.readonly = 1
        v.ndim = len(shape)
        v.format = keep["format"].value
        for field in ("shape", "strides", "suboffsets"):
            setattr(v, field, ctypes.cast(keep[field], ctypes.POINTER(ctypes.c_ssize_t)))
        v.internal = None
        return 0

    callback = GETBUFFER(getbuffer)
    slots = (PyType_Slot * 2)(PyType_Slot(Py_bf_getbuffer, ctypes.cast(callback, ctypes.c_void_p)), PyType_Slot(0, None))
    spec = PyType_Spec(b"exporters.Exporter", object.__basicsize__, 0, Py_TPFLAGS_DEFAULT, slots)
    cls = _type_from_spec(ctypes.byref(spec))
    cls._keep = (keep, callback, slots, spec)
    return cls()
