#pragma once
// Stable sorting along an axis, unique values of a whole array, and the index, selection and
// joining routines built on the same lane walk: nonzero, where, concat and stack.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <ferrowyn/array.hpp>
#include <ferrowyn/detail/row_major.hpp>
#include <ferrowyn/elementwise.hpp>

namespace ferrowyn {

/// Unique values of an array with where they come from (see `unique`).
template <class T>
struct UniqueResult {
    Array<T> values;              ///< sorted unique values, 1-D
    Array<std::int64_t> index;    ///< flat position of each value's first occurrence
    Array<std::int64_t> inverse;  ///< for every input element, its value's position in `values`
    Array<std::int64_t> counts;   ///< occurrences of each value
};

/// Copy of `a` with every lane along `axis` sorted stably: ascending puts NaN last, descending
/// puts NaN first; -0 and +0 compare equal, and equal elements keep their order either way.
/// Cost O(n) per lane of n elements (a radix sort on order-preserving keys); many lanes are
/// shared with the worker pool.
/// \throws std::invalid_argument "sort axis out of range" when axis >= ndim.
template <class T>
Array<T> sort(const Array<T>& a, std::uint64_t axis, bool descending);

/// Positions along `axis` that put each lane in the order of `sort` (the same tie rule), as i64.
/// \throws std::invalid_argument "argsort axis out of range" when axis >= ndim.
template <class T>
Array<std::int64_t> argsort(const Array<T>& a, std::uint64_t axis, bool descending);

/// Sorted unique values of the flattened array, each NaN a value of its own; -0 and +0 are one
/// value, shown as its first occurrence. `inverse` has the shape of `a`; without `with_inverse`
/// it is left empty (shape (0,)), which spares a scattered write per element.
template <class T>
UniqueResult<T> unique(const Array<T>& a, bool with_inverse = true);

/// Row-major indices of the non-zero elements (NaN counts as non-zero), one i64 array per axis;
/// a zero-dimensional array is read as the one-element 1-D array.
template <class T>
std::vector<Array<std::int64_t>> nonzero(const Array<T>& a);

/// Element-wise `condition ? x : y` over the broadcast shape of the three operands.
/// \throws std::invalid_argument "broadcast: incompatible shapes".
template <class T>
Array<T> where(const Array<bool>& condition, const Array<T>& x, const Array<T>& y);

/// The arrays joined along `axis`; their shapes must agree on every other axis.
/// \throws std::invalid_argument "need at least one array to concatenate", "zero-dimensional
///         arrays cannot be concatenated", "concat axis out of range", or "concat: array 1 has 1
///         dimension(s), array 0 has 2" / "concat: array 1 has extent 3 along axis 1, array 0
///         has 2".
template <class T>
Array<T> concat(const std::vector<const Array<T>*>& arrays, std::uint64_t axis);

/// The arrays of one shape joined along a new axis at position `axis` (at most ndim).
/// \throws std::invalid_argument "need at least one array to stack", "stack axis out of range",
///         "all input arrays must have the same shape".
template <class T>
Array<T> stack(const std::vector<const Array<T>*>& arrays, std::uint64_t axis);

// ------------------------------------------------------------------------------------------------
// Implementation
// ------------------------------------------------------------------------------------------------

namespace detail {

/// Unsigned key of an element type: as wide as the element.
template <class T>
using sort_key_t =
    std::conditional_t<sizeof(T) == 8, std::uint64_t,
                       std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint8_t>>;

/// Key whose unsigned order is the ascending order of the elements: integers have their sign bit
/// flipped; floats flip it when positive and flip every bit when negative, after -0 becomes +0,
/// and every NaN takes the largest key.
template <class T>
sort_key_t<T> ascending_key(T x) noexcept {
    using K = sort_key_t<T>;
    constexpr K sign = K(1) << (sizeof(K) * 8 - 1);
    if constexpr (std::is_same_v<T, bool>) {
        return K(x);
    } else if constexpr (std::is_integral_v<T>) {
        return static_cast<K>(static_cast<K>(x) ^ sign);
    } else {
        if (x != x) return std::numeric_limits<K>::max();
        if (x == T(0)) x = T(0);
        K bits;
        std::memcpy(&bits, &x, sizeof bits);
        return (bits & sign) ? static_cast<K>(~bits) : static_cast<K>(bits | sign);
    }
}

/// The element whose `ascending_key` is k, for elements other than NaN and -0.
template <class T>
T from_ascending_key(sort_key_t<T> k) noexcept {
    using K = sort_key_t<T>;
    constexpr K sign = K(1) << (sizeof(K) * 8 - 1);
    if constexpr (std::is_same_v<T, bool>) {
        return k != 0;
    } else if constexpr (std::is_integral_v<T>) {
        return static_cast<T>(static_cast<K>(k ^ sign));
    } else {
        const K bits = (k & sign) ? static_cast<K>(k ^ sign) : static_cast<K>(~k);
        T x;
        std::memcpy(&x, &bits, sizeof x);
        return x;
    }
}

/// Whether `ascending_key` keeps every bit of x: false for NaN (one key for all of them) and -0
/// (the key of +0).
template <class T>
bool key_keeps_element(T x) noexcept {
    if constexpr (std::is_floating_point_v<T>)
        return x == x && !(x == T(0) && std::signbit(x));
    else
        return true;
}

/// Bits per radix digit: 2^11 counters of each pass stay in the first-level cache.
inline constexpr unsigned radix_bits = 11;
inline constexpr std::size_t radix_buckets = std::size_t(1) << radix_bits;
/// Lanes shorter than this take digits of `short_radix_bits`: below it the passes' counters,
/// 2^11 per digit, outweigh the elements.
inline constexpr std::uint64_t radix_min_length = 4096;
inline constexpr unsigned short_radix_bits = 8;
/// Lanes shorter than this are sorted by comparisons: below it even 2^8 counters per digit
/// outweigh the elements.
inline constexpr std::uint64_t short_radix_min_length = 128;

/// Working storage of one thread's lanes, reused from lane to lane. The long arrays come from the
/// library's storage blocks, which are kept between calls and are not zeroed when sized: a lane
/// of 10^7 keys otherwise cleared and faulted in fresh pages for each array on every call.
template <class K, class I>
struct LaneScratch {
    std::vector<K, BlockAllocator<K>> keys, keys_next;
    std::vector<I, BlockAllocator<I>> order, order_next;
    std::vector<std::pair<K, I>> pairs;
    std::vector<std::array<std::uint64_t, radix_buckets>> counts;
};

/// Whether `before(keys[i - 1], keys[i])` holds for every i < n, checked a block at a time so
/// that a lane out of order is left early.
template <class K, class Before>
bool keys_follow(const K* keys, std::uint64_t n, Before before) noexcept {
    constexpr std::uint64_t block = 256;
    for (std::uint64_t first = 1; first < n; first += block) {
        const std::uint64_t last = std::min(n, first + block);
        bool follow = true;
        for (std::uint64_t i = first; i < last; ++i) follow &= before(keys[i - 1], keys[i]);
        if (!follow) return false;
    }
    return true;
}

/// Settles a lane whose keys are already in order, or in strictly descending order (reversed
/// without reordering a tie); answers whether it did.
template <bool carry_order, class K, class I>
bool sort_ordered_lane(std::uint64_t n, LaneScratch<K, I>& scratch) {
    auto& keys = scratch.keys;
    const bool ascending = keys_follow(keys.data(), n, std::less_equal<K>());
    const bool descending = !ascending && keys_follow(keys.data(), n, std::greater<K>());
    if (!ascending && !descending) return false;
    if (descending) std::reverse(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(n));
    if constexpr (carry_order) {
        auto& order = scratch.order;
        order.resize(n);
        for (std::uint64_t i = 0; i < n; ++i) order[i] = static_cast<I>(descending ? n - 1 - i : i);
    }
    return true;
}

/// The bits in which some of the n keys differs from the first.
template <class K>
K differing_bits(const K* keys, std::uint64_t n) noexcept {
    K differing = 0;
    for (std::uint64_t i = 0; i < n; ++i) differing |= static_cast<K>(keys[i] ^ keys[0]);
    return differing;
}

/// Counters of the digits of one radix sort.
using RadixCounts = std::vector<std::array<std::uint64_t, radix_buckets>>;

/// LSD radix sort, stable, of the n keys at `keys` by their bits below `top`, in digits of `bits`
/// bits (the bits from `top` up must agree), carrying the positions at `order` along with
/// `carry_order`; `spare_keys` and `spare_order` hold n more. Digits in which every key agrees
/// take no pass. Answers whether the result ended in the spare arrays.
template <unsigned bits, bool carry_order, class K, class I>
bool lsd_radix_range(K* keys, I* order, K* spare_keys, I* spare_order, std::uint64_t n,
                     unsigned top, RadixCounts& counts) {
    static_assert(bits <= radix_bits, "the counters of a digit hold radix_buckets entries");
    constexpr std::size_t buckets = std::size_t(1) << bits;
    const unsigned digits = (top + bits - 1) / bits;
    // pass 1: the bits in which some key differs from the first; other digits need no pass
    const K differing = differing_bits(keys, n);
    std::array<bool, (sizeof(K) * 8 + bits - 1) / bits> varies{};
    for (unsigned d = 0; d < digits; ++d)
        varies[d] = ((differing >> (d * bits)) & (buckets - 1)) != 0;
    // pass 2: count every varying digit at once
    counts.resize(std::max<std::size_t>(counts.size(), digits));
    for (unsigned d = 0; d < digits; ++d)
        std::fill(counts[d].begin(), counts[d].begin() + buckets, std::uint64_t{0});
    for (std::uint64_t i = 0; i < n; ++i)
        for (unsigned d = 0; d < digits; ++d)
            if (varies[d]) ++counts[d][(keys[i] >> (d * bits)) & (buckets - 1)];
    // pass 3: one stable scatter per varying digit
    bool in_spare = false;
    for (unsigned d = 0; d < digits; ++d) {
        if (!varies[d]) continue;
        auto& c = counts[d];
        const unsigned shift = d * bits;
        std::uint64_t start = 0;
        for (std::size_t b = 0; b < buckets; ++b) {
            const std::uint64_t count = c[b];
            c[b] = start;
            start += count;
        }
        for (std::uint64_t i = 0; i < n; ++i) {
            const std::uint64_t to = c[(keys[i] >> shift) & (buckets - 1)]++;
            spare_keys[to] = keys[i];
            if constexpr (carry_order) spare_order[to] = order[i];
        }
        std::swap(keys, spare_keys);
        if constexpr (carry_order) std::swap(order, spare_order);
        in_spare = !in_spare;
    }
    return in_spare;
}

/// Positions 0 .. n-1 in `scratch.order`, and room for as many in `scratch.order_next`.
template <bool carry_order, class K, class I>
void start_order(std::uint64_t n, LaneScratch<K, I>& scratch) {
    if constexpr (carry_order) {
        scratch.order.resize(n);
        for (std::uint64_t i = 0; i < n; ++i) scratch.order[i] = static_cast<I>(i);
        scratch.order_next.resize(n);
    }
}

/// LSD radix sort of the n keys of `scratch.keys` in digits of `bits` bits (see
/// `lsd_radix_range`), positions carried in `scratch.order` with `carry_order`.
template <unsigned bits, bool carry_order, class K, class I>
void lsd_radix_sort(std::uint64_t n, LaneScratch<K, I>& scratch) {
    start_order<carry_order>(n, scratch);
    scratch.keys_next.resize(n);
    if (lsd_radix_range<bits, carry_order>(scratch.keys.data(), scratch.order.data(),
                                           scratch.keys_next.data(), scratch.order_next.data(), n,
                                           sizeof(K) * 8, scratch.counts)) {
        scratch.keys.swap(scratch.keys_next);
        if constexpr (carry_order) scratch.order.swap(scratch.order_next);
    }
}

/// Bits of the first digit of a very long lane: 2^8 buckets, whose write streams the caches and
/// the TLB follow, where the 2^11 of an LSD pass over tens of megabytes miss.
inline constexpr unsigned msd_radix_bits = 8;
/// Lanes from this length take an MSD first digit, then an LSD sort of each bucket in cache.
inline constexpr std::uint64_t msd_min_length = std::uint64_t(1) << 21;

/// Radix sort of a very long lane: one stable scatter by the highest 8 bits in which keys differ,
/// then an LSD sort of each bucket by the bits below them. Stable, as `lsd_radix_sort`.
template <bool carry_order, class K, class I>
void msd_radix_sort(std::uint64_t n, LaneScratch<K, I>& scratch) {
    start_order<carry_order>(n, scratch);
    K* keys = scratch.keys.data();
    I* order = scratch.order.data();
    scratch.keys_next.resize(n);
    K* bucket_keys = scratch.keys_next.data();
    I* bucket_order = scratch.order_next.data();
    const K differing = differing_bits(keys, n);
    unsigned top = 0;
    while (top < sizeof(K) * 8 && (differing >> top) != 0) ++top;
    const unsigned shift = top > msd_radix_bits ? top - msd_radix_bits : 0;
    constexpr std::size_t buckets = std::size_t(1) << msd_radix_bits;
    std::array<std::uint64_t, buckets + 1> first{};
    for (std::uint64_t i = 0; i < n; ++i) ++first[((keys[i] >> shift) & (buckets - 1)) + 1];
    for (std::size_t b = 0; b < buckets; ++b) first[b + 1] += first[b];
    std::array<std::uint64_t, buckets> next;
    std::copy(first.begin(), first.end() - 1, next.begin());
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint64_t to = next[(keys[i] >> shift) & (buckets - 1)]++;
        bucket_keys[to] = keys[i];
        if constexpr (carry_order) bucket_order[to] = order[i];
    }
    for (std::size_t b = 0; b < buckets; ++b) {
        const std::uint64_t b0 = first[b], count = first[b + 1] - b0;
        if (count == 0) continue;
        if (!lsd_radix_range<radix_bits, carry_order>(bucket_keys + b0, bucket_order + b0,
                                                      keys + b0, order + b0, count, shift,
                                                      scratch.counts)) {
            std::copy(bucket_keys + b0, bucket_keys + b0 + count, keys + b0);
            if constexpr (carry_order)
                std::copy(bucket_order + b0, bucket_order + b0 + count, order + b0);
        }
    }
}

/// Sorts the n keys that `scratch.keys` holds into ascending order; with `carry_order`, stably,
/// and `scratch.order` then lists their original positions 0 .. n-1 in that order. A lane already
/// in order (or strictly descending) takes one pass; other lanes an LSD radix sort, in narrower
/// digits when short; the shortest a comparison sort.
template <bool carry_order, class K, class I>
void radix_sort(std::uint64_t n, LaneScratch<K, I>& scratch) {
    auto& keys = scratch.keys;
    auto& order = scratch.order;
    if (sort_ordered_lane<carry_order>(n, scratch)) return;
    if (n >= msd_min_length) return msd_radix_sort<carry_order>(n, scratch);
    if (n >= radix_min_length) return lsd_radix_sort<radix_bits, carry_order>(n, scratch);
    if (n >= short_radix_min_length)
        return lsd_radix_sort<short_radix_bits, carry_order>(n, scratch);
    if constexpr (carry_order) {
        auto& pairs = scratch.pairs;
        pairs.resize(n);
        for (std::uint64_t i = 0; i < n; ++i) pairs[i] = {keys[i], static_cast<I>(i)};
        std::stable_sort(pairs.begin(), pairs.end(),
                         [](const auto& l, const auto& r) { return l.first < r.first; });
        order.resize(n);
        for (std::uint64_t i = 0; i < n; ++i) {
            keys[i] = pairs[i].first;
            order[i] = pairs[i].second;
        }
    } else {
        std::sort(keys.begin(), keys.end());  // equal keys are equal elements here
    }
}

/// Lanes of a row-major shape along one axis: `outer` blocks of `extent * inner` elements, lane
/// (o, i) starting at o * extent * inner + i with step `inner`.
struct LaneGeometry {
    std::uint64_t outer = 1, extent = 1, inner = 1;

