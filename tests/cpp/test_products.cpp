// Tests of the dense products, norms and diagonals.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <ferrowyn/products.hpp>

#include "test_util.hpp"

namespace product_tests {

using ferrowyn::Array;
using ferrowyn::Layout;
using ferrowyn::Shape;

// Integer products wrap through the unsigned type of the same width.
template <class T>
T mul_add(T acc, T x, T y) {
    // Signed overflow is undefined, so the multiply and add run in the unsigned type of the same
    // width and the result is converted back. With int32, (2^31 - 1)^2 leaves 1 in the low 32
    // bits.
    if constexpr (std::is_integral_v<T>) {
        using U = std::make_unsigned_t<T>;
        return static_cast<T>(
            static_cast<U>(static_cast<U>(acc) + static_cast<U>(x) * static_cast<U>(y)));
    } else {
        // The product is rounded to T before the accumulator is added. An accumulator that starts
        // at T{} (+0) turns a -0 product into +0.
        const T product = x * y;
        return product + acc;
    }
}

/// Offset of the element of `a` at result index `idx` (batch part right-aligned with the
/// result's batch, extents of 1 broadcast) with its last `tail` coordinates given.
template <class T>
std::uint64_t batch_offset(const Array<T>& a, const std::vector<std::uint64_t>& idx,
                           std::uint64_t result_batch, std::uint64_t tail) {
    // own counts a's batch dimensions, which are matched against the last own of the result's
    // result_batch batch coordinates; own may not exceed result_batch.
    const std::uint64_t own = a.ndim - tail;
    std::uint64_t offset = 0;
    for (std::uint64_t d = 0; d < own; ++d)
        if (a.shape[d] != 1) offset += idx[result_batch - own + d] * a.strides[d];
    return offset;
}

/// Batched matrix product written out element by element.
template <class T>
Array<T> reference_matmul(const Array<T>& a, const Array<T>& b, const Shape& out) {
    Array<T> c(out);
    // nb is the number of batch dimensions of the result. k is a's last extent, the inner
    // dimension shared with b.
    const std::uint64_t nb = out.size() - 2, k = a.shape[a.ndim - 1];
    for (std::uint64_t q = 0; q < c.size; ++q) {
        // q indexes c's storage directly, and unravel turns it into coordinates of out, so c is
        // filled in out's index order. An empty out runs no iterations.
        const std::vector<std::uint64_t> idx = unravel(q, out);
        const std::uint64_t i = idx[nb], j = idx[nb + 1];
        // Both operands are read through their strides, so either can be in any layout.
        const std::uint64_t oa = batch_offset(a, idx, nb, 2), ob = batch_offset(b, idx, nb, 2);
        T acc{};
        for (std::uint64_t p = 0; p < k; ++p)
            acc = mul_add(acc, a.data()[oa + i * a.strides[a.ndim - 2] + p * a.strides[a.ndim - 1]],
                          b.data()[ob + p * b.strides[b.ndim - 2] + j * b.strides[b.ndim - 1]]);
        c.data()[q] = acc;
    }
    return c;
}

/// Batched matrix-vector product written out element by element (x 1-D or a stack).
template <class T>
Array<T> reference_matvec(const Array<T>& a, const Array<T>& x, const Shape& out) {
    Array<T> y(out);
    const std::uint64_t nb = out.size() - 1, k = a.shape[a.ndim - 1];
    for (std::uint64_t q = 0; q < y.size; ++q) {
        const std::vector<std::uint64_t> idx = unravel(q, out);
        const std::uint64_t i = idx[nb];
        const std::uint64_t oa = batch_offset(a, idx, nb, 2);
        // A 1-D x is one vector shared by every batch entry. A stacked x has its own batch
        // coordinates, right-aligned like a's.
        const std::uint64_t ox = x.ndim == 1 ? 0 : batch_offset(x, idx, nb, 1);
        // For a 1-D x the element stride is taken as 1.
        const std::uint64_t sx = x.ndim == 1 ? 1 : x.strides[x.ndim - 1];
        T acc{};
        for (std::uint64_t j = 0; j < k; ++j)
            acc = mul_add(acc, x.data()[ox + j * sx],
                          a.data()[oa + i * a.strides[a.ndim - 2] + j * a.strides[a.ndim - 1]]);
        y.data()[q] = acc;
    }
    return y;
}

// Shapes are checked first, then storage position by position with same_bits. This means element
// equality only when both arrays share a layout, as the row-major results here do.
template <class T>
::testing::AssertionResult same_array(const Array<T>& actual, const Array<T>& expected) {
    if (actual.shape != expected.shape)
        return ::testing::AssertionFailure()
               << "shape " << ::testing::PrintToString(actual.shape) << " instead of "
               << ::testing::PrintToString(expected.shape);
    for (std::uint64_t p = 0; p < expected.size; ++p)
        if (!same_bits(actual.data()[p], expected.data()[p]))
            return ::testing::AssertionFailure()
                   << "element " << p << ": " << ::testing::PrintToString(actual.data()[p])
                   << " instead of " << ::testing::PrintToString(expected.data()[p]);
    return ::testing::AssertionSuccess();
}

template <class T>
class ProductsTyped : public ::testing::Test {};
TYPED_TEST_SUITE(ProductsTyped, NumericTypes);

TYPED_TEST(ProductsTyped, MatmulShapesAndValues) {
    using T = TypeParam;
    struct Case {
        Shape a, b, out;
    };
    // The cases cover plain matrices, 2-D operands against stacks on either side, broadcasting of
    // extent-1 batches, larger sizes and zero-sized batches. An extent of 1 against 0 broadcasts
    // to 0.
    const Case cases[] = {
        {{2, 3}, {3, 4}, {2, 4}},
        {{1, 1}, {1, 1}, {1, 1}},
        {{5, 2, 3}, {3, 4}, {5, 2, 4}},
        {{2, 3}, {4, 3, 5}, {4, 2, 5}},
        {{5, 1, 2, 3}, {7, 3, 4}, {5, 7, 2, 4}},
        {{3, 1, 4, 2}, {1, 6, 2, 3}, {3, 6, 4, 3}},
        {{70, 90}, {90, 110}, {70, 110}},
        {{64, 16, 16}, {64, 16, 16}, {64, 16, 16}},
        {{0, 2, 3}, {3, 4}, {0, 2, 4}},
        {{1, 2, 3}, {0, 3, 4}, {0, 2, 4}},
        {{0, 1, 2, 3}, {5, 3, 4}, {0, 5, 2, 4}},
    };
    ValueSource<T> source(5);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.a) + " @ " + ::testing::PrintToString(c.b));
        // Only floating types get fractional values.
        const bool fractional = std::is_floating_point_v<T>;
        const Array<T> a = source.array(c.a, fractional), b = source.array(c.b, fractional);
        const Array<T> r = ferrowyn::matmul(a, b);
        EXPECT_TRUE(same_array(r, reference_matmul(a, b, c.out)));
        // Whatever the operands, the result is row-major, which the position-wise comparison above
        // relies on.
        EXPECT_EQ(r.layout, Layout::RowMajor);
    }
}

