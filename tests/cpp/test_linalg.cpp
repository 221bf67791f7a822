// Tests of the dense linear algebra: products, norms, diagonals and factorisations.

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

#include <ferrowyn/linalg.hpp>

#include "test_util.hpp"

// ------------------------------------------------------------------------------------------------
// Products, norms and diagonals
// ------------------------------------------------------------------------------------------------

namespace product_tests {

using ferrowyn::Array;
using ferrowyn::Layout;
using ferrowyn::Shape;

// Integer products wrap through the unsigned type of the same width.
template <class T>
T mul_add(T acc, T x, T y) {
    // The unsigned casts make integer overflow wrap modulo 2^width instead of being undefined. For
    // int32 with big = 2^31 - 1, big·big is 2^62 - 2^32 + 1, which is 1 modulo 2^32.
    if constexpr (std::is_integral_v<T>) {
        using U = std::make_unsigned_t<T>;
        return static_cast<T>(
            static_cast<U>(static_cast<U>(acc) + static_cast<U>(x) * static_cast<U>(y)));
    } else {
        // The product is rounded first and then added to acc, in that order. Because acc starts at
        // T{} (+0), a first product of -0 gives -0 + +0 = +0, as FloatMatmulStartsFromAZeroResult
        // expects.
        const T product = x * y;
        return product + acc;
    }
}

/// Offset of the element of `a` at result index `idx` (batch part right-aligned with the
/// result's batch, extents of 1 broadcast) with its last `tail` coordinates given.
template <class T>
std::uint64_t batch_offset(const Array<T>& a, const std::vector<std::uint64_t>& idx,
                           std::uint64_t result_batch, std::uint64_t tail) {
    // own is the number of leading batch extents of `a`, its ndim minus the `tail` matrix or
    // vector extents. Batch extent d of `a` lines up with result index result_batch - own + d.
    // Example: a {5,1,2,3} against result {5,7,2,4} gives own = 2 and nb = 2, so d = 0 reads
    // idx[0] and d = 1 (extent 1) is skipped. For b {7,3,4}, own = 1 and idx[1] is read.
    const std::uint64_t own = a.ndim - tail;
    std::uint64_t offset = 0;
    for (std::uint64_t d = 0; d < own; ++d)
        if (a.shape[d] != 1) offset += idx[result_batch - own + d] * a.strides[d];
    return offset;
}

/// Batched matrix product written out element by element.
template <class T>
Array<T> reference_matmul(const Array<T>& a, const Array<T>& b, const Shape& out) {
    // The reference walks the result by flat position q and derives the coordinates from it. The
    // element written at data()[q] is therefore the one that same_array compares at position q.
    Array<T> c(out);
    // nb is the number of batch extents of the result. k is the shared inner extent, taken from
    // a's last extent.
    const std::uint64_t nb = out.size() - 2, k = a.shape[a.ndim - 1];
    for (std::uint64_t q = 0; q < c.size; ++q) {
        const std::vector<std::uint64_t> idx = unravel(q, out);
        // The last two coordinates of the result index are the row i and column j; the ones before
        // them select the batch.
        const std::uint64_t i = idx[nb], j = idx[nb + 1];
        const std::uint64_t oa = batch_offset(a, idx, nb, 2), ob = batch_offset(b, idx, nb, 2);
        // The sum starts from a zero T and adds p in ascending order, one mul_add per term, so the
        // library must use the same order to match bit for bit.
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
    // A matrix-vector result has one extent fewer than its matrix-matrix counterpart, so only the
    // final coordinate is the row i.
    const std::uint64_t nb = out.size() - 1, k = a.shape[a.ndim - 1];
    for (std::uint64_t q = 0; q < y.size; ++q) {
        const std::vector<std::uint64_t> idx = unravel(q, out);
        const std::uint64_t i = idx[nb];
        const std::uint64_t oa = batch_offset(a, idx, nb, 2);
        // A 1-D x is shared by every batch entry, with offset 0 and stride 1. A stacked x has a
        // batch part of its own that is aligned with a tail of 1.
        const std::uint64_t ox = x.ndim == 1 ? 0 : batch_offset(x, idx, nb, 1);
        const std::uint64_t sx = x.ndim == 1 ? 1 : x.strides[x.ndim - 1];
        T acc{};
        for (std::uint64_t j = 0; j < k; ++j)
            acc = mul_add(acc, x.data()[ox + j * sx],
                          a.data()[oa + i * a.strides[a.ndim - 2] + j * a.strides[a.ndim - 1]]);
        y.data()[q] = acc;
    }
    return y;
}

// Passes only when the shapes are equal and each flat position of data() holds the same bits under
// same_bits. The message names the first difference.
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
// Each typed test below runs once for every type listed in NumericTypes.
TYPED_TEST_SUITE(ProductsTyped, NumericTypes);

TYPED_TEST(ProductsTyped, MatmulShapesAndValues) {
    using T = TypeParam;
    struct Case {
        Shape a, b, out;
    };
    // The cases cover a single element, a 2-D operand broadcast against a stack on either side,
    // batch extents of 1 broadcast in both operands ({3,1} with {1,6} gives {3,6}), and larger
    // operands.
    const Case cases[] = {
        {{2, 3}, {3, 4}, {2, 4}},
        {{1, 1}, {1, 1}, {1, 1}},
        {{5, 2, 3}, {3, 4}, {5, 2, 4}},
        {{2, 3}, {4, 3, 5}, {4, 2, 5}},
        {{5, 1, 2, 3}, {7, 3, 4}, {5, 7, 2, 4}},
        {{3, 1, 4, 2}, {1, 6, 2, 3}, {3, 6, 4, 3}},
        {{70, 90}, {90, 110}, {70, 110}},
        {{64, 16, 16}, {64, 16, 16}, {64, 16, 16}},
    };
    ValueSource<T> source(5);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.a) + " @ " + ::testing::PrintToString(c.b));
        // Values are fractional only for floating types; integer types get integer values, so any
        // wrapping comes from the products themselves.
        const bool fractional = std::is_floating_point_v<T>;
        const Array<T> a = source.array(c.a, fractional), b = source.array(c.b, fractional);
        const Array<T> r = ferrowyn::matmul(a, b);
        EXPECT_TRUE(same_array(r, reference_matmul(a, b, c.out)));
        // The result is row-major, whatever the layouts of the operands.
        EXPECT_EQ(r.layout, Layout::RowMajor);
    }
}

TYPED_TEST(ProductsTyped, MatmulErrorsInOrder) {
    using T = TypeParam;
    // The expected text for an inner-dimension mismatch differs between floating and integer
    // element types.
    const std::string inner =
        std::is_floating_point_v<T> ? "matmul inner dims mismatch" : "matmul inner dims";
    // The operands are built from shapes alone. Their values never matter, because each case must
    // fail on its shape before anything is read.
    const Array<T> v(Shape{3}), m23(Shape{2, 3}), m43(Shape{4, 3}), m34(Shape{3, 4});
    struct Case {
        const Array<T>* a;
        const Array<T>* b;
        std::string message;
    };
    const Array<T> b223(Shape{2, 2, 3}), b334(Shape{3, 3, 4});
    // The order of the cases pins the order of the checks. Operands of fewer than 2 dimensions are
    // rejected first, including vector·vector. Inner extents come next: {2,2,3} with {4,3} fails
    // on 3 vs 4 before any batch is compared. Batches are checked last: {2,2,3} with {3,3,4} has
    // matching inner extents 3 and 3, but batches 2 and 3 that cannot broadcast.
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
    // A column-major 3×4 operand, so its strides differ from those of a row-major array of the
    // same shape.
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
    // The cases cover a stack of vectors against one matrix ({6,4} gives {6,3}), batches broadcast
    // on both sides ({2,1} with {5} gives {2,5}), an x batch of 1 broadcast against 5, and sizes
    // that go past the threshold for the split.
    const Case cases[] = {
        {{3, 4}, {4}, {3}},
        {{1, 1}, {1}, {1}},
        {{2, 3, 4}, {4}, {2, 3}},
        {{3, 4}, {6, 4}, {6, 3}},
        {{2, 1, 3, 4}, {5, 4}, {2, 5, 3}},
        {{5, 3, 4}, {1, 4}, {5, 3}},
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
    // A stacked x whose batch {3} cannot broadcast with A's batch {2} reports the same message as
    // matmul.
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
    // n = 0 tests the empty sum, and 1000 tests a long accumulation.
    for (std::uint64_t n : {0, 1, 7, 1000}) {
        SCOPED_TRACE(n);
        // The source is always asked for at least one element; for n = 0, arrays of length 0
        // replace both operands below.
        const Array<T> a =
            source.array(Shape{std::max<std::uint64_t>(n, 1)}, std::is_floating_point_v<T>);
        const Array<T> b =
            source.array(Shape{std::max<std::uint64_t>(n, 1)}, std::is_floating_point_v<T>);
        const Array<T> a1 = n == 0 ? Array<T>(std::uint64_t{0}) : a;
        const Array<T> b1 = n == 0 ? Array<T>(std::uint64_t{0}) : b;
        // Accumulates from a zero T in index order, exactly as mul_add does. For n = 0 the loop is
        // skipped and the expected value stays T{}.
        T expected{};
        for (std::uint64_t i = 0; i < n; ++i)
            expected = mul_add(expected, a1.data()[i], b1.data()[i]);
        EXPECT_TRUE(bits_equal(ferrowyn::dot(a1, b1), expected));
    }
    // Unequal lengths and any operand that is not 1-D are rejected, whichever side it is on.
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
    // big = 2^31 - 1, so big² ≡ 1 (mod 2^32), and one row of two such products sums to 2. The dot,
    // matmul and matvec paths must all wrap the same way.
    const std::int32_t big = std::numeric_limits<std::int32_t>::max();
    const Array<std::int32_t> v = make_array<std::int32_t>({2}, {big, big});
    EXPECT_EQ(ferrowyn::dot(v, v), 2);  // 2 (big^2) wraps to 2
    const Array<std::int32_t> m = make_array<std::int32_t>({1, 2}, {big, big});
    const Array<std::int32_t> col = make_array<std::int32_t>({2, 1}, {big, big});
    EXPECT_EQ(ferrowyn::matmul(m, col).data()[0], 2);
    EXPECT_EQ(ferrowyn::matvec(m, v).data()[0], 2);
}

TEST(Products, FloatMatmulStartsFromAZeroResult) {
    // -0 products on a zero result give +0 (the result is not started at the first product).
    const Array<double> a = make_array<double>({2, 2}, {-0.0, -0.0, -0.0, -0.0});
    const Array<double> b = make_array<double>({2, 2}, {1, 2, 3, 4});
    // Every element is a sum of -0·b products started from +0. In round-to-nearest, -0 + +0 is +0,
    // so no element may carry a sign bit.
    for (double x : ferrowyn::matmul(a, b)) EXPECT_FALSE(std::signbit(x));
}

template <class T>
class NormsTyped : public ::testing::Test {};
// AllTypes also includes bool, which takes its own branch in the test below.
TYPED_TEST_SUITE(NormsTyped, AllTypes);

TYPED_TEST(NormsTyped, NormDiagonalDiag) {
    using T = TypeParam;
    // Gives v = {3, -4, 0} for signed types and {3, 4, 0} otherwise. The norms are then 2: √(9+16)
    // = 5, 1: 3+4 = 7, and 0 (the maximum magnitude): 4. For bool, {1, 0, 1} gives √2, 2 and 1.
    const std::vector<T> values = std::is_same_v<T, bool>
                                      ? std::vector<T>{T(1), T(0), T(1)}
                                      : std::vector<T>{T(3), T(std::is_signed_v<T> ? -4 : 4), T(0)};
    const Array<T> v = make_array<T>({3}, values);
    if constexpr (std::is_same_v<T, bool>) {
        EXPECT_EQ(ferrowyn::norm(v, 2), std::sqrt(2.0));
        EXPECT_EQ(ferrowyn::norm(v, 1), 2.0);
        EXPECT_EQ(ferrowyn::norm(v, 0), 1.0);
    } else {
        EXPECT_EQ(ferrowyn::norm(v, 2), 5.0);
        EXPECT_EQ(ferrowyn::norm(v, 1), 7.0);
        EXPECT_EQ(ferrowyn::norm(v, 0), 4.0);
    }
    // Only p of 0, 1 and 2 is accepted; 3 and -1 are both rejected with the same message.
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
    // p = 3 would also be rejected. Expecting the empty-array message shows that emptiness is
    // checked before p.
    expect_throw_message<std::logic_error>(
        [] { (void)ferrowyn::norm(Array<T>(std::uint64_t{0}), 3); }, "norm of empty");

    // diag then diagonal gives the vector back; zeros (false) off the diagonal.
    const Array<T> d = ferrowyn::diag(v);
    ASSERT_EQ(d.shape, (Shape{3, 3}));
    for (std::uint64_t i = 0; i < 3; ++i)
        for (std::uint64_t j = 0; j < 3; ++j)
            EXPECT_EQ(d.data()[i * 3 + j], i == j ? values[i] : T(0));
    const Array<T> back = ferrowyn::diagonal(d);
    ASSERT_EQ(back.shape, (Shape{3}));
    for (std::uint64_t i = 0; i < 3; ++i) EXPECT_EQ(back.data()[i], values[i]);
    // diag accepts only a 1-D array and diagonal only a 2-D one, and each is given the other's
    // kind here.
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
            // A rectangular matrix has min(rows, cols) diagonal elements, so {2,3} and {3,2} both
            // give 2. Comparing against at(i, i) checks that column-major input is read through
            // its strides.
            ASSERT_EQ(d.shape, (Shape{std::min(s[0], s[1])}));
            for (std::uint64_t i = 0; i < d.size; ++i) EXPECT_EQ(d.data()[i], a.at(i, i));
        }
    }
}

