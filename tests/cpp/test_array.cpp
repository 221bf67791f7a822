/*
 * Tests Array's construction, strides, zero and oversized shapes, borrowed storage, bounds checks,
 * astype conversions, reshape and transpose, then the process-wide cache of freed large blocks
 * that AlignedBuffer draws from. The LargeBlocks fixture empties the cache and sets an eight-block
 * limit before each test, then restores the earlier limit afterwards, so cached blocks never pass
 * from one test to another. free_dirty_block leaves a freed block full of 0xFF bytes in the cache
 * and returns its address. Later allocations are compared with that address to prove reuse, and
 * their contents are checked for zeroing. Limits change through set_block_cache_limit, which
 * returns the previous limit and trims at once.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <ferrowyn/array.hpp>

#include "test_util.hpp"

using ferrowyn::Array;
using ferrowyn::Layout;
using ferrowyn::Shape;

template <class T>
class ArrayTyped : public ::testing::Test {};
TYPED_TEST_SUITE(ArrayTyped, AllTypes);

// Row-major strides are products of the later extents: for {2, 3} they are {3, 1}. Every element
// reads as the value-initialised T, and storage starts on a 64-byte boundary.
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

// The size is the product of the extents, so any zero extent gives 0, yet strides still follow the
// extents: {2, 0, 5} gives {0 * 5, 5, 1} = {0, 5, 1}. The empty shape is a scalar of one element
// with no strides.
TYPED_TEST(ArrayTyped, ZeroExtentsAndTheEmptyShape) {
    struct Case {
        Shape shape;
        std::uint64_t size;
        Shape strides;
    };
    // With huge = 2^20 the shape {2^20, 0, 2^17} has strides {0, 2^17, 1}: large extents are
    // accepted while their product stays representable.
    const std::uint64_t huge = std::uint64_t(1) << 20;
    for (const Case& c : {Case{{0}, 0, {1}}, Case{{3, 0}, 0, {0, 1}}, Case{{0, 4}, 0, {4, 1}},
                          Case{{2, 0, 5}, 0, {0, 5, 1}}, Case{{huge, 0, huge / 8}, 0, {0, huge / 8, 1}},
                          Case{{}, 1, {}}}) {
        SCOPED_TRACE(::testing::PrintToString(c.shape));
        // The zero-filling, ones and with_shape constructors must agree on every field.
        for (const Array<TypeParam>& a : {Array<TypeParam>(c.shape), Array<TypeParam>::ones(c.shape),
                                          Array<TypeParam>::with_shape(c.shape)}) {
            EXPECT_EQ(a.shape, c.shape);
            EXPECT_EQ(a.ndim, c.shape.size());
            EXPECT_EQ(a.size, c.size);
            EXPECT_EQ(a.strides, c.strides);
            EXPECT_TRUE(a.is_dense(Layout::RowMajor));
        }
    }
    // A scalar still owns one element, which reads as zero or one.
    EXPECT_EQ(Array<TypeParam>(Shape{}).data()[0], TypeParam{});
    EXPECT_EQ(Array<TypeParam>::ones(Shape{}).data()[0], TypeParam(1));
}

// Empty arrays pass through astype, transpose and reshape. Reshaping to {0, 4, 2} still gives
// strides {4 * 2, 2, 1}, and index 0 is out of bounds because size is 0.
TYPED_TEST(ArrayTyped, ZeroExtentsCopyConvertReshapeAndTranspose) {
    const Array<TypeParam> a(Shape{3, 0});
    const Array<double> converted = a.template astype<double>();
    EXPECT_EQ(converted.shape, (Shape{3, 0}));
    const Array<TypeParam> t = a.transpose();
    EXPECT_EQ(t.shape, (Shape{0, 3}));
    EXPECT_EQ(t.size, 0u);
    Array<TypeParam> r = a;
    r.reshape(Shape{0, 4, 2});
    EXPECT_EQ(r.shape, (Shape{0, 4, 2}));
    EXPECT_EQ(r.strides, (Shape{8, 2, 1}));
    expect_throw_message<std::out_of_range>([&] { r[0]; }, "Array index out of bounds");
}

// With huge = 2^32, {huge, huge} needs 2^64 elements, one past the largest uint64, and {0, 2^34,
// 2^32} needs 2^66. Each must raise length_error instead of attempting the allocation.
TYPED_TEST(ArrayTyped, RefusesUnrepresentableShapesBeforeAllocating) {
    const std::uint64_t huge = std::uint64_t(1) << 32;
    // A zero extent does not excuse the others: their product must still be representable.
    for (const Shape& s : {Shape{huge, huge}, Shape{huge, huge, 2}, Shape{huge * 4, huge},
                           Shape{huge, 0, huge}, Shape{0, huge * 4, huge}}) {
        SCOPED_TRACE(::testing::PrintToString(s));
        expect_throw_message<std::length_error>([&] { Array<TypeParam> a(s); },
                                                "Array: shape too large");
    }
}

// ones sets every element to one and fill overwrites all of them; both are checked through the
// range-for iterators.
TYPED_TEST(ArrayTyped, OnesAndFill) {
    auto a = Array<TypeParam>::ones(Shape{3});
    for (TypeParam x : a) EXPECT_EQ(x, TypeParam(1));
    a.fill(TypeParam(0));
    for (TypeParam x : a) EXPECT_EQ(x, TypeParam(0));
}

// Writing b[1] must leave a[1] at zero, and the copy keeps column-major layout, its strides and
// its dtype.
TYPED_TEST(ArrayTyped, CopyIsDeepAndKeepsLayout) {
    Array<TypeParam> a(Shape{2, 2}, Layout::ColMajor);
    Array<TypeParam> b = a;
    b[1] = TypeParam(1);
    EXPECT_EQ(a[1], TypeParam{});
    EXPECT_EQ(b.layout, Layout::ColMajor);
    EXPECT_EQ(b.strides, a.strides);
    EXPECT_EQ(b.dtype, a.dtype);
}

/// Counts the releases of borrowed storage through its context.
void count_release(void* context) noexcept { ++*static_cast<int*>(context); }

// over wraps six caller-owned elements without copying, so writes through a land in memory. A copy
// allocates its own storage and a move hands the borrowed storage on, so neither calls the release
// function. Only the destruction of moved at the end of the block calls it, and just once.
TYPED_TEST(ArrayTyped, BorrowedStorageIsUsedInPlaceAndReleasedOnce) {
    std::array<TypeParam, 6> memory{};
    memory.fill(TypeParam(1));
    int releases = 0;
    {
        auto a = Array<TypeParam>::over(Shape{2, 3},
                                        ferrowyn::detail::AlignedBuffer<TypeParam>::borrowed(
                                            memory.data(), 6, count_release, &releases));
        EXPECT_EQ(a.data(), memory.data());
        EXPECT_EQ(a.strides, (Shape{3, 1}));
        a[4] = TypeParam(0);
        EXPECT_EQ(memory[4], TypeParam(0));
        Array<TypeParam> copy = a;  // deep: storage of its own
        EXPECT_NE(copy.data(), memory.data());
        Array<TypeParam> moved = std::move(a);
        EXPECT_EQ(moved.data(), memory.data());
        EXPECT_EQ(releases, 0);
    }
    EXPECT_EQ(releases, 1);
}

// over must refuse storage whose length differs from the shape's size: {2, 2} needs 4, {} needs 1
// and {6, 0} needs 0, against the 6 provided.
TYPED_TEST(ArrayTyped, OverRefusesStorageOfAnotherSize) {
    std::array<TypeParam, 6> memory{};
    int releases = 0;
    struct Case {
        Shape shape;
        const char* message;
    };
    for (const Case& c : {Case{{2, 2}, "Array: storage does not match shape"},
                          Case{{}, "Array: storage does not match shape"},
                          Case{{6, 0}, "Array: storage does not match shape"}}) {
        SCOPED_TRACE(::testing::PrintToString(c.shape));
        expect_throw_message<std::invalid_argument>(
            [&] {
                Array<TypeParam>::over(c.shape,
                                       ferrowyn::detail::AlignedBuffer<TypeParam>::borrowed(
                                           memory.data(), 6, count_release, &releases));
            },
            c.message);
    }
    EXPECT_EQ(releases, 3);  // a refused storage is still given back
    // A one-element owned buffer matches the empty shape and gives a 0-D scalar.
    auto scalar = Array<TypeParam>::over(Shape{}, ferrowyn::detail::AlignedBuffer<TypeParam>(1));
    EXPECT_EQ(scalar.ndim, 0u);
    EXPECT_EQ(scalar.size, 1u);
}

// A zero length builds shape {0} without allocating, so data() is null. The largest uint64 length
// is refused with length_error.
TEST(Array, LengthConstructorAllowsZero) {
    Array<double> a(std::uint64_t{0});
    EXPECT_EQ(a.shape, (Shape{0}));
    EXPECT_EQ(a.size, 0u);
    EXPECT_EQ(a.strides, (Shape{1}));
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_THROW((Array<double>(std::numeric_limits<std::uint64_t>::max())), std::length_error);
}

// Column-major strides are products of the earlier extents: for {2, 3, 4} they are 1, 2 and 2 * 3
// = 6.
TEST(Array, StridesFollowLayout) {
    EXPECT_EQ(Array<float>(Shape{2, 3, 4}).strides, (Shape{12, 4, 1}));
    EXPECT_EQ(Array<float>(Shape{2, 3, 4}, Layout::ColMajor).strides, (Shape{1, 2, 6}));
}

// In a row-major {2, 3} array, at(1, 2) is flat index 1 * 3 + 2 = 5. operator[] accepts 0 to size
// - 1, at checks each index against its own extent, and at on anything but a matrix throws
// logic_error.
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

// Float-to-integer conversion truncates toward zero. NaN, both infinities and values outside the
// target's range all become the most negative value, not the nearest bound. 3e10 fits int64 but
// not int32, and 2^63 is one past the int64 maximum.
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

// Narrowing keeps the low 32 bits: 4294967297 = 2^32 + 1 becomes 1, and -1 stays -1.
TEST(Array, AstypeIntegerAndBoolRules) {
    Array<std::int64_t> wide(Shape{2});
    wide[0] = 4294967297;
    wide[1] = -1;
    auto narrow = wide.astype<std::int32_t>();
    EXPECT_EQ(narrow[0], 1);
    EXPECT_EQ(narrow[1], -1);

    // To bool, only zero is false: -0.0 is false, while 0.5, -1.0 and NaN are true.
    Array<double> d(Shape{5});
    const std::vector<double> xs{0.0, -0.0, 0.5, -1.0, std::nan("")};
    std::copy(xs.begin(), xs.end(), d.begin());
    auto b = d.astype<bool>();
    EXPECT_EQ(std::vector<bool>(b.begin(), b.end()),
              (std::vector<bool>{false, false, true, true, true}));

    auto f = b.astype<float>();
    EXPECT_EQ(std::vector<float>(f.begin(), f.end()), (std::vector<float>{0, 0, 1, 1, 1}));
    // astype to the same type still returns an independent copy.
    auto same = b.astype<bool>();
    same[0] = true;
    EXPECT_FALSE(b[0]);
}

// A bool byte of 2 written from outside converts as true, giving 1, both directly and through
// another bool copy.
TEST(Array, AstypeReadsAnyNonZeroBoolByteAsTrue) {
    Array<bool> b(Shape{1});
    const unsigned char foreign = 2;  // what a buffer consumer may write
    std::memcpy(b.data(), &foreign, 1);
    EXPECT_EQ(b.astype<std::int32_t>()[0], 1);
    EXPECT_EQ(b.astype<bool>().astype<std::int64_t>()[0], 1);
}

// reshape keeps the elements in storage order, so 1..6 fill any new shape in that order. Growing
// to 8 pads with zeros, shrinking to 4 keeps the first four, and the empty shape keeps only the
// first.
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

// transpose returns a new row-major copy: the {2, 3} array 1..6 becomes {3, 2} holding its
// columns, 1, 4, 2, 5, 3, 6, whether the source is row-major or column-major.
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
    // Vectors and 3-D arrays are refused with logic_error.
    for (const Shape& s : {Shape{3}, Shape{1, 2, 3}})
        expect_throw_message<std::logic_error>([&] { Array<double>(s).transpose(); },
                                               "transpose requires 2-D");
}

// Uneven sizes, 37 by 70, are checked element by element: t(j, i) must equal a(i, j).
TEST(Array, LargeTransposeMatchesNaiveLoop) {
    Array<std::int64_t> a(Shape{37, 70});
    for (std::uint64_t p = 0; p < a.size; ++p) a[p] = static_cast<std::int64_t>(p);
    auto t = a.transpose();
    for (std::uint64_t i = 0; i < 37; ++i)
        for (std::uint64_t j = 0; j < 70; ++j) ASSERT_EQ(t.at(j, i), a.at(i, j));
}

// ------------------------------------------------------------------------------------------------
// Cache of freed mapped blocks
// ------------------------------------------------------------------------------------------------

namespace {

using ferrowyn::detail::AlignedBuffer;

constexpr std::size_t kib = std::size_t(1) << 10;
constexpr std::size_t mib = std::size_t(1) << 20;
constexpr std::size_t mapped = ferrowyn::detail::mapped_block_threshold;  // smallest cached length
constexpr std::size_t block = ferrowyn::detail::large_block_threshold;  // smallest huge-page length

// Number of doubles in a length of bytes: 4096 bytes is 512.
constexpr std::uint64_t doubles(std::size_t bytes) { return bytes / sizeof(double); }

/// Each test starts with an empty cache of eight blocks and leaves the process's limit as it was.
class LargeBlocks : public ::testing::Test {
protected:
    // Setting the limit to 0 empties the cache and returns the limit in force, which is saved for
    // TearDown before the test's eight-block limit is set.
    void SetUp() override {
        m_previous = ferrowyn::set_block_cache_limit(0);
        ferrowyn::set_block_cache_limit(8 * block);
    }
    // Emptying first drops every block the test left behind, then the earlier limit comes back.
    void TearDown() override {
        ferrowyn::set_block_cache_limit(0);
        ferrowyn::set_block_cache_limit(m_previous);
    }

private:
    std::uint64_t m_previous = 0;
};

template <class T>
class LargeBlocksTyped : public LargeBlocks {};
TYPED_TEST_SUITE(LargeBlocksTyped, AllTypes);

/// Whether every byte of the `count` elements at `p` is zero.
template <class T>
bool all_zero_bytes(const T* p, std::uint64_t count) {
    // Compares raw bytes, so a negative zero, whose sign bit is set, counts as dirty.
    const auto* bytes = reinterpret_cast<const unsigned char*>(p);
    for (std::uint64_t i = 0; i < count * sizeof(T); ++i)
        if (bytes[i] != 0) return false;
    return true;
}

/// Address of a freed block of `bytes` bytes whose every byte was 0xFF; it stays in the cache.
const void* free_dirty_block(std::size_t bytes) {
    // When dirty is destroyed at the return, its block goes to the cache if it is large enough.
    // The returned address is only compared, never read.
    AlignedBuffer<unsigned char> dirty(bytes);
    std::memset(dirty.data(), 0xFF, bytes);
    return dirty.data();
}

}  // namespace

// Five one-block buffers are live at once, so nothing is cached. When all five are freed, only
// three fit a three-block limit. Lowering the limit to one block returns the old limit and trims
// the cache to one block at once.
TEST_F(LargeBlocks, LimitIsNeverExceeded) {
    ferrowyn::set_block_cache_limit(3 * block);
    {
        std::vector<AlignedBuffer<double>> live;
        for (int i = 0; i < 5; ++i) live.emplace_back(doubles(block));
        EXPECT_EQ(ferrowyn::block_cache_bytes(), 0u);
    }
    EXPECT_EQ(ferrowyn::block_cache_bytes(), 3 * block);

    EXPECT_EQ(ferrowyn::set_block_cache_limit(block), 3 * block);  // trims at once
    EXPECT_EQ(ferrowyn::block_cache_limit(), block);
    EXPECT_EQ(ferrowyn::block_cache_bytes(), block);

    // A two-block temporary is freed at once; on its own it exceeds the one-block limit, so the
    // cache is unchanged.
    AlignedBuffer<double>(doubles(2 * block));  // larger than the whole limit: not kept
    EXPECT_EQ(ferrowyn::block_cache_bytes(), block);
}

// Each case resets the cache, frees one dirty block, then asks for another length; the cached size
// may exceed the freed length by its rounding. A block serves a request that fits when little is
// wasted: 16 MiB serves 14 MiB (1/8 unused) but not 12 MiB (1/4 unused), and it never serves a
// larger request. Lengths below the mapped threshold come from the heap, never from the cache.
TEST_F(LargeBlocks, FreedBlockServesRequestsThatFitWithLittleWaste) {
    struct Case {
        std::size_t freed, requested;
        bool reused;
    };
    for (const Case& c : {Case{4 * mib, 4 * mib, true}, Case{6 * mib, 6 * mib - 64, true},
                          Case{5 * mib, 6 * mib, true},        // both round to three huge pages
                          Case{4 * mib, 4 * mib - 64, true},   // rounds to the same pages
                          Case{mapped, mapped, true}, Case{mib, mib - 4 * kib + 1, true},
                          Case{256 * kib, 240 * kib, true},    // 1/16 of the block unused
                          Case{mapped, mapped - 64, false},    // below the threshold: heap
                          Case{16 * mib, 14 * mib, true},      // 1/8 of the block unused
                          Case{16 * mib, 12 * mib, false},     // 1/4 unused: kept for its size
                          Case{4 * mib, 8 * mib, false}, Case{4 * mib, 1 * mib, false}}) {
        SCOPED_TRACE(std::to_string(c.freed) + " freed, " + std::to_string(c.requested) +
                     " requested");
        ferrowyn::set_block_cache_limit(0);
        ferrowyn::set_block_cache_limit(8 * block);
        const void* freed = free_dirty_block(c.freed);
        const std::uint64_t cached = ferrowyn::block_cache_bytes();
        EXPECT_GE(cached, c.freed);

        AlignedBuffer<unsigned char> next(c.requested);
        EXPECT_EQ(next.data() == freed, c.reused);
        // A reuse takes the only block out and leaves the cache empty; otherwise the cache is
        // unchanged.
        EXPECT_EQ(ferrowyn::block_cache_bytes(), c.reused ? 0u : cached);
    }
}

// With room for two blocks, freeing a, b and c evicts a as the oldest. Later requests take the
// newest equal block first, c before b.
TEST_F(LargeBlocks, NewestEqualBlockGoesFirstAndOldestIsEvictedFirst) {
    ferrowyn::set_block_cache_limit(2 * block);
    const void* addresses[3];
    {
        AlignedBuffer<double> a(doubles(block)), b(doubles(block)), c(doubles(block));
        addresses[0] = a.data(), addresses[1] = b.data(), addresses[2] = c.data();
        a = AlignedBuffer<double>();  // freed in the order a, b, c: a is evicted by c
        b = AlignedBuffer<double>();
    }
    EXPECT_EQ(ferrowyn::block_cache_bytes(), 2 * block);
    AlignedBuffer<double> first(doubles(block)), second(doubles(block));
    EXPECT_EQ(first.data(), addresses[2]);
    EXPECT_EQ(second.data(), addresses[1]);
    EXPECT_EQ(ferrowyn::block_cache_bytes(), 0u);
}

// Every buffer is aligned to storage_alignment. Lengths from the mapped threshold up are aligned
// to a page, and lengths from the huge-page threshold up to a huge page. The memset proves the
// whole length is writable.
TEST_F(LargeBlocks, BlocksAreAlignedAndLargeOnesToHugePages) {
    for (std::size_t bytes : {std::size_t(1), std::size_t(64), std::size_t(65), mapped - 1, mapped,
                              3 * mib, block, 5 * mib + 8, 40 * mib}) {
        SCOPED_TRACE(bytes);
        AlignedBuffer<unsigned char> b(bytes);
        const auto address = reinterpret_cast<std::uintptr_t>(b.data());
        EXPECT_EQ(address % ferrowyn::detail::storage_alignment, 0u);
        if (bytes >= mapped) {
            EXPECT_EQ(address % ferrowyn::detail::page_size, 0u);
        }
        if (bytes >= block) {
            EXPECT_EQ(address % ferrowyn::detail::huge_page_size, 0u);
        }
        std::memset(b.data(), 1, bytes);  // the whole length is writable
    }
    // Lengths above PTRDIFF_MAX, up to the largest size_t, must raise bad_alloc.
    for (std::size_t bytes :
         {std::size_t(PTRDIFF_MAX) + 1, std::numeric_limits<std::size_t>::max()}) {
        SCOPED_TRACE(bytes);
        EXPECT_THROW(ferrowyn::detail::allocate_block(bytes), std::bad_alloc);
    }
}

// For both the mapped and huge-page thresholds, a dirty block freed just before is reused and must
// read as zero wherever zeros are promised: after Array's shape and length constructors. An
// AlignedBuffer is checked only after zero(). A reshape that grows from 3 to n elements moves into
// the reused block, keeping the three ones and zeroing the padding.
TYPED_TEST(LargeBlocksTyped, ReusedBlocksAreZeroedWhereZerosArePromised) {
    using T = TypeParam;
    for (std::size_t bytes : {mapped, block}) {  // pages of their own, huge pages
        SCOPED_TRACE(bytes);
        const std::uint64_t n = bytes / sizeof(T);
        {
            const void* freed = free_dirty_block(bytes);
            Array<T> a(Shape{n / 4, 4});
            EXPECT_EQ(static_cast<const void*>(a.data()), freed);
            EXPECT_TRUE(all_zero_bytes(a.data(), a.size)) << "shape constructor";
        }
        {
            const void* freed = free_dirty_block(bytes);
            Array<T> a(n);
            EXPECT_EQ(static_cast<const void*>(a.data()), freed);
            EXPECT_TRUE(all_zero_bytes(a.data(), a.size)) << "length constructor";
        }
        {
            const void* freed = free_dirty_block(bytes);
            AlignedBuffer<T> b(n);
            EXPECT_EQ(static_cast<const void*>(b.data()), freed);
            b.zero();
            EXPECT_TRUE(all_zero_bytes(b.data(), n)) << "AlignedBuffer::zero";
        }
        {
            Array<T> a(Shape{3});
            a.fill(T(1));
            const void* freed = free_dirty_block(bytes);
            a.reshape(Shape{n});
            EXPECT_EQ(static_cast<const void*>(a.data()), freed);
            for (std::uint64_t p = 0; p < 3; ++p) EXPECT_EQ(a.data()[p], T(1));
            EXPECT_TRUE(all_zero_bytes(a.data() + 3, n - 3)) << "reshape padding";
        }
    }
}

// With the cache off, blocks come fresh from the system and must read as zero. zero() must clear
// writes at both ends, and a copy of the buffer must clear too.
TEST_F(LargeBlocks, FreshBlocksReadAsZeroAndZeroClearsWhatWasWritten) {
    ferrowyn::set_block_cache_limit(0);
    Array<double> fresh(Shape{doubles(block)});
    EXPECT_TRUE(all_zero_bytes(fresh.data(), fresh.size));

    AlignedBuffer<double> b(doubles(block));
    b.zero();
    b.data()[0] = 1.0;
    b.data()[doubles(block) - 1] = 2.0;
    b.zero();
    EXPECT_TRUE(all_zero_bytes(b.data(), doubles(block)));

    AlignedBuffer<double> copy(b);
    copy.data()[7] = 3.0;
    copy.zero();
    EXPECT_TRUE(all_zero_bytes(copy.data(), doubles(block)));
}

// Blocks of one and two blocks' length make three cached. Setting 0 returns the eight-block limit
// and empties the cache, and a later free is not kept. A new array must still read as zero.
TEST_F(LargeBlocks, ZeroLimitTurnsTheCacheOff) {
    free_dirty_block(block);
    free_dirty_block(2 * block);
    EXPECT_EQ(ferrowyn::block_cache_bytes(), 3 * block);
    EXPECT_EQ(ferrowyn::set_block_cache_limit(0), 8 * block);
    EXPECT_EQ(ferrowyn::block_cache_bytes(), 0u);
    free_dirty_block(block);
    EXPECT_EQ(ferrowyn::block_cache_bytes(), 0u);
    Array<double> a(Shape{doubles(block)});
    EXPECT_TRUE(all_zero_bytes(a.data(), a.size));
}

// In each of 40 rounds, four workers take a buffer of one to three blocks plus one of a single
// block, mark them, yield, then check the marks. If one block were handed to two owners at once,
// another thread's marks would show. Meanwhile a limiter thread cycles the limit through 0, 2, 6
// and 16 blocks, and the cache must never exceed the largest, 16 blocks.
TEST_F(LargeBlocks, ConcurrentUseHandsEachBlockToOneOwnerAndKeepsTheLimit) {
    constexpr int workers = 4;
    constexpr int rounds = 40;
    std::atomic<bool> done{false};
    std::atomic<int> corrupted{0};
    std::thread limiter([&] {
        const std::uint64_t limits[] = {0, 2 * block, 6 * block, 16 * block};
        for (std::uint64_t i = 0; !done.load(); ++i) {
            ferrowyn::set_block_cache_limit(limits[i % 4]);
            if (ferrowyn::block_cache_bytes() > 16 * block) corrupted.fetch_add(1);
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < workers; ++t)
        threads.emplace_back([&, t] {
            for (int r = 0; r < rounds; ++r) {
                // The length cycles with (r + t) % 3: t = 1 and r = 1 give 1 + 2 = 3 blocks.
                const std::uint64_t n = doubles((1 + std::size_t(r + t) % 3) * block);
                AlignedBuffer<double> mine(n), other(doubles(block));
                const double mark = t * 1000.0 + r;
                // Every 512th double, 4096 bytes apart, is marked.
                for (std::uint64_t p = 0; p < n; p += 512) mine.data()[p] = mark;
                other.data()[0] = -mark;
                std::this_thread::yield();
                for (std::uint64_t p = 0; p < n; p += 512)
                    if (mine.data()[p] != mark) corrupted.fetch_add(1);
                if (other.data()[0] != -mark) corrupted.fetch_add(1);
            }
        });
    for (auto& t : threads) t.join();
    done = true;
    limiter.join();
    EXPECT_EQ(corrupted.load(), 0);
    // After all threads stop, the cache must be within the last limit set.
    EXPECT_LE(ferrowyn::block_cache_bytes(), ferrowyn::block_cache_limit());
}

TEST_F(LargeBlocks, ForkedChildrenUseTheCacheWhileAnotherThreadHoldsItsLock) {
    // A thread keeps taking and returning blocks, so fork() often happens while it holds the
    // cache's mutex; a child would then hang on its first large allocation.
    std::atomic<bool> done{false};
    // Loops until done; each pass allocates one block, writes to it once and frees it.
    std::thread churn([&] {
        while (!done.load()) AlignedBuffer<double>(doubles(block)).data()[0] = 1.0;
    });
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // The child allocates four one-block arrays, each of which must read as zero. It exits
        // with 1 on dirty memory, 2 if the cache exceeds its limit, and 0 otherwise; _exit skips
        // the atexit handlers and stdio flushing inherited from the parent.
        if (pid == 0) {
            alarm(10);  // a hung child dies by SIGALRM
            for (int r = 0; r < 4; ++r) {
                Array<double> a(Shape{doubles(block)});
                if (!all_zero_bytes(a.data(), a.size)) _exit(1);
                a.fill(2.0);
            }
            _exit(ferrowyn::block_cache_bytes() <= ferrowyn::block_cache_limit() ? 0 : 2);
        }
        int status = 0;
        // The parent waits for each child and requires a normal exit with status 0, so a child
        // killed by the alarm fails here.
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    done = true;
    churn.join();
}

// Only a plain decimal number in uint64 range sets the limit, 0 included. Unset or empty text,
// 2^64, a sign, a suffix, leading space or an exponent all fall back to the default.
TEST(LargeBlockLimit, EnvironmentTextIsDecimalBytesOrTheDefault) {
    using ferrowyn::detail::default_block_cache_bytes;
    using ferrowyn::detail::parse_block_cache_limit;
    struct Case {
        const char* text;
        std::uint64_t limit;
    };
    for (const Case& c :
         {Case{nullptr, default_block_cache_bytes}, Case{"", default_block_cache_bytes},
          Case{"0", 0}, Case{"1048576", 1048576},
          Case{"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
          Case{"18446744073709551616", default_block_cache_bytes},
          Case{"-1", default_block_cache_bytes}, Case{"12k", default_block_cache_bytes},
          Case{" 12", default_block_cache_bytes}, Case{"1e9", default_block_cache_bytes}}) {
        SCOPED_TRACE(c.text ? c.text : "(unset)");
        EXPECT_EQ(parse_block_cache_limit(c.text), c.limit);
    }
}
