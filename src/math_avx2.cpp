// The AVX2 kernels of the element-wise functions. Only the loops carry the instruction set, so
// nothing else compiled here can leak AVX2 code into callers on other CPUs.

#include <cstdint>

#include "math_kernels.hpp"

namespace ferrowyn::math::detail {

#if defined(__x86_64__) || defined(_M_X64)

namespace {

struct Avx2 {
    template <class Op, class T>
    __attribute__((target("avx2"))) static void unary(const T* x, T* y, std::uint64_t n) {
        unary_loop<Op>(x, y, n);
    }
    template <class Op, class T>
    __attribute__((target("avx2"))) static void predicate(const T* x, bool* y, std::uint64_t n) {
        predicate_loop<Op>(x, y, n);
    }
    template <class Op, class T>
    __attribute__((target("avx2"))) static void binary(const T* a, const T* b, T* y,
                                                       std::uint64_t n) {
        binary_loop<Op>(a, b, y, n);
    }
};

}  // namespace

template <class T>
const Kernels<T>& avx2_kernels() noexcept {
    static const Kernels<T> table = kernels_of<T, Avx2>();
    return table;
}

template const Kernels<float>& avx2_kernels<float>() noexcept;
template const Kernels<double>& avx2_kernels<double>() noexcept;

#endif

}  // namespace ferrowyn::math::detail
