// The kernels of the element-wise functions on every path against the scalar functions, and the
// rounding functions of math/rounding.hpp against a naive definition.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include <ferrowyn/math.hpp>

#include "test_util.hpp"

namespace math = ferrowyn::math;

namespace {

// Typed over FloatTypes, so every test in this suite runs once for each floating type.
template <class T>
class MathPaths : public ::testing::Test {};
TYPED_TEST_SUITE(MathPaths, FloatTypes);

/// Values over the whole type: random bit patterns, moderate values, huge trig arguments and the
/// special values; 1001 of them, so that every path has a tail after its vectors.
template <class T>
std::vector<T> inputs() {
    // The fixed seed keeps all 1001 inputs identical from run to run, so a failing element can be
    // found again by its index.
    std::mt19937_64 rng(3);
    std::vector<T> v = {T(0),
                        -T(0),
                        std::numeric_limits<T>::infinity(),
                        -std::numeric_limits<T>::infinity(),
                        std::numeric_limits<T>::quiet_NaN(),
                        std::numeric_limits<T>::denorm_min(),
                        T(1e30),
                        T(-0.5),
                        T(2.5)};
    std::uniform_real_distribution<double> moderate(-20.0, 20.0);
    // The nine special values fill indices 0 to 8. From there, a size divisible by 3 (9, 12, ...)
    // takes a random 64-bit pattern, and the other two of each three take a value from [-20, 20).
    while (v.size() < 1001) {
        if (v.size() % 3 == 0) {
            const auto word = rng();
            T x;
            // Only sizeof x bytes of the 64-bit word are copied, so a float takes 4 of them. Any
            // pattern, NaN and infinity included, is a legal input.
            std::memcpy(&x, &word, sizeof x);
            v.push_back(x);
        } else {
            v.push_back(static_cast<T>(moderate(rng)));
        }
    }
    return v;
}

/// Every kernel of every path against the scalar function, element by element, bit for bit.
template <class T, class... Us, class... Ps, class... Bs>
void check_paths(ferrowyn::TypeList<Us...>, ferrowyn::TypeList<Ps...>, ferrowyn::TypeList<Bs...>) {
    const std::vector<T> x = inputs<T>();
    // The second operand of the binary kernels is the input list reversed, so x[i] meets x[1000 -
    // i]. Only index 500 pairs a value with itself.
    std::vector<T> reversed(x.rbegin(), x.rend());
    const auto n = static_cast<std::uint64_t>(x.size());
    using ferrowyn::GemmBackend;
    using ferrowyn::SimdLevel;
    for (const ferrowyn::GemmChoice choice :
         {ferrowyn::GemmChoice{GemmBackend::Scalar, SimdLevel::None},
          ferrowyn::GemmChoice{GemmBackend::Simd, SimdLevel::Avx2},
          ferrowyn::GemmChoice{GemmBackend::Simd, SimdLevel::Avx512}}) {
        SCOPED_TRACE(static_cast<int>(choice.level));
        // The table holds the kernels for one backend and SIMD level. Each of the three choices is
        // held to the same scalar operators.
        const math::Kernels<T>& table = math::kernels_on<T>(choice);
        const auto unary = [&](auto op) {
            using Op = decltype(op);
            std::vector<T> y(x.size());
            // index_in gives the position of Op in its list, which is the slot of that operator's
            // kernel in the table.
            table.unary[math::index_in<Op, math::UnaryFunctions>](x.data(), y.data(), n);
            for (std::size_t i = 0; i < x.size(); ++i)
                EXPECT_TRUE(same_bits(y[i], Op{}(x[i]))) << Op::name << "(" << x[i] << ")";
        };
        const auto predicate = [&](auto op) {
            using Op = decltype(op);
            // A plain array sized to the 1001 inputs receives the bool outputs of the predicate
            // kernels.
            bool buffer[1001];
            table.predicates[math::index_in<Op, math::Predicates>](x.data(), buffer, n);
            for (std::size_t i = 0; i < x.size(); ++i)
                EXPECT_EQ(buffer[i], Op{}(x[i])) << Op::name << "(" << x[i] << ")";
        };
        const auto binary = [&](auto op) {
            using Op = decltype(op);
            std::vector<T> y(x.size());
            table.binary[math::index_in<Op, math::BinaryFunctions>](x.data(), reversed.data(),
                                                                    y.data(), n);
            for (std::size_t i = 0; i < x.size(); ++i)
                EXPECT_TRUE(same_bits(y[i], Op{}(x[i], reversed[i]))) << Op::name << " " << i;
        };
        (unary(Us{}), ...);
        (predicate(Ps{}), ...);
        (binary(Bs{}), ...);
    }
}

TYPED_TEST(MathPaths, EveryPathGivesTheScalarBits) {
    check_paths<TypeParam>(math::UnaryFunctions{}, math::Predicates{}, math::BinaryFunctions{});
}

TYPED_TEST(MathPaths, RoundingMatchesTheDefinition) {
    using T = TypeParam;
    for (const T x : inputs<T>()) {
        if (std::isnan(x)) continue;
        SCOPED_TRACE(x);
        // Naive definitions from the C library's rounding, with the signs of C99 Annex F.
        EXPECT_TRUE(same_bits(math::floor(x), std::floor(x)));
        EXPECT_TRUE(same_bits(math::ceil(x), std::ceil(x)));
        EXPECT_TRUE(same_bits(math::trunc(x), std::trunc(x)));
        // nearbyint rounds in the current mode, which by default is to nearest with ties to even.
        // So math::round is held to ties-to-even: 2.5 gives 2 and -0.5 gives -0.
        EXPECT_TRUE(same_bits(math::round(x), std::nearbyint(x)));
        // Where the reference is NaN, as for negative inputs, any NaN passes, so the NaN's sign
        // and payload are not compared.
        EXPECT_TRUE(same_bits(math::sqrt(x), std::sqrt(x)) || std::isnan(std::sqrt(x)));
        EXPECT_EQ(math::isinf(x), std::isinf(x));
        EXPECT_EQ(math::isfinite(x), std::isfinite(x));
    }
}

TEST(MathArrays, StridedAndEmptyInput) {
    // In storage order the values are i - 2.5: -2.5, -1.5, ..., 2.5.
    ferrowyn::Array<double> a({2, 3});
    for (std::uint64_t i = 0; i < a.size; ++i) a[i] = static_cast<double>(i) - 2.5;
    // The transpose is the strided input. Floor's result is checked against it through at(i, j),
    // not through storage order.
    const ferrowyn::Array<double> t = a.transpose();
    const ferrowyn::Array<double> r = math::apply<math::Floor>(t);
    ASSERT_EQ(r.shape, (ferrowyn::Shape{3, 2}));
    for (std::uint64_t i = 0; i < 3; ++i)
        for (std::uint64_t j = 0; j < 2; ++j) EXPECT_EQ(r.at(i, j), std::floor(t.at(i, j)));
    // With zero elements there are no values to check, so only the {0, 4} shape has to survive.
    EXPECT_EQ(math::apply<math::Exp>(ferrowyn::Array<double>(ferrowyn::Shape{0, 4})).shape,
              (ferrowyn::Shape{0, 4}));
    const ferrowyn::Array<double> squares = math::apply<math::Square>(a);
    // a[0] is -2.5, whose square is exactly 6.25.
    EXPECT_EQ(squares[0], 6.25);
    ferrowyn::Array<std::int32_t> ints({3});
    ints[0] = -4;
    // ints[1] is never written, and Sign of its constructed value is expected to be 0.
    ints[2] = 9;
    const ferrowyn::Array<std::int32_t> signs = math::apply<math::Sign>(ints);
    EXPECT_EQ(signs[0], -1);
    EXPECT_EQ(signs[1], 0);
    EXPECT_EQ(signs[2], 1);
    // Sqrt of an int32 array yields the dtype of a double array.
    EXPECT_EQ(math::apply<math::Sqrt>(ints).dtype, ferrowyn::Array<double>({1}).dtype);
}

}  // namespace
