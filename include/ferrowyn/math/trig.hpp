#pragma once
// Trigonometric functions and their inverses for double and float: sin, cos, tan, asin, acos,
// atan and atan2, each within 1 ulp (against mpmath over 10^6 points: at most 0.79 ulp for
// double sin, cos and tan, 0.71 for the inverse functions, 0.501 for float), from IEEE +, -, *, /
// and bit operations only, so every CPU and vector width gives the same bits.
//
// Every function is straight-line code (selects, no branches), so a plain loop over an array
// vectorises, except sin, cos and tan of finite |x| >= 2^26, which take a table-driven
// reduction. A loop keeps those vectorised by calling sin_moderate (cos_moderate, tan_moderate)
// on every element, then sin on the few elements where needs_wide_reduction holds.

#include <cstddef>
#include <cstdint>
#include <limits>

#include <ferrowyn/math/bits.hpp>

namespace ferrowyn::math {
namespace detail {

// Constants below were computed with mpmath at 1600 bits; each *_lo is the rounded remainder of
// the value after its *_hi.
constexpr double pio2_hi = 0x1.921fb54442d18p+0;
constexpr double pio2_lo = 0x1.1a62633145c07p-54;
constexpr double pi_hi = 0x1.921fb54442d18p+1;
constexpr double pi_lo = 0x1.1a62633145c07p-53;
constexpr double pio4 = 0x1.921fb54442d18p-1;
constexpr double three_pio4 = 0x1.2d97c7f3321d2p+1;
constexpr double two_over_pi = 0x1.45f306dc9c883p-1;

// pi/2 in five parts (168 bits): the first four hold 27 bits each, so k * part is exact for
// k < 2^26. The float reduction takes the first two and the rest rounded to a double.
constexpr double pio2_part1 = 0x1.921fb54p+0;
constexpr double pio2_part2 = 0x1.10b461p-30;
constexpr double pio2_part3 = 0x1.a62633p-58;
constexpr double pio2_part4 = 0x1.45c06ep-86;
constexpr double pio2_part5 = 0x1.cd129024e088ap-115;
constexpr double pio2_rest_f32 = 0x1.a62633145c06ep-58;  // pi/2 - part1 - part2

/// Arguments below this take the Cody-Waite reduction: k = round(x * 2/pi) stays below 2^26.
/// (So sin(arange(n)) stays on the vectorised path up to n = 6.7e7.)
constexpr double wide_reduction_threshold = 0x1p26;

/// Adding and subtracting 1.5 * 2^52 rounds a double of magnitude below 2^51 to an integer.
constexpr double round_to_integer_shift = 0x1.8p52;

// Bits of 2/pi, most significant first, after one zero word: bit i of 2/pi (weight 2^-i) sits at
// bit position i + 63 of this sequence. 20 words cover every double exponent.
constexpr std::uint64_t two_over_pi_words[20] = {
    0x0000000000000000, 0xa2f9836e4e441529, 0xfc2757d1f534ddc0, 0xdb6295993c439041,
    0xfe5163abdebbc561, 0xb7246e3a424dd2e0, 0x06492eea09d1921c, 0xfe1deb1cb129a73e,
    0xe88235f52ebb4484, 0xe99c7026b45f7e41, 0x3991d639835339f4, 0x9c845f8bbdf9283b,
    0x1ff897ffde05980f, 0xef2f118b5a0a6d1f, 0x6d367ecf27cb09b7, 0x4f463f669e5fea2d,
    0x7527bac7ebe5f17b, 0x3d0739f78a5292ea, 0x6bfb5fb11f8d5d08, 0x56033046fc7b6bab};

// Near-minimax (Chebyshev) fits by mpmath. With z = r^2:
// sin(r) = r + r z P(z) for |r| <= 0.786, relative error below 2^-66.
constexpr double sin_coeffs[7] = {
    -0x1.5555555555555p-3,  0x1.1111111111110p-7,  -0x1.a01a01a01992ap-13, 0x1.71de3a545ef0dp-19,
    -0x1.ae64540feaf6dp-26, 0x1.61217cc913f00p-33, -0x1.ab167f4fb1867p-41};
// cos(r) = 1 - z/2 + z^2 P(z) for |r| <= 0.786, absolute error below 2^-70.
constexpr double cos_coeffs[7] = {
    0x1.5555555555555p-5,  -0x1.6c16c16c16c16p-10, 0x1.a01a01a019d04p-16, -0x1.27e4fb77121b2p-22,
    0x1.1eed8dea52c99p-29, -0x1.9394b80a4b2f9p-37, 0x1.ab772beb3cf95p-45};
// The float versions: relative error below 2^-35 (sin) and absolute below 2^-39 (cos).
constexpr double sin_coeffs_f32[4] = {-0x1.555555545c866p-3, 0x1.11110deb7eef4p-7,
                                      -0x1.a013a29ae5232p-13, 0x1.6dbc6beea63eep-19};
constexpr double cos_coeffs_f32[4] = {0x1.55555555024dap-5, -0x1.6c16bf52716b0p-10,
                                      0x1.a015c12bb84c8p-16, -0x1.25233ada55c80p-22};
// The float versions of atan (|t| <= tan(pi/8)) and asin (|s| <= 1/2): relative error below 2^-33.
constexpr double atan_coeffs_f32[6] = {-0x1.5555554c0a855p-2, 0x1.99997b12a0db9p-3,
                                       -0x1.248a16f5ffd4fp-3, 0x1.c57ba4765a314p-4,
                                       -0x1.614407b719fd0p-4, 0x1.9d89d3b345fb2p-5};
constexpr double asin_coeffs_f32[7] = {
    0x1.5555555c0171dp-3, 0x1.33331ecf8b70bp-4, 0x1.6dc0f007c13e8p-5, 0x1.efedf83ab6506p-6,
    0x1.82db23768c84fp-6, 0x1.5a80a068e3ee2p-7, 0x1.fb7ca379d49c6p-6};
// atan(t) = t + t z P(z) for |t| <= 0.4376, relative error below 2^-60.
constexpr double atan_coeffs[12] = {
    -0x1.5555555555555p-2, 0x1.99999999998c4p-3, -0x1.2492492485427p-3, 0x1.c71c71bd22246p-4,
    -0x1.745d154ae1c94p-4, 0x1.3b1375a3f24c4p-4, -0x1.110c9a3d3c1bep-4, 0x1.e170491df79b9p-5,
    -0x1.ab5849ab57353p-5, 0x1.6ffbb8354db1ap-5, -0x1.0f55666ec5c9ep-5, 0x1.e3e17f483240ap-7};
// asin(s) = s + s z P(z) for |s| <= 0.5, relative error below 2^-61.
constexpr double asin_coeffs[14] = {
    0x1.5555555555555p-3,  0x1.3333333333388p-4, 0x1.6db6db6dac1e0p-5, 0x1.f1c71c7a52ba3p-6,
    0x1.6e8ba123e494cp-6,  0x1.1c4efce23019fp-6, 0x1.c990ad3d8fdcap-7, 0x1.7b027ee1dd585p-7,
    0x1.3b49de7121487p-7,  0x1.31622469ce5adp-7, 0x1.8f193743418ffp-9, 0x1.406192d124629p-6,
    -0x1.3b416bb7d9257p-6, 0x1.e529c6fce9bb4p-6};

/// c[I] + z (c[I+1] + z (...)), unrolled at compile time so vectorised loops stay straight-line.
template <std::size_t I = 0, std::size_t N>
[[gnu::always_inline]] inline double horner(const double (&c)[N], double z) noexcept {
    if constexpr (I + 1 == N) {
        return c[I];
    } else {
        return c[I] + z * horner<I + 1>(c, z);
    }
}

/// -x when cond holds, else x.
[[gnu::always_inline]] inline double negate_if(bool cond, double x) noexcept {
    return double_of(bits_of(x) ^ (static_cast<std::uint64_t>(cond) << 63));
}

/// x with the sign bit of `sign` xor-ed in.
[[gnu::always_inline]] inline double flip_sign(double x, double sign) noexcept {
    return double_of(bits_of(x) ^ (bits_of(sign) & 0x8000000000000000ULL));
}

/// sqrt(w) as a double-double for 0 <= w <= 1/4; the low part w - hi^2, formed exactly, makes up
/// for the last bits Newton's steps miss.
[[gnu::always_inline]] inline DoubleDouble sqrt_dd(double w) noexcept {
    const double positive = select(w > 0x1p-200, w, 0x1p-200);
    const double y = inverse_sqrt<4>(positive);
    const double hi = positive * y;
    const DoubleDouble square = two_product(hi, hi);
    const double lo = ((positive - square.hi) - square.lo) * (0.5 * y);
    const bool zero = w <= 0.0;
    return {select(zero, 0.0, hi), select(zero, 0.0, lo)};
}

/// sqrt(w) to about 2^-34 for 0 <= w <= 1/4: enough for float results.
[[gnu::always_inline]] inline double sqrt_f32(double w) noexcept {
    const double positive = select(w > 0x1p-200, w, 0x1p-200);
    return select(w <= 0.0, 0.0, positive * inverse_sqrt<3>(positive));
}

/// x = quadrant * pi/2 + (hi + lo) modulo 2 pi, with |hi + lo| <= pi/4 (a hair more for moderate
/// x).
struct ReducedArgument {
    double hi;
    double lo;
    std::uint64_t quadrant;
};

/// Cody-Waite reduction for |x| < 2^26 in double-double: the error k * 2^-168 stays below 2^-140,
/// while no double comes closer than 2^-62 to a multiple of pi/2.
[[gnu::always_inline]] inline ReducedArgument reduce_moderate(double x) noexcept {
    const double shifted = x * two_over_pi + round_to_integer_shift;
    const double k = shifted - round_to_integer_shift;
    const double head = x - k * pio2_part1;  // exact: k * part1 is exact and close to x
    const DoubleDouble a = two_sum(head, -k * pio2_part2);
    const DoubleDouble b = two_sum(a.hi, -k * pio2_part3);
    const DoubleDouble c = two_sum(b.hi, -k * pio2_part4);
    const DoubleDouble r = fast_two_sum(c.hi, ((a.lo + b.lo) + c.lo) - k * pio2_part5);
    return {r.hi, r.lo, bits_of(shifted) & 3};
}

struct Words128 {
    std::uint64_t hi;
    std::uint64_t lo;
};

/// a * b as a 128-bit integer, from 32-bit halves.
inline Words128 multiply_words(std::uint64_t a, std::uint64_t b) noexcept {
    constexpr std::uint64_t low32 = 0xffffffffULL;
    const std::uint64_t p00 = (a & low32) * (b & low32);
    const std::uint64_t p01 = (a & low32) * (b >> 32);
    const std::uint64_t p10 = (a >> 32) * (b & low32);
    const std::uint64_t p11 = (a >> 32) * (b >> 32);
    const std::uint64_t mid = (p00 >> 32) + (p01 & low32) + (p10 & low32);
    return {p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32), (mid << 32) | (p00 & low32)};
}

/// 64 bits of 2/pi starting at bit position `pos` of `two_over_pi_words`.
inline std::uint64_t two_over_pi_window(unsigned pos) noexcept {
    const unsigned word = pos / 64;
    const unsigned shift = pos % 64;
    if (shift == 0) return two_over_pi_words[word];
    return (two_over_pi_words[word] << shift) | (two_over_pi_words[word + 1] >> (64 - shift));
}

/// Payne-Hanek reduction for finite |x| >= 2^26: x = m 2^e with a 53-bit integer m, and only the
/// 192 bits of 2/pi whose products with m reach below weight 4 matter (higher ones add multiples
/// of 4 quadrants). The product keeps 2 quadrant bits and 190 fraction bits, ample for the
/// closest approach of any double to a multiple of pi/2 (about 2^-61).
inline ReducedArgument reduce_wide(double x) noexcept {
    const std::uint64_t u = bits_of(x);
    const int e = static_cast<int>((u >> 52) & 0x7ff) - 1075;
    const std::uint64_t m = (u & 0xfffffffffffffULL) | (1ULL << 52);
    // pass 1: m * (192 bits of 2/pi from bit e - 1), modulo 2^192
    const auto pos = static_cast<unsigned>(e + 62);
    const std::uint64_t w2 = two_over_pi_window(pos);
    const std::uint64_t w1 = two_over_pi_window(pos + 64);
    const std::uint64_t w0 = two_over_pi_window(pos + 128);
    const Words128 p0 = multiply_words(m, w0);
    const Words128 p1 = multiply_words(m, w1);
    std::uint64_t f0 = p0.lo;
    std::uint64_t f1 = p0.hi + p1.lo;
    std::uint64_t f2 = p1.hi + m * w2 + (f1 < p1.lo ? 1 : 0);
    // pass 2: split off the quadrant, rounding to nearest so the fraction lies in [-1/2, 1/2)
    std::uint64_t quadrant = (f2 >> 62) & 3;
    f2 = (f2 << 2) | (f1 >> 62);
    f1 = (f1 << 2) | (f0 >> 62);
    f0 <<= 2;
    const bool negative = (f2 >> 63) != 0;
    if (negative) {
        quadrant = (quadrant + 1) & 3;
        f0 = ~f0 + 1;
        f1 = ~f1 + (f0 == 0 ? 1 : 0);
        f2 = ~f2 + ((f0 == 0 && f1 == 0) ? 1 : 0);
    }
    // pass 3: normalise the fraction (weight 2^-192) and take 106 bits of it as a double-double
    int shift = 0;
    while (f2 == 0 && shift < 128) {
        f2 = f1;
        f1 = f0;
        f0 = 0;
        shift += 64;
    }
    if (f2 == 0) return {0.0, 0.0, 0};
    const int lead = __builtin_clzll(f2);
    if (lead != 0) {
        f2 = (f2 << lead) | (f1 >> (64 - lead));
        f1 = (f1 << lead) | (f0 >> (64 - lead));
    }
    shift += lead;
    const double top = static_cast<double>(f2 >> 11);
    const double next = static_cast<double>(((f2 & 0x7ff) << 42) | (f1 >> 22));
    const DoubleDouble fraction = fast_two_sum(scale_by_power_of_two(top, -53 - shift),
                                               scale_by_power_of_two(next, -106 - shift));
    // pass 4: times pi/2 in double-double, then the sign of x
    const DoubleDouble head = two_product(fraction.hi, pio2_hi);
    const double tail = head.lo + (fraction.hi * pio2_lo + fraction.lo * pio2_hi);
    DoubleDouble r = fast_two_sum(head.hi, tail);
    if (negative) r = {-r.hi, -r.lo};
    if (x < 0) return {-r.hi, -r.lo, (4 - quadrant) & 3};
    return {r.hi, r.lo, quadrant};
}

/// sin(hi + lo) as a double-double, for |hi| <= 0.786. With `ExactCube`, hi^3 is formed exactly
/// and only its product with the polynomial rounds within the leading term of the tail: about
/// 0.1 ulp less error in the low part, which tan needs more than the speed.
template <bool ExactCube = false>
[[gnu::always_inline]] inline DoubleDouble sin_kernel(double hi, double lo) noexcept {
    if constexpr (ExactCube) {
        const DoubleDouble z = two_product(hi, hi);
        const DoubleDouble cube = two_product(hi, z.hi);
        const double poly = horner(sin_coeffs, z.hi);
        const double tail =
            cube.hi * poly + ((cube.lo + hi * z.lo) * poly + lo * (1.0 - 0.5 * z.hi));
        return fast_two_sum(hi, tail);
    } else {
        const double z = hi * hi;
        const double tail = hi * z * horner(sin_coeffs, z) + lo * (1.0 - 0.5 * z);
        return fast_two_sum(hi, tail);
    }
}

/// cos(hi + lo) as a double-double, for |hi| <= 0.786; 1 - hi^2/2 is formed exactly.
[[gnu::always_inline]] inline DoubleDouble cos_kernel(double hi, double lo) noexcept {
    const DoubleDouble z = two_product(hi, hi);
    const double half = 0.5 * z.hi;
    const double head = 1.0 - half;
    const double tail =
        (((1.0 - head) - half) - 0.5 * z.lo) - hi * lo + z.hi * z.hi * horner(cos_coeffs, z.hi);
    return fast_two_sum(head, tail);
}

[[gnu::always_inline]] inline double sin_of(const ReducedArgument& r) noexcept {
    const double s = sin_kernel(r.hi, r.lo).hi;
    const double c = cos_kernel(r.hi, r.lo).hi;
    return negate_if((r.quadrant & 2) != 0, select((r.quadrant & 1) != 0, c, s));
}

[[gnu::always_inline]] inline double cos_of(const ReducedArgument& r) noexcept {
    const double s = sin_kernel(r.hi, r.lo).hi;
    const double c = cos_kernel(r.hi, r.lo).hi;
    return negate_if(((r.quadrant + 1) & 2) != 0, select((r.quadrant & 1) != 0, s, c));
}

/// (n.hi + n.lo) / (d.hi + d.lo), with one rounding error in the quotient and a small one in
/// its correction.
[[gnu::always_inline]] inline double divide(const DoubleDouble& n, const DoubleDouble& d) noexcept {
    const double q = n.hi / d.hi;
    const DoubleDouble p = two_product(q, d.hi);
    return q + ((((n.hi - p.hi) - p.lo) + n.lo) - q * d.lo) / d.hi;
}

/// tan is sin/cos on even quadrants and -cos/sin on odd ones, divided in double-double.
[[gnu::always_inline]] inline double tan_of(const ReducedArgument& r) noexcept {
    const DoubleDouble s = sin_kernel<true>(r.hi, r.lo);
    const DoubleDouble c = cos_kernel(r.hi, r.lo);
    const bool odd = (r.quadrant & 1) != 0;
    const DoubleDouble n{select(odd, -c.hi, s.hi), select(odd, -c.lo, s.lo)};
    const DoubleDouble d{select(odd, s.hi, c.hi), select(odd, s.lo, c.lo)};
    return divide(n, d);
}

/// Below this, sin(x) and tan(x) round to x (x^3/3 is under half an ulp of x).
constexpr double trig_identity_threshold = 0x1p-27;

/// float: pi/2 = part1 + part2 + rest (27 + 27 + 53 bits) is enough for |x| < 2^26 in double.
[[gnu::always_inline]] inline ReducedArgument reduce_moderate_f32(double x) noexcept {
    const double shifted = x * two_over_pi + round_to_integer_shift;
    const double k = shifted - round_to_integer_shift;
    return {((x - k * pio2_part1) - k * pio2_part2) - k * pio2_rest_f32, 0.0, bits_of(shifted) & 3};
}

[[gnu::always_inline]] inline double sin_kernel_f32(double r) noexcept {
    const double z = r * r;
    return r + r * z * horner(sin_coeffs_f32, z);
}

[[gnu::always_inline]] inline double cos_kernel_f32(double r) noexcept {
    const double z = r * r;
    return (1.0 - 0.5 * z) + z * z * horner(cos_coeffs_f32, z);
}

/// atan(hi + lo) for 0 <= hi <= 2^60 as a double-double. Breakpoints 7/16, 11/16, 19/16 and 39/16
/// pick c in {0, 1/2, 1, 3/2, inf}; atan(a) = atan(c) + atan((a - c) / (1 + a c)), or
/// pi/2 + atan(-1/a) past 39/16, keeps the second argument within [-0.41, 0.44], and the quotient
/// is formed in double-double. The interval's constants come from selects, not a table, so that
/// vectorised loops need no gathers.
[[gnu::always_inline]] inline DoubleDouble atan_kernel(double hi, double lo) noexcept {
    const bool above_1 = hi >= 0x1.cp-2;
    const bool above_2 = hi >= 0x1.6p-1;
    const bool above_3 = hi >= 0x1.3p0;
    const bool beyond = hi >= 0x1.38p1;
    const double c = select(above_3, 1.5, select(above_2, 1.0, select(above_1, 0.5, 0.0)));
    const double atan_c_hi = select(
        beyond, pio2_hi,
        select(above_3, 0x1.f730bd281f69bp-1,
               select(above_2, 0x1.921fb54442d18p-1, select(above_1, 0x1.dac670561bb4fp-2, 0.0))));
    const double atan_c_lo = select(beyond, pio2_lo,
                                    select(above_3, 0x1.007887af0cbbdp-56,
                                           select(above_2, 0x1.1a62633145c07p-55,
                                                  select(above_1, 0x1.a2b7f222f65e2p-56, 0.0))));
    // numerator a - c (exact on each interval by Sterbenz) and denominator 1 + a c; past 39/16
    // they become -1 and a
    const double num_hi = select(beyond, -1.0, hi - c);
    const double num_lo = select(beyond, 0.0, lo);
    const DoubleDouble ac = two_product(hi, c);
    const DoubleDouble one_ac = two_sum(1.0, ac.hi);
    const double den_hi = select(beyond, hi, one_ac.hi);
    const double den_lo = select(beyond, lo, one_ac.lo + (ac.lo + c * lo));
    const double t = num_hi / den_hi;
    const DoubleDouble p = two_product(t, den_hi);
    const double t_lo = ((((num_hi - p.hi) - p.lo) + num_lo) - t * den_lo) / den_hi;
    const double z = t * t;
    const DoubleDouble head = fast_two_sum(atan_c_hi, t);
    return fast_two_sum(head.hi, head.lo + (atan_c_lo + (t_lo + t * z * horner(atan_coeffs, z))));
}

/// atan(a) for a >= 0 to about 2^-33, for float results: one division takes a to
/// u in [-tan(pi/8), tan(pi/8)] around 0, 1 or infinity.
[[gnu::always_inline]] inline double atan_kernel_f32(double a) noexcept {
    const bool middle = a > 0x1.a827999fcef32p-2;                      // tan(pi/8)
    const bool far = a > 0x1.3504f333f9de6p+1;                         // tan(3 pi/8)
    const double num = select(far, -1.0, select(middle, a - 1.0, a));  // a - 1 exact for floats
    const double den = select(far, a, select(middle, a + 1.0, 1.0));
    const double offset = select(far, pio2_hi, select(middle, pio4, 0.0));
    const double u = num / den;
    const double z = u * u;
    return offset + (u + u * z * horner(atan_coeffs_f32, z));
}

/// atan2(y, x) from `generic`, its value for finite nonzero x and y in [0, pi]: the zeros,
/// infinities and NaNs of C99 Annex F, and the sign of y.
[[gnu::always_inline]] inline double atan2_cases(double y, double x, double generic) noexcept {
    constexpr double infinity = std::numeric_limits<double>::infinity();
    const double ax = abs(x);
    const double ay = abs(y);
    const bool x_negative = (bits_of(x) >> 63) != 0;
    const double x_inf = select(x_negative, pi_hi, 0.0);
    const double both_inf = select(x_negative, three_pio4, pio4);
    const bool y_inf = ay == infinity;
    const double edge = select(
        ay == 0.0, x_inf,
        select((ax == 0.0) | (y_inf & (ax != infinity)), pio2_hi, select(y_inf, both_inf, x_inf)));
    const bool ordinary = (ay != 0.0) & (ax != 0.0) & (ay != infinity) & (ax != infinity);
    const double v = select(ordinary, generic, edge);
    const double nan = x + y;
    return select((x != x) | (y != y), nan, flip_sign(v, y));
}

/// Beyond this, atan rounds to pi/2 and the kernel's products would overflow.
constexpr double atan_saturation = 0x1p60;

/// asin(s) - s for 0 <= s <= 1/2, with w = s^2 given exactly by the caller.
[[gnu::always_inline]] inline double asin_tail(double s, double w) noexcept {
    return s * w * horner(asin_coeffs, w);
}

/// What asin and acos share, for t = |x| (asin) or t = x (acos): a = |t|, s = sqrt((1 - a) / 2)
/// and the polynomial tail asin(u) - u at u = t when `small` (a <= 1/2), at u = s otherwise.
template <class Root>
struct AsinParts {
    double a;
    Root s;
    bool small;
    double tail;
};

[[gnu::always_inline]] inline AsinParts<DoubleDouble> asin_parts(double t) noexcept {
    const double a = abs(t);
    const double w = (1.0 - a) * 0.5;  // exact for a >= 1/2
    const DoubleDouble s = sqrt_dd(w);
    const bool small = a <= 0.5;
    return {a, s, small, asin_tail(select(small, t, s.hi), select(small, t * t, w))};
}

/// The same for float results: s to about 2^-34 and the shorter polynomial.
[[gnu::always_inline]] inline AsinParts<double> asin_parts_f32(double t) noexcept {
    const double a = abs(t);
    const double w = (1.0 - a) * 0.5;
    const double s = sqrt_f32(w);
    const bool small = a <= 0.5;
    const double u = select(small, t, s);
    const double z = select(small, t * t, w);
    return {a, s, small, u * z * horner(asin_coeffs_f32, z)};
}

}  // namespace detail

