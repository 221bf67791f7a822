#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include <ferrowyn/elementwise.hpp>

#include "test_util.hpp"

using ferrowyn::Array;
using ferrowyn::Layout;
using ferrowyn::Shape;

namespace {

// ------------------------------------------------------------------------------------------------
// Reference: the per-element algorithm (unravel, then one offset per operand), written out
// independently.
// ------------------------------------------------------------------------------------------------

/// Broadcast shape by the right-aligned rule; `ok` false where the shapes do not fit.
Shape naive_broadcast_shape(const Shape& a, const Shape& b, bool& ok) {
    const std::size_t n = std::max(a.size(), b.size());
    Shape out(n);
    ok = true;
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t from_back = n - 1 - j;
        const std::uint64_t x = from_back < a.size() ? a[a.size() - 1 - from_back] : 1;
        const std::uint64_t y = from_back < b.size() ? b[b.size() - 1 - from_back] : 1;
        if (x != y && x != 1 && y != 1) ok = false;
        out[j] = x == 1 ? y : x;
    }
    return out;
}

/// Offset of the element of `x` that result index `idx` reads: its stride times the index on
/// every axis it has with an extent other than 1.
template <class T>
std::uint64_t naive_offset(const Array<T>& x, const std::vector<std::uint64_t>& idx) {
    const std::size_t n = idx.size();
    std::uint64_t offset = 0;
    for (std::size_t j = 0; j < n; ++j) {
        const std::ptrdiff_t k =
            static_cast<std::ptrdiff_t>(j) - static_cast<std::ptrdiff_t>(n - x.ndim);
        if (k >= 0 && x.shape[static_cast<std::size_t>(k)] != 1)
            offset += x.strides[static_cast<std::size_t>(k)] * idx[j];
    }
    return offset;
}

/// Expected values of left op right, in result storage order.
template <class R, class T, class F>
std::vector<R> naive_apply(const Array<T>& left, const Array<T>& right, F f) {
    std::vector<R> out;
    if (left.shape == right.shape) {
        for (std::uint64_t p = 0; p < left.size; ++p) out.push_back(f(left[p], right[p]));
        return out;
    }
    bool ok = true;
    const Shape shape = naive_broadcast_shape(left.shape, right.shape, ok);
    std::uint64_t size = 1;
    for (std::uint64_t e : shape) size *= e;
    for (std::uint64_t p = 0; p < size; ++p) {
        const std::vector<std::uint64_t> idx = unravel(p, shape);
        out.push_back(f(left[naive_offset(left, idx)], right[naive_offset(right, idx)]));
    }
    return out;
}

/// Two's-complement wrap of an exact result, through the 64-bit unsigned type.
template <class T>
T wrap(std::uint64_t bits) {
    return static_cast<T>(bits);
}

template <class T>
T ref_add(T a, T b) {
    if constexpr (std::is_integral_v<T>)
        return wrap<T>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
    else
        return a + b;
}
template <class T>
T ref_sub(T a, T b) {
    if constexpr (std::is_integral_v<T>)
        return wrap<T>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
    else
        return a - b;
}
template <class T>
T ref_mul(T a, T b) {
    if constexpr (std::is_integral_v<T>)
        return wrap<T>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
    else
        return a * b;
}
template <class T>
T ref_div(T a, T b) {
    if constexpr (std::is_integral_v<T>) {
        if (b == 0) return 0;
        if (a == std::numeric_limits<T>::min() && b == -1) return 0;
        return static_cast<T>(a / b);
    } else {
        return a / b;
    }
}