TEST(Norms, MaximumSkipsNaNAndSumsRunInDouble) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The maximum ignores the NaN and gives |-2| = 2, while the 1-norm with a NaN present is NaN.
    EXPECT_EQ(ferrowyn::norm(make_array<float>({3}, {1.0f, nan, -2.0f}), 0), 2.0);
    EXPECT_TRUE(std::isnan(ferrowyn::norm(make_array<float>({2}, {nan, 1.0f}), 1)));
    // 2^24 + 1 is not a float, but the sum runs in double.
    EXPECT_EQ(ferrowyn::norm(make_array<float>({2}, {16777216.0f, 1.0f}), 1), 16777217.0);
    EXPECT_EQ(ferrowyn::norm(make_array<std::int32_t>({2}, {3, 4}), 2), 5.0);
}

}  // namespace product_tests

// ------------------------------------------------------------------------------------------------
// Factorisations
// ------------------------------------------------------------------------------------------------

namespace factorisation_tests {

using ferrowyn::Array;
using ferrowyn::Layout;
using ferrowyn::Shape;

// ------------------------------------------------------------------------------------------------
// References: each algorithm written out literally, element by element through at(i, j), with
// the full scan of the upper triangle for the Jacobi pivot. The library must match them bit for
// bit.
// ------------------------------------------------------------------------------------------------

// Integer arithmetic wraps through the unsigned type of the same width.
template <class T>
T r_add(T a, T b) {
    // The same wrapping through unsigned arithmetic as mul_add, applied to a single sum,
    // difference or product. Each reference algorithm below is built on these helpers, so integer
    // results wrap the same way in every step.
    if constexpr (std::is_integral_v<T>) {
        using U = std::make_unsigned_t<T>;
        return static_cast<T>(static_cast<U>(static_cast<U>(a) + static_cast<U>(b)));
    } else {
        return a + b;
    }
}
template <class T>
T r_sub(T a, T b) {
    if constexpr (std::is_integral_v<T>) {
        using U = std::make_unsigned_t<T>;
        return static_cast<T>(static_cast<U>(static_cast<U>(a) - static_cast<U>(b)));
    } else {
        return a - b;
    }
}
template <class T>
T r_mul(T a, T b) {
    if constexpr (std::is_integral_v<T>) {
        using U = std::make_unsigned_t<T>;
        return static_cast<T>(static_cast<U>(static_cast<U>(a) * static_cast<U>(b)));
    } else {
        return a * b;
    }
}
template <class T>
T r_div(T a, T b) {
    if constexpr (std::is_integral_v<T>) {
        // Only -1 is special-cased. For T's lowest value, 0 - lowest wraps back to lowest instead
        // of overflowing; every other integer division truncates toward zero.
        if (b == T(-1)) return r_sub(T(0), a);
    }
    return a / b;
}
/// A double converted to T: truncation for integers (the values in these tests are in range).
template <class T>
T r_from_double(double x) {
    return static_cast<T>(x);
}

// The factors P·A = L·U of the reference, in the same form the library's LuResult is compared
// against.
template <class T>
struct RefLu {
    // A unit lower-triangular matrix holding the multipliers.
    Array<T> L;
    // Upper triangular, with exact zeros written below the diagonal.
    Array<T> U;
    // perm[k] is the original row of A that ends up as row k.
    std::vector<std::uint64_t> perm;
    // The number of row exchanges made; its parity gives the sign of the determinant.
    std::int32_t swaps;
};

// Gaussian elimination with partial pivoting, with U starting as a copy of A. At step k the row
// with the largest |U(i, k)| at or below k becomes the pivot, its multipliers fill column k of L,
// and the rows below have the pivot row subtracted.
template <class T>
RefLu<T> ref_lu(const Array<T>& A) {
    const std::uint64_t n = A.shape[0];
    Array<T> U = A;
    Array<T> L(Shape{n, n});
    std::vector<std::uint64_t> perm(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        L.at(i, i) = T(1);
        perm[i] = i;
    }
    std::int32_t swaps = 0;
    for (std::uint64_t k = 0; k < n; ++k) {
        // Magnitudes are compared in double for every T. The strict > keeps the upper row on a
        // tie: for {{1,2},{-1,3}}, |1| and |-1| are equal, so no exchange happens and perm stays
        // {0, 1}.
        double best = std::fabs(static_cast<double>(U.at(k, k)));
        std::uint64_t row = k;
        for (std::uint64_t i = k + 1; i < n; ++i) {
            if (std::fabs(static_cast<double>(U.at(i, k))) > best) {
                best = std::fabs(static_cast<double>(U.at(i, k)));
                row = i;
            }
        }
        // When the column is zero at and below k, the step is skipped. No exchange is counted,
        // column k of L keeps only its 1, and U keeps a zero pivot. Row operations never fill a
        // zero column, so a column of A that is zero throughout leads here.
        if (best == 0.0) continue;
        if (row != k) {
            // U's rows are exchanged in full. L's rows are exchanged only in the columns already
            // filled, below k, so the unit diagonal stays in place.
            for (std::uint64_t c = 0; c < n; ++c) std::swap(U.at(k, c), U.at(row, c));
            for (std::uint64_t c = 0; c < k; ++c) std::swap(L.at(k, c), L.at(row, c));
            std::swap(perm[k], perm[row]);
            ++swaps;
        }
        // The pivot is read once; row k is not changed inside the loop below.
        const T p = U.at(k, k);
        for (std::uint64_t j = k + 1; j < n; ++j) {
            const T m = r_div(U.at(j, k), p);
            L.at(j, k) = m;
            // The update starts at column k because the columns left of k are already zero.
            for (std::uint64_t c = k; c < n; ++c)
                U.at(j, c) = r_sub(U.at(j, c), r_mul(m, U.at(k, c)));
            // The entry is forced to an exact 0. The computed residual need not be zero: with
            // integers, 3 - (3/2)·2 = 1.
            U.at(j, k) = T(0);
        }
    }
    return RefLu<T>{std::move(L), std::move(U), std::move(perm), swaps};
}

/// Element (i, c) of b, a 1-D b being one column.
template <class A>
auto& rhs_at(A& b, std::uint64_t i, std::uint64_t c) {
    // A 1-D right-hand side is treated as a single column. Both branches yield a reference, so the
    // same helper both reads and writes.
    return b.ndim == 1 ? b.data()[i] : b.at(i, c);
}

// Solves with one factorisation: permute b by perm, forward-substitute with the unit L (no
// division), then back-substitute with U, one column of the right-hand side at a time.
template <class T>
Array<T> ref_lu_solve(const RefLu<T>& f, const Array<T>& b) {
    const std::uint64_t n = f.perm.size();
    const std::uint64_t r = b.ndim == 1 ? 1 : b.shape[1];
    // pb and x start as copies of b so that they have b's shape; their contents are overwritten
    // below.
    Array<T> pb = b;
    Array<T> x = b;
    for (std::uint64_t i = 0; i < n; ++i)
        for (std::uint64_t c = 0; c < r; ++c) rhs_at(pb, i, c) = rhs_at(b, f.perm[i], c);
    for (std::uint64_t c = 0; c < r; ++c) {
        for (std::uint64_t j = 0; j < n; ++j) {
            T sum = T(0);
            for (std::uint64_t i = 0; i < j; ++i)
                sum = r_add(sum, r_mul(rhs_at(x, i, c), f.L.at(j, i)));
            rhs_at(x, j, c) = r_sub(rhs_at(pb, j, c), sum);
        }
    }
    for (std::uint64_t c = 0; c < r; ++c) {
        // With an unsigned counter, `d-- > 0` visits d = n-1 down to 0 and stops without wrapping.
        for (std::uint64_t d = n; d-- > 0;) {
            T sum = T(0);
            for (std::uint64_t i = d + 1; i < n; ++i)
                sum = r_add(sum, r_mul(f.U.at(d, i), rhs_at(x, i, c)));
            const T s = r_sub(rhs_at(x, d, c), sum);
            // The zero pivot is detected only when back substitution reaches it, after its sum is
            // formed, so any b with a zero pivot fails with this message.
            if (f.U.at(d, d) == T(0)) throw std::runtime_error("solve: singular matrix");
            rhs_at(x, d, c) = r_div(s, f.U.at(d, d));
        }
    }
    return x;
}

// Factorises once and solves for each unit vector e_i; each solution becomes column i. For
// integers, {{2,0},{0,2}} gives 1/2 = 0 and so the zero matrix.
template <class T>
Array<T> ref_inverse(const Array<T>& A) {
    const std::uint64_t n = A.shape[0];
    const RefLu<T> f = ref_lu(A);
    Array<T> out(Shape{n, n});
    for (std::uint64_t i = 0; i < n; ++i) {
        Array<T> e(n);
        e.data()[i] = T(1);
        const Array<T> x = ref_lu_solve(f, e);
        for (std::uint64_t j = 0; j < n; ++j) out.at(j, i) = x.data()[j];
    }
    return out;
}

template <class T>
T ref_det(const Array<T>& A) {
    const RefLu<T> f = ref_lu(A);
    // An odd number of exchanges makes the sign -1. The diagonal of U is then multiplied in with
    // wrapping, so in int32 65536·65536 = 2^32 becomes 0.
    T d = f.swaps % 2 != 0 ? T(-1) : T(1);
    for (std::uint64_t i = 0; i < A.shape[0]; ++i) d = r_mul(d, f.U.at(i, i));
    return d;
}

// Gram–Schmidt in which each coefficient r uses column j as already reduced by the earlier
// columns. The result is Q (m×n) with orthonormal columns and an upper-triangular R (n×n).
template <class T>
std::pair<Array<T>, Array<T>> ref_qr(const Array<T>& A) {
    const std::uint64_t m = A.shape[0], n = A.shape[1];
    Array<T> Q(Shape{m, n});
    for (std::uint64_t i = 0; i < m; ++i)
        for (std::uint64_t j = 0; j < n; ++j) Q.at(i, j) = A.at(i, j);
    Array<T> R(Shape{n, n});
    for (std::uint64_t j = 0; j < n; ++j) {
        for (std::uint64_t i = 0; i < j; ++i) {
            T r = T(0);
            for (std::uint64_t l = 0; l < m; ++l) r = r_add(r, r_mul(Q.at(l, i), Q.at(l, j)));
            R.at(i, j) = r;
            for (std::uint64_t l = 0; l < m; ++l)
                Q.at(l, j) = r_sub(Q.at(l, j), r_mul(r, Q.at(l, i)));
        }
        // The norm is formed in double for every T, then truncated back to T. For an integer
        // column {3, 4}, the norm is 5 and R = 5, and both 3/5 and 4/5 truncate to 0 in Q.
        double sq = 0.0;
        for (std::uint64_t l = 0; l < m; ++l)
            sq += static_cast<double>(Q.at(l, j)) * static_cast<double>(Q.at(l, j));
        const double norm = std::sqrt(sq);
        // A column left with a norm below 1e-12 stops the factorisation. For {{1,1},{2,2},{3,3}},
        // the second column minus its projection on the first is about 0.
        if (norm < 1e-12) throw std::runtime_error("qr: rank-deficient column");
        R.at(j, j) = r_from_double<T>(norm);
        for (std::uint64_t l = 0; l < m; ++l) Q.at(l, j) = r_div(Q.at(l, j), R.at(j, j));
    }
    return {std::move(Q), std::move(R)};
}

// Fills L row by row, reading only A(i, j) with j ≤ i, so whatever lies above the diagonal of A is
// ignored.
template <class T>
Array<T> ref_cholesky(const Array<T>& A) {
    const std::uint64_t n = A.shape[0];
    Array<T> L(Shape{n, n});
    for (std::uint64_t i = 0; i < n; ++i) {
        for (std::uint64_t j = 0; j <= i; ++j) {
            T sum = T(0);
            for (std::uint64_t k = 0; k < j; ++k) sum = r_add(sum, r_mul(L.at(j, k), L.at(i, k)));
            const T a = r_sub(A.at(i, j), sum);
            if (j == i) {
                // The pivot test is done in double. A NaN fails `<= 0.0`, so it passes and
                // spreads. For integers, {{4,2},{2,3}} gives L(0,0) = 2, then L(1,0) = 2/2 = 1,
                // then √(3 - 1) = 1.41, which truncates to 1.
                if (static_cast<double>(a) <= 0.0)
                    throw std::runtime_error("cholesky: not positive-definite");
                L.at(i, i) = r_from_double<T>(std::sqrt(static_cast<double>(a)));
            } else {
                L.at(i, j) = r_div(a, L.at(j, j));
            }
        }
    }
    return L;
}

/// Classical Jacobi with the full scan at every rotation; equal eigenvalues keep index order.
std::pair<Array<double>, Array<double>> ref_eig(const Array<double>& A, double tol,
                                                std::int64_t max_iter) {
    const std::uint64_t n = A.shape[0];
    Array<double> a = A;
    Array<double> V(Shape{n, n});
    for (std::uint64_t i = 0; i < n; ++i) V.at(i, i) = 1.0;
    for (std::int64_t it = 0; it < max_iter; ++it) {
        double best = 0.0;
        // For n = 1 the scan finds no pair, best stays 0, and the loop stops before the
        // placeholder q = 1 is used.
        std::uint64_t p = 0, q = 1;
        for (std::uint64_t i = 0; i + 1 < n; ++i)
            for (std::uint64_t j = i + 1; j < n; ++j)
                if (std::fabs(a.at(i, j)) > best) {
                    best = std::fabs(a.at(i, j));
                    p = i;
                    q = j;
                }
        // The stop is tol > best, so a largest element equal to tol is still rotated. best == 0
        // also stops the loop, so a zero tolerance halts at a diagonal matrix instead of computing
        // 0/0 below.
        if (tol > best || best == 0.0) break;
        const double app = a.at(p, p), aqq = a.at(q, q), apq = a.at(p, q);
        // theta = (aqq - app)/(2·apq). t is the smaller root of t² + 2θt - 1 = 0, that is
        // sign(θ)/(|θ| + √(θ²+1)). For {{2,1},{1,2}}, θ = 0 and t = 1, so c = s = 1/√2.
        const double theta = (aqq - app) / (apq + apq);
        const double sgn = theta >= 0.0 ? 1.0 : -1.0;
        const double t = theta >= 0.0 ? sgn / (std::sqrt(theta * theta + 1.0) + theta)
                                      : sgn / (std::sqrt(theta * theta + 1.0) - theta);
        const double c = 1.0 / std::sqrt(t * t + 1.0);
        const double s = c * t;
        // Rows and columns p and q are rotated for every other j, and each new value is written to
        // both mirrored positions.
        for (std::uint64_t j = 0; j < n; ++j) {
            if (j == p || j == q) continue;
            const double x = a.at(j, p), y = a.at(j, q);
            a.at(p, j) = a.at(j, p) = x * c - y * s;
            a.at(q, j) = a.at(j, q) = x * s + y * c;
        }
        // The new diagonal is written with explicit parentheses, so the rounding order is fixed
        // and must be reproduced bit for bit.
        const double h = ((c + c) * s) * apq;
        a.at(p, p) = ((c * c) * app - h) + (s * s) * aqq;
        a.at(q, q) = ((s * s) * app + h) + (c * c) * aqq;
        // The rotated pair is set to an exact 0 instead of its computed residual.
        a.at(p, q) = a.at(q, p) = 0.0;
        // V collects the product of all rotations, so column p or q of V is the eigenvector of the
        // final diagonal entry (p, p) or (q, q).
        for (std::uint64_t j = 0; j < n; ++j) {
            const double x = V.at(j, p), y = V.at(j, q);
            V.at(j, p) = x * c - y * s;
            V.at(j, q) = x * s + y * c;
        }
    }
    std::vector<std::uint64_t> order(n);
    for (std::uint64_t i = 0; i < n; ++i) order[i] = i;
    // Sorts the eigenvalues in descending order. stable_sort keeps equal values in index order,
    // which fixes the order of the columns for repeated eigenvalues.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint64_t i, std::uint64_t j) { return a.at(i, i) > a.at(j, j); });
    Array<double> values(n);
    Array<double> vectors(Shape{n, n});
    for (std::uint64_t j = 0; j < n; ++j) {
        values.data()[j] = a.at(order[j], order[j]);
        for (std::uint64_t i = 0; i < n; ++i) vectors.at(i, j) = V.at(i, order[j]);
    }
    return {std::move(values), std::move(vectors)};
}

// ------------------------------------------------------------------------------------------------
// Helpers
// ------------------------------------------------------------------------------------------------

/// The same matrix stored in another layout.
template <class T>
Array<T> relayout(const Array<T>& A, Layout layout) {
    // Copies through at(i, j), so the logical matrix is unchanged and only the storage order
    // follows `layout`.
    Array<T> out(A.shape, layout);
    for (std::uint64_t i = 0; i < A.shape[0]; ++i)
        for (std::uint64_t j = 0; j < A.shape[1]; ++j) out.at(i, j) = A.at(i, j);
    return out;
}

/// Matrix from rows of values.
template <class T>
Array<T> matrix(const std::vector<std::vector<double>>& rows) {
    // The width comes from the first row. Each double goes through static_cast, so an integer T
    // truncates.
    Array<T> out(Shape{rows.size(), rows[0].size()});
    for (std::uint64_t i = 0; i < rows.size(); ++i)
        for (std::uint64_t j = 0; j < rows[i].size(); ++j)
            out.at(i, j) = static_cast<T>(rows[i][j]);
    return out;
}

/// Same shape and the same bits in every element (read logically, whatever the layouts).
template <class T>
::testing::AssertionResult same_array(const Array<T>& actual, const Array<T>& expected) {
    if (actual.shape != expected.shape)
        return ::testing::AssertionFailure()
               << "shape " << ::testing::PrintToString(actual.shape) << ", expected "
               << ::testing::PrintToString(expected.shape);
    // 2-D arrays are compared through at(i, j), so the two sides may have different layouts. Other
    // arrays are compared by flat position.
    if (actual.ndim == 2) {
        for (std::uint64_t i = 0; i < actual.shape[0]; ++i)
            for (std::uint64_t j = 0; j < actual.shape[1]; ++j)
                if (!same_bits(actual.at(i, j), expected.at(i, j)))
                    return ::testing::AssertionFailure()
                           << "element (" << i << ", " << j << ") is "
                           << ::testing::PrintToString(actual.at(i, j)) << ", expected "
                           << ::testing::PrintToString(expected.at(i, j));
    } else {
        for (std::uint64_t p = 0; p < actual.size; ++p)
            if (!same_bits(actual.data()[p], expected.data()[p]))
                return ::testing::AssertionFailure()
                       << "element " << p << " is " << ::testing::PrintToString(actual.data()[p])
                       << ", expected " << ::testing::PrintToString(expected.data()[p]);
    }
    return ::testing::AssertionSuccess();
}

/// Close within `tol` element by element.
template <class T>
::testing::AssertionResult near_array(const Array<T>& actual, const std::vector<double>& expected,
                                      double tol) {
    if (actual.size != expected.size())
        return ::testing::AssertionFailure() << "size " << actual.size;
    // Compares in storage order, so `expected` lists the elements as data() stores them. The
    // negated `<=` counts a NaN as a mismatch.
    for (std::uint64_t p = 0; p < actual.size; ++p)
        if (!(std::fabs(static_cast<double>(actual.data()[p]) - expected[p]) <= tol))
            return ::testing::AssertionFailure()
                   << "element " << p << " is " << actual.data()[p] << ", expected " << expected[p];
    return ::testing::AssertionSuccess();
}

/// The message of the exception `f` throws, or "" when it returns.
template <class F>
std::string error_of(F&& f) {
    // Only exceptions derived from std::exception are caught. Comparing the returned text lets a
    // test require that the library and the reference either both succeed or fail with the same
    // message.
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

/// Square test matrices of T: fractional values, small integers (many equal magnitudes and
/// exact zeros) and a matrix with a zero column.
template <class T>
std::vector<Array<T>> square_cases(std::uint32_t seed) {
    std::vector<Array<T>> out;
    ValueSource<T> source(seed);
    // Every size gets one fractional and one integer-valued matrix: 14 matrices.
    for (std::uint64_t n : {1, 2, 3, 5, 8, 17, 40}) {
        out.push_back(source.array(Shape{n, n}, true));
        out.push_back(source.array(Shape{n, n}, false));
    }
    // Zero columns inside the first and the second block of columns that are eliminated
    // together, and sizes around the block width.
    for (std::uint64_t n : {6, 33, 80}) {
        for (bool fractional : {true, false}) {
            Array<T> zero_columns = source.array(Shape{n, n}, fractional);
            for (std::uint64_t i = 0; i < n; ++i) {
                zero_columns.at(i, 2) = T(0);
                // Column 40 exists only when n > 40, so n = 80 gets two zero columns and n = 6 and
                // 33 get one. Each zero column gives a skipped pivot in LU.
                if (n > 40) zero_columns.at(i, 40) = T(0);
            }
            out.push_back(zero_columns);
        }
    }
    // Large enough for the floating types to update the rows below a block through the GEMM.
    out.push_back(source.array(Shape{80, 80}, true));
    Array<T> large = source.array(Shape{150, 150}, true);
    out.push_back(large);
    // The 150×150 matrix is added as drawn, then with its column 100 zeroed.
    for (std::uint64_t i = 0; i < 150; ++i) large.at(i, 100) = T(0);
    out.push_back(large);
    return out;
}

/// `ref_det` where its running product stays in T's range; where it does not (an infinity, a
/// NaN, or zero or a subnormal without a zero pivot), the product of U's diagonal in long double,
/// whose exponent range holds every product here, within rounding.
template <class T>
::testing::AssertionResult det_matches_reference(const Array<T>& A) {
    // For floating T, the long double product uses the same U and sign as ref_det. The relative
    // comparison is used only when plain is infinite, NaN, subnormal, or zero while the wide
    // product is not. Every other case, including every integer type, must equal ref_det bit for
    // bit.
    const T actual = ferrowyn::det(A);
    const T plain = ref_det(A);
    if constexpr (std::is_floating_point_v<T>) {
        const RefLu<T> f = ref_lu(A);
        long double wide = f.swaps % 2 != 0 ? -1.0L : 1.0L;
        for (std::uint64_t i = 0; i < A.shape[0]; ++i) wide *= f.U.at(i, i);
        if (!std::isnormal(plain) && !(plain == T(0) && wide == 0)) {
            const T expected = static_cast<T>(wide);
            const double relative = std::is_same_v<T, float> ? 1e-4 : 1e-10;
            if (actual == expected ||
                std::fabs(actual - expected) <= relative * std::fabs(expected))
                return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure()
                   << "actual " << actual << ", expected about " << expected;
        }
    }
    return bits_equal(actual, plain);
}

template <class T>
class FactorisationTyped : public ::testing::Test {};
TYPED_TEST_SUITE(FactorisationTyped, NumericTypes);

// ------------------------------------------------------------------------------------------------
// LU, solve, inverse, determinant, rank
// ------------------------------------------------------------------------------------------------

TYPED_TEST(FactorisationTyped, LuMatchesTheReferenceInEveryLayout) {
    using T = TypeParam;
    // Each matrix is factorised from both layouts, and the factors must match one reference.
    for (const Array<T>& A : square_cases<T>(11)) {
        SCOPED_TRACE("n = " + std::to_string(A.shape[0]));
        const RefLu<T> expected = ref_lu(A);
        for (Layout layout : {Layout::RowMajor, Layout::ColMajor}) {
            const Array<T> input = relayout(A, layout);
            const ferrowyn::LuResult<T> f = ferrowyn::lu(input);
            EXPECT_TRUE(same_array(f.L, expected.L));
            EXPECT_TRUE(same_array(f.U, expected.U));
            // U keeps the layout of the input, while L is always row-major.
            EXPECT_EQ(f.U.layout, layout);
            EXPECT_EQ(f.L.layout, Layout::RowMajor);
            EXPECT_EQ(f.perm, expected.perm);
            EXPECT_EQ(f.swaps, expected.swaps);
        }
    }
}

TYPED_TEST(FactorisationTyped, SolveInverseDetAndRankMatchTheReference) {
    using T = TypeParam;
    ValueSource<T> source(12);
    for (const Array<T>& A : square_cases<T>(13)) {
        const std::uint64_t n = A.shape[0];
        SCOPED_TRACE("n = " + std::to_string(n));
        const RefLu<T> f = ref_lu(A);
        const Array<T> col_major = relayout(A, Layout::ColMajor);
        // Three right-hand sides are used: a vector, an n×3 block, and a column-major n×2 block of
        // integer values.
        for (const Array<T>& b : {source.array(Shape{n}, true), source.array(Shape{n, 3}, true),
                                  relayout(source.array(Shape{n, 2}), Layout::ColMajor)}) {
            std::optional<Array<T>> expected;
            // A singular matrix makes the reference throw. The library must then throw the same
            // message, from both the row-major and the column-major input.
            const std::string expected_error = error_of([&] { expected = ref_lu_solve(f, b); });
            for (const Array<T>* input : {&A, &col_major}) {
                std::optional<Array<T>> actual;
                EXPECT_EQ(error_of([&] { actual = ferrowyn::solve(*input, b); }), expected_error);
                if (expected && actual) {
                    EXPECT_TRUE(same_array(*actual, *expected));
                }
            }
        }
        std::optional<Array<T>> expected_inverse, actual_inverse;
        const std::string inverse_error = error_of([&] { expected_inverse = ref_inverse(A); });
        EXPECT_EQ(error_of([&] { actual_inverse = ferrowyn::inverse(col_major); }), inverse_error);
        if (expected_inverse && actual_inverse) {
            EXPECT_TRUE(same_array(*actual_inverse, *expected_inverse));
        }
        EXPECT_TRUE(det_matches_reference(A));
        // The expected rank counts the pivots of U whose magnitude is strictly above tol.
        for (double tol : {1e-9, 0.5, 10.0}) {
            std::int64_t expected_rank = 0;
            for (std::uint64_t i = 0; i < n; ++i)
                if (tol < std::fabs(static_cast<double>(f.U.at(i, i)))) ++expected_rank;
            EXPECT_EQ(ferrowyn::rank(A, tol), expected_rank);
        }
    }
}

TEST(FactorisationLu, RowsBeyondOneGatheredPanelMatchTheReference) {
    // 300 rows leave 268 below the first block: the GEMM update runs in two row panels.
    ValueSource<double> source(15);
    Array<double> A = source.array({300, 300}, true);
    // Column 270 is zero throughout and stays so under row operations, so LU skips pivot 270
    // inside the second row panel.
    for (std::uint64_t i = 0; i < 300; ++i) A.at(i, 270) = 0.0;
    const RefLu<double> expected = ref_lu(A);
    const ferrowyn::LuResult<double> f = ferrowyn::lu(A);
    EXPECT_TRUE(same_array(f.L, expected.L));
    EXPECT_TRUE(same_array(f.U, expected.U));
    EXPECT_EQ(f.perm, expected.perm);
}

TYPED_TEST(FactorisationTyped, LuOfAnExchangeMatrix) {
    using T = TypeParam;
    // Step 0 finds |0| at the diagonal and |1| below it, so it exchanges once: perm {1, 0}, and U
    // becomes the identity with multiplier 0. The determinant is therefore -1·1·1 = -1.
    const ferrowyn::LuResult<T> f = ferrowyn::lu(matrix<T>({{0, 1}, {1, 0}}));
    EXPECT_EQ(f.perm, (std::vector<std::uint64_t>{1, 0}));
    EXPECT_EQ(f.swaps, 1);
    EXPECT_TRUE(same_array(f.L, matrix<T>({{1, 0}, {0, 1}})));
    EXPECT_TRUE(same_array(f.U, matrix<T>({{1, 0}, {0, 1}})));
    EXPECT_EQ(ferrowyn::det(matrix<T>({{0, 1}, {1, 0}})), T(-1));
}

TYPED_TEST(FactorisationTyped, EqualMagnitudesPivotOnTheUpperRow) {
    using T = TypeParam;
    struct Case {
        std::vector<std::vector<double>> rows;
        std::vector<std::uint64_t> perm;
    };
    // In the 3×3 case, |-4| and |4| tie in column 0, and the upper one, row 1, is chosen, giving
    // perm {1, 0, 2}. With integer types, 1/-4 truncates to 0, and row 1 still wins at step 1 with
    // |2| against |1|.
    for (const Case& c :
         {Case{{{1, 2}, {-1, 3}}, {0, 1}}, Case{{{1, 2, 0}, {-4, 1, 1}, {4, 0, 1}}, {1, 0, 2}}}) {
        SCOPED_TRACE(::testing::PrintToString(c.perm));
        EXPECT_EQ(ferrowyn::lu(matrix<T>(c.rows)).perm, c.perm);
    }
}

TYPED_TEST(FactorisationTyped, SingularMatricesFactorButDoNotSolve) {
    using T = TypeParam;
    // Column 1 is zero, so U(1,1) is 0, the determinant is 0, and only two pivots count toward the
    // rank.
    const Array<T> A = matrix<T>({{1, 0, 2}, {3, 0, 4}, {5, 0, 7}});
    const ferrowyn::LuResult<T> f = ferrowyn::lu(A);
    EXPECT_EQ(f.U.at(1, 1), T(0));
    EXPECT_EQ(ferrowyn::det(A), T(0));
    EXPECT_EQ(ferrowyn::rank(A, 1e-9), 2);
    expect_throw_message<std::runtime_error>([&] { ferrowyn::solve(A, Array<T>::ones({3})); },
                                             "solve: singular matrix");
    expect_throw_message<std::runtime_error>([&] { ferrowyn::inverse(A); },
                                             "solve: singular matrix");
    expect_throw_message<std::runtime_error>(
        [&] {
            ferrowyn::lu_solve(f, Array<T>::ones({3, 2}));
        },
        "solve: singular matrix");
}

TYPED_TEST(FactorisationTyped, OneByOne) {
    using T = TypeParam;
    const Array<T> A = matrix<T>({{5}});
    const ferrowyn::LuResult<T> f = ferrowyn::lu(A);
    EXPECT_TRUE(same_array(f.L, matrix<T>({{1}})));
    EXPECT_TRUE(same_array(f.U, matrix<T>({{5}})));
    EXPECT_EQ(ferrowyn::det(A), T(5));
    // For integers, T(1)/T(5) is 0, so the expected inverse is {{0}}; for floating types it is 1/5
    // rounded to T.
    EXPECT_TRUE(same_array(ferrowyn::inverse(A), matrix<T>({{static_cast<double>(T(1) / T(5))}})));
}

TYPED_TEST(FactorisationTyped, ShapeErrorsComeBeforeAnyWork) {
    using T = TypeParam;
    using E = std::invalid_argument;
    const Array<T> square = Array<T>::ones({3, 3}), wide = Array<T>::ones({2, 3});
    const Array<T> vector = Array<T>::ones({3});
    expect_throw_message<E>([&] { ferrowyn::lu(vector); }, "lu requires 2-D");
    expect_throw_message<E>([&] { ferrowyn::lu(wide); }, "lu requires square");
    // det, rank and solve reach the checks of lu, so their errors carry lu's messages.
    expect_throw_message<E>([&] { ferrowyn::det(vector); }, "lu requires 2-D");
    expect_throw_message<E>([&] { ferrowyn::det(wide); }, "lu requires square");
    expect_throw_message<E>([&] { ferrowyn::solve(wide, vector); }, "lu requires square");
    expect_throw_message<E>([&] { ferrowyn::inverse(wide); }, "inverse requires square 2-D");
    expect_throw_message<E>([&] { ferrowyn::inverse(vector); }, "inverse requires square 2-D");
    expect_throw_message<E>([&] { ferrowyn::rank(vector, 1e-9); }, "rank requires 2-D");
    expect_throw_message<E>([&] { ferrowyn::rank(wide, 1e-9); }, "lu requires square");
    // The singular square matrix of ones reports the shape of b first.
    expect_throw_message<E>([&] { ferrowyn::solve(square, Array<T>::ones({4})); },
                            "solve: b size mismatch");
    // A 3-D b, or a 2-D b whose row count is not 3, is rejected as a shape mismatch.
    for (const Shape& b : {Shape{3, 2, 1}, Shape{4, 2}, Shape{2, 3}}) {
        SCOPED_TRACE(::testing::PrintToString(b));
        expect_throw_message<E>([&] { ferrowyn::solve(square, Array<T>::ones(b)); },
                                "solve: b shape mismatch");
    }
    ferrowyn::LuResult<T> f = ferrowyn::lu(Array<T>::ones({3, 3}));
    // A permutation entry outside 0..2 makes the factors inconsistent, and lu_solve must reject
    // them before solving.
    f.perm[1] = 7;
    expect_throw_message<E>([&] { ferrowyn::lu_solve(f, vector); },
                            "lu_solve: inconsistent factors");
}

TYPED_TEST(FactorisationTyped, SolveOfSeveralRightHandSidesSolvesEachColumn) {
    using T = TypeParam;
    ValueSource<T> source(14);
    const Array<T> A = source.array({4, 4}, true);
    const Array<T> B = source.array({4, 3}, true);
    const Array<T> X = ferrowyn::solve(A, B);
    ASSERT_EQ(X.shape, (Shape{4, 3}));
    // Each column of X must equal, bit for bit, the solution of that column on its own.
    for (std::uint64_t c = 0; c < 3; ++c) {
        Array<T> b(std::uint64_t{4});
        for (std::uint64_t i = 0; i < 4; ++i) b.data()[i] = B.at(i, c);
        const Array<T> x = ferrowyn::solve(A, b);
        for (std::uint64_t i = 0; i < 4; ++i) EXPECT_TRUE(bits_equal(X.at(i, c), x.data()[i]));
    }
}

TEST(FactorisationIntegers, DivisionTruncatesTowardZero) {
    // For {{2,1},{1,2}} in integers, the multiplier 1/2 is 0, so U = {{2,1},{0,2}} and the
    // determinant is 4.
    EXPECT_EQ(ferrowyn::det(matrix<std::int32_t>({{2, 1}, {1, 2}})), 4);
    EXPECT_TRUE(same_array(ferrowyn::inverse(matrix<std::int32_t>({{2, 0}, {0, 2}})),
                           matrix<std::int32_t>({{0, 0}, {0, 0}})));
    // 7/3 = 2 and 7/-2 = -3.5, which truncates toward zero to -3.
    EXPECT_TRUE(same_array(ferrowyn::solve(matrix<std::int64_t>({{3, 0}, {0, -2}}),
                                           make_array<std::int64_t>({2}, {7, 7})),
                           make_array<std::int64_t>({2}, {2, -3})));
}

TEST(FactorisationIntegers, MostNegativeDividedByMinusOneWraps) {
    constexpr std::int32_t lowest = std::numeric_limits<std::int32_t>::min();
    const Array<std::int32_t> x =
        ferrowyn::solve(matrix<std::int32_t>({{-1}}), make_array<std::int32_t>({1}, {lowest}));
    EXPECT_EQ(x.data()[0], lowest);
    // The two pivots multiply to 2^32, which wraps to 0 in int32.
    EXPECT_EQ(ferrowyn::det(matrix<std::int32_t>({{65536, 0}, {0, 65536}})), 0);
}

TEST(FactorisationRank, PivotsMustExceedTheToleranceStrictly) {
    // Equal rows 0 and 1 leave a zero pivot and rank 2. In the last case, of pivots 2, 1 and 0.5,
    // only 2 exceeds tol = 1; the pivot equal to tol does not count.
    EXPECT_EQ(ferrowyn::rank(matrix<double>({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}), 1e-9), 3);
    EXPECT_EQ(ferrowyn::rank(matrix<double>({{1, 2, 3}, {1, 2, 3}, {0, 1, 1}}), 1e-9), 2);
    EXPECT_EQ(ferrowyn::rank(matrix<double>({{2, 0, 0}, {0, 1, 0}, {0, 0, 0.5}}), 1.0), 1);
}

// ------------------------------------------------------------------------------------------------
// QR and Cholesky
// ------------------------------------------------------------------------------------------------

TYPED_TEST(FactorisationTyped, QrMatchesTheReference) {
    using T = TypeParam;
    ValueSource<T> source(21);
    for (const Shape& shape :
         {Shape{1, 1}, Shape{3, 2}, Shape{5, 5}, Shape{9, 4}, Shape{40, 17}, Shape{30, 30}}) {
        for (bool fractional : {true, false}) {
            SCOPED_TRACE(::testing::PrintToString(shape));
            const Array<T> A = source.array(shape, fractional);
            std::optional<std::pair<Array<T>, Array<T>>> expected;
            // Integer-valued matrices can be rank-deficient. The library must then throw the
            // reference's message from a column-major input.
            const std::string expected_error = error_of([&] { expected = ref_qr(A); });
            std::optional<ferrowyn::QrResult<T>> actual;
            EXPECT_EQ(error_of([&] { actual = ferrowyn::qr(relayout(A, Layout::ColMajor)); }),
                      expected_error);
            if (expected && actual) {
                EXPECT_TRUE(same_array(actual->Q, expected->first));
                EXPECT_TRUE(same_array(actual->R, expected->second));
            }
        }
    }
}

TYPED_TEST(FactorisationTyped, QrExamples) {
    using T = TypeParam;
    if constexpr (std::is_floating_point_v<T>) {
        // The first column is already a unit vector. R(0,1) = 1 removes it from the second column,
        // leaving (0, 1, 0) with norm 1.
        const ferrowyn::QrResult<T> f = ferrowyn::qr(matrix<T>({{1, 1}, {0, 1}, {0, 0}}));
        EXPECT_TRUE(same_array(f.Q, matrix<T>({{1, 0}, {0, 1}, {0, 0}})));
        EXPECT_TRUE(same_array(f.R, matrix<T>({{1, 1}, {0, 1}})));
    } else {
        const ferrowyn::QrResult<T> f = ferrowyn::qr(matrix<T>({{3}, {4}}));
        EXPECT_TRUE(same_array(f.Q, matrix<T>({{0}, {0}})));
        EXPECT_TRUE(same_array(f.R, matrix<T>({{5}})));
    }
    expect_throw_message<std::runtime_error>(
        [] {
            // The second column equals the first, so after subtracting its projection, nothing is
            // left.
            ferrowyn::qr(matrix<T>({{2, 2}, {0, 0}, {0, 0}}));
        },
        "qr: rank-deficient column");
    expect_throw_message<std::runtime_error>(
        [] {
            // The second column is zero from the start.
            ferrowyn::qr(matrix<T>({{1, 0}, {2, 0}}));
        },
        "qr: rank-deficient column");
    expect_throw_message<std::invalid_argument>(
        [] {
            ferrowyn::qr(Array<T>::ones({2, 3}));
        },
        "qr requires m>=n");
    expect_throw_message<std::invalid_argument>([] { ferrowyn::qr(Array<T>::ones({3})); },
                                                "qr requires 2-D");
}

TEST(FactorisationQr, ARepeatedColumnIsRankDeficient) {
    expect_throw_message<std::runtime_error>(
        [] {
            ferrowyn::qr(matrix<double>({{1, 1}, {2, 2}, {3, 3}}));
        },
        "qr: rank-deficient column");
}

TEST(FactorisationQr, ColumnsAreOrthonormal) {
    ValueSource<double> source(22);
    const Array<double> A = source.array({50, 20}, true);
    const ferrowyn::QrResult<double> f = ferrowyn::qr(A);
    for (std::uint64_t a = 0; a < 20; ++a)
        for (std::uint64_t b = 0; b < 20; ++b) {
            double s = 0;
            for (std::uint64_t l = 0; l < 50; ++l) s += f.Q.at(l, a) * f.Q.at(l, b);
            // QᵀQ must be the identity within 1e-10.
            EXPECT_NEAR(s, a == b ? 1.0 : 0.0, 1e-10);
        }
    // Entries below the diagonal of R are exact zeros.
    EXPECT_EQ(f.R.at(5, 2), 0.0);
}

TYPED_TEST(FactorisationTyped, CholeskyMatchesTheReference) {
    using T = TypeParam;
    ValueSource<T> source(31);
    for (std::uint64_t n : {1, 2, 3, 6, 17, 40}) {
        SCOPED_TRACE("n = " + std::to_string(n));
        // M·Mᵀ plus a dominant diagonal; the strict upper triangle is noise, never read.
        const Array<T> M = source.array({n, n}, false);
        Array<T> A = source.array({n, n}, true);
        for (std::uint64_t i = 0; i < n; ++i)
            for (std::uint64_t j = 0; j <= i; ++j) {
                T s = i == j ? T(2600 * n) : T(0);
                for (std::uint64_t k = 0; k < n; ++k) s += M.at(i, k) * M.at(j, k);
                A.at(i, j) = s;
            }
        std::optional<Array<T>> expected, actual;
        const std::string expected_error = error_of([&] { expected = ref_cholesky(A); });
        // The dominant diagonal keeps every case positive-definite, so the reference must succeed.
        EXPECT_EQ(expected_error, "");
        EXPECT_EQ(error_of([&] { actual = ferrowyn::cholesky(relayout(A, Layout::ColMajor)); }),
                  expected_error);
        if (expected && actual) {
            EXPECT_TRUE(same_array(*actual, *expected));
        }
    }
}

TYPED_TEST(FactorisationTyped, CholeskyExamples) {
    using T = TypeParam;
    const Array<T> expected = std::is_integral_v<T>
                                  ? matrix<T>({{2, 0}, {1, 1}})
                                  : matrix<T>({{2, 0}, {1, static_cast<double>(std::sqrt(T(2)))}});
    EXPECT_TRUE(same_array(ferrowyn::cholesky(matrix<T>({{4, 2}, {2, 3}})), expected));
    // The 100 in the upper triangle is never read, so the result equals that of the symmetric
    // {{4,2},{2,3}}.
    EXPECT_TRUE(same_array(ferrowyn::cholesky(matrix<T>({{4, 100}, {2, 3}})), expected));
    EXPECT_TRUE(same_array(ferrowyn::cholesky(matrix<T>({{9}})), matrix<T>({{3}})));
    for (const auto& rows :
         {std::vector<std::vector<double>>{{1, 2}, {2, 1}}, std::vector<std::vector<double>>{{0}},
          std::vector<std::vector<double>>{{4, 0, 0}, {0, -1, 0}, {0, 0, -1}}}) {
        expect_throw_message<std::runtime_error>([&] { ferrowyn::cholesky(matrix<T>(rows)); },
                                                 "cholesky: not positive-definite");
    }
    expect_throw_message<std::invalid_argument>(
        [] {
            ferrowyn::cholesky(Array<T>::ones({2, 3}));
        },
        "cholesky requires square");
    expect_throw_message<std::invalid_argument>([] { ferrowyn::cholesky(Array<T>::ones({3})); },
                                                "cholesky requires 2-D");
}

TEST(FactorisationCholesky, NanPassesTheTest) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN <= 0 is false, so L(0,0) = √NaN. L(1,0) = 1/NaN then turns L(1,1) into NaN as well.
    const Array<double> L = ferrowyn::cholesky(matrix<double>({{nan, 0}, {1, 4}}));
    EXPECT_TRUE(std::isnan(L.at(0, 0)));
    EXPECT_TRUE(std::isnan(L.at(1, 1)));
}

// ------------------------------------------------------------------------------------------------
// Symmetric eigen-decomposition
// ------------------------------------------------------------------------------------------------

/// Random symmetric matrix; `integers` gives small integer values with many equal magnitudes.
Array<double> symmetric(std::uint64_t n, bool integers, std::uint32_t seed) {
    ValueSource<double> source(seed);
    Array<double> A(Shape{n, n});
    for (std::uint64_t i = 0; i < n; ++i)
        for (std::uint64_t j = 0; j <= i; ++j) {
            // Both triangles get the same value, so the matrix is exactly symmetric. The integer
            // form rounds next()/10 to a whole number.
            const double v = integers ? std::round(source.next() / 10.0) : source.next(true);
            A.at(i, j) = A.at(j, i) = v;
        }
    return A;
}

TEST(FactorisationEig, MatchesTheFullScanReference) {
    struct Case {
        std::uint64_t n;
        bool integers;
        int max_iter;
    };
    // With max_iter = 37, the 25×25 case stops long before convergence, so the truncated iteration
    // must match as well.
    for (const Case& c : {Case{1, false, 100}, Case{2, false, 100}, Case{5, true, 100},
                          Case{10, false, 100}, Case{12, true, 5000}, Case{30, false, 50000},
                          Case{30, true, 50000}, Case{25, true, 37}}) {
        SCOPED_TRACE("n = " + std::to_string(c.n) + ", max_iter = " + std::to_string(c.max_iter));
        const Array<double> A = symmetric(c.n, c.integers, static_cast<std::uint32_t>(c.n));
        const auto expected = ref_eig(A, 1e-10, c.max_iter);
        for (Layout layout : {Layout::RowMajor, Layout::ColMajor}) {
            const ferrowyn::EigResult r = ferrowyn::eig_sym(relayout(A, layout), 1e-10, c.max_iter);
            EXPECT_TRUE(same_array(r.values, expected.first));
            EXPECT_TRUE(same_array(r.vectors, expected.second));
        }
    }
}

TEST(FactorisationEig, NonSymmetricInputFollowsTheSameSteps) {
    ValueSource<double> source(41);
    const Array<double> A = source.array({9, 9}, true);
    // The library takes the same steps as the reference even when the input is not symmetric.
    const auto expected = ref_eig(A, 1e-10, 200);
    const ferrowyn::EigResult r = ferrowyn::eig_sym(A, 1e-10, 200);
    EXPECT_TRUE(same_array(r.values, expected.first));
    EXPECT_TRUE(same_array(r.vectors, expected.second));
}

TEST(FactorisationEig, Examples) {
    const ferrowyn::EigResult d =
        ferrowyn::eig_sym(matrix<double>({{1, 0, 0}, {0, 3, 0}, {0, 0, 2}}), 1e-10, 100);
    EXPECT_TRUE(same_array(d.values, make_array<double>({3}, {3, 2, 1})));
    EXPECT_TRUE(same_array(d.vectors, matrix<double>({{0, 0, 1}, {1, 0, 0}, {0, 1, 0}})));

    const ferrowyn::EigResult two = ferrowyn::eig_sym(matrix<double>({{2, 1}, {1, 2}}), 1e-10, 100);
    const double h = 1 / std::sqrt(2.0);
    EXPECT_TRUE(near_array(two.values, {3, 1}, 1e-15));
    // One rotation with c = s = 1/√2 gives eigenvalues 1 and 3. After sorting, the columns are (h,
    // h) and (h, -h), listed row-major.
    EXPECT_TRUE(near_array(two.vectors, {h, h, h, -h}, 1e-15));

    const ferrowyn::EigResult one = ferrowyn::eig_sym(matrix<double>({{5}}), 1e-10, 100);
    EXPECT_TRUE(same_array(one.values, make_array<double>({1}, {5})));
    EXPECT_TRUE(same_array(one.vectors, matrix<double>({{1}})));
    // A 1×1 matrix has nothing to rotate whatever the tolerance.
    EXPECT_TRUE(same_array(ferrowyn::eig_sym(matrix<double>({{5}}), -1.0, 100).values,
                           make_array<double>({1}, {5})));

    expect_throw_message<std::invalid_argument>(
        [] {
            ferrowyn::eig_sym(Array<double>::ones({2, 3}), 1e-10, 100);
        },
        "eig_sym requires square");
    expect_throw_message<std::invalid_argument>(
        [] { ferrowyn::eig_sym(Array<double>::ones({3}), 1e-10, 100); }, "eig_sym requires 2-D");
    expect_throw_message<std::invalid_argument>(
        [] { ferrowyn::eig_sym_converged(Array<double>::ones({3}), 1e-10); },
        "eig_sym requires 2-D");
}

TEST(FactorisationEig, AMaximumEqualToTheToleranceIsRotated) {
    for (double off : {1e-10, 0.99e-10}) {
        const ferrowyn::EigResult r =
            ferrowyn::eig_sym(matrix<double>({{1, off}, {off, 2}}), 1e-10, 100);
        // A rotation leaves an s of about 1e-10 in V(0, q). The sorted vectors put q's eigenvalue,
        // about 2, first, so vectors(0,0) is nonzero exactly when a rotation happened.
        const bool rotated = r.vectors.at(0, 0) != 0.0;
        EXPECT_EQ(rotated, off == 1e-10) << off;
    }
}

TEST(FactorisationEig, NoRotationsWithoutIterations) {
    const Array<double> A = symmetric(4, false, 42);
    for (int max_iter : {0, -3}) {
        const ferrowyn::EigResult r = ferrowyn::eig_sym(A, 1e-10, max_iter);
        // Without iterations, only the sort of the diagonal is left.
        EXPECT_TRUE(same_array(r.values, ref_eig(A, 1e-10, 0).first));
    }
}

TEST(FactorisationEig, ZeroToleranceStopsAtADiagonalMatrix) {
    // Rotating an element that is already zero would divide 0 by 0 when the two diagonal values
    // are equal.
    const ferrowyn::EigResult r = ferrowyn::eig_sym(matrix<double>({{2, 0}, {0, 2}}), 0.0, 100);
    EXPECT_TRUE(same_array(r.values, make_array<double>({2}, {2, 2})));
    EXPECT_TRUE(same_array(r.vectors, matrix<double>({{1, 0}, {0, 1}})));
}

TEST(FactorisationEig, ConvergedRunDecomposesDenseMatrices) {
    // These two values of the rotation cap are fixed by the test.
    EXPECT_EQ(ferrowyn::jacobi_rotation_cap(1), 100);
    EXPECT_EQ(ferrowyn::jacobi_rotation_cap(20), 20000);
    for (std::uint64_t n : {20, 60}) {
        SCOPED_TRACE("n = " + std::to_string(n));
        const Array<double> A = symmetric(n, false, 43);
        const ferrowyn::EigResult r = ferrowyn::eig_sym_converged(A, 1e-10);
        const auto expected = ref_eig(A, 1e-10, ferrowyn::jacobi_rotation_cap(n));
        EXPECT_TRUE(same_array(r.values, expected.first));
        EXPECT_TRUE(same_array(r.vectors, expected.second));
        double scale = 0;
        for (std::uint64_t p = 0; p < A.size; ++p) scale = std::max(scale, std::fabs(A.data()[p]));
        for (std::uint64_t j = 0; j < n; ++j) {
            if (j > 0) {
                // The eigenvalues must be descending, and each pair must satisfy A·v = λ·v within
                // 1e-12·max|A|·n.
                EXPECT_GE(r.values.data()[j - 1], r.values.data()[j]);
            }
            for (std::uint64_t i = 0; i < n; ++i) {
                double av = 0;
                for (std::uint64_t k = 0; k < n; ++k) av += A.at(i, k) * r.vectors.at(k, j);
                EXPECT_NEAR(av, r.values.data()[j] * r.vectors.at(i, j), 1e-12 * scale * double(n));
            }
        }
    }
}

TEST(FactorisationEig, TheCappedRunReportsNonConvergence) {
    // With the cap of 100 a dense 10×10 matrix is still far from diagonal.
    const Array<double> A = symmetric(10, false, 44);
    expect_throw_message<std::runtime_error>(
        [&] { ferrowyn::detail::jacobi_eig(A, 1e-10, 100, true); }, "eig_sym: did not converge");
    EXPECT_NO_THROW(ferrowyn::detail::jacobi_eig(A, 1e-10, 100, false));
}

TEST(FactorisationEig, NanEigenvaluesSortLast) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const ferrowyn::EigResult r =
        ferrowyn::eig_sym(matrix<double>({{1, 0, 0}, {0, nan, 0}, {0, 0, 3}}), 1e-10, 100);
    EXPECT_EQ(r.values.data()[0], 3.0);
    EXPECT_EQ(r.values.data()[1], 1.0);
    EXPECT_TRUE(std::isnan(r.values.data()[2]));
}