/// True when sin, cos and tan of x take the table-driven (Payne-Hanek) reduction: finite
/// |x| >= 2^26. That path branches and does not vectorise; see `sin_moderate`.
[[gnu::always_inline]] inline bool needs_wide_reduction(double x) noexcept {
    const double a = detail::abs(x);
    return (a >= detail::wide_reduction_threshold) & (a - a == 0.0);
}
[[gnu::always_inline]] inline bool needs_wide_reduction(float x) noexcept {
    return needs_wide_reduction(static_cast<double>(x));
}

/// sin(x) for |x| < 2^26, infinities and NaN, straight-line so that loops vectorise; elements
/// where `needs_wide_reduction` holds must be recomputed with `sin`. Same for cos and tan.
[[gnu::always_inline]] inline double sin_moderate(double x) noexcept {
    const double v = detail::sin_of(detail::reduce_moderate(x));
    return detail::select(detail::abs(x) < detail::trig_identity_threshold, x, v);
}
[[gnu::always_inline]] inline double cos_moderate(double x) noexcept {
    return detail::cos_of(detail::reduce_moderate(x));
}
[[gnu::always_inline]] inline double tan_moderate(double x) noexcept {
    const double v = detail::tan_of(detail::reduce_moderate(x));
    return detail::select(detail::abs(x) < detail::trig_identity_threshold, x, v);
}