/// Checks elementwise(op, left, right) against the reference, bit for bit.
template <class T>
void expect_all_ops_match(const Array<T>& left, const Array<T>& right) {
    const std::vector<std::vector<T>> arithmetic = {
        naive_apply<T>(left, right, ref_add<T>), naive_apply<T>(left, right, ref_sub<T>),
        naive_apply<T>(left, right, ref_mul<T>), naive_apply<T>(left, right, ref_div<T>)};
    bool ok = true;
    const Shape shape =
        left.shape == right.shape ? left.shape : naive_broadcast_shape(left.shape, right.shape, ok);
    ASSERT_TRUE(ok);
    for (int op = 0; op < 4; ++op) {
        SCOPED_TRACE("op " + std::to_string(op));
        auto result = ferrowyn::elementwise(ferrowyn::ElementwiseOp(op), left, right);
        ASSERT_TRUE(std::holds_alternative<Array<T>>(result));
        const Array<T>& r = std::get<Array<T>>(result);
        ASSERT_EQ(r.shape, shape);
        EXPECT_EQ(r.layout, Layout::RowMajor);
        const std::vector<T>& expected = arithmetic[static_cast<std::size_t>(op)];
        ASSERT_EQ(r.size, expected.size());
        for (std::uint64_t p = 0; p < r.size; ++p)
            ASSERT_TRUE(bits_equal(r.data()[p], expected[p])) << "at " << p;
    }
    const std::vector<bool> eq = naive_apply<bool>(left, right, [](T a, T b) { return a == b; });
    for (int op = 4; op < 6; ++op) {
        SCOPED_TRACE("op " + std::to_string(op));
        auto result = ferrowyn::elementwise(ferrowyn::ElementwiseOp(op), left, right);
        ASSERT_TRUE(std::holds_alternative<Array<bool>>(result));
        const Array<bool>& r = std::get<Array<bool>>(result);
        ASSERT_EQ(r.shape, shape);
        ASSERT_EQ(r.size, eq.size());
        for (std::uint64_t p = 0; p < r.size; ++p)
            ASSERT_EQ(r.data()[p], op == 4 ? bool(eq[p]) : !eq[p]) << "at " << p;
    }
}

}  // namespace

// ------------------------------------------------------------------------------------------------
// broadcast_shape
// ------------------------------------------------------------------------------------------------

TEST(BroadcastShape, Table) {
    struct Case {
        Shape a, b, out;
    };
    for (const Case& c : {Case{{4, 1, 3}, {2, 1}, {4, 2, 3}}, Case{{2, 3}, {3}, {2, 3}},
                          Case{{2, 3}, {2, 1}, {2, 3}}, Case{{3, 1}, {1, 4}, {3, 4}},
                          Case{{2, 3}, {4, 2, 3}, {4, 2, 3}}, Case{{1}, {1}, {1}},
                          Case{{5}, {1}, {5}}, Case{{1}, {7, 1, 1}, {7, 1, 1}}, Case{{}, {3}, {3}},
                          Case{{}, {}, {}}, Case{{1, 1, 1}, {1}, {1, 1, 1}}}) {
        SCOPED_TRACE(::testing::PrintToString(c.a) + " with " + ::testing::PrintToString(c.b));
        EXPECT_EQ(ferrowyn::broadcast_shape(c.a, c.b), c.out);
        EXPECT_EQ(ferrowyn::broadcast_shape(c.b, c.a), c.out);
    }
}

TEST(BroadcastShape, RefusesMismatchedExtents) {
    struct Case {
        Shape a, b;
    };
    for (const Case& c : {Case{{2, 3}, {3, 2}}, Case{{2, 3}, {2}}, Case{{4, 2, 3}, {3, 3}},
                          Case{{2, 1, 3}, {4, 3, 2}}}) {
        SCOPED_TRACE(::testing::PrintToString(c.a) + " with " + ::testing::PrintToString(c.b));
        expect_throw_message<std::invalid_argument>([&] { ferrowyn::broadcast_shape(c.a, c.b); },
                                                    "broadcast: incompatible shapes");
    }
}

// ------------------------------------------------------------------------------------------------
// Binary operations against the per-element reference
// ------------------------------------------------------------------------------------------------

template <class T>
class ElementwiseTyped : public ::testing::Test {};
TYPED_TEST_SUITE(ElementwiseTyped, NumericTypes);

TYPED_TEST(ElementwiseTyped, ShapeTableMatchesPerElementAlgorithm) {
    struct Case {
        Shape a, b;
    };
    ValueSource<TypeParam> values(7);
    for (const Case& c :
         {Case{{2, 3}, {2, 3}}, Case{{2, 3}, {3}}, Case{{2, 3}, {2, 1}}, Case{{3, 1}, {1, 4}},
          Case{{4, 1, 3}, {2, 1}}, Case{{2, 3}, {4, 2, 3}}, Case{{1}, {1}}, Case{{5}, {1}},
          Case{{1, 1}, {1}}, Case{{2, 1, 4, 1}, {3, 1, 5}}, Case{{1, 6, 1}, {6, 1, 7}},
          Case{{3, 130}, {130}}, Case{{129, 1}, {1, 3}}, Case{{1, 1000}, {7, 1}},
          Case{{5, 4, 3, 2}, {1, 4, 1, 2}}}) {
        for (bool swap : {false, true}) {
            SCOPED_TRACE(::testing::PrintToString(c.a) + " op " + ::testing::PrintToString(c.b) +
                         (swap ? " swapped" : ""));
            Array<TypeParam> left = values.array(swap ? c.b : c.a, true);
            Array<TypeParam> right = values.array(swap ? c.a : c.b, true);
            expect_all_ops_match(left, right);
        }
    }
}