// ------------------------------------------------------------------------------------------------
// Singular value decomposition
// ------------------------------------------------------------------------------------------------

/// Product with each element summed from 0 in ascending order, as the GEMM does.
Array<double> naive_matmul(const Array<double>& A, const Array<double>& B) {
    Array<double> C(Shape{A.shape[0], B.shape[1]});
    for (std::uint64_t i = 0; i < A.shape[0]; ++i)
        for (std::uint64_t j = 0; j < B.shape[1]; ++j) {
            double s = 0.0;
            // Uses s + a·b with an explicit, separate product and sum at each step.
            for (std::uint64_t p = 0; p < A.shape[1]; ++p) s = s + A.at(i, p) * B.at(p, j);
            C.at(i, j) = s;
        }
    return C;
}

Array<double> naive_transpose(const Array<double>& A) {
    Array<double> T(Shape{A.shape[1], A.shape[0]});
    for (std::uint64_t i = 0; i < A.shape[0]; ++i)
        for (std::uint64_t j = 0; j < A.shape[1]; ++j) T.at(j, i) = A.at(i, j);
    return T;
}

struct RefSvd {
    Array<double> U, S, Vt;
};

// A wide matrix is decomposed through its transpose, with U and Vt exchanged and transposed.
// Otherwise, the eigenvalues of AᵀA above tol give the squares of the singular values, their
// vectors give V, and U = A·V/S column by column.
RefSvd ref_svd(const Array<double>& A, double tol) {
    const std::uint64_t m = A.shape[0], n = A.shape[1];
    if (m < n) {
        RefSvd t = ref_svd(naive_transpose(A), tol);
        return RefSvd{naive_transpose(t.Vt), t.S, naive_transpose(t.U)};
    }
    const auto eig =
        ref_eig(naive_matmul(naive_transpose(A), A), tol, ferrowyn::jacobi_rotation_cap(n));
    std::uint64_t k = 0;
    // The eigenvalues are sorted in descending order, so those above tol are the first k. tol
    // bounds σ², so tol = 1e-10 keeps σ above √tol = 1e-5, the cut-off the library's messages
    // print.
    for (std::uint64_t j = 0; j < n; ++j)
        if (tol < eig.first.data()[j]) ++k;
    Array<double> S(k), Vk(Shape{n, k});
    for (std::uint64_t j = 0; j < k; ++j) {
        double g = eig.first.data()[j];
        if (-1e-12 < g && g < 0) g = 0;
        S.data()[j] = std::sqrt(std::max(g, 0.0));
        for (std::uint64_t i = 0; i < n; ++i) Vk.at(i, j) = eig.second.at(i, j);
    }
    Array<double> U = naive_matmul(A, Vk);
    for (std::uint64_t l = 0; l < m; ++l)
        for (std::uint64_t j = 0; j < k; ++j) U.at(l, j) = U.at(l, j) / S.data()[j];
    return RefSvd{std::move(U), std::move(S), naive_transpose(Vk)};
}

