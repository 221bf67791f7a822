// Special values, reference values at hard points and identities of math/trig.hpp.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ferrowyn/math/trig.hpp>

#include "test_util.hpp"

namespace math = ferrowyn::math;

namespace {

// Captureless lambdas convert to this plain function pointer type, which unary() returns.
template <class T>
using Unary = T (*)(T);

/// The unary functions by name, so that one table serves both types.
template <class T>
Unary<T> unary(const std::string& name) {
    if (name == "sin") return [](T x) { return math::sin(x); };
    if (name == "cos") return [](T x) { return math::cos(x); };
    if (name == "tan") return [](T x) { return math::tan(x); };
    if (name == "asin") return [](T x) { return math::asin(x); };
    if (name == "acos") return [](T x) { return math::acos(x); };
    // Names are matched in order, and any name not matched above, "atan" included, falls through
    // to atan.
    return [](T x) { return math::atan(x); };
}

/// Position of x on the line of representable values, so that neighbours differ by 1.
template <class T>
std::int64_t ordinal(T x) {
    // The sign-magnitude bit pattern is folded onto a two's-complement line. Non-negative values
    // keep their bits, and a negative one with bits i maps to min - i, so the order of ordinals
    // follows the order of values.
    if constexpr (sizeof(T) == 8) {
        std::int64_t i;
        std::memcpy(&i, &x, sizeof i);
        // For -0.0 the bits are the minimum int64, so min - i gives 0, the same ordinal as +0.0.
        // -denorm_min has bits min + 1 and gives -1, one step below zero.
        return i < 0 ? std::numeric_limits<std::int64_t>::min() - i : i;
    } else {
        std::int32_t i;
        std::memcpy(&i, &x, sizeof i);
        // The value is widened to int64 before subtracting, so min32 - i cannot overflow. As with
        // doubles, -0.0f maps to 0 and -denorm_min to -1.
        return i < 0 ? std::int64_t{std::numeric_limits<std::int32_t>::min()} - i : i;
    }
}

template <class T>
::testing::AssertionResult within_one_ulp(T actual, T expected) {
    // The difference of ordinals counts the representable steps between the two values. d = 1
    // means adjacent neighbours, even across zero or across a power of two.
    const std::int64_t d = ordinal(actual) - ordinal(expected);
    if (d >= -1 && d <= 1) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "actual " << ::testing::PrintToString(actual) << ", correctly rounded "
           << ::testing::PrintToString(expected) << " (" << d << " ulp)";
}

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double pi = 0x1.921fb54442d18p1;  // correctly rounded, as are the next three
constexpr double pio2 = 0x1.921fb54442d18p0;
constexpr double pio4 = 0x1.921fb54442d18p-1;
constexpr double three_pio4 = 0x1.2d97c7f3321d2p1;

template <class T>
class TrigTyped : public ::testing::Test {};
TYPED_TEST_SUITE(TrigTyped, FloatTypes);

TYPED_TEST(TrigTyped, SpecialValuesAreExact) {
    using T = TypeParam;
    struct Case {
        const char* name;
        double x;
        double expected;
    };
    // tiny is the smallest subnormal of T. Stored in the double fields, it converts exactly and
    // casts back to the same value.
    const T tiny = std::numeric_limits<T>::denorm_min();
    // Expected values are written as doubles and rounded once to T. For float, asin(1) is
    // therefore expected to be pio2 rounded to float.
    for (const Case& c : {
             Case{"sin", 0.0, 0.0},   Case{"sin", -0.0, -0.0},   Case{"sin", tiny, tiny},
             Case{"sin", inf, nan},   Case{"sin", -inf, nan},    Case{"sin", nan, nan},
             Case{"cos", 0.0, 1.0},   Case{"cos", -0.0, 1.0},    Case{"cos", inf, nan},
             Case{"cos", -inf, nan},  Case{"cos", nan, nan},     Case{"tan", 0.0, 0.0},
             Case{"tan", -0.0, -0.0}, Case{"tan", -tiny, -tiny}, Case{"tan", inf, nan},
             Case{"tan", nan, nan},   Case{"asin", 0.0, 0.0},    Case{"asin", -0.0, -0.0},
             Case{"asin", 1.0, pio2}, Case{"asin", -1.0, -pio2}, Case{"asin", 2.0, nan},
             Case{"asin", -inf, nan}, Case{"asin", nan, nan},    Case{"acos", 1.0, 0.0},
             Case{"acos", -1.0, pi},  Case{"acos", 0.0, pio2},   Case{"acos", -0.0, pio2},
             Case{"acos", -1.5, nan}, Case{"acos", inf, nan},    Case{"acos", nan, nan},
             Case{"atan", 0.0, 0.0},  Case{"atan", -0.0, -0.0},  Case{"atan", tiny, tiny},
             Case{"atan", inf, pio2}, Case{"atan", -inf, -pio2}, Case{"atan", nan, nan},
         }) {
        SCOPED_TRACE(std::string(c.name) + "(" + ::testing::PrintToString(c.x) + ")");
        const T got = unary<T>(c.name)(static_cast<T>(c.x));
        // For NaN results only NaN-ness is checked. Every other result must match bit for bit, so
        // sin(-0) has to be -0, not +0.
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(got)) << got;
        } else {
            EXPECT_TRUE(bits_equal(got, static_cast<T>(c.expected)));
        }
    }
}

