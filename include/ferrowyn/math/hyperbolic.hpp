#pragma once
// Hyperbolic functions and their inverses of double and float, from the double-double kernels of
// exp_log.hpp: straight-line code with the special cases folded in by selects, so a plain loop
// vectorises. The float overloads use the plain double kernels and round once.

#include <cstdint>

#include "ferrowyn/math/bits.hpp"
#include "ferrowyn/math/exp_log.hpp"
#include "ferrowyn/math/rounding.hpp"

namespace ferrowyn::math {
namespace detail {

/// (e^x +- e^-x) / 2 for x in [0, 711]: m * 2^(k-1) +- 2^(-k-1) / m with m * 2^k = e^x, rounded
/// once before the exact scaling, so that it overflows only where the result does.
inline double half_exp_sum(double x, bool minus) noexcept {
    const ScaledExpAndInverse e = exp_and_inverse(x);
    // Beyond 2^-120 of e^x the e^-x term no longer matters.
    const std::int64_t k = e.exponent < 60 ? e.exponent : 60;
    const double f = power_of_two(-2 * k);
    const double small_hi = minus ? -(e.inverse.hi * f) : e.inverse.hi * f;
    const double small_lo = minus ? -(e.inverse.lo * f) : e.inverse.lo * f;
    const DoubleDouble d = fast_two_sum(e.m.hi, small_hi);
    return scale(d.hi + (d.lo + (e.m.lo + small_lo)), e.exponent - 1);
}

/// x + sqrt(x^2 + 1) (plus_one) or x + sqrt(x^2 - 1), the arguments of the logarithm in asinh and
/// acosh, as a renormalised double-double, for 0 <= x <= 2^28.
inline DoubleDouble plus_root(double x, bool plus_one) noexcept {
    const DoubleDouble square = two_product(x, x);
    const DoubleDouble a = two_sum(square.hi, plus_one ? 1.0 : -1.0);
    const DoubleDouble radicand = fast_two_sum(a.hi, a.lo + square.lo);
    const double root = sqrt(radicand.hi);
    const DoubleDouble rr = two_product(root, root);
    const double correction =
        select(root > 0.0, (((radicand.hi - rr.hi) - rr.lo) + radicand.lo) / (2.0 * root), 0.0);
    const DoubleDouble u = two_sum(x, root);
    return fast_two_sum(u.hi, u.lo + correction);
}

/// log(x + sqrt(x^2 +- 1)) for asinh and acosh, x >= 0 (x >= 1 for the minus sign): the
/// logarithm of the double-double sum up to 2^28, and log(x) + log 2 above, where the root is x to
/// within 2^-58.
inline double log_of_root_sum(double x, bool plus_one) noexcept {
    const bool large = x > 0x1p28;
    const DoubleDouble u = plus_root(select(large, 1.0, x), plus_one);
    const DoubleDouble l =
        log_parts(DoubleDouble{select(large, x, u.hi), select(large, 0.0, u.lo)});
    const DoubleDouble s = two_sum(l.hi, select(large, ln2.hi, 0.0));
    return s.hi + (s.lo + (l.lo + select(large, ln2.lo, 0.0)));
}

}  // namespace detail

/// The hyperbolic sine; overflows only above 710.475...
inline double sinh(double x) noexcept {
    const double ax = detail::abs(x);
    // Below 1/4 the odd Taylor series to x^17 is far within 2^-62 of sinh; its small terms keep the
    // rounding error near half an ulp.
    const double x2 = x * x;
    const double series =
        x + x * x2 *
                (0x1.5555555555555p-3 +
                 x2 * (0x1.1111111111111p-7 +
                       x2 * (0x1.a01a01a01a01ap-13 +
                             x2 * (0x1.71de3a556c734p-19 +
                                   x2 * (0x1.ae64567f544e4p-26 +
                                         x2 * (0x1.6124613a86d09p-33 +
                                               x2 * (0x1.ae7f3e733b81fp-41 +
                                                     x2 * 0x1.952c77030ad4ap-49)))))));
    const double large = detail::half_exp_sum(detail::clamp(ax, 0.25, 711.0), true);
    const double r = detail::select(ax < 0.25, series, detail::with_sign_of(large, x));
    return detail::select(x == x, r, x + x);
}

/// The hyperbolic cosine; overflows only above 710.475...
inline double cosh(double x) noexcept {
    const double ax = detail::abs(x);
    const double r = detail::half_exp_sum(detail::clamp(ax, 0.0, 711.0), false);
    return detail::select(x == x, r, x + x);
}

/// The hyperbolic tangent: (e^2x - 1) / (e^2x + 1) in double-double, +-1 beyond |x| = 20.
inline double tanh(double x) noexcept {
    const double ax = detail::abs(x);
    const detail::DoubleDouble e = detail::expm1_parts(2.0 * detail::clamp(ax, 0.0, 20.0));
    const detail::DoubleDouble s = detail::two_sum(2.0, e.hi);
    const double denominator_hi = s.hi;
    const double denominator_lo = s.lo + e.lo;
    const double q = e.hi / denominator_hi;
    const detail::DoubleDouble qd = detail::two_product(q, denominator_hi);
    const double rest = (((e.hi - qd.hi) - qd.lo) + e.lo) - q * denominator_lo;
    const double r = detail::with_sign_of(q + rest / denominator_hi, x);
    return detail::select(x == x, r, x + x);
}

/// The inverse hyperbolic sine.
inline double asinh(double x) noexcept {
    const double ax = detail::abs(x);
    const bool finite = ax < detail::infinity;
    const double r = detail::log_of_root_sum(detail::select(finite, ax, 1.0), true);
    const double big = detail::select(finite, detail::with_sign_of(r, x), x);
    // Below 2^-28, asinh(x) is x to within 2^-58 of it.
    return detail::select((ax < 0x1p-28) | (x != x), x, big);
}

/// The inverse hyperbolic cosine: NaN below 1, +0 at 1.
inline double acosh(double x) noexcept {
    const bool inside = (x >= 1.0) & (x < detail::infinity);
    const double r = detail::log_of_root_sum(detail::select(inside, x, 1.0), false);
    return detail::select(inside, r, detail::select(x < 1.0, detail::not_a_number, x + x));
}

/// The inverse hyperbolic tangent: log1p(2|x| / (1 - |x|)) / 2 with the quotient in
/// double-double; +-inf at +-1, NaN beyond.
inline double atanh(double x) noexcept {
    const double ax = detail::abs(x);
    const double a = detail::select(ax < 1.0, ax, 0.5);
    const detail::DoubleDouble d = detail::two_sum(1.0, -a);
    const double q = 2.0 * a / d.hi;
    const detail::DoubleDouble qd = detail::two_product(q, d.hi);
    const double q_lo = (((2.0 * a - qd.hi) - qd.lo) - q * d.lo) / d.hi;
    const detail::DoubleDouble u = detail::two_sum(1.0, q);
    const detail::DoubleDouble l = detail::log_parts(detail::fast_two_sum(u.hi, u.lo + q_lo));
    const double r = detail::with_sign_of(0.5 * (l.hi + l.lo), x);
    const double edge = detail::select(ax == 1.0, detail::with_sign_of(detail::infinity, x),
                                       detail::select(x != x, x + x, detail::not_a_number));
    return detail::select(ax < 1.0, detail::select(ax < 0x1p-28, x, r), edge);
}

/// The hyperbolic sine, evaluated in double and rounded once.
inline float sinh(float x) noexcept {
    const double xd = x;
    const double ax = detail::abs(xd);
    // Below 1/2 the odd Taylor series to x^9 is within 2^-35 of sinh.
    const double x2 = xd * xd;
    const double series =
        xd + xd * x2 *
                 (0x1.5555555555555p-3 +
                  x2 * (0x1.1111111111111p-7 +
                        x2 * (0x1.a01a01a01a01ap-13 + x2 * 0x1.71de3a556c734p-19)));
    const double e = detail::exp_in_double(detail::clamp(ax, 0.5, 90.0));
    const double large = detail::with_sign_of(0.5 * (e - 1.0 / e), xd);
    return static_cast<float>(
        detail::select(xd == xd, detail::select(ax < 0.5, series, large), xd + xd));
}

/// The hyperbolic cosine, evaluated in double and rounded once.
inline float cosh(float x) noexcept {
    const double xd = x;
    const double e = detail::exp_in_double(detail::clamp(detail::abs(xd), 0.0, 90.0));
    return static_cast<float>(detail::select(xd == xd, 0.5 * (e + 1.0 / e), xd + xd));
}

/// The hyperbolic tangent, evaluated in double and rounded once.
inline float tanh(float x) noexcept {
    const double xd = x;
    const double e = detail::expm1_in_double(2.0 * detail::clamp(detail::abs(xd), 0.0, 10.0));
    const double r = detail::with_sign_of(e / (e + 2.0), xd);
    return static_cast<float>(detail::select(xd == xd, r, xd + xd));
}

/// The inverse hyperbolic sine: log1p(|x| + x^2 / (1 + sqrt(1 + x^2))) in double.
inline float asinh(float x) noexcept {
    const double xd = x;
    const double ax = detail::abs(xd);
    const bool finite = ax < detail::infinity;
    const double a = detail::select(finite, ax, 1.0);
    const double radicand = 1.0 + a * a;
    const double root = sqrt(radicand);
    const double r = detail::log1p_in_double(a + a * a / (1.0 + root));
    return static_cast<float>(
        detail::select(finite & (xd == xd), detail::with_sign_of(r, xd), xd + xd));
}

/// The inverse hyperbolic cosine: log1p(t + sqrt(t (t + 2))) with t = x - 1 exact, in double.
inline float acosh(float x) noexcept {
    const double xd = x;
    const bool inside = (xd >= 1.0) & (xd < detail::infinity);
    const double t = detail::select(inside, xd, 1.0) - 1.0;
    const double radicand = t * (t + 2.0);
    const double root = sqrt(radicand);
    const double r = detail::log1p_in_double(t + root);
    return static_cast<float>(
        detail::select(inside, r, detail::select(xd < 1.0, detail::not_a_number, xd + xd)));
}

/// The inverse hyperbolic tangent: log1p(2|x| / (1 - |x|)) / 2 in double.
inline float atanh(float x) noexcept {
    const double xd = x;
    const double ax = detail::abs(xd);
    const double a = detail::select(ax < 1.0, ax, 0.5);
    const double r = detail::with_sign_of(0.5 * detail::log1p_in_double(2.0 * a / (1.0 - a)), xd);
    const double edge = detail::select(ax == 1.0, detail::with_sign_of(detail::infinity, xd),
                                       detail::select(xd != xd, xd + xd, detail::not_a_number));
    return static_cast<float>(detail::select(ax < 1.0, r, edge));
}

}  // namespace ferrowyn::math
