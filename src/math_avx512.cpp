// The AVX-512 kernels of the element-wise functions. Only the loops carry the instruction set, so
// nothing else compiled here can leak AVX-512 code into callers on other CPUs.

#include <cstdint>

#include "math_kernels.hpp"

namespace ferrowyn::math::detail {

#if defined(__x86_64__) || defined(_M_X64)

namespace {

struct Avx512 {
    template <class Op, class T>
    __attribute__((target("avx512f,avx512dq,avx512vl"))) static void unary(const T* x, T* y,
                                                                           std::uint64_t n) {
        unary_loop<Op>(x, y, n);
    }
    template <class Op, class T>
    __attribute__((target("avx512f,avx512dq,avx512vl"))) static void predicate(const T* x, bool* y,
                                                                               std::uint64_t n) {
        predicate_loop<Op>(x, y, n);
    }
    template <class Op, class T>
    __attribute__((target("avx512f,avx512dq,avx512vl"))) static void binary(const T* a, const T* b,
                                                                            T* y, std::uint64_t n) {
        binary_loop<Op>(a, b, y, n);
    }
};

}  // namespace

template <class T>
const Kernels<T>& avx512_kernels() noexcept {
    static const Kernels<T> table = kernels_of<T, Avx512>();
    return table;
}

template const Kernels<float>& avx512_kernels<float>() noexcept;
template const Kernels<double>& avx512_kernels<double>() noexcept;

#endif

}  // namespace ferrowyn::math::detail
