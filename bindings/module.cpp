// Module initialisation: the registration of every area in the order of the module's API table.
//
// Exceptions are translated by nanobind's default translator: std::invalid_argument,
// std::domain_error, std::length_error and std::range_error become ValueError, std::out_of_range
// IndexError, std::overflow_error OverflowError, std::bad_alloc MemoryError, and any other
// std::exception RuntimeError; nanobind's own type, value and index errors keep their kinds, and
// a pending Python error passes through unchanged. `ferrowyn::Interrupted` leaves the exception
// that a signal handler raised while a long routine polled pending, and it is raised as it is.

#include <nanobind/nanobind.h>

#include <exception>

#include <ferrowyn/detail/interrupt.hpp>

#include "fwn_core.hpp"

namespace ferrowyn::bindings {

/// The class Device and the array API members of Array: device, to_device and
/// `__array_namespace__` (array_methods.cpp).
void bind_array_api_members(nb::module_& m, nb::class_<FwnArray>& cls);

}  // namespace ferrowyn::bindings

namespace {

constexpr const char* module_doc =
    "Ferrowyn - a scientific computing runtime with a zero-NumPy Python API (interoperates via "
    "the PEP 3118 buffer protocol).";
constexpr const char* module_version = "0.2.0";

constexpr const char* array_class_doc =
    "N-dimensional dense array of one element type: f32, f64, i32, i64 or bool.\n"
    "\n"
    "Arrays come from the module functions (array, asarray, zeros, ones, full, arange, ...),\n"
    "never from Array() itself. They are row-major, own their elements and are never empty.\n"
    "Slicing and every operation return new arrays (copies, never views); the buffer protocol\n"
    "(memoryview, numpy.asarray, ...) shares the elements without a copy. Operators promote\n"
    "element types by a fixed table; products, solvers and factorisations require matching\n"
    "element types.\n"
    "\n"
    ">>> a = fw.array([[1.0, 2.0], [3.0, 4.0]])\n"
    ">>> a.shape, a.dtype\n"
    "((2, 2), dtype('f64'))\n"
    ">>> memoryview(a).format\n"
    "'d'";

PyType_Slot array_buffer_slots[] = {
    {Py_bf_getbuffer, reinterpret_cast<void*>(ferrowyn::bindings::array_getbuffer)},
    {Py_bf_releasebuffer, reinterpret_cast<void*>(ferrowyn::bindings::array_releasebuffer)},
    {0, nullptr},
};

}  // namespace

using namespace ferrowyn::bindings;

NB_MODULE(_ferrowyn_nb, m) {
    m.doc() = module_doc;
    nb::register_exception_translator([](const std::exception_ptr& p, void*) {
        try {
            std::rethrow_exception(p);
        } catch (const ferrowyn::Interrupted&) {
            // The KeyboardInterrupt (or other handler's exception) is already pending.
        }
    });
    m.attr("__version__") = module_version;

    bind_dtype(m);
    nb::class_<FwnArray> array_cls(m, "Array", nb::type_slots(array_buffer_slots),
                                   array_class_doc);
    remember_record_types();
    bind_array(array_cls);
    bind_reductions(array_cls);
    bind_operators(array_cls);
    bind_sparse_classes(m);

    add_dtype_objects(m);
    bind_convert(m);
    bind_creation(m);
    bind_products(m);
    bind_decompositions(m);
    bind_sparse_solver(m);
    bind_sorting(m);

    bind_scalar_conversions(array_cls);
    install_fast_subscript(array_cls);
    bind_memory(m);
    bind_threads(m);
    bind_exchange(m, array_cls);
    bind_array_api_members(m, array_cls);
    bind_print_options(m);
    bind_math(m);
}
