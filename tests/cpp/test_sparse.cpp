// Tests of the compressed sparse matrices: containers, assembly, products and conjugate gradients.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <numeric>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <ferrowyn/solvers.hpp>
#include <ferrowyn/sparse.hpp>

#include "test_util.hpp"

using ferrowyn::Array;
using ferrowyn::CscMatrix;
using ferrowyn::CsrMatrix;
using ferrowyn::Layout;
using ferrowyn::Orientation;
using ferrowyn::Shape;
using Index = ferrowyn::IndexVector;
template <class T>
using Values = ferrowyn::SparseVector<T>;

namespace {

// The maximum marks an unset pointer or an empty marker in the reference code below, and it is
// also an extent for which the extent plus one overflows.
constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();

template <class T>
T nan_of() {
    return std::numeric_limits<T>::quiet_NaN();
}

template <class T>
T add_wrapping(T a, T b) {
    // The reference computations use the library's wrapping arithmetic, so integer overflow gives
    // the same bits as the library instead of undefined behaviour.
    return ferrowyn::detail::wrapping_add(a, b);
}
template <class T>
T mul_wrapping(T a, T b) {
    return ferrowyn::detail::wrapping_mul(a, b);
}

/// Arrays of a compressed matrix, compared as one value.
template <class T>
struct Compressed {
    Index ptr, ind;
    Values<T> values;
};

template <class T, Orientation O>
Compressed<T> arrays_of(const ferrowyn::CompressedMatrix<T, O>& m) {
    // For CSR these are the row pointers and column indices; for CSC they are the column pointers
    // and row indices.
    return {m.ptr(), m.ind(), m.values};
}

template <class T>
void expect_same(const Compressed<T>& actual, const Compressed<T>& expected) {
    EXPECT_EQ(actual.ptr, expected.ptr);
    EXPECT_EQ(actual.ind, expected.ind);
    // The size is asserted before the loop so that indexing stays within both value arrays;
    // `bits_equal` then tells signed zeros and NaN payloads apart.
    ASSERT_EQ(actual.values.size(), expected.values.size());
    for (std::size_t k = 0; k < actual.values.size(); ++k)
        EXPECT_TRUE(bits_equal(actual.values[k], expected.values[k])) << "entry " << k;
}

template <class T>
void expect_same_array(const Array<T>& actual, const Array<T>& expected) {
    ASSERT_EQ(actual.shape, expected.shape);
    // The comparison runs over storage positions, so both arrays are expected to share a layout as
    // well as a shape.
    for (std::uint64_t p = 0; p < actual.size; ++p)
        EXPECT_TRUE(bits_equal(actual.data()[p], expected.data()[p])) << "element " << p;
}

/// Assembly written out step by step: a stable sort of the permutation by (major, minor), then
/// the run-by-run compression with unset pointers filled from the next run.
template <class T>
Compressed<T> reference_assembly(std::uint64_t majors, const Index& major, const Index& minor,
                                 const Values<T>& values, bool drop_zeros) {
    const std::uint64_t n = major.size();
    Index order(n);
    std::iota(order.begin(), order.end(), 0);
    // Sorting by (major, minor) with `stable_sort` keeps repeated positions in input order, so
    // their values are summed in the order given.
    std::stable_sort(order.begin(), order.end(), [&](std::uint64_t a, std::uint64_t b) {
        return major[a] < major[b] || (major[a] == major[b] && minor[a] < minor[b]);
    });
    Compressed<T> out;
    // The sentinel marks majors that receive no run; they are filled in after the loop.
    out.ptr.assign(majors + 1, max_u64);
    for (std::uint64_t q = 0; q < n; ++q) {
        const std::uint64_t k = order[q], m = major[k], c = minor[k];
        const T v = values[k];
        // A new run opens at the first entry and whenever the major changes; its start is the
        // current count of stored entries.
        const bool opens = q == 0 || m != major[order[q - 1]];
        if (opens) {
            out.ptr[m] = out.ind.size();
        } else if (out.ind.size() > out.ptr[m] && out.ind.back() == c) {
            out.values.back() = add_wrapping(out.values.back(), v);
            // With `drop_zeros` set, a sum that reaches zero (or -0) is removed at once, so a
            // later repeat starts over.
            if (drop_zeros && out.values.back() == T(0)) {
                out.ind.pop_back();
                out.values.pop_back();
            }
            continue;
        }
        // `!(v == T(0))` keeps NaN, which is unequal to zero, and drops -0. A dropped leading zero
        // is not stored, so {0, 5} stores only 5.
        if (!drop_zeros || !(v == T(0))) {
            out.ind.push_back(c);
            out.values.push_back(v);
        }
    }
    out.ptr[majors] = out.ind.size();
    // Pointers are filled from the back, so each empty major takes the start of the next run.
    // Example: 4 columns with one entry in column 1 give {0, 0, 1, 1, 1}.
    for (std::uint64_t m = majors; m-- > 0;)
        if (out.ptr[m] == max_u64) out.ptr[m] = out.ptr[m + 1];
    return out;
}

/// Row-by-row product with the marker, the full column scan and the first contribution assigned.
template <class T>
Compressed<T> reference_product(const CsrMatrix<T>& a, const CsrMatrix<T>& b) {
    const std::uint64_t n = a.rows, m = b.cols;
    // `acc` is a dense accumulator over the columns of B. `marker[c]` names the row that last
    // wrote column c, so nothing needs clearing between rows.
    Values<T> acc(m, T(0));
    Index marker(m, max_u64);
    Compressed<T> out;
    out.ptr.assign(n + 1, 0);
    for (std::uint64_t i = 0; i < n; ++i) {
        for (std::uint64_t k = a.row_ptr[i]; k < a.row_ptr[i + 1]; ++k) {
            const std::uint64_t r = a.col_ind[k];
            for (std::uint64_t t = b.row_ptr[r]; t < b.row_ptr[r + 1]; ++t) {
                const std::uint64_t c = b.col_ind[t];
                const T product = mul_wrapping(a.values[k], b.values[t]);
                // The first contribution to a column in a row is assigned and later ones are added
                // with the new product on the left, which fixes the operand order that the
                // library's bits are compared against.
                if (marker[c] == i) {
                    acc[c] = add_wrapping(product, acc[c]);
                } else {
                    marker[c] = i;
                    acc[c] = product;
                }
            }
        }
        // Scanning every column in ascending order gives each row's column indices already sorted,
        // at a cost of m per row.
        for (std::uint64_t c = 0; c < m; ++c) {
            if (marker[c] != i) continue;
            // Zero sums are not stored, while NaN is, since it compares unequal to zero.
            if (!(acc[c] == T(0))) {
                out.ind.push_back(c);
                out.values.push_back(acc[c]);
            }
            // Only columns touched in this row are reset; `marker` keeps row i, which no later row
            // matches.
            acc[c] = T(0);
        }
        out.ptr[i + 1] = out.ind.size();
    }
    return out;
}

/// Random triplets over a small shape, so that positions repeat; integer-valued, in [-3, 3], so
/// that sums cancel often.
template <class T>
std::tuple<Index, Index, Values<T>> random_triplets(std::uint32_t seed, std::uint64_t rows,
                                                    std::uint64_t cols, std::uint64_t n) {
    std::mt19937 engine(seed);
    Index r(n), c(n);
    Values<T> v(n);
    for (std::uint64_t k = 0; k < n; ++k) {
        // Each triplet draws its row, column and value from one engine in that order, so a seed
        // fixes the positions. rows and cols must be positive whenever n is, or the upper bound
        // wraps.
        r[k] = std::uniform_int_distribution<std::uint64_t>(0, rows - 1)(engine);
        c[k] = std::uniform_int_distribution<std::uint64_t>(0, cols - 1)(engine);
        v[k] = static_cast<T>(std::uniform_int_distribution<int>(-3, 3)(engine));
    }
    return {r, c, v};
}

/// Random sparse matrix with about `density` of its positions stored, fractional values for
/// floats, and no stored zeros.
template <class T>
CsrMatrix<T> random_csr(std::uint32_t seed, std::uint64_t rows, std::uint64_t cols,
                        double density) {
    ValueSource<T> source(seed);
    Array<T> d(Shape{rows, cols});
    for (std::uint64_t p = 0; p < d.size; ++p) {
        // The density coin and the value are drawn from the same engine, so the values depend on
        // which positions were chosen; `from_dense` then keeps only the nonzero elements.
        if (std::uniform_real_distribution<double>(0, 1)(source.engine()) < density)
            d.data()[p] = source.next(true);
    }
    return CsrMatrix<T>::from_dense(d);
}

/// Random sparse matrix from n triplets with fractional values (repeats summed).
template <class T>
CsrMatrix<T> random_coo_csr(std::uint32_t seed, std::uint64_t rows, std::uint64_t cols,
                            std::uint64_t n) {
    // The integer values from `random_triplets` are discarded; a second source seeded with `seed +
    // 1` supplies the values, and repeated positions are summed with zero sums dropped.
    auto [r, c, unused] = random_triplets<T>(seed, rows, cols, n);
    ValueSource<T> source(seed + 1);
    Values<T> v(n);
    for (T& e : v) e = source.next(true);
    return CsrMatrix<T>::from_coo(rows, cols, r, c, v, true);
}

template <class T>
class SparseTyped : public ::testing::Test {};
TYPED_TEST_SUITE(SparseTyped, NumericTypes);

template <class T>
class SparseFloat : public ::testing::Test {};
TYPED_TEST_SUITE(SparseFloat, FloatTypes);

// ------------------------------------------------------------------------------------------------
// Containers
// ------------------------------------------------------------------------------------------------

TYPED_TEST(SparseTyped, ConstructorMakesEmptyRunsOverTheMajorExtent) {
    CsrMatrix<TypeParam> csr(3, 5);
    // A CSR matrix has rows + 1 row pointers (4 here) and a CSC matrix has cols + 1 column
    // pointers (6); a default CSR matrix has the single pointer 0.
    EXPECT_EQ(csr.row_ptr, Index(4, 0));
    EXPECT_TRUE(csr.col_ind.empty());
    EXPECT_EQ(csr.nnz(), 0u);
    CscMatrix<TypeParam> csc(3, 5);
    EXPECT_EQ(csc.col_ptr, Index(6, 0));
    EXPECT_TRUE(csc.row_ind.empty());
    EXPECT_EQ(CsrMatrix<TypeParam>().row_ptr, Index{0});
}

TEST(SparseShape, PointerArrayThatCannotExistIsRefused) {
    // max_u64 + 1 pointers cannot be counted, so the size check refuses the shape before anything
    // is allocated.
    expect_throw_message<std::invalid_argument>([] { CsrMatrix<double>(max_u64, 2); },
                                                "sparse: shape too large");
    expect_throw_message<std::invalid_argument>([] { CscMatrix<double>(2, max_u64); },
                                                "sparse: shape too large");
    // 2^62 rows pass the count check, but allocating 2^62 + 1 pointers fails with `bad_alloc`.
    EXPECT_THROW(CsrMatrix<double>(std::uint64_t(1) << 62, 2), std::bad_alloc);
    // Only the major extent needs an array: a huge minor extent is a valid shape.
    CsrMatrix<double> wide(2, max_u64);
    EXPECT_EQ(wide.row_ptr, Index(3, 0));
    // `to_csc` needs cols + 1 pointers, so the huge minor extent is refused there, just as
    // `from_coo` refuses it as a major extent.
    expect_throw_message<std::invalid_argument>([&] { wide.to_csc(); }, "sparse: shape too large");
    expect_throw_message<std::invalid_argument>(
        [] { CsrMatrix<double>::from_coo(max_u64, 2, {0}, {0}, {1.0}, true); },
        "sparse: shape too large");
}

TYPED_TEST(SparseTyped, AtFindsStoredEntriesAndZeroElsewhere) {
    using T = TypeParam;
    // [[1, 0, 2], [0, 0, 0], [0, 3, 0]] with an explicit zero at (1, 0)
    auto csr = CsrMatrix<T>::from_coo(3, 3, {0, 0, 2, 1}, {0, 2, 1, 0}, {1, 2, 3, 0}, false);
    auto csc = csr.to_csc();
    const T expected[3][3] = {{1, 0, 2}, {0, 0, 0}, {0, 3, 0}};
    for (std::uint64_t i = 0; i < 3; ++i) {
        for (std::uint64_t j = 0; j < 3; ++j) {
            SCOPED_TRACE(std::to_string(i) + ", " + std::to_string(j));
            EXPECT_TRUE(bits_equal(csr.at(i, j), expected[i][j]));
            EXPECT_TRUE(bits_equal(csc.at(i, j), expected[i][j]));
        }
    }
    EXPECT_EQ(csr.nnz(), 4u);
}

TEST(SparseAt, OutsideTheShapeNamesTheClass) {
    auto csr = CsrMatrix<double>::from_coo(2, 3, {1}, {2}, {5.0}, true);
    auto csc = csr.to_csc();
    struct Case {
        std::uint64_t i, j;
    };
    // Row 2 and column 3 are the first indices past the 2 x 3 shape, and max_u64 checks that the
    // bound test does not overflow.
    for (const Case& c : {Case{2, 0}, Case{0, 3}, Case{max_u64, 0}, Case{0, max_u64}}) {
        SCOPED_TRACE(std::to_string(c.i) + ", " + std::to_string(c.j));
        expect_throw_message<std::out_of_range>([&] { csr.at(c.i, c.j); }, "CsrMatrix::at OOB");
        expect_throw_message<std::out_of_range>([&] { csc.at(c.i, c.j); }, "CscMatrix::at OOB");
    }
}

TYPED_TEST(SparseTyped, ToDenseWritesEveryEntry) {
    using T = TypeParam;
    // The 7 x 5 matrix stores about 30% of its positions; the CSC dense form must match the CSR
    // one bit for bit.
    auto s = random_csr<T>(1, 7, 5, 0.3);
    Array<T> d = s.to_dense();
    ASSERT_EQ(d.shape, (Shape{7, 5}));
    for (std::uint64_t i = 0; i < 7; ++i)
        for (std::uint64_t j = 0; j < 5; ++j) EXPECT_TRUE(bits_equal(d.at(i, j), s.at(i, j)));
    expect_same_array(s.to_csc().to_dense(), d);
}

TEST(SparseToDense, EmptyShapesGiveEmptyArraysAndOverflowingOnesAreRefused) {
    EXPECT_EQ(CsrMatrix<float>(0, 3).to_dense().shape, (Shape{0, 3}));
    EXPECT_EQ(CscMatrix<float>(3, 0).to_dense().shape, (Shape{3, 0}));
    // 2 x 2^63 elements overflow a 64-bit count, so the dense array is refused with
    // `length_error`.
    expect_throw_message<std::length_error>(
        [] { CsrMatrix<float>(2, std::uint64_t(1) << 63).to_dense(); }, "Array: shape too large");
}

TEST(SparseToDense, ExplicitZerosGiveAnAllZeroArray) {
    auto s = CsrMatrix<double>::from_coo(2, 2, {0, 1}, {1, 0}, {0.0, -0.0}, false);
    EXPECT_EQ(s.nnz(), 2u);
    Array<double> d = s.to_dense();
    // `EXPECT_EQ` treats -0.0 and 0.0 as equal, so this checks values, not sign bits.
    for (double v : d) EXPECT_EQ(v, 0.0);
}

TYPED_TEST(SparseTyped, FormatConversionIsACountingSortAndRoundTrips) {
    using T = TypeParam;
    // row 1 and the last row empty, explicit zero kept
    auto csr = CsrMatrix<T>::from_coo(4, 3, {2, 0, 2, 0}, {0, 2, 2, 1}, {5, 0, 7, 1}, false);
    EXPECT_EQ(csr.row_ptr, (Index{0, 2, 2, 4, 4}));
    auto csc = csr.to_csc();
    // By column: column 0 holds row 2's 5, column 1 holds row 0's 1, and column 2 holds row 0's 0
    // and row 2's 7.
    expect_same(arrays_of(csc), Compressed<T>{{0, 1, 2, 4}, {2, 0, 0, 2}, {5, 1, 0, 7}});
    expect_same(arrays_of(csc.to_csr()), arrays_of(csr));
    // conversions of random matrices against the triplets sorted by column
    auto [r, c, v] = random_triplets<T>(3, 9, 6, 40);
    auto m = CsrMatrix<T>::from_coo(9, 6, r, c, v, false);
    // Random triplets repeat positions and keep explicit zeros; the converted matrix must equal
    // the one assembled directly as CSC.
    expect_same(arrays_of(m.to_csc()), arrays_of(CscMatrix<T>::from_coo(9, 6, r, c, v, false)));
}

TYPED_TEST(SparseTyped, LargeConversionsGiveTheSameArraysOnAnyNumberOfThreads) {
    using T = TypeParam;
    // about 1.7e5 entries, explicit zeros kept: enough for the conversion to split its passes
    auto [r, c, v] = random_triplets<T>(5, 1000, 500, 200000);
    auto csr = CsrMatrix<T>::from_coo(1000, 500, r, c, v, false);
    const auto expected = arrays_of(CscMatrix<T>::from_coo(1000, 500, r, c, v, false));
    // `set_num_threads` returns the previous count, which is restored after the loop so later
    // tests run with the setting they started with.
    const std::uint64_t previous = ferrowyn::set_num_threads(1);
    for (std::uint64_t threads : {1, 2, 3}) {
        ferrowyn::set_num_threads(threads);
        auto csc = csr.to_csc();
        expect_same(arrays_of(csc), expected);
        expect_same(arrays_of(csc.to_csr()), arrays_of(csr));
    }
    ferrowyn::set_num_threads(previous);
}

TYPED_TEST(SparseTyped, TransposeCopiesTheArraysUnderTheOtherOrientation) {
    using T = TypeParam;
    auto a = CsrMatrix<T>::from_coo(2, 3, {0, 1, 1}, {2, 0, 1}, {1, 2, 3}, true);
    // The transpose reuses A's arrays read in the other orientation: CSR arrays of a 2 x 3 matrix
    // become CSC arrays of a 3 x 2 one, with rows and cols swapped.
    CscMatrix<T> t = a.transpose();
    EXPECT_EQ(t.rows, 3u);
    EXPECT_EQ(t.cols, 2u);
    expect_same(arrays_of(t), arrays_of(a));
    for (std::uint64_t i = 0; i < 2; ++i)
        for (std::uint64_t j = 0; j < 3; ++j) EXPECT_TRUE(bits_equal(t.at(j, i), a.at(i, j)));
    CsrMatrix<T> back = t.transpose();
    expect_same(arrays_of(back), arrays_of(a));
    EXPECT_EQ(back.rows, 2u);
}

TEST(SparseCopy, IsDeep) {
    auto a = CsrMatrix<double>::from_coo(2, 2, {0}, {1}, {4.0}, true);
    CsrMatrix<double> b = a;
    // Editing the copy's values and indices must leave `a` unchanged. The moved-to matrix keeps
    // both edits, so its entry now sits at (0, 0) with value 9.
    b.values[0] = 9.0;
    b.col_ind[0] = 0;
    EXPECT_EQ(a.at(0, 1), 4.0);
    CsrMatrix<double> moved = std::move(b);
    EXPECT_EQ(moved.at(0, 0), 9.0);
}

// ------------------------------------------------------------------------------------------------
// Assembly
// ------------------------------------------------------------------------------------------------

TYPED_TEST(SparseTyped, FromCooMatchesTheStepByStepAssembly) {
    using T = TypeParam;
    struct Case {
        std::uint64_t rows, cols, n;
    };
    // small shapes repeat positions; the 1-row case makes one long unsorted run
    for (const Case& shape :
         {Case{4, 5, 30}, Case{30, 20, 200}, Case{1, 50, 300}, Case{60, 1, 150}, Case{3, 3, 0}}) {
        for (bool drop : {true, false}) {
            SCOPED_TRACE(std::to_string(shape.rows) + "x" + std::to_string(shape.cols) +
                         (drop ? " dropping zeros" : " keeping zeros"));
            auto [r, c, v] = random_triplets<T>(7, shape.rows, shape.cols, shape.n);
            auto csr = CsrMatrix<T>::from_coo(shape.rows, shape.cols, r, c, v, drop);
            expect_same(arrays_of(csr), reference_assembly(shape.rows, r, c, v, drop));
            auto csc = CscMatrix<T>::from_coo(shape.rows, shape.cols, r, c, v, drop);
            expect_same(arrays_of(csc), reference_assembly(shape.cols, c, r, v, drop));
        }
    }
}

TYPED_TEST(SparseTyped, FromCooOrderDoesNotMatterForDistinctPositions) {
    using T = TypeParam;
    Index r{0, 0, 1, 2, 2}, c{0, 3, 1, 0, 2};
    Values<T> v{1, 2, 3, 4, 5};
    auto sorted = CsrMatrix<T>::from_coo(3, 4, r, c, v, true);
    std::reverse(r.begin(), r.end());
    std::reverse(c.begin(), c.end());
    std::reverse(v.begin(), v.end());
    // All positions are distinct, so no sums happen and the sort alone decides the order; the
    // reversed input must give identical arrays.
    expect_same(arrays_of(CsrMatrix<T>::from_coo(3, 4, r, c, v, true)), arrays_of(sorted));
    EXPECT_EQ(sorted.row_ptr, (Index{0, 2, 3, 5}));
}

TYPED_TEST(SparseTyped, RepeatsAndZeros) {
    using T = TypeParam;
    struct Case {
        const char* name;
        Values<T> values;  // all at position (0, 1)
        bool drop;
        Values<T> stored;
    };
    const std::vector<Case> cases = {
        {"sum", {2, 3}, true, {5}},
        {"cancelling", {2, -2}, true, {}},
        {"cancelling kept", {2, -2}, false, {0}},
        {"restart after zero sum", {2, -2, 7}, true, {7}},
        {"zero alone", {0}, true, {}},
        {"zero alone kept", {0}, false, {0}},
        {"zero then five", {0, 5}, true, {5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t n = c.values.size();
        // Every value goes to (0, 1), so row 0 holds the stored result and row 1 is empty, which
        // makes both later pointers equal to the stored count.
        auto m = CsrMatrix<T>::from_coo(2, 2, Index(n, 0), Index(n, 1), c.values, c.drop);
        EXPECT_EQ(m.values, c.stored);
        EXPECT_EQ(m.col_ind, Index(c.stored.size(), 1));
        EXPECT_EQ(m.row_ptr, (Index{0, c.stored.size(), c.stored.size()}));
    }
}

TYPED_TEST(SparseTyped, RepeatedPositionsWrapInIntegerArithmetic) {
    using T = TypeParam;
    const T big = std::numeric_limits<T>::max();
    auto m = CsrMatrix<T>::from_coo(1, 1, {0, 0}, {0, 0}, {big, big}, true);
    // For integer types max + max wraps, and the stored sum must be the wrapped value.
    EXPECT_TRUE(bits_equal(m.at(0, 0), add_wrapping(big, big)));
}

TYPED_TEST(SparseFloat, NanIsKeptAndNegativeZeroDropped) {
    using T = TypeParam;
    // NaN is unequal to zero and is kept, while -0.0 equals zero and is dropped, which leaves
    // columns 0 and 2.
    auto m = CsrMatrix<T>::from_coo(1, 3, {0, 0, 0}, {0, 1, 2}, {nan_of<T>(), T(-0.0), T(1)}, true);
    EXPECT_EQ(m.col_ind, (Index{0, 2}));
    EXPECT_TRUE(std::isnan(m.values[0]));
    // repeats are summed in input order: (1e20 + 1) - 1e20 is 0 and is dropped
    auto s = CsrMatrix<T>::from_coo(1, 1, {0, 0, 0}, {0, 0, 0}, {T(1e20), T(1), T(-1e20)}, true);
    EXPECT_EQ(s.nnz(), 0u);
}

TEST(SparseFromCoo, EmptyTripletsAndEmptyShapes) {
    auto m = CsrMatrix<double>::from_coo(3, 2, {}, {}, {}, true);
    EXPECT_EQ(m.row_ptr, Index(4, 0));
    EXPECT_EQ(m.nnz(), 0u);
    EXPECT_EQ(CscMatrix<double>::from_coo(0, 0, {}, {}, {}, true).col_ptr, Index{0});
    auto trailing = CscMatrix<double>::from_coo(2, 4, {1}, {1}, {3.0}, true);
    // The entry at column 1 opens the only run; columns 2 and 3 after it share the end pointer 1,
    // and column 0 takes the start pointer 0.
    EXPECT_EQ(trailing.col_ptr, (Index{0, 0, 1, 1, 1}));
}

TEST(SparseFromCoo, LengthsAreCheckedBeforeBounds) {
    expect_throw_message<std::invalid_argument>(
        [] {
            // Row 5 is also out of bounds here, but the length mismatch is the error reported.
            CsrMatrix<double>::from_coo(2, 2, {0, 5}, {0}, {1.0, 2.0}, true);
        },
        "COO triplets must have equal length");
    expect_throw_message<std::invalid_argument>(
        [] {
            CscMatrix<double>::from_coo(2, 2, {0}, {0}, {1.0, 2.0}, true);
        },
        "COO triplets must have equal length");
    struct Case {
        std::uint64_t r, c;
    };
    // Row 2 and column 2 are the first values past a 2 x 2 shape; max_u64 checks the bound without
    // overflow.
    for (const Case& c : {Case{2, 0}, Case{0, 2}, Case{max_u64, 0}}) {
        SCOPED_TRACE(std::to_string(c.r) + ", " + std::to_string(c.c));
        expect_throw_message<std::out_of_range>(
            [&] {
                CsrMatrix<double>::from_coo(2, 2, {0, c.r}, {0, c.c}, {1.0, 1.0}, true);
            },
            "CsrMatrix::from_coo index out of bounds");
        expect_throw_message<std::out_of_range>(
            [&] {
                CscMatrix<double>::from_coo(2, 2, {0, c.r}, {0, c.c}, {1.0, 1.0}, true);
            },
            "CscMatrix::from_coo index out of bounds");
    }
}

TYPED_TEST(SparseTyped, FromDenseKeepsNonZerosThroughStrides) {
    using T = TypeParam;
    ValueSource<T> source(11);
    Array<T> d(Shape{5, 4});
    // Every third storage position is zero; the expected arrays come from the reference assembly
    // over the nonzero elements, read with `at` in row-major order.
    for (std::uint64_t p = 0; p < d.size; ++p) d.data()[p] = p % 3 == 0 ? T(0) : source.next();
    auto csr = CsrMatrix<T>::from_dense(d);
    auto csc = CscMatrix<T>::from_dense(d);
    Index r, c;
    Values<T> v;
    for (std::uint64_t i = 0; i < 5; ++i)
        for (std::uint64_t j = 0; j < 4; ++j)
            if (!(d.at(i, j) == T(0))) r.push_back(i), c.push_back(j), v.push_back(d.at(i, j));
    expect_same(arrays_of(csr), reference_assembly(5, r, c, v, true));
    expect_same(arrays_of(csc), reference_assembly(4, c, r, v, true));
    // the same matrix stored column-major
    Array<T> f(Shape{5, 4}, Layout::ColMajor);
    for (std::uint64_t i = 0; i < 5; ++i)
        for (std::uint64_t j = 0; j < 4; ++j) f.at(i, j) = d.at(i, j);
    // Copying the same elements into column-major storage must give identical arrays, so
    // `from_dense` is expected to read logical positions, not storage order.
    expect_same(arrays_of(CsrMatrix<T>::from_dense(f)), arrays_of(csr));
    expect_same(arrays_of(CscMatrix<T>::from_dense(f)), arrays_of(csc));
}

TEST(SparseFromDense, RefusesOtherDimensionsAndZeroMatrices) {
    expect_throw_message<std::invalid_argument>(
        [] {
            CsrMatrix<double>::from_dense(Array<double>(Shape{2, 2, 2}));
        },
        "from_dense requires 2-D");
    expect_throw_message<std::invalid_argument>(
        [] { CscMatrix<double>::from_dense(Array<double>(std::uint64_t{3})); },
        "from_dense requires 2-D");
    // The test expects a freshly constructed 2 x 2 array to give no stored entries and pointers
    // {0, 0, 0}.
    auto zero = CsrMatrix<double>::from_dense(Array<double>(Shape{2, 2}));
    EXPECT_EQ(zero.nnz(), 0u);
    EXPECT_EQ(zero.row_ptr, (Index{0, 0, 0}));
    Array<float> nan_and_signed_zero = make_array<float>({1, 2}, {nan_of<float>(), -0.0f});
    auto kept = CsrMatrix<float>::from_dense(nan_and_signed_zero);
    // NaN is kept and -0.0f is dropped, as in `from_coo`.
    EXPECT_EQ(kept.col_ind, Index{0});
}

// ------------------------------------------------------------------------------------------------
// Products
// ------------------------------------------------------------------------------------------------

TYPED_TEST(SparseTyped, MatvecSumsEachRowInStoredOrder) {
    using T = TypeParam;
    auto s = random_csr<T>(5, 9, 7, 0.4);
    ValueSource<T> source(6);
    Array<T> x = source.array(Shape{7}, true);
    Array<T> y = s.matvec(x);
    ASSERT_EQ(y.shape, Shape{9});
    for (std::uint64_t i = 0; i < 9; ++i) {
        T sum{};
        // The expected row sum starts at zero and adds the products in stored order; bit equality
        // with `matvec` requires that same order, and the CSC product must match it too.
        for (std::uint64_t k = s.row_ptr[i]; k < s.row_ptr[i + 1]; ++k)
            sum = add_wrapping(sum, mul_wrapping(s.values[k], x[s.col_ind[k]]));
        EXPECT_TRUE(bits_equal(y[i], sum)) << "row " << i;
    }
    expect_same_array(ferrowyn::matvec(s.to_csc(), x), y);
}

TEST(SparseMatvec, EmptyShapes) {
    EXPECT_EQ(CsrMatrix<double>(0, 2).matvec(Array<double>(std::uint64_t{2})).shape, Shape{0});
    Array<float> y = CsrMatrix<float>(3, 0).matvec(Array<float>(std::uint64_t{0}));
    ASSERT_EQ(y.shape, Shape{3});
    // A 3 x 0 matrix has no entries, so each output element is a sum over nothing and must be
    // +0.0f exactly.
    for (float v : y) EXPECT_TRUE(bits_equal(v, 0.0f));
}

TEST(SparseMatvec, RefusesWrongLengthsAndDimensions) {
    auto s = CsrMatrix<double>::from_coo(2, 3, {0}, {0}, {1.0}, true);
    // Length 4 and length 2 (the row count) are wrong lengths; {3, 1} has the right element count
    // but two dimensions, and is refused as well.
    for (const Shape& shape : {Shape{4}, Shape{2}, Shape{3, 1}}) {
        SCOPED_TRACE(::testing::PrintToString(shape));
        expect_throw_message<std::invalid_argument>([&] { s.matvec(Array<double>(shape)); },
                                                    "CsrMatrix::matvec: x must have length cols");
    }
}

TYPED_TEST(SparseTyped, MatmulMatchesTheMarkerAndColumnScan) {
    using T = TypeParam;
    struct Case {
        std::uint64_t n, k, m, a_nnz, b_nnz;
    };
    // Rows with many contributions per column word go through the bitmap, rows over very wide
    // matrices through the sorted list; an empty operand gives empty rows.
    for (const Case& c :
         {Case{12, 10, 9, 50, 40}, Case{6, 8, 2000000, 20, 40}, Case{5, 40, 300, 80, 2400},
          Case{30, 30, 5000, 200, 300}, Case{4, 4, 4, 0, 5}}) {
        SCOPED_TRACE(std::to_string(c.n) + "x" + std::to_string(c.k) + "x" + std::to_string(c.m));
        auto a = random_coo_csr<T>(21, c.n, c.k, c.a_nnz);
        auto b = random_coo_csr<T>(22, c.k, c.m, c.b_nnz);
        // Each product is compared with the reference arrays, and the CSC and mixed-orientation
        // products must equal the CSR product exactly.
        auto product = a.matmul(b);
        EXPECT_EQ(product.rows, c.n);
        EXPECT_EQ(product.cols, c.m);
        expect_same(arrays_of(product), reference_product(a, b));
        expect_same(arrays_of(ferrowyn::matmul(a.to_csc(), b.to_csc())), arrays_of(product));
        expect_same(arrays_of(ferrowyn::matmul(a, b.to_csc())), arrays_of(product));
    }
}

TYPED_TEST(SparseTyped, MatmulStoresNoZeros) {
    using T = TypeParam;
    // [[1, 1]] x [[1], [-1]] cancels
    auto row = CsrMatrix<T>::from_coo(1, 2, {0, 0}, {0, 1}, {1, 1}, true);
    auto col = CsrMatrix<T>::from_coo(2, 1, {0, 1}, {0, 0}, {1, T(-1)}, true);
    auto cancelled = row.matmul(col);
    // 1·1 + 1·(-1) cancels to zero and is not stored, so the only row is empty.
    EXPECT_EQ(cancelled.nnz(), 0u);
    EXPECT_EQ(cancelled.row_ptr, (Index{0, 0}));
    // identity x B drops B's explicit zero; an empty row of the left operand stays empty
    auto eye = CsrMatrix<T>::from_coo(3, 3, {0, 2}, {0, 2}, {1, 1}, true);
    auto b = CsrMatrix<T>::from_coo(3, 2, {0, 0, 2}, {0, 1, 1}, {4, 0, 6}, false);
    // Row 0 of the identity picks B's row 0 = {4, explicit 0}; the zero is not stored, row 1 has
    // no identity entry and stays empty, and row 2 picks {6} at column 1.
    expect_same(arrays_of(eye.matmul(b)), Compressed<T>{{0, 1, 1, 2}, {0, 1}, {4, 6}});
}

TYPED_TEST(SparseFloat, MatmulStoresNan) {
    using T = TypeParam;
    const T inf = std::numeric_limits<T>::infinity();
    auto a = CsrMatrix<T>::from_coo(1, 2, {0, 0}, {0, 1}, {inf, T(1)}, false);
    auto b = CsrMatrix<T>::from_coo(2, 1, {0, 1}, {0, 0}, {T(1), -inf}, false);
    auto p = a.matmul(b);
    ASSERT_EQ(p.nnz(), 1u);
    // inf·1 + 1·(-inf) is NaN, which is unequal to zero and so stored.
    EXPECT_TRUE(std::isnan(p.values[0]));
}

TEST(SparseMatmul, InnerDimensionsMustAgree) {
    auto a = CsrMatrix<double>::from_coo(2, 3, {0}, {0}, {1.0}, true);
    // A 2 x 3 matrix times itself has inner extents 3 and 2. The dense forms report the same
    // sparse message, and a 3-D or 1-D dense operand reports the 2-D check that `from_dense`
    // gives.
    expect_throw_message<std::invalid_argument>([&] { a.matmul(a); },
                                                "CsrMatrix::matmul: inner dims mismatch");
    expect_throw_message<std::invalid_argument>(
        [&] {
            ferrowyn::matmul(a, Array<double>(Shape{2, 2}));
        },
        "CsrMatrix::matmul: inner dims mismatch");
    expect_throw_message<std::invalid_argument>(
        [&] {
            ferrowyn::matmul(Array<double>(Shape{2, 3}), a);
        },
        "CsrMatrix::matmul: inner dims mismatch");
    expect_throw_message<std::invalid_argument>(
        [&] {
            ferrowyn::matmul(a, Array<double>(Shape{3, 2, 1}));
        },
        "from_dense requires 2-D");
    expect_throw_message<std::invalid_argument>(
        [&] { ferrowyn::matmul(Array<double>(Shape{3}), a.to_csc()); }, "from_dense requires 2-D");
}

/// The products with a dense operand, computed as their definition: from_dense, matmul, to_dense.
template <class T, Orientation O>
Array<T> composed(const ferrowyn::CompressedMatrix<T, O>& s, const Array<T>& d) {
    // The expected product turns D into CSR with `from_dense`, which leaves out its zeros,
    // multiplies sparsely and densifies; the direct products must reproduce these bits.
    return ferrowyn::csr_form(s).matmul(CsrMatrix<T>::from_dense(d)).to_dense();
}
template <class T, Orientation O>
Array<T> composed(const Array<T>& d, const ferrowyn::CompressedMatrix<T, O>& s) {
    return CsrMatrix<T>::from_dense(d).matmul(ferrowyn::csr_form(s)).to_dense();
}

/// Dense operand with zeros, fractional values, and for floats a NaN and an infinity.
template <class T>
Array<T> dense_operand(std::uint32_t seed, Shape shape, Layout layout) {
    ValueSource<T> source(seed);
    Array<T> d(shape, layout);
    // Storage positions with p % 4 == 1 are zero. For floats, storage position 2 is NaN and the
    // last one is infinity, so the two layouts put them on different logical elements.
    for (std::uint64_t p = 0; p < d.size; ++p) d.data()[p] = p % 4 == 1 ? T(0) : source.next(true);
    if constexpr (std::is_floating_point_v<T>) {
        d.data()[2] = nan_of<T>();
        d.data()[d.size - 1] = std::numeric_limits<T>::infinity();
    }
    return d;
}

TYPED_TEST(SparseTyped, DenseProductsEqualTheirComposition) {
    using T = TypeParam;
    auto s = random_csr<T>(31, 6, 5, 0.5);
    if constexpr (std::is_floating_point_v<T>) {
        // an infinity meets the zeros of D, and a cancelling pair meets a NaN-free column
        s = CsrMatrix<T>::from_coo(
            6, 5, {0, 0, 1, 1, 3, 5, 5}, {1, 4, 0, 2, 3, 0, 1},
            {std::numeric_limits<T>::infinity(), T(2), T(1), T(-1), T(0.5), T(-0.0), T(3)}, false);
    }
    for (Layout layout : {Layout::RowMajor, Layout::ColMajor}) {
        SCOPED_TRACE(layout == Layout::RowMajor ? "row-major" : "col-major");
        Array<T> right = dense_operand<T>(32, Shape{5, 3}, layout);
        Array<T> left = dense_operand<T>(33, Shape{4, 6}, layout);
        // Because `from_dense` leaves out D's zeros, the composition never multiplies the infinity
        // in S by them, and the direct dense products must give the same result there.
        expect_same_array(ferrowyn::matmul(s, right), composed(s, right));
        expect_same_array(ferrowyn::matmul(s.to_csc(), right), composed(s, right));
        expect_same_array(ferrowyn::matmul(left, s), composed(left, s));
        expect_same_array(ferrowyn::matmul(left, s.to_csc()), composed(left, s));
    }
}

TYPED_TEST(SparseTyped, DenseProductsAgainstNaiveLoops) {
    using T = TypeParam;
    auto s = random_csr<T>(41, 7, 6, 0.4);
    ValueSource<T> source(42);
    Array<T> d = source.array(Shape{6, 4});
    Array<T> e = source.array(Shape{3, 7});
    Array<T> sd = ferrowyn::matmul(s, d);
    Array<T> es = ferrowyn::matmul(e, s);
    Array<T> dense = s.to_dense();
    for (std::uint64_t i = 0; i < 7; ++i) {
        for (std::uint64_t j = 0; j < 4; ++j) {
            T sum{};
            for (std::uint64_t k = 0; k < 6; ++k)
                if (!(dense.at(i, k) == T(0)) && !(d.at(k, j) == T(0)))
                    sum = add_wrapping(mul_wrapping(dense.at(i, k), d.at(k, j)), sum);
            // Values from `ValueSource` and a different summation order leave rounding
            // differences, so the comparison uses a tolerance of 1e-3 instead of bits.
            EXPECT_NEAR(double(sd.at(i, j)), double(sum), 1e-3) << i << ", " << j;
        }
    }
    for (std::uint64_t i = 0; i < 3; ++i) {
        for (std::uint64_t j = 0; j < 6; ++j) {
            T sum{};
            for (std::uint64_t k = 0; k < 7; ++k)
                sum = add_wrapping(mul_wrapping(e.at(i, k), dense.at(k, j)), sum);
            EXPECT_NEAR(double(es.at(i, j)), double(sum), 1e-3) << i << ", " << j;
        }
    }
}

/// Entries that stress the order and the sign of sums: for floats -0, NaN, infinities of both
/// signs and fractions; for integers values that wrap when multiplied or summed.
template <class T>
std::vector<T> special_values() {
    if constexpr (std::is_floating_point_v<T>) {
        const T inf = std::numeric_limits<T>::infinity();
        // For floats the pool has both zeros, NaN, both infinities and fractions. For integers it
        // has max and min, whose products and sums wrap.
        return {T(1.5), T(-0.0), nan_of<T>(), inf, T(-2.25), -inf, T(0), T(1e-3), T(3)};
    } else {
        return {T(3), T(0), std::numeric_limits<T>::max(), T(-7), std::numeric_limits<T>::min(),
                T(1)};
    }
}

/// n values cycling through `special_values` from `offset`.
template <class T>
std::vector<T> special_sequence(std::uint64_t n, std::uint64_t offset) {
    const std::vector<T> pool = special_values<T>();
    std::vector<T> out(n);
    // `offset` rotates the start of the cycle, so operands built with different offsets do not
    // line up value for value.
    for (std::uint64_t k = 0; k < n; ++k) out[k] = pool[(k + offset) % pool.size()];
    return out;
}

template <class T>
Array<T> special_array(Shape shape, Layout layout, std::uint64_t offset) {
    Array<T> a(shape, layout);
    // Values are copied in storage order, so the layout decides which logical element receives
    // each special value.
    const std::vector<T> v = special_sequence<T>(a.size, offset);
    std::copy(v.begin(), v.end(), a.data());
    return a;
}

/// Bit equality except among NaNs: where two NaNs meet in one addition, x86 returns the one in
/// the destination register, which the compiler picks (it differs even between the lanes of one
/// unrolled CSR block), so only the position of a NaN is a property of the code.
template <class T>
void expect_same_bits_or_both_nan(const Array<T>& actual, const Array<T>& expected) {
    ASSERT_EQ(actual.shape, expected.shape);
    for (std::uint64_t p = 0; p < actual.size; ++p) {
        EXPECT_TRUE(bits_equal_or_both_nan(actual.data()[p], expected.data()[p]))
            << "element " << p;
    }
}

TYPED_TEST(SparseTyped, CscProductsGiveTheBitsOfTheCsrForm) {
    using T = TypeParam;
    struct Case {
        std::uint64_t rows, cols, n;
    };
    // Extents 0 and 1, a single position repeated, empty rows and columns, and denser matrices
    // whose rows mix several columns; explicit zeros are kept. The last one is large enough for
    // the products to be shared among threads.
    for (const Case& c :
         {Case{0, 0, 0}, Case{0, 3, 0}, Case{3, 0, 0}, Case{1, 1, 0}, Case{1, 1, 3}, Case{1, 6, 5},
          Case{6, 1, 5}, Case{7, 9, 4}, Case{8, 8, 30}, Case{9, 8, 40}, Case{40, 30, 400},
          Case{3000, 2000, 140000}}) {
        SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.cols) + ", " +
                     std::to_string(c.n) + " triplets");
        Index r, k;
        // With no triplets, r and k stay empty and no draw happens; the integer values are
        // discarded in favour of the special sequence.
        if (c.n != 0) std::tie(r, k, std::ignore) = random_triplets<T>(51, c.rows, c.cols, c.n);
        const std::vector<T> v = special_sequence<T>(c.n, 0);
        auto csc =
            CscMatrix<T>::from_coo(c.rows, c.cols, r, k, Values<T>(v.begin(), v.end()), false);
        auto csr = csc.to_csr();  // the path every CSC product took before
        Array<T> x = c.cols == 0 ? Array<T>(std::uint64_t{0})
                                 : special_array<T>(Shape{c.cols}, Layout::RowMajor, 2);
        expect_same_bits_or_both_nan(ferrowyn::matvec(csc, x), csr.matvec(x));
        // The dense products are skipped when either extent is 0.
        if (c.rows == 0 || c.cols == 0) continue;
        for (std::uint64_t width : Sizes{1, 3, 8, 11}) {
            for (Layout layout : {Layout::RowMajor, Layout::ColMajor}) {
                SCOPED_TRACE(std::to_string(width) + (layout == Layout::RowMajor ? " rm" : " cm"));
                Array<T> right = special_array<T>(Shape{c.cols, width}, layout, 4);
                Array<T> left = special_array<T>(Shape{width, c.rows}, layout, 5);
                expect_same_bits_or_both_nan(ferrowyn::matmul(csc, right),
                                             ferrowyn::matmul(csr, right));
                expect_same_bits_or_both_nan(ferrowyn::matmul(left, csc),
                                             ferrowyn::matmul(left, csr));
            }
        }
        // Sparse-sparse products are compared only for square matrices, where csc·csc and csr·csc
        // must equal the CSR product's arrays exactly.
        if (c.rows == c.cols) {
            expect_same(arrays_of(ferrowyn::matmul(csc, csc)), arrays_of(csr.matmul(csr)));
            expect_same(arrays_of(ferrowyn::matmul(csr, csc)), arrays_of(csr.matmul(csr)));
        }
    }
}

TEST(SparseDenseProduct, EmptyExtentsGiveEmptyResults) {
    EXPECT_EQ(ferrowyn::matmul(CsrMatrix<double>(0, 2), Array<double>(Shape{2, 2})).shape,
              (Shape{0, 2}));
    // (0 x 2)·(2 x 2) gives 0 x 2, (2 x 2)·(2 x 0) gives 2 x 0, and a 3 x 0 CSC times a 0 x 4
    // array gives 3 x 4.
    EXPECT_EQ(ferrowyn::matmul(Array<double>(Shape{2, 2}), CsrMatrix<double>(2, 0)).shape,
              (Shape{2, 0}));
    EXPECT_EQ(ferrowyn::matmul(CscMatrix<double>(3, 0), Array<double>(Shape{0, 4})).shape,
              (Shape{3, 4}));
}

// ------------------------------------------------------------------------------------------------
// Conjugate gradients
// ------------------------------------------------------------------------------------------------

/// A run of the reference solver: its iterate, completed steps and what stopped it (the
/// recurrence's residual as Converged).
template <class T>
struct ReferenceRun {
    // `x` is the iterate when the run stopped, `iterations` the steps completed, and `stop` the
    // reference's own verdict, judged on the recurrence residual.
    Array<T> x;
    std::int32_t iterations;
    ferrowyn::CgStatus stop;
};

/// The solver written out as its recurrences, one vector pass per step.
template <class T>
ReferenceRun<T> reference_cg(const CsrMatrix<T>& a, const Array<T>& b, double tol, int max_iter) {
    using ferrowyn::CgStatus;
    const std::uint64_t n = a.rows;
    // The iterate starts at zero, so the residual starts as b and the first direction equals it.
    std::vector<T> x(n, T(0)), r(b.begin(), b.end()), p = r;
    // Squared norms are summed in double whatever T is.
    auto norm2 = [](const std::vector<T>& v) {
        double s = 0;
        for (T e : v) s += double(e) * double(e);
        return s;
    };
    auto run = [&](std::int32_t steps, CgStatus status) {
        return ReferenceRun<T>{make_array<T>({n}, x), steps, status};
    };
    double rs = norm2(r);
    // Convergence is strict: a residual norm equal to tol is not converged.
    if (tol > std::sqrt(rs)) return run(0, CgStatus::Converged);
    for (int i = 0; i < max_iter; ++i) {
        Array<T> ap = a.matvec(make_array<T>({n}, p));
        double pap = 0;
        for (std::uint64_t k = 0; k < n; ++k) pap += double(ap[k]) * double(p[k]);
        // A curvature |pᵀAp| below 1e-18 ends the run as a breakdown after i completed steps,
        // before alpha would divide by it.
        if (std::fabs(pap) < 1e-18) return run(i, CgStatus::Breakdown);
        const double alpha = rs / pap;
        for (std::uint64_t k = 0; k < n; ++k)
            x[k] = add_wrapping(x[k], ferrowyn::convert_element<T>(double(p[k]) * alpha));
        for (std::uint64_t k = 0; k < n; ++k)
            r[k] = ferrowyn::detail::wrapping_sub(
                r[k], ferrowyn::convert_element<T>(double(ap[k]) * alpha));
        const double rs_new = norm2(r);
        // The stopping test uses the recurrence residual r, not b - A x, which is why `status_of`
        // later compares the true residual.
        if (tol > std::sqrt(rs_new)) return run(i + 1, CgStatus::Converged);
        // beta divides by the previous rs, which is only replaced after p is updated.
        const double beta = rs_new / rs;
        for (std::uint64_t k = 0; k < n; ++k)
            p[k] = add_wrapping(r[k], ferrowyn::convert_element<T>(double(p[k]) * beta));
        rs = rs_new;
    }
    // A negative `max_iter` runs no step and reports 0 iterations.
    return run(std::max(max_iter, 0), CgStatus::IterationLimit);
}

/// The status of a run that stopped with `stop` and left a true residual `residual`: a breakdown
/// stays one, an iterate below tol converged, otherwise the cap or the recurrence misled.
ferrowyn::CgStatus status_of(ferrowyn::CgStatus stop, double residual, double tol) {
    using ferrowyn::CgStatus;
    if (stop == CgStatus::Breakdown) return stop;
    if (residual < tol) return CgStatus::Converged;
    // Example: in the 2-D Poisson case the recurrence converges, but the true residual near 1.4e-4
    // is not below 1e-8, so the status is Inaccurate.
    return stop == CgStatus::Converged ? CgStatus::Inaccurate : CgStatus::IterationLimit;
}

/// ||b - A x|| from the dense form of A, in double.
template <class T>
double dense_residual(const CsrMatrix<T>& a, const Array<T>& x, const Array<T>& b) {
    const Array<T> d = a.to_dense();
    double s = 0;
    for (std::uint64_t i = 0; i < a.rows; ++i) {
        double ax = 0;
        // The dense form is indexed as `i * cols + j`, which takes it as row-major.
        for (std::uint64_t j = 0; j < a.cols; ++j) ax += double(d[i * a.cols + j]) * double(x[j]);
        s += (double(b[i]) - ax) * (double(b[i]) - ax);
    }
    return std::sqrt(s);
}

/// Symmetric, diagonally dominant n x n matrix with integer entries.
template <class T>
CsrMatrix<T> spd_matrix(std::uint64_t n, std::uint32_t seed) {
    auto [r, c, v] = random_triplets<T>(seed, n, n, 3 * n);
    Index rows = r, cols = c;
    Values<T> vals = v;
    // Appending each triplet again with row and column swapped makes the matrix symmetric. The 30
    // added to each diagonal position and the summing of repeats follow in `from_coo`.
    rows.insert(rows.end(), c.begin(), c.end());
    cols.insert(cols.end(), r.begin(), r.end());
    vals.insert(vals.end(), v.begin(), v.end());
    for (std::uint64_t i = 0; i < n; ++i) {
        rows.push_back(i);
        cols.push_back(i);
        vals.push_back(T(30));
    }
    return CsrMatrix<T>::from_coo(n, n, rows, cols, vals, true);
}

TYPED_TEST(SparseTyped, CgSolveFollowsItsRecurrences) {
    using T = TypeParam;
    for (std::uint64_t n : {1u, 5u, 40u}) {
        SCOPED_TRACE(n);
        auto a = spd_matrix<T>(n, 51);
        ValueSource<T> source(52);
        Array<T> b = source.array(Shape{n});
        for (int max_iter : {0, 1, 3, 1000}) {
            SCOPED_TRACE(max_iter);
            // The iterate must match the reference bit for bit, and the iteration count exactly.
            // The reported residual must agree with the dense one to a relative 1e-12, and the
            // status is rederived from the reference's stop and that residual.
            const ReferenceRun<T> expected = reference_cg(a, b, 1e-8, max_iter);
            const ferrowyn::CgResult<T> run = ferrowyn::cg_solve_result(a, b, 1e-8, max_iter);
            expect_same_array(run.x, expected.x);
            expect_same_array(ferrowyn::cg_solve(a, b, 1e-8, max_iter), expected.x);
            EXPECT_EQ(run.iterations, expected.iterations);
            const double residual = dense_residual(a, run.x, b);
            EXPECT_NEAR(run.residual, residual, 1e-12 * (1 + residual));
            EXPECT_EQ(run.status, status_of(expected.stop, residual, 1e-8));
            EXPECT_EQ(run.converged(), run.status == ferrowyn::CgStatus::Converged);
        }
    }
}

TEST(SparseCgSolve, IdentityConvergesInOneStep) {
    auto eye = CsrMatrix<double>::from_coo(2, 2, {0, 1}, {0, 1}, {1.0, 1.0}, true);
    // For the identity, alpha = |b|²/|b|² = 1, so one step gives x = b.
    Array<double> x = ferrowyn::cg_solve(eye, make_array<double>({2}, {1, 2}), 1e-8, 1000);
    EXPECT_EQ(x[0], 1.0);
    EXPECT_EQ(x[1], 2.0);
    Array<double> zero = ferrowyn::cg_solve(eye, Array<double>(std::uint64_t{2}), 1e-8, 1000);
    EXPECT_EQ(zero[0], 0.0);
    EXPECT_EQ(zero[1], 0.0);
}

TEST(SparseCgSolve, WellConditionedSystemReachesTheTolerance) {
    // CG on a 3 x 3 symmetric positive definite system needs at most 3 steps in exact arithmetic;
    // the cap of 3 checks that rounding does not keep it from the tolerance.
    auto a = CsrMatrix<double>::from_dense(make_array<double>({3, 3}, {4, 1, 0, 1, 3, 1, 0, 1, 2}));
    Array<double> b = make_array<double>({3}, {1, 2, 3});
    Array<double> x = ferrowyn::cg_solve(a, b, 1e-8, 3);
    Array<double> r = a.matvec(x);
    double norm = 0;
    for (std::uint64_t k = 0; k < 3; ++k) norm += (r[k] - b[k]) * (r[k] - b[k]);
    EXPECT_LT(std::sqrt(norm), 1e-8);
}

TEST(SparseCgSolve, IntegerUpdatesTruncate) {
    auto a = CsrMatrix<std::int32_t>::from_coo(2, 2, {0, 1}, {0, 1}, {3, 3}, true);
    Array<std::int32_t> x =
        ferrowyn::cg_solve(a, make_array<std::int32_t>({2}, {3, 6}), 1e-8, 1000);
    EXPECT_EQ(x[0], 1);
    EXPECT_EQ(x[1], 2);
    // 2 x = 3 has no integer solution: the truncated iterate comes back without error
    auto two = CsrMatrix<std::int64_t>::from_coo(1, 1, {0}, {0}, {2}, true);
    // alpha = 9/18 = 0.5 gives the step 1.5, stored as 1, and the residual 3 - 3 = 0 stops the
    // recurrence.
    Array<std::int64_t> y = ferrowyn::cg_solve(two, make_array<std::int64_t>({1}, {3}), 1e-8, 1000);
    EXPECT_EQ(y[0], 1);
}

TEST(SparseCgSolve, BreakdownAndStrictTolerance) {
    CsrMatrix<double> empty(2, 2);
    // A matrix with no entries gives pᵀAp = 0 on the first step, so the run breaks down and x
    // stays zero.
    Array<double> x = ferrowyn::cg_solve(empty, make_array<double>({2}, {1, 1}), 1e-8, 1000);
    EXPECT_EQ(x[0], 0.0);
    auto one = CsrMatrix<double>::from_coo(1, 1, {0}, {0}, {1.0}, true);
    Array<double> b = make_array<double>({1}, {1});
    // a residual norm equal to the tolerance is not converged
    EXPECT_EQ(ferrowyn::cg_solve(one, b, 1.0, 1000)[0], 1.0);
    EXPECT_EQ(ferrowyn::cg_solve(one, b, 1.5, 1000)[0], 0.0);
    EXPECT_EQ(ferrowyn::cg_solve(one, b, 1e-8, -1)[0], 0.0);
}

/// Poisson matrix of a 1-D or 2-D grid with `side` points a side: 2 * dims on the diagonal, -1
/// for each grid neighbour.
CsrMatrix<double> poisson(std::uint64_t side, int dims) {
    const std::uint64_t n = dims == 1 ? side : side * side;
    Index rows, cols;
    Values<double> vals;
    auto add = [&](std::uint64_t i, std::uint64_t j, double v) {
        rows.push_back(i);
        cols.push_back(j);
        vals.push_back(v);
    };
    for (std::uint64_t k = 0; k < n; ++k) {
        // k numbers the grid points row by row, so i is the grid row and j the column; in 1-D only
        // j is used and the i tests are skipped.
        const std::uint64_t i = k / side, j = k % side;
        add(k, k, 2.0 * dims);
        // Neighbours are added only inside the grid, so boundary points have fewer -1 entries but
        // the same diagonal.
        if (j > 0) add(k, k - 1, -1.0);
        if (j + 1 < side) add(k, k + 1, -1.0);
        if (dims == 2 && i > 0) add(k, k - side, -1.0);
        if (dims == 2 && i + 1 < side) add(k, k + side, -1.0);
    }
    return CsrMatrix<double>::from_coo(n, n, rows, cols, vals, true);
}

TEST(SparseCgSolve, ResultSaysHowTheRunEnded) {
    using ferrowyn::CgStatus;
    struct Case {
        const char* name;
        CsrMatrix<double> a;
        std::vector<double> b;
        double tol;
        std::int32_t max_iter;
        CgStatus status;
        std::int32_t iterations;
    };
    auto diag = [](std::vector<double> d) {
        const std::uint64_t n = d.size();
        Index idx(n);
        std::iota(idx.begin(), idx.end(), std::uint64_t{0});
        // Equal row and column index arrays place each value of d on the diagonal.
        return CsrMatrix<double>::from_coo(n, n, idx, idx, Values<double>(d.begin(), d.end()),
                                           true);
    };
    // "indefinite": with b = (1, 1), pᵀAp = 1 - 1 = 0. "tiny curvature": pᵀAp = 1e-30 is below the
    // 1e-18 threshold. Both break down before any step.
    const Case cases[] = {
        {"identity", diag({1, 1}), {1, 2}, 1e-8, 1000, CgStatus::Converged, 1},
        {"zero rhs", diag({1, 1}), {0, 0}, 1e-8, 1000, CgStatus::Converged, 0},
        {"residual equal to tol", diag({1}), {1}, 1.0, 1000, CgStatus::Converged, 1},
        {"below tol at the start", diag({1}), {1}, 1.5, 1000, CgStatus::Converged, 0},
        {"no steps allowed", diag({1}), {1}, 1e-8, 0, CgStatus::IterationLimit, 0},
        {"negative cap", diag({1}), {1}, 1e-8, -1, CgStatus::IterationLimit, 0},
        {"zero matrix", CsrMatrix<double>(2, 2), {1, 1}, 1e-8, 1000, CgStatus::Breakdown, 0},
        {"indefinite", diag({1, -1}), {1, 1}, 1e-8, 1000, CgStatus::Breakdown, 0},
        {"tiny curvature", diag({1e-30}), {1}, 1e-8, 1000, CgStatus::Breakdown, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Array<double> b = make_array<double>({c.b.size()}, c.b);
        const auto run = ferrowyn::cg_solve_result(c.a, b, c.tol, c.max_iter);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.converged(), c.status == CgStatus::Converged);
        EXPECT_EQ(run.iterations, c.iterations);
        // The reported residual must be the true norm of b - A x, checked against the dense
        // computation.
        EXPECT_NEAR(run.residual, dense_residual(c.a, run.x, b), 1e-12 * (1 + run.residual));
    }
}

TEST(SparseCgSolve, PoissonProblemsThatDoNotConverge) {
    using ferrowyn::CgStatus;
    struct Case {
        std::uint64_t side;
        int dims;
        double rhs;
        CgStatus status;
        std::int32_t iterations;
        double residual_low, residual_high;
    };
    // 1-D, n = 3000: CG needs 1500 steps; 2-D, 100 x 100 with b = 1e6: the recurrence reaches
    // 1e-8 after 294 steps, while rounding keeps ||b - A x|| near 1.4e-4.
    for (const Case& c : {Case{3000, 1, 1.0, CgStatus::IterationLimit, 1000, 700, 710},
                          Case{100, 2, 1e6, CgStatus::Inaccurate, 294, 1e-4, 2e-4}}) {
        SCOPED_TRACE(c.dims);
        const CsrMatrix<double> a = poisson(c.side, c.dims);
        Array<double> b(a.rows);
        b.fill(c.rhs);
        // Both runs use tol 1e-8 and a cap of 1000; neither reaches a true residual below tol, for
        // different reasons.
        const auto run = ferrowyn::cg_solve_result(a, b, 1e-8, 1000);
        EXPECT_EQ(run.status, c.status);
        EXPECT_FALSE(run.converged());
        EXPECT_EQ(run.iterations, c.iterations);
        EXPECT_GT(run.residual, c.residual_low);
        EXPECT_LT(run.residual, c.residual_high);
    }
}

TEST(SparseCgSolve, IntegerTruncationLeavesAnInaccurateIterate) {
    // 2 x = 3: the integer recurrence reaches r = 0 at x = 1, whose true residual is 1
    auto two = CsrMatrix<std::int64_t>::from_coo(1, 1, {0}, {0}, {2}, true);
    const auto run = ferrowyn::cg_solve_result(two, make_array<std::int64_t>({1}, {3}), 1e-8, 10);
    EXPECT_EQ(run.status, ferrowyn::CgStatus::Inaccurate);
    EXPECT_EQ(run.iterations, 1);
    EXPECT_EQ(run.x[0], 1);
    // x = 1 leaves b - A x = 3 - 2 = 1, which the result reports even though the recurrence
    // residual was 0.
    EXPECT_EQ(run.residual, 1.0);
    auto three = CsrMatrix<std::int32_t>::from_coo(2, 2, {0, 1}, {0, 1}, {3, 3}, true);
    // 3x = 3 and 3y = 6 are solved exactly by the first step, so the integer run converges.
    EXPECT_TRUE(ferrowyn::cg_solve_result(three, make_array<std::int32_t>({2}, {3, 6}), 1e-8, 10)
                    .converged());
}

TEST(SparseCgSolve, ChecksSquareThenRightHandSide) {
    auto wide = CsrMatrix<double>::from_coo(2, 3, {0}, {0}, {1.0}, true);
    expect_throw_message<std::invalid_argument>(
        [&] { ferrowyn::cg_solve(wide, Array<double>(std::uint64_t{2}), 1e-8, 10); },
        "cg_solve requires square");
    auto square = CsrMatrix<double>::from_coo(2, 2, {0}, {0}, {1.0}, true);
    for (const Shape& shape : {Shape{3}, Shape{2, 1}}) {
        SCOPED_TRACE(::testing::PrintToString(shape));
        // Length 3 and the 2-D shape {2, 1} are both refused for a 2 x 2 matrix.
        expect_throw_message<std::invalid_argument>(
            [&] { ferrowyn::cg_solve(square, Array<double>(shape), 1e-8, 10); },
            "cg_solve: b size mismatch");
    }
}

}  // namespace
