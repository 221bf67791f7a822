// The GEMM entry points: backend choice, thread heuristic, packing and the split among threads.

#include <ferrowyn/gemm.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <ferrowyn/detail/aligned_buffer.hpp>
#include <ferrowyn/detail/environment.hpp>
#include <ferrowyn/detail/float_mode.hpp>
#include <ferrowyn/thread_pool.hpp>

#include "gemm_tiles.hpp"

namespace ferrowyn {

namespace detail {
namespace {

/// Multiply-adds from which a product is split among threads. Below it (about 0.4 ms on one
/// core) a worker that the scheduler starts late, on a busy machine, costs more than a second
/// core saves.
constexpr std::uint64_t parallel_work = std::uint64_t(1) << 25;
/// Multiply-adds of a whole batch from which its entries are spread over the threads. The
/// entries are claimed one at a time, so a worker that starts late only leaves more of them to
/// the caller: the bound is the cost of waking it (about 30 us), not that of waiting for it.
constexpr std::uint64_t batch_parallel_work = std::uint64_t(1) << 21;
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

template <class T>
void portable_pack_a(const T* a, std::uint64_t rs, std::uint64_t cs, T sign, std::uint64_t rows,
                     std::uint64_t kc, T* out) {
    pack_a_panels<T, portable_rows>(a, rs, cs, sign, rows, kc, out);
}

}  // namespace

template <class T>
GemmKernel<T> portable_kernel() noexcept {
    return make_kernel<T, portable_rows, portable_vectors, portable_bytes>(&portable_block<T>,
                                                                           &portable_pack_a<T>);
}

namespace {

/// One product after `oriented`: C has unit column stride (or is `general`), and A's values
/// enter negated when `negate` is set, which is how C -= A B is done: (-a) b + c has the bits
/// of c - a b (negation is exact, and rounding is symmetric), but for a NaN's sign, which the
/// canonical NaN erases.
template <class T>
struct Problem {
    std::uint64_t m, n, k;
    GemmOperand<const T> a, b;
    GemmOperand<T> c;
    bool negate;
    bool general;  ///< C has no unit stride: only the reference loop runs it
};

/// The problem with C made unit-stride along its columns where it can be: a C with unit row
/// stride is computed as C^T = B^T A^T, which gives every element the same products in the same
/// order (a multiply is commutative to the bit, and NaN results are canonical anyway).
/// `swapped` tells a batch to exchange the batch strides of A and B too.
template <class T>
Problem<T> oriented(std::uint64_t m, std::uint64_t n, std::uint64_t k, GemmOperand<const T> a,
                    GemmOperand<const T> b, GemmOperand<T> c, GemmUpdate update, bool& swapped) {
    const bool negate = update == GemmUpdate::Subtract;
    swapped = false;
    if (n == 1) c.cs = 1;  // a single column: its stride is never used
    if (c.cs == 1) return {m, n, k, a, b, c, negate, false};
    if (m == 1 || c.rs == 1) {
        swapped = true;
        return {n, m, k, {b.data, b.cs, b.rs}, {a.data, a.cs, a.rs}, {c.data, c.cs, 1}, negate,
                false};
    }
    return {m, n, k, a, b, c, negate, true};
}

/// C row i += x times B row p, over n columns: unrolled by four when both rows are contiguous,
/// one multiply and one add per element, both rounded to T.
template <class T>
void scalar_row_update(T x, const T* b_row, std::uint64_t cs_b, T* c_row, std::uint64_t cs_c,
                       std::uint64_t n) {
    if (cs_b == 1 && cs_c == 1) {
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
        return;
    }
    for (std::uint64_t j = 0; j < n; ++j) c_row[j * cs_c] = x * b_row[j * cs_b] + c_row[j * cs_c];
}

/// The reference loop: rows i, then k index p, then columns j; each update is one multiply and
/// one add, both rounded to T. NaN results become the canonical quiet NaN, as on every path
/// (see `block_product`).
template <class T>
void scalar_gemm(const Problem<T>& q) {
    for (std::uint64_t i = 0; i < q.m; ++i) {
        T* c_row = q.c.data + i * q.c.rs;
        for (std::uint64_t p = 0; p < q.k; ++p) {
            const T value = q.a.data[i * q.a.rs + p * q.a.cs];
            scalar_row_update(q.negate ? -value : value, q.b.data + p * q.b.rs, q.b.cs, c_row,
                              q.c.cs, q.n);
        }
        for (std::uint64_t j = 0; j < q.n; ++j) {
            T& x = c_row[j * q.c.cs];
            if (x != x) x = std::numeric_limits<T>::quiet_NaN();
        }
    }
}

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

/// The backend of this process and its kernel for T, resolved on the first product.
template <class T>
struct Resolved {
    GemmChoice choice;
    GemmKernel<T> kernel;
};

template <class T>
const Resolved<T>& resolved() {
    static const Resolved<T> r = [] {
        const GemmChoice choice = select_gemm_backend();
        return Resolved<T>{choice, kernel_for<T>(choice.level)};
    }();
    return r;
}

/// Packing buffers of one thread, kept from product to product. They grow to the largest blocks
/// asked for, which the kernels' cache blocks bound (mc x kc of A, kc x nc of B: 2.5 MiB), and
/// are freed when the thread exits.
template <class T>
struct Workspace {
    AlignedBuffer<T> a_packed, b_packed;
};

template <class T>
void grow(AlignedBuffer<T>& buffer, std::uint64_t count) {
    if (buffer.count() < count) buffer = AlignedBuffer<T>(count);
}

/// This thread's buffers, grown for blocks of `rows` rows of a product of depth k and width n.
/// \throws std::bad_alloc when they cannot grow (they are left as they were).
template <class T>
Workspace<T>& thread_workspace(const GemmKernel<T>& kern, std::uint64_t rows, std::uint64_t k,
                               std::uint64_t n) {
    thread_local Workspace<T> ws;
    grow(ws.a_packed, round_up(std::min(kern.mc, rows), kern.mr) * std::min(kern.kc, k));
    grow(ws.b_packed, std::min(kern.kc, k) * round_up(std::min(kern.nc, n), kern.nr));
    return ws;
}

/// kc rows of B and columns [0, cols) as panels of nr columns.
template <class T>
void pack_b(GemmOperand<const T> b, std::uint64_t kc, std::uint64_t cols, std::uint64_t nr,
            T* out) {
    for (std::uint64_t jr = 0; jr < cols; jr += nr, out += nr * kc) {
        const std::uint64_t width = std::min(nr, cols - jr);
        const T* panel = b.data + jr * b.cs;
        for (std::uint64_t p = 0; p < kc; ++p) {
            T* row = out + p * nr;
            if (b.cs == 1) {
                std::memcpy(row, panel + p * b.rs, width * sizeof(T));
            } else {
                for (std::uint64_t j = 0; j < width; ++j) row[j] = panel[p * b.rs + j * b.cs];
            }
            if (width < nr) std::memset(row + width, 0, (nr - width) * sizeof(T));
        }
    }
}

template <class T>
GemmOperand<const T> offset(GemmOperand<const T> x, std::uint64_t i, std::uint64_t j) {
    return {x.data + i * x.rs + j * x.cs, x.rs, x.cs};
}

/// C rows [i0, i1) += A rows [i0, i1) B. A large block of A is packed once per pass over k and
/// stays in the last-level cache; blocks of B small enough for L2 are packed in turn and
/// multiplied by all of it. k blocks run in ascending order and each block's pass reloads the C
/// that the previous one stored, so every element keeps its ascending order.
template <class T>
void packed_rows(const GemmKernel<T>& kern, Workspace<T>& ws, const Problem<T>& q,
                 std::uint64_t i0, std::uint64_t i1) {
    for (std::uint64_t ic = i0; ic < i1; ic += kern.mc) {
        const std::uint64_t mc = std::min(kern.mc, i1 - ic);
        for (std::uint64_t pc = 0; pc < q.k; pc += kern.kc) {
            const std::uint64_t kc = std::min(kern.kc, q.k - pc);
            const GemmOperand<const T> a = offset(q.a, ic, pc);
            kern.pack_a(a.data, a.rs, a.cs, q.negate ? T(-1) : T(1), mc, kc, ws.a_packed.data());
            for (std::uint64_t jc = 0; jc < q.n; jc += kern.nc) {
                const std::uint64_t nc = std::min(kern.nc, q.n - jc);
                pack_b(offset(q.b, pc, jc), kc, nc, kern.nr, ws.b_packed.data());
                kern.run(ws.a_packed.data(), ws.b_packed.data(), q.c.data + ic * q.c.rs + jc,
                         q.c.rs, mc, nc, kc, pc + kc == q.k);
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

/// C rows [i0, i1) of the problem on the calling thread, with this thread's buffers; a worker
/// that cannot grow them computes its rows by the reference loop, which gives the same bits.
template <class T>
void product_rows(const GemmKernel<T>& kern, const Problem<T>& q, std::uint64_t i0,
                  std::uint64_t i1, bool caller) {
    Workspace<T>* ws = nullptr;
    if (caller) {
        ws = &thread_workspace(kern, i1 - i0, q.k, q.n);
    } else {
        try {
            ws = &thread_workspace(kern, i1 - i0, q.k, q.n);
        } catch (const std::bad_alloc&) {
            Problem<T> rows = q;
            rows.m = i1 - i0;
            rows.a = offset(q.a, i0, 0);
            rows.c.data += i0 * q.c.rs;
            scalar_gemm(rows);
            return;
        }
    }
    packed_rows(kern, *ws, q, i0, i1);
}

/// The Simd path. `caller` says that this thread may throw: it is the caller of the product, not
/// a worker of a batch.
template <class T>
void simd_product(const GemmKernel<T>& kern, const Problem<T>& q, std::uint64_t threads,
                  bool caller) {
    if (q.general || use_plain_loop(q.m, q.k, q.n)) {
        scalar_gemm(q);
        return;
    }
    // Each thread takes a run of whole register tiles, so no C element is shared.
    const std::uint64_t share = round_up(
        (q.m + std::max<std::uint64_t>(threads, 1) - 1) / std::max<std::uint64_t>(threads, 1),
        kern.mr);
    const std::uint64_t parts = (q.m + share - 1) / share;
    // The caller's buffers grow before any thread starts: a failed allocation leaves C untouched.
    if (caller) thread_workspace(kern, std::min(share, q.m), q.k, q.n);
    auto rows = [&](std::uint64_t part, std::uint64_t slot) {
        const std::uint64_t i0 = part * share;
        product_rows(kern, q, i0, std::min(q.m, i0 + share), caller && slot == 0);
    };
    run_shared(parts, parts - 1, rows);
}

/// Whether the product may go to the BLAS hook, which takes dense row-major operands only.
template <class T>
bool blas_shape(const Problem<T>& q) {
    return !q.negate && q.a.rs == q.k && q.a.cs == 1 && q.b.rs == q.n && q.b.cs == 1 &&
           q.c.rs == q.n && q.c.cs == 1;
}

/// The product on the resolved backend, with the threads given (see `simd_product` for `caller`).
template <class T>
void dispatched_product(const Resolved<T>& r, const Problem<T>& q, std::uint64_t threads,
                        bool caller) {
    if (r.choice.backend == GemmBackend::Scalar) {
        scalar_gemm(q);
        return;
    }
    if (r.choice.backend == GemmBackend::Blas && blas_shape(q) &&
        blas_gemm(q.a.data, q.b.data, q.c.data, q.m, q.k, q.n))
        return;
    simd_product(r.kernel, q, threads, caller);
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
void gemm_kernel(std::uint64_t m, std::uint64_t n, std::uint64_t k, GemmOperand<const T> a,
                 GemmOperand<const T> b, GemmOperand<T> c, GemmUpdate update,
                 std::uint64_t threads, SimdLevel level) {
    if (m == 0 || k == 0 || n == 0) return;
    const detail::IeeeDefaultMode mode;
    bool swapped;
    const auto q = detail::oriented(m, n, k, a, b, c, update, swapped);
    detail::simd_product(detail::kernel_for<T>(level), q, threads, true);
}

template <class T>
void gemm(std::uint64_t m, std::uint64_t n, std::uint64_t k, GemmOperand<const T> a,
          GemmOperand<const T> b, GemmOperand<T> c, GemmUpdate update) {
    if (m == 0 || k == 0 || n == 0) return;
    const detail::IeeeDefaultMode mode;
    bool swapped;
    const auto q = detail::oriented(m, n, k, a, b, c, update, swapped);
    detail::dispatched_product(detail::resolved<T>(), q, gemm_thread_count(m, k, n), true);
}

namespace detail {
namespace {

/// Element offset of batch entry t along batch strides `strides`.
std::uint64_t batch_offset(const GemmBatch& batch, const std::vector<std::uint64_t>& strides,
                           std::uint64_t t) {
    std::uint64_t offset = 0;
    for (std::uint64_t d = batch.extents.size(); d-- > 0;) {
        offset += t % batch.extents[d] * strides[d];
        t /= batch.extents[d];
    }
    return offset;
}

}  // namespace
}  // namespace detail

template <class T>
void gemm_batch(const GemmBatch& batch, std::uint64_t m, std::uint64_t n, std::uint64_t k,
                GemmOperand<const T> a, GemmOperand<const T> b, GemmOperand<T> c,
                GemmUpdate update) {
    std::uint64_t count = 1;
    for (const std::uint64_t e : batch.extents) count *= e;
    if (m == 0 || k == 0 || n == 0 || count == 0) return;
    const detail::IeeeDefaultMode mode;
    const detail::Resolved<T>& r = detail::resolved<T>();
    bool swapped;
    const auto q = detail::oriented(m, n, k, a, b, c, update, swapped);
    const auto& a_strides = swapped ? batch.b_strides : batch.a_strides;
    const auto& b_strides = swapped ? batch.a_strides : batch.b_strides;
    auto entry = [&](std::uint64_t t) {
        detail::Problem<T> e = q;
        e.a.data += detail::batch_offset(batch, a_strides, t);
        e.b.data += detail::batch_offset(batch, b_strides, t);
        e.c.data += detail::batch_offset(batch, batch.c_strides, t);
        return e;
    };
    const std::uint64_t threads = gemm_thread_count(m, k, n);
    if (r.choice.backend == GemmBackend::Scalar || threads > 1) {  // large entries: split by rows
        for (std::uint64_t t = 0; t < count; ++t)
            detail::dispatched_product(r, entry(t), threads, true);
        return;
    }
    // Small entries, claimed one at a time by the threads, each with its own packing buffers;
    // the caller's grow before any thread starts, so a failed allocation leaves C untouched.
    const std::uint64_t work = detail::saturating_mul(detail::saturating_mul(m * k, n), count);
    const std::uint64_t threads_used =
        work < detail::batch_parallel_work ? 1 : std::min(count, global_pool().thread_count());
    if (!detail::use_plain_loop(q.m, q.k, q.n)) detail::thread_workspace(r.kernel, q.m, q.k, q.n);
    auto product = [&](std::uint64_t t, std::uint64_t slot) {
        detail::dispatched_product(r, entry(t), 1, slot == 0);
    };
    detail::run_shared(count, threads_used - 1, product);
}

using u64 = std::uint64_t;
template bool blas_gemm(const float*, const float*, float*, u64, u64, u64) noexcept;
template bool blas_gemm(const double*, const double*, double*, u64, u64, u64) noexcept;
template void gemm(u64, u64, u64, GemmOperand<const float>, GemmOperand<const float>,
                   GemmOperand<float>, GemmUpdate);
template void gemm(u64, u64, u64, GemmOperand<const double>, GemmOperand<const double>,
                   GemmOperand<double>, GemmUpdate);
template void gemm_kernel(u64, u64, u64, GemmOperand<const float>, GemmOperand<const float>,
                          GemmOperand<float>, GemmUpdate, u64, SimdLevel);
template void gemm_kernel(u64, u64, u64, GemmOperand<const double>, GemmOperand<const double>,
                          GemmOperand<double>, GemmUpdate, u64, SimdLevel);
template void gemm_batch(const GemmBatch&, u64, u64, u64, GemmOperand<const float>,
                         GemmOperand<const float>, GemmOperand<float>, GemmUpdate);
template void gemm_batch(const GemmBatch&, u64, u64, u64, GemmOperand<const double>,
                         GemmOperand<const double>, GemmOperand<double>, GemmUpdate);

}  // namespace ferrowyn
