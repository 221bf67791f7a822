// Module initialisation, the DType class, and the binding helpers shared by every area.
//
// Exceptions are translated by nanobind's default translator: std::invalid_argument,
// std::domain_error, std::length_error and std::range_error become ValueError, std::out_of_range
// IndexError, std::overflow_error OverflowError, std::bad_alloc MemoryError, and any other
// std::exception RuntimeError; nanobind's own type, value and index errors keep their kinds, and
// a pending Python error passes through unchanged.

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "fwn_core.hpp"

namespace ferrowyn::bindings {

namespace {

constexpr const char* module_doc =
    "Ferrowyn - a scientific computing runtime with a zero-NumPy Python API (interoperates via "
    "the PEP 3118 buffer protocol).";
constexpr const char* module_version = "0.2.0";

// Type objects, set once during initialisation and only read afterwards.
PyTypeObject* array_type = nullptr;
PyTypeObject* dtype_type = nullptr;

PyType_Slot array_buffer_slots[] = {
    {Py_bf_getbuffer, reinterpret_cast<void*>(array_getbuffer)},
    {Py_bf_releasebuffer, reinterpret_cast<void*>(array_releasebuffer)},
    {0, nullptr},
};

bool is_dtype(nb::handle obj) { return dtype_type && PyObject_TypeCheck(obj.ptr(), dtype_type); }

template <class T>
FwnArray one_element(T value) {
    Array<T> a(std::uint64_t{1});
    a.data()[0] = value;
    return FwnArray{std::move(a)};
}

void bind_dtype(nb::module_& m) {
    // As operators, a None operand (which nanobind refuses before the body runs) also gives
    // NotImplemented, so comparing with None is False like any other non-DType.
    nb::class_<FwnDType>(m, "DType")
        .def(
            "__eq__",
            [](const FwnDType& self, nb::handle other) -> nb::object {
                if (!is_dtype(other)) return nb::not_implemented();
                return nb::bool_(self.code == nb::inst_ptr<FwnDType>(other)->code);
            },
            nb::is_operator())
        .def(
            "__ne__",
            [](const FwnDType& self, nb::handle other) -> nb::object {
                if (!is_dtype(other)) return nb::not_implemented();
                return nb::bool_(self.code != nb::inst_ptr<FwnDType>(other)->code);
            },
            nb::is_operator())
        .def("__hash__", [](const FwnDType& self) { return static_cast<std::int64_t>(self.code); })
        .def("__repr__",
             [](const FwnDType& self) {
                 return std::string("dtype('") + dtype_name(self.code) + "')";
             })
        .def_prop_ro("name",
                     [](const FwnDType& self) { return std::string(dtype_name(self.code)); });
}

void add_dtype_objects(nb::module_& m) {
    for_each_type(ElementTypes{}, [&](auto tag) {
        using T = typename decltype(tag)::type;
        m.attr(ElementTraits<T>::name) = nb::cast(FwnDType{ElementTraits<T>::code});
    });
}

}  // namespace

const char* dtype_name(DTypeCode code) {
    const char* name = "unimplemented";
    for_each_type(ElementTypes{}, [&](auto tag) {
        using T = typename decltype(tag)::type;
        if (ElementTraits<T>::code == code) name = ElementTraits<T>::name;
    });
    return name;
}

std::size_t dtype_itemsize(DTypeCode code) {
    // Byte sizes over the whole code space, indexed by code.
    static constexpr std::uint8_t sizes[] = {1, 1, 2, 4,  8,  16, 32, 1, 1, 2,  4,  8,  16,  32, 1,
                                             2, 4, 8, 16, 32, 64, 2,  4, 8, 16, 32, 64, 128, 1,  1};
    auto index = static_cast<std::uint32_t>(code);
    if (index >= std::size(sizes)) throw std::invalid_argument("Unknown DType");
    return sizes[index];
}

nb::object dtype_object(DTypeCode code) {
    const char* name = dtype_name(code);
    if (std::string_view(name) == "unimplemented") throw nb::type_error("unsupported dtype");
    return nb::module_::import_(qualified_module_name).attr(name);
}

std::optional<DTypeCode> parse_dtype(nb::handle obj) {
    if (obj.is_none()) return std::nullopt;
    if (!is_dtype(obj))
        throw nb::type_error("dtype must be one of fwn.f32, fwn.f64, fwn.i32, fwn.i64, fwn.bool_");
    return nb::inst_ptr<FwnDType>(obj)->code;
}

int promotion_rank(DTypeCode code) {
    switch (code) {
        case DTypeCode::Bool: return 0;
        case DTypeCode::Int32: return 1;
        case DTypeCode::Int64: return 2;
        case DTypeCode::Float32: return 3;
        case DTypeCode::Float64: return 4;
    }
    throw nb::type_error("unsupported dtype");
}

bool is_array(nb::handle obj) { return array_type && PyObject_TypeCheck(obj.ptr(), array_type); }

FwnArray& array_record(nb::handle obj) { return *nb::inst_ptr<FwnArray>(obj); }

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
        index = nb::steal(PyNumber_Index(o));
        if (!index.is_valid()) {
            PyErr_Clear();
            throw std::runtime_error("expected an integer");
        }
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

std::optional<Operand> as_operand(nb::handle obj) {
    if (is_array(obj)) return Operand(array_record(obj));
    if (scalar_kind(obj) != ScalarKind::NotScalar) return Operand(scalar_to_array(obj));
    return std::nullopt;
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

using namespace ferrowyn::bindings;

NB_MODULE(_ferrowyn_nb, m) {
    m.doc() = module_doc;
    m.attr("__version__") = module_version;

    bind_dtype(m);
    dtype_type = reinterpret_cast<PyTypeObject*>(nb::type<FwnDType>().ptr());

    nb::class_<FwnArray> array_cls(m, "Array", nb::type_slots(array_buffer_slots));
    array_type = reinterpret_cast<PyTypeObject*>(array_cls.ptr());
    bind_array(array_cls);
    bind_operators(array_cls);
    bind_sparse_classes(m);

    add_dtype_objects(m);
    bind_convert(m);
    bind_products(m);
    bind_decompositions(m);
    bind_sparse_solver(m);
}
