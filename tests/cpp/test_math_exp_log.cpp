// The exponentials, logarithms, powers and hyperbolic functions of math/exp_log.hpp and
// math/hyperbolic.hpp: special values bit for bit, correctly rounded results at hard points (the
// expected values computed once with 200-bit arithmetic), and exact identities.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include "ferrowyn/math/exp_log.hpp"
#include "ferrowyn/math/hyperbolic.hpp"
#include "test_util.hpp"

namespace math = ferrowyn::math;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double quiet_nan = std::numeric_limits<double>::quiet_NaN();
constexpr float inff = std::numeric_limits<float>::infinity();

// One row of a table: a double function, its input and the exact expected result. The name is only
// used in failure messages.
struct Case {
    const char* name;
    double (*f)(double);
    double x;
    double expected;
};

// The float-typed pointer picks the float overload of each math function when the table is built.
struct FloatCase {
    const char* name;
    float (*f)(float);
    float x;
    float expected;
};

// One pow row. Every row goes through math::pow, so no function pointer is needed.
struct PowCase {
    double x;
    double y;
    double expected;
};

/// 2^k for -1074 <= k <= 1023, from its bits.
double power_of_two(int k) {
    const std::uint64_t bits =
        k < -1022 ? std::uint64_t{1} << (k + 1074) : static_cast<std::uint64_t>(k + 1023) << 52;
    double p;
    // Copies the bits into the double instead of casting pointers, avoiding aliasing problems.
    std::memcpy(&p, &bits, sizeof p);
    return p;
}

void check(const Case& c) {
    // NaN results are accepted as NaN. Otherwise the tables rely on exact bits, for example
    // listing expm1(-0.0) as -0.0 apart from +0.0. Hexfloat output prints the input exactly.
    EXPECT_TRUE(bits_equal_or_both_nan(c.f(c.x), c.expected))
        << c.name << "(" << std::hexfloat << c.x << ")";
}

void check(const PowCase& c) {
    // Same comparison as for Case, with both pow arguments shown in the failure message.
    EXPECT_TRUE(bits_equal_or_both_nan(math::pow(c.x, c.y), c.expected))
        << "pow(" << std::hexfloat << c.x << ", " << c.y << ")";
}

}  // namespace

