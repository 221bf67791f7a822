// The GEMM entry points: backend choice, thread heuristic, packing and the split among threads.

#include <ferrowyn/gemm.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <ferrowyn/detail/aligned_buffer.hpp>
#include <ferrowyn/detail/environment.hpp>
#include <ferrowyn/detail/float_mode.hpp>
#include <ferrowyn/thread_pool.hpp>

#include "gemm_tiles.hpp"

namespace ferrowyn {

namespace detail {
namespace {

/// Multiply-adds from which a product is split among threads, and from which the entries of a
/// batch are spread over them. Below it (about 0.4 ms on one core) a worker that the scheduler
/// starts late, on a busy machine, costs more than a second core saves.
constexpr std::uint64_t parallel_work = std::uint64_t(1) << 25;
/// Rows per thread of a split product: smaller shares do not repay waking a worker.
constexpr std::uint64_t rows_per_thread = 256;
/// Below this many multiply-adds the plain loop is as fast as packing the operands: measured on
/// AMD Zen 5, both take the same time at 12 x 12 x 12 and packing is twice as fast from 16 x 16
/// x 16.
constexpr std::uint64_t packed_work = std::uint64_t(1) << 11;

/// Products with a tile of 6 rows of 2 vectors of 16 bytes: the instructions every x86-64 CPU
/// has (SSE2), or the target's own vector unit elsewhere.
constexpr std::uint64_t portable_rows = 6;
constexpr std::uint64_t portable_vectors = 2;
constexpr std::uint64_t portable_bytes = 16;

template <class T>
void portable_block(const T* a_packed, const T* b_packed, T* c, std::uint64_t ldc, std::uint64_t mc,
                    std::uint64_t nc, std::uint64_t kc, bool last) {
    block_product<T, portable_rows, portable_vectors, portable_bytes>(a_packed, b_packed, c, ldc,
                                                                      mc, nc, kc, last);
}

}  // namespace

template <class T>
GemmKernel<T> portable_kernel() noexcept {
    return make_kernel<T, portable_rows, portable_vectors, portable_bytes>(&portable_block<T>);
}

namespace {

/// The reference loop: rows i, then k index p, then columns j unrolled by four; each update is
/// one multiply and one add, both rounded to T. NaN results become the canonical quiet NaN, as
/// on every path (see `block_product`).
template <class T>
void scalar_gemm(const T* a, const T* b, T* c, std::uint64_t m, std::uint64_t k, std::uint64_t n) {
    for (std::uint64_t i = 0; i < m; ++i) {
        T* c_row = c + i * n;
        for (std::uint64_t p = 0; p < k; ++p) {
            const T x = a[i * k + p];
            const T* b_row = b + p * n;
            std::uint64_t j = 0;
            if (n >= 4) {
                for (; j < n - 3; j += 4) {
                    c_row[j] = x * b_row[j] + c_row[j];
                    c_row[j + 1] = x * b_row[j + 1] + c_row[j + 1];
                    c_row[j + 2] = x * b_row[j + 2] + c_row[j + 2];
                    c_row[j + 3] = x * b_row[j + 3] + c_row[j + 3];
                }
            }
            for (; j < n; ++j) c_row[j] = x * b_row[j] + c_row[j];
        }
        for (std::uint64_t j = 0; j < n; ++j)
            if (c_row[j] != c_row[j]) c_row[j] = std::numeric_limits<T>::quiet_NaN();
    }
}

std::uint64_t round_up(std::uint64_t x, std::uint64_t step) { return (x + step - 1) / step * step; }

/// Kernel for a level, lowered to what this CPU runs.
template <class T>
GemmKernel<T> kernel_for(SimdLevel level) {
#if defined(__x86_64__) || defined(_M_X64)
    const SimdLevel usable = std::min(level, automatic_simd_level(cpu_features()));
    if (usable == SimdLevel::Avx512) return avx512_kernel<T>();
    if (usable == SimdLevel::Avx2) return avx2_kernel<T>();
#else
    (void)level;
#endif
    return portable_kernel<T>();
}

/// Packing buffers of one thread, sized for the blocks of one product shape.
template <class T>
struct Workspace {
    AlignedBuffer<T> a_packed, b_packed;

