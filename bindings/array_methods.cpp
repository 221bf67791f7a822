// The members of the Python class Array: properties, presentation, methods and operators.

#include <nanobind/nanobind.h>

#include "fwn_core.hpp"

namespace ferrowyn::bindings {

void bind_array(nb::class_<FwnArray>&) {}

}  // namespace ferrowyn::bindings
