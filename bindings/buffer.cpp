// PEP 3118 buffer export of arrays: views point straight into an array's storage.
//
// Both routines sit in the `Array` type's buffer slots and are called from C, so no C++
// exception may leave them: every failure sets a Python error, clears `view->obj` and returns -1.

#include <nanobind/nanobind.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "fwn_core.hpp"

namespace ferrowyn::bindings {

namespace {

struct PyMemFree {
    void operator()(void* p) const noexcept { PyMem_Free(p); }
};

/// Block from the interpreter's allocator, freed unless ownership passes to a view.
template <class T>
using PyMemBlock = std::unique_ptr<T, PyMemFree>;

template <class T>
PyMemBlock<T> allocate_block(std::size_t count) noexcept {
    return PyMemBlock<T>(static_cast<T*>(PyMem_Malloc(count * sizeof(T))));
}

bool requests(int flags, int wanted) noexcept { return (flags & wanted) == wanted; }

int fail(PyObject* type, const char* message) noexcept {
    PyErr_SetString(type, message);
    return -1;
}

int fail_no_memory() noexcept {
    PyErr_NoMemory();
    return -1;
}

/// Fills `view` for `a`, owned by `exporter`; the one place that touches the view's fields.
template <class T>
int export_array(Array<T>& a, PyObject* exporter, Py_buffer* view, int flags) noexcept {
    if (requests(flags, PyBUF_C_CONTIGUOUS) && !a.is_dense(Layout::RowMajor))
        return fail(PyExc_BufferError, "ferrowyn array is not C-contiguous");
    if (requests(flags, PyBUF_F_CONTIGUOUS) && !a.is_dense(Layout::ColMajor))
        return fail(PyExc_BufferError, "ferrowyn array is not Fortran-contiguous");

    constexpr auto itemsize = static_cast<Py_ssize_t>(sizeof(T));
    const bool with_shape = requests(flags, PyBUF_ND);
    const std::size_t slots = std::max<std::uint64_t>(a.ndim, 1);

    PyMemBlock<Py_ssize_t> shape, strides;
    if (with_shape) {
        shape = allocate_block<Py_ssize_t>(slots);
        if (!shape) return fail_no_memory();
        strides = allocate_block<Py_ssize_t>(slots);
        if (!strides) return fail_no_memory();
        for (std::size_t k = 0; k < a.ndim; ++k) {
            shape.get()[k] = static_cast<Py_ssize_t>(a.shape[k]);
            strides.get()[k] = static_cast<Py_ssize_t>(a.strides[k]) * itemsize;
        }
    }

    const char* format = ElementTraits<T>::format;
    const std::size_t format_bytes = std::strlen(format) + 1;
    PyMemBlock<char> format_copy = allocate_block<char>(format_bytes);
    if (!format_copy) return fail_no_memory();
    std::memcpy(format_copy.get(), format, format_bytes);

    // Without PyBUF_ND a vector still reports its length; other arrays report no shape.
    const bool vector_shape = !with_shape && a.ndim == 1;
    if (vector_shape) {
        shape = allocate_block<Py_ssize_t>(1);
        if (!shape) return fail_no_memory();
        shape.get()[0] = static_cast<Py_ssize_t>(a.shape[0]);
    }

    view->buf = a.data();
    view->obj = Py_NewRef(exporter);
    view->len = static_cast<Py_ssize_t>(a.size) * itemsize;
    view->itemsize = itemsize;
    view->readonly = 0;
    view->format = format_copy.release();
    view->ndim = with_shape || vector_shape ? static_cast<int>(a.ndim) : 0;
    view->shape = shape.release();
    view->strides = strides.release();
    view->suboffsets = nullptr;
    view->internal = nullptr;
    return 0;
}

}  // namespace

int array_getbuffer(PyObject* exporter, Py_buffer* view, int flags) {
    if (!view) return fail(PyExc_ValueError, "NULL view in getbuffer");
    view->obj = nullptr;
    // An Array made by Array.__new__ alone has no storage to point into.
    if (nb::inst_check(exporter) && !nb::inst_ready(exporter))
        return fail(PyExc_BufferError, "Array is not initialised");
    if (!is_array(exporter)) return fail(PyExc_TypeError, "not a ferrowyn Array");
    FwnArray& record = array_record(exporter);
    if (record.value.valueless_by_exception())
        return fail(PyExc_RuntimeError, "bad variant access");
    return std::visit([&](auto& a) { return export_array(a, exporter, view, flags); },
                      record.value);
}

void array_releasebuffer(PyObject*, Py_buffer* view) {
    PyMem_Free(view->shape);
    PyMem_Free(view->strides);
    PyMem_Free(view->format);
    view->shape = nullptr;
    view->strides = nullptr;
    view->format = nullptr;
}

}  // namespace ferrowyn::bindings
