// The AVX2 matrix-vector body. Only the entry function carries the instruction set, so nothing
// else compiled here can leak AVX2 code into callers on other CPUs.

#include <cstdint>

#include "matvec_panels.hpp"

namespace ferrowyn::detail {

#if defined(__x86_64__) || defined(_M_X64)

namespace {

template <class T>
__attribute__((target("avx2"))) void avx2_rows(const T* a, std::uint64_t rs, std::uint64_t cs,
                                               const T* x, std::uint64_t xs, T* y, std::uint64_t ys,
                                               std::uint64_t k, std::uint64_t first,
                                               std::uint64_t last) {
    matvec_vectors<T, 32>(a, rs, cs, x, xs, y, ys, k, first, last);
}

}  // namespace

template <class T>
MatvecRows<T> avx2_matvec() noexcept {
    return &avx2_rows<T>;
}

template MatvecRows<float> avx2_matvec<float>() noexcept;
template MatvecRows<double> avx2_matvec<double>() noexcept;

#endif

}  // namespace ferrowyn::detail
