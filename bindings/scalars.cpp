// Python bool, int and float objects, and other numbers (NumPy's scalars among them), as element
// values and as zero-dimensional operand arrays.

#include <nanobind/nanobind.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "fwn_core.hpp"

namespace ferrowyn::bindings {

namespace {

template <class T>
FwnArray one_element(T value) {
    Array<T> a(Shape{});
    a.data()[0] = value;
    return FwnArray{std::move(a)};
}

/// True for NumPy's bool scalar type, known by its name ("numpy.bool_", "numpy.bool" from
/// NumPy 2 on) so that NumPy need not be imported.
bool is_numpy_bool(PyObject* o) {
    const std::string_view name = Py_TYPE(o)->tp_name;
    return name == "numpy.bool_" || name == "numpy.bool";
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
    // Other numbers (NumPy's scalars among them) by what they convert to; containers that
    // convert too (a NumPy array has __index__ and __float__) and complex numbers are no scalars.
    if (PySequence_Check(o) || is_array(obj)) return ScalarKind::NotScalar;
    if (is_numpy_bool(o)) return ScalarKind::Bool;
    constexpr std::string_view numpy_complex = "numpy.complex";
    if (std::string_view(Py_TYPE(o)->tp_name).substr(0, numpy_complex.size()) == numpy_complex)
        return ScalarKind::NotScalar;
    if (PyIndex_Check(o)) return ScalarKind::Int;
    const PyNumberMethods* number = Py_TYPE(o)->tp_as_number;
    if (number && number->nb_float) return ScalarKind::Float;
    return ScalarKind::NotScalar;
}

namespace {

/// The Python int of an object with __index__ (a new reference); an error that the object's own
/// __index__ raises (KeyboardInterrupt included) is the caller's to see.
nb::object python_index(PyObject* o) {
    nb::object index = nb::steal(calling_python([o] { return PyNumber_Index(o); }));
    if (!index.is_valid()) throw nb::python_error();
    return index;
}

/// Truth of a NumPy bool, which cannot fail.
bool numpy_bool_value(PyObject* o) { return PyObject_IsTrue(o) == 1; }

}  // namespace

std::int64_t int_value(nb::handle obj) {
    PyObject* o = obj.ptr();
    nb::object index;
    if (!PyLong_Check(o)) {
        if (is_numpy_bool(o)) return numpy_bool_value(o) ? 1 : 0;
        // An object without __index__ cannot be converted.
        if (!PyIndex_Check(o)) throw std::runtime_error("expected an integer");
        index = python_index(o);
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
    nb::object converted;
    if (!PyLong_Check(o)) {
        switch (scalar_kind(obj)) {
            case ScalarKind::Bool: return numpy_bool_value(o) ? 1.0 : 0.0;
            case ScalarKind::Int: converted = python_index(o); break;
            case ScalarKind::Float:
                converted = nb::steal(calling_python([o] { return PyNumber_Float(o); }));
                if (!converted.is_valid()) throw nb::python_error();
                return PyFloat_AS_DOUBLE(converted.ptr());
            case ScalarKind::NotScalar: throw std::runtime_error("expected a number");
        }
        o = converted.ptr();
    }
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
    if (is_numpy_bool(obj.ptr())) return numpy_bool_value(obj.ptr());
    throw std::runtime_error("expected True or False");
}

std::optional<FwnArray> scalar_operand(nb::handle obj, bool bool_as_bool) {
    ScalarKind kind = scalar_kind(obj);
    // A zero-dimensional buffer (a 0-d NumPy array) stands for its one element.
    const bool zero_dimensional = kind == ScalarKind::NotScalar;
    if (zero_dimensional) kind = zero_dimensional_kind(obj.ptr());
    switch (kind) {
        case ScalarKind::Bool: {
            const bool truth = zero_dimensional ? truth_of(obj) : bool_value(obj);
            if (bool_as_bool) return one_element<bool>(truth);
            return one_element<std::int32_t>(truth ? 1 : 0);
        }
        case ScalarKind::Int: return one_element<std::int64_t>(int_value(obj));
        case ScalarKind::Float:
            return one_element<double>(zero_dimensional ? float_of(obj) : float_value(obj));
        case ScalarKind::NotScalar: break;
    }
    return std::nullopt;
}

}  // namespace ferrowyn::bindings