TYPED_TEST(TrigTyped, Atan2FollowsAnnexF) {
    using T = TypeParam;
    struct Case {
        double y, x, expected;
    };
    for (const Case& c : {
             // The signs of zeros choose the result: atan2(+0, -0) is pi but atan2(-0, -0) is -pi.
             // y = +-2 against x = +-0 gives +-pio2 whatever the sign of x.
             Case{0.0, 0.0, 0.0},         Case{-0.0, 0.0, -0.0},         Case{0.0, -0.0, pi},
             Case{-0.0, -0.0, -pi},       Case{0.0, -3.0, pi},           Case{-0.0, -3.0, -pi},
             Case{0.0, 3.0, 0.0},         Case{-0.0, 3.0, -0.0},         Case{2.0, 0.0, pio2},
             Case{2.0, -0.0, pio2},       Case{-2.0, 0.0, -pio2},        Case{-2.0, -0.0, -pio2},
             Case{2.0, -inf, pi},         Case{-2.0, -inf, -pi},         Case{2.0, inf, 0.0},
             Case{-2.0, inf, -0.0},       Case{inf, 5.0, pio2},          Case{-inf, -5.0, -pio2},
             Case{inf, -inf, three_pio4}, Case{-inf, -inf, -three_pio4}, Case{inf, inf, pio4},
             Case{-inf, inf, -pio4},      Case{nan, 1.0, nan},           Case{1.0, nan, nan},
             Case{nan, nan, nan},         Case{inf, nan, nan},           Case{0.0, nan, nan},
             Case{1.0, 1.0, pio4},        Case{-1.0, -1.0, -three_pio4},
         }) {
        SCOPED_TRACE("atan2(" + ::testing::PrintToString(c.y) + ", " +
                     ::testing::PrintToString(c.x) + ")");
        // Both arguments are rounded to T before the call, and the double reference is rounded to
        // T for the comparison.
        const T got = math::atan2(static_cast<T>(c.y), static_cast<T>(c.x));
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(got)) << got;
        } else {
            EXPECT_TRUE(bits_equal(got, static_cast<T>(c.expected)));
        }
    }
}

template <class T>
struct HardPoint {
    const char* name;
    T x;
    T expected;  // correctly rounded, by mpmath at 300 bits
};

template <class T>
struct HardPoint2 {
    // Same contract as HardPoint, for atan2(y, x).
    T y, x, expected;
};