TYPED_TEST(ElementwiseTyped, RandomBroadcastsMatchPerElementAlgorithm) {
    ValueSource<TypeParam> values(11);
    std::mt19937& rng = values.engine();
    for (int round = 0; round < 150; ++round) {
        const std::size_t n = 1 + rng() % 5;
        Shape full(n);
        for (std::uint64_t& e : full) e = 1 + rng() % 4;
        // Each operand drops some leading axes and stretches some others.
        auto derive = [&](std::uint64_t r) {
            Shape s(full.begin() + static_cast<std::ptrdiff_t>(r % n), full.end());
            for (std::uint64_t& e : s)
                if (rng() % 3 == 0) e = 1;
            if (s.empty()) s.push_back(1);
            return s;
        };
        const Shape a = derive(rng()), b = derive(rng());
        SCOPED_TRACE(::testing::PrintToString(a) + " op " + ::testing::PrintToString(b));
        expect_all_ops_match(values.array(a, true), values.array(b, true));
    }
}

TYPED_TEST(ElementwiseTyped, ColumnMajorOperandIsReadThroughItsStrides) {
    ValueSource<TypeParam> values(3);
    struct Case {
        Shape a, b;
    };
    for (const Case& c : {Case{{2, 3}, {3}}, Case{{3, 4}, {3, 1}}, Case{{2, 3, 4}, {1, 3, 4}}}) {
        SCOPED_TRACE(::testing::PrintToString(c.a) + " op " + ::testing::PrintToString(c.b));
        Array<TypeParam> left = values.array(c.a, true, Layout::ColMajor);
        Array<TypeParam> right = values.array(c.b, true, Layout::ColMajor);
        expect_all_ops_match(left, right);
        expect_all_ops_match(right, left);
    }
}

TYPED_TEST(ElementwiseTyped, MembersAgreeWithDispatch) {
    ValueSource<TypeParam> values(5);
    const Array<TypeParam> a = values.array({4, 3}, true), b = values.array({3}, true);
    const auto same = [](const Array<TypeParam>& x, const Array<TypeParam>& y) {
        ASSERT_EQ(x.shape, y.shape);
        for (std::uint64_t p = 0; p < x.size; ++p) ASSERT_TRUE(bits_equal(x[p], y[p]));
    };
    same(a.add(b),
         std::get<Array<TypeParam>>(ferrowyn::elementwise(ferrowyn::ElementwiseOp::Add, a, b)));
    same(a.subtract(b),
         std::get<Array<TypeParam>>(ferrowyn::elementwise(ferrowyn::ElementwiseOp::Sub, a, b)));
    same(a.multiply(b),
         std::get<Array<TypeParam>>(ferrowyn::elementwise(ferrowyn::ElementwiseOp::Mul, a, b)));
    same(a.divide(b),
         std::get<Array<TypeParam>>(ferrowyn::elementwise(ferrowyn::ElementwiseOp::Div, a, b)));
    const Array<bool> eq = ferrowyn::compare(a, b, true), ne = ferrowyn::compare(a, b, false);
    for (std::uint64_t p = 0; p < eq.size; ++p) EXPECT_NE(eq[p], ne[p]);
}

TYPED_TEST(ElementwiseTyped, ResultIsRowMajorWithDenseStrides) {
    const auto r = Array<TypeParam>::ones({4, 1, 3}).add(Array<TypeParam>::ones({2, 1}));
    EXPECT_EQ(r.shape, (Shape{4, 2, 3}));
    EXPECT_EQ(r.strides, (Shape{6, 3, 1}));
    EXPECT_EQ(r.layout, Layout::RowMajor);
    EXPECT_EQ(r.dtype, ferrowyn::ElementTraits<TypeParam>::code);
    for (std::uint64_t p = 0; p < r.size; ++p) EXPECT_EQ(r[p], TypeParam(2));
}

