// Python bool, int and float objects as element values, and as one-element operand arrays.

#include <nanobind/nanobind.h>

#include <cstdint>
#include <stdexcept>

#include "fwn_core.hpp"

namespace ferrowyn::bindings {

namespace {

template <class T>
FwnArray one_element(T value) {
    Array<T> a(std::uint64_t{1});
    a.data()[0] = value;
    return FwnArray{std::move(a)};
}

}  // namespace

ScalarKind scalar_kind(nb::handle obj) {
    PyObject* o = obj.ptr();
    if (Py_TYPE(o) == &PyBool_Type) return ScalarKind::Bool;
    if (PyLong_Check(o)) return ScalarKind::Int;
    if (PyFloat_Check(o)) return ScalarKind::Float;
    return ScalarKind::NotScalar;
}

std::int64_t int_value(nb::handle obj) {
    PyObject* o = obj.ptr();
    nb::object index;
    if (!PyLong_Check(o)) {
        // An object without __index__ cannot be converted; an error that the object's own
        // __index__ raises (KeyboardInterrupt included) is the caller's to see.
        if (!PyIndex_Check(o)) throw std::runtime_error("expected an integer");
        index = nb::steal(calling_python([o] { return PyNumber_Index(o); }));
        if (!index.is_valid()) throw nb::python_error();
        o = index.ptr();
    }
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (overflow != 0) throw std::runtime_error("integer out of range for a 64-bit integer");
    if (v == -1 && PyErr_Occurred()) throw nb::python_error();
    return static_cast<std::int64_t>(v);
}

double float_value(nb::handle obj) {
    PyObject* o = obj.ptr();
    if (PyFloat_Check(o)) return PyFloat_AS_DOUBLE(o);
    if (!PyLong_Check(o)) throw std::runtime_error("expected a number");
    double v = PyLong_AsDouble(o);
    if (v == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        throw std::runtime_error("integer too large to convert to float");
    }
    return v;
}

bool bool_value(nb::handle obj) {
    if (obj.ptr() == Py_True) return true;
    if (obj.ptr() == Py_False) return false;
    throw std::runtime_error("expected True or False");
}

FwnArray scalar_to_array(nb::handle obj) {
    switch (scalar_kind(obj)) {
        case ScalarKind::Bool: return one_element<std::int32_t>(obj.ptr() == Py_True ? 1 : 0);
        case ScalarKind::Int: return one_element<std::int64_t>(int_value(obj));
        case ScalarKind::Float: return one_element<double>(PyFloat_AS_DOUBLE(obj.ptr()));
        case ScalarKind::NotScalar: break;
    }
    throw nb::type_error("expected a scalar");
}

}  // namespace ferrowyn::bindings