// Large arguments near multiples of pi/2 (0x1.6ac5b262ca1ffp849 is the double closest to one),
// 1e22, the largest doubles, both sides of the switch to the wide reduction at 2^26, the
// breakpoints of atan and arguments next to +-1 for asin and acos.
TEST(TrigHardPoints, DoubleWithinOneUlpOfCorrectlyRounded) {
    // Each entry passes if the result is within one representable step of the expected value,
    // either way. Hex literals keep the inputs exact, free of decimal conversion.
    for (const HardPoint<double>& c : std::vector<HardPoint<double>>{
             {"sin", 0x1.921fb54442d18p0, 0x1p0},
             {"sin", 0x1.921fb54442d18p1, 0x1.1a62633145c07p-53},
             {"sin", 0x1.0f0cf064dd592p73, -0x1.b453ab76bf397p-1},
             {"sin", 0x1p1023, 0x1.205248cbdb76p-1},
             {"sin", 0x1.fffffffffffffp1023, 0x1.452fc98b34e97p-8},
             {"sin", 0x1.6ac5b262ca1ffp849, 0x1p0},
             {"sin", 0x1p20, 0x1.526ccb2fc8656p-2},
             {"sin", 0x1.fffffffffffffp25, 0x1.aedbaf357b607p-2},
             {"sin", 0x1p26, 0x1.aedbaec15d29dp-2},
             {"sin", 0x1.921fb54442d18p24, -0x1.1a62633145c07p-30},
             {"sin", 0x1.fffffffffffffp19, 0x1.526ccb2de52a8p-2},
             {"sin", 0x1.63p8, -0x1.f9bd0307d1de3p-16},
             {"sin", -0x1.0f0cf064dd592p73, 0x1.b453ab76bf397p-1},
             {"sin", 0x1p-30, 0x1p-30},
             {"sin", 0x1.7e43c8800759cp996, -0x1.a2c16b010e385p-1},
             {"cos", 0x1.921fb54442d18p0, 0x1.1a62633145c07p-54},
             {"cos", 0x1.0f0cf064dd592p73, 0x1.0be2cef01c8f4p-1},
             {"cos", 0x1p1023, -0x1.a719f26c232bfp-1},
             {"cos", 0x1.6ac5b262ca1ffp849, -0x1.14ae72e6ba22fp-61},
             {"cos", 0x1p20, 0x1.e33ada92fe2aep-1},
             {"cos", 0x1.fffffffffffffp25, -0x1.d078da6438c31p-1},
             {"cos", 0x1p26, -0x1.d078da7f267e0p-1},
             {"cos", -0x1.2d97c7f3321d2p1, -0x1.6a09e667f3bccp-1},
             {"cos", 0x1.7e43c8800759cp996, -0x1.2699022adc4c1p-1},
             {"tan", 0x1.921fb54442d18p0, 0x1.d02967c31cdb5p53},
             {"tan", -0x1.921fb54442d18p0, -0x1.d02967c31cdb5p53},
             {"tan", 0x1.0f0cf064dd592p73, -0x1.a0f79c1b6b257p0},
             {"tan", 0x1p1023, -0x1.5ce6b4c0d02a3p-1},
             {"tan", 0x1.6ac5b262ca1ffp849, -0x1.d9ba9a7975636p60},
             {"tan", 0x1.921fb54442d18p-1, 0x1.fffffffffffffp-1},
             {"tan", 0x1.7e43c8800759cp996, 0x1.6be411f37ac77p0},
             {"asin", 0x1p-1, 0x1.0c152382d7366p-1},
             {"asin", -0x1p-1, -0x1.0c152382d7366p-1},
             {"asin", 0x1.fffffffffffffp-1, 0x1.921fb50442d18p0},
             {"asin", 0x1.6a09e667f3bcdp-1, 0x1.921fb54442d19p-1},
             {"asin", 0x1p-30, 0x1p-30},
             {"acos", 0x1p-1, 0x1.0c152382d7366p0},
             {"acos", -0x1p-1, 0x1.0c152382d7366p1},
             {"acos", 0x1.fffffffffffffp-1, 0x1p-26},
             {"acos", -0x1.fffffffffffffp-1, 0x1.921fb52442d18p1},
             {"acos", 0x1p-30, 0x1.921fb54042d18p0},
             {"atan", 0x1p0, 0x1.921fb54442d18p-1},
             {"atan", 0x1.cp-2, 0x1.a64eec3cc23fdp-2},
             {"atan", 0x1.6p-1, 0x1.345f01cce37bbp-1},
             {"atan", 0x1.3p0, 0x1.bde70ed439fe7p-1},
             {"atan", 0x1.38p1, 0x1.2e75728833a54p0},
             {"atan", 0x1p60, 0x1.921fb54442d18p0},
             {"atan", -0x1.8p1, -0x1.3fc176b7a856p0},
         }) {
        SCOPED_TRACE(std::string(c.name) + "(" + ::testing::PrintToString(c.x) + ")");
        EXPECT_TRUE(within_one_ulp(unary<double>(c.name)(c.x), c.expected));
    }
    // These pairs include a tiny y against -1, a subnormal y against a huge x, and the reverse,
    // where the quotient y / x would underflow or overflow.
    for (const HardPoint2<double>& c : std::vector<HardPoint2<double>>{
             {0x1p0, -0x1p0, 0x1.2d97c7f3321d2p1},
             {-0x1p0, -0x1p0, -0x1.2d97c7f3321d2p1},
             {0x1.8p1, -0x1p2, 0x1.3fc176b7a856p1},
             {0x1.56e1fc2f8f359p-997, -0x1p0, 0x1.921fb54442d18p1},
             {0x1p-1074, 0x1.7e43c8800759cp996, 0.0},
             {0x1.7e43c8800759cp996, 0x1p-1074, 0x1.921fb54442d18p0},
             {0x1p-1022, 0x1p-1074, 0x1.921fb54442d17p0},
             {-0x1p1, 0x1p-60, -0x1.921fb54442d18p0},
         }) {
        SCOPED_TRACE("atan2(" + ::testing::PrintToString(c.y) + ", " +
                     ::testing::PrintToString(c.x) + ")");
        EXPECT_TRUE(within_one_ulp(math::atan2(c.y, c.x), c.expected));
    }
}

