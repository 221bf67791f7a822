#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <ferrowyn/array.hpp>

#include "test_util.hpp"

using ferrowyn::Array;
using ferrowyn::Layout;
using ferrowyn::Shape;

template <class T>
class ArrayTyped : public ::testing::Test {};
TYPED_TEST_SUITE(ArrayTyped, AllTypes);

TYPED_TEST(ArrayTyped, ShapeConstructorZeroFillsAndComputesStrides) {
    Array<TypeParam> a(Shape{2, 3});
    EXPECT_EQ(a.size, 6u);
    EXPECT_EQ(a.ndim, 2u);
    EXPECT_EQ(a.strides, (Shape{3, 1}));
    EXPECT_EQ(a.layout, Layout::RowMajor);
    EXPECT_EQ(a.dtype, ferrowyn::ElementTraits<TypeParam>::code);
    for (std::uint64_t p = 0; p < a.size; ++p) EXPECT_EQ(a[p], TypeParam{});
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.data()) % 64, 0u);
}

TYPED_TEST(ArrayTyped, RefusesBadShapesBeforeAllocating) {
    const std::uint64_t huge = std::uint64_t(1) << 32;
    struct Case {
        Shape shape;
        const char* message;
    };
    for (const Case& c :
         {Case{{}, "Array: shape cannot be empty"}, Case{{3, 0, 2}, "Array: dimension cannot be 0"},
          Case{{huge, 0}, "Array: dimension cannot be 0"}}) {
        SCOPED_TRACE(::testing::PrintToString(c.shape));
        expect_throw_message<std::invalid_argument>([&] { Array<TypeParam> a(c.shape); },
                                                    c.message);
    }
    for (const Shape& s : {Shape{huge, huge}, Shape{huge, huge, 2}, Shape{huge * 4, huge}}) {
        SCOPED_TRACE(::testing::PrintToString(s));
        expect_throw_message<std::length_error>([&] { Array<TypeParam> a(s); },
                                                "Array: shape too large");
    }
}

TYPED_TEST(ArrayTyped, OnesAndFill) {
    auto a = Array<TypeParam>::ones(Shape{3});
    for (TypeParam x : a) EXPECT_EQ(x, TypeParam(1));
    a.fill(TypeParam(0));
    for (TypeParam x : a) EXPECT_EQ(x, TypeParam(0));
}

TYPED_TEST(ArrayTyped, CopyIsDeepAndKeepsLayout) {
    Array<TypeParam> a(Shape{2, 2}, Layout::ColMajor);
    Array<TypeParam> b = a;
    b[1] = TypeParam(1);
    EXPECT_EQ(a[1], TypeParam{});
    EXPECT_EQ(b.layout, Layout::ColMajor);
    EXPECT_EQ(b.strides, a.strides);
    EXPECT_EQ(b.dtype, a.dtype);
}

TEST(Array, LengthConstructorAllowsZero) {
    Array<double> a(std::uint64_t{0});
    EXPECT_EQ(a.shape, (Shape{0}));
    EXPECT_EQ(a.size, 0u);
    EXPECT_EQ(a.strides, (Shape{1}));
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_THROW(Array<double>(std::numeric_limits<std::uint64_t>::max()), std::length_error);
}

TEST(Array, StridesFollowLayout) {
    EXPECT_EQ(Array<float>(Shape{2, 3, 4}).strides, (Shape{12, 4, 1}));
    EXPECT_EQ(Array<float>(Shape{2, 3, 4}, Layout::ColMajor).strides, (Shape{1, 2, 6}));
}

TEST(Array, ElementAccessIsBoundsChecked) {
    Array<std::int32_t> a(Shape{2, 3});
    a.at(1, 2) = 7;
    EXPECT_EQ(a[5], 7);
    EXPECT_NO_THROW(a[a.size - 1]);
    expect_throw_message<std::out_of_range>([&] { a[a.size]; }, "Array index out of bounds");
    expect_throw_message<std::out_of_range>([&] { a.at(2, 0); }, "at(i,j) out of bounds");
    expect_throw_message<std::out_of_range>([&] { a.at(0, 3); }, "at(i,j) out of bounds");
    for (const Shape& s : {Shape{4}, Shape{2, 2, 2}})
        expect_throw_message<std::logic_error>([&] { Array<std::int32_t>(s).at(0, 0); },
                                               "at(i,j) requires ndim==2");
}

TEST(Array, AstypeFloatToIntegerTruncatesAndSaturatesToMostNegative) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::int32_t i32_min = std::numeric_limits<std::int32_t>::min();
    const std::int64_t i64_min = std::numeric_limits<std::int64_t>::min();
    struct Case {
        double x;
        std::int32_t to_i32;
        std::int64_t to_i64;
    };
    for (const Case& c :
         {Case{2.9, 2, 2}, Case{-2.9, -2, -2}, Case{nan, i32_min, i64_min},
          Case{3e10, i32_min, 30000000000}, Case{inf, i32_min, i64_min},
          Case{-inf, i32_min, i64_min}, Case{9223372036854775808.0, i32_min, i64_min},
          Case{-9223372036854775808.0, i32_min, i64_min},
          Case{2147483647.0, 2147483647, 2147483647}}) {
        SCOPED_TRACE(c.x);
        Array<double> a(Shape{1});
        a[0] = c.x;
        EXPECT_EQ(a.astype<std::int32_t>()[0], c.to_i32);
        EXPECT_EQ(a.astype<std::int64_t>()[0], c.to_i64);
    }
}

