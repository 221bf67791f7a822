#pragma once
// Cholesky factorisation of a symmetric positive-definite matrix.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include <ferrowyn/array.hpp>
#include <ferrowyn/detail/element_types.hpp>
#include <ferrowyn/detail/factor_arithmetic.hpp>
#include <ferrowyn/detail/interrupt.hpp>
#include <ferrowyn/detail/row_major.hpp>

namespace ferrowyn {

/// Cholesky factor L (row-major, zeros above the diagonal) with A = L·Lᵀ, for a symmetric
/// positive-definite A of which only the lower triangle is read. Square roots are taken in double
/// (float rounds the result, integer types truncate it).
/// \throws std::invalid_argument "cholesky requires 2-D", "cholesky requires square";
///         std::runtime_error "cholesky: not positive-definite" at the first diagonal position
///         whose reduced value is <= 0 (NaN passes).
/// Cost: n³/6 multiply-adds.
template <class T>
Array<T> cholesky(const Array<T>& A);

namespace detail {

/// Columns of the Cholesky factor that share one pass over the columns before them: each element
/// of an earlier column read then serves four sums, a quarter of the traffic of one column at a
/// time, while the four partial columns stay in the first-level cache.
inline constexpr std::uint64_t cholesky_group = 4;

/// sums[g·n + i] += Σ over k < j0, ascending, of L(j0 + g, k)·L(i, k) for g < width and i in
/// [j0, n), with Lᵀ row-major in t: `accumulate_rows` for each column of the group in turn, over
/// stretches of earlier columns short enough to stay in the first-level cache meanwhile.
template <class T>
void cholesky_group_sums(const T* t, std::uint64_t n, std::uint64_t j0, std::uint64_t width,
                         T* sums) {
    constexpr std::uint64_t stretch = 8;
    for (std::uint64_t k0 = 0; k0 < j0; k0 += stretch) {
        const std::uint64_t count = std::min(stretch, j0 - k0);
        for (std::uint64_t g = 0; g < width; ++g)
            accumulate_rows(sums + g * n + j0, n - j0, t + k0 * n + j0 + g, n, t + k0 * n + j0, n,
                            count);
    }
}

}  // namespace detail

template <class T>
Array<T> cholesky(const Array<T>& A) {
    if (A.ndim != 2) throw std::invalid_argument("cholesky requires 2-D");
    if (A.shape[0] != A.shape[1]) throw std::invalid_argument("cholesky requires square");
    const std::uint64_t n = A.shape[0];
    const detail::RowMajorOperand<T> a_rows = detail::row_major(A);
    const T* a = a_rows->data();
    // Column by column on Lᵀ, built in L's own storage (row k holds column k of L from the
    // diagonal down), so that the sums of a column's elements advance together along contiguous
    // rows; four columns share one pass over the earlier columns. Each element still sums its
    // products in ascending k before its own subtraction, square root or division, and the
    // diagonal elements are reached in the same order as row by row, so the first failing one is
    // the same.
    Array<T> L(Shape{n, n}, uninitialized);
    T* t = L.data();
    constexpr std::uint64_t group = detail::cholesky_group;
    std::vector<T> sums(group * n);
    for (std::uint64_t j0 = 0; j0 < n; j0 += group) {
        detail::check_interrupt();
        const std::uint64_t width = std::min(group, n - j0);
        // pass 1: the terms of the columns before the group, k < j0, for all its columns
        std::fill(sums.begin(), sums.end(), T(0));
        detail::cholesky_group_sums(t, n, j0, width, sums.data());
        for (std::uint64_t j = j0; j < j0 + width; ++j) {
            // pass 2: the terms of the group's own earlier columns, j0 <= k < j, then column j
            T* s = sums.data() + (j - j0) * n;
            detail::accumulate_rows(s + j, n - j, t + j0 * n + j, n, t + j0 * n + j, n, j - j0);
            const T reduced = detail::wrapping_sub(a[j * n + j], s[j]);
            if (static_cast<double>(reduced) <= 0.0)
                throw std::runtime_error("cholesky: not positive-definite");
            const T diagonal = convert_element<T>(std::sqrt(static_cast<double>(reduced)));
            T* column_j = t + j * n;
            column_j[j] = diagonal;
            for (std::uint64_t i = j + 1; i < n; ++i)
                column_j[i] =
                    detail::wrapping_div(detail::wrapping_sub(a[i * n + j], s[i]), diagonal);
        }
    }
    // Transpose in place: the lower triangle receives L, the upper one exact zeros.
    for (std::uint64_t i = 0; i < n; ++i)
        for (std::uint64_t j = i + 1; j < n; ++j) {
            t[j * n + i] = t[i * n + j];
            t[i * n + j] = T(0);
        }
    return L;
}

}  // namespace ferrowyn