TYPED_TEST(ProductsTyped, MatmulErrorsInOrder) {
    using T = TypeParam;
    // The message for an inner-dimension mismatch differs between floating and integer element
    // types.
    const std::string inner =
        std::is_floating_point_v<T> ? "matmul inner dims mismatch" : "matmul inner dims";
    const Array<T> v(Shape{3}), m23(Shape{2, 3}), m43(Shape{4, 3}), m34(Shape{3, 4});
    struct Case {
        const Array<T>* a;
        const Array<T>* b;
        std::string message;
    };
    const Array<T> b223(Shape{2, 2, 3}), b334(Shape{3, 3, 4});
    // The cases fix the order of the checks: rank, then inner dimension, then batch. So b223 @ m43
    // reports the inner mismatch (3 against 4), and b223 @ b334, whose inner dimensions agree,
    // reports batches 2 against 3.
    for (const Case& c :
         {Case{&v, &m34, "matmul requires >=2-D"}, Case{&m23, &v, "matmul requires >=2-D"},
          Case{&v, &v, "matmul requires >=2-D"}, Case{&m23, &m43, inner}, Case{&b223, &m43, inner},
          Case{&b223, &b334, "matmul: incompatible batch shapes"}}) {
        SCOPED_TRACE(c.message);
        expect_throw_message<std::invalid_argument>([&] { (void)ferrowyn::matmul(*c.a, *c.b); },
                                                    c.message);
    }
}

