// The kernels of the element-wise functions: the path chosen once, and the portable loops.

#include <ferrowyn/math.hpp>

#include <algorithm>
#include <cstdint>

#include "math_kernels.hpp"

namespace ferrowyn::math {

namespace detail {
namespace {

/// The loops as the target's baseline compiles them (SSE2 on x86-64); also the scalar path,
/// which runs the same scalar code.
struct Portable {
    template <class Op, class T>
    static void unary(const T* x, T* y, std::uint64_t n) {
        unary_loop<Op>(x, y, n);
    }
    template <class Op, class T>
    static void predicate(const T* x, bool* y, std::uint64_t n) {
        predicate_loop<Op>(x, y, n);
    }
    template <class Op, class T>
    static void binary(const T* a, const T* b, T* y, std::uint64_t n) {
        binary_loop<Op>(a, b, y, n);
    }
};

template <class T>
const Kernels<T>& portable_kernels() noexcept {
    static const Kernels<T> table = kernels_of<T, Portable>();
    return table;
}

/// Kernels for a choice, its level lowered to what this CPU runs.
template <class T>
const Kernels<T>& kernels_for(GemmChoice choice) {
    if (choice.backend == GemmBackend::Scalar) return portable_kernels<T>();
#if defined(__x86_64__) || defined(_M_X64)
    const SimdLevel usable = std::min(choice.level, automatic_simd_level(cpu_features()));
    if (usable == SimdLevel::Avx512) return avx512_kernels<T>();
    if (usable == SimdLevel::Avx2) return avx2_kernels<T>();
#endif
    return portable_kernels<T>();
}

}  // namespace
}  // namespace detail

template <class T>
const Kernels<T>& kernels() {
    static const Kernels<T>& chosen = detail::kernels_for<T>(select_gemm_backend());
    return chosen;
}

template <class T>
const Kernels<T>& kernels_on(GemmChoice choice) {
    return detail::kernels_for<T>(choice);
}

template const Kernels<float>& kernels<float>();
template const Kernels<double>& kernels<double>();
template const Kernels<float>& kernels_on<float>(GemmChoice);
template const Kernels<double>& kernels_on<double>(GemmChoice);

}  // namespace ferrowyn::math