    LaneGeometry(const Shape& shape, std::uint64_t axis) {
        for (std::uint64_t k = 0; k < shape.size(); ++k) {
            if (k < axis) outer *= shape[k];
            if (k > axis) inner *= shape[k];
        }
        extent = shape[axis];
    }
    std::uint64_t lanes() const noexcept { return outer * inner; }
    std::uint64_t start(std::uint64_t lane) const noexcept {
        return lane / inner * extent * inner + lane % inner;
    }
};

/// Calls `sort_lane(start, step, scratch, exact)` for every lane of the row-major `src` along
/// `axis`, with `scratch.keys` holding the lane's keys (inverted for a descending order) and
/// `exact` telling whether they keep every element's bits (see `key_keeps_element`). Lanes are
/// cut into parts shared with the worker pool; each part keeps its own scratch.
template <class I, class T, class SortLane>
void for_each_lane(const Array<T>& src, std::uint64_t axis, bool descending, SortLane sort_lane) {
    using K = sort_key_t<T>;
    const LaneGeometry lanes(src.shape, axis);
    const std::uint64_t count = lanes.lanes();
    const std::uint64_t parts = split_parts(src.size, count);
    const std::uint64_t per_part = (count + parts - 1) / parts;
    const T* data = src.data();
    run_parts(parts, [&](std::uint64_t p) {
        LaneScratch<K, I> scratch;
        const std::uint64_t end = std::min(count, (p + 1) * per_part);
        for (std::uint64_t lane = p * per_part; lane < end; ++lane) {
            const std::uint64_t start = lanes.start(lane);
            scratch.keys.resize(lanes.extent);
            bool exact = true;
            for (std::uint64_t j = 0; j < lanes.extent; ++j) {
                const T x = Array<T>::load(data + start + j * lanes.inner);
                exact &= key_keeps_element(x);
                const K key = ascending_key(x);
                scratch.keys[j] = descending ? static_cast<K>(~key) : key;
            }
            sort_lane(start, lanes.inner, scratch, exact);
        }
    });
}

/// Runs `f(I{})` with I = std::uint32_t when every position along a lane of `extent` fits in it,
/// else std::uint64_t: narrower positions halve the traffic of the radix passes.
template <class F>
void with_position_type(std::uint64_t extent, F&& f) {
    if (extent <= std::numeric_limits<std::uint32_t>::max())
        f(std::uint32_t{});
    else
        f(std::uint64_t{});
}

inline void check_axis(std::uint64_t axis, std::uint64_t ndim, const char* message) {
    if (axis >= ndim) throw std::invalid_argument(message);
}

/// Copies the row-major blocks of `arrays` into `out` in turn, `outer` times: block o of array k
/// holds `chunks[k]` elements starting at o * chunks[k].
template <class T>
void interleave_blocks(const std::vector<RowMajorOperand<T>>& arrays,
                       const std::vector<std::uint64_t>& chunks, std::uint64_t outer, T* out) {
    for (std::uint64_t o = 0; o < outer; ++o)
        for (std::size_t k = 0; k < arrays.size(); ++k) {
            const std::uint64_t chunk = chunks[k];
            if (chunk != 0) std::memcpy(out, arrays[k]->data() + o * chunk, chunk * sizeof(T));
            out += chunk;
        }
}

template <class T>
std::vector<RowMajorOperand<T>> row_major_all(const std::vector<const Array<T>*>& arrays) {
    std::vector<RowMajorOperand<T>> gathered;
    gathered.reserve(arrays.size());
    for (const Array<T>* a : arrays) gathered.emplace_back(*a);
    return gathered;
}

}  // namespace detail

