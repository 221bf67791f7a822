// Binding records seen from Python objects: instance tests, operands, conversion and wrapping.

#include <nanobind/nanobind.h>

#include <optional>
#include <utility>
#include <variant>

#include "fwn_core.hpp"

namespace ferrowyn::bindings {

namespace {

// Type objects, set once during initialisation and only read afterwards.
PyTypeObject* array_type = nullptr;
PyTypeObject* dtype_type = nullptr;

/// An instance of `type` whose record exists: an object made by `type.__new__(type)` alone
/// holds no record, and is treated as any foreign object.
bool is_ready_instance(nb::handle obj, PyTypeObject* type) {
    return type && PyObject_TypeCheck(obj.ptr(), type) && nb::inst_ready(obj);
}

/// Whether the type of `obj` takes part in NumPy's array-ufunc protocol, as a NumPy array does;
/// a class that sets __array_ufunc__ to None (the sparse matrices) opts out.
bool follows_array_ufunc(nb::handle obj) {
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(obj.ptr()));
    const nb::object attribute = nb::steal(
        calling_python([type] { return PyObject_GetAttrString(type, "__array_ufunc__"); }));
    if (attribute.is_valid()) return !attribute.is_none();
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
    PyErr_Clear();
    return false;
}

}  // namespace

void remember_record_types() {
    array_type = reinterpret_cast<PyTypeObject*>(nb::type<FwnArray>().ptr());
    dtype_type = reinterpret_cast<PyTypeObject*>(nb::type<FwnDType>().ptr());
}

bool is_array(nb::handle obj) { return is_ready_instance(obj, array_type); }

bool is_dtype(nb::handle obj) { return is_ready_instance(obj, dtype_type); }

FwnArray& array_record(nb::handle obj) { return *nb::inst_ptr<FwnArray>(obj); }

std::optional<Operand> as_operand(nb::handle obj, bool bool_as_bool) {
    if (is_array(obj)) return Operand(array_record(obj));
    if (std::optional<FwnArray> scalar = scalar_operand(obj, bool_as_bool))
        return Operand(std::move(*scalar));
    if (follows_array_ufunc(obj)) return Operand(array_from_object(obj, std::nullopt));
    return std::nullopt;
}

Operand dense_argument(nb::handle obj, std::optional<DTypeCode> code) {
    if (!code && is_array(obj)) return Operand(array_record(obj));
    return Operand(array_from_object(obj, code));
}

FwnArray convert_to(const FwnArray& a, DTypeCode code) {
    return visit_dtype(code, [&](auto tag) {
        using U = typename decltype(tag)::type;
        return std::visit([](const auto& src) { return FwnArray{src.template astype<U>()}; },
                          a.value);
    });
}

nb::object wrap_array(FwnArray&& a) { return nb::cast(std::move(a), nb::rv_policy::move); }

}  // namespace ferrowyn::bindings
