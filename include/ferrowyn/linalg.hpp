#pragma once
// Dense linear algebra: matrix products, norms and diagonals, and the factorisations.

#include <ferrowyn/cholesky.hpp>
#include <ferrowyn/detail/finite.hpp>
#include <ferrowyn/eigen_sym.hpp>
#include <ferrowyn/lu.hpp>
#include <ferrowyn/products.hpp>
#include <ferrowyn/qr.hpp>
