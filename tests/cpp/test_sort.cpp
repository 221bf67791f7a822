// Sorting along axes (stability, NaN and signed zeros, both directions), unique, nonzero, where,
// concat and stack, against naive loops.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include <ferrowyn/sort.hpp>

#include "test_util.hpp"

using ferrowyn::Array;
using ferrowyn::Shape;

namespace {

// Builds an array of the given shape and copies `values` into its storage in order; `values` must
// not hold more elements than the shape, since the copy writes straight through `data()`.
template <class T>
Array<T> from_values(const Shape& shape, const std::vector<T>& values) {
    Array<T> a = Array<T>::with_shape(shape);
    std::copy(values.begin(), values.end(), a.data());
    return a;
}

/// Naive stable order of one lane: ascending keeps NaN last, descending puts it first.
template <class T>
std::vector<std::int64_t> naive_order(const std::vector<T>& lane, bool descending) {
    // The order starts as 0, 1, ..., n-1, so `stable_sort` breaks every tie by the position in the
    // lane, which is what the library's stability is checked against.
    std::vector<std::int64_t> order(lane.size());
    std::iota(order.begin(), order.end(), 0);
    // Only NaN compares unequal to itself, so `rank` is true for NaN of either sign and false for
    // every other value, including the infinities.
    auto rank = [](T x) { return x != x; };  // NaN above everything
    std::stable_sort(order.begin(), order.end(), [&](std::int64_t l, std::int64_t r) {
        const T a = lane[static_cast<std::size_t>(l)], b = lane[static_cast<std::size_t>(r)];
        // When exactly one side is NaN, ascending answers `rank(b)`, so l precedes r only when r
        // is the NaN (NaN goes last); descending answers `rank(a)` (NaN goes first). Example:
        // ascending, a = 1, b = NaN gives true.
        if (rank(a) != rank(b)) return descending ? rank(a) : rank(b);
        // Two NaNs are equivalent, so stable sorting keeps them in input order.
        if (rank(a)) return false;
        // Descending compares b < a instead of reversing the ascending order, so equal values,
        // including -0 and +0, keep their input order in both directions.
        return descending ? b < a : a < b;
    });
    return order;
}

/// Small values with many ties, so that stability shows.
template <class T>
std::vector<T> tied_values(std::uint64_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<T> v(n);
    // Each value is one of seven integers from -3 to 3 converted to T, so a lane of a few dozen
    // elements already has many ties; the fixed seed makes every run draw the same sequence.
    for (std::uint64_t i = 0; i < n; ++i) v[i] = static_cast<T>(static_cast<int>(gen() % 7) - 3);
    return v;
}

}  // namespace

template <class T>
class SortTyped : public ::testing::Test {};
// `AllTypes` comes from the test utilities; every typed test below runs once per type in it.
TYPED_TEST_SUITE(SortTyped, AllTypes);

TYPED_TEST(SortTyped, ArgsortMatchesAStableNaiveSortOnEveryAxis) {
    using T = TypeParam;
    struct Case {
        Shape shape;
        std::uint64_t axis;
    };
    // 128 to 4095 take the short radix sort, 5000 the long one; extents 0 and 1 have nothing to
    // move.
    for (const Case& c : {Case{{5000}, 0}, Case{{3, 40}, 1}, Case{{3, 40}, 0}, Case{{2, 3, 4}, 1},
                          Case{{4, 0}, 1}, Case{{4, 0}, 0}, Case{{1}, 0}, Case{{2, 6000}, 1},
                          Case{{128}, 0}, Case{{3, 1000}, 1}, Case{{4095, 2}, 0}}) {
        for (bool descending : {false, true}) {
            SCOPED_TRACE(::testing::PrintToString(c.shape) + " axis " + std::to_string(c.axis) +
                         (descending ? " descending" : ""));
            // n is the product of the extents, so the shapes with a zero extent give n = 0 and
            // empty arrays.
            std::uint64_t n = 1;
            for (auto e : c.shape) n *= e;
            const Array<T> a = from_values(c.shape, tied_values<T>(n, 7));
            const Array<std::int64_t> order = ferrowyn::argsort(a, c.axis, descending);
            const Array<T> sorted = ferrowyn::sort(a, c.axis, descending);
            // The lane geometry splits the shape into lanes along `c.axis`: element j of a lane
            // sits at flat position `start + j * inner`, and the same positions are read back from
            // `order` and `sorted`.
            const ferrowyn::detail::LaneGeometry lanes(c.shape, c.axis);
            for (std::uint64_t lane = 0; lane < lanes.lanes(); ++lane) {
                const std::uint64_t start = lanes.start(lane);
                std::vector<T> values;
                for (std::uint64_t j = 0; j < lanes.extent; ++j)
                    values.push_back(a.data()[start + j * lanes.inner]);
                // The naive order holds positions within the lane, not flat positions. Example:
                // lane {2, -1, 2} ascending gives {1, 0, 2}, with the two 2s in input order.
                const auto expected = naive_order(values, descending);
                for (std::uint64_t r = 0; r < lanes.extent; ++r) {
                    const std::uint64_t p = start + r * lanes.inner;
                    ASSERT_EQ(order.data()[p], expected[r]);
                    // The r-th element of the sorted lane must be the value at the r-th position
                    // of the expected order, so `sort` and `argsort` are held to the same order.
                    ASSERT_EQ(sorted.data()[p], values[static_cast<std::size_t>(expected[r])]);
                }
            }
        }
    }
}

