#pragma once
// Arithmetic shared by the factorisations: division in T and ordered accumulation of rows.

#include <cstdint>
#include <type_traits>

#include <ferrowyn/detail/element_types.hpp>

namespace ferrowyn {

// Every factorisation (LU, QR, Cholesky, symmetric eigen-decomposition, SVD) is defined by the
// order of its operations (pivots, rotations, summation order), and each element of each result
// goes through exactly that sequence of roundings. The loops run on raw row-major copies, ordered
// so that the innermost loop walks contiguous memory across independent elements (rows of a
// trailing matrix, right-hand sides, later columns) and never reorders the operations of any one
// element; the compiler vectorises them without changing a bit, since contraction into fused
// multiply-adds is off.

namespace detail {

/// a / b in T: integers truncate toward zero, and the most negative value divided by -1 wraps
/// to itself (two's complement) instead of trapping. b must not be an integer 0.
template <class T>
constexpr T wrapping_div(T a, T b) noexcept {
    if constexpr (std::is_integral_v<T>) {
        if (b == T(-1)) return wrapping_sub(T(0), a);
    }
    return a / b;
}

/// acc[c] = acc[c] + w(t)·row(t)[c] for t = 0, 1, …, count − 1 in turn and every c < len, with
/// w(t) = w[t·w_stride] and row(t) = rows + t·row_stride. Four rows stream per pass, so that each
/// acc[c] is loaded and stored once per four products while keeping their order. (The product
/// of two elements does not depend on the order of its factors.)
template <class T>
void accumulate_rows(T* acc, std::uint64_t len, const T* w, std::uint64_t w_stride, const T* rows,
                     std::uint64_t row_stride, std::uint64_t count) {
    std::uint64_t t = 0;
    for (; t + 4 <= count; t += 4) {
        const T* r0 = rows + t * row_stride;
        const T* r1 = r0 + row_stride;
        const T* r2 = r1 + row_stride;
        const T* r3 = r2 + row_stride;
        const T w0 = w[t * w_stride], w1 = w[(t + 1) * w_stride];
        const T w2 = w[(t + 2) * w_stride], w3 = w[(t + 3) * w_stride];
        for (std::uint64_t c = 0; c < len; ++c) {
            T a = wrapping_add(acc[c], wrapping_mul(w0, r0[c]));
            a = wrapping_add(a, wrapping_mul(w1, r1[c]));
            a = wrapping_add(a, wrapping_mul(w2, r2[c]));
            acc[c] = wrapping_add(a, wrapping_mul(w3, r3[c]));
        }
    }
    for (; t < count; ++t) {
        const T* row = rows + t * row_stride;
        const T wt = w[t * w_stride];
        for (std::uint64_t c = 0; c < len; ++c)
            acc[c] = wrapping_add(acc[c], wrapping_mul(wt, row[c]));
    }
}

}  // namespace detail

}  // namespace ferrowyn
