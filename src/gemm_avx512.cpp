// The AVX-512 block product of the GEMM. Only the entry function carries the instruction set, so
// nothing else compiled here can leak AVX-512 code into callers on other CPUs.

#include <cstdint>

#include "gemm_tiles.hpp"

namespace ferrowyn::detail {

#if defined(__x86_64__) || defined(_M_X64)

namespace {

/// 8 rows of 2 vectors: 16 independent sums cover the latency of two add pipes, 2 vector loads
/// and 8 broadcasts feed 16 multiplies, and the tile divides the power-of-two sizes common in
/// batches (a 6-row tile measured the same on large products and slower on 64 x 64 blocks).
constexpr std::uint64_t avx512_rows = 8;
constexpr std::uint64_t avx512_vectors = 2;
constexpr std::uint64_t avx512_bytes = 64;

template <class T>
__attribute__((target("avx512f,avx512dq,avx512vl"))) void avx512_block(
    const T* a_packed, const T* b_packed, T* c, std::uint64_t ldc, std::uint64_t mc,
    std::uint64_t nc, std::uint64_t kc, bool last) {
    block_product<T, avx512_rows, avx512_vectors, avx512_bytes>(a_packed, b_packed, c, ldc, mc, nc,
                                                                kc, last);
}

template <class T>
__attribute__((target("avx512f,avx512dq,avx512vl"))) void avx512_pack_a(
    const T* a, std::uint64_t rs, std::uint64_t cs, T sign, std::uint64_t rows, std::uint64_t kc,
    T* out) {
    pack_a_panels<T, avx512_rows>(a, rs, cs, sign, rows, kc, out);
}

}  // namespace

template <class T>
GemmKernel<T> avx512_kernel() noexcept {
    return make_kernel<T, avx512_rows, avx512_vectors, avx512_bytes>(&avx512_block<T>,
                                                                     &avx512_pack_a<T>);
}

template GemmKernel<float> avx512_kernel<float>() noexcept;
template GemmKernel<double> avx512_kernel<double>() noexcept;

#endif

}  // namespace ferrowyn::detail
