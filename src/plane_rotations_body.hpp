#pragma once
// Private to the GEMM library: the plane-rotation body that each instruction set compiles.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <ferrowyn/detail/plane_rotations.hpp>

namespace ferrowyn::detail {

/// Signature of `rotate_rows`' bodies.
using RotateRows = void (*)(double* rows, std::uint64_t stride, std::uint64_t width,
                            const PlaneRotation* rotations, std::size_t count);

// The bodies of each instruction set (defined in plane_rotations_avx2.cpp and
// plane_rotations_avx512.cpp, the portable ones in plane_rotations.cpp). Only call one on a CPU
// that has its instructions.
RotateRows avx2_rotate_rows() noexcept;
RotateRows avx512_rotate_rows() noexcept;

/// Columns that receive a batch of rotations together: 32 columns of 120 rows (30 KiB) stay in
/// a 32 KiB level-1 cache while the whole batch passes over them.
inline constexpr std::uint64_t rotation_block_columns = 32;

/// One rotation of `width` elements of x and y, `bytes` at a time, the rest one by one (T is
/// double; a dependent element type lets the vector size depend on `bytes`).
template <class T, std::uint64_t bytes>
[[gnu::always_inline]] inline void rotate_pair(T* x, T* y, std::uint64_t width, T c, T s) {
    typedef T Vec __attribute__((vector_size(bytes)));
    constexpr std::uint64_t L = bytes / sizeof(T);
    Vec cv, sv;
    for (std::uint64_t l = 0; l < L; ++l) {
        cv[l] = c;
        sv[l] = s;
    }
    std::uint64_t j = 0;
    for (; j + L <= width; j += L) {
        Vec u, v;
        std::memcpy(&u, x + j, sizeof(Vec));
        std::memcpy(&v, y + j, sizeof(Vec));
        const Vec nu = u * cv - v * sv, nv = u * sv + v * cv;
        std::memcpy(x + j, &nu, sizeof(Vec));
        std::memcpy(y + j, &nv, sizeof(Vec));
    }
    for (; j < width; ++j) {
        const T u = x[j], v = y[j];
        x[j] = u * c - v * s;
        y[j] = u * s + v * c;
    }
}

/// `rotate_rows` block of columns by block of columns, each block receiving every rotation.
template <std::uint64_t bytes>
[[gnu::always_inline]] inline void rotate_rows_in_blocks(double* rows, std::uint64_t stride,
                                                         std::uint64_t width,
                                                         const PlaneRotation* rotations,
                                                         std::size_t count) {
    for (std::uint64_t first = 0; first < width; first += rotation_block_columns) {
        const std::uint64_t w = std::min(rotation_block_columns, width - first);
        for (std::size_t k = 0; k < count; ++k) {
            const PlaneRotation& r = rotations[k];
            rotate_pair<double, bytes>(rows + r.p * stride + first, rows + r.q * stride + first, w,
                                       r.c, r.s);
        }
    }
}

}  // namespace ferrowyn::detail
