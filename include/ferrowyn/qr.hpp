#pragma once
// Reduced QR factorisation by modified Gram-Schmidt.

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include <ferrowyn/array.hpp>
#include <ferrowyn/detail/element_types.hpp>
#include <ferrowyn/detail/factor_arithmetic.hpp>
#include <ferrowyn/detail/interrupt.hpp>
#include <ferrowyn/detail/row_major.hpp>

namespace ferrowyn {

/// Result of `qr`: Q (m×n) and the upper-triangular R (n×n), both row-major.
template <class T>
struct QrResult {
    Array<T> Q;
    Array<T> R;
};

/// Reduced QR factorisation of an m×n matrix (m >= n) by modified Gram-Schmidt. Projections and
/// divisions run in T; column norms are taken in double and converted to T for R's diagonal
/// (integer types truncate).
/// \throws std::invalid_argument "qr requires 2-D", "qr requires m>=n";
///         std::runtime_error "qr: rank-deficient column" for the first column whose reduced norm
///         is below 1e-12.
/// Cost: 2mn² multiply-adds.
template <class T>
QrResult<T> qr(const Array<T>& A);

namespace detail {

/// Squared Euclidean norm of column j of the row-major m×n q: elements converted to double and
/// summed in double, ascending.
template <class T>
double column_norm_squared(const T* q, std::uint64_t m, std::uint64_t n, std::uint64_t j) {
    double s = 0.0;
    for (std::uint64_t l = 0; l < m; ++l) {
        const double v = static_cast<double>(q[l * n + j]);
        s += v * v;
    }
    return s;
}

/// The one threshold of `qr`: a reduced column norm below it counts as linear dependence. It is
/// absolute, not scaled by the size of A.
inline constexpr double qr_rank_tolerance = 1e-12;

}  // namespace detail

template <class T>
QrResult<T> qr(const Array<T>& A) {
    if (A.ndim != 2) throw std::invalid_argument("qr requires 2-D");
    const std::uint64_t m = A.shape[0], n = A.shape[1];
    if (m < n) throw std::invalid_argument("qr requires m>=n");
    Array<T> Q = detail::row_major(A).take();
    Array<T> R(Shape{n, n});
    T* q = Q.data();
    T* rr = R.data();
    std::vector<T> dots(n);
    // Column i is final once normalised; it is then projected out of every later column at once,
    // so each later column receives its projections in ascending order as it would one by one.
    for (std::uint64_t i = 0; i < n; ++i) {
        detail::check_interrupt();
        const double norm = std::sqrt(detail::column_norm_squared(q, m, n, i));
        if (norm < detail::qr_rank_tolerance) throw std::runtime_error("qr: rank-deficient column");
        const T diagonal = convert_element<T>(norm);
        rr[i * n + i] = diagonal;
        for (std::uint64_t l = 0; l < m; ++l)
            q[l * n + i] = detail::wrapping_div(q[l * n + i], diagonal);
        // pass 1: r(i, j) = Σ_l Q(l, i)·Q(l, j) for every later column j, ascending l
        std::fill(dots.begin() + static_cast<std::ptrdiff_t>(i), dots.end(), T(0));
        for (std::uint64_t l = 0; l < m; ++l) {
            const T* row = q + l * n;
            const T qi = row[i];
            for (std::uint64_t j = i + 1; j < n; ++j)
                dots[j] = detail::wrapping_add(dots[j], detail::wrapping_mul(qi, row[j]));
        }
        for (std::uint64_t j = i + 1; j < n; ++j) rr[i * n + j] = dots[j];
        // pass 2: Q(l, j) -= r(i, j)·Q(l, i)
        for (std::uint64_t l = 0; l < m; ++l) {
            T* row = q + l * n;
            const T qi = row[i];
            for (std::uint64_t j = i + 1; j < n; ++j)
                row[j] = detail::wrapping_sub(row[j], detail::wrapping_mul(dots[j], qi));
        }
    }
    return QrResult<T>{std::move(Q), std::move(R)};
}

}  // namespace ferrowyn