[[gnu::always_inline]] inline float sin_moderate(float x) noexcept {
    const detail::ReducedArgument r = detail::reduce_moderate_f32(x);
    const std::uint64_t quadrant = r.quadrant;
    const double s = detail::sin_kernel_f32(r.hi);
    const double c = detail::cos_kernel_f32(r.hi);
    const double v =
        detail::negate_if((quadrant & 2) != 0, detail::select((quadrant & 1) != 0, c, s));
    return static_cast<float>(
        detail::select(detail::abs(x) < detail::trig_identity_threshold, x, v));
}
[[gnu::always_inline]] inline float cos_moderate(float x) noexcept {
    const detail::ReducedArgument r = detail::reduce_moderate_f32(x);
    const std::uint64_t quadrant = r.quadrant;
    const double s = detail::sin_kernel_f32(r.hi);
    const double c = detail::cos_kernel_f32(r.hi);
    const double v = detail::select((quadrant & 1) != 0, s, c);
    return static_cast<float>(detail::negate_if(((quadrant + 1) & 2) != 0, v));
}
[[gnu::always_inline]] inline float tan_moderate(float x) noexcept {
    const detail::ReducedArgument r = detail::reduce_moderate_f32(x);
    const std::uint64_t quadrant = r.quadrant;
    const double s = detail::sin_kernel_f32(r.hi);
    const double c = detail::cos_kernel_f32(r.hi);
    const bool odd = (quadrant & 1) != 0;
    const double v = detail::select(odd, -c, s) / detail::select(odd, s, c);
    return static_cast<float>(
        detail::select(detail::abs(x) < detail::trig_identity_threshold, x, v));
}