TEST(FactorisationSvd, MatchesTheReference) {
    ValueSource<double> source(51);
    // Tall, square and wide shapes, each decomposed from both layouts.
    for (const Shape& shape : {Shape{1, 1}, Shape{3, 2}, Shape{2, 3}, Shape{9, 9}, Shape{20, 7},
                               Shape{7, 20}, Shape{40, 30}}) {
        SCOPED_TRACE(::testing::PrintToString(shape));
        const Array<double> A = source.array(shape, true);
        const RefSvd expected = ref_svd(A, 1e-10);
        for (Layout layout : {Layout::RowMajor, Layout::ColMajor}) {
            const ferrowyn::SvdResult r = ferrowyn::svd(relayout(A, layout), 1e-10);
            EXPECT_TRUE(same_array(r.U, expected.U));
            EXPECT_TRUE(same_array(r.S, expected.S));
            EXPECT_TRUE(same_array(r.Vt, expected.Vt));
        }
    }
}

TEST(FactorisationSvd, Examples) {
    const ferrowyn::SvdResult d = ferrowyn::svd(matrix<double>({{3, 0}, {0, 2}}), 1e-10);
    EXPECT_TRUE(same_array(d.S, make_array<double>({2}, {3, 2})));
    EXPECT_TRUE(same_array(d.U, matrix<double>({{1, 0}, {0, 1}})));
    EXPECT_TRUE(same_array(d.Vt, matrix<double>({{1, 0}, {0, 1}})));

    // AᵀA = {{14,28},{28,56}} has eigenvalues 70 and 0, so one singular value √70 is kept, with U
    // 3×1 and Vt 1×2.
    const ferrowyn::SvdResult one = ferrowyn::svd(matrix<double>({{1, 2}, {2, 4}, {3, 6}}), 1e-10);
    EXPECT_EQ(one.U.shape, (Shape{3, 1}));
    EXPECT_EQ(one.Vt.shape, (Shape{1, 2}));
    EXPECT_TRUE(near_array(one.S, {std::sqrt(70.0)}, 1e-12));

    // The matrix is wide, so its transpose is used: A·Aᵀ = {{5,0},{0,9}} gives singular values 3
    // and √5.
    const ferrowyn::SvdResult wide = ferrowyn::svd(matrix<double>({{1, 0, 2}, {0, 3, 0}}), 1e-10);
    EXPECT_EQ(wide.U.shape, (Shape{2, 2}));
    EXPECT_EQ(wide.Vt.shape, (Shape{2, 3}));
    EXPECT_TRUE(near_array(wide.S, {3, std::sqrt(5.0)}, 1e-12));

    expect_throw_message<std::invalid_argument>(
        [] {
            ferrowyn::svd(Array<double>::zeros({2, 2}), 1e-10);
        },
        "svd: no singular value above the cut-off 1e-05");
    expect_throw_message<std::invalid_argument>(
        [] { ferrowyn::svd(Array<double>::ones({3}), 1e-10); }, "svd requires 2-D");
}