TEST(TrigHardPoints, FloatWithinOneUlpOfCorrectlyRounded) {
    // The same checks for float, with the tolerance of one float step. Arguments reach the largest
    // float and values near 2^26.
    for (const HardPoint<float>& c : std::vector<HardPoint<float>>{
             {"sin", 0x1.921fb6p0f, 0x1p0f},
             {"sin", 0x1.93e594p99f, -0x1.95136p-1f},
             {"sin", 0x1.fffffep127f, -0x1.0b3366p-1f},
             {"sin", 0x1p20f, 0x1.526cccp-2f},
             {"sin", 0x1.fffffep25f, -0x1.ec53d4p-1f},
             {"sin", -0x1.8p1f, -0x1.210386p-3f},
             {"sin", 0x1.99bc5cp27f, -0x1.c8c3bap-2f},
             {"cos", 0x1.921fb6p0f, -0x1.777a5cp-25f},
             {"cos", 0x1.93e594p99f, -0x1.392444p-1f},
             {"cos", 0x1.fffffep127f, 0x1.b4bf2cp-1f},
             {"cos", 0x1p20f, 0x1.e33adap-1f},
             {"cos", 0x1.fffffep25f, 0x1.191fbap-2f},
             {"cos", 0x1.99bc5cp27f, -0x1.ca3de6p-1f},
             {"tan", 0x1.921fb6p0f, -0x1.5d1494p24f},
             {"tan", 0x1.93e594p99f, 0x1.4b2876p0f},
             {"tan", 0x1.fffffep127f, -0x1.393d94p-1f},
             {"tan", -0x1.921fb6p-1f, -0x1p0f},
             {"asin", 0x1p-1f, 0x1.0c1524p-1f},
             {"asin", 0x1.fffffep-1f, 0x1.920914p0f},
             {"asin", -0x1.fffffep-1f, -0x1.920914p0f},
             {"acos", 0x1p-1f, 0x1.0c1524p0f},
             {"acos", 0x1.fffffep-1f, 0x1.6a09e6p-12f},
             {"acos", -0x1.fffffep-1f, 0x1.921464p1f},
             {"atan", 0x1p0f, 0x1.921fb6p-1f},
             {"atan", 0x1p30f, 0x1.921fb6p0f},
             {"atan", -0x1.38p1f, -0x1.2e7572p0f},
         }) {
        SCOPED_TRACE(std::string(c.name) + "(" + ::testing::PrintToString(c.x) + ")");
        EXPECT_TRUE(within_one_ulp(unary<float>(c.name)(c.x), c.expected));
    }
    // Float atan2 pairs, including a tiny y against -1 and a subnormal y against a huge x.
    for (const HardPoint2<float>& c : std::vector<HardPoint2<float>>{
             {0x1p0f, -0x1p0f, 0x1.2d97c8p1f},
             {0x1.8p1f, -0x1p2f, 0x1.3fc176p1f},
             {0x1.4484cp-100f, -0x1p0f, 0x1.921fb6p1f},
             {0x1p-149f, 0x1.93e594p99f, 0.0f},
         }) {
        SCOPED_TRACE("atan2(" + ::testing::PrintToString(c.y) + ", " +
                     ::testing::PrintToString(c.x) + ")");
        EXPECT_TRUE(within_one_ulp(math::atan2(c.y, c.x), c.expected));
    }
}

/// Arguments of every magnitude: 2^u, u uniform over the finite range of T, random sign.
template <class T>
std::vector<T> spread_arguments(std::uint32_t seed, int count) {
    // The seed fixes the arguments, so each test that calls this sees the same list on every run.
    std::mt19937 engine(seed);
    // top keeps ldexp finite. m is below 2 and the exponent is at most top - 1, so |x| stays below
    // 2^top.
    const double top = sizeof(T) == 8 ? 1023.0 : 127.0;
    std::uniform_real_distribution<double> exponent(-40.0, top);
    std::vector<T> xs;
    for (int i = 0; i < count; ++i) {
        // m lies in [1, 1 + 1000002 / 2^20), always below 2. A draw of 524288 gives m = 1.5.
        const double m = 1.0 + std::ldexp(static_cast<double>(engine() % 1000003), -20);
        // The int cast truncates toward zero, so exponents run from -40 to top - 1; a draw of
        // -39.5 gives -39. For float, the final cast also rounds m to 24 bits.
        const T x = static_cast<T>(std::ldexp(m, static_cast<int>(exponent(engine))));
        // Even indices stay positive and odd ones are negated.
        xs.push_back(i % 2 == 0 ? x : -x);
    }
    return xs;
}