TYPED_TEST(ElementwiseTyped, ScalarArrivesAsShapeOne) {
    const Array<TypeParam> a = make_array<TypeParam>({2, 3}, {1, 2, 3, 4, 5, 6});
    const Array<TypeParam> s = make_array<TypeParam>({1}, {10});
    const Array<TypeParam> r = a.add(s), l = s.subtract(a);
    for (std::uint64_t p = 0; p < 6; ++p) {
        EXPECT_EQ(r[p], TypeParam(p + 11));
        EXPECT_EQ(l[p], TypeParam(9 - static_cast<int>(p)));
    }
    const Array<TypeParam> one = s.multiply(s);  // two shape-(1) operands: the flat path
    EXPECT_EQ(one.shape, (Shape{1}));
    EXPECT_EQ(one[0], TypeParam(100));
}

TYPED_TEST(ElementwiseTyped, RowAndColumnBroadcastsKeepOperandOrder) {
    const Array<TypeParam> m = make_array<TypeParam>({2, 3}, {10, 20, 30, 40, 50, 60});
    const Array<TypeParam> row = make_array<TypeParam>({3}, {1, 2, 3});
    const Array<TypeParam> col = make_array<TypeParam>({2, 1}, {1, 2});
    const std::vector<TypeParam> plus_row = {11, 22, 33, 41, 52, 63};
    const std::vector<TypeParam> row_minus = {-9, -18, -27, -39, -48, -57};
    const std::vector<TypeParam> div_col = {10, 20, 30, 20, 25, 30};
    const Array<TypeParam> a = m.add(row), b = row.subtract(m), c = m.divide(col);
    for (std::uint64_t p = 0; p < 6; ++p) {
        EXPECT_EQ(a[p], plus_row[p]);
        EXPECT_EQ(b[p], row_minus[p]);
        EXPECT_EQ(c[p], div_col[p]);
    }
    const Array<TypeParam> outer = make_array<TypeParam>({3, 1}, {1, 2, 3})
                                       .multiply(make_array<TypeParam>({1, 4}, {1, 2, 3, 4}));
    EXPECT_EQ(outer.shape, (Shape{3, 4}));
    for (std::uint64_t i = 0; i < 3; ++i)
        for (std::uint64_t j = 0; j < 4; ++j)
            EXPECT_EQ(outer.at(i, j), TypeParam((i + 1) * (j + 1)));
}

TYPED_TEST(ElementwiseTyped, IncompatibleShapesLeaveOperandsUnchanged) {
    const Array<TypeParam> a = make_array<TypeParam>({2, 3}, {1, 2, 3, 4, 5, 6});
    const Array<TypeParam> b = make_array<TypeParam>({3, 2}, {6, 5, 4, 3, 2, 1});
    for (int op = 0; op < 6; ++op) {
        SCOPED_TRACE(op);
        expect_throw_message<std::invalid_argument>(
            [&] { ferrowyn::elementwise(ferrowyn::ElementwiseOp(op), a, b); },
            "broadcast: incompatible shapes");
    }
    for (std::uint64_t p = 0; p < 6; ++p) {
        EXPECT_EQ(a[p], TypeParam(p + 1));
        EXPECT_EQ(b[p], TypeParam(6 - p));
    }
}

TYPED_TEST(ElementwiseTyped, UnknownOperationCodeIsUnreachable) {
    const Array<TypeParam> a = Array<TypeParam>::ones({2});
    for (int op : {-1, 6, 7, 100}) {
        SCOPED_TRACE(op);
        expect_throw_message<std::logic_error>(
            [&] { ferrowyn::elementwise(ferrowyn::ElementwiseOp(op), a, a); }, "unreachable");
    }
}