TEST(FactorisationSvd, DenseMatricesReconstruct) {
    // Far more rotations than 100 are needed here; the factors are those of the converged run.
    ValueSource<double> source(52);
    const Array<double> A = source.array({30, 24}, true);
    const ferrowyn::SvdResult r = ferrowyn::svd(A, 1e-10);
    ASSERT_EQ(r.S.size, 24u);
    for (std::uint64_t i = 0; i < 30; ++i)
        for (std::uint64_t j = 0; j < 24; ++j) {
            double s = 0;
            for (std::uint64_t k = 0; k < 24; ++k)
                s += r.U.at(i, k) * r.S.data()[k] * r.Vt.at(k, j);
            // Each product U·diag(S)·Vt must reproduce A within 1e-9·4096.
            EXPECT_NEAR(s, A.at(i, j), 1e-9 * 4096);
        }
}

// ------------------------------------------------------------------------------------------------
// Scaling by powers of two where the plain algorithm over- or underflows or stops too early
// ------------------------------------------------------------------------------------------------

/// A with every element multiplied by 2^k, written out element by element.
Array<double> times_power_of_two(const Array<double>& A, int k) {
    // ldexp multiplies by 2^k, which is exact unless the result over- or underflows.
    Array<double> out(A.shape);
    for (std::uint64_t i = 0; i < A.shape[0]; ++i)
        for (std::uint64_t j = 0; j < A.shape[1]; ++j) out.at(i, j) = std::ldexp(A.at(i, j), k);
    return out;
}