    Workspace(const GemmKernel<T>& kern, std::uint64_t rows, std::uint64_t k, std::uint64_t n)
        : a_packed(round_up(std::min(kern.mc, rows), kern.mr) * std::min(kern.kc, k)),
          b_packed(std::min(kern.kc, k) * round_up(std::min(kern.nc, n), kern.nr)) {}
};

/// `rows` rows of kc values of A (row stride k) as panels of mr rows.
template <class T>
void pack_a(const T* a, std::uint64_t k, std::uint64_t rows, std::uint64_t kc, std::uint64_t mr,
            T* out) {
    for (std::uint64_t ir = 0; ir < rows; ir += mr, out += mr * kc) {
        const std::uint64_t panel_rows = std::min(mr, rows - ir);
        for (std::uint64_t r = 0; r < panel_rows; ++r) {
            const T* src = a + (ir + r) * k;
            for (std::uint64_t p = 0; p < kc; ++p) out[p * mr + r] = src[p];
        }
        for (std::uint64_t r = panel_rows; r < mr; ++r)
            for (std::uint64_t p = 0; p < kc; ++p) out[p * mr + r] = T(0);
    }
}

/// kc rows of B (row stride n) and columns [0, cols) as panels of nr columns.
template <class T>
void pack_b(const T* b, std::uint64_t n, std::uint64_t kc, std::uint64_t cols, std::uint64_t nr,
            T* out) {
    for (std::uint64_t jr = 0; jr < cols; jr += nr, out += nr * kc) {
        const std::uint64_t width = std::min(nr, cols - jr);
        for (std::uint64_t p = 0; p < kc; ++p) {
            std::memcpy(out + p * nr, b + p * n + jr, width * sizeof(T));
            if (width < nr) std::memset(out + p * nr + width, 0, (nr - width) * sizeof(T));
        }
    }
}

/// C rows [i0, i1) += A rows [i0, i1) B. A large block of A is packed once per pass over k and
/// stays in the last-level cache; blocks of B small enough for L2 are packed in turn and
/// multiplied by all of it. k blocks run in ascending order and each block's pass reloads the C
/// that the previous one stored, so every element keeps its ascending order.
template <class T>
void packed_rows(const GemmKernel<T>& kern, Workspace<T>& ws, const T* a, const T* b, T* c,
                 std::uint64_t i0, std::uint64_t i1, std::uint64_t k, std::uint64_t n) {
    for (std::uint64_t ic = i0; ic < i1; ic += kern.mc) {
        const std::uint64_t mc = std::min(kern.mc, i1 - ic);
        for (std::uint64_t pc = 0; pc < k; pc += kern.kc) {
            const std::uint64_t kc = std::min(kern.kc, k - pc);
            pack_a(a + ic * k + pc, k, mc, kc, kern.mr, ws.a_packed.data());
            for (std::uint64_t jc = 0; jc < n; jc += kern.nc) {
                const std::uint64_t nc = std::min(kern.nc, n - jc);
                pack_b(b + pc * n + jc, n, kc, nc, kern.nr, ws.b_packed.data());
                kern.run(ws.a_packed.data(), ws.b_packed.data(), c + ic * n + jc, n, mc, nc, kc,
                         pc + kc == k);
            }
        }
    }
}

/// Whether the product is too small to repay packing.
bool use_plain_loop(std::uint64_t m, std::uint64_t k, std::uint64_t n) {
    std::uint64_t work;
    return m <= packed_work && k <= packed_work && !__builtin_mul_overflow(m * k, n, &work) &&
           work < packed_work;
}

std::uint64_t saturating_mul(std::uint64_t x, std::uint64_t y) {
    std::uint64_t r;
    return __builtin_mul_overflow(x, y, &r) ? UINT64_MAX : r;
}

template <class T>
void simd_product(const T* a, const T* b, T* c, std::uint64_t m, std::uint64_t k, std::uint64_t n,
                  std::uint64_t threads, SimdLevel level) {
    if (use_plain_loop(m, k, n)) {
        scalar_gemm(a, b, c, m, k, n);
        return;
    }
    const GemmKernel<T> kern = kernel_for<T>(level);
    // Each thread takes a run of whole register tiles, so no C element is shared.
    const std::uint64_t share = round_up(
        (m + std::max<std::uint64_t>(threads, 1) - 1) / std::max<std::uint64_t>(threads, 1),
        kern.mr);
    const std::uint64_t parts = (m + share - 1) / share;
    // Every buffer exists before any thread starts: a failed allocation leaves C untouched.
    std::vector<Workspace<T>> spaces;
    spaces.reserve(parts);
    for (std::uint64_t t = 0; t < parts; ++t) spaces.emplace_back(kern, std::min(share, m), k, n);
    auto rows = [&](std::uint64_t part, std::uint64_t slot) {
        const std::uint64_t i0 = part * share;
        packed_rows(kern, spaces[slot], a, b, c, i0, std::min(m, i0 + share), k, n);
    };
    run_shared(parts, parts - 1, rows);
}

}  // namespace
}  // namespace detail

SimdLevel automatic_simd_level(const CpuFeatures& f) noexcept {
    if (f.avx2 && f.avx512f && f.avx512dq && f.avx512vl) return SimdLevel::Avx512;
    if (f.avx2) return SimdLevel::Avx2;
    return SimdLevel::None;
}

GemmChoice gemm_choice_for(const CpuFeatures& f, std::string_view name) noexcept {
    const SimdLevel automatic = automatic_simd_level(f);
    const GemmChoice automatic_choice{
        automatic == SimdLevel::None ? GemmBackend::Scalar : GemmBackend::Simd, automatic};
    if (name == "scalar") return {GemmBackend::Scalar, SimdLevel::None};
    if (name == "avx2") return {GemmBackend::Simd, f.avx2 ? SimdLevel::Avx2 : SimdLevel::None};
    if (name == "avx512") return {GemmBackend::Simd, automatic};
    if (name == "blas" && blas_available()) return {GemmBackend::Blas, automatic};
    return automatic_choice;
}

GemmChoice select_gemm_backend() {
    // Read once: later changes of the environment are not seen.
    static const std::string name = [] {
        const std::string value = detail::environment_value("FWN_GEMM_BACKEND").value_or("");
        if (!value.empty() && value != "scalar" && value != "avx2" && value != "avx512" &&
            value != "blas")
            detail::environment_complaints().add("FWN_GEMM_BACKEND", value,
                                                 "scalar, avx2, avx512 or blas", "automatic");
        return value;
    }();
    return gemm_choice_for(cpu_features(), name);
}

bool blas_available() noexcept { return false; }

template <class T>
bool blas_gemm(const T*, const T*, T*, std::uint64_t, std::uint64_t, std::uint64_t) noexcept {
    return false;
}

std::uint64_t gemm_thread_count(std::uint64_t m, std::uint64_t k, std::uint64_t n) {
    if (detail::saturating_mul(detail::saturating_mul(m, k), n) < detail::parallel_work) return 1;
    const std::uint64_t blocks = m / detail::rows_per_thread + (m % detail::rows_per_thread != 0);
    return std::max<std::uint64_t>(1, std::min(blocks, global_pool().thread_count()));
}

template <class T>
void gemm_kernel(const T* a, const T* b, T* c, std::uint64_t m, std::uint64_t k, std::uint64_t n,
                 std::uint64_t threads, SimdLevel level) {
    if (m == 0 || k == 0 || n == 0) return;
    const detail::IeeeDefaultMode mode;
    detail::simd_product(a, b, c, m, k, n, threads, level);
}

template <class T>
void gemm(const T* a, const T* b, T* c, std::uint64_t m, std::uint64_t k, std::uint64_t n) {
    if (m == 0 || k == 0 || n == 0) return;
    const detail::IeeeDefaultMode mode;
    const GemmChoice choice = select_gemm_backend();
    switch (choice.backend) {
        case GemmBackend::Scalar: detail::scalar_gemm(a, b, c, m, k, n); return;
        case GemmBackend::Blas:
            if (blas_gemm(a, b, c, m, k, n)) return;
            [[fallthrough]];
        default: gemm_kernel(a, b, c, m, k, n, gemm_thread_count(m, k, n), choice.level);
    }
}

template <class T>
void gemm_batch(const T* a, const T* b, T* c, std::uint64_t m, std::uint64_t k, std::uint64_t n,
                const std::uint64_t* a_offsets, const std::uint64_t* b_offsets,
                const std::uint64_t* c_offsets, std::uint64_t count) {
    if (m == 0 || k == 0 || n == 0 || count == 0) return;
    const detail::IeeeDefaultMode mode;
    const GemmChoice choice = select_gemm_backend();
    auto entry = [&](std::uint64_t t) {
        return std::make_tuple(a + a_offsets[t], b + b_offsets[t], c + c_offsets[t]);
    };
    if (choice.backend == GemmBackend::Scalar) {
        for (std::uint64_t t = 0; t < count; ++t) {
            auto [at, bt, ct] = entry(t);
            detail::scalar_gemm(at, bt, ct, m, k, n);
        }
        return;
    }
    const std::uint64_t threads = gemm_thread_count(m, k, n);
    if (threads > 1) {  // large entries: each one is split by rows
        for (std::uint64_t t = 0; t < count; ++t) {
            auto [at, bt, ct] = entry(t);
            if (choice.backend == GemmBackend::Blas && blas_gemm(at, bt, ct, m, k, n)) continue;
            gemm_kernel(at, bt, ct, m, k, n, threads, choice.level);
        }
        return;
    }
    // Small entries, claimed one at a time by the threads; one set of packing buffers per
    // thread, made before any thread starts.
    const std::uint64_t work = detail::saturating_mul(detail::saturating_mul(m * k, n), count);
    const std::uint64_t threads_used =
        work < detail::parallel_work ? 1 : std::min(count, global_pool().thread_count());
    const bool plain = detail::use_plain_loop(m, k, n);
    const detail::GemmKernel<T> kern = detail::kernel_for<T>(choice.level);
    std::vector<detail::Workspace<T>> spaces;
    if (!plain) {
        spaces.reserve(threads_used);
        for (std::uint64_t t = 0; t < threads_used; ++t) spaces.emplace_back(kern, m, k, n);
    }
    auto product = [&](std::uint64_t t, std::uint64_t slot) {
        auto [at, bt, ct] = entry(t);
        if (choice.backend == GemmBackend::Blas && blas_gemm(at, bt, ct, m, k, n)) return;
        if (plain)
            detail::scalar_gemm(at, bt, ct, m, k, n);
        else
            detail::packed_rows(kern, spaces[slot], at, bt, ct, 0, m, k, n);
    };
    detail::run_shared(count, threads_used - 1, product);
}

using u64 = std::uint64_t;
template bool blas_gemm(const float*, const float*, float*, u64, u64, u64) noexcept;
template bool blas_gemm(const double*, const double*, double*, u64, u64, u64) noexcept;
template void gemm(const float*, const float*, float*, u64, u64, u64);
template void gemm(const double*, const double*, double*, u64, u64, u64);
template void gemm_kernel(const float*, const float*, float*, u64, u64, u64, u64, SimdLevel);
template void gemm_kernel(const double*, const double*, double*, u64, u64, u64, u64, SimdLevel);
template void gemm_batch(const float*, const float*, float*, u64, u64, u64, const u64*, const u64*,
                         const u64*, u64);
template void gemm_batch(const double*, const double*, double*, u64, u64, u64, const u64*,
                         const u64*, const u64*, u64);

}  // namespace ferrowyn