TEST(MathExpLog, SpecialValues) {
    // Zeros of both signs, infinities, NaN, out-of-domain inputs giving NaN, arguments just past
    // the overflow and underflow points, and the smallest subnormal, which several functions must
    // return unchanged.
    const Case cases[] = {
        {"exp", math::exp, 0.0, 1.0},
        {"exp", math::exp, -0.0, 1.0},
        {"exp", math::exp, inf, inf},
        {"exp", math::exp, -inf, 0.0},
        {"exp", math::exp, quiet_nan, quiet_nan},
        {"exp", math::exp, 709.79, inf},
        {"exp", math::exp, -745.2, 0.0},
        {"expm1", math::expm1, 0.0, 0.0},
        {"expm1", math::expm1, -0.0, -0.0},
        {"expm1", math::expm1, inf, inf},
        {"expm1", math::expm1, -inf, -1.0},
        {"expm1", math::expm1, quiet_nan, quiet_nan},
        {"expm1", math::expm1, 709.79, inf},
        {"expm1", math::expm1, -40.0, -1.0},
        {"expm1", math::expm1, 0x1p-1074, 0x1p-1074},
        {"log", math::log, 1.0, 0.0},
        {"log", math::log, 0.0, -inf},
        {"log", math::log, -0.0, -inf},
        {"log", math::log, -1.0, quiet_nan},
        {"log", math::log, -inf, quiet_nan},
        {"log", math::log, inf, inf},
        {"log", math::log, quiet_nan, quiet_nan},
        {"log1p", math::log1p, 0.0, 0.0},
        {"log1p", math::log1p, -0.0, -0.0},
        {"log1p", math::log1p, -1.0, -inf},
        {"log1p", math::log1p, -2.0, quiet_nan},
        {"log1p", math::log1p, inf, inf},
        {"log1p", math::log1p, -inf, quiet_nan},
        {"log1p", math::log1p, quiet_nan, quiet_nan},
        {"log1p", math::log1p, -0x1p-1074, -0x1p-1074},
        {"log2", math::log2, 1.0, 0.0},
        {"log2", math::log2, 0.0, -inf},
        {"log2", math::log2, -0x1p-1074, quiet_nan},
        {"log2", math::log2, inf, inf},
        {"log10", math::log10, 1.0, 0.0},
        {"log10", math::log10, -0.0, -inf},
        {"log10", math::log10, -inf, quiet_nan},
        {"log10", math::log10, quiet_nan, quiet_nan},
        {"sinh", math::sinh, 0.0, 0.0},
        {"sinh", math::sinh, -0.0, -0.0},
        {"sinh", math::sinh, inf, inf},
        {"sinh", math::sinh, -inf, -inf},
        {"sinh", math::sinh, 710.476, inf},
        {"sinh", math::sinh, quiet_nan, quiet_nan},
        {"sinh", math::sinh, 0x1p-1074, 0x1p-1074},
        {"cosh", math::cosh, 0.0, 1.0},
        {"cosh", math::cosh, -0.0, 1.0},
        {"cosh", math::cosh, inf, inf},
        {"cosh", math::cosh, -inf, inf},
        {"cosh", math::cosh, -710.476, inf},
        {"cosh", math::cosh, quiet_nan, quiet_nan},
        {"tanh", math::tanh, 0.0, 0.0},
        {"tanh", math::tanh, -0.0, -0.0},
        {"tanh", math::tanh, inf, 1.0},
        {"tanh", math::tanh, -inf, -1.0},
        {"tanh", math::tanh, 20.0, 1.0},
        {"tanh", math::tanh, quiet_nan, quiet_nan},
        {"tanh", math::tanh, -0x1p-1074, -0x1p-1074},
        {"asinh", math::asinh, 0.0, 0.0},
        {"asinh", math::asinh, -0.0, -0.0},
        {"asinh", math::asinh, inf, inf},
        {"asinh", math::asinh, -inf, -inf},
        {"asinh", math::asinh, quiet_nan, quiet_nan},
        {"acosh", math::acosh, 1.0, 0.0},
        {"acosh", math::acosh, 0.5, quiet_nan},
        {"acosh", math::acosh, -inf, quiet_nan},
        {"acosh", math::acosh, inf, inf},
        {"acosh", math::acosh, quiet_nan, quiet_nan},
        {"atanh", math::atanh, 0.0, 0.0},
        {"atanh", math::atanh, -0.0, -0.0},
        {"atanh", math::atanh, 1.0, inf},
        {"atanh", math::atanh, -1.0, -inf},
        {"atanh", math::atanh, 1.5, quiet_nan},
        {"atanh", math::atanh, -inf, quiet_nan},
        {"atanh", math::atanh, quiet_nan, quiet_nan},
    };
    for (const Case& c : cases) {
        check(c);
    }
}