/// The k with 2^k·max |A| in [1, 2).
int unit_exponent_of(const Array<double>& A) {
    double largest = 0;
    for (std::uint64_t p = 0; p < A.size; ++p) largest = std::max(largest, std::fabs(A.data()[p]));
    // ilogb gives ⌊log₂ largest⌋, so its negation scales the largest magnitude into [1, 2): 5
    // gives -2, and 5·2^-2 = 1.25.
    return -std::ilogb(largest);
}

Array<double> diagonal_matrix(const std::vector<double>& d) {
    Array<double> out(Shape{d.size(), d.size()});
    for (std::uint64_t i = 0; i < d.size(); ++i) out.at(i, i) = d[i];
    return out;
}

TEST(FactorisationScaling, SmallMatricesRotateAsTheirScaledCopy) {
    // Down to subnormal elements, which lose bits here but scale up exactly.
    for (int k : {30, 60, 1070}) {
        SCOPED_TRACE("2^-" + std::to_string(k));
        const Array<double> small = times_power_of_two(symmetric(12, false, 45), -k);
        const int unit = unit_exponent_of(small);
        // The expected result is that of the copy scaled to unit magnitude: the same vectors, and
        // values scaled back by 2^-unit exactly.
        const auto expected =
            ref_eig(times_power_of_two(small, unit), 1e-10, ferrowyn::jacobi_rotation_cap(12));
        const ferrowyn::EigResult r = ferrowyn::eig_sym_converged(small, 1e-10);
        EXPECT_TRUE(same_array(r.vectors, expected.second));
        for (std::uint64_t j = 0; j < 12; ++j)
            EXPECT_TRUE(
                bits_equal(r.values.data()[j], std::ldexp(expected.first.data()[j], -unit)));
    }
    const ferrowyn::EigResult two =
        ferrowyn::eig_sym(matrix<double>({{2e-11, 1e-11}, {1e-11, 2e-11}}), 1e-10, 100);
    EXPECT_TRUE(near_array(two.values, {3e-11, 1e-11}, 1e-26));
    const double h = 1 / std::sqrt(2.0);
    EXPECT_TRUE(near_array(two.vectors, {h, h, h, -h}, 1e-15));
}