TYPED_TEST(ElementwiseTyped, ScaleMultipliesEveryElement) {
    ValueSource<TypeParam> values(9);
    for (const Shape& shape : {Shape{1}, Shape{7}, Shape{3, 5}, Shape{2, 1, 33}}) {
        SCOPED_TRACE(::testing::PrintToString(shape));
        const Array<TypeParam> a = values.array(shape, true);
        for (TypeParam s : {TypeParam(-1), TypeParam(0), TypeParam(3)}) {
            const Array<TypeParam> r = a.scale(s);
            EXPECT_EQ(r.shape, shape);
            EXPECT_EQ(r.layout, Layout::RowMajor);
            for (std::uint64_t p = 0; p < a.size; ++p)
                ASSERT_TRUE(bits_equal(r[p], ref_mul(s, a[p])));
        }
    }
}

TYPED_TEST(ElementwiseTyped, ZeroDimensionalOperand) {
    Array<TypeParam> scalar = make_array<TypeParam>({1}, {4});
    scalar.reshape({});
    ASSERT_EQ(scalar.ndim, 0u);
    const Array<TypeParam> r = scalar.add(make_array<TypeParam>({3}, {1, 2, 3}));
    EXPECT_EQ(r.shape, (Shape{3}));
    EXPECT_EQ(r[0], TypeParam(5));
    EXPECT_EQ(r[2], TypeParam(7));
    // Two zero-dimensional operands give a zero-dimensional result, as does scaling one.
    for (const Array<TypeParam>& z : {scalar.add(scalar), scalar.scale(TypeParam(2))}) {
        EXPECT_EQ(z.ndim, 0u);
        EXPECT_EQ(z.size, 1u);
        EXPECT_EQ(z[0], TypeParam(8));
    }
}

TYPED_TEST(ElementwiseTyped, EmptyOperands) {
    struct Case {
        Shape left, right, result;
    };
    for (const Case& c : {Case{{0}, {0}, {0}}, Case{{0}, {1}, {0}}, Case{{3, 0}, {1}, {3, 0}},
                          Case{{3, 1}, {0}, {3, 0}}, Case{{0, 1, 4}, {2, 1}, {0, 2, 4}},
                          Case{{0}, {}, {0}}}) {
        SCOPED_TRACE(::testing::PrintToString(c.left) + " " + ::testing::PrintToString(c.right));
        const Array<TypeParam> left(c.left), right = Array<TypeParam>::ones(c.right);
        const Array<TypeParam> sum = left.add(right);
        EXPECT_EQ(sum.shape, c.result);
        EXPECT_EQ(sum.size, 0u);
        EXPECT_EQ(sum.scale(2).shape, c.result);
        EXPECT_EQ(right.divide(left).shape, c.result);
        EXPECT_EQ(ferrowyn::compare(left, right, true).shape, c.result);
    }
    const Array<TypeParam> empty(std::uint64_t(0));
    expect_throw_message<std::invalid_argument>([&] { empty.add(Array<TypeParam>::ones({2})); },
                                                "broadcast: incompatible shapes");
    expect_throw_message<std::invalid_argument>(
        [&] { Array<TypeParam>(Shape{3, 0}).add(Array<TypeParam>::ones({3})); },
        "broadcast: incompatible shapes");
}

// ------------------------------------------------------------------------------------------------
// Integer and floating edge cases
// ------------------------------------------------------------------------------------------------

template <class T>
class ElementwiseIntegral : public ::testing::Test {};
using IntegralTypes = ::testing::Types<std::int32_t, std::int64_t>;
TYPED_TEST_SUITE(ElementwiseIntegral, IntegralTypes);

TYPED_TEST(ElementwiseIntegral, ArithmeticWrapsAndDivisionNeverTraps) {
    using T = TypeParam;
    using L = std::numeric_limits<T>;
    struct Case {
        int op;
        T a, b, expected;
    };
    for (const Case& c :
         {Case{0, L::max(), 1, L::min()}, Case{0, L::min(), -1, L::max()},
          Case{1, L::min(), 1, L::max()}, Case{1, 0, L::min(), L::min()}, Case{2, L::max(), 2, -2},
          Case{2, L::min(), -1, L::min()}, Case{3, 7, -2, -3}, Case{3, -7, 2, -3}, Case{3, 7, 0, 0},
          Case{3, 0, 0, 0}, Case{3, L::min(), -1, 0}, Case{3, L::min(), 1, L::min()},
          Case{3, L::min(), 2, L::min() / 2}}) {
        SCOPED_TRACE(::testing::PrintToString(c.op) + ": " + ::testing::PrintToString(c.a) + ", " +
                     ::testing::PrintToString(c.b));
        // Both the flat path and the broadcast path, with the value in several vector lanes.
        const Array<T> a = make_array<T>({9}, std::vector<T>(9, c.a));
        const Array<T> b1 = make_array<T>({1}, {c.b});
        const Array<T> b9 = make_array<T>({9}, std::vector<T>(9, c.b));
        for (const Array<T>* b : {&b1, &b9}) {
            const Array<T> r =
                std::get<Array<T>>(ferrowyn::elementwise(ferrowyn::ElementwiseOp(c.op), a, *b));
            for (std::uint64_t p = 0; p < 9; ++p) EXPECT_EQ(r[p], c.expected);
        }
    }
}

