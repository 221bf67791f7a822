#pragma once
// The compiled products of the floating types (matrix-matrix and matrix-vector), the CPU probe
// and the run-time dispatch.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowyn {

/// Instruction-set facts of the CPU, probed once per process. The AVX fields are set only when
/// the operating system also saves the matching register state (XGETBV), so a set field always
/// means the instructions can run.
struct CpuFeatures {
    bool sse2 = false;
    bool sse41 = false;
    bool avx = false;
    bool avx2 = false;
    bool avx512f = false;
    bool avx512dq = false;
    bool avx512vl = false;
    bool avx512bw = false;
    bool fma = false;
    std::string brand;  ///< processor brand string, trimmed of leading and trailing spaces
};

/// Execution path of `gemm`. Every path gives the same bits.
enum class GemmBackend : std::uint32_t { Scalar = 0, Simd = 1, Blas = 2 };

/// Vector instruction set of the Simd path.
enum class SimdLevel : std::uint32_t { None = 0, Avx2 = 1, Avx512 = 2 };

struct GemmChoice {
    GemmBackend backend;
    SimdLevel level;
};

/// The process-wide CPU feature record; probes CPUID on the first call (thread-safe), later
/// calls return the same record. On a non-x86 build every field is false and the brand empty.
const CpuFeatures& cpu_features();

/// Best level that `features` allow: Avx512 with avx2, avx512f, avx512dq and avx512vl, else Avx2
/// with avx2, else None.
SimdLevel automatic_simd_level(const CpuFeatures& features) noexcept;

/// Backend and level for a backend name on a CPU with `features`: "scalar", "avx2", "avx512" and
/// "blas" are recognised (exactly, case-sensitively); anything else gives the automatic choice.
/// A forced level the CPU lacks falls back to the best level below it.
GemmChoice gemm_choice_for(const CpuFeatures& features, std::string_view name) noexcept;

/// The choice of this process: `gemm_choice_for(cpu_features(), FWN_GEMM_BACKEND)`, with the
/// variable read once, on the first call, and kept for the life of the process.
GemmChoice select_gemm_backend();

/// Whether a BLAS library backs `blas_gemm`. No BLAS is linked: answers false.
bool blas_available() noexcept;

/// Hook for a BLAS product; answers false (C untouched), meaning the product was not done.
template <class T>
bool blas_gemm(const T* a, const T* b, T* c, std::uint64_t m, std::uint64_t k,
               std::uint64_t n) noexcept;

/// Threads for a product of m x k by k x n: 1 below 2^25 multiply-adds (the pool is not
/// touched), else one per started block of 256 rows, capped by the process-wide pool's size
/// (creating the pool if needed). Always at least 1.
std::uint64_t gemm_thread_count(std::uint64_t m, std::uint64_t k, std::uint64_t n);

/// How `gemm` combines the product with C.
enum class GemmUpdate : std::uint32_t { Add = 0, Subtract = 1 };

/// A matrix operand of `gemm`, as BLIS takes one: element (i, j) lies at data[i * rs + j * cs].
/// A row-major matrix with leading dimension ld is {data, ld, 1}, a column-major one {data, 1, ld},
/// and a transposed operand is the same one with rs and cs exchanged.
template <class T>
struct GemmOperand {
    T* data;
    std::uint64_t rs;  ///< elements from one row to the next
    std::uint64_t cs;  ///< elements from one column to the next
};

/// C += A B (or C -= A B) for A (m x k), B (k x n) and C (m x n), each read through its strides.
///
/// Each C element receives its k products in ascending k order, with a rounding to T after each
/// multiply and after each add or subtract (no fused multiply-add, no wider accumulator, C itself
/// is the accumulator). Every NaN result is the canonical quiet NaN of T, since which NaN an
/// operation passes on when both operands are NaN depends on the operand order a compiler picks.
/// Hence every backend, level, thread count, CPU and stride gives the same bits. Subtracting
/// gives the bits of adding the product of -A and B.
/// Every thread of the product runs under the IEEE default floating-point mode (subnormals kept,
/// round-to-nearest), whatever the caller's mode, which is restored on return.
/// The backend and its kernel are chosen once per process; each thread keeps its packing buffers
/// (bounded by the kernel's cache blocks, a few MiB) for later products until it exits.
/// Sizes of 0 return at once without reading the environment. C must not overlap A or B, and no
/// two elements of C may share an address. A C with neither stride 1 runs the reference loop.
/// \throws std::bad_alloc when the calling thread's packing buffers cannot be grown (before C is
///         touched); a worker that cannot grow its own runs its rows by the reference loop.
/// Cost: 2 m k n flops; run on up to `gemm_thread_count` threads of the process-wide pool.
template <class T>
void gemm(std::uint64_t m, std::uint64_t n, std::uint64_t k, GemmOperand<const T> a,
          GemmOperand<const T> b, GemmOperand<T> c, GemmUpdate update = GemmUpdate::Add);