TEST(FactorisationScaling, MatricesAboveTheMarginKeepThePlainPath) {
    // Largest magnitude in [2^-13, 2^-12), above 2^20 · 1e-10: the absolute tolerance already
    // stops within a millionth of A.
    const Array<double> B = symmetric(10, false, 46);
    const Array<double> A = times_power_of_two(B, unit_exponent_of(B) - 13);
    const auto expected = ref_eig(A, 1e-10, ferrowyn::jacobi_rotation_cap(10));
    const ferrowyn::EigResult r = ferrowyn::eig_sym_converged(A, 1e-10);
    EXPECT_TRUE(same_array(r.values, expected.first));
    EXPECT_TRUE(same_array(r.vectors, expected.second));
}

TEST(FactorisationScaling, OnlySymmetricMatricesAreDecomposed) {
    expect_throw_message<std::invalid_argument>(
        [] {
            // The difference |2 - 0| = 2 is far above 1e-10·3.
            ferrowyn::eig_sym_converged(matrix<double>({{1, 2}, {0, 3}}), 1e-10);
        },
        "eig_sym: matrix is not symmetric (some |A[i, j] - A[j, i]| > 1e-10 * max |A|)");
    expect_throw_message<std::invalid_argument>(
        [] {
            // The largest magnitude is 2, so the bound is 2e-10, and 2.1e-10 exceeds it.
            ferrowyn::eig_sym_converged(matrix<double>({{1, 0}, {2.1e-10, 2}}), 1e-10);
        },
        "eig_sym: matrix is not symmetric (some |A[i, j] - A[j, i]| > 1e-10 * max |A|)");
    // Within 1e-10 of the largest magnitude, 2: accepted.
    EXPECT_NO_THROW(ferrowyn::eig_sym_converged(matrix<double>({{1, 0}, {1.9e-10, 2}}), 1e-10));
}