template <class T>
Array<T> sort(const Array<T>& a, std::uint64_t axis, bool descending) {
    detail::check_axis(axis, a.ndim, "sort axis out of range");
    const auto src = detail::row_major(a);
    Array<T> out = Array<T>::with_shape(a.shape);
    const T* in = src->data();
    T* dst = out.data();
    const std::uint64_t extent = a.shape[axis];
    detail::with_position_type(extent, [&](auto position) {
        using I = decltype(position);
        using K = detail::sort_key_t<T>;
        detail::for_each_lane<I>(
            *src, axis, descending,
            [&](std::uint64_t start, std::uint64_t step, detail::LaneScratch<K, I>& scratch,
                bool exact) {
                // Keys that keep every bit are sorted alone and turned back
                // into elements; otherwise the elements follow the order.
                if (exact) {
                    detail::radix_sort<false>(extent, scratch);
                    for (std::uint64_t r = 0; r < extent; ++r) {
                        const K key = scratch.keys[r];
                        dst[start + r * step] =
                            detail::from_ascending_key<T>(descending ? static_cast<K>(~key) : key);
                    }
                    return;
                }
                detail::radix_sort<true>(extent, scratch);
                for (std::uint64_t r = 0; r < extent; ++r)
                    dst[start + r * step] = Array<T>::load(in + start + scratch.order[r] * step);
            });
    });
    return out;
}

