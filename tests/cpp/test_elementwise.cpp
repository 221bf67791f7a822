/*
 * Tests the library's elementwise operations, broadcasting, comparisons, bitwise and unary
 * operations against an independently written per-element reference and hand-computed tables. The
 * reference broadcasts shapes right-aligned and maps each result index to one storage offset per
 * operand through that operand's strides, skipping extent-1 axes. It then applies a plain C++
 * operator, with integer arithmetic wrapped through uint64 and integer division by zero or min /
 * -1 defined as 0. expect_all_ops_match runs operation codes 0 to 5 through elementwise and
 * compares every element, and the typed suites repeat this for each element type. Later tests
 * cover edge values, in-place assignment, and byte-identical results across thread counts.
 */
#include <cmath>
#include <cstdint>
#include <cstring>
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
    // The result has the larger rank; the shorter shape behaves as if padded on the left with
    // extent-1 axes.
    const std::size_t n = std::max(a.size(), b.size());
    Shape out(n);
    ok = true;
    for (std::size_t j = 0; j < n; ++j) {
        // from_back counts axes from the right, so both shapes are read right-aligned. Example
        // a={4,1,3}, b={2,1}: j=0 gives x=4, y=1 (b has no such axis), j=1 gives x=1, y=2, j=2
        // gives x=3, y=1, so out={4,2,3}.
        const std::size_t from_back = n - 1 - j;
        const std::uint64_t x = from_back < a.size() ? a[a.size() - 1 - from_back] : 1;
        const std::uint64_t y = from_back < b.size() ? b[b.size() - 1 - from_back] : 1;
        // A mismatch does not stop the loop: out is still filled, taking x, so callers must check
        // ok before trusting the shape.
        if (x != y && x != 1 && y != 1) ok = false;
        // When x is 1 the other extent wins; otherwise x is kept, which equals y or stretches over
        // y==1.
        out[j] = x == 1 ? y : x;
    }
    return out;
}

/// Offset of the element of `x` that result index `idx` reads: its stride times the index on
/// every axis it has with an extent other than 1.
template <class T>
std::uint64_t naive_offset(const Array<T>& x, const std::vector<std::uint64_t>& idx) {
    // idx has one entry per result axis; x may have fewer axes than the result.
    const std::size_t n = idx.size();
    std::uint64_t offset = 0;
    for (std::size_t j = 0; j < n; ++j) {
        // k is x's own axis aligned to result axis j; it is negative for leading result axes that
        // x lacks, and those contribute nothing.
        const std::ptrdiff_t k =
            static_cast<std::ptrdiff_t>(j) - static_cast<std::ptrdiff_t>(n - x.ndim);
        // An extent-1 axis adds nothing whatever its stride, so every index along it reads the
        // same element. Example: x of shape {2,1} in a {2,3} result at idx (1,2) adds strides[0]*1
        // and skips axis 1.
        if (k >= 0 && x.shape[static_cast<std::size_t>(k)] != 1)
            offset += x.strides[static_cast<std::size_t>(k)] * idx[j];
    }
    return offset;
}

/// Expected values of left op right, in result storage order.
template <class R, class T, class F>
std::vector<R> naive_apply(const Array<T>& left, const Array<T>& right, F f) {
    std::vector<R> out;
    // Equal shapes skip broadcasting and pair position p of both operands directly, so the
    // expected values match the operands' own order.
    if (left.shape == right.shape) {
        for (std::uint64_t p = 0; p < left.size; ++p) out.push_back(f(left[p], right[p]));
        return out;
    }
    // The ok flag is discarded here; expect_all_ops_match checks compatibility itself before
    // comparing.
    bool ok = true;
    const Shape shape = naive_broadcast_shape(left.shape, right.shape, ok);
    std::uint64_t size = 1;
    // A zero extent makes size 0, so the loop below adds nothing and the expected vector is empty.
    for (std::uint64_t e : shape) size *= e;
    for (std::uint64_t p = 0; p < size; ++p) {
        // idx is the per-axis index of result position p, and each operand then gets its own
        // stride-based offset into its storage.
        const std::vector<std::uint64_t> idx = unravel(p, shape);
        out.push_back(f(left[naive_offset(left, idx)], right[naive_offset(right, idx)]));
    }
    return out;
}

/// Two's-complement wrap of an exact result, through the 64-bit unsigned type.
template <class T>
T wrap(std::uint64_t bits) {
    // Converting the 64-bit value to T keeps its low bits, which yields the two's-complement
    // result of width T.
    return static_cast<T>(bits);
}

// Integer sum taken in uint64, where overflow is defined to wrap; negative inputs sign-extend
// first. Example for int32: max + 1 has low 32 bits 0x80000000, which converts to min.
template <class T>
T ref_add(T a, T b) {
    if constexpr (std::is_integral_v<T>)
        return wrap<T>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
    else
        return a + b;
}
// Subtraction follows the same scheme, so min - 1 wraps to max and 0 - min stays min.
template <class T>
T ref_sub(T a, T b) {
    if constexpr (std::is_integral_v<T>)
        return wrap<T>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
    else
        return a - b;
}
// The low bits of the unsigned product match the two's-complement product, so int32 max * 2 gives
// -2.
template <class T>
T ref_mul(T a, T b) {
    if constexpr (std::is_integral_v<T>)
        return wrap<T>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
    else
        return a * b;
}
// Integer division is defined for every input: zero divisors and min / -1, which would be
// undefined in C++, give 0.
template <class T>
T ref_div(T a, T b) {
    if constexpr (std::is_integral_v<T>) {
        if (b == 0) return 0;
        if (a == std::numeric_limits<T>::min() && b == -1) return 0;
        // C++ integer division truncates toward zero: 7 / -2 and -7 / 2 both give -3.
        return static_cast<T>(a / b);
    } else {
        // Floating division follows IEEE rules, so 1/0 is infinity and 0/0 is NaN.
        return a / b;
    }
}