template <class T>
class SortFloat : public ::testing::Test {};
TYPED_TEST_SUITE(SortFloat, FloatTypes);

TYPED_TEST(SortFloat, NanLastAscendingFirstDescendingAndSignedZerosTie) {
    using T = TypeParam;
    const T nan = std::numeric_limits<T>::quiet_NaN(), inf = std::numeric_limits<T>::infinity();
    for (std::uint64_t n : Sizes{7, 7000}) {
        SCOPED_TRACE(n);
        std::vector<T> v(n);
        // The seven-value pattern has both zeros, both infinities, both NaN signs and -1.5; at n =
        // 7000 each value repeats 1000 times, so the order among equal zeros and among NaNs is
        // checked for stability.
        const T pattern[] = {T(0), nan, -inf, T(-0.0), inf, T(-1.5), -nan};
        for (std::uint64_t i = 0; i < n; ++i) v[i] = pattern[i % 7];
        const Array<T> a = from_values(Shape{n}, v);
        for (bool descending : {false, true}) {
            const auto order = ferrowyn::argsort(a, 0, descending);
            const auto expected = naive_order(v, descending);
            for (std::uint64_t r = 0; r < n; ++r) ASSERT_EQ(order.data()[r], expected[r]);
            const auto sorted = ferrowyn::sort(a, 0, descending);
            // NaN must end the array ascending and open it descending; `bits_equal` then requires
            // exactly -inf at the other end.
            EXPECT_TRUE(std::isnan(sorted.data()[descending ? 0 : n - 1]));
            EXPECT_TRUE(bits_equal(sorted.data()[descending ? n - 1 : 0], -inf));
        }
    }
}

TYPED_TEST(SortFloat, UniqueKeepsEachNanAndMergesSignedZeros) {
    using T = TypeParam;
    const T nan = std::numeric_limits<T>::quiet_NaN();
    // Flattened, the input is {NaN, -0, 2, 0, NaN, 2}. -0 and 0 compare equal and merge, while
    // each NaN stays apart, which leaves four unique values.
    const Array<T> a =
        from_values(Shape{2, 3}, std::vector<T>{nan, T(-0.0), T(2), T(0), nan, T(2)});
    const auto r = ferrowyn::unique(a);
    ASSERT_EQ(r.values.shape, Shape{4});
    EXPECT_TRUE(bits_equal(r.values.data()[0], T(-0.0)));  // the first occurrence stands for both
    EXPECT_EQ(r.values.data()[1], T(2));
    EXPECT_TRUE(std::isnan(r.values.data()[2]) && std::isnan(r.values.data()[3]));
    // `index` holds the first flat position of each unique value: -0 at 1, 2 at 2, and the two
    // NaNs at 0 and 4.
    EXPECT_EQ(std::vector<std::int64_t>(r.index.begin(), r.index.end()),
              (std::vector<std::int64_t>{1, 2, 0, 4}));
    EXPECT_EQ(std::vector<std::int64_t>(r.counts.begin(), r.counts.end()),
              (std::vector<std::int64_t>{2, 2, 1, 1}));
    EXPECT_EQ(r.inverse.shape, (Shape{2, 3}));
    // `inverse` has the input's shape and maps each element to its unique slot: element 3, the +0,
    // maps to slot 0 with the -0, and the two NaNs map to slots 2 and 3.
    EXPECT_EQ(std::vector<std::int64_t>(r.inverse.begin(), r.inverse.end()),
              (std::vector<std::int64_t>{2, 0, 1, 0, 3, 1}));
    // With the second argument false, the inverse comes back with shape {0}.
    EXPECT_EQ(ferrowyn::unique(a, false).inverse.shape, Shape{0});
}

TEST(Sort, RefusesAnAxisBeyondTheDimensions) {
    const Array<double> a = Array<double>::zeros(Shape{2, 2});
    // On a 2-D array, axis 2 equals the number of dimensions and is the first value out of range;
    // each function names itself in the message.
    expect_throw_message<std::invalid_argument>([&] { ferrowyn::sort(a, 2, false); },
                                                "sort axis out of range");
    expect_throw_message<std::invalid_argument>([&] { ferrowyn::argsort(a, 2, true); },
                                                "argsort axis out of range");
}

