#pragma once
// Private to the GEMM library: the loops of the element-wise functions that each instruction set
// compiles, and the table of one path's kernels.

#include <cstdint>
#include <type_traits>

#include <ferrowyn/math.hpp>

namespace ferrowyn::math::detail {

// The kernels of each instruction set (defined in math_avx2.cpp and math_avx512.cpp, and the
// portable ones in math.cpp). Only use one on a CPU that has its instructions.
template <class T>
const Kernels<T>& avx2_kernels() noexcept;
template <class T>
const Kernels<T>& avx512_kernels() noexcept;

template <class Op, class = void>
struct HasModerate : std::false_type {};
template <class Op>
struct HasModerate<Op, std::void_t<decltype(Op::moderate(0.0))>> : std::true_type {};

/// A function with a `moderate` form takes two passes: the vectorised one over every element,
/// then the full function where the argument needs it (rare: |x| >= 2^26 for sin, cos, tan).
template <class Op, class T>
[[gnu::always_inline]] inline void unary_loop(const T* x, T* y, std::uint64_t n) {
    const Op f{};
    if constexpr (HasModerate<Op>::value) {
        for (std::uint64_t i = 0; i < n; ++i) y[i] = Op::moderate(x[i]);
        for (std::uint64_t i = 0; i < n; ++i)
            if (needs_wide_reduction(x[i])) y[i] = f(x[i]);
    } else {
        for (std::uint64_t i = 0; i < n; ++i) y[i] = f(x[i]);
    }
}

template <class Op, class T>
[[gnu::always_inline]] inline void predicate_loop(const T* x, bool* y, std::uint64_t n) {
    const Op f{};
    for (std::uint64_t i = 0; i < n; ++i) y[i] = f(x[i]);
}

template <class Op, class T>
[[gnu::always_inline]] inline void binary_loop(const T* a, const T* b, T* y, std::uint64_t n) {
    const Op f{};
    for (std::uint64_t i = 0; i < n; ++i) y[i] = f(a[i], b[i]);
}

/// The table of a path whose `Path::unary<Op, T>`, `predicate` and `binary` are its loops.
template <class T, class Path, class... Us, class... Ps, class... Bs>
Kernels<T> kernels_of(TypeList<Us...>, TypeList<Ps...>, TypeList<Bs...>) {
    return {{&Path::template unary<Us, T>...},
            {&Path::template predicate<Ps, T>...},
            {&Path::template binary<Bs, T>...}};
}

template <class T, class Path>
Kernels<T> kernels_of() {
    return kernels_of<T, Path>(UnaryFunctions{}, Predicates{}, BinaryFunctions{});
}

}  // namespace ferrowyn::math::detail