TYPED_TEST(TrigTyped, SymmetriesHoldBitForBit) {
    using T = TypeParam;
    // The odd and even symmetries must hold exactly: f(-x) must equal -f(x), or f(x) for cos, bit
    // for bit rather than within an ulp.
    for (const T x : spread_arguments<T>(7, 4000)) {
        SCOPED_TRACE(::testing::PrintToString(x));
        EXPECT_TRUE(bits_equal(math::sin(-x), static_cast<T>(-math::sin(x))));
        EXPECT_TRUE(bits_equal(math::cos(-x), math::cos(x)));
        EXPECT_TRUE(bits_equal(math::tan(-x), static_cast<T>(-math::tan(x))));
        EXPECT_TRUE(bits_equal(math::atan(-x), static_cast<T>(-math::atan(x))));
        // unit lies in [-1, 1]. For a huge |x|, |x| + 1 rounds back to |x| and the quotient is
        // exactly +-1, which asin still accepts.
        const T unit = static_cast<T>(x / (std::abs(x) + 1));
        EXPECT_TRUE(bits_equal(math::asin(-unit), static_cast<T>(-math::asin(unit))));
        // atan2 is odd in y for a fixed x, and unit as the second argument covers both signs of x.
        EXPECT_TRUE(bits_equal(math::atan2(-x, unit), static_cast<T>(-math::atan2(x, unit))));
    }
}

TYPED_TEST(TrigTyped, SineAndCosineSquaresSumToOne) {
    using T = TypeParam;
    for (const T x : spread_arguments<T>(11, 4000)) {
        SCOPED_TRACE(::testing::PrintToString(x));
        // Both values are widened to double, so the sum adds little rounding of its own. The bound
        // is four epsilons of T, which is 2^-21 for float.
        const double s = math::sin(x);
        const double c = math::cos(x);
        EXPECT_NEAR(s * s + c * c, 1.0, 4.0 * std::numeric_limits<T>::epsilon());
    }
}

// Just above 2^26 both reductions are exact enough: the table-driven one must agree with
// Cody-Waite's to far below an ulp of the reduced argument.
TEST(TrigReduction, WideAgreesWithModerateAboveTheSwitch) {
    std::mt19937_64 engine(3);
    // The interval [2^26, 1.5 * 2^26) lies just above the switch, where both reductions still
    // apply.
    std::uniform_real_distribution<double> pick(0x1p26, 0x1.8p26);
    for (int i = 0; i < 20000; ++i) {
        const double x = pick(engine);
        SCOPED_TRACE(::testing::PrintToString(x));
        // Each reduction yields a quadrant and the reduced argument as a hi + lo pair.
        const auto moderate = math::detail::reduce_moderate(x);
        const auto wide = math::detail::reduce_wide(x);
        EXPECT_EQ(moderate.quadrant, wide.quadrant);
        // Subtracting hi from hi and lo from lo before adding keeps a difference smaller than an
        // ulp of hi visible. Adding each pair first would round lo away.
        EXPECT_LE(std::abs((moderate.hi - wide.hi) + (moderate.lo - wide.lo)), 0x1p-100);
    }
}

TYPED_TEST(TrigTyped, WideReductionStartsAtTwoToTheTwentySix) {
    using T = TypeParam;
    // The switch depends on magnitude. 2^26 and -2^26 take the wide reduction, and the next value
    // toward zero does not.
    const T start = static_cast<T>(0x1p26);
    struct Case {
        T x;
        bool wide;
    };
    for (const Case& c :
         {Case{start, true}, Case{-start, true}, Case{std::nextafter(start, T{0}), false},
          Case{std::numeric_limits<T>::max(), true},
          Case{std::numeric_limits<T>::infinity(), false},
          Case{std::numeric_limits<T>::quiet_NaN(), false}}) {
        SCOPED_TRACE(::testing::PrintToString(c.x));
        EXPECT_EQ(math::needs_wide_reduction(c.x), c.wide);
    }
}

}  // namespace