TYPED_TEST(ProductsTyped, MatmulOfColumnMajorOperands) {
    using T = TypeParam;
    ValueSource<T> source(9);
    // A column-major a is paired with a row-major b, then the reverse, then a column-major stack.
    const Array<T> a = source.array(Shape{3, 4}, false, Layout::ColMajor);
    const Array<T> b = source.array(Shape{4, 2});
    // Operands of any layout are read through their strides.
    EXPECT_TRUE(same_array(ferrowyn::matmul(a, b), reference_matmul(a, b, Shape{3, 2})));
    const Array<T> row = source.array(Shape{3, 4});
    const Array<T> col = source.array(Shape{4, 2}, false, Layout::ColMajor);
    EXPECT_TRUE(same_array(ferrowyn::matmul(row, col), reference_matmul(row, col, Shape{3, 2})));
    const Array<T> stack = source.array(Shape{2, 3, 4}, false, Layout::ColMajor);
    EXPECT_TRUE(same_array(ferrowyn::matmul(stack, b), reference_matmul(stack, b, Shape{2, 3, 2})));
}

TYPED_TEST(ProductsTyped, MatmulResultTooLargeForMemory) {
    using T = TypeParam;
    // The broadcast result has 2^46 elements: representable, but more bytes than a 47-bit
    // address space holds.
    const Array<T> a(Shape{std::uint64_t(1) << 23, 1, 1, 1});
    const Array<T> b(Shape{1, std::uint64_t(1) << 23, 1, 1});
    EXPECT_THROW((void)ferrowyn::matmul(a, b), std::bad_alloc);
}

TYPED_TEST(ProductsTyped, MatvecShapesAndValues) {
    using T = TypeParam;
    struct Case {
        Shape a, x, out;
    };
    // A stack of vectors gives one output row per vector. {2, 1, 3, 4} against {5, 4} broadcasts
    // batches {2, 1} and {5} to {2, 5}.
    const Case cases[] = {
        {{3, 4}, {4}, {3}},
        {{1, 1}, {1}, {1}},
        {{2, 3, 4}, {4}, {2, 3}},
        {{3, 4}, {6, 4}, {6, 3}},
        {{2, 1, 3, 4}, {5, 4}, {2, 5, 3}},
        {{5, 3, 4}, {1, 4}, {5, 3}},
        {{0, 3, 4}, {1, 4}, {0, 3}},
        {{1, 3, 4}, {0, 4}, {0, 3}},
        {{1100, 1000}, {1000}, {1100}},  // above the threshold of the split over the pool
        {{7, 1030}, {1030}, {7}},
    };
    ValueSource<T> source(6);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.a) + " . " + ::testing::PrintToString(c.x));
        const bool fractional = std::is_floating_point_v<T>;
        const Array<T> a = source.array(c.a, fractional), x = source.array(c.x, fractional);
        EXPECT_TRUE(same_array(ferrowyn::matvec(a, x), reference_matvec(a, x, c.out)));
    }
    // Row t of a stacked product is the product with vector t.
    const Array<T> a = source.array(Shape{3, 4}), xs = source.array(Shape{6, 4});
    const Array<T> stacked = ferrowyn::matvec(a, xs);
    for (std::uint64_t t = 0; t < 6; ++t) {
        Array<T> x(Shape{4});
        for (std::uint64_t j = 0; j < 4; ++j) x.data()[j] = xs.data()[t * 4 + j];
        const Array<T> y = ferrowyn::matvec(a, x);
        for (std::uint64_t i = 0; i < 3; ++i)
            EXPECT_TRUE(bits_equal(stacked.data()[t * 3 + i], y.data()[i]));
    }
    // A read through its strides.
    const Array<T> col = source.array(Shape{3, 4}, false, Layout::ColMajor);
    const Array<T> x4 = source.array(Shape{4});
    EXPECT_TRUE(same_array(ferrowyn::matvec(col, x4), reference_matvec(col, x4, Shape{3})));
}

TYPED_TEST(ProductsTyped, MatvecErrors) {
    using T = TypeParam;
    struct Case {
        Shape a, x;
        std::string message;
    };
    for (const Case& c :
         {Case{{4}, {4}, "matvec: A must be >=2-D"}, Case{{3, 4}, {5}, "matvec inner dims"},
          Case{{3, 4}, {6, 5}, "matvec inner dims (batched)"},
          Case{{2, 3, 4}, {3, 4}, "matmul: incompatible batch shapes"}}) {
        SCOPED_TRACE(c.message);
        const Array<T> a(c.a), x(c.x);
        expect_throw_message<std::invalid_argument>([&] { (void)ferrowyn::matvec(a, x); },
                                                    c.message);
    }
}

