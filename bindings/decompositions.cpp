// LU, solve, inverse, determinant, rank, QR, Cholesky, eigen-decomposition and SVD.

#include <nanobind/nanobind.h>

#include "fwn_core.hpp"

namespace ferrowyn::bindings {

void bind_decompositions(nb::module_& m) { (void)m; }

}  // namespace ferrowyn::bindings
