#pragma once
// Plane rotations of matrix rows, compiled in the GEMM library and dispatched at run time.

#include <cstddef>
#include <cstdint>

#include <ferrowyn/gemm.hpp>

namespace ferrowyn::detail {

/// A rotation of rows p and q: x, y = x·c − y·s, x·s + y·c, element by element.
struct PlaneRotation {
    std::uint64_t p, q;
    double c, s;
};

/// Applies `count` rotations, in order, to rows of `width` elements that start `stride` elements
/// apart at `rows`. Each element sees its rotations in order, each as two products and a
/// difference or a sum, so every path gives the same bits; the path is `select_gemm_backend`'s,
/// resolved on the first call.
void rotate_rows(double* rows, std::uint64_t stride, std::uint64_t width,
                 const PlaneRotation* rotations, std::size_t count) noexcept;

/// `rotate_rows` on a given path: the one-element loop for the Scalar backend, else the vector
/// body of the choice's level lowered to what this CPU runs.
void rotate_rows_on(GemmChoice choice, double* rows, std::uint64_t stride, std::uint64_t width,
                    const PlaneRotation* rotations, std::size_t count) noexcept;

}  // namespace ferrowyn::detail
