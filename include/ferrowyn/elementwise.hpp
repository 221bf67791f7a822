#pragma once
// Broadcasting element-wise arithmetic, comparison and bitwise operations, the unary operations,
// and multiplication by a scalar.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <ferrowyn/array.hpp>
#include <ferrowyn/detail/strided_walk.hpp>
#include <ferrowyn/math/exp_log.hpp>
#include <ferrowyn/thread_pool.hpp>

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

/// a < b, a <= b, a > b, a >= b (false whenever either is NaN).
struct Less {
    template <class T>
    constexpr bool operator()(T a, T b) const noexcept {
        return a < b;
    }
};
struct LessEqual {
    template <class T>
    constexpr bool operator()(T a, T b) const noexcept {
        return a <= b;
    }
};
struct Greater {
    template <class T>
    constexpr bool operator()(T a, T b) const noexcept {
        return a > b;
    }
};
struct GreaterEqual {
    template <class T>
    constexpr bool operator()(T a, T b) const noexcept {
        return a >= b;
    }
};
/// Floor of a / b. Integers: an integer division by zero, and the most negative integer divided
/// by -1, give 0 (as `Divide` does). Floating values: NumPy's floor_divide, the quotient that
/// goes with `Remainder` (a / b when b is zero, signed zeros kept).
struct FloorDivide {
    template <class T>
    T operator()(T a, T b) const noexcept;
};
/// a - b * floor(a / b), with the sign of the divisor (Python's and NumPy's rule). Integers: 0
/// where `FloorDivide` gives 0 for a zero divisor or the most negative integer by -1. Floating
/// values: NumPy's remainder (fmod's NaN for a zero divisor).
struct Remainder {
    template <class T>
    T operator()(T a, T b) const noexcept;
};
/// a to the power b: integers by repeated squaring in T (wrapping), for exponents b >= 0 only
/// (callers check); floating values by math::pow, the same bits on every CPU.
struct Power {
    template <class T>
    T operator()(T a, T b) const noexcept;
};
/// a & b, a | b, a ^ b on integers and bool.
struct BitwiseAnd {
    template <class T>
    constexpr T operator()(T a, T b) const noexcept {
        return static_cast<T>(a & b);
    }
};
struct BitwiseOr {
    template <class T>
    constexpr T operator()(T a, T b) const noexcept {
        return static_cast<T>(a | b);
    }
};
struct BitwiseXor {
    template <class T>
    constexpr T operator()(T a, T b) const noexcept {
        return static_cast<T>(a ^ b);
    }
};
/// a << b on integers, NumPy's rule outside the width: a count b that is negative or at least
/// the width of T gives 0. Bits shifted out are dropped (the shift is done unsigned).
struct LeftShift {
    template <class T>
    constexpr T operator()(T a, T b) const noexcept;
};
/// a >> b on integers, arithmetic (the sign is kept); a count b that is negative or at least the
/// width of T gives -1 for negative a and 0 otherwise, as NumPy does.
struct RightShift {
    template <class T>
    constexpr T operator()(T a, T b) const noexcept;
};

/// Element-wise a == b (`equal` true) or a != b (`equal` false) of two broadcastable arrays of one
/// numeric element type; the result is a new row-major bool array of the broadcast shape.
/// \throws std::invalid_argument "broadcast: incompatible shapes".
template <class T>
Array<bool> compare(const Array<T>& left, const Array<T>& right, bool equal);

/// Operation codes of `elementwise`.
enum class ElementwiseOp : std::int32_t {
    Add = 0,
    Sub = 1,
    Mul = 2,
    Div = 3,
    Eq = 4,
    Ne = 5,
    Lt = 6,
    Le = 7,
    Gt = 8,
    Ge = 9,
    FloorDiv = 10,
    Mod = 11,
    Pow = 12,
    And = 13,
    Or = 14,
    Xor = 15,
    Shl = 16,
    Shr = 17,
};

/// Whether `op` gives a bool result whatever its operand type (the six comparisons).
constexpr bool is_comparison(ElementwiseOp op) noexcept;
/// Whether `op` is one of &, |, ^ (integers and bool).
constexpr bool is_bitwise(ElementwiseOp op) noexcept;
/// Whether `op` is << or >> (integers only).
constexpr bool is_shift(ElementwiseOp op) noexcept;

