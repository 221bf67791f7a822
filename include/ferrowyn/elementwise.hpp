#pragma once
// Broadcasting element-wise arithmetic and comparison, and multiplication by a scalar.

#include <array>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <variant>
#include <vector>

#include <ferrowyn/array.hpp>
#include <ferrowyn/detail/strided_walk.hpp>

namespace ferrowyn {

// ------------------------------------------------------------------------------------------------
// Declarations
// ------------------------------------------------------------------------------------------------

/// Shape of the broadcast of `a` with `b`: the shapes are aligned at their last axis, a missing
/// axis counts as extent 1, and an extent of 1 stretches to the other extent (0 included).
/// \throws std::invalid_argument "broadcast: incompatible shapes" when two aligned extents differ
///         and neither is 1.
inline Shape broadcast_shape(const Shape& a, const Shape& b);

/// a + b in T: integers wrap (two's complement), bool is logical or.
struct Add {
    template <class T>
    constexpr T operator()(T a, T b) const noexcept;
};
/// a - b in T: integers wrap.
struct Subtract {
    template <class T>
    constexpr T operator()(T a, T b) const noexcept;
};
/// a * b in T: integers wrap.
struct Multiply {
    template <class T>
    constexpr T operator()(T a, T b) const noexcept;
};
/// a / b in T: integers truncate toward zero; an integer division by zero, and the most negative
/// integer divided by -1, give 0 instead of trapping.
struct Divide {
    template <class T>
    constexpr T operator()(T a, T b) const noexcept;
};
/// a == b (false for NaN).
struct Equal {
    template <class T>
    constexpr bool operator()(T a, T b) const noexcept {
        return a == b;
    }
};
/// a != b (true for NaN).
struct NotEqual {
    template <class T>
    constexpr bool operator()(T a, T b) const noexcept {
        return a != b;
    }
};

/// Element-wise a == b (`equal` true) or a != b (`equal` false) of two broadcastable arrays of one
/// numeric element type; the result is a new row-major bool array of the broadcast shape.
/// \throws std::invalid_argument "broadcast: incompatible shapes".
template <class T>
Array<bool> compare(const Array<T>& left, const Array<T>& right, bool equal);

/// Operation codes of `elementwise`.
enum class ElementwiseOp : std::int32_t { Add = 0, Sub = 1, Mul = 2, Div = 3, Eq = 4, Ne = 5 };

/// Dispatch of the Python operators: add, subtract, multiply and divide give results of type T,
/// equal and not equal bool results. T is one of the four numeric types.
/// \throws std::logic_error "unreachable" for a value outside the enumeration; otherwise as the
///         routine it calls.
template <class T>
std::variant<Array<T>, Array<bool>> elementwise(ElementwiseOp op, const Array<T>& left,
                                                const Array<T>& right);

// ------------------------------------------------------------------------------------------------
// Implementation
// ------------------------------------------------------------------------------------------------

namespace detail {

[[noreturn]] inline void throw_incompatible_shapes() {
    throw std::invalid_argument("broadcast: incompatible shapes");
}

/// One broadcast axis after merging: its extent and the step of the left and right operand
/// along it (0 on stretched and missing axes).
using BroadcastAxis = WalkAxis<2>;

/// Step of operand `x` along each of the `n` result axes: its own stride, or 0 where it lacks the
/// axis or has extent 1 (so every index reads position 0 there, as xtensor's adapt_strides does).
template <class T>
std::vector<std::uint64_t> broadcast_strides(const Array<T>& x, std::uint64_t n) {
    std::vector<std::uint64_t> steps(n, 0);
    const std::uint64_t missing = n - x.ndim;
    for (std::uint64_t k = 0; k < x.ndim; ++k)
        if (x.shape[k] != 1) steps[missing + k] = x.strides[k];
    return steps;
}

/// out[i] = op(a[i * sa], b[i * sb]) for i < n. The unit- and zero-stride cases are spelled out
/// so that the compiler vectorises them.
template <class R, class T, class Op>
void apply_line(R* __restrict out, const T* a, std::uint64_t sa, const T* b, std::uint64_t sb,
                std::uint64_t n, Op op) {
    if (sa == 1 && sb == 1) {
        for (std::uint64_t i = 0; i < n; ++i) out[i] = op(a[i], b[i]);
    } else if (sa == 1 && sb == 0) {
        const T y = *b;
        for (std::uint64_t i = 0; i < n; ++i) out[i] = op(a[i], y);
    } else if (sa == 0 && sb == 1) {
        const T x = *a;
        for (std::uint64_t i = 0; i < n; ++i) out[i] = op(x, b[i]);
    } else {
        for (std::uint64_t i = 0; i < n; ++i) out[i] = op(a[i * sa], b[i * sb]);
    }
}

/// The one broadcasting driver: a new row-major Array<R> whose element at every result index is
/// op(left element, right element).
///
/// Identical shapes of two dense row-major operands take one flat loop over storage. Otherwise
/// the result is walked in storage order by an odometer over the outer axes and one inner loop
/// over the innermost (merged) axis, each operand advancing by its stride (so any layout reads
/// right), or by 0 along stretched axes. Either way every element reads exactly the operand
/// elements that a per-element unravel of the result index reads.
template <class R, class T, class Op>
Array<R> broadcast_apply(const Array<T>& left, const Array<T>& right, Op op) {
    static_assert(is_numeric<T>, "element-wise operations need a numeric element type");
    if (left.shape == right.shape && left.is_dense(Layout::RowMajor) &&
        right.is_dense(Layout::RowMajor)) {
        Array<R> out = Array<R>::with_shape(left.shape);
        apply_line(out.data(), left.data(), 1, right.data(), 1, out.size, op);
        return out;
    }

    Array<R> out = Array<R>::with_shape(broadcast_shape(left.shape, right.shape));
    if (out.size == 0) return out;
    std::vector<BroadcastAxis> axes = merge_axes<2>(
        out.shape, {broadcast_strides(left, out.ndim), broadcast_strides(right, out.ndim)});
    const BroadcastAxis inner = axes.back();
    axes.pop_back();
    const auto left_step = static_cast<std::uint64_t>(inner.steps[0]);
    const auto right_step = static_cast<std::uint64_t>(inner.steps[1]);
    R* dst = out.data();
    for_each_line(axes, [&](const std::array<std::int64_t, 2>& offsets) {
        apply_line(dst, left.data() + offsets[0], left_step, right.data() + offsets[1], right_step,
                   inner.extent, op);
        dst += inner.extent;
    });
    return out;
}

}  // namespace detail

inline Shape broadcast_shape(const Shape& a, const Shape& b) {
    const std::uint64_t na = a.size(), nb = b.size();
    const std::uint64_t n = na > nb ? na : nb;
    Shape out(n);
    for (std::uint64_t j = n; j-- > 0;) {
        const std::uint64_t back = n - 1 - j;  // position counted from the last axis
        const std::uint64_t x = back < na ? a[na - 1 - back] : 1;
        const std::uint64_t y = back < nb ? b[nb - 1 - back] : 1;
        if (x != y && x != 1 && y != 1) detail::throw_incompatible_shapes();
        out[j] = x == 1 ? y : x;
    }
    return out;
}

template <class T>
constexpr T Add::operator()(T a, T b) const noexcept {
    if constexpr (std::is_same_v<T, bool>) {
        return a || b;
    } else {
        return detail::wrapping_add(a, b);
    }
}

template <class T>
constexpr T Subtract::operator()(T a, T b) const noexcept {
    return detail::wrapping_sub(a, b);
}

template <class T>
constexpr T Multiply::operator()(T a, T b) const noexcept {
    return detail::wrapping_mul(a, b);
}

template <class T>
constexpr T Divide::operator()(T a, T b) const noexcept {
    if constexpr (std::is_integral_v<T>) {
        if (b == T(0) || (a == std::numeric_limits<T>::min() && b == T(-1))) return T(0);
        return static_cast<T>(a / b);
    } else {
        return a / b;
    }
}

/// Element-wise sum with broadcasting; see `broadcast_shape` for the shape rule.
/// \throws std::invalid_argument "broadcast: incompatible shapes".
template <class T>
Array<T> Array<T>::add(const Array& rhs) const {
    static_assert(is_numeric<T>, "add needs a numeric element type");
    return detail::broadcast_apply<T>(*this, rhs, Add{});
}

/// Element-wise *this - rhs with broadcasting.
/// \throws std::invalid_argument "broadcast: incompatible shapes".
template <class T>
Array<T> Array<T>::subtract(const Array& rhs) const {
    static_assert(is_numeric<T>, "subtract needs a numeric element type");
    return detail::broadcast_apply<T>(*this, rhs, Subtract{});
}

/// Element-wise product with broadcasting.
/// \throws std::invalid_argument "broadcast: incompatible shapes".
template <class T>
Array<T> Array<T>::multiply(const Array& rhs) const {
    static_assert(is_numeric<T>, "multiply needs a numeric element type");
    return detail::broadcast_apply<T>(*this, rhs, Multiply{});
}

/// Element-wise *this / rhs with broadcasting (integer division by zero gives 0).
/// \throws std::invalid_argument "broadcast: incompatible shapes".
template <class T>
Array<T> Array<T>::divide(const Array& rhs) const {
    static_assert(is_numeric<T>, "divide needs a numeric element type");
    return detail::broadcast_apply<T>(*this, rhs, Divide{});
}

/// New row-major array of the same shape holding s * x for every element x (integers wrap),
/// read through the strides whatever the layout.
template <class T>
Array<T> Array<T>::scale(T s) const {
    static_assert(is_numeric<T>, "scale needs a numeric element type");
    Array out = with_shape(shape);
    detail::map_row_major(data(), shape, strides, out.data(),
                          [s](const T* x) { return Multiply{}(s, *x); });
    return out;
}

template <class T>
Array<bool> compare(const Array<T>& left, const Array<T>& right, bool equal) {
    static_assert(is_numeric<T>, "compare needs a numeric element type");
    if (equal) return detail::broadcast_apply<bool>(left, right, Equal{});
    return detail::broadcast_apply<bool>(left, right, NotEqual{});
}

template <class T>
std::variant<Array<T>, Array<bool>> elementwise(ElementwiseOp op, const Array<T>& left,
                                                const Array<T>& right) {
    static_assert(is_numeric<T>, "elementwise needs a numeric element type");
    switch (op) {
        case ElementwiseOp::Add: return left.add(right);
        case ElementwiseOp::Sub: return left.subtract(right);
        case ElementwiseOp::Mul: return left.multiply(right);
        case ElementwiseOp::Div: return left.divide(right);
        case ElementwiseOp::Eq: return compare(left, right, true);
        case ElementwiseOp::Ne: return compare(left, right, false);
    }
    throw std::logic_error("unreachable");
}

}  // namespace ferrowyn
