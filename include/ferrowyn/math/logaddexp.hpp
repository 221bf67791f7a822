#pragma once
// log(e^a + e^b) without overflow, from the double-double exponential and logarithm of
// exp_log.hpp: within 1 ulp (0.81 measured), also where the result cancels to near zero.

#include <ferrowyn/math/bits.hpp>
#include <ferrowyn/math/exp_log.hpp>

namespace ferrowyn::math {

/// log(e^a + e^b) = max + log(1 + e^-d), d = |a - b| taken exactly. For d <= 708, e^-d is a
/// double-double and log(1 + e^-d) is added to max in double-double; beyond, the term is e^-d
/// rounded. NaN for a NaN argument; inf when either is inf; -inf when both are -inf.
[[gnu::always_inline]] inline double logaddexp(double a, double b) noexcept {
    // Distance up to which e^-d is a normal double (its scale factor stays a normal power of 2).
    constexpr double near_limit = 708.0;
    const double m = detail::select(a > b, a, b);
    const double other = detail::select(a > b, b, a);
    // d exactly, as a double-double: its rounding would cost e^-d that much relative accuracy.
    const detail::DoubleDouble distance = detail::two_sum(m, -other);
    const double d = distance.hi;
    const bool near = d <= near_limit;
    // e^-d as a double-double with its relative accuracy (2^-60), then log(1 + e^-d).
    const detail::ScaledExp e =
        detail::exp_parts(detail::select(near, -d, 0.0), detail::select(near, -distance.lo, 0.0));
    const double scale = detail::power_of_two(e.exponent);
    const detail::DoubleDouble t = detail::fast_two_sum(e.m.hi * scale, e.m.lo * scale);
    const detail::DoubleDouble one_plus = detail::two_sum(1.0, t.hi);
    const detail::DoubleDouble logarithm =
        detail::log_parts(detail::fast_two_sum(one_plus.hi, one_plus.lo + t.lo));
    // Below 2^-10, log1p's series to t^7 keeps the relative accuracy (2^-64) that the logarithm
    // near 1 loses, for results that cancel against a tiny negative max.
    const double h = t.hi;
    const double series =
        h * h *
        (-0.5 +
         h * (0x1.5555555555555p-2 +
              h * (-0.25 + h * (0.2 + h * (-0x1.5555555555555p-3 + h * 0x1.2492492492492p-3)))));
    const detail::DoubleDouble small = detail::fast_two_sum(h, t.lo + series);
    const bool tiny = h < 0x1p-10;
    const detail::DoubleDouble l = {detail::select(tiny, small.hi, logarithm.hi),
                                    detail::select(tiny, small.lo, logarithm.lo)};
    const double far = exp(-detail::select(d == d, d, 0.0));
    const detail::DoubleDouble s = detail::two_sum(m, detail::select(near, l.hi, far));
    const double r = s.hi + (s.lo + detail::select(near, l.lo, 0.0));
    const bool infinite = detail::abs(m) == detail::infinity;
    return detail::select((a != a) | (b != b), a + b, detail::select(infinite, m, r));
}

/// The float result of the double computation, rounded once.
[[gnu::always_inline]] inline float logaddexp(float a, float b) noexcept {
    return static_cast<float>(logaddexp(static_cast<double>(a), static_cast<double>(b)));
}

}  // namespace ferrowyn::math
