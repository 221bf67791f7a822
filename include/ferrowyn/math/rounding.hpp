#pragma once
// Square root, rounding to integral values, sign and classification of f32 and f64, without the
// C library: bit operations and the IEEE square root only, straight-line so that loops over them
// vectorise.

#include <cstdint>

#include <ferrowyn/math/bits.hpp>

namespace ferrowyn::math {

namespace detail {

/// Bit facts of a floating type: its unsigned word, sign and magnitude masks, and 2^p where p is
/// the number of fraction bits (every float at least that large is an integer).
template <class T>
struct FloatBits;
template <>
struct FloatBits<double> {
    using Word = std::uint64_t;
    static constexpr Word sign = Word{1} << 63;
    static constexpr Word exponent = Word{0x7ff} << 52;
    static constexpr double integral_from = 4503599627370496.0;  // 2^52
};
template <>
struct FloatBits<float> {
    using Word = std::uint32_t;
    static constexpr Word sign = Word{1} << 31;
    static constexpr Word exponent = Word{0xff} << 23;
    static constexpr float integral_from = 8388608.0f;  // 2^23
};

template <class T>
using word_of = typename FloatBits<T>::Word;

inline double from_bits(std::uint64_t u) noexcept { return double_of(u); }
inline float from_bits(std::uint32_t u) noexcept { return float_of(u); }

/// |x| with the sign bit cleared (NaN payloads kept).
template <class T>
T magnitude_of(T x) noexcept {
    return from_bits(static_cast<word_of<T>>(bits_of(x) & ~FloatBits<T>::sign));
}

/// The magnitude of `m` with the sign bit of `s`.
template <class T>
T signed_like(T m, T s) noexcept {
    const word_of<T> sign = FloatBits<T>::sign;
    return from_bits(static_cast<word_of<T>>((bits_of(m) & ~sign) | (bits_of(s) & sign)));
}

/// `c ? p : q` as a bit mask: both values are computed whatever c, so the compiler needs no
/// branch (it never moves a floating operation, which might trap, behind one) and vectorises.
template <class T>
T choose(bool c, T p, T q) noexcept {
    const word_of<T> mask = static_cast<word_of<T>>(-static_cast<word_of<T>>(c));
    return from_bits(static_cast<word_of<T>>((bits_of(p) & mask) | (bits_of(q) & ~mask)));
}

/// x rounded to the nearest integer, ties to even, in the default rounding mode: below 2^p,
/// adding and removing 2^p leaves no fraction bits; from 2^p on (and for inf and NaN) x already
/// is its value. The sign is put back, so that -0.3 gives -0.
template <class T>
T nearest_even(T x) noexcept {
    const T a = magnitude_of(x);
    const T big = FloatBits<T>::integral_from;
    const T r = (a + big) - big;
    return choose(a < big, signed_like(r, x), x);
}

}  // namespace detail

/// The IEEE square root, correctly rounded; sqrt(-0) = -0, NaN for x < 0. The kernels are built
/// without errno handling, so this is the single instruction there.
inline double sqrt(double x) noexcept { return __builtin_sqrt(x); }
inline float sqrt(float x) noexcept { return __builtin_sqrtf(x); }

/// x rounded to the nearest integer, halfway cases to even; -0, inf and NaN unchanged.
inline double round(double x) noexcept { return detail::nearest_even(x); }
inline float round(float x) noexcept { return detail::nearest_even(x); }

namespace detail {

/// The largest integer not above x: the nearest one, less one when that is above x.
template <class T>
T floor_of(T x) noexcept {
    const T r = nearest_even(x);
    return r - choose(r > x, T(1), T(0));
}

/// The smallest integer not below x; -0.7 gives -0 (the sign of a zero result is x's).
template <class T>
T ceil_of(T x) noexcept {
    const T r = nearest_even(x);
    return signed_like(r + choose(r < x, T(1), T(0)), x);
}

/// x with its fraction dropped: the floor of |x| with x's sign.
template <class T>
T trunc_of(T x) noexcept {
    return signed_like(floor_of(magnitude_of(x)), x);
}

/// -1, 0 or +1 as NumPy gives them: sign(-0) = 0, sign(NaN) = NaN.
template <class T>
T sign_of(T x) noexcept {
    return x > T(0) ? T(1) : x < T(0) ? T(-1) : x == T(0) ? T(0) : x;
}

/// The magnitude's bits against the exponent mask: all ones is inf, or NaN with a fraction.
template <class T>
word_of<T> magnitude_bits(T x) noexcept {
    return static_cast<word_of<T>>(bits_of(x) & ~FloatBits<T>::sign);
}

}  // namespace detail

/// The largest integer not above x; -0, inf and NaN unchanged.
inline double floor(double x) noexcept { return detail::floor_of(x); }
inline float floor(float x) noexcept { return detail::floor_of(x); }

/// The smallest integer not below x; -0, inf and NaN unchanged.
inline double ceil(double x) noexcept { return detail::ceil_of(x); }
inline float ceil(float x) noexcept { return detail::ceil_of(x); }

/// x rounded towards zero; -0, inf and NaN unchanged.
inline double trunc(double x) noexcept { return detail::trunc_of(x); }
inline float trunc(float x) noexcept { return detail::trunc_of(x); }

/// -1, 0 or +1; sign(-0) = 0 and sign(NaN) = NaN, as in NumPy.
inline double sign(double x) noexcept { return detail::sign_of(x); }
inline float sign(float x) noexcept { return detail::sign_of(x); }

inline bool isnan(double x) noexcept {
    return detail::magnitude_bits(x) > detail::FloatBits<double>::exponent;
}
inline bool isnan(float x) noexcept {
    return detail::magnitude_bits(x) > detail::FloatBits<float>::exponent;
}
inline bool isinf(double x) noexcept {
    return detail::magnitude_bits(x) == detail::FloatBits<double>::exponent;
}
inline bool isinf(float x) noexcept {
    return detail::magnitude_bits(x) == detail::FloatBits<float>::exponent;
}
inline bool isfinite(double x) noexcept {
    return detail::magnitude_bits(x) < detail::FloatBits<double>::exponent;
}
inline bool isfinite(float x) noexcept {
    return detail::magnitude_bits(x) < detail::FloatBits<float>::exponent;
}

}  // namespace ferrowyn::math
