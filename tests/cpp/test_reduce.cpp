/*
 * Checks ferrowyn's reductions against references written independently in this file, mostly bit
 * for bit: whole-array sum, min, max and mean, single-axis reductions, reductions over a set of
 * axes, and cumulate. Whole-array sums are expected to follow a serial loop below `threshold` and,
 * at or above it, per-chunk serial sums combined in chunk order. Min and max follow the serial
 * first-wins loop at every size, including its NaN and signed-zero behaviour. Several tests call
 * the detail parallel functions with an explicit worker count. One test resizes the global pool
 * and restores it afterwards, since expected_sum reads the current pool size.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include <ferrowyn/reduce.hpp>
#include <ferrowyn/thread_pool.hpp>

#include "test_util.hpp"

using ferrowyn::Array;
using ferrowyn::Shape;

namespace {

// Must equal the size at which the library switches to chunking; expected_sum,
// FloatOnesAroundTheThreshold and the size lists around 100000 all rest on it.
constexpr std::uint64_t threshold = 100000;  // serial below, chunked at or above

// ------------------------------------------------------------------------------------------------
// Reference: the serial loops and the chunk order, written out independently.
// ------------------------------------------------------------------------------------------------

template <class T>
T plus(T a, T b) {
    // For bool, adding as ints and testing for nonzero makes addition a logical or. For integers,
    // adding in uint64 wraps instead of overflowing a signed type: int32 2147483647 + 1 is
    // 2147483648 in uint64, which converts back to -2147483648, as Int32SumWrapsBeforeMean
    // expects.
    if constexpr (std::is_same_v<T, bool>)
        return (int(a) + int(b)) != 0;
    else if constexpr (std::is_integral_v<T>)
        return static_cast<T>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
    else
        return a + b;
}

template <class T>
T serial_sum(const T* x, std::uint64_t begin, std::uint64_t end) {
    // Folds strictly left to right from zero; an empty range returns T(0).
    T acc = T(0);
    for (std::uint64_t i = begin; i < end; ++i) acc = plus(acc, x[i]);
    return acc;
}

template <bool IsMin, class T>
T serial_extreme(const T* x, std::uint64_t begin, std::uint64_t end) {
    // Requires begin < end. The first element seeds the result, so a NaN there survives every
    // strict comparison, while a later NaN never compares less or greater and is skipped. Strict
    // comparison also keeps the first of equal values, e.g. +0 before -0.
    T r = x[begin];
    for (std::uint64_t i = begin + 1; i < end; ++i) {
        if (IsMin ? x[i] < r : r < x[i]) r = x[i];
    }
    return r;
}

/// The parallel path with w workers, simulated serially: chunk results in slots,
/// combined in chunk order.
template <class T>
T chunked_sum(const Array<T>& a, std::uint64_t w) {
    // Ceiling division: 100001 elements over 4 workers gives chunks of 25001, the last holding
    // 24998. With more workers than needed, e.g. 5 elements on 8 workers, chunks are 1 long and
    // the loop stops after 5.
    const std::uint64_t chunk = (a.size + w - 1) / w;
    T acc = T(0);
    for (std::uint64_t c = 0; c < w; ++c) {
        const std::uint64_t begin = c * chunk, end = std::min(begin + chunk, a.size);
        if (begin >= end) break;
        // Each chunk is summed serially on its own and only then added to the running total, so
        // for floats the grouping differs from one long serial loop.
        acc = plus(acc, serial_sum(a.data(), begin, end));
    }
    return acc;
}

/// How `lead_later_chunks_with_nan` fills the chunks after the first.
enum class NanLed : std::uint8_t {
    ExtremesAfterNan,  ///< NaN, then -10000 and 10000
    ChunkOfNans,       ///< chunk 1 NaN throughout, the others as ExtremesAfterNan
    SignedZeros,       ///< all ones, and in every later chunk NaN, then a zero of alternating sign
};

/// Starts every chunk after the first of `plan` (chunks of at least 3 elements) with NaN.
template <class T>
void lead_later_chunks_with_nan(Array<T>& a, ferrowyn::detail::ChunkPlan plan, NanLed pattern) {
    // Chunk boundaries come from plan.length and plan.count as produced by plan_chunks, so the
    // NaNs land exactly where the parallel code starts its chunks. Chunk 0 is left alone, so index
    // 0 holds NaN only when a test puts it there.
    T* x = a.data();
    // The all-ones fill makes the inserted zeros the minimum, so the sign of the result shows
    // which zero was met first; in serial order that is the -0 of chunk 1.
    if (pattern == NanLed::SignedZeros) std::fill(x, x + a.size, T(1));
    for (std::uint64_t c = 1; c < plan.count; ++c) {
        const std::uint64_t begin = c * plan.length, end = std::min(a.size, begin + plan.length);
        const bool all_nan = pattern == NanLed::ChunkOfNans && c == 1;
        // Writes NaN at the chunk start only, or across all of chunk 1 for ChunkOfNans, whose
        // markers the next line then skips.
        std::fill(x + begin, x + (all_nan ? end : begin + 1), std::numeric_limits<T>::quiet_NaN());
        if (all_nan) continue;
        if (pattern == NanLed::SignedZeros) {
            // Odd chunks get -0 and even chunks +0, so chunk order decides the sign of a zero
            // minimum.
            x[begin + 1] = c % 2 ? T(-0.0) : T(0.0);
        } else {
            // A new minimum and maximum right after the NaN, which must still be found although
            // the chunk began with NaN; begin + 2 stays inside the chunk only for chunks of at
            // least 3.
            x[begin + 1] = T(-10000);
            x[begin + 2] = T(10000);
        }
    }
}

// Read at call time, so it follows any resize of the global pool.
std::uint64_t pool_threads() { return ferrowyn::num_threads(); }

template <class T>
T expected_sum(const Array<T>& a) {
    // Picks serial or chunked the way the library is expected to, with the pool's thread count as
    // the worker count.
    return a.size < threshold ? serial_sum(a.data(), 0, a.size) : chunked_sum(a, pool_threads());
}
/// The minimum and maximum follow the serial loop at every size and chunk count.
template <bool IsMin, class T>
T expected_extreme(const Array<T>& a) {
    // No chunked variant: the parallel extremes must reproduce the serial first-wins result, NaN
    // and zero signs included.
    return serial_extreme<IsMin>(a.data(), 0, a.size);
}

/// Axis reductions by their per-element walk in storage order.
template <class A, class T, class F>
std::vector<A> naive_reduce_axis(const Array<T>& a, std::uint64_t axis, F f, A init,
                                 Shape& out_shape) {
    // The result shape drops the reduced axis; reducing a 1-D array leaves no axes, replaced by
    // {1}.
    out_shape.clear();
    for (std::uint64_t k = 0; k < a.ndim; ++k)
        if (k != axis) out_shape.push_back(a.shape[k]);
    if (out_shape.empty()) out_shape.push_back(1);
    std::uint64_t out_size = 1;
    for (std::uint64_t e : out_shape) out_size *= e;
    // Row-major strides of the result, filled from the last axis backwards: shape {2,4} gives
    // {4,1}.
    std::vector<std::uint64_t> out_strides(out_shape.size(), 1);
    for (std::size_t k = out_shape.size() - 1; k-- > 0;)
        out_strides[k] = out_strides[k + 1] * out_shape[k + 1];
    // Every result element starts from init, so init enters each line exactly once.
    std::vector<A> out(out_size, init);
    for (std::uint64_t p = 0; p < a.size; ++p) {
        const std::vector<std::uint64_t> idx = unravel(p, a.shape);
        std::uint64_t offset = 0;
        std::size_t r = out_shape.size();
        // Walks input axes from last to first, skipping the reduced one and pairing each with the
        // result stride at the same position from the end. For shape {2,3,4} reduced along axis 1,
        // index (1,2,3) lands at 1*4 + 3 = 7.
        for (std::size_t k = a.ndim; k-- > 0;) {
            if (k == axis) continue;
            offset += out_strides[--r] * idx[k];
        }
        // f also receives the position along the reduced axis, which the extreme folds use to
        // recognise a line's first element.
        out[offset] = f(out[offset], a[p], idx[axis]);
    }
    return out;
}

/// Sums in T; bool elements are counted in i64.
template <class T>
std::vector<ferrowyn::sum_element_t<T>> naive_sum_axis(const Array<T>& a, std::uint64_t axis,
                                                       Shape& shape) {
    using S = ferrowyn::sum_element_t<T>;
    // Each element is converted to S before adding, so bool elements add up as counts rather than
    // as a logical or.
    return naive_reduce_axis(
        a, axis, [](S acc, T x, std::uint64_t) { return plus(acc, static_cast<S>(x)); }, S(0),
        shape);
}

template <bool IsMin, class T>
std::vector<T> naive_extreme_axis(const Array<T>& a, std::uint64_t axis, Shape& shape) {
    return naive_reduce_axis(
        a, axis,
        [](T d, T x, std::uint64_t k) {
            // The first element of a line replaces the unused T(0) init. A leading NaN therefore
            // survives the strict comparisons, and of equal values, such as +0 then -0, the
            // earlier one is kept.
            if (k == 0) return x;
            return (IsMin ? x < d : d < x) ? x : d;
        },
        T(0), shape);
}

template <class T>
void expect_same_values(const Array<T>& actual, const Shape& shape,
                        const std::vector<T>& expected) {
    // The expected shape has already been filled by the naive reference; results must come back
    // row-major and match element by element through bits_equal.
    ASSERT_EQ(actual.shape, shape);
    ASSERT_EQ(actual.size, expected.size());
    EXPECT_EQ(actual.layout, ferrowyn::Layout::RowMajor);
    for (std::uint64_t p = 0; p < actual.size; ++p)
        ASSERT_TRUE(bits_equal(actual.data()[p], expected[p])) << "at " << p;
}

/// Checks every axis reduction of `a` along every axis against the reference.
template <class T>
void expect_axis_reductions_match(const Array<T>& a) {
    for (std::uint64_t axis = 0; axis < a.ndim; ++axis) {
        SCOPED_TRACE("axis " + std::to_string(axis));
        // shape is passed by reference and filled inside the naive call, which finishes before
        // expect_same_values runs, so argument evaluation order does not matter.
        Shape shape;
        expect_same_values(a.sum_axis(axis), shape, naive_sum_axis(a, axis, shape));
        expect_same_values(a.minmax_axis(axis, true), shape,
                           naive_extreme_axis<true>(a, axis, shape));
        expect_same_values(a.minmax_axis(axis, false), shape,
                           naive_extreme_axis<false>(a, axis, shape));
        // An order-sensitive fold with a non-zero initial value: init is used once per line.
        const auto custom = [](T acc, T x) {
            if constexpr (std::is_same_v<T, bool>)
                return !acc || x;
            else
                return ferrowyn::Subtract{}(acc, x);
        };
        // With init 3 a line {1,2} folds to 3 - 1 - 2 = 0; for bool the fold is an implication. In
        // both cases reordering the elements or applying init twice would change the result.
        const T init = T(3);
        expect_same_values(
            a.reduce_axis(axis, custom, init), shape,
            naive_reduce_axis(
                a, axis, [&](T acc, T x, std::uint64_t) { return custom(acc, x); }, init, shape));
        // The mean is checked as the naive sum in S, converted to double, divided by the extent of
        // the reduced axis.
        const auto sums = naive_sum_axis(a, axis, shape);
        const Array<double> mean = a.mean_axis(axis);
        ASSERT_EQ(mean.shape, shape);
        for (std::uint64_t p = 0; p < mean.size; ++p)
            ASSERT_TRUE(bits_equal(
                mean[p], static_cast<double>(sums[p]) / static_cast<double>(a.shape[axis])));
    }
}

}  // namespace

// ------------------------------------------------------------------------------------------------
// Whole-array reductions
// ------------------------------------------------------------------------------------------------

template <class T>
class ReduceTyped : public ::testing::Test {};
TYPED_TEST_SUITE(ReduceTyped, NumericTypes);

TYPED_TEST(ReduceTyped, MatchSerialOrChunkedReferenceAcrossSizes) {
    using T = TypeParam;
    ValueSource<T> values(21);
    // Sizes straddle small powers of two and the threshold: 99999 takes the serial path, 100000
    // and above the chunked one. The mean is the same sum divided by n in double.
    for (std::uint64_t n :
         Sizes{1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 65, 1000, 99999, 100000, 100001, 262147}) {
        SCOPED_TRACE(n);
        const Array<T> a = values.array({n}, true);
        EXPECT_TRUE(bits_equal(a.sum(), expected_sum(a)));
        EXPECT_TRUE(bits_equal(a.min(), expected_extreme<true>(a)));
        EXPECT_TRUE(bits_equal(a.max(), expected_extreme<false>(a)));
        EXPECT_TRUE(
            bits_equal(a.mean(), static_cast<double>(expected_sum(a)) / static_cast<double>(n)));
    }
}

TYPED_TEST(ReduceTyped, ShapeDoesNotMatter) {
    using T = TypeParam;
    ValueSource<T> values(22);
    // 400x300 is 120000 elements, at or above the threshold. The 2-D array must reduce exactly
    // like its flattened copy, so results depend only on element order.
    Array<T> a = values.array({400, 300}, true);
    Array<T> flat = a;
    flat.reshape({120000});
    EXPECT_TRUE(bits_equal(a.sum(), flat.sum()));
    EXPECT_TRUE(bits_equal(a.sum(), expected_sum(flat)));
    EXPECT_TRUE(bits_equal(a.min(), expected_extreme<true>(flat)));
    EXPECT_TRUE(bits_equal(a.max(), expected_extreme<false>(flat)));
}

TYPED_TEST(ReduceTyped, ChunkOrderOnPoolsOfSeveralSizes) {
    using T = TypeParam;
    ValueSource<T> values(23);
    // Calls the parallel functions directly with a fixed worker count, bypassing the threshold.
    // Even n = 1 and 400 workers over 399 elements, chunks of 1, are exercised.
    for (std::uint64_t workers : Sizes{1, 3, 4, 400}) {
        for (std::uint64_t n : Sizes{1, 2, 5, 399, 400, 401, 1000, 100001, 123457}) {
            SCOPED_TRACE(::testing::PrintToString(workers) + " workers, n " +
                         ::testing::PrintToString(n));
            const Array<T> a = values.array({n}, true);
            EXPECT_TRUE(bits_equal(ferrowyn::detail::parallel_sum(a.data(), n, workers),
                                   chunked_sum(a, workers)));
            EXPECT_TRUE(bits_equal(ferrowyn::detail::parallel_extreme<true>(a.data(), n, workers),
                                   expected_extreme<true>(a)));
            EXPECT_TRUE(bits_equal(ferrowyn::detail::parallel_extreme<false>(a.data(), n, workers),
                                   expected_extreme<false>(a)));
        }
    }
}

TYPED_TEST(ReduceTyped, EmptyArrays) {
    // A sum over nothing is zero and the mean is 0/0, so NaN; min and max have no first element
    // and throw.
    const Array<TypeParam> empty(std::uint64_t(0));
    EXPECT_EQ(empty.sum(), TypeParam(0));
    EXPECT_TRUE(std::isnan(empty.mean()));
    expect_throw_message<std::logic_error>([&] { empty.min(); }, "min of empty array");
    expect_throw_message<std::logic_error>([&] { empty.max(); }, "max of empty array");
}

TYPED_TEST(ReduceTyped, OneElement) {
    const Array<TypeParam> a = make_array<TypeParam>({1}, {TypeParam(-7)});
    EXPECT_EQ(a.min(), TypeParam(-7));
    EXPECT_EQ(a.max(), TypeParam(-7));
    EXPECT_EQ(a.sum(), TypeParam(-7));
    // The mean is a double whatever T is.
    EXPECT_EQ(a.mean(), -7.0);
}

TYPED_TEST(ReduceTyped, ExtremeIsFoundInEveryPosition) {
    using T = TypeParam;
    for (std::uint64_t n : Sizes{2, 9, 33, 64, 100, 100001}) {
        for (std::uint64_t at : {std::uint64_t(0), std::uint64_t(1), n / 2, n - 1}) {
            SCOPED_TRACE(::testing::PrintToString(n) + " at " + ::testing::PrintToString(at));
            Array<T> a(Shape{n});
            // Background values stay within 0..49, so a marker of -100 or 100 is the unique
            // extreme wherever it is placed: first, second, middle or last, and at n = 100001 on
            // the chunked path.
            for (std::uint64_t p = 0; p < n; ++p) a.data()[p] = T(p % 50);
            a.data()[at] = T(-100);
            EXPECT_EQ(a.min(), T(-100));
            a.data()[at] = T(100);
            EXPECT_EQ(a.max(), T(100));
        }
    }
}

TEST(WholeArrayReduce, Int32SumWrapsBeforeMean) {
    const Array<std::int32_t> a = make_array<std::int32_t>({2}, {2147483647, 1});
    EXPECT_EQ(a.sum(), std::numeric_limits<std::int32_t>::min());
    // The mean divides the already wrapped int32 sum, -2147483648 / 2 = -1073741824, rather than
    // summing in a wider type.
    EXPECT_EQ(a.mean(), -1073741824.0);
    EXPECT_EQ(make_array<std::int64_t>({2}, {1, 2}).mean(), 1.5);
}

TEST(WholeArrayReduce, LargeIntegerSumsWrapLikeTheSerialLoop) {
    Array<std::int32_t> a(Shape{250001});
    Array<std::int64_t> b(Shape{250001});
    // 250001 elements take the chunked path. Integer addition wraps modulo 2^bits whatever the
    // grouping, so the chunked result must equal the single serial loop.
    for (std::uint64_t p = 0; p < a.size; ++p) {
        a.data()[p] = std::numeric_limits<std::int32_t>::max() - static_cast<std::int32_t>(p % 7);
        b.data()[p] = std::numeric_limits<std::int64_t>::max() - static_cast<std::int64_t>(p % 5);
    }
    EXPECT_EQ(a.sum(), serial_sum(a.data(), 0, a.size));
    EXPECT_EQ(b.sum(), serial_sum(b.data(), 0, b.size));
}

TEST(WholeArrayReduce, FloatOnesAroundTheThreshold) {
    // 99999 goes serial and 100000 chunked; integer-valued floats up to 2^24 add exactly, so both
    // must give exactly n.
    for (std::uint64_t n : {threshold - 1, threshold}) {
        const Array<float> a = Array<float>::ones({n});
        EXPECT_EQ(a.sum(), static_cast<float>(n));
        EXPECT_EQ(a.mean(), 1.0);
    }
}

TEST(WholeArrayReduce, FloatSumFollowsTheChunkOrderNotTheSerialOrder) {
    // Values that make float addition visibly non-associative.
    ValueSource<float> values(31);
    bool some_differ = false;
    for (int round = 0; round < 5; ++round) {
        const Array<float> a = values.array({threshold + 12345}, true);
        // The sum must match the chunk-ordered reference bit for bit; some_differ records whether
        // chunk order ever gave a different float than the plain serial loop.
        ASSERT_TRUE(bits_equal(a.sum(), chunked_sum(a, pool_threads())));
        some_differ |= !same_bits(chunked_sum(a, pool_threads()), serial_sum(a.data(), 0, a.size));
    }
    // With one thread there is a single chunk and the two orders coincide, so a difference is
    // required only on larger pools.
    if (pool_threads() > 1) {
        EXPECT_TRUE(some_differ);
    }
}

TEST(WholeArrayReduce, ChunkPlan) {
    struct Case {
        std::uint64_t size, workers, length, count;
    };
    // length is the ceiling of size over workers, and count is the number of non-empty chunks. For
    // 100001 over 400 the length is 251, and 399 chunks already cover it (399*251 = 100149), so
    // count falls below workers.
    for (const Case& c :
         {Case{100001, 4, 25001, 4}, Case{100001, 400, 251, 399}, Case{100000, 2, 50000, 2},
          Case{100001, 2, 50001, 2}, Case{5, 8, 1, 5}, Case{1, 3, 1, 1}}) {
        SCOPED_TRACE(::testing::PrintToString(c.size) + " / " +
                     ::testing::PrintToString(c.workers));
        const ferrowyn::detail::ChunkPlan plan = ferrowyn::detail::plan_chunks(c.size, c.workers);
        EXPECT_EQ(plan.length, c.length);
        EXPECT_EQ(plan.count, c.count);
    }
}

TEST(WholeArrayReduce, FourWorkerChunkBoundaries) {
    // Chunks of 25,001 cover 0-25,000, 25,001-50,001, 50,002-75,002 and 75,003-100,000: a marker
    // at the first element of each chunk is that chunk's maximum, and chunk sums are exact.
    constexpr std::uint64_t workers = 4;
    Array<double> a(Shape{100001});
    // One marker at the first element of each chunk, so each chunk sums to 1.0 and the total is
    // exactly 4.0.
    for (std::uint64_t start : Sizes{0, 25001, 50002, 75003}) a.data()[start] = 1.0;
    EXPECT_EQ(ferrowyn::detail::parallel_sum(a.data(), a.size, workers), 4.0);
    // A NaN at the start of chunk 1 must leave the maximum at 1.0, because the serial loop seeds
    // from index 0 and skips later NaNs. Only a NaN at index 0 makes the maximum NaN.
    a.data()[25001] = std::nan("");
    EXPECT_EQ(ferrowyn::detail::parallel_extreme<false>(a.data(), a.size, workers), 1.0);
    a.data()[0] = std::nan("");
    EXPECT_TRUE(std::isnan(ferrowyn::detail::parallel_extreme<false>(a.data(), a.size, workers)));
}

TEST(WholeArrayReduce, FourHundredWorkersKeepSigns) {
    constexpr std::uint64_t workers = 400;
    const Array<std::int64_t> positive = Array<std::int64_t>::ones({100001});
    Array<double> negative(Shape{100001});
    negative.fill(-2.5);
    // Ones and -2.5 everywhere: results must come from the data and not from a zero seed, which
    // would give 0 for both.
    EXPECT_EQ(ferrowyn::detail::parallel_extreme<true>(positive.data(), positive.size, workers), 1);
    EXPECT_EQ(ferrowyn::detail::parallel_extreme<false>(negative.data(), negative.size, workers),
              -2.5);
    EXPECT_EQ(ferrowyn::detail::parallel_sum(positive.data(), positive.size, workers), 100001);
}

template <class T>
class ReduceFloat : public ::testing::Test {};
TYPED_TEST_SUITE(ReduceFloat, FloatTypes);

TYPED_TEST(ReduceFloat, NanLedChunksOnPoolsOfSeveralSizes) {
    // Regression: a later chunk that began with NaN was dropped whole, so the result depended on
    // the core count.
    using T = TypeParam;
    // For each worker count the NaN markers follow that count's plan_chunks, and the parallel
    // extremes must equal the serial loop over the same data.
    for (std::uint64_t workers : Sizes{1, 2, 3, 7}) {
        for (std::uint64_t n : Sizes{threshold, threshold + 1, 2 * threshold}) {
            for (NanLed pattern :
                 {NanLed::ExtremesAfterNan, NanLed::ChunkOfNans, NanLed::SignedZeros}) {
                for (bool nan_first : {false, true}) {
                    SCOPED_TRACE(::testing::PrintToString(workers) + " workers, n " +
                                 ::testing::PrintToString(n) + ", pattern " +
                                 ::testing::PrintToString(static_cast<int>(pattern)) +
                                 (nan_first ? ", NaN first" : ""));
                    ValueSource<T> values(43);
                    Array<T> a = values.array({n}, true);
                    lead_later_chunks_with_nan(a, ferrowyn::detail::plan_chunks(n, workers),
                                               pattern);
                    // Only a NaN at index 0 may make the minimum NaN, also checked through a.min()
                    // on the default pool.
                    if (nan_first) a.data()[0] = std::numeric_limits<T>::quiet_NaN();
                    EXPECT_TRUE(
                        bits_equal(ferrowyn::detail::parallel_extreme<true>(a.data(), n, workers),
                                   serial_extreme<true>(a.data(), 0, n)));
                    EXPECT_TRUE(
                        bits_equal(ferrowyn::detail::parallel_extreme<false>(a.data(), n, workers),
                                   serial_extreme<false>(a.data(), 0, n)));
                    EXPECT_EQ(std::isnan(a.min()), nan_first);
                }
            }
        }
    }
}

TYPED_TEST(ReduceFloat, NanRules) {
    using T = TypeParam;
    const T nan = std::numeric_limits<T>::quiet_NaN();
    // A NaN at index 0 seeds both extremes and no comparison displaces it. The later NaN is
    // skipped by min and max but propagates through addition into sum and mean.
    const Array<T> first = make_array<T>({3}, {nan, 1, 2});
    EXPECT_TRUE(std::isnan(first.min()));
    EXPECT_TRUE(std::isnan(first.max()));
    const Array<T> later = make_array<T>({4}, {1, nan, T(0.5), 3});
    EXPECT_EQ(later.min(), T(0.5));
    EXPECT_EQ(later.max(), T(3));
    EXPECT_TRUE(std::isnan(later.sum()));
    EXPECT_TRUE(std::isnan(later.mean()));

    // 200 takes the serial path and threshold + 3 the chunked one.
    for (std::uint64_t n : {std::uint64_t(200), threshold + 3}) {
        SCOPED_TRACE(n);
        ValueSource<T> values(41);
        Array<T> a = values.array({n}, true);
        // A NaN every 17 elements from index 3, never at index 0, so the extremes must stay
        // non-NaN.
        for (std::uint64_t p = 3; p < n; p += 17) a.data()[p] = nan;
        // NaN at the start of the second chunk: the rest of that chunk still counts.
        const std::uint64_t second = (n + pool_threads() - 1) / pool_threads();
        if (second < n) a.data()[second] = nan;
        EXPECT_TRUE(bits_equal(a.min(), expected_extreme<true>(a)));
        EXPECT_TRUE(bits_equal(a.max(), expected_extreme<false>(a)));
        EXPECT_FALSE(std::isnan(a.min()));
        // A NaN at index 0 then makes both extremes NaN.
        a.data()[0] = nan;
        EXPECT_TRUE(std::isnan(a.min()));
        EXPECT_TRUE(std::isnan(a.max()));
    }
}

TYPED_TEST(ReduceFloat, FirstZeroWinsTheTie) {
    using T = TypeParam;
    const T pz = T(0), nz = T(-0.0);
    // -0 < +0 and +0 < -0 are both false, so the first zero wins: {+0,-0} gives +0 for both min
    // and max, and {-0,+0} gives -0.
    EXPECT_TRUE(bits_equal(make_array<T>({2}, {pz, nz}).min(), pz));
    EXPECT_TRUE(bits_equal(make_array<T>({2}, {nz, pz}).min(), nz));
    EXPECT_TRUE(bits_equal(make_array<T>({2}, {pz, nz}).max(), pz));
    EXPECT_TRUE(bits_equal(make_array<T>({2}, {nz, pz}).max(), nz));
    for (std::uint64_t n : {std::uint64_t(40), std::uint64_t(1000), threshold + 1}) {
        const std::vector<std::uint64_t> spots = {0,  1,  2,  3,     5,         8,
                                                  16, 17, 33, n / 2, n / 2 + 1, n - 1};
        for (std::uint64_t i : spots) {
            for (std::uint64_t j : spots) {
                if (i == j) continue;
                SCOPED_TRACE(::testing::PrintToString(n) + ": +0 at " +
                             ::testing::PrintToString(i) + ", -0 at " +
                             ::testing::PrintToString(j));
                // up holds 1..9 and down -1..-9, so the two zeros are the minimum of up and the
                // maximum of down. Which sign comes back depends on which zero is met first.
                Array<T> up(Shape{n}), down(Shape{n});
                for (std::uint64_t p = 0; p < n; ++p) {
                    up.data()[p] = T(1 + p % 9);
                    down.data()[p] = -T(1 + p % 9);
                }
                up.data()[i] = down.data()[i] = pz;
                up.data()[j] = down.data()[j] = nz;
                EXPECT_TRUE(bits_equal(up.min(), expected_extreme<true>(up)));
                EXPECT_TRUE(bits_equal(down.max(), expected_extreme<false>(down)));
                // Below the threshold the serial order holds, so the earlier zero must win. Above
                // it, results are only compared with the serial reference.
                if (n < threshold) {
                    EXPECT_TRUE(bits_equal(up.min(), i < j ? pz : nz));
                    EXPECT_TRUE(bits_equal(down.max(), i < j ? pz : nz));
                }
            }
        }
    }
}

// ------------------------------------------------------------------------------------------------
// Axis reductions
// ------------------------------------------------------------------------------------------------

template <class T>
class AxisTyped : public ::testing::Test {};
TYPED_TEST_SUITE(AxisTyped, AllTypes);

TYPED_TEST(AxisTyped, MatchPerElementWalk) {
    ValueSource<TypeParam> values(51);
    // Shapes include extent-1 axes and 1-D arrays, whose reductions have shape {1}; 130x130 gives
    // lines of 130 along either axis.
    for (const Shape& shape :
         {Shape{1}, Shape{5}, Shape{1, 1}, Shape{2, 3}, Shape{3, 1}, Shape{1, 4}, Shape{2, 3, 4},
          Shape{17, 5}, Shape{3, 1000}, Shape{1000, 3}, Shape{9, 8, 7}, Shape{2, 1, 3, 1, 2},
          Shape{130, 130}}) {
        SCOPED_TRACE(::testing::PrintToString(shape));
        expect_axis_reductions_match(values.array(shape, true));
    }
}

TYPED_TEST(AxisTyped, RandomShapes) {
    ValueSource<TypeParam> values(52);
    // Shapes come from the value source's own engine, so the sequence is fixed by seed 52: 1 to 4
    // axes, each of extent 1 to 9.
    std::mt19937& rng = values.engine();
    for (int round = 0; round < 60; ++round) {
        Shape shape(1 + rng() % 4);
        for (std::uint64_t& e : shape) e = 1 + rng() % 9;
        SCOPED_TRACE(::testing::PrintToString(shape));
        expect_axis_reductions_match(values.array(shape, true));
    }
}

TYPED_TEST(AxisTyped, AxisOutOfRange) {
    const Array<TypeParam> a = Array<TypeParam>::ones({2, 3});
    // Axes 2 and 3, just past a 2-D array, and the largest uint64 must all throw out_of_range with
    // "reduce axis OOB".
    for (std::uint64_t axis : {std::uint64_t(2), std::uint64_t(3), ~std::uint64_t(0)}) {
        SCOPED_TRACE(axis);
        expect_throw_message<std::out_of_range>(
            [&] { a.reduce_axis(axis, ferrowyn::Add{}, TypeParam(0)); }, "reduce axis OOB");
        expect_throw_message<std::out_of_range>([&] { a.minmax_axis(axis, true); },
                                                "reduce axis OOB");
        expect_throw_message<std::out_of_range>([&] { a.mean_axis(axis); }, "reduce axis OOB");
    }
}

TYPED_TEST(AxisTyped, ShapesOfResults) {
    const Array<TypeParam> a = Array<TypeParam>::ones({2, 3, 4});
    // The result drops the reduced axis: {2,3,4} along axis 1 gives {2,4}, and a 1-D array gives
    // {1} rather than an empty shape.
    EXPECT_EQ(a.reduce_axis(1, ferrowyn::Add{}, TypeParam(0)).shape, (Shape{2, 4}));
    EXPECT_EQ(a.minmax_axis(2, false).shape, (Shape{2, 3}));
    EXPECT_EQ(a.mean_axis(0).shape, (Shape{3, 4}));
    const Array<TypeParam> v = Array<TypeParam>::ones({5});
    EXPECT_EQ(v.reduce_axis(0, ferrowyn::Add{}, TypeParam(0)).shape, (Shape{1}));
    EXPECT_EQ(v.mean_axis(0).shape, (Shape{1}));
}

TYPED_TEST(AxisTyped, LengthZeroInput) {
    const Array<TypeParam> empty(std::uint64_t(0));
    // Reducing a zero-length axis returns init unchanged in shape {1}; extremes throw, and the
    // mean is 0/0.
    const Array<TypeParam> s = empty.reduce_axis(0, ferrowyn::Add{}, TypeParam(1));
    EXPECT_EQ(s.shape, (Shape{1}));
    EXPECT_EQ(s[0], TypeParam(1));
    expect_throw_message<std::logic_error>([&] { empty.minmax_axis(0, true); },
                                           "min of empty array");
    expect_throw_message<std::logic_error>([&] { empty.minmax_axis(0, false); },
                                           "max of empty array");
    EXPECT_TRUE(std::isnan(empty.mean_axis(0)[0]));
}

TEST(AxisReduce, Int32Examples) {
    // Row-major [[1,2,3],[4,5,6]]: axis 0 folds columns (1+4, 2+5, 3+6) and axis 1 folds rows
    // (1+2+3, 4+5+6).
    const Array<std::int32_t> a = make_array<std::int32_t>({2, 3}, {1, 2, 3, 4, 5, 6});
    // Copies elements through begin and end into a vector of the array's value_type, so double
    // means compare as vector<double>.
    const auto values = [](const auto& arr) {
        using T = typename std::decay_t<decltype(arr)>::value_type;
        return std::vector<T>(arr.begin(), arr.end());
    };
    EXPECT_EQ(values(a.reduce_axis(0, ferrowyn::Add{}, 0)), (std::vector<std::int32_t>{5, 7, 9}));
    EXPECT_EQ(values(a.reduce_axis(1, ferrowyn::Add{}, 0)), (std::vector<std::int32_t>{6, 15}));
    EXPECT_EQ(values(a.minmax_axis(0, false)), (std::vector<std::int32_t>{4, 5, 6}));
    EXPECT_EQ(values(a.minmax_axis(1, true)), (std::vector<std::int32_t>{1, 4}));
    EXPECT_EQ(values(a.mean_axis(1)), (std::vector<double>{2.0, 5.0}));

    const Array<std::int32_t> v = make_array<std::int32_t>({3}, {3, 1, 2});
    EXPECT_EQ(values(v.reduce_axis(0, ferrowyn::Add{}, 0)), (std::vector<std::int32_t>{6}));
    EXPECT_EQ(values(v.minmax_axis(0, true)), (std::vector<std::int32_t>{1}));
    EXPECT_EQ(values(v.minmax_axis(0, false)), (std::vector<std::int32_t>{3}));
    EXPECT_EQ(values(v.mean_axis(0)), (std::vector<double>{2.0}));

    // Column {2147483647, 1} sums to INT_MIN by wrapping, like the whole-array sum.
    const Array<std::int32_t> column = make_array<std::int32_t>({2, 1}, {2147483647, 1});
    EXPECT_EQ(column.reduce_axis(0, ferrowyn::Add{}, 0)[0],
              std::numeric_limits<std::int32_t>::min());
}

TEST(AxisReduce, BoolExamples) {
    const Array<bool> a = make_array<bool>({2, 2}, {true, false, false, false});
    // reduce_axis with Add keeps bool elements, so true+false is true and false+false is false.
    // sum_axis and mean_axis count in int64 and double instead.
    const Array<bool> sum = a.reduce_axis(1, ferrowyn::Add{}, false);
    EXPECT_TRUE(sum[0]);
    EXPECT_FALSE(sum[1]);
    const Array<bool> mn = a.minmax_axis(1, true), mx = a.minmax_axis(1, false);
    EXPECT_FALSE(mn[0]);
    EXPECT_FALSE(mn[1]);
    EXPECT_TRUE(mx[0]);
    EXPECT_FALSE(mx[1]);
    const Array<double> mean = a.mean_axis(1);
    EXPECT_EQ(mean[0], 0.5);
    EXPECT_EQ(mean[1], 0.0);
    // Regression: sums and means along an axis took the logical or of the line.
    const Array<bool> all = Array<bool>::ones({2, 2});
    const Array<std::int64_t> counts = all.sum_axis(0);
    EXPECT_EQ(std::vector<std::int64_t>(counts.begin(), counts.end()),
              (std::vector<std::int64_t>{2, 2}));
    const Array<double> means = all.mean_axis(1);
    EXPECT_EQ(std::vector<double>(means.begin(), means.end()), (std::vector<double>{1.0, 1.0}));
}

TEST(AxisReduce, BoolBytesWrittenFromOutsideReadAsTrue) {
    // The buffer export lets other code write any byte into a bool array.
    Array<bool> a(Shape{2, 2});
    // Read row-major as rows {2,1} and {0,255}; every nonzero byte acts as true.
    const unsigned char bytes[4] = {2, 1, 0, 255};
    std::memcpy(static_cast<void*>(a.data()), bytes, 4);
    // Row 0 has two nonzero bytes, so its minimum is true; row 1 contains a 0.
    const Array<bool> mn = a.minmax_axis(1, true);
    EXPECT_TRUE(mn[0]);
    EXPECT_FALSE(mn[1]);
    const Array<bool> sum = a.reduce_axis(0, ferrowyn::Add{}, false);
    EXPECT_TRUE(sum[0]);
    EXPECT_TRUE(sum[1]);
    // Column 1 holds bytes 1 and 255 and counts as 2, so each true byte contributes 1 whatever its
    // value; column 0 gives (1+0)/2 = 0.5.
    EXPECT_EQ(a.sum_axis(0)[1], 2);
    EXPECT_EQ(a.mean_axis(0)[0], 0.5);
    EXPECT_EQ(a.mean_axis(0)[1], 1.0);
}

template <class T>
class AxisFloat : public ::testing::Test {};
TYPED_TEST_SUITE(AxisFloat, FloatTypes);

TYPED_TEST(AxisFloat, NanAndSignedZeroLines) {
    using T = TypeParam;
    const T nan = std::numeric_limits<T>::quiet_NaN();
    // Mixed signs; then zeros as the extreme of most lines (min of the first set, max of the
    // second), which makes the sign of a zero result depend on which zero comes first.
    const std::vector<std::vector<T>> value_sets = {{nan, T(-0.0), T(0), T(1), T(-1)},
                                                    {nan, T(-0.0), T(0), T(1), T(2)},
                                                    {nan, T(-0.0), T(0), T(-1), T(-2)}};
    // A fixed seed, with elements drawn uniformly from the set, so lines mix NaN, zeros of both
    // signs and non-zero values.
    std::mt19937 rng(61);
    for (const std::vector<T>& set : value_sets) {
        for (const Shape& shape :
             {Shape{40, 7}, Shape{7, 40}, Shape{3, 50, 4}, Shape{20, 20}, Shape{5, 300}}) {
            SCOPED_TRACE(::testing::PrintToString(shape));
            Array<T> a(shape);
            for (std::uint64_t p = 0; p < a.size; ++p) a.data()[p] = set[rng() % set.size()];
            expect_axis_reductions_match(a);
        }
    }
    // [[NaN,1],[2,3]]: column 0 and row 0 both start with NaN, so their min and max are NaN;
    // column 1 has maximum 3.
    const Array<T> lead = make_array<T>({2, 2}, {std::numeric_limits<T>::quiet_NaN(), 1, 2, 3});
    EXPECT_TRUE(std::isnan(lead.minmax_axis(0, true)[0]));
    EXPECT_TRUE(std::isnan(lead.minmax_axis(1, false)[0]));
    EXPECT_EQ(lead.minmax_axis(0, false)[1], T(3));
}

TEST(AxisReduce, LargeFloatSumsKeepEachLineStrictlyOrdered) {
    ValueSource<float> values(71);
    // Lines up to 20000 long and up to 90300 elements. Float sums along each line must match a
    // strictly sequential fold bit for bit, so additions within a line may not be regrouped.
    for (const Shape& shape : {Shape{300, 301}, Shape{1, 20000}, Shape{20000, 2}}) {
        SCOPED_TRACE(::testing::PrintToString(shape));
        const Array<float> a = values.array(shape, true);
        for (std::uint64_t axis = 0; axis < 2; ++axis) {
            Shape out;
            expect_same_values(a.reduce_axis(axis, ferrowyn::Add{}, 0.0f), out,
                               naive_sum_axis(a, axis, out));
        }
    }
}

// ------------------------------------------------------------------------------------------------
// Reductions over a set of axes
// ------------------------------------------------------------------------------------------------

namespace {

/// The elements folded into each result element of a reduction over `mask`, by unravelling
/// every row-major index: lines in row-major order of the kept axes, elements in that of the
/// reduced axes.
template <class T>
std::vector<std::vector<T>> naive_lines(const Array<T>& a, const std::vector<bool>& mask) {
    // One result element per combination of indices on the axes not in mask.
    std::uint64_t kept = 1;
    for (std::uint64_t k = 0; k < a.ndim; ++k)
        if (!mask[k]) kept *= a.shape[k];
    std::vector<std::vector<T>> lines(kept);
    std::vector<std::uint64_t> index(a.ndim);
    const auto x = ferrowyn::detail::row_major(a);
    // p runs over positions of the row-major array from detail::row_major, so each line collects
    // its elements in row-major order of the reduced axes.
    for (std::uint64_t p = 0; p < a.size; ++p) {
        ferrowyn::detail::unravel_index(p, a.shape, index.data());
        std::uint64_t line = 0;
        for (std::uint64_t k = 0; k < a.ndim; ++k)
            if (!mask[k]) line = line * a.shape[k] + index[k];
        lines[line].push_back(x->data()[p]);
    }
    return lines;
}

/// Checks every reduction of `a` over `mask` against a sequential fold of each result element's
/// elements, bit for bit.
template <class T>
void expect_axis_set_reductions_match(const Array<T>& a, const std::vector<bool>& mask) {
    using S = ferrowyn::sum_element_t<T>;
    const auto lines = naive_lines(a, mask);
    const Array<S> sums = ferrowyn::sum_axes(a, mask);
    const Array<S> prods = ferrowyn::prod_axes(a, mask);
    const Array<T> mins = ferrowyn::extreme_axes<true>(a, mask);
    const Array<T> maxs = ferrowyn::extreme_axes<false>(a, mask);
    const Array<std::int64_t> argmaxs = ferrowyn::arg_extreme_axes<false>(a, mask);
    const Array<bool> anys = ferrowyn::truth_axes<true>(a, mask);
    const Array<double> means = ferrowyn::mean_axes(a, mask);
    const Array<double> vars = ferrowyn::var_axes(a, mask, 1);
    // Not commutative, with an initial value used once per result element.
    const auto custom = [](T acc, T x) {
        if constexpr (std::is_same_v<T, bool>)
            return !acc || x;
        else
            return ferrowyn::Subtract{}(acc, x);
    };
    const Array<T> folds = ferrowyn::fold_axes(a, mask, custom, T(3));
    ASSERT_EQ(sums.size, lines.size());
    for (std::uint64_t j = 0; j < lines.size(); ++j) {
        const std::vector<T>& line = lines[j];
        // Sums and products start from S's identities; lo and hi are seeded by the line's first
        // element, hence the k > 0 guards below.
        S sum = S(0), prod = S(1);
        T lo = line[0], hi = line[0], fold = T(3);
        std::int64_t at = 0;
        bool any = false;
        for (std::uint64_t k = 0; k < line.size(); ++k) {
            sum = plus(sum, static_cast<S>(line[k]));
            // Integer products multiply in uint64, so they wrap instead of overflowing a signed
            // type.
            if constexpr (std::is_integral_v<S> && !std::is_same_v<S, bool>)
                prod = static_cast<S>(static_cast<std::uint64_t>(prod) *
                                      static_cast<std::uint64_t>(line[k]));
            else
                prod = prod * static_cast<S>(line[k]);
            if (k > 0 && line[k] < lo) lo = line[k];
            // The strict comparison keeps the index of the first maximum when values repeat.
            if (k > 0 && hi < line[k]) {
                hi = line[k];
                at = static_cast<std::int64_t>(k);
            }
            any = any || line[k] != T(0);
            fold = custom(fold, line[k]);
        }
        ASSERT_TRUE(bits_equal(sums.data()[j], sum)) << "at " << j;
        ASSERT_TRUE(bits_equal(prods.data()[j], prod)) << "at " << j;
        ASSERT_TRUE(bits_equal(mins.data()[j], lo)) << "at " << j;
        ASSERT_TRUE(bits_equal(maxs.data()[j], hi)) << "at " << j;
        ASSERT_EQ(argmaxs.data()[j], at);
        ASSERT_EQ(anys.data()[j], any);
        ASSERT_TRUE(bits_equal(folds.data()[j], fold)) << "at " << j;
        // The mean is the S sum converted to double and divided by the line length.
        const double mean = static_cast<double>(sum) / static_cast<double>(line.size());
        ASSERT_TRUE(bits_equal(means.data()[j], mean)) << "at " << j;
        double squares = 0.0;
        // Variance with ddof 1: squared deviations from the mean, summed in order and divided by
        // the count minus one.
        for (const T& x : line) squares = squares + (double(x) - mean) * (double(x) - mean);
        ASSERT_TRUE(bits_equal(vars.data()[j], squares / double(line.size() - 1))) << "at " << j;
    }
}

// shape plus one flag per axis, true meaning that axis is reduced.
struct AxisSetCase {
    Shape shape;
    std::vector<bool> mask;
};

}  // namespace

TYPED_TEST(AxisTyped, AxisSetsMatchNaiveLines) {
    ValueSource<TypeParam> values(7);
    // Masks reduce leading, trailing, middle, all and no axes. With no axes reduced, each result
    // element comes from exactly one input element.
    for (const AxisSetCase& c :
         {AxisSetCase{{2, 3, 4}, {true, false, true}}, AxisSetCase{{2, 3, 4}, {false, true, true}},
          AxisSetCase{{2, 3, 4}, {true, true, false}}, AxisSetCase{{3, 1, 2}, {true, false, true}},
          AxisSetCase{{2, 3}, {true, true}}, AxisSetCase{{2, 3}, {false, false}},
          AxisSetCase{{4, 2, 3, 2}, {false, true, false, true}}}) {
        SCOPED_TRACE(::testing::PrintToString(c.shape) + " " + ::testing::PrintToString(c.mask));
        expect_axis_set_reductions_match(values.array(c.shape, true), c.mask);
    }
}

// Sizes from the pool threshold up, neighbouring reduced axes and not, extent-1 axes, both
// layouts, on pools of several sizes: every result element still folds its elements in order.
TYPED_TEST(AxisTyped, LargeAxisSetsFoldInRowMajorOrderOnAnyPool) {
    ValueSource<TypeParam> values(8);
    // The pool size is saved and restored after the loops, because expected_sum and pool_threads
    // read it. A failed ASSERT inside the helper returns only from the helper, so the restore
    // still runs.
    const std::uint64_t workers = ferrowyn::num_threads();
    for (std::uint64_t n : Sizes{1, 2, 3}) {
        ferrowyn::set_num_threads(n);
        // Shapes such as 60x50x40 = 120000 reach the threshold; both layouts are tried, so results
        // must not depend on storage order.
        for (const AxisSetCase& c :
             {AxisSetCase{{60, 50, 40}, {true, true, false}},
              AxisSetCase{{60, 50, 40}, {true, false, true}},
              AxisSetCase{{60, 50, 40}, {false, true, true}},
              AxisSetCase{{60, 50, 40}, {false, true, false}},
              AxisSetCase{{60, 50, 40}, {true, false, false}},
              AxisSetCase{{7, 1, 9000, 1, 3}, {true, true, false, false, true}},
              AxisSetCase{{3, 20, 2, 900}, {false, true, false, true}},
              AxisSetCase{{20, 6000}, {true, false}}, AxisSetCase{{1, 120001}, {false, true}},
              AxisSetCase{{120001, 1}, {true, false}}}) {
            for (ferrowyn::Layout layout :
                 {ferrowyn::Layout::RowMajor, ferrowyn::Layout::ColMajor}) {
                SCOPED_TRACE(::testing::PrintToString(n) + " workers, " +
                             ::testing::PrintToString(c.shape) + " " +
                             ::testing::PrintToString(c.mask));
                expect_axis_set_reductions_match(values.array(c.shape, true, layout), c.mask);
            }
        }
    }
    ferrowyn::set_num_threads(workers);
}

TYPED_TEST(AxisTyped, EmptyAxisSets) {
    using T = TypeParam;
    const Array<T> empty(std::uint64_t(0));
    // One mask entry, reducing the only axis of the empty 1-D array.
    const std::vector<bool> all{true};
    // The identities: sum 0, product 1, any false, all true. Mean and variance are NaN, and
    // extremes and arg-extremes throw.
    EXPECT_EQ(ferrowyn::sum_axes(empty, all).data()[0], ferrowyn::sum_element_t<T>(0));
    EXPECT_EQ(ferrowyn::prod_axes(empty, all).data()[0], ferrowyn::sum_element_t<T>(1));
    EXPECT_FALSE(ferrowyn::truth_axes<true>(empty, all).data()[0]);
    EXPECT_TRUE(ferrowyn::truth_axes<false>(empty, all).data()[0]);
    EXPECT_TRUE(std::isnan(ferrowyn::mean_axes(empty, all).data()[0]));
    EXPECT_TRUE(std::isnan(ferrowyn::var_axes(empty, all, 0).data()[0]));
    expect_throw_message<std::logic_error>([&] { ferrowyn::extreme_axes<false>(empty, all); },
                                           "max of empty array");
    expect_throw_message<std::logic_error>([&] { ferrowyn::arg_extreme_axes<true>(empty, all); },
                                           "argmin of empty array");
    // A two-entry mask for a 1-D array must be rejected.
    expect_throw_message<std::invalid_argument>(
        [&] {
            ferrowyn::sum_axes(empty, {true, false});
        },
        "reduce axes mismatch");
    EXPECT_EQ(ferrowyn::cumulate<ferrowyn::Add>(empty, 0).size, 0u);
}

TYPED_TEST(AxisTyped, CumulateFoldsInOrderAlongTheAxis) {
    using T = TypeParam;
    using S = ferrowyn::sum_element_t<T>;
    ValueSource<T> values(3);
    Array<T> a(Shape{3, 4, 2});
    for (T& x : a) x = values.next();
    for (std::uint64_t axis = 0; axis < 3; ++axis) {
        SCOPED_TRACE(axis);
        const Array<S> c = ferrowyn::cumulate<ferrowyn::Add>(a, axis);
        ASSERT_EQ(c.shape, a.shape);
        // stride is the product of the extents after axis, so one step back along the axis
        // subtracts stride. For shape {3,4,2} and axis 1 the stride is 2, and p = 5 is (0,2,1),
        // whose running sum covers p = 1, 3 and 5.
        std::uint64_t stride = 1;
        for (std::uint64_t k = axis + 1; k < 3; ++k) stride *= a.shape[k];
        std::uint64_t index[3];
        for (std::uint64_t p = 0; p < a.size; ++p) {
            ferrowyn::detail::unravel_index(p, a.shape, index);
            // The expected value sums in S every element of the same line at positions 0 through
            // index[axis] along the axis.
            S expected = S(0);
            for (std::uint64_t k = 0; k <= index[axis]; ++k)
                expected = plus(expected, static_cast<S>(a.data()[p - (index[axis] - k) * stride]));
            EXPECT_TRUE(bits_equal(c.data()[p], expected));
        }
    }
}
