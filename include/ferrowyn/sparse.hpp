#pragma once
// Compressed sparse matrices (CSR and CSC), their assembly and products, and conjugate gradients.

#include <ferrowyn/array.hpp>

namespace ferrowyn {}  // namespace ferrowyn
