// Indexing and slicing of arrays.

#include <nanobind/nanobind.h>

#include "fwn_core.hpp"

namespace ferrowyn::bindings {

nb::object array_getitem(const FwnArray&, nb::handle) { throw nb::index_error("not yet"); }

void array_setitem(FwnArray&, nb::handle, nb::handle) { throw nb::index_error("not yet"); }

}  // namespace ferrowyn::bindings
