// The matrix-vector entry points of the floating types: the path chosen once, and the portable
// body.

#include <ferrowyn/gemm.hpp>

#include <algorithm>
#include <cstdint>

#include "matvec_panels.hpp"

namespace ferrowyn {

namespace detail {
namespace {

/// Vectors of 16 bytes: the instructions every x86-64 CPU has (SSE2), or the target's own vector
/// unit elsewhere.
constexpr std::uint64_t portable_matvec_bytes = 16;

// Runs the shared vector body with 16-byte vectors, so L is 4 floats or 2 doubles. This function
// has no target attribute, so it uses only the baseline instructions.
template <class T>
void portable_rows(const T* a, std::uint64_t rs, std::uint64_t cs, const T* x, std::uint64_t xs,
                   T* y, std::uint64_t ys, std::uint64_t k, std::uint64_t first,
                   std::uint64_t last) {
    matvec_vectors<T, portable_matvec_bytes>(a, rs, cs, x, xs, y, ys, k, first, last);
}

// Reference path for the Scalar backend: a plain row-by-row loop with one multiply and one add per
// element.
template <class T>
void scalar_rows(const T* a, std::uint64_t rs, std::uint64_t cs, const T* x, std::uint64_t xs, T* y,
                 std::uint64_t ys, std::uint64_t k, std::uint64_t first, std::uint64_t last) {
    matvec_row_by_row(a, rs, cs, x, xs, y, ys, k, first, last);
}

/// Body for a choice, its level lowered to what this CPU runs.
template <class T>
MatvecRows<T> matvec_for(GemmChoice choice) {
    // The Scalar backend returns before any CPU query, so its requested level is ignored.
    if (choice.backend == GemmBackend::Scalar) return &scalar_rows<T>;
#if defined(__x86_64__) || defined(_M_X64)
    // The requested level is capped by what the running CPU supports: asking for Avx512 on a CPU
    // whose automatic level is Avx2 gives Avx2.
    const SimdLevel usable = std::min(choice.level, automatic_simd_level(cpu_features()));
    if (usable == SimdLevel::Avx512) return avx512_matvec<T>();
    if (usable == SimdLevel::Avx2) return avx2_matvec<T>();
#endif
    // Reached for any other level and on every target other than x86-64.
    return &portable_rows<T>;
}

}  // namespace
}  // namespace detail

template <class T>
void gemv_rows(const T* a, std::uint64_t row_step, std::uint64_t col_step, const T* x,
               std::uint64_t x_step, T* y, std::uint64_t y_step, std::uint64_t k,
               std::uint64_t first, std::uint64_t last) {
    // A function-local static, so each T picks its body once on the first call, with thread-safe
    // initialisation, and later calls skip the CPU query.
    static const detail::MatvecRows<T> rows = detail::matvec_for<T>(select_gemm_backend());
    rows(a, row_step, col_step, x, x_step, y, y_step, k, first, last);
}

template <class T>
void gemv_rows_on(GemmChoice choice, const T* a, std::uint64_t row_step, std::uint64_t col_step,
                  const T* x, std::uint64_t x_step, T* y, std::uint64_t y_step, std::uint64_t k,
                  std::uint64_t first, std::uint64_t last) {
    // Resolves the body on every call and caches nothing, so a caller can force any backend and
    // level.
    detail::matvec_for<T>(choice)(a, row_step, col_step, x, x_step, y, y_step, k, first, last);
}

using u64 = std::uint64_t;
// Only float and double are instantiated here; other element types have no definition to link.
template void gemv_rows(const float*, u64, u64, const float*, u64, float*, u64, u64, u64, u64);
template void gemv_rows(const double*, u64, u64, const double*, u64, double*, u64, u64, u64, u64);
template void gemv_rows_on(GemmChoice, const float*, u64, u64, const float*, u64, float*, u64, u64,
                           u64, u64);
template void gemv_rows_on(GemmChoice, const double*, u64, u64, const double*, u64, double*, u64,
                           u64, u64, u64);

}  // namespace ferrowyn
