// The AVX2 block product of the GEMM. Only the entry function carries the instruction set, so
// nothing else compiled here can leak AVX2 code into callers on other CPUs.

#include <cstdint>

#include "gemm_tiles.hpp"

namespace ferrowyn::detail {

#if defined(__x86_64__) || defined(_M_X64)

namespace {

/// 6 rows of 2 vectors: 12 of the 16 vector registers accumulate, 2 hold B, the rest the
/// broadcast A value and the product.
constexpr std::uint64_t avx2_rows = 6;
constexpr std::uint64_t avx2_vectors = 2;
constexpr std::uint64_t avx2_bytes = 32;

template <class T>
__attribute__((target("avx2"))) void avx2_block(const T* a_packed, const T* b_packed, T* c,
                                                std::uint64_t ldc, std::uint64_t mc,
                                                std::uint64_t nc, std::uint64_t kc, bool last) {
    block_product<T, avx2_rows, avx2_vectors, avx2_bytes>(a_packed, b_packed, c, ldc, mc, nc, kc,
                                                          last);
}

template <class T>
__attribute__((target("avx2"))) void avx2_pack_a(const T* a, std::uint64_t rs, std::uint64_t cs,
                                                 T sign, std::uint64_t rows, std::uint64_t kc,
                                                 T* out) {
    pack_a_panels<T, avx2_rows>(a, rs, cs, sign, rows, kc, out);
}

}  // namespace

template <class T>
GemmKernel<T> avx2_kernel() noexcept {
    return make_kernel<T, avx2_rows, avx2_vectors, avx2_bytes>(&avx2_block<T>, &avx2_pack_a<T>);
}

template GemmKernel<float> avx2_kernel<float>() noexcept;
template GemmKernel<double> avx2_kernel<double>() noexcept;

#endif

}  // namespace ferrowyn::detail
