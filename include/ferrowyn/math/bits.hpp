#pragma once
// Building blocks of the element-wise functions: bit views of the floating types, exact sums and
// products of two doubles without a fused multiply-add, and scaling by a power of two. Plain
// IEEE operations only, so every CPU and vector width gives the same bits.

#include <cstdint>
#include <cstring>

namespace ferrowyn::math::detail {

/// The bits of `from` read as a `To` of the same size.
template <class To, class From>
inline To bit_cast(From from) noexcept {
    static_assert(sizeof(To) == sizeof(From));
    To to;
    std::memcpy(&to, &from, sizeof to);
    return to;
}

inline std::uint64_t bits_of(double x) noexcept { return bit_cast<std::uint64_t>(x); }
inline double double_of(std::uint64_t u) noexcept { return bit_cast<double>(u); }
inline std::uint32_t bits_of(float x) noexcept { return bit_cast<std::uint32_t>(x); }
inline float float_of(std::uint32_t u) noexcept { return bit_cast<float>(u); }

/// c ? a : b by bit masks: both sides are computed and no branch keeps a loop from vectorising.
inline double select(bool c, double a, double b) noexcept {
    const std::uint64_t mask = 0 - static_cast<std::uint64_t>(c);
    return double_of((bits_of(a) & mask) | (bits_of(b) & ~mask));
}

inline constexpr std::uint64_t sign_bit = 0x8000000000000000;

/// |x|, by the sign bit.
inline double abs(double x) noexcept { return double_of(bits_of(x) & ~sign_bit); }

/// |magnitude| with the sign of x.
inline double with_sign_of(double magnitude, double x) noexcept {
    return double_of(bits_of(magnitude) | (bits_of(x) & sign_bit));
}

/// 1/sqrt(w) for normal w > 0 up to 2^1000 by Newton steps from a bit-level first guess (within
/// 3.5%): three steps give 2^-34, four full precision. The square root instruction would bring an
/// errno path that stops vectorisation.
template <int Steps>
[[gnu::always_inline]] inline double inverse_sqrt(double w) noexcept {
    double y = double_of(0x5fe6eb50c7b537a9ULL - (bits_of(w) >> 1));
    const double half_w = 0.5 * w;
    for (int i = 0; i < Steps; ++i) y = y * (1.5 - half_w * y * y);
    return y;
}

/// An unevaluated sum hi + lo with |lo| <= ulp(hi) / 2.
struct DoubleDouble {
    double hi;
    double lo;
};

/// a + b exactly, for |a| >= |b| (or a == 0).
inline DoubleDouble fast_two_sum(double a, double b) noexcept {
    const double s = a + b;
    return {s, b - (s - a)};
}

/// a + b exactly, for any order of magnitude.
inline DoubleDouble two_sum(double a, double b) noexcept {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

/// Veltkamp's split: x == hi + lo with each half 26 significant bits or fewer, for |x| < 2^995.
inline DoubleDouble split(double x) noexcept {
    const double c = 134217729.0 * x;  // 2^27 + 1
    const double hi = c - (c - x);
    return {hi, x - hi};
}

/// a * b exactly (Dekker), for products that neither overflow nor fall below 2^-969.
inline DoubleDouble two_product(double a, double b) noexcept {
    const double p = a * b;
    const DoubleDouble x = split(a);
    const DoubleDouble y = split(b);
    return {p, ((x.hi * y.hi - p) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo};
}

/// x * 2^k for k in [-2044, 2046], rounded once (two steps keep results that become subnormal
/// correctly rounded as long as x * 2^(k/2) stays normal).
inline double scale_by_power_of_two(double x, int k) noexcept {
    const int half = k / 2;
    const double first = double_of(static_cast<std::uint64_t>(1023 + half) << 52);
    const double second = double_of(static_cast<std::uint64_t>(1023 + (k - half)) << 52);
    return x * first * second;
}

}  // namespace ferrowyn::math::detail