/// Sine of x in radians; NaN for infinities and NaN.
inline double sin(double x) noexcept {
    return needs_wide_reduction(x) ? detail::sin_of(detail::reduce_wide(x)) : sin_moderate(x);
}
inline float sin(float x) noexcept {
    return needs_wide_reduction(x) ? static_cast<float>(sin(static_cast<double>(x)))
                                   : sin_moderate(x);
}

/// Cosine of x in radians; NaN for infinities and NaN.
inline double cos(double x) noexcept {
    return needs_wide_reduction(x) ? detail::cos_of(detail::reduce_wide(x)) : cos_moderate(x);
}
inline float cos(float x) noexcept {
    return needs_wide_reduction(x) ? static_cast<float>(cos(static_cast<double>(x)))
                                   : cos_moderate(x);
}

/// Tangent of x in radians; NaN for infinities and NaN.
inline double tan(double x) noexcept {
    return needs_wide_reduction(x) ? detail::tan_of(detail::reduce_wide(x)) : tan_moderate(x);
}
inline float tan(float x) noexcept {
    return needs_wide_reduction(x) ? static_cast<float>(tan(static_cast<double>(x)))
                                   : tan_moderate(x);
}

/// Arc sine in [-pi/2, pi/2]; NaN outside [-1, 1]. Near |x| = 1 it uses
/// asin(a) = pi/2 - 2 asin(s) with s = sqrt((1 - a) / 2) carried in double-double. Both ranges
/// share one polynomial, on a or on s, picked per lane.
[[gnu::always_inline]] inline double asin(double x) noexcept {
    const auto [a, s, small, tail] = detail::asin_parts(detail::abs(x));
    const double near_zero = a + tail;
    const detail::DoubleDouble head = detail::fast_two_sum(detail::pio2_hi, -2.0 * s.hi);
    const double near_one = head.hi + ((head.lo + detail::pio2_lo) - 2.0 * (s.lo + tail));
    const double v = detail::select(small, near_zero, near_one);
    const double invalid = (x - x) / (x - x);
    return detail::select(a <= 1.0, detail::flip_sign(v, x), invalid);
}
[[gnu::always_inline]] inline float asin(float x) noexcept {
    const double xd = x;
    const auto [a, s, small, tail] = detail::asin_parts_f32(detail::abs(xd));
    const double v = detail::select(small, a + tail, detail::pio2_hi - 2.0 * (s + tail));
    const double invalid = (xd - xd) / (xd - xd);
    return static_cast<float>(detail::select(a <= 1.0, detail::flip_sign(v, xd), invalid));
}