/// `gemm` of dense row-major A (m x k), B (k x n) and C (m x n): C += A B.
template <class T>
void gemm(const T* a, const T* b, T* c, std::uint64_t m, std::uint64_t k, std::uint64_t n) {
    gemm<T>(m, n, k, {a, k, 1}, {b, n, 1}, {c, n, 1});
}

/// The Simd path of `gemm` at a given level and thread count (the level is lowered to what the
/// CPU can run; 0 threads counts as 1). Gives the same bits as every other path; tests use it to
/// reach each level directly.
template <class T>
void gemm_kernel(std::uint64_t m, std::uint64_t n, std::uint64_t k, GemmOperand<const T> a,
                 GemmOperand<const T> b, GemmOperand<T> c, GemmUpdate update,
                 std::uint64_t threads, SimdLevel level);

/// `gemm_kernel` of dense row-major operands: C += A B.
template <class T>
void gemm_kernel(const T* a, const T* b, T* c, std::uint64_t m, std::uint64_t k, std::uint64_t n,
                 std::uint64_t threads, SimdLevel level) {
    gemm_kernel<T>(m, n, k, {a, k, 1}, {b, n, 1}, {c, n, 1}, GemmUpdate::Add, threads, level);
}

/// Batch dimensions of `gemm_batch`: their extents (the last varies fastest) and, for each
/// operand, its stride in elements along each of them (0 along a dimension it is broadcast over).
/// The four vectors have one entry per dimension; no dimensions make a batch of one.
struct GemmBatch {
    std::vector<std::uint64_t> extents;
    std::vector<std::uint64_t> a_strides, b_strides, c_strides;
};

/// Batched `gemm`: for every index of `batch`, the product of the blocks of A, B and C that start
/// at that index's offsets, each block of the sizes and strides of `gemm`. The backend is chosen
/// once; small blocks are spread over the pool entry by entry, large ones are split by rows.
/// Blocks of C must not overlap one another, A or B.
template <class T>
void gemm_batch(const GemmBatch& batch, std::uint64_t m, std::uint64_t n, std::uint64_t k,
                GemmOperand<const T> a, GemmOperand<const T> b, GemmOperand<T> c,
                GemmUpdate update = GemmUpdate::Add);

/// Rows [first, last) of the matrix-vector product y = A x of a floating type:
/// y[i * y_step] = sum over j ascending of x[j * x_step] * A[i * row_step + j * col_step], each
/// sum started at +0 and rounded to T after every multiply and every add (no fused multiply-add,
/// no wider accumulator). The path is `select_gemm_backend`'s, resolved on the first call;
/// vector paths compute several rows' sums in the lanes of a register, so every path gives the
/// same bits. y must not overlap A or x.
template <class T>
void gemv_rows(const T* a, std::uint64_t row_step, std::uint64_t col_step, const T* x,
               std::uint64_t x_step, T* y, std::uint64_t y_step, std::uint64_t k,
               std::uint64_t first, std::uint64_t last);

/// `gemv_rows` on a given path: the row-by-row loop for the Scalar backend, else the vector
/// body of the choice's level (lowered to what the CPU can run). Tests use it to reach each path.
template <class T>
void gemv_rows_on(GemmChoice choice, const T* a, std::uint64_t row_step, std::uint64_t col_step,
                  const T* x, std::uint64_t x_step, T* y, std::uint64_t y_step, std::uint64_t k,
                  std::uint64_t first, std::uint64_t last);

}  // namespace ferrowyn
