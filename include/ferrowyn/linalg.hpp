#pragma once
// Dense linear algebra: matrix products, norms and diagonals, and the factorisations.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <ferrowyn/array.hpp>
#include <ferrowyn/detail/strided_walk.hpp>
#include <ferrowyn/gemm.hpp>
#include <ferrowyn/thread_pool.hpp>

namespace ferrowyn {

// ------------------------------------------------------------------------------------------------
// Products, norms and diagonals
// ------------------------------------------------------------------------------------------------

namespace detail {

/// Extents of the batch dimensions (all but the last `matrix_dims`) of `shape`.
inline Shape leading_dims(const Shape& shape, std::uint64_t matrix_dims) {
    return Shape(shape.begin(), shape.end() - static_cast<std::ptrdiff_t>(matrix_dims));
}

/// Whether `a` is stored densely in row-major order: walking the dimensions from the last, each
/// stride equals the product of the extents after it.
template <class T>
bool is_dense_row_major(const Array<T>& a) {
    std::uint64_t expected = 1;
    for (std::uint64_t d = a.ndim; d-- > 0;) {
        if (a.strides[d] != expected) return false;
        expected *= a.shape[d];
    }
    return true;
}

/// Dense row-major copy of an array of any strides and number of dimensions.
template <class T>
Array<T> dense_copy(const Array<T>& a) {
    Array<T> out(a.shape, uninitialized);
    std::vector<std::uint64_t> index(a.ndim);
    for (std::uint64_t q = 0; q < a.size; ++q) {
        unravel_index(q, a.shape, index.data());
        std::uint64_t offset = 0;
        for (std::uint64_t d = 0; d < a.ndim; ++d) offset += index[d] * a.strides[d];
        out.data()[q] = a.data()[offset];
    }
    return out;
}

/// Walks the broadcast batch index in ascending linear order and yields, for each batch entry,
/// the element offset at which each operand's block starts (batch extents of 1 stay at 0).
class BatchWalk {
public:
    /// `batch` is the broadcast batch shape; every operand starts at offset 0 for every entry
    /// until `add` describes it.
    BatchWalk(const Shape& batch, std::uint64_t operands)
        : m_batch(batch), m_steps(operands, std::vector<std::uint64_t>(batch.size(), 0)) {}

    /// Adds an operand whose batch dimensions are `shape[0 .. shape.size() - tail)`.
    void add(std::uint64_t operand, const Shape& shape, const Shape& strides, std::uint64_t tail) {
        const std::uint64_t own = shape.size() - tail;
        const std::uint64_t skip = m_batch.size() - own;
        std::vector<std::uint64_t>& steps = m_steps[operand];
        steps.assign(m_batch.size(), 0);
        for (std::uint64_t d = 0; d < own; ++d)
            if (shape[d] != 1) steps[skip + d] = strides[d];
    }

    std::uint64_t count() const {
        std::uint64_t n = 1;
        for (std::uint64_t extent : m_batch) n *= extent;
        return n;
    }

