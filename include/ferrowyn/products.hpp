#pragma once
// Dense products, norms and diagonals: matmul, matvec, dot, norm, diagonal and diag.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include <ferrowyn/array.hpp>
#include <ferrowyn/detail/element_types.hpp>
#include <ferrowyn/gemm.hpp>
#include <ferrowyn/thread_pool.hpp>

namespace ferrowyn {

namespace detail {

/// Extents of the batch dimensions (all but the last `matrix_dims`) of `shape`.
inline Shape leading_dims(const Shape& shape, std::uint64_t matrix_dims) {
    return Shape(shape.begin(), shape.end() - static_cast<std::ptrdiff_t>(matrix_dims));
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

    /// Stride of an operand along each batch dimension (0 where it is broadcast).
    const std::vector<std::uint64_t>& steps(std::uint64_t operand) const {
        return m_steps[operand];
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
        out[e] = x == 1 ? y : x;  // an extent of 0 against 1 stays 0
    }
    return out;
}

/// Matrix product over the last two dimensions, with the batch dimensions before them
/// broadcast. Floating products run through `gemm`, which reads every block through the operands'
/// strides; integer products are computed here with wrapping arithmetic through the operands'
/// strides. Each C element receives its k products in ascending order.
/// \throws std::invalid_argument "matmul requires >=2-D"; "matmul inner dims mismatch" (floating)
///         or "matmul inner dims" (integer); "matmul: incompatible batch shapes".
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
            Array<T> c(Shape{m, n});
            gemm<T>(m, n, k, {a.data(), a.strides[0], a.strides[1]},
                    {b.data(), b.strides[0], b.strides[1]}, {c.data(), n, 1});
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
        detail::BatchWalk walk(batch, 3);
        walk.add(0, a.shape, a.strides, 2);
        walk.add(1, b.shape, b.strides, 2);
        walk.add(2, c.shape, c.strides, 2);
        const GemmBatch blocks{batch, walk.steps(0), walk.steps(1), walk.steps(2)};
        gemm_batch<T>(blocks, m, n, k, {a.data(), a.strides[a.ndim - 2], a.strides[a.ndim - 1]},
                      {b.data(), b.strides[b.ndim - 2], b.strides[b.ndim - 1]}, {c.data(), n, 1});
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
/// \throws std::invalid_argument "matvec: A must be >=2-D", "matvec: x must be >=1-D",
///         "matvec inner dims", "matvec inner dims (batched)", "matmul: incompatible batch
///         shapes".
template <class T>
Array<T> matvec(const Array<T>& a, const Array<T>& x) {
    detail::check_product_type<T>();
    if (a.ndim < 2) throw std::invalid_argument("matvec: A must be >=2-D");
    if (x.ndim == 0) throw std::invalid_argument("matvec: x must be >=1-D");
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
/// Elements are converted to double first (bool: 0 or 1) and sums run in ascending index; the
/// norm of an empty vector is 0.
/// \throws std::invalid_argument "norm requires 1-D", "norm: only p=0(inf),1,2".
template <class T>
double norm(const Array<T>& a, int p) {
    if (a.ndim != 1) throw std::invalid_argument("norm requires 1-D");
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

}  // namespace ferrowyn
