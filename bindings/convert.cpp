// Conversion of Python data into arrays, and the creation functions.

#include <nanobind/nanobind.h>

#include "fwn_core.hpp"

namespace ferrowyn::bindings {

FwnArray array_from_object(nb::handle, std::optional<DTypeCode>) {
    throw nb::type_error("expected a sequence, buffer, or ferrowyn Array");
}

Shape parse_shape(nb::handle) { throw nb::type_error("shape must be an int or a sequence of ints"); }

void bind_convert(nb::module_&) {}

}  // namespace ferrowyn::bindings
