#pragma once
// Private to the GEMM library: the matrix-vector body that each instruction set compiles.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace ferrowyn::detail {

/// Rows [first, last) of y = A x for a matrix with row step rs and column step cs (elements):
/// y[i * ys] = sum over j ascending of x[j * xs] * A[i * rs + j * cs], each sum started at +0.
template <class T>
using MatvecRows = void (*)(const T* a, std::uint64_t rs, std::uint64_t cs, const T* x,
                            std::uint64_t xs, T* y, std::uint64_t ys, std::uint64_t k,
                            std::uint64_t first, std::uint64_t last);

// The bodies of each instruction set (defined in matvec_avx2.cpp and matvec_avx512.cpp, and the
// portable one in matvec.cpp). Only call one on a CPU that has its instructions.
template <class T>
MatvecRows<T> avx2_matvec() noexcept;
template <class T>
MatvecRows<T> avx512_matvec() noexcept;

/// The reference loop: one row at a time, one multiply then one add per element, in T.
template <class T>
[[gnu::always_inline]] inline void matvec_row_by_row(const T* a, std::uint64_t rs, std::uint64_t cs,
                                                     const T* x, std::uint64_t xs, T* y,
                                                     std::uint64_t ys, std::uint64_t k,
                                                     std::uint64_t first, std::uint64_t last) {
    for (std::uint64_t i = first; i < last; ++i) {
        const T* row = a + i * rs;
        T s{};
        for (std::uint64_t j = 0; j < k; ++j) s = s + x[j * xs] * row[j * cs];
        y[i * ys] = s;
    }
}

/// One stage of an in-register transpose of L vectors of L lanes: rows i and i + b (i & b == 0)
/// swap their off-diagonal blocks of b lanes. The stages for b = 1, 2, 4, ... transpose.
template <class Vec, std::uint64_t L, std::uint64_t b, std::size_t... J>
[[gnu::always_inline]] inline void swap_blocks(Vec* r, std::index_sequence<J...>) {
#pragma GCC unroll 16
    for (std::uint64_t i = 0; i < L; ++i) {
        if ((i & b) != 0) continue;
        const Vec u = __builtin_shufflevector(r[i], r[i + b], ((J & b) == 0 ? J : L + J - b)...);
        const Vec w = __builtin_shufflevector(r[i], r[i + b], ((J & b) == 0 ? J + b : L + J)...);
        r[i] = u;
        r[i + b] = w;
    }
}

template <class Vec, std::uint64_t L, std::uint64_t b = 1>
[[gnu::always_inline]] inline void transpose(Vec* r) {
    if constexpr (b < L) {
        swap_blocks<Vec, L, b>(r, std::make_index_sequence<L>{});
        transpose<Vec, L, 2 * b>(r);
    }
}

/// G vectors of L rows each, starting at row i: lane r of acc[g] is the sum of row i + g L + r.
/// Contiguous rows (cs == 1) are loaded L x L at a time and transposed in registers; contiguous
/// columns (rs == 1) are loaded directly; any other layout, and the last k % L columns, gather
/// lane by lane. Each lane sees the scalar loop's operations in its order.
template <class T, std::uint64_t bytes, std::uint64_t G>
[[gnu::always_inline]] inline void matvec_panel(const T* a, std::uint64_t rs, std::uint64_t cs,
                                                const T* x, std::uint64_t xs, T* y,
                                                std::uint64_t ys, std::uint64_t k,
                                                std::uint64_t i) {
    typedef T Vec __attribute__((vector_size(bytes)));
    constexpr std::uint64_t L = bytes / sizeof(T);

    const T* rows = a + i * rs;
    Vec acc[G];
#pragma GCC unroll 4
    for (std::uint64_t g = 0; g < G; ++g) acc[g] = Vec{};
    std::uint64_t j = 0;
    if (cs == 1) {
        for (; j + L <= k; j += L) {
#pragma GCC unroll 4
            for (std::uint64_t g = 0; g < G; ++g) {
                Vec column[L];
#pragma GCC unroll 16
                for (std::uint64_t r = 0; r < L; ++r)
                    std::memcpy(&column[r], rows + (g * L + r) * rs + j, sizeof(Vec));
                transpose<Vec, L>(column);
#pragma GCC unroll 16
                for (std::uint64_t t = 0; t < L; ++t) acc[g] = acc[g] + x[(j + t) * xs] * column[t];
            }
        }
    } else if (rs == 1) {
        for (; j < k; ++j) {
            const T xj = x[j * xs];
#pragma GCC unroll 4
            for (std::uint64_t g = 0; g < G; ++g) {
                Vec column;
                std::memcpy(&column, rows + j * cs + g * L, sizeof(Vec));
                acc[g] = acc[g] + xj * column;
            }
        }
    }
    for (; j < k; ++j) {
        const T xj = x[j * xs];
#pragma GCC unroll 4
        for (std::uint64_t g = 0; g < G; ++g) {
            Vec column;
            for (std::uint64_t r = 0; r < L; ++r) column[r] = rows[(g * L + r) * rs + j * cs];
            acc[g] = acc[g] + xj * column;
        }
    }
#pragma GCC unroll 4
    for (std::uint64_t g = 0; g < G; ++g)
        for (std::uint64_t r = 0; r < L; ++r) y[(i + g * L + r) * ys] = acc[g][r];
}

/// Body of every vector matvec, instantiated inside each entry function (which carries the
/// instruction set) and always inlined there. Rows go in panels of two vectors (two chains of
/// adds hide each other's latency), then of one vector, then one by one.
template <class T, std::uint64_t bytes>
[[gnu::always_inline]] inline void matvec_vectors(const T* a, std::uint64_t rs, std::uint64_t cs,
                                                  const T* x, std::uint64_t xs, T* y,
                                                  std::uint64_t ys, std::uint64_t k,
                                                  std::uint64_t first, std::uint64_t last) {
    constexpr std::uint64_t L = bytes / sizeof(T);
    std::uint64_t i = first;
    for (; i + 2 * L <= last; i += 2 * L) matvec_panel<T, bytes, 2>(a, rs, cs, x, xs, y, ys, k, i);
    for (; i + L <= last; i += L) matvec_panel<T, bytes, 1>(a, rs, cs, x, xs, y, ys, k, i);
    matvec_row_by_row(a, rs, cs, x, xs, y, ys, k, i, last);
}

}  // namespace ferrowyn::detail