template <class T>
Array<std::int64_t> argsort(const Array<T>& a, std::uint64_t axis, bool descending) {
    detail::check_axis(axis, a.ndim, "argsort axis out of range");
    const auto src = detail::row_major(a);
    Array<std::int64_t> out = Array<std::int64_t>::with_shape(a.shape);
    std::int64_t* dst = out.data();
    const std::uint64_t extent = a.shape[axis];
    detail::with_position_type(extent, [&](auto position) {
        using I = decltype(position);
        using K = detail::sort_key_t<T>;
        detail::for_each_lane<I>(
            *src, axis, descending,
            [&](std::uint64_t start, std::uint64_t step, detail::LaneScratch<K, I>& scratch, bool) {
                detail::radix_sort<true>(extent, scratch);
                for (std::uint64_t r = 0; r < extent; ++r)
                    dst[start + r * step] = static_cast<std::int64_t>(scratch.order[r]);
            });
    });
    return out;
}

template <class T>
UniqueResult<T> unique(const Array<T>& a, bool with_inverse) {
    using K = detail::sort_key_t<T>;
    const auto src = detail::row_major(a);
    const std::uint64_t n = a.size;
    const T* in = src->data();
    std::vector<std::uint64_t> firsts;
    UniqueResult<T> result{Array<T>::with_shape(Shape{0}),
                           Array<std::int64_t>::with_shape(Shape{0}),
                           Array<std::int64_t>::with_shape(with_inverse ? a.shape : Shape{0}),
                           Array<std::int64_t>::with_shape(Shape{0})};
    detail::with_position_type(n, [&](auto position) {
        using I = decltype(position);
        detail::LaneScratch<K, I> scratch;
        scratch.keys.resize(n);
        for (std::uint64_t p = 0; p < n; ++p)
            scratch.keys[p] = detail::ascending_key(Array<T>::load(in + p));
        detail::radix_sort<true>(n, scratch);
        const auto& keys = scratch.keys;
        const auto& order = scratch.order;
        // pass 1: a new value starts where the key changes, and at every NaN (the largest key of
        // a floating type)
        for (std::uint64_t r = 0; r < n; ++r)
            if (r == 0 || keys[r] != keys[r - 1] ||
                (is_floating<T> && keys[r] == std::numeric_limits<K>::max()))
                firsts.push_back(r);
        // pass 2: one entry per value, shown as its first occurrence (the first of a stable run);
        // every element learns its value's position
        const std::uint64_t groups = firsts.size();
        result.values = Array<T>::with_shape(Shape{groups});
        result.index = Array<std::int64_t>::with_shape(Shape{groups});
        result.counts = Array<std::int64_t>::with_shape(Shape{groups});
        std::int64_t* inverse = result.inverse.data();
        for (std::uint64_t g = 0; g < groups; ++g) {
            const std::uint64_t first = firsts[g];
            const std::uint64_t last = g + 1 < groups ? firsts[g + 1] : n;
            result.values.data()[g] = Array<T>::load(in + order[first]);
            result.index.data()[g] = static_cast<std::int64_t>(order[first]);
            result.counts.data()[g] = static_cast<std::int64_t>(last - first);
            if (with_inverse)
                for (std::uint64_t r = first; r < last; ++r)
                    inverse[order[r]] = static_cast<std::int64_t>(g);
        }
    });
    return result;
}

