// Python bool, int and float objects as element values, and as one-element operand arrays;
// objects that stand for them (NumPy scalars) as operands.

#include <nanobind/nanobind.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "fwn_core.hpp"

namespace ferrowyn::bindings {

namespace {

template <class T>
FwnArray one_element(T value) {
    Array<T> a(std::uint64_t{1});
    a.data()[0] = value;
    return FwnArray{std::move(a)};
}

/// NumPy's bool scalar type, recognised by its name (numpy.bool_ before NumPy 2, numpy.bool
/// since) so that NumPy need not be imported.
bool is_numpy_bool(PyObject* o) {
    const char* name = Py_TYPE(o)->tp_name;
    return std::strcmp(name, "numpy.bool_") == 0 || std::strcmp(name, "numpy.bool") == 0;
}

/// Whether `o` has a length: a sequence or mapping (a NumPy array among them) is data, never a
/// scalar operand, even when it converts to an int or a float.
bool has_length(PyObject* o) {
    const PyTypeObject* type = Py_TYPE(o);
    return (type->tp_as_sequence && type->tp_as_sequence->sq_length) ||
           (type->tp_as_mapping && type->tp_as_mapping->mp_length);
}

/// Kind of the one element of a zero-dimensional buffer (a 0-d NumPy array) by its format:
/// bool, an integer or a float; NotScalar for any other exporter and any other format.
ScalarKind zero_dimensional_kind(PyObject* o) {
    if (!PyObject_CheckBuffer(o)) return ScalarKind::NotScalar;
    Py_buffer view;
    if (calling_python([&] { return PyObject_GetBuffer(o, &view, PyBUF_ND | PyBUF_FORMAT); })) {
        PyErr_Clear();  // an exporter that refuses this request is not a 0-d scalar
        return ScalarKind::NotScalar;
    }
    const bool zero_dimensional = view.ndim == 0;
    const std::string_view format = view.format ? view.format : "B";
    calling_python([&] { PyBuffer_Release(&view); });
    if (!zero_dimensional || format.empty()) return ScalarKind::NotScalar;
    const char code = format.back();
    if (code == '?') return ScalarKind::Bool;
    if (std::string_view("bBhHiIlLqQnN").find(code) != std::string_view::npos)
        return ScalarKind::Int;
    if (std::string_view("efd").find(code) != std::string_view::npos) return ScalarKind::Float;
    return ScalarKind::NotScalar;
}

/// What an object that is not a Python scalar stands for as an operand: a NumPy bool a bool, a
/// 0-d array its element, an object with __index__ an int, one with __float__ (and no
/// __index__) a float; containers and everything else nothing.
ScalarKind scalar_like_kind(PyObject* o) {
    if (is_numpy_bool(o)) return ScalarKind::Bool;
    if (const ScalarKind kind = zero_dimensional_kind(o); kind != ScalarKind::NotScalar)
        return kind;
    if (has_length(o)) return ScalarKind::NotScalar;
    if (PyIndex_Check(o)) return ScalarKind::Int;
    const PyNumberMethods* number = Py_TYPE(o)->tp_as_number;
    if (number && number->nb_float) return ScalarKind::Float;
    return ScalarKind::NotScalar;
}

/// The value of an object with __float__; its own error (KeyboardInterrupt included) passes.
double float_of(nb::handle obj) {
    PyObject* o = obj.ptr();
    const nb::object number = nb::steal(calling_python([o] { return PyNumber_Float(o); }));
    if (!number.is_valid()) throw nb::python_error();
    return PyFloat_AS_DOUBLE(number.ptr());
}

/// The truth of a NumPy bool or 0-d bool array; its own error passes.
bool truth_of(nb::handle obj) {
    PyObject* o = obj.ptr();
    const int truth = calling_python([o] { return PyObject_IsTrue(o); });
    if (truth < 0) throw nb::python_error();
    return truth != 0;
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

std::optional<FwnArray> scalar_operand(nb::handle obj, bool bool_as_bool) {
    ScalarKind kind = scalar_kind(obj);
    const bool stands_in = kind == ScalarKind::NotScalar;
    if (stands_in) kind = scalar_like_kind(obj.ptr());
    switch (kind) {
        case ScalarKind::Bool: {
            const bool truth = stands_in ? truth_of(obj) : obj.ptr() == Py_True;
            if (bool_as_bool) return one_element<bool>(truth);
            return one_element<std::int32_t>(truth ? 1 : 0);
        }
        case ScalarKind::Int: return one_element<std::int64_t>(int_value(obj));
        case ScalarKind::Float: return one_element<double>(float_of(obj));
        case ScalarKind::NotScalar: break;
    }
    return std::nullopt;
}

}  // namespace ferrowyn::bindings