/// Dispatch of the Python operators: the comparisons give bool results, every other operation
/// results of type T. T is one of the four numeric types, or bool for &, | and ^.
/// \throws std::invalid_argument "bitwise operations need integer or bool operands" for &, |, ^,
///         << and >> on floating operands, "shift operations need integer operands" for << and
///         >> on bool, "bool operands support only &, | and ^" for other operations on bool, and
///         "Integers to negative integer powers are not allowed." for an integer power with a
///         negative exponent; otherwise as the routine it calls.
template <class T>
std::variant<Array<T>, Array<bool>> elementwise(ElementwiseOp op, const Array<T>& left,
                                                const Array<T>& right);

/// Element-wise bitwise not as a new row-major array: ~x for integers, logical not for bool.
template <class T>
Array<T> invert(const Array<T>& a);

/// Element-wise absolute value as a new row-major array. The most negative integer stays itself
/// (two's-complement wrap, as NumPy); -0.0 gives 0.0 and NaN stays NaN; bool is copied.
template <class T>
Array<T> absolute(const Array<T>& a);

/// Writes the elements of `src`, in row-major order and converted to T by `convert_element`,
/// into the storage of `dst` through its strides; `dst` keeps its storage, shape and layout.
/// \throws std::invalid_argument "assign: size mismatch" when the element counts differ.
template <class T, class U>
void assign_elements(Array<T>& dst, const Array<U>& src);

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

/// Whether `Op` is one of the six comparison functors.
template <class Op>
inline constexpr bool is_comparison_functor =
    std::is_same_v<Op, Equal> || std::is_same_v<Op, NotEqual> || std::is_same_v<Op, Less> ||
    std::is_same_v<Op, LessEqual> || std::is_same_v<Op, Greater> ||
    std::is_same_v<Op, GreaterEqual>;

#if defined(__GNUC__)
/// Sixteen bytes of T as one GCC/Clang vector. Comparing two gives a lane mask of same-width
/// integers (all ones or zero), which every target compiles to its own compare instructions
/// (SSE2 at the x86-64 baseline, where GCC does not vectorise a floating compare stored as bool).
template <class T>
struct Lanes {
    typedef T type __attribute__((vector_size(16)));
    static constexpr std::uint64_t width = 16 / sizeof(T);

    static type load(const T* p) noexcept {
        type v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    static type splat(T x) noexcept {
        type v;
        for (std::uint64_t k = 0; k < width; ++k) v[k] = x;
        return v;
    }
};

/// The lane mask of comparison `Op` on two vectors.
template <class Op, class V>
auto lane_mask(Op, V x, V y) noexcept {
    if constexpr (std::is_same_v<Op, Equal>) return x == y;
    if constexpr (std::is_same_v<Op, NotEqual>) return x != y;
    if constexpr (std::is_same_v<Op, Less>) return x < y;
    if constexpr (std::is_same_v<Op, LessEqual>) return x <= y;
    if constexpr (std::is_same_v<Op, Greater>) return x > y;
    if constexpr (std::is_same_v<Op, GreaterEqual>) return x >= y;
}

#if defined(__SSE2__)
/// The SSE2 lane mask of comparison `Op` on two vectors of doubles.
template <class Op>
__m128d sse2_mask(Op, __m128d x, __m128d y) noexcept {
    if constexpr (std::is_same_v<Op, Equal>) return _mm_cmpeq_pd(x, y);
    if constexpr (std::is_same_v<Op, NotEqual>) return _mm_cmpneq_pd(x, y);
    if constexpr (std::is_same_v<Op, Less>) return _mm_cmplt_pd(x, y);
    if constexpr (std::is_same_v<Op, LessEqual>) return _mm_cmple_pd(x, y);
    if constexpr (std::is_same_v<Op, Greater>) return _mm_cmpgt_pd(x, y);
    if constexpr (std::is_same_v<Op, GreaterEqual>) return _mm_cmpge_pd(x, y);
}

/// The SSE2 lane mask of comparison `Op` on two vectors of floats.
template <class Op>
__m128 sse2_mask(Op, __m128 x, __m128 y) noexcept {
    if constexpr (std::is_same_v<Op, Equal>) return _mm_cmpeq_ps(x, y);
    if constexpr (std::is_same_v<Op, NotEqual>) return _mm_cmpneq_ps(x, y);
    if constexpr (std::is_same_v<Op, Less>) return _mm_cmplt_ps(x, y);
    if constexpr (std::is_same_v<Op, LessEqual>) return _mm_cmple_ps(x, y);
    if constexpr (std::is_same_v<Op, Greater>) return _mm_cmpgt_ps(x, y);
    if constexpr (std::is_same_v<Op, GreaterEqual>) return _mm_cmpge_ps(x, y);
}

/// Masks of op on elements i to i + 3 as four 32-bit lanes: a float vector's own, or the low
/// halves of two double vectors' masks.
template <class T, class Op, class X, class Y>
__m128i sse2_quad(Op op, X x, Y y, std::uint64_t i) noexcept {
    if constexpr (std::is_same_v<T, double>) {
        const __m128 low = _mm_castpd_ps(sse2_mask(op, __m128d(x(i)), __m128d(y(i))));
        const __m128 high = _mm_castpd_ps(sse2_mask(op, __m128d(x(i + 2)), __m128d(y(i + 2))));
        return _mm_castps_si128(_mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0)));
    } else {
        return _mm_castps_si128(sse2_mask(op, __m128(x(i)), __m128(y(i))));
    }
}