TYPED_TEST(ElementwiseIntegral, ScaleByMinusOneOfMostNegativeWraps) {
    using T = TypeParam;
    const Array<T> a = make_array<T>({2}, {std::numeric_limits<T>::min(), 5});
    const Array<T> r = a.scale(T(-1));
    EXPECT_EQ(r[0], std::numeric_limits<T>::min());
    EXPECT_EQ(r[1], T(-5));
}

template <class T>
class ElementwiseFloat : public ::testing::Test {};
TYPED_TEST_SUITE(ElementwiseFloat, FloatTypes);

TYPED_TEST(ElementwiseFloat, IeeeSpecialValues) {
    using T = TypeParam;
    const T inf = std::numeric_limits<T>::infinity();
    const T nan = std::numeric_limits<T>::quiet_NaN();
    const Array<T> a = make_array<T>({4}, {1, 0, nan, -1});
    const Array<T> z = make_array<T>({1}, {0});
    const Array<T> q = a.divide(z);
    EXPECT_EQ(q[0], inf);
    EXPECT_TRUE(std::isnan(q[1]));
    EXPECT_TRUE(std::isnan(q[2]));
    EXPECT_EQ(q[3], -inf);
    const Array<T> n = make_array<T>({1}, {nan});
    const Array<bool> eq = ferrowyn::compare(n, n, true), ne = ferrowyn::compare(n, n, false);
    EXPECT_FALSE(eq[0]);
    EXPECT_TRUE(ne[0]);
    const Array<bool> eq_all = ferrowyn::compare(a, a, true);
    EXPECT_TRUE(eq_all[0]);
    EXPECT_TRUE(eq_all[1]);
    EXPECT_FALSE(eq_all[2]);
    EXPECT_TRUE(eq_all[3]);
}

TYPED_TEST(ElementwiseFloat, SignedZerosAndRounding) {
    using T = TypeParam;
    const Array<T> a = make_array<T>({3}, {T(0), T(-0.0), T(0.1)});
    const Array<T> b = make_array<T>({3}, {T(-0.0), T(-0.0), T(0.2)});
    const Array<T> s = a.add(b);
    EXPECT_TRUE(bits_equal(s[0], T(0)));
    EXPECT_TRUE(bits_equal(s[1], T(-0.0)));
    EXPECT_TRUE(bits_equal(s[2], T(T(0.1) + T(0.2))));  // rounded once, in T
    const Array<T> m = make_array<T>({1}, {T(0)}).scale(T(-1));
    EXPECT_TRUE(bits_equal(m[0], T(-0.0)));
}

TEST(ElementwiseCompare, ColumnAgainstRowGivesBoolMatrix) {
    const Array<std::int64_t> col = make_array<std::int64_t>({2, 1}, {1, 2});
    const Array<std::int64_t> row = make_array<std::int64_t>({3}, {1, 2, 2});
    const Array<bool> eq = ferrowyn::compare(col, row, true);
    EXPECT_EQ(eq.shape, (Shape{2, 3}));
    EXPECT_EQ(eq.dtype, ferrowyn::DTypeCode::Bool);
    const std::vector<bool> expected = {true, false, false, false, true, true};
    for (std::uint64_t p = 0; p < 6; ++p) EXPECT_EQ(eq[p], bool(expected[p]));
}

TEST(ElementwiseLarge, WideBroadcastMatchesReference) {
    ValueSource<double> values(13);
    const Array<double> m = values.array({300, 257}, true), row = values.array({257}, true),
                        col = values.array({300, 1}, true);
    expect_all_ops_match(m, row);
    expect_all_ops_match(col, m);
    expect_all_ops_match(col, row);
}