    /// Offsets of every operand for each batch entry, entry after entry.
    std::vector<std::vector<std::uint64_t>> offsets() const {
        const std::uint64_t n = count();
        std::vector<std::vector<std::uint64_t>> out(m_steps.size(), std::vector<std::uint64_t>(n));
        std::vector<std::uint64_t> index(m_batch.size());
        for (std::uint64_t t = 0; t < n; ++t) {
            unravel_index(t, m_batch, index.data());
            for (std::uint64_t o = 0; o < m_steps.size(); ++o) {
                std::uint64_t offset = 0;
                for (std::uint64_t e = 0; e < index.size(); ++e) offset += index[e] * m_steps[o][e];
                out[o][t] = offset;
            }
        }
        return out;
    }

private:
    Shape m_batch;
    std::vector<std::vector<std::uint64_t>> m_steps;
};

/// Multiply-adds from which `matvec` spreads its rows over the process-wide pool: 2^20 elements
/// of A (8 MiB of doubles) is well past the last-level cache of one core, where the product
/// becomes memory-bound and a second core adds bandwidth.
inline constexpr std::uint64_t matvec_parallel_work = std::uint64_t(1) << 20;

/// y[i * y_step] = sum over j ascending of x[j * x_step] * A[i * row_step + j * col_step] for
/// rows [first, last), each sum started at 0 and kept in T. The floating types take the compiled
/// `gemv_rows`. For the integers eight rows advance together: their independent sums hide the
/// latency of the adds, which a single row's chain of adds cannot.
template <class T>
void matvec_rows(const T* a, std::uint64_t row_step, std::uint64_t col_step, const T* x,
                 std::uint64_t x_step, T* y, std::uint64_t y_step, std::uint64_t k,
                 std::uint64_t first, std::uint64_t last) {
    if constexpr (std::is_floating_point_v<T>) {
        gemv_rows(a, row_step, col_step, x, x_step, y, y_step, k, first, last);
    } else {
        constexpr std::uint64_t group = 8;
        std::uint64_t i = first;
        for (; i + group <= last; i += group) {
            const T* rows = a + i * row_step;
            T s[group] = {};
            for (std::uint64_t j = 0; j < k; ++j) {
                const T xj = x[j * x_step];
                const T* column = rows + j * col_step;
#pragma GCC unroll 8
                for (std::uint64_t r = 0; r < group; ++r)
                    s[r] = wrapping_add(s[r], wrapping_mul(xj, column[r * row_step]));
            }
            for (std::uint64_t r = 0; r < group; ++r) y[(i + r) * y_step] = s[r];
        }
        for (; i < last; ++i) {
            const T* row = a + i * row_step;
            T s{};
            for (std::uint64_t j = 0; j < k; ++j)
                s = wrapping_add(s, wrapping_mul(x[j * x_step], row[j * col_step]));
            y[i * y_step] = s;
        }
    }
}

/// One matrix-vector product of m rows, on the pool when the matrix is large; every row is
/// computed under the IEEE default floating-point mode (see `run_shared`).
template <class T>
void matvec_block(const T* a, std::uint64_t row_step, std::uint64_t col_step, const T* x,
                  std::uint64_t x_step, T* y, std::uint64_t y_step, std::uint64_t m,
                  std::uint64_t k) {
    std::uint64_t work;
    const bool large = __builtin_mul_overflow(m, k, &work) || work >= matvec_parallel_work;
    const std::uint64_t parts = large ? std::min(m, global_pool().thread_count()) : 1;
    auto rows = [&](std::uint64_t part, std::uint64_t) {
        matvec_rows(a, row_step, col_step, x, x_step, y, y_step, k, m * part / parts,
                    m * (part + 1) / parts);
    };
    run_shared(parts, parts - 1, rows);
}

template <class T>
void check_product_type() {
    static_assert(is_numeric<T>, "products need a numeric element type (bool is refused)");
}

}  // namespace detail

/// Broadcast of two batch shapes, aligned at their right ends (a missing extent counts as 1).
/// \throws std::invalid_argument "matmul: incompatible batch shapes" when two extents differ and
///         neither is 1.
inline Shape broadcast_batch_shapes(const Shape& a, const Shape& b) {
    const std::uint64_t n = std::max(a.size(), b.size());
    Shape out(n);
    for (std::uint64_t e = n; e-- > 0;) {
        const std::uint64_t back = n - 1 - e;
        const std::uint64_t x = back < a.size() ? a[a.size() - 1 - back] : 1;
        const std::uint64_t y = back < b.size() ? b[b.size() - 1 - back] : 1;
        if (x != y && x != 1 && y != 1)
            throw std::invalid_argument("matmul: incompatible batch shapes");
        out[e] = std::max(x, y);
    }
    return out;
}

/// Matrix product over the last two dimensions, with the batch dimensions before them
/// broadcast. Floating products run through `gemm` block by block; integer products are computed
/// here with wrapping arithmetic through the operands' strides. Each C element receives its k
/// products in ascending order.
/// \throws std::invalid_argument "matmul requires >=2-D"; "matmul inner dims mismatch" (floating)
///         or "matmul inner dims" (integer); "matmul requires contiguous RowMajor" for a 2-D
///         floating operand not stored densely row-major; "matmul: incompatible batch shapes".
///         std::length_error "Array: shape too large" and std::bad_alloc for a result too large.
/// Cost: 2 m k n flops per batch entry; floating products use the pool when large.
template <class T>
Array<T> matmul(const Array<T>& a, const Array<T>& b) {
    detail::check_product_type<T>();
    if (a.ndim < 2 || b.ndim < 2) throw std::invalid_argument("matmul requires >=2-D");
    const std::uint64_t k = a.shape[a.ndim - 1];
    if (b.shape[b.ndim - 2] != k) {
        throw std::invalid_argument(is_floating<T> ? "matmul inner dims mismatch"
                                                   : "matmul inner dims");
    }
    const std::uint64_t m = a.shape[a.ndim - 2];
    const std::uint64_t n = b.shape[b.ndim - 1];

    if constexpr (is_floating<T>) {
        if (a.ndim == 2 && b.ndim == 2) {
            if (!detail::is_dense_row_major(a) || !detail::is_dense_row_major(b))
                throw std::invalid_argument("matmul requires contiguous RowMajor");
            Array<T> c(Shape{m, n});
            gemm(a.data(), b.data(), c.data(), m, k, n);
            return c;
        }
    }

    const Shape batch =
        broadcast_batch_shapes(detail::leading_dims(a.shape, 2), detail::leading_dims(b.shape, 2));
    Shape out_shape = batch;
    out_shape.push_back(m);
    out_shape.push_back(n);
    Array<T> c(out_shape);

    if constexpr (is_floating<T>) {
        // Blocks are read as dense row-major matrices at their batch offsets: an operand stored
        // otherwise is read through a row-major copy.
        std::optional<Array<T>> a_copy, b_copy;
        if (!detail::is_dense_row_major(a)) a_copy = detail::dense_copy(a);
        if (!detail::is_dense_row_major(b)) b_copy = detail::dense_copy(b);
        const Array<T>& av = a_copy ? *a_copy : a;
        const Array<T>& bv = b_copy ? *b_copy : b;
        detail::BatchWalk walk(batch, 3);
        walk.add(0, av.shape, av.strides, 2);
        walk.add(1, bv.shape, bv.strides, 2);
        walk.add(2, c.shape, c.strides, 2);
        const auto offsets = walk.offsets();
        gemm_batch(av.data(), bv.data(), c.data(), m, k, n, offsets[0].data(), offsets[1].data(),
                   offsets[2].data(), walk.count());
    } else {
        detail::BatchWalk walk(batch, 3);
        walk.add(0, a.shape, a.strides, 2);
        walk.add(1, b.shape, b.strides, 2);
        walk.add(2, c.shape, c.strides, 2);
        const auto offsets = walk.offsets();
        const std::uint64_t sa0 = a.strides[a.ndim - 2], sa1 = a.strides[a.ndim - 1];
        const std::uint64_t sb0 = b.strides[b.ndim - 2], sb1 = b.strides[b.ndim - 1];
        for (std::uint64_t t = 0; t < walk.count(); ++t) {
            const T* ab = a.data() + offsets[0][t];
            const T* bb = b.data() + offsets[1][t];
            T* cb = c.data() + offsets[2][t];  // C is fresh: row-major, dense
            for (std::uint64_t i = 0; i < m; ++i) {
                T* c_row = cb + i * n;
                for (std::uint64_t p = 0; p < k; ++p) {
                    const T x = ab[i * sa0 + p * sa1];
                    const T* b_row = bb + p * sb0;
                    if (sb1 == 1) {  // the usual layout: a loop the compiler vectorises
                        for (std::uint64_t j = 0; j < n; ++j)
                            c_row[j] =
                                detail::wrapping_add(c_row[j], detail::wrapping_mul(x, b_row[j]));
                    } else {
                        for (std::uint64_t j = 0; j < n; ++j)
                            c_row[j] = detail::wrapping_add(
                                c_row[j], detail::wrapping_mul(x, b_row[j * sb1]));
                    }
                }
            }
        }
    }
    return c;
}

/// Matrix-vector product: A (..., m, k) with x of length k, or with a stack of vectors x
/// (..., k) whose batch dimensions broadcast with A's. Each result element is a sum started at 0
/// and accumulated in T over ascending j.
/// \throws std::invalid_argument "matvec: A must be >=2-D", "matvec inner dims",
///         "matvec inner dims (batched)", "matmul: incompatible batch shapes".
template <class T>
Array<T> matvec(const Array<T>& a, const Array<T>& x) {
    detail::check_product_type<T>();
    if (a.ndim < 2) throw std::invalid_argument("matvec: A must be >=2-D");
    const std::uint64_t k = a.shape[a.ndim - 1];
    const std::uint64_t m = a.shape[a.ndim - 2];
    const std::uint64_t row_step = a.strides[a.ndim - 2], col_step = a.strides[a.ndim - 1];

    Shape batch;
    if (x.ndim == 1) {
        if (x.shape[0] != k) throw std::invalid_argument("matvec inner dims");
        batch = detail::leading_dims(a.shape, 2);
    } else {
        if (x.shape[x.ndim - 1] != k) throw std::invalid_argument("matvec inner dims (batched)");
        batch = broadcast_batch_shapes(detail::leading_dims(a.shape, 2),
                                       detail::leading_dims(x.shape, 1));
    }
    Shape out_shape = batch;
    out_shape.push_back(m);
    Array<T> y(out_shape);

    detail::BatchWalk walk(batch, 3);
    walk.add(0, a.shape, a.strides, 2);
    if (x.ndim > 1) walk.add(1, x.shape, x.strides, 1);
    walk.add(2, y.shape, y.strides, 1);
    const auto offsets = walk.offsets();
    // A 1-D x is read by plain linear index; a stack of vectors through its last stride.
    const std::uint64_t x_step = x.ndim == 1 ? 1 : x.strides[x.ndim - 1];
    for (std::uint64_t t = 0; t < walk.count(); ++t) {
        detail::matvec_block(a.data() + offsets[0][t], row_step, col_step, x.data() + offsets[1][t],
                             x_step, y.data() + offsets[2][t], y.strides[y.ndim - 1], m, k);
    }
    return y;
}

/// Inner product of two 1-D arrays, accumulated in T over ascending index from 0.
/// \throws std::invalid_argument "dot requires 1-D", "dot size mismatch".
template <class T>
T dot(const Array<T>& a, const Array<T>& b) {
    detail::check_product_type<T>();
    if (a.ndim != 1 || b.ndim != 1) throw std::invalid_argument("dot requires 1-D");
    if (b.shape[0] != a.shape[0]) throw std::invalid_argument("dot size mismatch");
    const T* x = a.data();
    const T* y = b.data();
    T s{};
    for (std::uint64_t i = 0; i < a.size; ++i)
        s = detail::wrapping_add(s, detail::wrapping_mul(x[i], y[i]));
    return s;
}

/// Vector norm of a 1-D array as a double: p = 0 the largest magnitude (a NaN never replaces
/// it), p = 1 the sum of magnitudes, p = 2 the square root of the sum of squares (no scaling).
/// Elements are converted to double first (bool: 0 or 1) and sums run in ascending index.
/// \throws std::invalid_argument "norm requires 1-D", "norm: only p=0(inf),1,2";
///         std::logic_error "norm of empty" (tested before p).
template <class T>
double norm(const Array<T>& a, int p) {
    if (a.ndim != 1) throw std::invalid_argument("norm requires 1-D");
    if (a.size == 0) throw std::logic_error("norm of empty");
    const T* data = a.data();
    auto value = [data](std::uint64_t i) { return static_cast<double>(Array<T>::load(data + i)); };
    double r = 0.0;
    switch (p) {
        case 0:
            for (std::uint64_t i = 0; i < a.size; ++i)
                if (std::fabs(value(i)) > r) r = std::fabs(value(i));
            return r;
        case 1:
            for (std::uint64_t i = 0; i < a.size; ++i) r += std::fabs(value(i));
            return r;
        case 2:
            for (std::uint64_t i = 0; i < a.size; ++i) r += value(i) * value(i);
            return std::sqrt(r);
        default: throw std::invalid_argument("norm: only p=0(inf),1,2");
    }
}

/// Main diagonal of a matrix, of length min(rows, cols), read through A's strides.
/// \throws std::invalid_argument "diagonal requires 2-D".
template <class T>
Array<T> diagonal(const Array<T>& a) {
    if (a.ndim != 2) throw std::invalid_argument("diagonal requires 2-D");
    const std::uint64_t n = std::min(a.shape[0], a.shape[1]);
    Array<T> out(Shape{n}, uninitialized);
    for (std::uint64_t i = 0; i < n; ++i)
        out.data()[i] = Array<T>::load(a.data() + i * (a.strides[0] + a.strides[1]));
    return out;
}

/// Square matrix with `d` on its diagonal and zeros (false) elsewhere.
/// \throws std::invalid_argument "diag requires 1-D", and the errors of the n x n result's
///         construction (an empty d gives no matrix; n x n not representable).
template <class T>
Array<T> diag(const Array<T>& d) {
    if (d.ndim != 1) throw std::invalid_argument("diag requires 1-D");
    const std::uint64_t n = d.shape[0];
    Array<T> out(Shape{n, n});
    for (std::uint64_t i = 0; i < n; ++i) out.data()[i * (n + 1)] = Array<T>::load(d.data() + i);
    return out;
}

// ------------------------------------------------------------------------------------------------
// Factorisations: LU, QR, Cholesky, symmetric eigen-decomposition, SVD
// ------------------------------------------------------------------------------------------------
//
// Every routine is defined by the order of its operations (pivots, rotations, summation order),
// and each element of each result goes through exactly that sequence of roundings. The loops run
// on raw row-major copies, ordered so that the innermost loop walks contiguous memory across
// independent elements (rows of a trailing matrix, right-hand sides, later columns) and never
// reorders the operations of any one element; the compiler vectorises them without changing a
// bit, since contraction into fused multiply-adds is off.

/// Result of `lu`: A with its rows taken in the order `perm` equals L·U.
template <class T>
struct LuResult {
    Array<T> L;                       ///< n×n unit lower triangle, row-major
    Array<T> U;                       ///< n×n upper triangle, a copy of A (A's layout)
    std::vector<std::uint64_t> perm;  ///< row i of L·U is row perm[i] of A
    std::int32_t swaps = 0;           ///< row exchanges performed
};

/// Result of `qr`: Q (m×n) and the upper-triangular R (n×n), both row-major.
template <class T>
struct QrResult {
    Array<T> Q;
    Array<T> R;
};

/// Result of `eig_sym`: eigenvalues in descending order and, in column j of `vectors`, the unit
/// eigenvector of values[j].
struct EigResult {
    Array<double> values;
    Array<double> vectors;
};

/// Thin singular value decomposition A = U·diag(S)·Vt with k retained singular values:
/// U is m×k, S has length k (descending), Vt is k×n.
struct SvdResult {
    Array<double> U;
    Array<double> S;
    Array<double> Vt;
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

/// Reduced QR factorisation of an m×n matrix (m >= n) by modified Gram-Schmidt. Projections and
/// divisions run in T; column norms are taken in double and converted to T for R's diagonal
/// (integer types truncate).
/// \throws std::invalid_argument "qr requires 2-D", "qr requires m>=n";
///         std::runtime_error "qr: rank-deficient column" for the first column whose reduced norm
///         is below 1e-12.
/// Cost: 2mn² multiply-adds.
template <class T>
QrResult<T> qr(const Array<T>& A);

/// Cholesky factor L (row-major, zeros above the diagonal) with A = L·Lᵀ, for a symmetric
/// positive-definite A of which only the lower triangle is read. Square roots are taken in double
/// (float rounds the result, integer types truncate it).
/// \throws std::invalid_argument "cholesky requires 2-D", "cholesky requires square";
///         std::runtime_error "cholesky: not positive-definite" at the first diagonal position
///         whose reduced value is <= 0 (NaN passes).
/// Cost: n³/6 multiply-adds.
template <class T>
Array<T> cholesky(const Array<T>& A);

/// Eigen-decomposition of a symmetric matrix by the classical Jacobi method: each rotation
/// annihilates the first largest off-diagonal element of the upper triangle, until that largest
/// magnitude is below `tol` or `max_iter` rotations are done (then the diagonal reached so far is
/// returned without error). A largest magnitude of exactly zero also ends it, whatever `tol`:
/// rotating a zero element would divide zero by zero. Symmetry is assumed, not tested; both
/// triangles are kept and updated. NaN eigenvalues are ordered last.
///
/// `tol` is absolute. A matrix whose largest magnitude is below 1 and below 2^20·tol (about
/// 1.05e-4 for tol = 1e-10) would stop rotating while its off-diagonal part is still above a
/// millionth of the matrix (a 2×2 matrix of elements near 1e-11 is not rotated at all): it is
/// first scaled by the power of two that brings its largest magnitude to [1, 2), which is exact,
/// and its eigenvalues are scaled back. The rotations, and so the eigenvectors, are those the
/// unscaled matrix would undergo with the tolerance scaled alike.
/// \throws std::invalid_argument "eig_sym requires 2-D", "eig_sym requires square".
/// Cost: O(n) per rotation amortised (a per-row record of the largest element replaces the scan
/// of the whole triangle).
inline EigResult eig_sym(const Array<double>& A, double tol, int max_iter);

/// Rotations that `eig_sym_converged` allows an n×n matrix: 50·n², at least 100. Classical
/// Jacobi converges quadratically within a few sweeps of n²/2 rotations, so the cap is only ever
/// reached when the iteration cannot converge.
inline std::int64_t jacobi_rotation_cap(std::uint64_t n) noexcept;

/// `eig_sym` with `jacobi_rotation_cap(n)` rotations, refusing a matrix that is not symmetric
/// and an unconverged result.
/// \throws those of `eig_sym`; std::invalid_argument "eig_sym: matrix is not symmetric (some
///         |A[i, j] - A[j, i]| > 1e-10 * max |A|)" before any rotation (a NaN difference passes);
///         std::runtime_error "eig_sym: did not converge" when the largest off-diagonal magnitude
///         is still at or above `tol` after the last allowed rotation.
inline EigResult eig_sym_converged(const Array<double>& A, double tol);

/// Thin SVD through the Jacobi eigen-decomposition of the Gram matrix AᵀA (of AAᵀ, by
/// transposition, when A is wide). Only directions whose Gram eigenvalue exceeds `tol` are kept,
/// so singular values at or below √tol are dropped. Squaring loses what lies below about
/// √eps·σ_max: smaller singular values are not accurate. When the Gram matrix of a finite A
/// overflows (an element of A beyond about 1.3e154), A is first scaled by the power of two that
/// brings its largest magnitude to [1, 2), and S is scaled back; the cut-off stays √tol in A's
/// own units. A small Gram matrix is scaled by `eig_sym`'s rule.
/// \throws std::invalid_argument "svd requires 2-D"; std::invalid_argument "svd: no singular
///         value above the cut-off C" (C = √tol printed with %g, 1e-05 for tol = 1e-10) when no
///         Gram eigenvalue exceeds tol; std::runtime_error "eig_sym: did not converge" (see
///         `eig_sym_converged`).
inline SvdResult svd(const Array<double>& A, double tol);

/// Refuses a floating array, of any shape and strides, that holds an infinity or a NaN; integer
/// and bool arrays hold neither and pass unread.
/// \throws std::invalid_argument "<name>: array must not contain infs or NaNs".
/// Cost: one read of every element.
template <class T>
void check_finite(const Array<T>& a, const char* name);

namespace detail {

/// Magnitude of an element as a double, the scale on which pivots and tolerances are compared.
template <class T>
double magnitude(T x) noexcept {
    return std::fabs(static_cast<double>(x));
}

/// Whether every element of a floating array, read through its strides, is finite.
template <class T>
bool all_finite(const Array<T>& a) {
    std::vector<WalkAxis<1>> axes;
    for (std::uint64_t d = 0; d + 1 < a.ndim; ++d)
        axes.push_back(WalkAxis<1>{a.shape[d], {static_cast<std::int64_t>(a.strides[d])}});
    const std::uint64_t extent = a.ndim == 0 ? 1 : a.shape[a.ndim - 1];
    const std::uint64_t step = a.ndim == 0 ? 1 : a.strides[a.ndim - 1];
    bool finite = true;
    for_each_line(axes, [&](const std::array<std::int64_t, 1>& offset) {
        const T* line = a.data() + offset[0];
        for (std::uint64_t j = 0; j < extent; ++j) finite &= std::isfinite(line[j * step]);
    });
    return finite;
}

/// Largest magnitude of the elements of a matrix; a NaN never wins, so a matrix of zeros and
/// NaNs gives 0.
inline double largest_magnitude(const Array<double>& A) {
    double best = 0.0;
    for (std::uint64_t i = 0; i < A.shape[0]; ++i)
        for (std::uint64_t j = 0; j < A.shape[1]; ++j) {
            const double v = std::fabs(A.at(i, j));
            best = v > best ? v : best;
        }
    return best;
}

/// The k with 2^k·x in [1, 2), for a finite x > 0 (subnormals included).
inline int unit_exponent(double x) noexcept { return -std::ilogb(x); }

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

/// a / b in T: integers truncate toward zero, and the most negative value divided by -1 wraps
/// to itself (two's complement) instead of trapping. b must not be an integer 0.
template <class T>
constexpr T wrapping_div(T a, T b) noexcept {
    if constexpr (std::is_integral_v<T>) {
        if (b == T(-1)) return wrapping_sub(T(0), a);
    }
    return a / b;
}

/// Whether the raw storage of a matrix is its row-major element sequence.
template <class T>
bool is_row_major_matrix(const Array<T>& A) noexcept {
    return A.ndim == 2 && A.layout == Layout::RowMajor && A.strides[1] == 1 &&
           A.strides[0] == A.shape[1];
}

/// Writes the elements of the matrix A, read through its strides, to dst in row-major order.
template <class T>
void gather_row_major(const Array<T>& A, T* dst) {
    const std::uint64_t rows = A.shape[0], cols = A.shape[1];
    for (std::uint64_t i = 0; i < rows; ++i)
        for (std::uint64_t j = 0; j < cols; ++j) dst[i * cols + j] = A.at(i, j);
}

/// Row-major copy of a matrix.
template <class T>
Array<T> row_major_copy(const Array<T>& A) {
    if (is_row_major_matrix(A)) return A;
    Array<T> out(Shape{A.shape[0], A.shape[1]}, uninitialized);
    gather_row_major(A, out.data());
    return out;
}

/// Row-major copy of a matrix with every element multiplied by 2^k: exact while no element
/// leaves the normal range.
inline Array<double> scaled_copy(const Array<double>& A, int k) {
    Array<double> out = row_major_copy(A);
    for (double& x : out) x = std::ldexp(x, k);
    return out;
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
/// gathering and scattering of the operands cost more than the faster product saves.
inline constexpr std::uint64_t lu_gemm_threshold = 48;

/// Rows of the trailing matrix gathered per `gemm` call, bounding the scratch memory to this many
/// rows (plus the block's pivot rows) whatever the size of the matrix. A panel of 64 rows of a
/// few hundred columns stays in the second-level cache between gathering and scattering, and is
/// still tall enough for the product's register tiles.
inline constexpr std::uint64_t lu_gemm_rows = 64;

/// The update of `lu_apply_steps` for the rows and columns [first, n), done by `gemm` on gathered
/// copies: C += (−M)·P with M the multipliers and P the pivot rows. Each element receives
/// c + (−m)·u in ascending step order, which is c − m·u exactly (negation is exact, and so is
/// subtracting by adding the negation); only a NaN result may carry another sign bit.
template <class T>
void lu_apply_steps_gemm(T* u, std::uint64_t n, const std::uint64_t* steps, std::uint64_t count,
                         std::uint64_t first, std::vector<T>& scratch) {
    const std::uint64_t rest = n - first;
    const std::uint64_t panel = std::min(rest, lu_gemm_rows);
    scratch.resize(rest * count + panel * (rest + count));
    T* p = scratch.data();
    T* c = p + rest * count;
    T* m = c + panel * rest;
    for (std::uint64_t s = 0; s < count; ++s)
        std::copy(u + steps[s] * n + first, u + steps[s] * n + n, p + s * rest);
    for (std::uint64_t j0 = first; j0 < n; j0 += panel) {
        const std::uint64_t rows = std::min(panel, n - j0);
        for (std::uint64_t j = 0; j < rows; ++j) {
            const T* row = u + (j0 + j) * n;
            std::copy(row + first, row + n, c + j * rest);
            for (std::uint64_t s = 0; s < count; ++s) m[j * count + s] = -row[steps[s]];
        }
        gemm(m, p, c, rows, count, rest);
        for (std::uint64_t j = 0; j < rows; ++j)
            std::copy(c + j * rest, c + (j + 1) * rest, u + (j0 + j) * n + first);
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
    std::vector<T> scratch;
    for (std::uint64_t k0 = 0; k0 < n; k0 += lu_block) {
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
                lu_apply_steps_gemm(u, n, steps.data(), steps.size(), k1, scratch);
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

/// Row-major elements of a matrix in a plain vector (working storage that is never a result).
template <class T>
std::vector<T> row_major_elements(const Array<T>& A) {
    if (is_row_major_matrix(A)) return std::vector<T>(A.begin(), A.end());
    std::vector<T> out(A.size);
    gather_row_major(A, out.data());
    return out;
}

/// Packed factors of a square matrix (checked by the caller) that only serve the computation.
template <class T>
PackedLu<T, std::vector<T>> lu_working(const Array<T>& A) {
    return lu_packed<T>(row_major_elements(A), A.shape[0]);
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
        std::fill(acc.begin(), acc.end(), T(0));
        accumulate_rows(acc.data(), r, l + j * n, 1, x, r, j);
        T* yj = x + j * r;
        load_row(j, yj);
        for (std::uint64_t c = 0; c < r; ++c) yj[c] = wrapping_sub(yj[c], acc[c]);
    }
    // pass 2: back substitution with U, from the last row up
    for (std::uint64_t d = n; d-- > 0;) {
        std::fill(acc.begin(), acc.end(), T(0));
        accumulate_rows(acc.data(), r, u + d * n + d + 1, 1, x + (d + 1) * r, r, n - d - 1);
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

/// Row-major elements of a matrix, or of a vector: the array's own storage when it already is
/// that sequence, else a copy kept in `scratch`.
template <class T>
const T* row_major_data(const Array<T>& A, std::optional<Array<T>>& scratch) {
    if (A.ndim == 1 || is_row_major_matrix(A)) return A.data();
    scratch.emplace(row_major_copy(A));
    return scratch->data();
}

template <class T>
void check_lu_argument(const Array<T>& A) {
    if (A.ndim != 2) throw std::invalid_argument("lu requires 2-D");
    if (A.shape[0] != A.shape[1]) throw std::invalid_argument("lu requires square");
}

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

/// Gram eigenvalues in (-svd_negative_clamp, 0) are rounding noise of a zero and count as zero.
inline constexpr double svd_negative_clamp = 1e-12;

/// Binary orders of magnitude by which a matrix's largest element must exceed the absolute
/// Jacobi tolerance to be worked unscaled: 2^20 (about a million) keeps the stopping test below
/// a millionth of the matrix, where the answers are right, and leaves those inputs on the plain
/// path; a smaller matrix is scaled up first (see `eig_sym`).
inline constexpr int jacobi_scale_margin = 20;

/// Asymmetry that `eig_sym_converged` accepts, relative to the largest magnitude of the matrix:
/// far above the rounding of products such as Xᵀ·S·X, far below a matrix that is not meant to
/// be symmetric.
inline constexpr double symmetry_tolerance = 1e-10;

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

/// Classical Jacobi on a full row-major working copy of A. Each row keeps the largest magnitude
/// of its strict upper part and the first column holding it, so that the pivot (the first
/// largest element in row-major order of the upper triangle) comes from n records instead of a
/// scan of n²/2 elements; a rotation changes two rows and two columns, and the records of other
/// rows change only where one of those columns lies in their upper part.
class JacobiEigen {
public:
    explicit JacobiEigen(const Array<double>& A)
        : m_n(A.shape[0]),
          m_a(row_major_copy(A)),
          m_vt(m_n * m_n, 0.0),
          m_row_best(m_n, 0.0),
          m_row_col(m_n, m_n) {
        m_stale.reserve(m_n);
        for (std::uint64_t i = 0; i < m_n; ++i) m_vt[i * m_n + i] = 1.0;
        for (std::uint64_t r = 0; r < m_n; ++r) rescan(r);
        const double* a = m_a.data();
        for (std::uint64_t i = 0; i < m_n && m_symmetric; ++i)
            for (std::uint64_t j = i + 1; j < m_n && m_symmetric; ++j)
                m_symmetric = std::memcmp(a + i * m_n + j, a + j * m_n + i, sizeof(double)) == 0;
    }

    /// Runs up to max_iter rotations; answers whether the largest off-diagonal magnitude ended
    /// below tol.
    bool run(double tol, std::int64_t max_iter) {
        for (std::int64_t it = 0; it < max_iter; ++it) {
            const Pivot pv = pivot();
            if (converged(pv, tol)) return true;
            rotate(pv.p, pv.q);
        }
        return converged(pivot(), tol);
    }

    /// Eigenvalues (the diagonal) in descending order with their eigenvectors.
    EigResult result() const {
        const double* a = m_a.data();
        std::vector<std::uint64_t> order(m_n);
        for (std::uint64_t i = 0; i < m_n; ++i) order[i] = i;
        // NaN would break the ordering that sorting relies on: it goes last.
        std::stable_sort(order.begin(), order.end(), [&](std::uint64_t i, std::uint64_t j) {
            const double wi = a[i * m_n + i], wj = a[j * m_n + j];
            return wi > wj || (!std::isnan(wi) && std::isnan(wj));
        });
        Array<double> values(m_n);
        Array<double> vectors(Shape{m_n, m_n}, uninitialized);
        double* vec = vectors.data();
        for (std::uint64_t j = 0; j < m_n; ++j) {
            const std::uint64_t o = order[j];
            values.data()[j] = a[o * m_n + o];
            const double* column = m_vt.data() + o * m_n;  // column o of V
            for (std::uint64_t i = 0; i < m_n; ++i) vec[i * m_n + j] = column[i];
        }
        return EigResult{std::move(values), std::move(vectors)};
    }

private:
    struct Pivot {
        double best;
        std::uint64_t p, q;
    };

    std::uint64_t m_n;
    Array<double> m_a;                     // working matrix, both triangles kept
    std::vector<double> m_vt;              // Vᵀ: row j is column j of V, so rotations walk rows
    std::vector<double> m_row_best;        // largest |a(r, c)| over c > r; 0 when none exceeds 0
    std::vector<std::uint64_t> m_row_col;  // first c holding it; n when none
    std::vector<std::uint64_t> m_stale;    // rows whose record a rotation made unknown
    // Whether the working matrix equals its transpose bit for bit. Then each symmetric pair is
    // kept once, in the upper triangle, which halves the strided accesses of a rotation.
    bool m_symmetric = true;

    /// Nothing is left to rotate when the largest magnitude is below tol, and also when it is 0
    /// (a rotation of a zero element would divide 0 by 0), which a 1×1 matrix always is.
    static bool converged(const Pivot& pv, double tol) noexcept {
        return tol > pv.best || pv.best == 0.0;
    }

    Pivot pivot() const noexcept {
        Pivot pv{0.0, 0, 1};
        for (std::uint64_t r = 0; r + 1 < m_n; ++r) {
            if (m_row_best[r] > pv.best) pv = Pivot{m_row_best[r], r, m_row_col[r]};
        }
        return pv;
    }

    /// Two passes without data-dependent branches: the largest magnitude (NaN never wins),
    /// then the first column holding it.
    void rescan(std::uint64_t r) noexcept {
        const double* row = m_a.data() + r * m_n;
        // Four running maxima break the dependency chain; the maximum does not depend on the
        // order in which elements are compared.
        double lane[4] = {0.0, 0.0, 0.0, 0.0};
        std::uint64_t c = r + 1;
        for (; c + 4 <= m_n; c += 4)
            for (std::uint64_t i = 0; i < 4; ++i) {
                const double v = std::fabs(row[c + i]);
                lane[i] = v > lane[i] ? v : lane[i];
            }
        for (; c < m_n; ++c) {
            const double v = std::fabs(row[c]);
            lane[0] = v > lane[0] ? v : lane[0];
        }
        const double best = std::max(std::max(lane[0], lane[1]), std::max(lane[2], lane[3]));
        std::uint64_t col = m_n;
        if (best > 0.0) {
            col = r + 1;
            while (std::fabs(row[col]) != best) ++col;
        }
        m_row_best[r] = best;
        m_row_col[r] = col;
    }

    /// Records that element (r, c) of the upper part now has magnitude v; answers false when
    /// the row's record can no longer be known without a rescan (its maximum shrank or became
    /// NaN).
    bool note(std::uint64_t r, std::uint64_t c, double v) noexcept {
        if (c == m_row_col[r]) {
            if (!(v >= m_row_best[r])) return false;
            m_row_best[r] = v;
        } else if (v > m_row_best[r] || (v == m_row_best[r] && v > 0.0 && c < m_row_col[r])) {
            m_row_best[r] = v;
            m_row_col[r] = c;
        }
        return true;
    }

    void rotate(std::uint64_t p, std::uint64_t q) {
        if (m_symmetric)
            rotate_as<true>(p, q);
        else
            rotate_as<false>(p, q);
    }

    template <bool Symmetric>
    void rotate_as(std::uint64_t p, std::uint64_t q) {
        const std::uint64_t n = m_n;
        double* a = m_a.data();
        const double app = a[p * n + p], aqq = a[q * n + q], apq = a[p * n + q];
        const double theta = (aqq - app) / (apq + apq);
        const double root = std::sqrt(theta * theta + 1.0);
        const double t = theta >= 0.0 ? 1.0 / (root + theta) : -1.0 / (root - theta);
        const double c = 1.0 / std::sqrt(t * t + 1.0);
        const double s = c * t;

        // Rows p and q and columns p and q, outside their crossing. Rows above p hold both
        // columns in their upper part and rows between p and q column q, so their records are
        // brought up to date on the way; the other rows' upper parts do not change.
        double* row_p = a + p * n;
        double* row_q = a + q * n;
        m_stale.clear();
        const auto turn = [c, s](double& x, double& y) {
            const double old_x = x, old_y = y;
            x = old_x * c - old_y * s;
            y = old_x * s + old_y * c;
        };
        if constexpr (Symmetric) {
            // Each pair {j, p} lives once, in the upper triangle; the lower one goes stale and
            // is never read again (only the diagonal and the upper part are).
            for (std::uint64_t j = 0; j < p; ++j) {
                double* row_j = a + j * n;
                turn(row_j[p], row_j[q]);
                if (!note(j, p, std::fabs(row_j[p])) || !note(j, q, std::fabs(row_j[q])))
                    m_stale.push_back(j);
            }
            for (std::uint64_t j = p + 1; j < q; ++j) {
                double* row_j = a + j * n;
                turn(row_p[j], row_j[q]);
                if (!note(j, q, std::fabs(row_j[q]))) m_stale.push_back(j);
            }
            for (std::uint64_t j = q + 1; j < n; ++j) turn(row_p[j], row_q[j]);
        } else {
            // Columns are read where they are (the triangles may differ at first), and both
            // copies of each pair receive the result.
            for (std::uint64_t j = 0; j < n; ++j) {
                if (j == p || j == q) continue;
                double* row_j = a + j * n;
                turn(row_j[p], row_j[q]);
                row_p[j] = row_j[p];
                row_q[j] = row_j[q];
                if (j < q && ((j < p && !note(j, p, std::fabs(row_j[p]))) ||
                              !note(j, q, std::fabs(row_j[q]))))
                    m_stale.push_back(j);
            }
        }

        const double h = ((c + c) * s) * apq;
        row_p[p] = ((c * c) * app - h) + (s * s) * aqq;
        row_q[q] = ((s * s) * app + h) + (c * c) * aqq;
        row_p[q] = 0.0;
        row_q[p] = 0.0;

        double* vp = m_vt.data() + p * n;
        double* vq = m_vt.data() + q * n;
        for (std::uint64_t j = 0; j < n; ++j) {
            const double x = vp[j], y = vq[j];
            vp[j] = x * c - y * s;
            vq[j] = x * s + y * c;
        }

        for (std::uint64_t r : m_stale) rescan(r);
        rescan(p);
        rescan(q);
    }
};

inline void check_eig_argument(const Array<double>& A) {
    if (A.ndim != 2) throw std::invalid_argument("eig_sym requires 2-D");
    if (A.shape[0] != A.shape[1]) throw std::invalid_argument("eig_sym requires square");
}

/// Refuses a matrix with some |A(i, j) − A(j, i)| above symmetry_tolerance·max |A|.
inline void check_symmetric(const Array<double>& A) {
    const double bound = symmetry_tolerance * largest_magnitude(A);
    for (std::uint64_t i = 0; i < A.shape[0]; ++i)
        for (std::uint64_t j = i + 1; j < A.shape[1]; ++j)
            if (std::fabs(A.at(i, j) - A.at(j, i)) > bound)
                throw std::invalid_argument(
                    "eig_sym: matrix is not symmetric (some |A[i, j] - A[j, i]| > 1e-10 * max "
                    "|A|)");
}

/// The power of two by which the Jacobi iteration scales A up (see `eig_sym`), 0 for none.
inline int jacobi_scale_exponent(const Array<double>& A, double tol) {
    const double largest = largest_magnitude(A);
    const bool small =
        largest > 0.0 && largest < 1.0 && largest < std::ldexp(tol, jacobi_scale_margin);
    return small ? unit_exponent(largest) : 0;
}

/// The Jacobi routine behind `eig_sym` and `eig_sym_converged`.
inline EigResult jacobi_eig(const Array<double>& A, double tol, std::int64_t max_iter,
                            bool require_convergence) {
    check_eig_argument(A);
    const int k = jacobi_scale_exponent(A, tol);
    std::optional<Array<double>> scaled;
    if (k != 0) scaled = scaled_copy(A, k);
    JacobiEigen solver(scaled ? *scaled : A);
    const bool converged = solver.run(tol, max_iter);
    if (require_convergence && !converged) throw std::runtime_error("eig_sym: did not converge");
    EigResult r = solver.result();
    if (k != 0)
        for (double& w : r.values) w = std::ldexp(w, -k);
    return r;
}

/// The tall case of `svd` (m >= n) on a row-major A with its Gram matrix: Jacobi tolerance
/// `tol`, directions kept where the Gram eigenvalue exceeds `cutoff`; `sqrt_tol` is the cut-off
/// in A's own units, for the message.
inline SvdResult svd_from_gram(const Array<double>& A, const Array<double>& gram, double tol,
                               double cutoff, double sqrt_tol) {
    const std::uint64_t m = A.shape[0], n = A.shape[1];
    const EigResult eig = eig_sym_converged(gram, tol);
    const double* w = eig.values.data();
    std::uint64_t k = 0;
    for (std::uint64_t j = 0; j < n; ++j)
        if (cutoff < w[j]) ++k;
    if (k == 0) {
        char message[96];
        std::snprintf(message, sizeof message, "svd: no singular value above the cut-off %g",
                      sqrt_tol);
        throw std::invalid_argument(message);
    }
    Array<double> S(Shape{k}, uninitialized);
    Array<double> Vk(Shape{n, k}, uninitialized);
    const double* V = eig.vectors.data();
    for (std::uint64_t j = 0; j < k; ++j) {
        double g = w[j];
        if (g > -svd_negative_clamp && g < 0.0) g = 0.0;
        S.data()[j] = std::sqrt(std::max(g, 0.0));
    }
    for (std::uint64_t i = 0; i < n; ++i)
        for (std::uint64_t j = 0; j < k; ++j) Vk.data()[i * k + j] = V[i * n + j];
    Array<double> Vt = Vk.transpose();
    Array<double> U = matmul(A, Vk);
    double* u = U.data();
    for (std::uint64_t l = 0; l < m; ++l)
        for (std::uint64_t j = 0; j < k; ++j) u[l * k + j] = u[l * k + j] / S.data()[j];
    return SvdResult{std::move(U), std::move(S), std::move(Vt)};
}

/// The tall case of `svd` (m >= n) on a row-major A. A Gram matrix that overflowed although A
/// is finite is formed again from A scaled down by a power of two (see `svd`); U and Vt do not
/// depend on the scale, S is scaled back.
inline SvdResult svd_tall(const Array<double>& A, double tol) {
    const double sqrt_tol = std::sqrt(tol);
    const Array<double> gram = matmul(A.transpose(), A);
    if (all_finite(gram) || !all_finite(A)) return svd_from_gram(A, gram, tol, tol, sqrt_tol);
    const int k = unit_exponent(largest_magnitude(A));
    const Array<double> B = scaled_copy(A, k);
    SvdResult r = svd_from_gram(B, matmul(B.transpose(), B), tol, std::ldexp(tol, 2 * k), sqrt_tol);
    for (double& sigma : r.S) sigma = std::ldexp(sigma, -k);
    return r;
}

}  // namespace detail

template <class T>
LuResult<T> lu(const Array<T>& A) {
    detail::check_lu_argument(A);
    const std::uint64_t n = A.shape[0];
    detail::PackedLu<T, Array<T>> f = detail::lu_packed<T>(detail::row_major_copy(A), n);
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
    if (detail::is_row_major_matrix(A))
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
    std::optional<Array<T>> l_copy, u_copy, b_copy;
    const T* l = detail::row_major_data(f.L, l_copy);
    const T* u = detail::row_major_data(f.U, u_copy);
    const T* rhs = detail::row_major_data(b, b_copy);
    Array<T> x(b.shape, uninitialized);
    detail::lu_substitute(l, u, f.perm.data(), n, rhs, r, x.data());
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
    std::optional<Array<T>> b_copy;
    const T* rhs = detail::row_major_data(b, b_copy);
    Array<T> x(b.shape, uninitialized);
    detail::lu_substitute(f.lu.data(), f.lu.data(), f.perm.data(), n, rhs, r, x.data());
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

template <class T>
QrResult<T> qr(const Array<T>& A) {
    if (A.ndim != 2) throw std::invalid_argument("qr requires 2-D");
    const std::uint64_t m = A.shape[0], n = A.shape[1];
    if (m < n) throw std::invalid_argument("qr requires m>=n");
    Array<T> Q = detail::row_major_copy(A);
    Array<T> R(Shape{n, n});
    T* q = Q.data();
    T* rr = R.data();
    std::vector<T> dots(n);
    // Column i is final once normalised; it is then projected out of every later column at once,
    // so each later column receives its projections in ascending order as it would one by one.
    for (std::uint64_t i = 0; i < n; ++i) {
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

template <class T>
Array<T> cholesky(const Array<T>& A) {
    if (A.ndim != 2) throw std::invalid_argument("cholesky requires 2-D");
    if (A.shape[0] != A.shape[1]) throw std::invalid_argument("cholesky requires square");
    const std::uint64_t n = A.shape[0];
    std::optional<Array<T>> a_copy;
    const T* a = detail::row_major_data(A, a_copy);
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

inline EigResult eig_sym(const Array<double>& A, double tol, int max_iter) {
    return detail::jacobi_eig(A, tol, max_iter, false);
}

inline std::int64_t jacobi_rotation_cap(std::uint64_t n) noexcept {
    constexpr std::int64_t per_element = 50, minimum = 100;
    const auto squared = static_cast<std::int64_t>(n * n);
    return std::max(minimum, per_element * squared);
}

inline EigResult eig_sym_converged(const Array<double>& A, double tol) {
    detail::check_eig_argument(A);
    detail::check_symmetric(A);
    return detail::jacobi_eig(A, tol, jacobi_rotation_cap(A.shape[0]), true);
}

template <class T>
void check_finite(const Array<T>& a, const char* name) {
    if constexpr (is_floating<T>) {
        if (!detail::all_finite(a))
            throw std::invalid_argument(std::string(name) +
                                        ": array must not contain infs or NaNs");
    }
}

inline SvdResult svd(const Array<double>& A, double tol) {
    if (A.ndim != 2) throw std::invalid_argument("svd requires 2-D");
    if (A.shape[0] >= A.shape[1]) return detail::svd_tall(detail::row_major_copy(A), tol);
    // Wide: the SVD of Aᵀ with the roles of the factors exchanged.
    SvdResult t = detail::svd_tall(A.transpose(), tol);
    return SvdResult{t.Vt.transpose(), std::move(t.S), t.U.transpose()};
}
}  // namespace ferrowyn