/// Checks elementwise(op, left, right) against the reference, bit for bit.
template <class T>
void expect_all_ops_match(const Array<T>& left, const Array<T>& right) {
    // arithmetic[op] pairs codes 0 to 3 with add, subtract, multiply and divide in that order,
    // matching the loop below.
    const std::vector<std::vector<T>> arithmetic = {
        naive_apply<T>(left, right, ref_add<T>), naive_apply<T>(left, right, ref_sub<T>),
        naive_apply<T>(left, right, ref_mul<T>), naive_apply<T>(left, right, ref_div<T>)};
    bool ok = true;
    // The expected shape comes from the same reference rule used by naive_apply.
    const Shape shape =
        left.shape == right.shape ? left.shape : naive_broadcast_shape(left.shape, right.shape, ok);
    // ASSERT_TRUE returns from this helper on failure, so no operation runs on shapes the
    // reference refuses.
    ASSERT_TRUE(ok);
    for (int op = 0; op < 4; ++op) {
        SCOPED_TRACE("op " + std::to_string(op));
        // ElementwiseOp(op) builds the operation from its integer code.
        auto result = ferrowyn::elementwise(ferrowyn::ElementwiseOp(op), left, right);
        // Arithmetic keeps the operands' element type, so the result must hold Array<T>.
        ASSERT_TRUE(std::holds_alternative<Array<T>>(result));
        const Array<T>& r = std::get<Array<T>>(result);
        ASSERT_EQ(r.shape, shape);
        // Whatever the operands' layouts, the result is expected in row-major order, the order the
        // reference produces.
        EXPECT_EQ(r.layout, Layout::RowMajor);
        const std::vector<T>& expected = arithmetic[static_cast<std::size_t>(op)];
        ASSERT_EQ(r.size, expected.size());
        for (std::uint64_t p = 0; p < r.size; ++p)
            ASSERT_TRUE(bits_equal(r.data()[p], expected[p])) << "at " << p;
    }
    // Codes 4 and 5 are equality and inequality; both are derived from this single equality table.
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
    // Each row is a pair of shapes and their expected broadcast shape.
    struct Case {
        Shape a, b, out;
    };
    // The empty shape {} acts as a zero-dimensional scalar: with {3} it gives {3}, and two empty
    // shapes give {}.
    for (const Case& c : {Case{{4, 1, 3}, {2, 1}, {4, 2, 3}}, Case{{2, 3}, {3}, {2, 3}},
                          Case{{2, 3}, {2, 1}, {2, 3}}, Case{{3, 1}, {1, 4}, {3, 4}},
                          Case{{2, 3}, {4, 2, 3}, {4, 2, 3}}, Case{{1}, {1}, {1}},
                          Case{{5}, {1}, {5}}, Case{{1}, {7, 1, 1}, {7, 1, 1}}, Case{{}, {3}, {3}},
                          Case{{}, {}, {}}, Case{{1, 1, 1}, {1}, {1, 1, 1}}}) {
        SCOPED_TRACE(::testing::PrintToString(c.a) + " with " + ::testing::PrintToString(c.b));
        EXPECT_EQ(ferrowyn::broadcast_shape(c.a, c.b), c.out);
        // Broadcasting is symmetric, so each row is also checked with the operands swapped.
        EXPECT_EQ(ferrowyn::broadcast_shape(c.b, c.a), c.out);
    }
}

