#pragma once
// Dense linear algebra: matrix products, norms and diagonals, and the factorisations.

#include <ferrowyn/array.hpp>

namespace ferrowyn {

// ------------------------------------------------------------------------------------------------
// Products, norms and diagonals
// ------------------------------------------------------------------------------------------------

// ------------------------------------------------------------------------------------------------
// Factorisations: LU, QR, Cholesky, symmetric eigen-decomposition, SVD
// ------------------------------------------------------------------------------------------------

}  // namespace ferrowyn
