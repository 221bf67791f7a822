// The sparse matrix classes CsrMatrix and CscMatrix, their @ operators and the conjugate-gradient solver.

#include <nanobind/nanobind.h>

#include "fwn_core.hpp"

namespace ferrowyn::bindings {

void bind_sparse_classes(nb::module_& m) { (void)m; }

void bind_sparse_solver(nb::module_& m) { (void)m; }

}  // namespace ferrowyn::bindings