TYPED_TEST(ProductsTyped, Dot) {
    using T = TypeParam;
    ValueSource<T> source(8);
    for (std::uint64_t n : {0, 1, 7, 1000}) {
        SCOPED_TRACE(n);
        // Arrays of size max(n, 1) are always drawn, so the source advances even when n = 0. For n
        // = 0, zero-length arrays then replace them.
        const Array<T> a =
            source.array(Shape{std::max<std::uint64_t>(n, 1)}, std::is_floating_point_v<T>);
        const Array<T> b =
            source.array(Shape{std::max<std::uint64_t>(n, 1)}, std::is_floating_point_v<T>);
        const Array<T> a1 = n == 0 ? Array<T>(std::uint64_t{0}) : a;
        const Array<T> b1 = n == 0 ? Array<T>(std::uint64_t{0}) : b;
        // The expected sum applies mul_add in index order. For n = 0 it stays T{}.
        T expected{};
        for (std::uint64_t i = 0; i < n; ++i)
            expected = mul_add(expected, a1.data()[i], b1.data()[i]);
        EXPECT_TRUE(bits_equal(ferrowyn::dot(a1, b1), expected));
    }
    expect_throw_message<std::invalid_argument>(
        [] { (void)ferrowyn::dot(Array<T>(Shape{3}), Array<T>(Shape{4})); }, "dot size mismatch");
    expect_throw_message<std::invalid_argument>(
        [] {
            (void)ferrowyn::dot(Array<T>(Shape{1, 3}), Array<T>(Shape{3}));
        },
        "dot requires 1-D");
    expect_throw_message<std::invalid_argument>(
        [] {
            (void)ferrowyn::dot(Array<T>(Shape{3}), Array<T>(Shape{3, 1}));
        },
        "dot requires 1-D");
}

TEST(Products, IntegerProductsWrap) {
    // big^2 = 2^62 - 2^32 + 1 leaves 1 in 32 bits, so each term wraps to 1 and two of them give 2.
    const std::int32_t big = std::numeric_limits<std::int32_t>::max();
    const Array<std::int32_t> v = make_array<std::int32_t>({2}, {big, big});
    EXPECT_EQ(ferrowyn::dot(v, v), 2);  // 2 (big^2) wraps to 2
    const Array<std::int32_t> m = make_array<std::int32_t>({1, 2}, {big, big});
    const Array<std::int32_t> col = make_array<std::int32_t>({2, 1}, {big, big});
    // The 1 x 2 by 2 x 1 product and the matvec of m with v sum the same two wrapped terms.
    EXPECT_EQ(ferrowyn::matmul(m, col).data()[0], 2);
    EXPECT_EQ(ferrowyn::matvec(m, v).data()[0], 2);
}

TEST(Products, FloatMatmulStartsFromAZeroResult) {
    // -0 products on a zero result give +0 (the result is not started at the first product).
    const Array<double> a = make_array<double>({2, 2}, {-0.0, -0.0, -0.0, -0.0});
    const Array<double> b = make_array<double>({2, 2}, {1, 2, 3, 4});
    // Each result is the sum of two -0 products, started from +0, which gives +0. Starting from
    // the first product would keep -0.
    for (double x : ferrowyn::matmul(a, b)) EXPECT_FALSE(std::signbit(x));
}

template <class T>
class NormsTyped : public ::testing::Test {};
TYPED_TEST_SUITE(NormsTyped, AllTypes);