/// Bytes 0 or 1 of op on elements i to i + 15: two signed packs narrow the masks, keeping
/// all ones and zero.
template <class T, class Op, class X, class Y>
__m128i sse2_bytes(Op op, X x, Y y, std::uint64_t i) noexcept {
    const __m128i low = _mm_packs_epi32(sse2_quad<T>(op, x, y, i), sse2_quad<T>(op, x, y, i + 4));
    const __m128i high =
        _mm_packs_epi32(sse2_quad<T>(op, x, y, i + 8), sse2_quad<T>(op, x, y, i + 12));
    return _mm_and_si128(_mm_packs_epi16(low, high), _mm_set1_epi8(1));
}
#endif

/// Elements per pass of `compare_lanes`: one pass's lane masks stay in L1.
inline constexpr std::uint64_t mask_block = 512;

/// out[i] = op(x(i), y(i)) as bytes 0 or 1 for i < n, where x(i) and y(i) give the vectors of
/// elements i, i + 1, ...: each pass compares a block into same-width lane masks, then narrows
/// them to bytes; the last elements short of a vector are compared one by one. On SSE2 targets
/// floats and doubles first go sixteen at a time through `sse2_bytes`.
template <class T, class Op, class X, class Y>
void compare_lanes(unsigned char* __restrict out, std::uint64_t n, Op op, X x, Y y, const T* a,
                   std::uint64_t sa, const T* b, std::uint64_t sb) {
    using Mask = std::conditional_t<sizeof(T) == 8, std::int64_t, std::int32_t>;
    constexpr std::uint64_t width = Lanes<T>::width;
    Mask masks[mask_block];
    std::uint64_t done = 0;
#if defined(__SSE2__)
    if constexpr (std::is_floating_point_v<T>) {
        for (; n - done >= 16; done += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done), sse2_bytes<T>(op, x, y, done));
    }
#endif
    while (n - done >= width) {
        const std::uint64_t len = std::min(mask_block, (n - done) / width * width);
        for (std::uint64_t j = 0; j < len; j += width) {
            const auto m = lane_mask(op, x(done + j), y(done + j));
            std::memcpy(masks + j, &m, sizeof m);
        }
        for (std::uint64_t j = 0; j < len; ++j)
            out[done + j] = static_cast<unsigned char>(masks[j] & 1);
        done += len;
    }
    for (; done < n; ++done) out[done] = op(a[done * sa], b[done * sb]);
}

/// `apply_line` for a comparison of unit- or zero-stride operands, through `compare_lanes`.
template <class T, class Op>
void compare_line(bool* out, const T* a, std::uint64_t sa, const T* b, std::uint64_t sb,
                  std::uint64_t n, Op op) {
    using L = Lanes<T>;
    auto* bytes = reinterpret_cast<unsigned char*>(out);
    const auto row_a = [a](std::uint64_t i) { return L::load(a + i); };
    const auto row_b = [b](std::uint64_t i) { return L::load(b + i); };
    if (sa == 1 && sb == 1) {
        compare_lanes(bytes, n, op, row_a, row_b, a, 1, b, 1);
    } else if (sa == 1) {
        const auto y = L::splat(*b);
        compare_lanes(
            bytes, n, op, row_a, [y](std::uint64_t) { return y; }, a, 1, b, 0);
    } else {
        const auto x = L::splat(*a);
        compare_lanes(
            bytes, n, op, [x](std::uint64_t) { return x; }, row_b, a, 0, b, 1);
    }
}
#endif