TEST(Array, AstypeIntegerAndBoolRules) {
    Array<std::int64_t> wide(Shape{2});
    wide[0] = 4294967297;
    wide[1] = -1;
    auto narrow = wide.astype<std::int32_t>();
    EXPECT_EQ(narrow[0], 1);
    EXPECT_EQ(narrow[1], -1);

    Array<double> d(Shape{5});
    const std::vector<double> xs{0.0, -0.0, 0.5, -1.0, std::nan("")};
    std::copy(xs.begin(), xs.end(), d.begin());
    auto b = d.astype<bool>();
    EXPECT_EQ(std::vector<bool>(b.begin(), b.end()),
              (std::vector<bool>{false, false, true, true, true}));

    auto f = b.astype<float>();
    EXPECT_EQ(std::vector<float>(f.begin(), f.end()), (std::vector<float>{0, 0, 1, 1, 1}));
    auto same = b.astype<bool>();
    same[0] = true;
    EXPECT_FALSE(b[0]);
}

TEST(Array, AstypeReadsAnyNonZeroBoolByteAsTrue) {
    Array<bool> b(Shape{1});
    const unsigned char foreign = 2;  // what a buffer consumer may write
    std::memcpy(b.data(), &foreign, 1);
    EXPECT_EQ(b.astype<std::int32_t>()[0], 1);
    EXPECT_EQ(b.astype<bool>().astype<std::int64_t>()[0], 1);
}

TEST(Array, ReshapeKeepsStorageOrderPadsAndTruncates) {
    Array<std::int32_t> a(Shape{2, 3});
    for (std::uint64_t p = 0; p < a.size; ++p) a[p] = static_cast<std::int32_t>(p + 1);
    struct Case {
        Shape shape;
        std::vector<std::int32_t> elements;
        Shape strides;
    };
    for (const Case& c :
         {Case{{3, 2}, {1, 2, 3, 4, 5, 6}, {2, 1}}, Case{{6}, {1, 2, 3, 4, 5, 6}, {1}},
          Case{{2, 4}, {1, 2, 3, 4, 5, 6, 0, 0}, {4, 1}}, Case{{2, 2}, {1, 2, 3, 4}, {2, 1}},
          Case{{}, {1}, {}}}) {
        SCOPED_TRACE(::testing::PrintToString(c.shape));
        Array<std::int32_t> r = a;
        r.reshape(c.shape);
        EXPECT_EQ(r.shape, c.shape);
        EXPECT_EQ(r.ndim, c.shape.size());
        EXPECT_EQ(r.size, c.elements.size());
        EXPECT_EQ(r.strides, c.strides);
        EXPECT_EQ(std::vector<std::int32_t>(r.begin(), r.end()), c.elements);
    }
}

TEST(Array, TransposeCopiesMatrices) {
    Array<double> a(Shape{2, 3});
    for (std::uint64_t p = 0; p < a.size; ++p) a[p] = double(p + 1);
    auto t = a.transpose();
    EXPECT_EQ(t.shape, (Shape{3, 2}));
    EXPECT_EQ(t.strides, (Shape{2, 1}));
    EXPECT_EQ(std::vector<double>(t.begin(), t.end()), (std::vector<double>{1, 4, 2, 5, 3, 6}));

    Array<double> col(Shape{2, 3}, Layout::ColMajor);
    for (std::uint64_t i = 0; i < 2; ++i)
        for (std::uint64_t j = 0; j < 3; ++j) col.at(i, j) = a.at(i, j);
    auto tc = col.transpose();
    EXPECT_EQ(std::vector<double>(tc.begin(), tc.end()), (std::vector<double>{1, 4, 2, 5, 3, 6}));
    EXPECT_EQ(tc.layout, Layout::RowMajor);

    Array<double> one(Shape{1, 1});
    one[0] = 5;
    EXPECT_EQ(one.transpose()[0], 5);
    for (const Shape& s : {Shape{3}, Shape{1, 2, 3}})
        expect_throw_message<std::logic_error>([&] { Array<double>(s).transpose(); },
                                               "transpose requires 2-D");
}

TEST(Array, LargeTransposeMatchesNaiveLoop) {
    Array<std::int64_t> a(Shape{37, 70});
    for (std::uint64_t p = 0; p < a.size; ++p) a[p] = static_cast<std::int64_t>(p);
    auto t = a.transpose();
    for (std::uint64_t i = 0; i < 37; ++i)
        for (std::uint64_t j = 0; j < 70; ++j) ASSERT_EQ(t.at(j, i), a.at(i, j));
}