template <class T>
std::vector<Array<std::int64_t>> nonzero(const Array<T>& a) {
    const auto src = detail::row_major(a);
    const Shape shape = a.ndim == 0 ? Shape{1} : a.shape;
    const T* in = src->data();
    std::uint64_t count = 0;
    for (std::uint64_t p = 0; p < a.size; ++p) count += !(Array<T>::load(in + p) == T(0));
    std::vector<Array<std::int64_t>> indices;
    for (std::uint64_t k = 0; k < shape.size(); ++k)
        indices.push_back(Array<std::int64_t>::with_shape(Shape{count}));
    std::vector<std::uint64_t> index(shape.size());
    for (std::uint64_t p = 0, found = 0; p < a.size; ++p) {
        if (Array<T>::load(in + p) == T(0)) continue;
        detail::unravel_index(p, shape, index.data());
        for (std::uint64_t k = 0; k < shape.size(); ++k)
            indices[k].data()[found] = static_cast<std::int64_t>(index[k]);
        ++found;
    }
    return indices;
}

template <class T>
Array<T> where(const Array<bool>& condition, const Array<T>& x, const Array<T>& y) {
    Array<T> out =
        Array<T>::with_shape(broadcast_shape(condition.shape, broadcast_shape(x.shape, y.shape)));
    const std::uint64_t n = out.ndim;
    const auto steps_c = detail::broadcast_strides(condition, n);
    const auto steps_x = detail::broadcast_strides(x, n);
    const auto steps_y = detail::broadcast_strides(y, n);
    std::vector<std::uint64_t> index(n, 0);
    std::uint64_t pc = 0, px = 0, py = 0;
    T* dst = out.data();
    for (std::uint64_t q = 0; q < out.size; ++q) {
        dst[q] = Array<bool>::load(condition.data() + pc) ? Array<T>::load(x.data() + px)
                                                          : Array<T>::load(y.data() + py);
        // odometer: step the last axis, carrying into the ones before it
        for (std::uint64_t k = n; k-- > 0;) {
            pc += steps_c[k];
            px += steps_x[k];
            py += steps_y[k];
            if (++index[k] < out.shape[k]) break;
            pc -= steps_c[k] * index[k];
            px -= steps_x[k] * index[k];
            py -= steps_y[k] * index[k];
            index[k] = 0;
        }
    }
    return out;
}