TEST(Sort, ColumnMajorInputSortsByItsElements) {
    Array<double> a(Shape{2, 3}, ferrowyn::Layout::ColMajor);
    // storage order is column-major: elements (0,0) (1,0) (0,1) (1,1) (0,2) (1,2)
    const double storage[] = {3, 6, 2, 5, 1, 4};
    std::copy(std::begin(storage), std::end(storage), a.data());
    // In this storage, row 0 is (3, 2, 1) and row 1 is (6, 5, 4), so sorting along axis 1 must
    // follow the elements and not the storage. Read through `begin`/`end`, the result is row 0
    // then row 1.
    const auto sorted = ferrowyn::sort(a, 1, false);
    EXPECT_EQ(std::vector<double>(sorted.begin(), sorted.end()),
              (std::vector<double>{1, 2, 3, 4, 5, 6}));
}

TEST(Nonzero, IndicesPerAxisAndZeroDimensionalAsOneElement) {
    // The nonzeros of [[0, 5], [7, 0]] are at (0, 1) and (1, 0), so the row indices are {0, 1} and
    // the column indices {1, 0}.
    const auto a = from_values(Shape{2, 2}, std::vector<std::int32_t>{0, 5, 7, 0});
    const auto idx = ferrowyn::nonzero(a);
    ASSERT_EQ(idx.size(), 2u);
    EXPECT_EQ(std::vector<std::int64_t>(idx[0].begin(), idx[0].end()),
              (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(std::vector<std::int64_t>(idx[1].begin(), idx[1].end()),
              (std::vector<std::int64_t>{1, 0}));
    // A 0-D array counts as one element, so it gives one index array of shape {1}.
    const auto scalar = ferrowyn::nonzero(from_values(Shape{}, std::vector<double>{2.0}));
    ASSERT_EQ(scalar.size(), 1u);
    EXPECT_EQ(scalar[0].shape, Shape{1});
}

TEST(Where, BroadcastsTheThreeOperands) {
    const auto c = from_values(Shape{2, 1}, std::vector<bool>{true, false});
    const auto x = from_values(Shape{3}, std::vector<double>{1, 2, 3});
    const auto y = from_values(Shape{}, std::vector<double>{-1});
    // The condition {2, 1}, x {3} and the scalar y broadcast to {2, 3}: row 0 is true and takes x,
    // row 1 is false and takes -1.
    const auto r = ferrowyn::where(c, x, y);
    ASSERT_EQ(r.shape, (Shape{2, 3}));
    EXPECT_EQ(std::vector<double>(r.begin(), r.end()), (std::vector<double>{1, 2, 3, -1, -1, -1}));
    expect_throw_message<std::invalid_argument>(
        [&] { ferrowyn::where(c, x, Array<double>::zeros(Shape{4})); },
        "broadcast: incompatible shapes");
}

TEST(Join, ConcatAlongEachAxisAndStackAtEachPosition) {
    const auto a = from_values(Shape{2, 2}, std::vector<std::int64_t>{1, 2, 3, 4});
    const auto b = from_values(Shape{2, 1}, std::vector<std::int64_t>{5, 6});
    const auto along1 = ferrowyn::concat<std::int64_t>({&a, &b}, 1);
    EXPECT_EQ(along1.shape, (Shape{2, 3}));
    // Along axis 1 the rows are joined side by side: row 0 is {1, 2} + {5} and row 1 is {3, 4} +
    // {6}.
    EXPECT_EQ(std::vector<std::int64_t>(along1.begin(), along1.end()),
              (std::vector<std::int64_t>{1, 2, 5, 3, 4, 6}));
    const auto along0 = ferrowyn::concat<std::int64_t>({&a, &a}, 0);
    EXPECT_EQ(along0.shape, (Shape{4, 2}));
    const auto stacked = ferrowyn::stack<std::int64_t>({&a, &a}, 2);
    EXPECT_EQ(stacked.shape, (Shape{2, 2, 2}));
    // Stacking at the new last axis pairs each element of `a` with its copy, so each value appears
    // twice in a row.
    EXPECT_EQ(std::vector<std::int64_t>(stacked.begin(), stacked.end()),
              (std::vector<std::int64_t>{1, 1, 2, 2, 3, 3, 4, 4}));
    expect_throw_message<std::invalid_argument>(
        [&] {
            // Along axis 0 the other axis must agree, but `b` has extent 1 there where `a` has 2;
            // the message names both arrays by their position in the list.
            ferrowyn::concat<std::int64_t>({&a, &b}, 0);
        },
        "concat: array 1 has extent 1 along axis 1, array 0 has 2");
    expect_throw_message<std::invalid_argument>([&] { ferrowyn::concat<std::int64_t>({}, 0); },
                                                "need at least one array to concatenate");
    expect_throw_message<std::invalid_argument>(
        [&] {
            ferrowyn::stack<std::int64_t>({&a, &b}, 0);
        },
        "all input arrays must have the same shape");
}
