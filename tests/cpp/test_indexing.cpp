// Key resolution, gathers and scatters of <ferrowyn/indexing.hpp>, against values written out by
// hand for a (3, 4) array holding 0 to 11 in row-major order.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <ferrowyn/indexing.hpp>

#include "test_util.hpp"

namespace {

using ferrowyn::Array;
using ferrowyn::IndexItem;
using ferrowyn::Shape;
using ferrowyn::SliceKey;

template <class T>
Array<T> grid() {
    Array<T> a(Shape{3, 4});
    // Each flat position p holds p mod 7, so positions 7 to 11 repeat the values 0 to 4 and a
    // value alone does not show where it came from.
    for (std::uint64_t p = 0; p < a.size; ++p) a.data()[p] = static_cast<T>(p % 7);
    return a;
}

template <class T>
std::vector<T> values_of(const Array<T>& a) {
    return std::vector<T>(a.begin(), a.end());
}

template <class T>
class IndexingTyped : public ::testing::Test {};
TYPED_TEST_SUITE(IndexingTyped, AllTypes);

TYPED_TEST(IndexingTyped, GathersEveryKindOfKey) {
    using T = TypeParam;
    const Array<T> a = grid<T>();
    // Negative entries count from the end: -3 resolves to row 0 on axis 0 of size 3, and to column
    // 1 on axis 1 of size 4.
    const std::vector<std::int64_t> rows{2, -3};
    // Nonzero bytes select, so this mask keeps columns 1 and 3.
    const std::vector<std::uint8_t> columns{0, 1, 0, 1};
    struct Case {
        std::vector<IndexItem> key;
        Shape shape;
        std::vector<std::uint64_t> positions;
    };
    const SliceKey reversed{0, 0, -1, false, false};
    // Each case lists the grid's flat positions that the result must hold, in the result's
    // row-major order. The last case pairs the two index arrays element by element instead of
    // crossing them: (2, 2) is position 10 and (-3, -3) resolves to (0, 1), position 1.
    const std::vector<Case> cases{
        {{IndexItem::index_array({2}, rows.data())}, {2, 4}, {8, 9, 10, 11, 0, 1, 2, 3}},
        {{IndexItem::ellipsis(), IndexItem::bool_mask({4}, columns.data())},
         {3, 2},
         {1, 3, 5, 7, 9, 11}},
        {{IndexItem::new_axis(), IndexItem::integer(1), IndexItem::range(reversed)},
         {1, 4},
         {7, 6, 5, 4}},
        {{IndexItem::index_array({2}, rows.data()), IndexItem::index_array({2}, rows.data())},
         {2},
         {10, 1}},
    };
    for (const Case& c : cases) {
        // Labels any failure with the case's expected positions.
        SCOPED_TRACE(::testing::PrintToString(c.positions));
        const ferrowyn::IndexPlan plan = ferrowyn::plan_index(c.key, a.shape, a.strides);
        const Array<T> got = ferrowyn::gather(a, plan);
        EXPECT_EQ(got.shape, c.shape);
        std::vector<T> expected;
        // Expected values are read from the grid at those positions, because p mod 7 repeats and
        // the positions can't stand in for the values.
        for (std::uint64_t p : c.positions) expected.push_back(a.data()[p]);
        EXPECT_EQ(values_of(got), expected);
    }
}

TYPED_TEST(IndexingTyped, ScatterKeepsTheLastOfRepeatedIndices) {
    using T = TypeParam;
    Array<T> a = grid<T>();
    // Both index pairs name element (0, 1). The values 0 and 1 are written in order, so the second
    // must remain there, while position 0 keeps its grid value 0.
    const std::vector<std::int64_t> rows{0, 0};
    const std::vector<std::int64_t> cols{1, 1};
    const std::vector<IndexItem> key{IndexItem::index_array({2}, rows.data()),
                                     IndexItem::index_array({2}, cols.data())};
    const ferrowyn::IndexPlan plan = ferrowyn::plan_index(key, a.shape, a.strides);
    const Array<T> values = make_array<T>({2}, {T(0), T(1)});
    ferrowyn::scatter(a, plan, values.data());
    EXPECT_EQ(a.data()[1], T(1));
    EXPECT_EQ(a.data()[0], T(0));
}

TEST(Indexing, KeysThatDoNotFitNameTheProblem) {
    const Array<double> a(Shape{3, 4});
    const std::vector<std::int64_t> far{1, 5};
    const std::vector<std::uint8_t> short_mask{1, 0};
    // Plans the key only to see whether it throws; the plan itself is discarded.
    const auto plan = [&](std::vector<IndexItem> key) {
        (void)ferrowyn::plan_index(key, a.shape, a.strides);
    };
    // On an axis of size 3 the lowest accepted negative index is -3.
    expect_throw_message<std::out_of_range>([&] { plan({IndexItem::integer(-4)}); },
                                            "index -4 is out of bounds for axis 0 with size 3");
    expect_throw_message<std::out_of_range>(
        [&] {
            plan({IndexItem::integer(0), IndexItem::index_array({2}, far.data())});
        },
        "index 5 is out of bounds for axis 1 with size 4");
    expect_throw_message<std::out_of_range>(
        [&] { plan({IndexItem::bool_mask({2}, short_mask.data())}); },
        "boolean index did not match indexed array along axis 0; size of axis is 3 but size of "
        "corresponding boolean axis is 2");
    expect_throw_message<std::out_of_range>(
        [&] {
            // Three integers for a two-dimensional array.
            plan({IndexItem::integer(0), IndexItem::integer(0), IndexItem::integer(0)});
        },
        "too many indices");
    expect_throw_message<std::out_of_range>(
        [&] {
            plan({IndexItem::ellipsis(), IndexItem::ellipsis()});
        },
        "an index can only have a single ellipsis ('...')");
}

TEST(Indexing, ValuesBroadcastToTheSelection) {
    // Shapes are aligned from the right. Extra leading axes of size 1 are allowed, as in the first
    // case, but the leading 2 in the last case is not.
    EXPECT_TRUE(ferrowyn::broadcasts_to({1, 1, 4}, {3, 4}));
    EXPECT_TRUE(ferrowyn::broadcasts_to({3, 1}, {3, 4}));
    EXPECT_FALSE(ferrowyn::broadcasts_to({2}, {3, 4}));
    EXPECT_FALSE(ferrowyn::broadcasts_to({2, 3, 4}, {3, 4}));
    const Array<std::int64_t> column = make_array<std::int64_t>({3, 1}, {1, 2, 3});
    // The size-1 axis is repeated to width 2, so each row's value appears twice.
    EXPECT_EQ(values_of(ferrowyn::broadcast_values(column, {3, 2})),
              (std::vector<std::int64_t>{1, 1, 2, 2, 3, 3}));
}

}  // namespace