/// Arc cosine in [0, pi]; NaN outside [-1, 1]. Uses pi/2 - asin(x) near 0 and 2 asin(s) or
/// pi - 2 asin(s), s = sqrt((1 - |x|) / 2) in double-double, towards +1 and -1, with one
/// polynomial on x or on s.
[[gnu::always_inline]] inline double acos(double x) noexcept {
    const auto [a, s, small, asin_tail] = detail::asin_parts(x);
    const detail::DoubleDouble mid_head = detail::fast_two_sum(detail::pio2_hi, -x);
    const double middle = mid_head.hi + ((mid_head.lo + detail::pio2_lo) - asin_tail);
    const double tail = s.lo + asin_tail;
    const double near_one = 2.0 * (s.hi + tail);
    const detail::DoubleDouble neg_head = detail::fast_two_sum(detail::pi_hi, -2.0 * s.hi);
    const double near_minus_one = neg_head.hi + ((neg_head.lo + detail::pi_lo) - 2.0 * tail);
    const double v =
        detail::select(small, middle, detail::select(x > 0.0, near_one, near_minus_one));
    const double invalid = (x - x) / (x - x);
    return detail::select(a <= 1.0, v, invalid);
}
[[gnu::always_inline]] inline float acos(float x) noexcept {
    const double xd = x;
    const auto [a, s, small, tail] = detail::asin_parts_f32(xd);
    const double middle = detail::pio2_hi - (xd + tail);
    const double twice_asin_s = 2.0 * (s + tail);
    const double towards_one = detail::select(xd > 0.0, twice_asin_s, detail::pi_hi - twice_asin_s);
    const double v = detail::select(small, middle, towards_one);
    const double invalid = (xd - xd) / (xd - xd);
    return static_cast<float>(detail::select(a <= 1.0, v, invalid));
}

