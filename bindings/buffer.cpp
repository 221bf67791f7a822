// PEP 3118 buffer export of arrays.

#include <nanobind/nanobind.h>

#include "fwn_core.hpp"

namespace ferrowyn::bindings {

int array_getbuffer(PyObject*, Py_buffer*, int) {
    PyErr_SetString(PyExc_BufferError, "not yet");
    return -1;
}

void array_releasebuffer(PyObject*, Py_buffer*) {}

}  // namespace ferrowyn::bindings