TEST(MathExpLog, CorrectlyRoundedAtHardPoints) {
    // Every expected value is exact bits, so a result one unit in the last place off fails. Inputs
    // sit near overflow, in the subnormal range, next to 1, and at tiny magnitudes.
    const Case cases[] = {
        {"exp", math::exp, 0x1.0000000000000p+0, 0x1.5bf0a8b145769p+1},
        {"exp", math::exp, -0x1.0000000000000p+0, 0x1.78b56362cef38p-2},
        {"exp", math::exp, 0x1.62e42fefa39efp+9, 0x1.fffffffffff2ap+1023},
        {"exp", math::exp, -0x1.74910d52d3051p+9, 0x0.0000000000001p-1022},
        {"exp", math::exp, -0x1.6240000000000p+9, 0x0.e6cf6d08897acp-1022},
        {"exp", math::exp, 0x1.b7cdfd9d7bdbbp-34, 0x1.000000006df38p+0},
        {"exp", math::exp, 0x1.62e42fefa39efp-8, 0x1.0163da9fb3335p+0},
        {"expm1", math::expm1, 0x1.b7cdfd9d7bdbbp-34, 0x1.b7cdfd9dda4e3p-34},
        {"expm1", math::expm1, -0x1.b7cdfd9d7bdbbp-34, -0x1.b7cdfd9d1d693p-34},
        {"expm1", math::expm1, 0x1.6697644b857d3p-9, 0x1.671514932062cp-9},
        {"expm1", math::expm1, -0x1.3333333333333p-2, -0x1.0966f2c7907f6p-2},
        {"expm1", math::expm1, 0x1.62d999999999ap+9, 0x1.d75ae7a50ee14p+1023},
        {"expm1", math::expm1, 0x1.0000000000000p+0, 0x1.b7e151628aed3p+0},
        {"log", math::log, 0x1.0000000000000p+1, 0x1.62e42fefa39efp-1},
        {"log", math::log, 0x1.fffffffffffffp-1, -0x1.0000000000000p-53},
        {"log", math::log, 0x1.0000000000001p+0, 0x1.fffffffffffffp-53},
        {"log", math::log, 0x0.0000000000001p-1022, -0x1.74385446d71c3p+9},
        {"log", math::log, 0x1.fffffffffffffp+1023, 0x1.62e42fefa39efp+9},
        {"log", math::log, 0x1.8000000000000p-1, -0x1.269621134db92p-2},
        {"log1p", math::log1p, 0x1.56e1fc2f8f359p-997, 0x1.56e1fc2f8f359p-997},
        {"log1p", math::log1p, -0x1.0000000000000p-1, -0x1.62e42fefa39efp-1},
        {"log1p", math::log1p, 0x1.5798ee2308c3ap-27, 0x1.5798ee0636111p-27},
        {"log1p", math::log1p, -0x1.fffffffffffffp-1, -0x1.25e4f7b2737fap+5},
        {"log1p", math::log1p, 0x1.7e43c8800759cp+996, 0x1.5963447f87fb5p+9},
        {"log2", math::log2, 0x1.8000000000000p+1, 0x1.95c01a39fbd68p+0},
        {"log2", math::log2, 0x0.012688b70e62bp-1022, -0x1.01730dabca5f6p+10},
        {"log2", math::log2, 0x1.0000000000001p+0, 0x1.71547652b82fdp-52},
        {"log10", math::log10, 0x1.0000000000000p+1, 0x1.34413509f79ffp-2},
        {"log10", math::log10, 0x1.4f8b588e368f1p-17, -0x1.4000000000000p+2},
        {"log10", math::log10, 0x1.3333333333333p-2, -0x1.0bb6c34d81502p-1},
        {"sinh", math::sinh, 0x1.4f8b588e368f1p-17, 0x1.4f8b588e4e940p-17},
        {"sinh", math::sinh, 0x1.f5c28f5c28f5cp-2, 0x1.050a6475c00eap-1},
        {"sinh", math::sinh, 0x1.0000000000000p-1, 0x1.0acd00fe63b97p-1},
        {"sinh", math::sinh, 0x1.0000000000000p+1, 0x1.d03cf63b6e19fp+1},
        {"sinh", math::sinh, 0x1.633ce8fb9f85bp+9, 0x1.fffffffff753bp+1023},
        {"cosh", math::cosh, 0x1.61e4f765fd8aep-9, 0x1.00003d272a516p+0},
        {"cosh", math::cosh, 0x1.0000000000000p+0, 0x1.8b07551d9f550p+0},
        {"cosh", math::cosh, 0x1.633ce8fb9f85bp+9, 0x1.fffffffff753bp+1023},
        {"tanh", math::tanh, 0x1.5798ee2308c3ap-27, 0x1.5798ee2308c3ap-27},
        {"tanh", math::tanh, 0x1.b7dd20408dd5cp-10, 0x1.b7dd0532b4ff3p-10},
        {"tanh", math::tanh, 0x1.199999999999ap-1, 0x1.00442f6419203p-1},
        {"tanh", math::tanh, 0x1.2b33333333333p+4, 0x1.fffffffffffffp-1},
        {"asinh", math::asinh, 0x1.4f8b588e368f1p-17, 0x1.4f8b588e1e8a2p-17},
        {"asinh", math::asinh, 0x1.0000000000000p-1, 0x1.ecc2caec5160ap-2},
        {"asinh", math::asinh, 0x1.1e1a300000000p+28, 0x1.436627b57f716p+4},
        {"asinh", math::asinh, 0x1.7e43c8800759cp+996, 0x1.59bbfd8b83e44p+9},
        {"acosh", math::acosh, 0x1.0000000000001p+0, 0x1.6a09e667f3bccp-26},
        {"acosh", math::acosh, 0x1.8000000000000p+0, 0x1.ecc2caec5160ap-1},
        {"acosh", math::acosh, 0x1.1e1a300000000p+28, 0x1.436627b57f716p+4},
        {"acosh", math::acosh, 0x1.7e43c8800759cp+996, 0x1.59bbfd8b83e44p+9},
        {"atanh", math::atanh, 0x1.4f8b588e368f1p-17, 0x1.4f8b588e6698ep-17},
        {"atanh", math::atanh, 0x1.0000000000000p-1, 0x1.193ea7aad030bp-1},
        {"atanh", math::atanh, 0x1.fffffffffffffp-1, 0x1.2b708872320e2p+4},
    };
    for (const Case& c : cases) {
        check(c);
    }
}

