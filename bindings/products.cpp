// Matrix products, norms and diagonals

#include <nanobind/nanobind.h>

#include "fwn_core.hpp"

namespace ferrowyn::bindings {

void bind_products(nb::module_& m) { (void)m; }

}  // namespace ferrowyn::bindings
