// Plane rotations of matrix rows: the path chosen once, and the portable bodies.

#include <ferrowyn/detail/plane_rotations.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include <ferrowyn/gemm.hpp>

#include "plane_rotations_body.hpp"

namespace ferrowyn::detail {

namespace {

/// Vectors of 16 bytes: the instructions every x86-64 CPU has (SSE2), or the target's own vector
/// unit elsewhere.
void portable_rotate_rows(double* rows, std::uint64_t stride, std::uint64_t width,
                          const PlaneRotation* rotations, std::size_t count) {
    rotate_rows_in_blocks<16>(rows, stride, width, rotations, count);
}

/// The reference loop: one rotation at a time over whole rows, one element at a time.
void scalar_rotate_rows(double* rows, std::uint64_t stride, std::uint64_t width,
                        const PlaneRotation* rotations, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
        const PlaneRotation& r = rotations[k];
        double* x = rows + r.p * stride;
        double* y = rows + r.q * stride;
        for (std::uint64_t j = 0; j < width; ++j) {
            const double u = x[j], v = y[j];
            x[j] = u * r.c - v * r.s;
            y[j] = u * r.s + v * r.c;
        }
    }
}

/// Body for a choice, its level lowered to what this CPU runs.
RotateRows rotate_rows_for(GemmChoice choice) {
    if (choice.backend == GemmBackend::Scalar) return &scalar_rotate_rows;
#if defined(__x86_64__) || defined(_M_X64)
    const SimdLevel usable = std::min(choice.level, automatic_simd_level(cpu_features()));
    if (usable == SimdLevel::Avx512) return avx512_rotate_rows();
    if (usable == SimdLevel::Avx2) return avx2_rotate_rows();
#endif
    return &portable_rotate_rows;
}

}  // namespace

void rotate_rows(double* rows, std::uint64_t stride, std::uint64_t width,
                 const PlaneRotation* rotations, std::size_t count) noexcept {
    static const RotateRows body = rotate_rows_for(select_gemm_backend());
    body(rows, stride, width, rotations, count);
}

void rotate_rows_on(GemmChoice choice, double* rows, std::uint64_t stride, std::uint64_t width,
                    const PlaneRotation* rotations, std::size_t count) noexcept {
    rotate_rows_for(choice)(rows, stride, width, rotations, count);
}

}  // namespace ferrowyn::detail
