// Every operation gives a column-major operand the result of its row-major twin, bit for bit.

#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include <ferrowyn/array.hpp>
#include <ferrowyn/detail/row_major.hpp>
#include <ferrowyn/elementwise.hpp>
#include <ferrowyn/reduce.hpp>

#include "test_util.hpp"

namespace {

using ferrowyn::Array;
using ferrowyn::Layout;
using ferrowyn::Shape;

/// Copy of `a` stored in `layout`, element by element through both arrays' strides.
template <class T>
Array<T> relayout(const Array<T>& a, Layout layout) {
    // Offsets are summed separately through each array's strides, so the source and destination
    // can have different layouts. unravel turns the counter q into a multi-index of a.shape.
    Array<T> out(a.shape, layout);
    for (std::uint64_t q = 0; q < a.size; ++q) {
        const std::vector<std::uint64_t> index = unravel(q, a.shape);
        std::uint64_t from = 0, to = 0;
        for (std::uint64_t k = 0; k < a.ndim; ++k) {
            from += index[k] * a.strides[k];
            to += index[k] * out.strides[k];
        }
        out.data()[to] = a.data()[from];
    }
    return out;
}

/// Same shape, dense row-major strides and the same bits in every element.
template <class T>
::testing::AssertionResult same_row_major(const Array<T>& actual, const Array<T>& expected) {
    if (actual.shape != expected.shape)
        return ::testing::AssertionFailure() << "shape " << ::testing::PrintToString(actual.shape);
    // Requires both dense row-major strides and the RowMajor tag, so a result that is dense in
    // both orders still fails if it is tagged otherwise.
    if (!actual.is_dense(Layout::RowMajor) || actual.layout != Layout::RowMajor)
        return ::testing::AssertionFailure() << "not row-major";
    // Flat offset p is the row-major position only because the layout was checked first.
    for (std::uint64_t p = 0; p < actual.size; ++p)
        if (!same_bits(Array<T>::load(actual.data() + p), Array<T>::load(expected.data() + p)))
            return ::testing::AssertionFailure()
                   << "element " << p << ": " << ::testing::PrintToString(actual[p])
                   << ", expected " << ::testing::PrintToString(expected[p]);
    return ::testing::AssertionSuccess();
}

/// Calls `f(U{})` for every type U of a gtest type list.
template <template <class...> class List, class... Us, class F>
void for_each_type(List<Us...>, F&& f) {
    (f(Us{}), ...);
}

/// Shapes whose two dense orders differ, plus ones where they coincide.
const std::vector<Shape> shapes = {{2, 3}, {3, 1}, {1, 4}, {2, 3, 4}, {3, 2, 1, 2}, {5}};

// Layout checks that apply to every element type.
template <class T>
class LayoutTyped : public ::testing::Test {};
TYPED_TEST_SUITE(LayoutTyped, AllTypes);

// Arithmetic and whole-array reductions run only over the numeric types.
template <class T>
class LayoutNumeric : public ::testing::Test {};
TYPED_TEST_SUITE(LayoutNumeric, NumericTypes);

TYPED_TEST(LayoutTyped, RowMajorIsTheArrayItselfOrOneGather) {
    using T = TypeParam;
    ValueSource<T> values(1);
    for (const Shape& s : shapes) {
        SCOPED_TRACE(::testing::PrintToString(s));
        const Array<T> row = values.array(s, true);
        const Array<T> col = relayout(row, Layout::ColMajor);
        // An array already in row-major order is handed back as itself, with no copy.
        EXPECT_EQ(&*ferrowyn::detail::row_major(row), &row);
        const auto gathered = ferrowyn::detail::row_major(col);
        // The column-major copy is gathered into new storage unless it already counts as dense
        // row-major. That can happen for shapes such as {3, 1}, {1, 4} and {5}, where the two
        // orders coincide.
        EXPECT_EQ(&*gathered == &col, col.is_dense(Layout::RowMajor));
        EXPECT_TRUE(same_row_major(ferrowyn::detail::row_major(col).take(), row));
        EXPECT_TRUE(same_row_major(ferrowyn::detail::row_major(row).take(), row));
        // Reads the gathered result by flat offset, which equals the row-major position.
        for (std::uint64_t p = 0; p < row.size; ++p)
            EXPECT_TRUE(bits_equal(gathered->data()[p], row.data()[p]));
    }
}

TYPED_TEST(LayoutTyped, CopiesAndShapeOperations) {
    using T = TypeParam;
    ValueSource<T> values(2);
    for (const Shape& s : shapes) {
        SCOPED_TRACE(::testing::PrintToString(s));
        const Array<T> row = values.array(s, true);
        const Array<T> col = relayout(row, Layout::ColMajor);
        for_each_type(AllTypes{}, [&](auto u) {
            using U = decltype(u);
            SCOPED_TRACE(ferrowyn::ElementTraits<U>::name);
            // Converting the column-major source to each type must give exactly what converting
            // the row-major source gives.
            EXPECT_TRUE(same_row_major(col.template astype<U>(), row.template astype<U>()));
        });
        // The last target has two more elements than the array, so it does not keep the element
        // count; the two copies must still end the same.
        for (const Shape& target : {Shape{row.size}, Shape{1, row.size}, Shape{row.size + 2}}) {
            // Copies, because reshape changes the array in place.
            Array<T> from_row = row, from_col = col;
            from_row.reshape(target);
            from_col.reshape(target);
            EXPECT_TRUE(same_row_major(from_col, from_row));
        }
        // Transpose is checked on two-dimensional shapes only.
        if (row.ndim == 2) {
            EXPECT_TRUE(same_row_major(col.transpose(), row.transpose()));
        }
    }
}

TYPED_TEST(LayoutTyped, AxisReductions) {
    using T = TypeParam;
    ValueSource<T> values(3);
    for (const Shape& s : shapes) {
        const Array<T> row = values.array(s, true);
        const Array<T> col = relayout(row, Layout::ColMajor);
        for (std::uint64_t axis = 0; axis < row.ndim; ++axis) {
            SCOPED_TRACE(::testing::PrintToString(s) + " axis " + std::to_string(axis));
            // Each reduction runs along each axis, with T(0) as the starting value of the generic
            // Add reduction.
            EXPECT_TRUE(same_row_major(col.reduce_axis(axis, ferrowyn::Add{}, T(0)),
                                       row.reduce_axis(axis, ferrowyn::Add{}, T(0))));
            EXPECT_TRUE(same_row_major(col.sum_axis(axis), row.sum_axis(axis)));
            EXPECT_TRUE(same_row_major(col.mean_axis(axis), row.mean_axis(axis)));
            // true asks for the minimum, false for the maximum.
            for (bool is_min : {true, false})
                EXPECT_TRUE(
                    same_row_major(col.minmax_axis(axis, is_min), row.minmax_axis(axis, is_min)));
        }
    }
}

/// The six element-wise operations of `left` and `right` against those of their row-major twins.
template <class T>
void expect_elementwise_matches(const Array<T>& left, const Array<T>& right) {
    // The expected results come from row-major copies of both operands, so the layout is the only
    // difference between the two calls.
    const Array<T> left_row = relayout(left, Layout::RowMajor);
    const Array<T> right_row = relayout(right, Layout::RowMajor);
    using ferrowyn::ElementwiseOp;
    for (ElementwiseOp op : {ElementwiseOp::Add, ElementwiseOp::Sub, ElementwiseOp::Mul,
                             ElementwiseOp::Div, ElementwiseOp::Eq, ElementwiseOp::Ne}) {
        SCOPED_TRACE("op " + std::to_string(static_cast<int>(op)));
        const auto actual = ferrowyn::elementwise(op, left, right);
        const auto expected = ferrowyn::elementwise(op, left_row, right_row);
        // elementwise returns a variant. ASSERT_EQ leaves the function on a mismatch, so std::get
        // below only ever meets the alternative it asks for.
        ASSERT_EQ(actual.index(), expected.index());
        std::visit(
            [&](const auto& a) {
                using R = std::decay_t<decltype(a)>;
                EXPECT_TRUE(same_row_major(a, std::get<R>(expected)));
            },
            actual);
    }
}

TYPED_TEST(LayoutNumeric, ElementwiseOnEveryLayoutMix) {
    using T = TypeParam;
    ValueSource<T> values(4);
    struct Case {
        Shape a, b;
    };
    // The cases cover equal shapes, a trailing-axis broadcast ({3, 4} against {2, 3, 4}), and
    // size-1 axes on both sides ({4, 1} with {1, 5} gives {4, 5}). They also cover a
    // one-dimensional right operand, a leading size-1 axis and a middle one.
    for (const Case& c : {Case{{2, 3}, {2, 3}}, Case{{2, 3, 4}, {2, 3, 4}}, Case{{2, 3, 4}, {3, 4}},
                          Case{{4, 1}, {1, 5}}, Case{{3, 4}, {4}}, Case{{1, 3}, {2, 3}},
                          Case{{2, 1, 3}, {2, 4, 3}}}) {
        const Array<T> a = values.array(c.a, true), b = values.array(c.b, true);
        for (Layout la : {Layout::RowMajor, Layout::ColMajor})
            for (Layout lb : {Layout::RowMajor, Layout::ColMajor}) {
                SCOPED_TRACE(::testing::PrintToString(c.a) + (la == Layout::ColMajor ? "C" : "R") +
                             " op " + ::testing::PrintToString(c.b) +
                             (lb == Layout::ColMajor ? "C" : "R"));
                expect_elementwise_matches(relayout(a, la), relayout(b, lb));
                // Swapping the operands covers Sub and Div in both orders and broadcasting from
                // either side.
                expect_elementwise_matches(relayout(b, lb), relayout(a, la));
            }
        const Array<T> col = relayout(a, Layout::ColMajor);
        // Scaling by 3 must also come out in row-major order.
        EXPECT_TRUE(same_row_major(col.scale(T(3)), a.scale(T(3))));
    }
}

TYPED_TEST(LayoutNumeric, WholeArrayReductionsFollowRowMajorOrder) {
    using T = TypeParam;
    ValueSource<T> values(5);
    // 125,000 elements: above the threshold where the sum is cut into chunks for the pool.
    for (const Shape& s : {Shape{2, 3}, Shape{3, 4, 5}, Shape{500, 250}}) {
        SCOPED_TRACE(::testing::PrintToString(s));
        Array<T> row = values.array(s, true);
        if constexpr (std::is_floating_point_v<T>) {
            // Zeros of both signs that the two storage orders meet in opposite order: the first
            // of equal extremes wins, so min tells them apart.
            for (T& x : row) x = x < T(0) ? -x + T(1) : x + T(1);
            row.data()[1] = T(0);
            // Row-major positions 1 and s.back() are the indices (0, ..., 0, 1) and (0, ..., 1,
            // 0). For {2, 3} these are (0, 1) and (1, 0). Column-major storage puts (1, 0) at
            // offset 1 and (0, 1) at offset 2, so storage order meets -0 before +0, while
            // row-major order meets +0 first.
            row.data()[s.back()] = -T(0);
        }
        const Array<T> col = relayout(row, Layout::ColMajor);
        // Floating-point sums depend on the order of the additions, so sum and mean agree bit for
        // bit only if both layouts are added in row-major order.
        EXPECT_TRUE(bits_equal(col.sum(), row.sum()));
        EXPECT_TRUE(bits_equal(col.min(), row.min()));
        EXPECT_TRUE(bits_equal(col.max(), row.max()));
        EXPECT_TRUE(bits_equal(col.mean(), row.mean()));
    }
}

// A column-major [[1, 2, 3], [4, 5, 6]] was read in storage order by the flat paths.
TEST(Layout, Issue15ColumnMajorMatrix) {
    // Column-major storage of [[1, 2, 3], [4, 5, 6]] reads 1, 4, 2, 5, 3, 6, so adding, reducing
    // and converting must go by index and not by storage order.
    const Array<double> row = make_array<double>({2, 3}, {1, 2, 3, 4, 5, 6});
    const Array<double> col = relayout(row, Layout::ColMajor);
    EXPECT_TRUE(same_row_major(col.add(row), make_array<double>({2, 3}, {2, 4, 6, 8, 10, 12})));
    // Axis 0 sums each column: 1 + 4, 2 + 5, 3 + 6.
    EXPECT_TRUE(same_row_major(col.reduce_axis(0, ferrowyn::Add{}, 0.0),
                               make_array<double>({3}, {5, 7, 9})));
    EXPECT_TRUE(same_row_major(col.astype<std::int32_t>(),
                               make_array<std::int32_t>({2, 3}, {1, 2, 3, 4, 5, 6})));
}

}  // namespace