TEST(FactorisationScaling, SvdOfAnOverflowingGramMatrixIsThatOfItsScaledCopy) {
    ValueSource<double> source(53);
    const Array<double> A = source.array({20, 7}, true);
    const int unit = unit_exponent_of(A);
    for (const Array<double>& input : {A, A.transpose()}) {
        // The entries of A near 2^600 give entries of AᵀA near 2^1200, beyond double's range. The
        // factors must still be those of the unit-scaled copy, with S scaled by 2^(600 - unit).
        const Array<double> huge = times_power_of_two(input, 600);
        const ferrowyn::SvdResult expected = ferrowyn::svd(times_power_of_two(input, unit), 1e-10);
        const ferrowyn::SvdResult r = ferrowyn::svd(huge, 1e-10);
        EXPECT_TRUE(same_array(r.U, expected.U));
        EXPECT_TRUE(same_array(r.Vt, expected.Vt));
        ASSERT_EQ(r.S.size, expected.S.size);
        for (std::uint64_t j = 0; j < r.S.size; ++j)
            EXPECT_TRUE(bits_equal(r.S.data()[j], std::ldexp(expected.S.data()[j], 600 - unit)));
    }
    // Squares such as 1e320 overflow double, yet the singular values must come back within 1e145.
    const ferrowyn::SvdResult d = ferrowyn::svd(diagonal_matrix({1e160, 2e159, 1e159}), 1e-10);
    EXPECT_TRUE(near_array(d.S, {1e160, 2e159, 1e159}, 1e145));
    EXPECT_TRUE(same_array(d.U, matrix<double>({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}})));
}

TEST(FactorisationScaling, SvdBelowTheCutOffSaysSo) {
    for (double x : {0.0, 1e-6}) {
        SCOPED_TRACE(x);
        expect_throw_message<std::invalid_argument>(
            [x] {
                // For x = 1e-6, σ² = 1e-12 is below tol = 1e-10, so no value survives, just as
                // with zeros.
                ferrowyn::svd(diagonal_matrix({x, x, x}), 1e-10);
            },
            "svd: no singular value above the cut-off 1e-05");
    }
    expect_throw_message<std::invalid_argument>(
        [] { ferrowyn::svd(diagonal_matrix({1e-3}), 1e-4); },
        "svd: no singular value above the cut-off 0.01");
}

TEST(FactorisationScaling, DeterminantOutOfRangeOnlyOnTheWay) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A running product of the pivots would reach inf after two factors of 1e200, although the 150
    // factors of 1e200 and 150 of 1e-200 multiply to 1.
    std::vector<double> pivots(300, 1e200);
    std::fill(pivots.begin() + 150, pivots.end(), 1e-200);
    struct Case {
        std::vector<double> d;
        double expected, tol;
    };
    for (const Case& c :
         {Case{pivots, 1.0, 1e-12}, Case{{1e-200, 1e-200, -1e200, 1e200}, -1.0, 1e-15},
          Case{{1e200, 1e200, 0}, 0.0, 0}, Case{{0x1p1000, 0x1p1000, 0x1p-1070}, 0x1p930, 0},
          Case{{1e300, 1e300}, inf, 0}, Case{{1e-300, 1e-300}, 0.0, 0}}) {
        SCOPED_TRACE(::testing::PrintToString(c.d.size()) + " pivots");
        const double d = ferrowyn::det(diagonal_matrix(c.d));
        if (c.tol == 0) {
            EXPECT_EQ(d, c.expected);
        } else {
            EXPECT_NEAR(d, c.expected, c.tol);
        }
    }
    // Infinite and NaN pivots propagate as in the plain product.
    EXPECT_TRUE(std::isnan(ferrowyn::det(diagonal_matrix({nan, 1e-300, 1e-300}))));
    EXPECT_EQ(ferrowyn::det(diagonal_matrix({inf, 1e-300, 1e-300})), inf);
    const Array<float> f32 =
        matrix<float>({{1e30, 0, 0, 0}, {0, 1e30, 0, 0}, {0, 0, 1e-30, 0}, {0, 0, 0, 1e-30}});
    EXPECT_NEAR(ferrowyn::det(f32), 1.0f, 1e-6f);
}

TEST(FactorisationScaling, FiniteCheckReadsThroughTheStrides) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double bad : {nan, std::numeric_limits<double>::infinity()}) {
        // The bad value sits at logical (1, 2) of a column-major array, so the check has to find
        // it through the strides.
        const Array<double> A =
            relayout(matrix<double>({{1, 2, 3}, {4, 5, bad}}), Layout::ColMajor);
        expect_throw_message<std::invalid_argument>([&] { ferrowyn::check_finite(A, "qr"); },
                                                    "qr: array must not contain infs or NaNs");
        expect_throw_message<std::invalid_argument>(
            [&] { ferrowyn::check_finite(matrix<float>({{static_cast<float>(bad)}}), "eig"); },
            "eig: array must not contain infs or NaNs");
    }
    EXPECT_NO_THROW(ferrowyn::check_finite(matrix<double>({{1, 2}, {3, 4}}), "qr"));
    // Integer arrays hold no infinities or NaNs, so they pass.
    EXPECT_NO_THROW(ferrowyn::check_finite(matrix<std::int64_t>({{1, 2}, {3, 4}}), "rank"));
}
}  // namespace factorisation_tests