TEST(BroadcastShape, RefusesMismatchedExtents) {
    struct Case {
        Shape a, b;
    };
    // Each pair has an aligned axis where both extents differ and neither is 1, e.g. {2,3} with
    // {2} compares 3 against 2 on the last axis.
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
// The suite runs once for each type in NumericTypes.
TYPED_TEST_SUITE(ElementwiseTyped, NumericTypes);

TYPED_TEST(ElementwiseTyped, ShapeTableMatchesPerElementAlgorithm) {
    struct Case {
        Shape a, b;
    };
    ValueSource<TypeParam> values(7);
    // The cases cover equal shapes, trailing and column broadcasts, outer products, rank
    // differences and long axes.
    for (const Case& c :
         {Case{{2, 3}, {2, 3}}, Case{{2, 3}, {3}}, Case{{2, 3}, {2, 1}}, Case{{3, 1}, {1, 4}},
          Case{{4, 1, 3}, {2, 1}}, Case{{2, 3}, {4, 2, 3}}, Case{{1}, {1}}, Case{{5}, {1}},
          Case{{1, 1}, {1}}, Case{{2, 1, 4, 1}, {3, 1, 5}}, Case{{1, 6, 1}, {6, 1, 7}},
          Case{{3, 130}, {130}}, Case{{129, 1}, {1, 3}}, Case{{1, 1000}, {7, 1}},
          Case{{5, 4, 3, 2}, {1, 4, 1, 2}}}) {
        // Swapping matters for subtract and divide, whose results depend on operand order.
        for (bool swap : {false, true}) {
            SCOPED_TRACE(::testing::PrintToString(c.a) + " op " + ::testing::PrintToString(c.b) +
                         (swap ? " swapped" : ""));
            // Operand values come from a source seeded with 7, so every run sees the same data.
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
        // Shapes have 1 to 5 axes with extents 1 to 4.
        const std::size_t n = 1 + rng() % 5;
        Shape full(n);
        for (std::uint64_t& e : full) e = 1 + rng() % 4;
        // Each operand drops some leading axes and stretches some others.
        auto derive = [&](std::uint64_t r) {
            // Dropping r % n leading axes always leaves at least one axis, since r % n is below n.
            Shape s(full.begin() + static_cast<std::ptrdiff_t>(r % n), full.end());
            for (std::uint64_t& e : s)
                if (rng() % 3 == 0) e = 1;
            if (s.empty()) s.push_back(1);
            return s;
        };
        // The first declarator is initialised first, so a and b draw from the engine in a fixed
        // order and rounds are reproducible.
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
        // Both operands are column-major. The shapes differ, so the reference takes the broadcast
        // path and reads each operand through its strides.
        Array<TypeParam> left = values.array(c.a, true, Layout::ColMajor);
        Array<TypeParam> right = values.array(c.b, true, Layout::ColMajor);
        expect_all_ops_match(left, right);
        // The reverse order checks the right operand's strides in the left position too.
        expect_all_ops_match(right, left);
    }
}

TYPED_TEST(ElementwiseTyped, MembersAgreeWithDispatch) {
    ValueSource<TypeParam> values(5);
    // a is {4,3} and b is {3}, so the member functions are compared on a broadcast and not only on
    // equal shapes.
    const Array<TypeParam> a = values.array({4, 3}, true), b = values.array({3}, true);
    const auto same = [](const Array<TypeParam>& x, const Array<TypeParam>& y) {
        ASSERT_EQ(x.shape, y.shape);
        // A failed ASSERT here returns from the lambda only; the remaining comparisons still run.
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
    // compare with true gives equality and with false inequality, so the two must differ at every
    // position.
    const Array<bool> eq = ferrowyn::compare(a, b, true), ne = ferrowyn::compare(a, b, false);
    for (std::uint64_t p = 0; p < eq.size; ++p) EXPECT_NE(eq[p], ne[p]);
}

TYPED_TEST(ElementwiseTyped, ResultIsRowMajorWithDenseStrides) {
    // {4,1,3} with {2,1} broadcasts to {4,2,3}, whose dense row-major strides are {2*3, 3, 1} =
    // {6,3,1}; ones plus ones give 2 everywhere.
    const auto r = Array<TypeParam>::ones({4, 1, 3}).add(Array<TypeParam>::ones({2, 1}));
    EXPECT_EQ(r.shape, (Shape{4, 2, 3}));
    EXPECT_EQ(r.strides, (Shape{6, 3, 1}));
    EXPECT_EQ(r.layout, Layout::RowMajor);
    // The result's dtype code must be the one registered for the element type.
    EXPECT_EQ(r.dtype, ferrowyn::ElementTraits<TypeParam>::code);
    for (std::uint64_t p = 0; p < r.size; ++p) EXPECT_EQ(r[p], TypeParam(2));
}

TYPED_TEST(ElementwiseTyped, ScalarArrivesAsShapeOne) {
    const Array<TypeParam> a = make_array<TypeParam>({2, 3}, {1, 2, 3, 4, 5, 6});
    const Array<TypeParam> s = make_array<TypeParam>({1}, {10});
    const Array<TypeParam> r = a.add(s), l = s.subtract(a);
    for (std::uint64_t p = 0; p < 6; ++p) {
        // a holds p+1 at position p, so a + 10 is p+11 and 10 - a is 9-p.
        EXPECT_EQ(r[p], TypeParam(p + 11));
        EXPECT_EQ(l[p], TypeParam(9 - static_cast<int>(p)));
    }
    const Array<TypeParam> one = s.multiply(s);  // two shape-(1) operands: the flat path
    EXPECT_EQ(one.shape, (Shape{1}));
    EXPECT_EQ(one[0], TypeParam(100));
}

TYPED_TEST(ElementwiseTyped, RowAndColumnBroadcastsKeepOperandOrder) {
    // m is 2x3; row stretches down both rows, and col stretches across each row.
    const Array<TypeParam> m = make_array<TypeParam>({2, 3}, {10, 20, 30, 40, 50, 60});
    const Array<TypeParam> row = make_array<TypeParam>({3}, {1, 2, 3});
    const Array<TypeParam> col = make_array<TypeParam>({2, 1}, {1, 2});
    // m + row adds 1, 2, 3 to each row: 10+1=11 ... 40+1=41, 50+2=52, 60+3=63.
    const std::vector<TypeParam> plus_row = {11, 22, 33, 41, 52, 63};
    // row - m keeps the row on the left: 1-10=-9 in the first row and 1-40=-39 in the second.
    const std::vector<TypeParam> row_minus = {-9, -18, -27, -39, -48, -57};
    // m / col divides the first row by 1 and the second by 2: 40/2=20, 50/2=25, 60/2=30.
    const std::vector<TypeParam> div_col = {10, 20, 30, 20, 25, 30};
    const Array<TypeParam> a = m.add(row), b = row.subtract(m), c = m.divide(col);
    for (std::uint64_t p = 0; p < 6; ++p) {
        EXPECT_EQ(a[p], plus_row[p]);
        EXPECT_EQ(b[p], row_minus[p]);
        EXPECT_EQ(c[p], div_col[p]);
    }
    // {3,1} times {1,4} gives the 3x4 outer product, where element (i,j) is (i+1)*(j+1).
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
    // All six codes tested reject the same incompatible shapes with the same message.
    for (int op = 0; op < 6; ++op) {
        SCOPED_TRACE(op);
        expect_throw_message<std::invalid_argument>(
            [&] { ferrowyn::elementwise(ferrowyn::ElementwiseOp(op), a, b); },
            "broadcast: incompatible shapes");
    }
    // After the throws both operands still hold their original values.
    for (std::uint64_t p = 0; p < 6; ++p) {
        EXPECT_EQ(a[p], TypeParam(p + 1));
        EXPECT_EQ(b[p], TypeParam(6 - p));
    }
}

TYPED_TEST(ElementwiseTyped, UnknownOperationCodeIsUnreachable) {
    const Array<TypeParam> a = Array<TypeParam>::ones({2});
    // Each of these codes must raise logic_error with the message "unreachable" rather than
    // produce an array.
    for (int op : {-1, 18, 19, 100}) {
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
        // scale is checked against ref_mul, so integer scaling must wrap the same way
        // multiplication does.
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
    // Reshaping to {} gives a zero-dimensional array that still holds its one element, 4.
    scalar.reshape({});
    ASSERT_EQ(scalar.ndim, 0u);
    // 4 plus {1,2,3} gives {5,6,7}, and the result takes the shape {3}.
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
    // Zero is an ordinary extent: 1 stretches to 0, as in {3,1} with {0} giving {3,0}, and {0}
    // with {} gives {0}.
    for (const Case& c : {Case{{0}, {0}, {0}}, Case{{0}, {1}, {0}}, Case{{3, 0}, {1}, {3, 0}},
                          Case{{3, 1}, {0}, {3, 0}}, Case{{0, 1, 4}, {2, 1}, {0, 2, 4}},
                          Case{{0}, {}, {0}}}) {
        SCOPED_TRACE(::testing::PrintToString(c.left) + " " + ::testing::PrintToString(c.right));
        // left has a zero extent, so its contents are never read; right is filled with ones.
        const Array<TypeParam> left(c.left), right = Array<TypeParam>::ones(c.right);
        const Array<TypeParam> sum = left.add(right);
        EXPECT_EQ(sum.shape, c.result);
        EXPECT_EQ(sum.size, 0u);
        // Scaling, reversed division and comparison all keep the broadcast shape even though no
        // element exists.
        EXPECT_EQ(sum.scale(2).shape, c.result);
        EXPECT_EQ(right.divide(left).shape, c.result);
        EXPECT_EQ(ferrowyn::compare(left, right, true).shape, c.result);
    }
    // A zero extent matches only 0 or 1, so against 2 or 3 the shapes are refused like any other
    // mismatch.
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
// This suite runs only for the signed 32- and 64-bit types listed above.
TYPED_TEST_SUITE(ElementwiseIntegral, IntegralTypes);

TYPED_TEST(ElementwiseIntegral, ArithmeticWrapsAndDivisionNeverTraps) {
    using T = TypeParam;
    using L = std::numeric_limits<T>;
    struct Case {
        int op;
        T a, b, expected;
    };
    // Codes are 0 add, 1 sub, 2 mul, 3 div. Expected wraps: max+1=min, min+(-1)=max, min-1=max,
    // 0-min=min, max*2=-2, min*(-1)=min. Division truncates (7/-2=-3, -7/2=-3) and gives 0 for a
    // zero divisor and for min/-1.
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
        // b1 has shape {1} and goes through the broadcast path; b9 matches a's shape and goes
        // through the flat path.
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
    // Negating min wraps back to min, while 5 becomes -5.
    const Array<T> r = a.scale(T(-1));
    EXPECT_EQ(r[0], std::numeric_limits<T>::min());
    EXPECT_EQ(r[1], T(-5));
}

template <class T>
class ElementwiseFloat : public ::testing::Test {};
TYPED_TEST_SUITE(ElementwiseFloat, FloatTypes);

TYPED_TEST(ElementwiseFloat, IeeeSpecialValues) {
    using T = TypeParam;
    // Dividing {1, 0, NaN, -1} by zero gives inf, NaN, NaN and -inf under IEEE rules.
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
    // NaN never equals itself, so equality is false and inequality true even for one array
    // compared with itself.
    const Array<bool> eq = ferrowyn::compare(n, n, true), ne = ferrowyn::compare(n, n, false);
    EXPECT_FALSE(eq[0]);
    EXPECT_TRUE(ne[0]);
    // Among a's elements only the NaN at index 2 fails self-equality.
    const Array<bool> eq_all = ferrowyn::compare(a, a, true);
    EXPECT_TRUE(eq_all[0]);
    EXPECT_TRUE(eq_all[1]);
    EXPECT_FALSE(eq_all[2]);
    EXPECT_TRUE(eq_all[3]);
}

TYPED_TEST(ElementwiseFloat, SignedZerosAndRounding) {
    using T = TypeParam;
    // 0 + (-0) rounds to +0 and (-0) + (-0) stays -0, which only a bit comparison distinguishes.
    const Array<T> a = make_array<T>({3}, {T(0), T(-0.0), T(0.1)});
    const Array<T> b = make_array<T>({3}, {T(-0.0), T(-0.0), T(0.2)});
    const Array<T> s = a.add(b);
    EXPECT_TRUE(bits_equal(s[0], T(0)));
    EXPECT_TRUE(bits_equal(s[1], T(-0.0)));
    EXPECT_TRUE(bits_equal(s[2], T(T(0.1) + T(0.2))));  // rounded once, in T
    // Scaling +0 by -1 must give -0 and not +0.
    const Array<T> m = make_array<T>({1}, {T(0)}).scale(T(-1));
    EXPECT_TRUE(bits_equal(m[0], T(-0.0)));
}

TEST(ElementwiseCompare, ColumnAgainstRowGivesBoolMatrix) {
    const Array<std::int64_t> col = make_array<std::int64_t>({2, 1}, {1, 2});
    const Array<std::int64_t> row = make_array<std::int64_t>({3}, {1, 2, 2});
    // Element (i,j) compares col[i] with row[j]: 1 against {1,2,2} gives T,F,F and 2 against
    // {1,2,2} gives F,T,T.
    const Array<bool> eq = ferrowyn::compare(col, row, true);
    EXPECT_EQ(eq.shape, (Shape{2, 3}));
    EXPECT_EQ(eq.dtype, ferrowyn::DTypeCode::Bool);
    const std::vector<bool> expected = {true, false, false, false, true, true};
    for (std::uint64_t p = 0; p < 6; ++p) EXPECT_EQ(eq[p], bool(expected[p]));
}

// 300x257 operands exercise long rows, a 257-element row broadcast, a column broadcast, and a
// column against a row giving a full matrix.
TEST(ElementwiseLarge, WideBroadcastMatchesReference) {
    ValueSource<double> values(13);
    const Array<double> m = values.array({300, 257}, true), row = values.array({257}, true),
                        col = values.array({300, 1}, true);
    expect_all_ops_match(m, row);
    expect_all_ops_match(col, m);
    expect_all_ops_match(col, row);
}

// ------------------------------------------------------------------------------------------------
// Ordered comparisons, floor division, remainder, power, bitwise and unary operations
// ------------------------------------------------------------------------------------------------

namespace {

/// Runs elementwise(op) and returns its result of type R.
template <class R, class T>
Array<R> run_op(ferrowyn::ElementwiseOp op, const Array<T>& left, const Array<T>& right) {
    // Results of type T are the first alternative (for bool the two alternatives are one type).
    constexpr std::size_t index = std::is_same_v<R, T> ? 0 : 1;
    // The result is a variant whose alternative depends on the operation.
    auto result = ferrowyn::elementwise(op, left, right);
    // index is 0 when R equals T and 1 otherwise; for bool operands both alternatives are bool, so
    // 0 is expected.
    EXPECT_EQ(result.index(), index);
    // std::get on the moved variant takes the array out without copying its alternative.
    return std::get<index>(std::move(result));
}

/// One row of a table of a op b = expected, on one-element operands.
template <class T>
struct ScalarCase {
    // expected is the result of a op b for one-element operands.
    T a, b, expected;
};

template <class T>
void expect_scalar_table(ferrowyn::ElementwiseOp op, const std::vector<ScalarCase<T>>& cases) {
    for (const ScalarCase<T>& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.a) + " op " + ::testing::PrintToString(c.b));
        // Both operands have shape {1}, so the equal-shape path is taken.
        const Array<T> r = run_op<T>(op, make_array<T>({1}, {c.a}), make_array<T>({1}, {c.b}));
        // c.expected != c.expected is true only for NaN; the result then only has to be NaN as
        // well.
        if (c.expected != c.expected)  // NaN: any sign and payload
            EXPECT_NE(r.data()[0], r.data()[0]);
        else
            EXPECT_TRUE(bits_equal(r.data()[0], c.expected));
    }
}

}  // namespace

TYPED_TEST(ElementwiseTyped, OrderedComparisonsMatchPerElementAlgorithm) {
    using T = TypeParam;
    using ferrowyn::ElementwiseOp;
    ValueSource<T> values(5);
    struct Case {
        Shape a, b;
    };
    for (const Case& c : {Case{{2, 3}, {2, 3}}, Case{{2, 3}, {3}}, Case{{4, 1}, {1, 5}}}) {
        SCOPED_TRACE(::testing::PrintToString(c.a) + " op " + ::testing::PrintToString(c.b));
        const Array<T> left = values.array(c.a), right = values.array(c.b);
        // lt and eq are the only reference tables; the other orderings are derived from them
        // below.
        const std::vector<bool> lt = naive_apply<bool>(left, right, [](T a, T b) { return a < b; });
        const std::vector<bool> eq =
            naive_apply<bool>(left, right, [](T a, T b) { return a == b; });
        const Array<bool> r_lt = run_op<bool>(ElementwiseOp::Lt, left, right);
        const Array<bool> r_le = run_op<bool>(ElementwiseOp::Le, left, right);
        const Array<bool> r_gt = run_op<bool>(ElementwiseOp::Gt, left, right);
        const Array<bool> r_ge = run_op<bool>(ElementwiseOp::Ge, left, right);
        ASSERT_EQ(r_lt.size, lt.size());
        for (std::uint64_t p = 0; p < r_lt.size; ++p) {
            EXPECT_EQ(r_lt.data()[p], bool(lt[p]));
            // le = lt or eq, gt = neither, ge = not lt. These identities hold only for ordered
            // pairs: with a NaN, Ge would be false while !lt is true.
            EXPECT_EQ(r_le.data()[p], lt[p] || eq[p]);
            EXPECT_EQ(r_gt.data()[p], !lt[p] && !eq[p]);
            EXPECT_EQ(r_ge.data()[p], !lt[p]);
        }
    }
}

TYPED_TEST(ElementwiseTyped, FloorDivisionAndRemainderFollowTheDivisorsSign) {
    using T = TypeParam;
    using ferrowyn::ElementwiseOp;
    // Floor division rounds down: -7/2 = floor(-3.5) = -4 and 7/-2 = -4, while -7/-2 = 3.
    expect_scalar_table<T>(ElementwiseOp::FloorDiv,
                           {{7, 2, 3}, {-7, 2, -4}, {7, -2, -4}, {-7, -2, 3}, {6, 3, 2}});
    // The remainder takes the divisor's sign and satisfies a = floor(a/b)*b + r: -7 = -4*2 + 1
    // gives 1, and 7 = -4*(-2) - 1 gives -1.
    expect_scalar_table<T>(ElementwiseOp::Mod,
                           {{7, 2, 1}, {-7, 2, 1}, {7, -2, -1}, {-7, -2, -1}, {6, 3, 0}});
    if constexpr (std::is_integral_v<T>) {
        constexpr T lowest = std::numeric_limits<T>::min();
        // The quotients that `Divide` gives 0 for give 0 here too, and so do their remainders.
        expect_scalar_table<T>(ElementwiseOp::FloorDiv, {{5, 0, 0}, {-5, 0, 0}, {lowest, -1, 0}});
        expect_scalar_table<T>(ElementwiseOp::Mod, {{5, 0, 0}, {-5, 0, 0}, {lowest, -1, 0}});
    } else {
        constexpr T inf = std::numeric_limits<T>::infinity();
        const T nan = std::numeric_limits<T>::quiet_NaN();
        // Float floor division keeps IEEE results: 1/0 = inf, 0/0 = NaN, 0/-3 = -0, and -5/inf =
        // -1 because the tiny negative quotient floors to -1.
        expect_scalar_table<T>(ElementwiseOp::FloorDiv, {{1, 0, inf},
                                                         {-1, 0, -inf},
                                                         {0, 0, nan},
                                                         {0, -3, T(-0.0)},
                                                         {T(-0.0), 3, T(-0.0)},
                                                         {5, inf, 0},
                                                         {-5, inf, -1}});
        // Float remainders take the divisor's sign, including zeros: 6 mod -3 is -0 and -6 mod 3
        // is +0. A zero divisor or an infinite dividend gives NaN.
        expect_scalar_table<T>(ElementwiseOp::Mod, {{1, 0, nan},
                                                    {6, -3, T(-0.0)},
                                                    {-6, 3, 0},
                                                    {5, inf, 5},
                                                    {-5, inf, inf},
                                                    {inf, 2, nan}});
    }
}

TYPED_TEST(ElementwiseTyped, PowerMultipliesInTheElementType) {
    using T = TypeParam;
    // 0^0 is expected to be 1, and the rest are exact powers: 2^10 = 1024, (-3)^3 = -27.
    expect_scalar_table<T>(ferrowyn::ElementwiseOp::Pow,
                           {{2, 10, 1024}, {-3, 3, -27}, {0, 0, 1}, {5, 1, 5}, {1, 0, 1}});
    if constexpr (std::is_integral_v<T>) {
        // 2^width wraps to 0; odd powers of -1 stay -1.
        expect_scalar_table<T>(ferrowyn::ElementwiseOp::Pow,
                               {{2, T(sizeof(T) * 8), 0}, {-1, 1001, -1}});
        // A single negative exponent among the elements is enough to make the whole call throw.
        expect_throw_message<std::invalid_argument>(
            [] {
                ferrowyn::elementwise(ferrowyn::ElementwiseOp::Pow, make_array<T>({2}, {2, 3}),
                                      make_array<T>({2}, {1, -1}));
            },
            "Integers to negative integer powers are not allowed.");
    } else {
        // Float powers accept fractional and negative exponents: 4^0.5 = 2 and 2^-1 = 0.5.
        expect_scalar_table<T>(ferrowyn::ElementwiseOp::Pow, {{4, T(0.5), 2}, {2, -1, T(0.5)}});
    }
}

template <class T>
class IntegerTyped : public ::testing::Test {};
using IntegerTypes = ::testing::Types<std::int32_t, std::int64_t>;
TYPED_TEST_SUITE(IntegerTyped, IntegerTypes);

TYPED_TEST(IntegerTyped, BitwiseAndShifts) {
    using T = TypeParam;
    using ferrowyn::ElementwiseOp;
    // width is the bit width of T, 32 or 64.
    constexpr T width = T(sizeof(T) * 8);
    constexpr T lowest = std::numeric_limits<T>::min();
    // -1 has every bit set, so -1 & 5 = 5 and min & -1 = min.
    expect_scalar_table<T>(ElementwiseOp::And, {{12, 10, 8}, {-1, 5, 5}, {lowest, -1, lowest}});
    // 12|10 = 14 (1100|1010 = 1110); -8|3 sets the low two bits of ...11000, giving -5.
    expect_scalar_table<T>(ElementwiseOp::Or, {{12, 10, 14}, {-8, 3, -5}});
    expect_scalar_table<T>(ElementwiseOp::Xor, {{12, 10, 6}, {-1, 0, -1}});
    // Counts outside [0, width) give 0, or -1 for a negative value shifted right.
    expect_scalar_table<T>(ElementwiseOp::Shl, {{1, 3, 8},
                                                {-1, 1, -2},
                                                {1, T(width - 1), lowest},
                                                {3, width, 0},
                                                {3, T(width + 5), 0},
                                                {3, -1, 0}});
    // Right shifts keep the sign: -8>>2 = -2 and min>>(width-1) = -1, and out-of-range counts give
    // -1 for negative values and 0 otherwise.
    expect_scalar_table<T>(ElementwiseOp::Shr, {{-8, 2, -2},
                                                {8, 2, 2},
                                                {lowest, T(width - 1), -1},
                                                {-8, width, -1},
                                                {8, width, 0},
                                                {8, -1, 0},
                                                {-8, -3, -1}});
}

TYPED_TEST(IntegerTyped, InvertAndAbsoluteWrapAtTheMinimum) {
    using T = TypeParam;
    constexpr T lowest = std::numeric_limits<T>::min(), highest = std::numeric_limits<T>::max();
    // The 2x2 input covers 0, -1 and both extremes of the type.
    const Array<T> a = make_array<T>({2, 2}, {0, -1, lowest, highest});
    const Array<T> inverted = ferrowyn::invert(a);
    const Array<T> magnitude = ferrowyn::absolute(a);
    // Inversion flips every bit: ~0 = -1, ~(-1) = 0, ~min = max, ~max = min.
    EXPECT_EQ(std::vector<T>(inverted.begin(), inverted.end()),
              (std::vector<T>{-1, 0, highest, lowest}));
    // The absolute value of min wraps to min itself, since +min does not fit in the type.
    EXPECT_EQ(std::vector<T>(magnitude.begin(), magnitude.end()),
              (std::vector<T>{0, 1, lowest, highest}));
    EXPECT_EQ(magnitude.shape, a.shape);
}

TEST(ElementwiseBool, BitwiseOperationsStayBoolAndReadForeignBytesAsTrue) {
    using ferrowyn::ElementwiseOp;
    Array<bool> a = make_array<bool>({4}, {true, true, false, false});
    const Array<bool> b = make_array<bool>({4}, {true, false, true, false});
    // Writing byte 2 makes a[0] a bool whose storage is neither 0 nor 1.
    const unsigned char two = 2;  // a byte written through the buffer export
    std::memcpy(a.data(), &two, 1);
    // The byte 2 must count as true. And gives true at 0, and Xor gives false there, where a
    // bytewise xor of 2 and 1 would have left 3.
    const Array<bool> both = run_op<bool>(ElementwiseOp::And, a, b);
    const Array<bool> either = run_op<bool>(ElementwiseOp::Or, a, b);
    const Array<bool> one = run_op<bool>(ElementwiseOp::Xor, a, b);
    EXPECT_EQ(std::vector<bool>(both.begin(), both.end()),
              (std::vector<bool>{true, false, false, false}));
    EXPECT_EQ(std::vector<bool>(either.begin(), either.end()),
              (std::vector<bool>{true, true, true, false}));
    EXPECT_EQ(std::vector<bool>(one.begin(), one.end()),
              (std::vector<bool>{false, true, true, false}));
    // invert on bool is logical negation, so the byte 2 also becomes false.
    const Array<bool> negated = ferrowyn::invert(a);
    EXPECT_EQ(std::vector<bool>(negated.begin(), negated.end()),
              (std::vector<bool>{false, false, true, true}));
    // Bool operands are refused for shifts and arithmetic with distinct messages.
    expect_throw_message<std::invalid_argument>(
        [&] { ferrowyn::elementwise(ElementwiseOp::Shl, a, b); },
        "shift operations need integer operands");
    expect_throw_message<std::invalid_argument>(
        [&] { ferrowyn::elementwise(ElementwiseOp::Add, a, b); },
        "bool operands support only &, | and ^");
}

TEST(ElementwiseFloat, BitwiseIsRefusedAndNanComparesFalse) {
    using ferrowyn::ElementwiseOp;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Array<double> a = make_array<double>({3}, {nan, 1.0, nan});
    const Array<double> b = make_array<double>({3}, {1.0, nan, nan});
    // Every ordered comparison and equality involving a NaN is false; inequality is left out
    // because it would be true.
    for (ElementwiseOp op : {ElementwiseOp::Lt, ElementwiseOp::Le, ElementwiseOp::Gt,
                             ElementwiseOp::Ge, ElementwiseOp::Eq}) {
        const Array<bool> r = run_op<bool>(op, a, b);
        EXPECT_EQ(std::vector<bool>(r.begin(), r.end()), (std::vector<bool>{false, false, false}));
    }
    // Both a bitwise and a shift code give the same refusal for doubles.
    for (ElementwiseOp op : {ElementwiseOp::And, ElementwiseOp::Shr})
        expect_throw_message<std::invalid_argument>([&] { ferrowyn::elementwise(op, a, b); },
                                                    "bitwise operations need integer or bool "
                                                    "operands");
    // abs(-0.0) must give +0.0 bit for bit, not just compare equal to zero.
    const Array<double> magnitude = ferrowyn::absolute(make_array<double>({2}, {-0.0, -2.5}));
    EXPECT_TRUE(bits_equal(magnitude.data()[0], 0.0));
    EXPECT_TRUE(bits_equal(magnitude.data()[1], 2.5));
}

TEST(AssignElements, WritesThroughTheDestinationsStridesInPlace) {
    // dst is a column-major 2x3 array; its storage pointer is saved to prove assignment happens in
    // place.
    Array<std::int32_t> dst =
        make_array<std::int32_t>({2, 3}, {0, 0, 0, 0, 0, 0}, Layout::ColMajor);
    const std::int32_t* storage = dst.data();
    // The source is double and row-major; conversion to int32 truncates, so 1.9 becomes 1 and -4.5
    // becomes -4.
    const Array<double> src = make_array<double>({2, 3}, {1.9, 2, 3, -4.5, 5, 6});
    ferrowyn::assign_elements(dst, src);
    EXPECT_EQ(dst.data(), storage);
    EXPECT_EQ(dst.layout, Layout::ColMajor);
    // Column-major storage holds (0,0), (1,0), (0,1), ... of the row-major source.
    EXPECT_EQ(std::vector<std::int32_t>(dst.begin(), dst.end()),
              (std::vector<std::int32_t>{1, -4, 2, 5, 3, 6}));
    // A source with 5 elements against 6 destinations throws before writing, and dst keeps its
    // earlier contents.
    expect_throw_message<std::invalid_argument>(
        [&] {
            ferrowyn::assign_elements(dst, make_array<double>({5}, {1, 2, 3, 4, 5}));
        },
        "assign: size mismatch");
    EXPECT_EQ(std::vector<std::int32_t>(dst.begin(), dst.end()),
              (std::vector<std::int32_t>{1, -4, 2, 5, 3, 6}));
}

// ------------------------------------------------------------------------------------------------
// Vectorised comparisons against the per-element operators
// ------------------------------------------------------------------------------------------------

namespace {

/// Values whose pairs cover the orderings, including the IEEE special values for floats.
template <class T>
std::vector<T> edge_values() {
    using limits = std::numeric_limits<T>;
    // Ten float values and seven integer values, covering NaN, both infinities, both zeros, the
    // smallest denormal and the extremes.
    if constexpr (std::is_floating_point_v<T>)
        return {limits::quiet_NaN(),
                -limits::infinity(),
                limits::infinity(),
                T(-0.0),
                T(0.0),
                T(1),
                T(-1),
                T(0.5),
                limits::denorm_min(),
                limits::max()};
    else
        return {limits::min(), limits::max(), T(0), T(-1), T(1), T(2), T(limits::min() + 1)};
}

/// The comparison `op` on every element pair of left and right, by the C++ operator.
template <class T>
std::vector<bool> naive_compare(ferrowyn::ElementwiseOp op, const Array<T>& left,
                                const Array<T>& right) {
    using ferrowyn::ElementwiseOp;
    // Any code other than the five named comparisons is treated as >=.
    return naive_apply<bool>(left, right, [op](T a, T b) {
        switch (op) {
            case ElementwiseOp::Eq: return a == b;
            case ElementwiseOp::Ne: return a != b;
            case ElementwiseOp::Lt: return a < b;
            case ElementwiseOp::Le: return a <= b;
            case ElementwiseOp::Gt: return a > b;
            // This is the fallthrough for Ge, the only remaining comparison in the codes 4 to 9
            // used by the callers.
            default: return a >= b;
        }
    });
}

}  // namespace

TYPED_TEST(ElementwiseTyped, ComparisonsOfEveryLengthMatchTheOperatorsByteForByte) {
    using T = TypeParam;
    const std::vector<T> values = edge_values<T>();
    const std::uint64_t k = values.size();
    // The lengths include tiny arrays and values just below, at and above 512.
    for (std::uint64_t n : Sizes{1, 2, 3, 17, 100, 511, 512, 513, 1100}) {
        std::vector<T> xs(n), ys(n);
        for (std::uint64_t i = 0; i < n; ++i) {
            // xs cycles through the values fastest and ys advances once every k steps. Once n
            // reaches k*k (100 for floats, 49 for integers), every ordered pair of edge values
            // appears.
            xs[i] = values[i % k];
            ys[i] = values[(i / k) % k];
        }
        const Array<T> left = make_array<T>({n}, xs), right = make_array<T>({n}, ys);
        // rows is {2,n}, with ys in the first row and xs in the second, so it broadcasts against a
        // length-n operand row by row.
        const Array<T> rows = make_array<T>({2, n}, [&] {
            std::vector<T> both = ys;
            both.insert(both.end(), xs.begin(), xs.end());
            return both;
        }());
        struct Case {
            const Array<T>& a;
            const Array<T>& b;
        };
        // Each edge value in turn is used as a shape-{1} scalar on either side.
        for (std::uint64_t s = 0; s < k; ++s) {
            const Array<T> scalar = make_array<T>({1}, {values[s]});
            for (const Case& c : {Case{left, right}, Case{left, scalar}, Case{scalar, right},
                                  Case{rows, left}, Case{right, rows}}) {
                SCOPED_TRACE("n " + std::to_string(n) + ", scalar " + std::to_string(s) + ", " +
                             ::testing::PrintToString(c.a.shape) + " op " +
                             ::testing::PrintToString(c.b.shape));
                for (int code = 4; code < 10; ++code) {
                    const auto op = ferrowyn::ElementwiseOp(code);
                    const std::vector<bool> expected = naive_compare(op, c.a, c.b);
                    const Array<bool> r = run_op<bool>(op, c.a, c.b);
                    ASSERT_EQ(r.size, expected.size());
                    for (std::uint64_t p = 0; p < r.size; ++p) {
                        unsigned char byte;
                        // The raw byte is read so a stored true must be exactly 1, not merely
                        // nonzero.
                        std::memcpy(&byte, r.data() + p, 1);
                        ASSERT_EQ(byte, expected[p] ? 1 : 0) << "op " << code << " at " << p;
                    }
                }
            }
        }
    }
}

namespace {

/// Storage bytes of an array.
template <class T>
std::vector<unsigned char> storage_bytes(const Array<T>& a) {
    // The byte count is size times the element width; the memcpy is skipped for empty arrays.
    std::vector<unsigned char> bytes(a.size * sizeof(T));
    if (!bytes.empty()) std::memcpy(bytes.data(), a.data(), bytes.size());
    return bytes;
}

/// Every comparison and bitwise result over operands large enough to be split between threads:
/// same shapes, a scalar, rows against one row, and a column against a row.
std::vector<std::vector<unsigned char>> large_exact_results() {
    using ferrowyn::ElementwiseOp;
    // n is three times split_part_elements plus 17, so the length is not a multiple of that part
    // size; m = n/4 sizes the four-row operand.
    const std::uint64_t n = 3 * ferrowyn::detail::split_part_elements + 17, m = n / 4;
    const std::vector<double> edges = edge_values<double>();
    std::vector<double> xs(n), ys(n);
    std::vector<std::int64_t> is(n), js(n);
    std::vector<bool> ps(n), qs(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        xs[i] = edges[i % edges.size()];
        // Mixing i / size with i / 7 varies which y value meets each x value, so many orderings
        // appear.
        ys[i] = edges[(i / edges.size() + i / 7) % edges.size()];
        // is has mixed signs through the 2^40 offset; both integer patterns are deterministic.
        is[i] = static_cast<std::int64_t>(i * 2654435761u) - (std::int64_t{1} << 40);
        js[i] = static_cast<std::int64_t>(i * 40503u);
        ps[i] = i % 3 == 0;
        qs[i] = i % 5 < 2;
    }
    const Array<double> x = make_array<double>({n}, xs), y = make_array<double>({n}, ys);
    // rows takes the first 4m values of xs as a 4xm matrix against an m-element row.
    const Array<double> rows = make_array<double>({4, m}, {xs.begin(), xs.begin() + 4 * m});
    const Array<double> row = make_array<double>({m}, {ys.begin(), ys.begin() + m});
    // column {n,1} against pair {2} broadcasts to {n,2}.
    const Array<double> column = make_array<double>({n, 1}, ys);
    const Array<double> half = make_array<double>({1}, {0.5});
    const Array<double> pair = make_array<double>({2}, {0.5, -0.0});
    const Array<std::int64_t> i = make_array<std::int64_t>({n}, is);
    const Array<std::int64_t> j = make_array<std::int64_t>({n}, js);
    const Array<bool> p = make_array<bool>({n}, {ps.begin(), ps.end()});
    const Array<bool> q = make_array<bool>({n}, {qs.begin(), qs.end()});
    std::vector<std::vector<unsigned char>> out;
    // Codes 4 to 9 are the six comparisons, each on five shape combinations.
    for (int code = 4; code < 10; ++code) {
        const auto op = ElementwiseOp(code);
        out.push_back(storage_bytes(run_op<bool>(op, x, y)));
        out.push_back(storage_bytes(run_op<bool>(op, x, half)));
        out.push_back(storage_bytes(run_op<bool>(op, half, y)));
        out.push_back(storage_bytes(run_op<bool>(op, rows, row)));
        out.push_back(storage_bytes(run_op<bool>(op, column, pair)));
    }
    // Bitwise results on int64 keep int64 as alternative 0, and on bool they stay bool.
    for (ElementwiseOp op : {ElementwiseOp::And, ElementwiseOp::Or, ElementwiseOp::Xor}) {
        out.push_back(storage_bytes(run_op<std::int64_t>(op, i, j)));
        out.push_back(storage_bytes(run_op<bool>(op, p, q)));
    }
    out.push_back(storage_bytes(ferrowyn::invert(i)));
    out.push_back(storage_bytes(ferrowyn::invert(p)));
    return out;
}

}  // namespace

TEST(ElementwiseSplit, LargeExactOperationsGiveTheSameBytesOnAnyNumberOfThreads) {
    // The previous thread count is returned, and a serial run at one thread provides the reference
    // bytes.
    const std::uint64_t previous = ferrowyn::set_num_threads(1);
    const std::vector<std::vector<unsigned char>> serial = large_exact_results();
    for (std::uint64_t threads : Sizes{2, 3, 5}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        ferrowyn::set_num_threads(threads);
        const std::vector<std::vector<unsigned char>> split = large_exact_results();
        ASSERT_EQ(split.size(), serial.size());
        // Exact byte equality means a changed bool byte or a misplaced element at a part boundary
        // is caught.
        for (std::size_t r = 0; r < split.size(); ++r) EXPECT_TRUE(split[r] == serial[r]) << r;
    }
    // The original thread count is restored so later tests run with it.
    ferrowyn::set_num_threads(previous);
}