template <class T>
Array<T> concat(const std::vector<const Array<T>*>& arrays, std::uint64_t axis) {
    if (arrays.empty()) throw std::invalid_argument("need at least one array to concatenate");
    const Shape& first = arrays[0]->shape;
    if (first.empty())
        throw std::invalid_argument("zero-dimensional arrays cannot be concatenated");
    detail::check_axis(axis, first.size(), "concat axis out of range");
    Shape shape = first;
    shape[axis] = 0;
    for (std::size_t k = 0; k < arrays.size(); ++k) {
        const Shape& s = arrays[k]->shape;
        if (s.size() != first.size())
            throw std::invalid_argument("concat: array " + std::to_string(k) + " has " +
                                        std::to_string(s.size()) + " dimension(s), array 0 has " +
                                        std::to_string(first.size()));
        for (std::uint64_t d = 0; d < s.size(); ++d)
            if (d != axis && s[d] != first[d])
                throw std::invalid_argument("concat: array " + std::to_string(k) + " has extent " +
                                            std::to_string(s[d]) + " along axis " +
                                            std::to_string(d) + ", array 0 has " +
                                            std::to_string(first[d]));
        shape[axis] += s[axis];
    }
    const detail::LaneGeometry geometry(shape, axis);
    std::vector<std::uint64_t> chunks;
    for (const Array<T>* a : arrays) chunks.push_back(a->shape[axis] * geometry.inner);
    Array<T> out = Array<T>::with_shape(std::move(shape));
    detail::interleave_blocks(detail::row_major_all(arrays), chunks, geometry.outer, out.data());
    return out;
}

template <class T>
Array<T> stack(const std::vector<const Array<T>*>& arrays, std::uint64_t axis) {
    if (arrays.empty()) throw std::invalid_argument("need at least one array to stack");
    const Shape& first = arrays[0]->shape;
    if (axis > first.size()) throw std::invalid_argument("stack axis out of range");
    for (const Array<T>* a : arrays)
        if (a->shape != first)
            throw std::invalid_argument("all input arrays must have the same shape");
    Shape shape = first;
    shape.insert(shape.begin() + static_cast<std::ptrdiff_t>(axis), arrays.size());
    const detail::LaneGeometry geometry(shape, axis);
    const std::vector<std::uint64_t> chunks(arrays.size(), geometry.inner);
    Array<T> out = Array<T>::with_shape(std::move(shape));
    detail::interleave_blocks(detail::row_major_all(arrays), chunks, geometry.outer, out.data());
    return out;
}

}  // namespace ferrowyn
