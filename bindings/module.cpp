// Module initialisation: the registration of every area in the order of the module's API table.
//
// Exceptions are translated by nanobind's default translator: std::invalid_argument,
// std::domain_error, std::length_error and std::range_error become ValueError, std::out_of_range
// IndexError, std::overflow_error OverflowError, std::bad_alloc MemoryError, and any other
// std::exception RuntimeError; nanobind's own type, value and index errors keep their kinds, and
// a pending Python error passes through unchanged.

#include <nanobind/nanobind.h>

#include "fwn_core.hpp"

namespace {

constexpr const char* module_doc =
    "Ferrowyn - a scientific computing runtime with a zero-NumPy Python API (interoperates via "
    "the PEP 3118 buffer protocol).";
constexpr const char* module_version = "0.2.0";

PyType_Slot array_buffer_slots[] = {
    {Py_bf_getbuffer, reinterpret_cast<void*>(ferrowyn::bindings::array_getbuffer)},
    {Py_bf_releasebuffer, reinterpret_cast<void*>(ferrowyn::bindings::array_releasebuffer)},
    {0, nullptr},
};

}  // namespace

using namespace ferrowyn::bindings;

NB_MODULE(_ferrowyn_nb, m) {
    m.doc() = module_doc;
    m.attr("__version__") = module_version;

    bind_dtype(m);
    nb::class_<FwnArray> array_cls(m, "Array", nb::type_slots(array_buffer_slots));
    remember_record_types();
    bind_array(array_cls);
    bind_reductions(array_cls);
    bind_operators(array_cls);
    bind_sparse_classes(m);

    add_dtype_objects(m);
    bind_convert(m);
    bind_products(m);
    bind_decompositions(m);
    bind_sparse_solver(m);

    bind_scalar_conversions(array_cls);
    install_fast_subscript(array_cls);
    bind_memory(m);
}