/// Arc tangent in [-pi/2, pi/2].
[[gnu::always_inline]] inline double atan(double x) noexcept {
    const double a = detail::abs(x);
    const double clamped = detail::select(a > detail::atan_saturation, detail::atan_saturation, a);
    return detail::flip_sign(detail::atan_kernel(clamped, 0.0).hi, x);
}
[[gnu::always_inline]] inline float atan(float x) noexcept {
    const double xd = x;
    return static_cast<float>(detail::flip_sign(detail::atan_kernel_f32(detail::abs(xd)), xd));
}

/// Arc tangent of y/x in [-pi, pi], in the quadrant of (x, y), with the signed-zero and infinity
/// cases of C99 Annex F (atan2(+-0, -0) = +-pi, atan2(+-inf, -inf) = +-3pi/4, ...).
[[gnu::always_inline]] inline double atan2(double y, double x) noexcept {
    const double ax = detail::abs(x);
    const double ay = detail::abs(y);
    // pass 1: the ratio, correctly rounded, and its remainder from copies scaled so the larger
    // lies in [1, 2), where the exact product of Dekker cannot overflow or underflow
    const double larger = detail::select(ax > ay, ax, ay);
    const int scale = 1023 - static_cast<int>(detail::bits_of(larger) >> 52);
    const double sx = detail::scale_by_power_of_two(ax, scale);
    const double sy = detail::scale_by_power_of_two(ay, scale);
    const double ratio = ay / ax;
    // below 2^-900 atan(q) rounds to q; past 2^60 it rounds to pi/2
    const bool exact_ratio = (ratio >= 0x1p-900) & (ratio <= detail::atan_saturation);
    const double q =
        detail::select(ratio > detail::atan_saturation, detail::atan_saturation, ratio);
    const detail::DoubleDouble p = detail::two_product(q, sx);
    const double residual = ((sy - p.hi) - p.lo) / sx;
    const double q_lo = detail::select(exact_ratio, residual, 0.0);
    // pass 2: atan(|y/x|), then pi - atan(|y/x|) in double-double when x is negative
    const detail::DoubleDouble t = detail::atan_kernel(q, q_lo);
    const detail::DoubleDouble head = detail::fast_two_sum(detail::pi_hi, -t.hi);
    const double reflected = head.hi + ((head.lo + detail::pi_lo) - t.lo);
    const bool x_negative = (detail::bits_of(x) >> 63) != 0;
    // pass 3: zeros, infinities, NaNs and the sign
    return detail::atan2_cases(y, x, detail::select(x_negative, reflected, t.hi));
}
[[gnu::always_inline]] inline float atan2(float y, float x) noexcept {
    // |y/x| of floats neither overflows nor underflows in double
    const double yd = y;
    const double xd = x;
    const double t = detail::atan_kernel_f32(detail::abs(yd) / detail::abs(xd));
    const double reflected = detail::pi_hi - t;
    const bool x_negative = (detail::bits_of(xd) >> 63) != 0;
    return static_cast<float>(
        detail::atan2_cases(yd, xd, detail::select(x_negative, reflected, t)));
}

}  // namespace ferrowyn::math