TEST(MathExpLog, FloatOverloadsKeepTheFloatRange) {
    // The float overloads must overflow and underflow at float's limits. exp(88.73f) is inf
    // although finite in double, exp(-103.9f) is the smallest float subnormal 2^-149, and
    // exp(-104.0f) is 0.
    const FloatCase cases[] = {
        {"exp", math::exp, 88.72f, 0x1.fe8c9p+127f},
        {"exp", math::exp, 88.73f, inff},
        {"exp", math::exp, -103.9f, 0x1p-149f},
        {"exp", math::exp, -104.0f, 0.0f},
        {"expm1", math::expm1, 88.73f, inff},
        {"expm1", math::expm1, -0.0f, -0.0f},
        {"sinh", math::sinh, 89.5f, inff},
        {"sinh", math::sinh, -89.4f, -0x1.f7e18p+127f},
        {"cosh", math::cosh, 89.4f, 0x1.f7e18p+127f},
        {"log", math::log, 0x1p-149f, -0x1.9d1da0p+6f},
        {"log2", math::log2, 0x1p-149f, -149.0f},
        {"log1p", math::log1p, -1.0f, -inff},
        {"tanh", math::tanh, 10.0f, 1.0f},
        {"atanh", math::atanh, -1.0f, -inff},
    };
    for (const FloatCase& c : cases) {
        EXPECT_TRUE(bits_equal_or_both_nan(c.f(c.x), c.expected))
            << c.name << "(" << std::hexfloat << c.x << ")";
    }
    // 2^128 is beyond float. A negative base with the odd integer exponent -149 keeps its sign,
    // giving -2^-149. -0 raised to -3 gives -inf.
    EXPECT_TRUE(bits_equal_or_both_nan(math::pow(2.0f, 128.0f), inff));
    EXPECT_TRUE(bits_equal_or_both_nan(math::pow(-2.0f, -149.0f), -0x1p-149f));
    EXPECT_TRUE(bits_equal_or_both_nan(math::pow(-0.0f, -3.0f), -inff));
}