/// out[i] = op(a[i * sa], b[i * sb]) for i < n. The unit- and zero-stride cases are spelled out
/// so that the compiler vectorises them; comparisons of numbers take `compare_line` there.
template <class R, class T, class Op>
void apply_line(R* __restrict out, const T* a, std::uint64_t sa, const T* b, std::uint64_t sb,
                std::uint64_t n, Op op) {
#if defined(__GNUC__)
    if constexpr (is_comparison_functor<Op> && is_numeric<T>) {
        if ((sa == 1 || sb == 1) && sa <= 1 && sb <= 1)
            return compare_line(out, a, sa, b, sb, n, op);
    }
#endif
    // `load` reads a bool through its byte, so that any non-zero byte written through the
    // buffer export counts as true; other types read plainly.
    const auto at = [](const T* p) { return Array<T>::load(p); };
    if (sa == 1 && sb == 1) {
        for (std::uint64_t i = 0; i < n; ++i) out[i] = op(at(a + i), at(b + i));
    } else if (sa == 1 && sb == 0) {
        const T y = at(b);
        for (std::uint64_t i = 0; i < n; ++i) out[i] = op(at(a + i), y);
    } else if (sa == 0 && sb == 1) {
        const T x = at(a);
        for (std::uint64_t i = 0; i < n; ++i) out[i] = op(x, at(b + i));
    } else {
        for (std::uint64_t i = 0; i < n; ++i) out[i] = op(at(a + i * sa), at(b + i * sb));
    }
}

/// Operations whose every element is exact, so that where it is computed changes no bit: the
/// comparisons and &, |, ^.
template <class Op>
inline constexpr bool is_exact_functor =
    is_comparison_functor<Op> || std::is_same_v<Op, BitwiseAnd> || std::is_same_v<Op, BitwiseOr> ||
    std::is_same_v<Op, BitwiseXor>;

/// Fewest result elements per part of a split element-wise operation.
inline constexpr std::uint64_t split_part_elements = std::uint64_t{1} << 18;

/// Parts that `size` result elements of an exact operation, cut along an axis of `extent`
/// indices, are split into over the worker pool: four per worker, so that a worker the
/// scheduler starts late leaves its share to the others, as long as each gets at least
/// `split_part_elements`; never more than `extent`.
inline std::uint64_t split_parts(std::uint64_t size, std::uint64_t extent) {
    if (size < 2 * split_part_elements || num_threads() == 1) return 1;
    return std::min({4 * num_threads(), size / split_part_elements, extent});
}

/// Elements per part when n elements are cut into `parts`: whole cache lines of bool output.
constexpr std::uint64_t part_length(std::uint64_t n, std::uint64_t parts) noexcept {
    return ((n + parts - 1) / parts + 63) / 64 * 64;
}

/// Runs `part(p)` for p in [0, parts): on the calling thread alone for one part, else shared
/// with up to num_threads() - 1 workers of the pool (see `run_shared`); the first exception of a
/// part is rethrown once every part has run.
template <class Part>
void run_parts(std::uint64_t parts, Part part) {
    if (parts == 1) return part(std::uint64_t{0});
    std::exception_ptr failure;
    std::mutex guard;
    auto task = [&](std::uint64_t p, std::uint64_t) {
        try {
            part(p);
        } catch (...) {
            const std::lock_guard<std::mutex> lock(guard);
            if (!failure) failure = std::current_exception();
        }
    };
    run_shared(parts, std::min(parts, num_threads()) - 1, task);
    if (failure) std::rethrow_exception(failure);
}

/// `apply_line` over n elements; an exact operation is split into `split_parts` pieces.
template <class R, class T, class Op>
void apply_line_split(R* out, const T* a, std::uint64_t sa, const T* b, std::uint64_t sb,
                      std::uint64_t n, Op op) {
    const std::uint64_t parts = is_exact_functor<Op> ? split_parts(n, n) : 1;
    const std::uint64_t length = part_length(n, parts);
    run_parts(parts, [&](std::uint64_t p) {
        const std::uint64_t begin = std::min(p * length, n);
        apply_line(out + begin, a + begin * sa, sa, b + begin * sb, sb, std::min(length, n - begin),
                   op);
    });
}