TYPED_TEST(NormsTyped, NormDiagonalDiag) {
    using T = TypeParam;
    // bool cannot hold 3 or -4, so it gets {1, 0, 1}. Unsigned types get 4 in place of -4, which
    // leaves every norm unchanged.
    const std::vector<T> values = std::is_same_v<T, bool>
                                      ? std::vector<T>{T(1), T(0), T(1)}
                                      : std::vector<T>{T(3), T(std::is_signed_v<T> ? -4 : 4), T(0)};
    const Array<T> v = make_array<T>({3}, values);
    if constexpr (std::is_same_v<T, bool>) {
        // p = 0 selects the maximum norm, as the 0(inf) in the error message shows. That gives
        // sqrt(2), 2 and 1 for the bools, and 5, 7 and 4 for {3, -4, 0} below.
        EXPECT_EQ(ferrowyn::norm(v, 2), std::sqrt(2.0));
        EXPECT_EQ(ferrowyn::norm(v, 1), 2.0);
        EXPECT_EQ(ferrowyn::norm(v, 0), 1.0);
    } else {
        EXPECT_EQ(ferrowyn::norm(v, 2), 5.0);
        EXPECT_EQ(ferrowyn::norm(v, 1), 7.0);
        EXPECT_EQ(ferrowyn::norm(v, 0), 4.0);
    }
    for (int p : {3, -1}) {
        SCOPED_TRACE(p);
        expect_throw_message<std::invalid_argument>([&] { (void)ferrowyn::norm(v, p); },
                                                    "norm: only p=0(inf),1,2");
    }
    expect_throw_message<std::invalid_argument>(
        [] {
            (void)ferrowyn::norm(Array<T>(Shape{2, 2}), 2);
        },
        "norm requires 1-D");
    // An empty vector gives 0 for each accepted p, yet p is still checked, as the throw below for
    // p = 3 shows.
    for (int p : {0, 1, 2}) EXPECT_EQ(ferrowyn::norm(Array<T>(std::uint64_t{0}), p), 0.0);
    expect_throw_message<std::invalid_argument>(
        [] { (void)ferrowyn::norm(Array<T>(std::uint64_t{0}), 3); }, "norm: only p=0(inf),1,2");

    // diag then diagonal gives the vector back; zeros (false) off the diagonal.
    const Array<T> d = ferrowyn::diag(v);
    ASSERT_EQ(d.shape, (Shape{3, 3}));
    for (std::uint64_t i = 0; i < 3; ++i)
        for (std::uint64_t j = 0; j < 3; ++j)
            EXPECT_EQ(d.data()[i * 3 + j], i == j ? values[i] : T(0));
    const Array<T> back = ferrowyn::diagonal(d);
    ASSERT_EQ(back.shape, (Shape{3}));
    for (std::uint64_t i = 0; i < 3; ++i) EXPECT_EQ(back.data()[i], values[i]);
    expect_throw_message<std::invalid_argument>([&] { (void)ferrowyn::diag(d); },
                                                "diag requires 1-D");
    expect_throw_message<std::invalid_argument>([&] { (void)ferrowyn::diagonal(v); },
                                                "diagonal requires 2-D");
}

TYPED_TEST(NormsTyped, DiagonalOfRectangularAndStridedMatrices) {
    using T = TypeParam;
    ValueSource<T> source(4);
    for (Shape s : {Shape{2, 3}, Shape{3, 2}, Shape{1, 1}}) {
        for (Layout layout : {Layout::RowMajor, Layout::ColMajor}) {
            SCOPED_TRACE(::testing::PrintToString(s) + (layout == Layout::ColMajor ? " col" : ""));
            const Array<T> a = source.array(s, false, layout);
            const Array<T> d = ferrowyn::diagonal(a);
            // The diagonal has min(rows, cols) entries and is read through at(i, i), so a
            // column-major input must give the same values as a row-major one.
            ASSERT_EQ(d.shape, (Shape{std::min(s[0], s[1])}));
            for (std::uint64_t i = 0; i < d.size; ++i) EXPECT_EQ(d.data()[i], a.at(i, i));
        }
    }
}

TEST(Norms, MaximumSkipsNaNAndSumsRunInDouble) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The maximum ignores the NaN and gives 2, while the 1-norm sum carries the NaN through.
    EXPECT_EQ(ferrowyn::norm(make_array<float>({3}, {1.0f, nan, -2.0f}), 0), 2.0);
    EXPECT_TRUE(std::isnan(ferrowyn::norm(make_array<float>({2}, {nan, 1.0f}), 1)));
    // 2^24 + 1 is not a float, but the sum runs in double.
    EXPECT_EQ(ferrowyn::norm(make_array<float>({2}, {16777216.0f, 1.0f}), 1), 16777217.0);
    // Integer input still gives a double norm: {3, 4} gives 5.
    EXPECT_EQ(ferrowyn::norm(make_array<std::int32_t>({2}, {3, 4}), 2), 5.0);
}

}  // namespace product_tests
