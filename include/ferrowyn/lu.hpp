#pragma once
// LU with partial pivoting and what it serves: lu, lu_solve, solve, inverse, det, rank.

#include <algorithm>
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
#include <ferrowyn/gemm.hpp>

namespace ferrowyn {

/// Result of `lu`: A with its rows taken in the order `perm` equals L·U.
template <class T>
struct LuResult {
    Array<T> L;                       ///< n×n unit lower triangle, row-major
    Array<T> U;                       ///< n×n upper triangle, a copy of A (A's layout)
    std::vector<std::uint64_t> perm;  ///< row i of L·U is row perm[i] of A
    std::int32_t swaps = 0;           ///< row exchanges performed
};

/// Doolittle LU factorisation with partial pivoting, in T's own arithmetic (integer division
/// truncates toward zero, integer products and differences wrap).
///
/// The pivot of column k is the first row from k down holding the largest magnitude (compared
/// as double; NaN never wins). A column that is zero from row k down is skipped, so singular
/// matrices factor without error. A is read through its strides; L is row-major and U keeps A's
/// layout.
/// \throws std::invalid_argument "lu requires 2-D", "lu requires square".
/// Cost: n³/3 multiply-subtracts.
template <class T>
LuResult<T> lu(const Array<T>& A);

/// Solves L·U·x = P·b with the factors of `lu`. b is 1-D (one right-hand side) or n×r (r of
/// them, in its columns); the result has b's shape.
/// \throws std::invalid_argument "solve: b size mismatch" (1-D b of length other than n),
///         "solve: b shape mismatch" (otherwise not n×r),
///         "lu_solve: inconsistent factors" (factors that `lu` cannot have made);
///         std::runtime_error "solve: singular matrix" when a diagonal element of U is exactly 0.
/// Cost: n²·r multiply-adds.
template <class T>
Array<T> lu_solve(const LuResult<T>& f, const Array<T>& b);

/// `lu_solve(lu(A), b)`; b's shape is checked before A is factored.
/// \throws the exceptions of `lu` and `lu_solve`.
template <class T>
Array<T> solve(const Array<T>& A, const Array<T>& b);

/// Inverse of a square matrix: column i solves A·x = e_i with one factorisation.
/// \throws std::invalid_argument "inverse requires square 2-D";
///         std::runtime_error "solve: singular matrix".
/// Cost: 4n³/3 multiply-adds.
template <class T>
Array<T> inverse(const Array<T>& A);

/// Determinant: the product of U's diagonal in ascending order, starting from -1 after an odd
/// number of row exchanges and from +1 otherwise. A singular matrix gives 0. For floating T,
/// when that product overflows or underflows (to an infinity, a NaN, zero or a subnormal) while
/// every pivot is finite and non-zero, the product is taken again with the binary exponents of
/// the factors kept apart (mantissas multiplied in order, exponents added), so a determinant
/// within range comes out finite whatever its partial products; every other input gives the
/// plain product. A NaN or infinite pivot propagates as in the plain product.
/// \throws the exceptions of `lu`.
template <class T>
T det(const Array<T>& A);

/// Number of LU pivots whose magnitude, as a double, exceeds `tol` strictly.
/// \throws std::invalid_argument "rank requires 2-D", then those of `lu` ("lu requires square").
template <class T>
std::int64_t rank(const Array<T>& A, double tol);

namespace detail {

/// Magnitude of an element as a double, the scale on which pivots and tolerances are compared.
template <class T>
double magnitude(T x) noexcept {
    return std::fabs(static_cast<double>(x));
}

/// Product of the factors f(0), …, f(n − 1) in ascending order starting from `start`, with each
/// partial product kept as a mantissa in [0.5, 1) and a separate binary exponent: the mantissas
/// round exactly as the plain product rounds inside the normal range, and no partial product
/// overflows or underflows. Only the final result is brought back to T's range.
template <class T, class Factor>
T product_apart_from_exponents(T start, std::uint64_t n, Factor f) {
    int e = 0;
    T m = std::frexp(start, &e);
    std::int64_t exponent = e;
    for (std::uint64_t i = 0; i < n; ++i) {
        int fe = 0;
        const T fm = std::frexp(f(i), &fe);
        m = std::frexp(m * fm, &e);
        exponent += fe + e;
    }
    // Past these bounds the result is an infinity or a zero in any case.
    constexpr std::int64_t bound = 1 << 16;
    return std::ldexp(m, static_cast<int>(std::clamp(exponent, -bound, bound)));
}

/// Elements of one row segment that the delayed updates keep in registers (eight 128-bit
/// registers' worth): each pivot row element loaded then feeds one multiply and one subtract.
template <class T>
inline constexpr std::uint64_t register_segment = 128 / sizeof(T);

/// Columns eliminated together before the rest of the matrix is updated: the pivot rows of one
/// block (block × segment elements) stay in the first-level cache while every row below them
/// streams through once per block instead of once per column.
inline constexpr std::uint64_t lu_block = 32;

/// For the rows [row_begin, row_end) of the packed row-major u and its columns [col_begin, n):
/// u(j, c) = u(j, c) - m(j, k)·u(k, c) for each k of `steps` in ascending order, the multiplier
/// m(j, k) being stored at u(j, k): exactly the operations the column-by-column elimination
/// would have made there.
template <class T>
void lu_apply_steps(T* u, std::uint64_t n, const std::uint64_t* steps, std::uint64_t count,
                    std::uint64_t row_begin, std::uint64_t row_end, std::uint64_t col_begin) {
    constexpr std::uint64_t width = register_segment<T>;
    if (count == 0) return;
    for (std::uint64_t c = col_begin; c < n; c += width) {
        const std::uint64_t w = std::min(width, n - c);
        for (std::uint64_t j = row_begin; j < row_end; ++j) {
            T* target = u + j * n + c;
            const T* multipliers = u + j * n;
            if (w == width) {
                T acc[width];
                for (std::uint64_t i = 0; i < width; ++i) acc[i] = target[i];
                for (std::uint64_t s = 0; s < count; ++s) {
                    const T m = multipliers[steps[s]];
                    const T* pivot = u + steps[s] * n + c;
                    for (std::uint64_t i = 0; i < width; ++i)
                        acc[i] = wrapping_sub(acc[i], wrapping_mul(m, pivot[i]));
                }
                for (std::uint64_t i = 0; i < width; ++i) target[i] = acc[i];
            } else {
                for (std::uint64_t s = 0; s < count; ++s) {
                    const T m = multipliers[steps[s]];
                    const T* pivot = u + steps[s] * n + c;
                    for (std::uint64_t i = 0; i < w; ++i)
                        target[i] = wrapping_sub(target[i], wrapping_mul(m, pivot[i]));
                }
            }
        }
    }
}

/// Trailing extent from which the floating LU hands a block's update to `gemm`: below it the
/// plain loop is faster than packing the operands.
inline constexpr std::uint64_t lu_gemm_threshold = 48;

/// The update of `lu_apply_steps` for the rows and columns [first, n), done by `gemm` in place:
/// for each run of consecutive steps, C -= M P with M the run's multipliers (in the columns of
/// its steps) and P its pivot rows, all read from u through its row stride. Runs go in ascending
/// order, so each element still receives c - m u step after step in ascending order, with the
/// roundings of the row-by-row loop.
template <class T>
void lu_apply_steps_gemm(T* u, std::uint64_t n, const std::uint64_t* steps, std::uint64_t count,
                         std::uint64_t first) {
    const std::uint64_t rest = n - first;
    for (std::uint64_t s0 = 0, s1; s0 < count; s0 = s1) {
        for (s1 = s0 + 1; s1 < count && steps[s1] == steps[s1 - 1] + 1;) ++s1;
        gemm<T>(rest, rest, s1 - s0, {u + first * n + steps[s0], n, 1},
                {u + steps[s0] * n + first, n, 1}, {u + first * n + first, n, 1},
                GemmUpdate::Subtract);
    }
}

/// Elimination of LU: partial pivoting and row reduction of the row-major n×n u in place. The
/// multiplier of row j in column k takes the place of U(j, k), which the algorithm sets to an
/// exact zero, so that exchanging whole rows also exchanges the multipliers of the columns
/// before k as L's rows are exchanged. A skipped (zero) column keeps U's own entries below the
/// diagonal and is marked in `skipped`. Returns the number of exchanges.
///
/// Blocked: a block of columns is eliminated first (pivot search, exchanges of whole rows and the
/// updates inside the block), then the remaining columns receive that block's updates row by
/// row. Every element still undergoes the same subtractions in the same order: a row exchange
/// carries the row's pending updates along with its multipliers, the pivot rows of the block are
/// completed in order before they serve, and the steps of skipped (zero) columns are left out
/// as the column-by-column algorithm leaves them out.
template <class T>
std::int32_t lu_eliminate(T* u, std::uint64_t* perm, std::vector<bool>& skipped, std::uint64_t n) {
    std::int32_t swaps = 0;
    std::vector<std::uint64_t> steps;
    for (std::uint64_t k0 = 0; k0 < n; k0 += lu_block) {
        check_interrupt();
        const std::uint64_t k1 = std::min(n, k0 + lu_block);
        steps.clear();
        // pass 1: the columns [k0, k1), eliminated one by one
        for (std::uint64_t k = k0; k < k1; ++k) {
            double best = magnitude(u[k * n + k]);
            std::uint64_t row = k;
            for (std::uint64_t i = k + 1; i < n; ++i) {
                const double v = magnitude(u[i * n + k]);
                if (v > best) {
                    best = v;
                    row = i;
                }
            }
            if (best == 0.0) {  // zero column: nothing to eliminate, singular matrices factor
                skipped[k] = true;
                continue;
            }
            if (row != k) {
                std::swap_ranges(u + k * n, u + k * n + n, u + row * n);
                std::swap(perm[k], perm[row]);
                ++swaps;
            }
            steps.push_back(k);
            const T* pivot_row = u + k * n;
            const T p = pivot_row[k];
            for (std::uint64_t j = k + 1; j < n; ++j) {
                T* target = u + j * n;
                const T m = wrapping_div(target[k], p);
                target[k] = m;
                for (std::uint64_t c = k + 1; c < k1; ++c)
                    target[c] = wrapping_sub(target[c], wrapping_mul(m, pivot_row[c]));
            }
        }
        // pass 2: rows of the block, in order, receive the earlier steps of the block
        for (std::uint64_t r = k0 + 1; r < k1; ++r) {
            const auto earlier = static_cast<std::uint64_t>(
                std::lower_bound(steps.begin(), steps.end(), r) - steps.begin());
            lu_apply_steps(u, n, steps.data(), earlier, r, r + 1, k1);
        }
        // pass 3: every row below the block receives all its steps
        if constexpr (is_floating<T>) {
            if (n - k1 >= lu_gemm_threshold && !steps.empty()) {
                lu_apply_steps_gemm(u, n, steps.data(), steps.size(), k1);
                continue;
            }
        }
        lu_apply_steps(u, n, steps.data(), steps.size(), k1, n, k1);
    }
    return swaps;
}

/// LU factors packed in one row-major matrix as `lu_eliminate` leaves them, in an `Array` when
/// the matrix becomes a result and in a plain vector when it is only worked on.
template <class T, class Storage>
struct PackedLu {
    Storage lu;
    std::vector<std::uint64_t> perm;
    std::vector<bool> skipped;
    std::int32_t swaps;
};

/// Factors the square matrix whose row-major elements `elements` holds into packed form.
template <class T, class Storage>
PackedLu<T, Storage> lu_packed(Storage elements, std::uint64_t n) {
    PackedLu<T, Storage> f{std::move(elements), std::vector<std::uint64_t>(n), std::vector<bool>(n),
                           0};
    for (std::uint64_t i = 0; i < n; ++i) f.perm[i] = i;
    f.swaps = lu_eliminate(f.lu.data(), f.perm.data(), f.skipped, n);
    return f;
}

/// Packed factors of a square matrix (checked by the caller) that only serve the computation.
template <class T>
PackedLu<T, Array<T>> lu_working(const Array<T>& A) {
    return lu_packed<T>(row_major(A).take(), A.shape[0]);
}

/// acc[c] = Σ over t ascending of w[t] rows[t r + c], for the r columns of `count` row-major rows,
/// each sum started at 0. Floating sums go through `gemv_rows` with the columns in its lanes,
/// which makes the same operations in the same order, at the widest vector width of the CPU.
template <class T>
void substitution_sums(T* acc, std::uint64_t r, const T* w, const T* rows, std::uint64_t count) {
    if constexpr (is_floating<T>) {
        gemv_rows(rows, 1, r, w, 1, acc, 1, count, 0, r);
    } else {
        std::fill(acc, acc + r, T(0));
        accumulate_rows(acc, r, w, 1, rows, r, count);
    }
}

/// Forward and back substitution for r right-hand sides with row-major factors l and u, writing
/// the row-major n×r solutions into x. `load_row(j, row)` writes row j of the permuted right-hand
/// sides P·b. Each element is P·b - Σ (ascending, from 0) in the forward pass and
/// (y - Σ) / U(d, d) in the backward one; the loops over the r columns are innermost.
/// \throws std::runtime_error "solve: singular matrix" when U has an exact zero on its diagonal.
template <class T, class LoadRow>
void lu_substitute(const T* l, const T* u, std::uint64_t n, std::uint64_t r, T* x,
                   LoadRow load_row) {
    // The singular test of the backward pass depends on U alone; making it first spares the
    // whole substitution for a singular matrix and raises the same error.
    for (std::uint64_t d = 0; d < n; ++d)
        if (u[d * n + d] == T(0)) throw std::runtime_error("solve: singular matrix");
    std::vector<T> acc(r);
    // pass 1: forward substitution with the unit lower triangle, x holding y
    for (std::uint64_t j = 0; j < n; ++j) {
        check_interrupt();
        substitution_sums(acc.data(), r, l + j * n, x, j);
        T* yj = x + j * r;
        load_row(j, yj);
        for (std::uint64_t c = 0; c < r; ++c) yj[c] = wrapping_sub(yj[c], acc[c]);
    }
    // pass 2: back substitution with U, from the last row up
    for (std::uint64_t d = n; d-- > 0;) {
        check_interrupt();
        substitution_sums(acc.data(), r, u + d * n + d + 1, x + (d + 1) * r, n - d - 1);
        const T pivot = u[d * n + d];
        T* xd = x + d * r;
        for (std::uint64_t c = 0; c < r; ++c)
            xd[c] = wrapping_div(wrapping_sub(xd[c], acc[c]), pivot);
    }
}

/// Solves for the r right-hand sides in the columns of the row-major n×r b.
template <class T>
void lu_substitute(const T* l, const T* u, const std::uint64_t* perm, std::uint64_t n, const T* b,
                   std::uint64_t r, T* x) {
    lu_substitute(l, u, n, r, x, [&](std::uint64_t j, T* row) {
        std::copy(b + perm[j] * r, b + perm[j] * r + r, row);
    });
}

/// Checks b against factors of order n and returns its number of columns.
template <class T>
std::uint64_t solve_columns(const Array<T>& b, std::uint64_t n) {
    if (b.ndim == 1) {
        if (b.size != n) throw std::invalid_argument("solve: b size mismatch");
        return 1;
    }
    if (b.ndim != 2 || b.shape[0] != n) throw std::invalid_argument("solve: b shape mismatch");
    return b.shape[1];
}

template <class T>
void check_lu_argument(const Array<T>& A) {
    if (A.ndim != 2) throw std::invalid_argument("lu requires 2-D");
    if (A.shape[0] != A.shape[1]) throw std::invalid_argument("lu requires square");
}

}  // namespace detail

template <class T>
LuResult<T> lu(const Array<T>& A) {
    detail::check_lu_argument(A);
    const std::uint64_t n = A.shape[0];
    detail::PackedLu<T, Array<T>> f = detail::lu_packed<T>(detail::row_major(A).take(), n);
    // Unpack: the multipliers go to L and leave exact zeros in U.
    Array<T> L(Shape{n, n});
    T* l = L.data();
    T* u = f.lu.data();
    for (std::uint64_t j = 0; j < n; ++j) {
        l[j * n + j] = T(1);
        for (std::uint64_t k = 0; k < j; ++k) {
            if (f.skipped[k]) continue;
            l[j * n + k] = u[j * n + k];
            u[j * n + k] = T(0);
        }
    }
    if (A.layout == Layout::RowMajor && A.is_dense(Layout::RowMajor))
        return LuResult<T>{std::move(L), std::move(f.lu), std::move(f.perm), f.swaps};
    Array<T> U = A;  // keeps A's layout
    for (std::uint64_t i = 0; i < n; ++i)
        for (std::uint64_t j = 0; j < n; ++j) U.at(i, j) = u[i * n + j];
    return LuResult<T>{std::move(L), std::move(U), std::move(f.perm), f.swaps};
}

template <class T>
Array<T> lu_solve(const LuResult<T>& f, const Array<T>& b) {
    const std::uint64_t n = f.perm.size();
    const std::uint64_t r = detail::solve_columns(b, n);
    const bool factors_match =
        f.L.ndim == 2 && f.L.shape[0] == n && f.L.shape[1] == n && f.U.ndim == 2 &&
        f.U.shape[0] == n && f.U.shape[1] == n &&
        std::all_of(f.perm.begin(), f.perm.end(), [n](std::uint64_t i) { return i < n; });
    if (!factors_match) throw std::invalid_argument("lu_solve: inconsistent factors");
    const detail::RowMajorOperand<T> l = detail::row_major(f.L), u = detail::row_major(f.U);
    const detail::RowMajorOperand<T> rhs = detail::row_major(b);
    Array<T> x(b.shape, uninitialized);
    detail::lu_substitute(l->data(), u->data(), f.perm.data(), n, rhs->data(), r, x.data());
    return x;
}

template <class T>
Array<T> solve(const Array<T>& A, const Array<T>& b) {
    detail::check_lu_argument(A);
    const std::uint64_t n = A.shape[0];
    const std::uint64_t r = detail::solve_columns(b, n);
    // The packed factors serve as both L and U: the diagonal and the part above it are read as
    // U, the part below as L. A skipped column, the one place where the packed matrix differs
    // from L, leaves a zero on the diagonal, which the substitution refuses first.
    const auto f = detail::lu_working(A);
    const detail::RowMajorOperand<T> rhs = detail::row_major(b);
    Array<T> x(b.shape, uninitialized);
    detail::lu_substitute(f.lu.data(), f.lu.data(), f.perm.data(), n, rhs->data(), r, x.data());
    return x;
}

template <class T>
Array<T> inverse(const Array<T>& A) {
    if (A.ndim != 2 || A.shape[0] != A.shape[1])
        throw std::invalid_argument("inverse requires square 2-D");
    const std::uint64_t n = A.shape[0];
    const auto f = detail::lu_working(A);
    // The n unit vectors are solved together as the columns of the identity, whose permuted
    // rows are made on the fly.
    Array<T> x(Shape{n, n}, uninitialized);
    detail::lu_substitute(f.lu.data(), f.lu.data(), n, n, x.data(), [&](std::uint64_t j, T* row) {
        std::fill(row, row + n, T(0));
        row[f.perm[j]] = T(1);
    });
    return x;
}

template <class T>
T det(const Array<T>& A) {
    detail::check_lu_argument(A);
    const std::uint64_t n = A.shape[0];
    const auto f = detail::lu_working(A);
    const T start = (f.swaps % 2 != 0) ? T(-1) : T(1);
    const auto pivot = [&](std::uint64_t i) { return f.lu.data()[i * n + i]; };
    T d = start;
    for (std::uint64_t i = 0; i < n; ++i) d = detail::wrapping_mul(d, pivot(i));
    if constexpr (is_floating<T>) {
        // Only a product that left the normal range of T on the way is taken again.
        bool finite = true, zero = false;
        for (std::uint64_t i = 0; i < n; ++i) {
            finite &= std::isfinite(pivot(i));
            zero |= pivot(i) == T(0);
        }
        const bool out_of_range = !std::isfinite(d) || (!zero && !std::isnormal(d));
        if (finite && out_of_range) d = detail::product_apart_from_exponents(start, n, pivot);
    }
    return d;
}

template <class T>
std::int64_t rank(const Array<T>& A, double tol) {
    if (A.ndim != 2) throw std::invalid_argument("rank requires 2-D");
    detail::check_lu_argument(A);
    const std::uint64_t n = A.shape[0];
    const auto f = detail::lu_working(A);
    std::int64_t count = 0;
    for (std::uint64_t i = 0; i < n; ++i)
        if (tol < detail::magnitude(f.lu.data()[i * n + i])) ++count;
    return count;
}

}  // namespace ferrowyn