TEST(MathExpLog, PowSpecialCases) {
    // A NaN base with zero exponent, and a base of 1 with a NaN exponent, give 1. Signed zero and
    // infinite bases keep the sign only for odd integer exponents. A negative base with a
    // non-integer exponent gives NaN. Exponents 2^53 and 2^53 - 1, which is 0x1.fffffffffffffp52,
    // check the even and odd cases at the largest integers.
    const PowCase cases[] = {
        {quiet_nan, 0.0, 1.0},
        {quiet_nan, -0.0, 1.0},
        {1.0, quiet_nan, 1.0},
        {1.0, inf, 1.0},
        {-1.0, inf, 1.0},
        {-1.0, -inf, 1.0},
        {-1.0, quiet_nan, quiet_nan},
        {2.0, quiet_nan, quiet_nan},
        {0.0, -3.0, inf},
        {-0.0, -3.0, -inf},
        {-0.0, -2.0, inf},
        {0.0, -0.5, inf},
        {-0.0, -inf, inf},
        {0.0, 3.0, 0.0},
        {-0.0, 3.0, -0.0},
        {-0.0, 2.0, 0.0},
        {-0.0, 0.5, 0.0},
        {-0.0, inf, 0.0},
        {0.5, -inf, inf},
        {2.0, -inf, 0.0},
        {0.5, inf, 0.0},
        {-2.0, inf, inf},
        {-inf, -3.0, -0.0},
        {-inf, -2.0, 0.0},
        {-inf, -0.5, 0.0},
        {-inf, 3.0, -inf},
        {-inf, 2.0, inf},
        {-inf, 0.5, inf},
        {inf, -1.0, 0.0},
        {inf, 0x1p-1074, inf},
        {-2.0, 0.5, quiet_nan},
        {-2.0, -1.5, quiet_nan},
        {-2.0, 3.0, -8.0},
        {-2.0, -1.0, -0.5},
        {-2.0, 0x1p53, inf},
        {-0.5, 0x1p53, 0.0},
        {-1.0, 0x1.fffffffffffffp52, -1.0},
        {2.0, 1024.0, inf},
        {2.0, -1075.0, 0.0},
        {2.0, -1074.0, 0x1p-1074},
        {0x1p-1074, 0.5, 0x1p-537},
        {0x1.0000000000000p+1, 0x1.0000000000000p-1, 0x1.6a09e667f3bcdp+0},
        {0x1.4000000000000p+3, -0x1.8000000000000p+1, 0x1.0624dd2f1a9fcp-10},
        {0x1.000001ad7f29bp+0, 0x1.dcd6500000000p+29, 0x1.349445c228792p+144},
        {0x1.0000000000000p-1, 0x1.0c80000000000p+10, 0x0.0000000000001p-1022},
        {-0x1.8000000000000p+1, 0x1.4000000000000p+2, -0x1.e600000000000p+7},
        {0x1.56e1fc2f8f359p-997, 0x1.8000000000000p+0, 0x0.0p+0},
        {0x1.c000000000000p+2, 0x1.6c00000000000p+8, 0x1.d638480421ec9p+1021},
    };
    for (const PowCase& c : cases) {
        check(c);
    }
}

TEST(MathExpLog, ExactIdentities) {
    // Covers the whole range down to the smallest subnormal, 2098 values in all. ASSERT stops at
    // the first mismatch instead of reporting thousands.
    for (int k = -1074; k <= 1023; ++k) {
        const double p = power_of_two(k);
        ASSERT_EQ(math::log2(p), static_cast<double>(k)) << k;
        ASSERT_EQ(math::pow(2.0, static_cast<double>(k)), p) << k;
    }
    double ten = 1.0;
    // 10^k is exactly representable up to k = 22, so ten, built by repeated multiplication, is
    // exact at every step.
    for (int k = 0; k <= 22; ++k, ten *= 10.0) {
        EXPECT_EQ(math::log10(ten), static_cast<double>(k)) << k;
        EXPECT_EQ(math::pow(10.0, static_cast<double>(k)), ten) << k;
    }
    // Geometric steps of 1.37 from 2^-30 up past 709, so the range includes the overflow region of
    // sinh and cosh. The symmetries must hold bit for bit there too.
    for (double x = 0x1p-30; x < 800.0; x *= 1.37) {
        EXPECT_TRUE(bits_equal_or_both_nan(math::sinh(-x), -math::sinh(x))) << x;
        EXPECT_TRUE(bits_equal_or_both_nan(math::cosh(-x), math::cosh(x))) << x;
        EXPECT_TRUE(bits_equal_or_both_nan(math::tanh(-x), -math::tanh(x))) << x;
        EXPECT_TRUE(bits_equal_or_both_nan(math::asinh(-x), -math::asinh(x))) << x;
        EXPECT_TRUE(bits_equal_or_both_nan(math::pow(-x, 3.0), -math::pow(x, 3.0))) << x;
    }
}