/// The one broadcasting driver: a new row-major Array<R> whose element at every result index is
/// op(left element, right element).
///
/// Identical shapes of two dense row-major operands take one flat loop over storage. Otherwise
/// the result is walked in storage order by an odometer over the outer axes and one inner loop
/// over the innermost (merged) axis, each operand advancing by its stride (so any layout reads
/// right), or by 0 along stretched axes. Either way every element reads exactly the operand
/// elements that a per-element unravel of the result index reads. Large exact operations split
/// the flat loop, the single line, or the outermost axis between the worker pool's threads.
template <class R, class T, class Op>
Array<R> broadcast_apply(const Array<T>& left, const Array<T>& right, Op op) {
    if (left.shape == right.shape && left.is_dense(Layout::RowMajor) &&
        right.is_dense(Layout::RowMajor)) {
        Array<R> out = Array<R>::with_shape(left.shape);
        apply_line_split(out.data(), left.data(), 1, right.data(), 1, out.size, op);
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
    if (axes.empty()) {
        apply_line_split(out.data(), left.data(), left_step, right.data(), right_step, inner.extent,
                         op);
        return out;
    }
    // Part p takes indices [p * rows, ...) of the outermost axis, each `block` results long.
    const BroadcastAxis outer = axes.front();
    const std::uint64_t parts = is_exact_functor<Op> ? split_parts(out.size, outer.extent) : 1;
    const std::uint64_t rows = (outer.extent + parts - 1) / parts;
    const std::uint64_t block = out.size / outer.extent;
    R* const results = out.data();  // once: `data()` marks the storage written
    run_parts(parts, [&](std::uint64_t p) {
        const std::uint64_t first = std::min(p * rows, outer.extent);
        const std::uint64_t count = std::min(rows, outer.extent - first);
        if (count == 0) return;
        std::vector<BroadcastAxis> own = axes;
        own.front().extent = count;
        const auto at = static_cast<std::int64_t>(first);
        const T* a = left.data() + at * outer.steps[0];
        const T* b = right.data() + at * outer.steps[1];
        R* dst = results + first * block;
        for_each_line(own, [&](const std::array<std::int64_t, 2>& offsets) {
            apply_line(dst, a + offsets[0], left_step, b + offsets[1], right_step, inner.extent,
                       op);
            dst += inner.extent;
        });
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

namespace detail {

/// NumPy's floating divmod: the floored quotient and the remainder with the sign of the divisor.
/// The quotient is computed from a - fmod(a, b), which is very nearly a multiple of b, and
/// snapped to the nearest integral value; zero results take the sign they have in a / b (the
/// quotient) or of b (the remainder). A zero divisor gives a / b and fmod's NaN.
template <class T>
std::array<T, 2> floored_divmod(T a, T b) noexcept {
    T mod = std::fmod(a, b);
    if (b == T(0)) return {a / b, mod};
    T div = (a - mod) / b;
    if (mod != T(0)) {
        if ((b < T(0)) != (mod < T(0))) {
            mod += b;
            div -= T(1);
        }
    } else {
        mod = std::copysign(T(0), b);
    }
    T floor_div;
    if (div != T(0)) {
        floor_div = std::floor(div);
        if (div - floor_div > T(0.5)) floor_div += T(1);
    } else {
        floor_div = std::copysign(T(0), a / b);
    }
    return {floor_div, mod};
}

/// Whether an integer division a / b has no defined quotient in T: a zero divisor, or the most
/// negative value divided by -1, whose quotient overflows.
template <class T>
constexpr bool undefined_quotient(T a, T b) noexcept {
    return b == T(0) || (a == std::numeric_limits<T>::min() && b == T(-1));
}

/// Bits in T: shift counts at or above it fall outside the value.
template <class T>
constexpr T bit_width = static_cast<T>(sizeof(T) * 8);

}  // namespace detail

template <class T>
T FloorDivide::operator()(T a, T b) const noexcept {
    if constexpr (std::is_integral_v<T>) {
        if (detail::undefined_quotient(a, b)) return T(0);
        const auto q = static_cast<T>(a / b);
        return (a % b != 0 && (a < 0) != (b < 0)) ? static_cast<T>(q - 1) : q;
    } else {
        return detail::floored_divmod(a, b)[0];
    }
}

template <class T>
T Remainder::operator()(T a, T b) const noexcept {
    if constexpr (std::is_integral_v<T>) {
        if (detail::undefined_quotient(a, b)) return T(0);
        const auto r = static_cast<T>(a % b);
        return (r != 0 && (r < 0) != (b < 0)) ? static_cast<T>(r + b) : r;
    } else {
        return detail::floored_divmod(a, b)[1];
    }
}

template <class T>
T Power::operator()(T a, T b) const noexcept {
    if constexpr (std::is_integral_v<T>) {
        T result = 1;
        for (auto e = static_cast<detail::wrap_type<T>>(b); e != 0; e >>= 1) {
            if (e & 1) result = detail::wrapping_mul(result, a);
            a = detail::wrapping_mul(a, a);
        }
        return result;
    } else {
        return math::pow(a, b);
    }
}

template <class T>
constexpr T LeftShift::operator()(T a, T b) const noexcept {
    if (b < T(0) || b >= detail::bit_width<T>) return T(0);
    return static_cast<T>(static_cast<detail::wrap_type<T>>(a) << b);
}

template <class T>
constexpr T RightShift::operator()(T a, T b) const noexcept {
    if (b < T(0) || b >= detail::bit_width<T>) return a < T(0) ? T(-1) : T(0);
    return static_cast<T>(a >> b);
}

constexpr bool is_comparison(ElementwiseOp op) noexcept {
    return op == ElementwiseOp::Eq || op == ElementwiseOp::Ne || op == ElementwiseOp::Lt ||
           op == ElementwiseOp::Le || op == ElementwiseOp::Gt || op == ElementwiseOp::Ge;
}

constexpr bool is_bitwise(ElementwiseOp op) noexcept {
    return op == ElementwiseOp::And || op == ElementwiseOp::Or || op == ElementwiseOp::Xor;
}

constexpr bool is_shift(ElementwiseOp op) noexcept {
    return op == ElementwiseOp::Shl || op == ElementwiseOp::Shr;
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

namespace detail {

/// \throws std::invalid_argument when an integer exponent is negative.
template <class T>
void check_exponents(const Array<T>& exponents) {
    if constexpr (std::is_integral_v<T>) {
        bool negative = false;
        for_each_row_major_run(exponents.shape, exponents.strides,
                               [&](std::int64_t offset, std::int64_t step, std::uint64_t n) {
                                   const T* p = exponents.data() + offset;
                                   for (std::uint64_t i = 0; i < n; ++i)
                                       negative |= p[static_cast<std::int64_t>(i) * step] < T(0);
                               });
        if (negative)
            throw std::invalid_argument("Integers to negative integer powers are not allowed.");
    }
}

/// &, |, ^, << and >> for integer T; & | ^ for bool.
template <class T>
Array<T> bitwise(ElementwiseOp op, const Array<T>& left, const Array<T>& right) {
    if constexpr (std::is_floating_point_v<T>) {
        throw std::invalid_argument("bitwise operations need integer or bool operands");
    } else {
        switch (op) {
            case ElementwiseOp::And: return broadcast_apply<T>(left, right, BitwiseAnd{});
            case ElementwiseOp::Or: return broadcast_apply<T>(left, right, BitwiseOr{});
            case ElementwiseOp::Xor: return broadcast_apply<T>(left, right, BitwiseXor{});
            default: break;
        }
        if constexpr (std::is_same_v<T, bool>) {
            throw std::invalid_argument("shift operations need integer operands");
        } else {
            if (op == ElementwiseOp::Shl) return broadcast_apply<T>(left, right, LeftShift{});
            return broadcast_apply<T>(left, right, RightShift{});
        }
    }
}

/// Every element of `a` mapped by `f` into a new row-major array of the same shape.
template <class R, class T, class F>
Array<R> map_elements(const Array<T>& a, F f) {
    Array<R> out = Array<R>::with_shape(a.shape);
    map_row_major(a.data(), a.shape, a.strides, out.data(),
                  [&f](const T* p) { return f(Array<T>::load(p)); });
    return out;
}

}  // namespace detail

template <class T>
std::variant<Array<T>, Array<bool>> elementwise(ElementwiseOp op, const Array<T>& left,
                                                const Array<T>& right) {
    using Result = std::variant<Array<T>, Array<bool>>;
    // In place by index: for bool the two alternatives are one type.
    if (is_bitwise(op) || is_shift(op))
        return Result(std::in_place_index<0>, detail::bitwise(op, left, right));
    if constexpr (std::is_same_v<T, bool>) {
        throw std::invalid_argument("bool operands support only &, | and ^");
    } else {
        switch (op) {
            case ElementwiseOp::Add: return left.add(right);
            case ElementwiseOp::Sub: return left.subtract(right);
            case ElementwiseOp::Mul: return left.multiply(right);
            case ElementwiseOp::Div: return left.divide(right);
            case ElementwiseOp::Eq: return compare(left, right, true);
            case ElementwiseOp::Ne: return compare(left, right, false);
            case ElementwiseOp::Lt: return detail::broadcast_apply<bool>(left, right, Less{});
            case ElementwiseOp::Le: return detail::broadcast_apply<bool>(left, right, LessEqual{});
            case ElementwiseOp::Gt: return detail::broadcast_apply<bool>(left, right, Greater{});
            case ElementwiseOp::Ge:
                return detail::broadcast_apply<bool>(left, right, GreaterEqual{});
            case ElementwiseOp::FloorDiv:
                return detail::broadcast_apply<T>(left, right, FloorDivide{});
            case ElementwiseOp::Mod: return detail::broadcast_apply<T>(left, right, Remainder{});
            case ElementwiseOp::Pow:
                broadcast_shape(left.shape, right.shape);  // a shape error comes first
                detail::check_exponents(right);
                return detail::broadcast_apply<T>(left, right, Power{});
            case ElementwiseOp::And:
            case ElementwiseOp::Or:
            case ElementwiseOp::Xor:
            case ElementwiseOp::Shl:
            case ElementwiseOp::Shr: break;
        }
        throw std::logic_error("unreachable");
    }
}

template <class T>
Array<T> invert(const Array<T>& a) {
    static_assert(!std::is_floating_point_v<T>, "invert needs an integer or bool element type");
    const auto flip = [](T x) {
        if constexpr (std::is_same_v<T, bool>)
            return !x;
        else
            return static_cast<T>(~x);
    };
    if (!a.is_dense(Layout::RowMajor)) return detail::map_elements<T>(a, flip);
    // Dense operands split between the worker pool's threads as &, | and ^ do.
    Array<T> out = Array<T>::with_shape(a.shape);
    const std::uint64_t n = a.size, parts = detail::split_parts(n, n);
    const std::uint64_t length = detail::part_length(n, parts);
    T* const results = out.data();  // once: `data()` marks the storage written
    detail::run_parts(parts, [&](std::uint64_t p) {
        const std::uint64_t begin = std::min(p * length, n), end = std::min(begin + length, n);
        const T* __restrict from = a.data();
        T* __restrict to = results;
        for (std::uint64_t i = begin; i < end; ++i) to[i] = flip(Array<T>::load(from + i));
    });
    return out;
}

template <class T>
Array<T> absolute(const Array<T>& a) {
    return detail::map_elements<T>(a, [](T x) {
        if constexpr (std::is_floating_point_v<T>)
            return std::fabs(x);
        else if constexpr (std::is_same_v<T, bool>)
            return x;
        else
            return x < T(0) ? detail::wrapping_sub(T(0), x) : x;
    });
}

template <class T, class U>
void assign_elements(Array<T>& dst, const Array<U>& src) {
    if (dst.size != src.size) throw std::invalid_argument("assign: size mismatch");
    std::optional<Array<U>> gathered;
    if (!src.is_dense(Layout::RowMajor)) gathered = src.template astype<U>();
    const U* from = gathered ? gathered->data() : src.data();
    detail::for_each_row_major_run(dst.shape, dst.strides,
                                   [&](std::int64_t offset, std::int64_t step, std::uint64_t n) {
                                       T* to = dst.data() + offset;
                                       for (std::uint64_t i = 0; i < n; ++i)
                                           to[static_cast<std::int64_t>(i) * step] =
                                               convert_element<T>(Array<U>::load(from + i));
                                       from += n;
                                   });
}

}  // namespace ferrowyn
