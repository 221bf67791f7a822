#pragma once
// Indexing with NumPy's keys: integers, slices, new axes, an ellipsis, integer arrays and boolean
// masks. A key is first resolved against a shape into an `IndexPlan` (every check happens there),
// which then gathers the selected elements into a new array or scatters values into them.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <ferrowyn/array.hpp>
#include <ferrowyn/detail/strided_walk.hpp>

namespace ferrowyn {

/// The bounds of a slice as Python gives them: a missing start or stop is flagged, a step is
/// never zero.
struct SliceKey {
    std::int64_t start = 0;
    std::int64_t stop = 0;
    std::int64_t step = 1;
    bool has_start = false;
    bool has_stop = false;
};

/// One entry of a key. Index arrays and masks are read in place, row-major, through `indices`
/// and `mask` (any non-zero byte is true); the caller keeps them alive while the key is used.
struct IndexItem {
    enum class Kind : std::uint8_t { Integer, Slice, NewAxis, Ellipsis, Indices, Mask };
    Kind kind = Kind::Slice;
    std::int64_t index = 0;
    SliceKey slice{};
    Shape shape{};
    const std::int64_t* indices = nullptr;
    const std::uint8_t* mask = nullptr;

    static IndexItem integer(std::int64_t i) {
        return {Kind::Integer, i, {}, {}, nullptr, nullptr};
    }
    static IndexItem range(SliceKey s) { return {Kind::Slice, 0, s, {}, nullptr, nullptr}; }
    static IndexItem new_axis() { return {Kind::NewAxis, 0, {}, {}, nullptr, nullptr}; }
    static IndexItem ellipsis() { return {Kind::Ellipsis, 0, {}, {}, nullptr, nullptr}; }
    static IndexItem index_array(Shape s, const std::int64_t* p) {
        return {Kind::Indices, 0, {}, std::move(s), p, nullptr};
    }
    static IndexItem bool_mask(Shape s, const std::uint8_t* p) {
        return {Kind::Mask, 0, {}, std::move(s), nullptr, p};
    }
};

/// One axis of the selection, in result order: `extent` positions `step` elements apart in the
/// source, or, for the axis that stands for the broadcast index arrays, the positions listed in
/// the plan's `table`.
struct PlanAxis {
    std::uint64_t extent;
    std::int64_t step;
    bool from_table;
};

/// A key resolved against one shape: the storage offset of the first selected element, the
/// result shape, and the axes that walk the selection in row-major result order.
struct IndexPlan {
    /// The key names exactly one element (integers only, one per dimension).
    bool is_element = false;
    std::int64_t base = 0;
    Shape shape;
    std::vector<PlanAxis> axes;
    /// Offsets (from `base`) of the positions of the broadcast index arrays, row-major.
    std::vector<std::int64_t> table;
    /// The key is one mask of the array's whole shape over a row-major array: the `masked`
    /// bytes at `whole_mask` are walked directly (`selected` of them true), and `axes` is empty.
    bool whole = false;
    const std::uint8_t* whole_mask = nullptr;
    std::uint64_t selected = 0;
    std::uint64_t masked = 0;
};

namespace detail {

[[noreturn]] inline void throw_index_out_of_bounds(std::int64_t index, std::size_t axis,
                                                   std::uint64_t extent) {
    throw std::out_of_range("index " + std::to_string(index) + " is out of bounds for axis " +
                            std::to_string(axis) + " with size " + std::to_string(extent));
}

/// `index` made non-negative for an axis of `extent`.
/// \throws std::out_of_range "index 5 is out of bounds for axis 0 with size 3".
inline std::int64_t checked_index(std::int64_t index, std::size_t axis, std::uint64_t extent) {
    const auto n = static_cast<std::int64_t>(extent);
    const std::int64_t wrapped = index < 0 ? index + n : index;
    if (wrapped < 0 || wrapped >= n) throw_index_out_of_bounds(index, axis, extent);
    return wrapped;
}

/// Start and count of a slice over an extent, with Python's clamping.
struct SliceRange {
    std::int64_t start;
    std::int64_t count;
};

inline SliceRange normalize_slice(const SliceKey& s, std::int64_t n) {
    std::int64_t start, stop, count;
    if (s.step > 0) {
        start = s.has_start ? s.start : 0;
        stop = s.has_stop ? s.stop : n;
        if (start < 0) start += n;
        if (stop < 0) stop += n;
        start = std::clamp<std::int64_t>(start, 0, n);
        stop = std::clamp<std::int64_t>(stop, 0, n);
        // (span + step - 1) / step, without overflow for huge steps
        const std::int64_t span = stop > start ? stop - start : 0;
        count = span == 0 ? 0 : (span - 1) / s.step + 1;
    } else {
        start = s.has_start ? s.start : n - 1;
        stop = s.has_stop ? s.stop : -1;
        if (s.has_start && start < 0) start += n;
        if (s.has_stop && stop < 0) stop += n;
        start = std::clamp<std::int64_t>(start, -1, n - 1);
        stop = std::clamp<std::int64_t>(stop, -1, n - 1);
        count = start > stop ? (start - stop - 1) / -s.step + 1 : 0;
    }
    if (start < 0 || count == 0) start = 0;
    return {start, count};
}

/// NumPy's text of a shape in messages: "(2,)", "(3,4)".
inline std::string shape_text(const Shape& shape) {
    std::string out = "(";
    for (std::size_t k = 0; k < shape.size(); ++k) {
        if (k > 0) out += ",";
        out += std::to_string(shape[k]);
    }
    return out + (shape.size() == 1 ? ",)" : ")");
}

inline std::uint64_t shape_product(const Shape& s) {
    std::uint64_t n = 1;
    for (std::uint64_t e : s) n *= e;
    return n;
}

/// One advanced entry of a key after checking: its shape and the offset of each of its
/// positions, row-major.
struct Advanced {
    Shape shape;
    std::vector<std::int64_t> offsets;
};

/// Offsets of the true elements of a mask over the axes `first`.. of `shape`/`strides`.
/// \throws std::out_of_range "boolean index did not match indexed array along axis ..."
inline Advanced mask_offsets(const IndexItem& item, std::size_t first, const Shape& shape,
                             const Shape& strides) {
    for (std::size_t k = 0; k < item.shape.size(); ++k)
        if (item.shape[k] != shape[first + k])
            throw std::out_of_range("boolean index did not match indexed array along axis " +
                                    std::to_string(first + k) + "; size of axis is " +
                                    std::to_string(shape[first + k]) +
                                    " but size of corresponding boolean axis is " +
                                    std::to_string(item.shape[k]));
    const std::uint64_t n = shape_product(item.shape);
    std::uint64_t count = 0;
    for (std::uint64_t q = 0; q < n; ++q) count += item.mask[q] != 0;
    Advanced out{Shape{count}, {}};
    out.offsets.reserve(count);
    std::vector<std::uint64_t> index(item.shape.size(), 0);
    for (std::uint64_t q = 0; q < n; ++q) {
        if (item.mask[q] != 0) {
            std::int64_t off = 0;
            for (std::size_t k = 0; k < index.size(); ++k)
                off += static_cast<std::int64_t>(index[k] * strides[first + k]);
            out.offsets.push_back(off);
        }
        for (std::size_t k = index.size(); k-- > 0;) {
            if (++index[k] < item.shape[k]) break;
            index[k] = 0;
        }
    }
    return out;
}

/// Broadcast shape of the advanced entries.
/// \throws std::out_of_range "shape mismatch: indexing arrays could not be broadcast together
///         with shapes (2,) (3,)".
inline Shape broadcast_advanced(const std::vector<Advanced>& items) {
    std::size_t ndim = 0;
    for (const Advanced& a : items) ndim = std::max(ndim, a.shape.size());
    Shape out(ndim, 1);
    bool clash = false;
    for (const Advanced& a : items) {
        const std::size_t lead = ndim - a.shape.size();
        for (std::size_t k = 0; k < a.shape.size(); ++k) {
            std::uint64_t& e = out[lead + k];
            if (a.shape[k] == e || a.shape[k] == 1) continue;
            clash |= e != 1;
            e = a.shape[k];
        }
    }
    if (clash) {
        std::string shapes;
        for (const Advanced& a : items) shapes += " " + shape_text(a.shape);
        throw std::out_of_range(
            "shape mismatch: indexing arrays could not be broadcast together with shapes" + shapes);
    }
    return out;
}

/// The summed offsets of the advanced entries at every position of their broadcast `shape`.
inline std::vector<std::int64_t> advanced_table(const std::vector<Advanced>& items,
                                                const Shape& shape) {
    const std::uint64_t n = shape_product(shape);
    std::vector<std::int64_t> table(n, 0);
    if (n == 0) return table;
    std::vector<std::uint64_t> index(shape.size(), 0);
    for (const Advanced& a : items) {
        const std::size_t lead = shape.size() - a.shape.size();
        // the entry's row-major strides, 0 on stretched axes
        std::vector<std::uint64_t> steps(shape.size(), 0);
        std::uint64_t running = 1;
        for (std::size_t k = a.shape.size(); k-- > 0;) {
            steps[lead + k] = a.shape[k] == 1 ? 0 : running;
            running *= a.shape[k];
        }
        std::fill(index.begin(), index.end(), 0);
        std::uint64_t src = 0;
        for (std::uint64_t q = 0; q < n; ++q) {
            table[q] += a.offsets[src];
            for (std::size_t k = shape.size(); k-- > 0;) {
                src += steps[k];
                if (++index[k] < shape[k]) break;
                src -= steps[k] * shape[k];
                index[k] = 0;
            }
        }
    }
    return table;
}

inline bool is_row_major(const Shape& shape, const Shape& strides) {
    std::uint64_t running = 1;
    for (std::size_t k = shape.size(); k-- > 0;) {
        if (shape[k] != 1 && strides[k] != running) return false;
        running *= shape[k];
    }
    return true;
}

/// The plan of a mask that covers every axis of a row-major array: its true count only.
inline IndexPlan whole_mask_plan(const IndexItem& mask) {
    const std::uint64_t n = shape_product(mask.shape);
    std::uint64_t count = 0;
    for (std::uint64_t q = 0; q < n; ++q) count += mask.mask[q] != 0;
    IndexPlan plan;
    plan.shape = Shape{count};
    plan.whole = true;
    plan.whole_mask = mask.mask;
    plan.selected = count;
    plan.masked = n;
    return plan;
}

/// Number of array axes an item consumes.
inline std::size_t consumed_axes(const IndexItem& item) {
    switch (item.kind) {
        case IndexItem::Kind::Integer:
        case IndexItem::Kind::Slice:
        case IndexItem::Kind::Indices: return 1;
        case IndexItem::Kind::Mask: return item.shape.size();
        default: return 0;
    }
}

inline bool is_advanced(IndexItem::Kind k) {
    return k == IndexItem::Kind::Indices || k == IndexItem::Kind::Mask;
}

}  // namespace detail

/// Resolves `key` against an array of `shape` stored with `strides`, with NumPy's rules: an
/// ellipsis stands for the axes the key leaves out (as do missing trailing entries), index arrays
/// and masks (a mask of k dimensions selects over k axes) are broadcast together, and their
/// dimensions replace the indexed axes when those are adjacent in the key, else come first;
/// with any of them present, integers count as index arrays of no dimensions.
/// \throws std::out_of_range for an index outside its axis, a mask whose shape does not match,
///         index arrays that do not broadcast, too many indices, or a second ellipsis. Cost: the
///         size of the index arrays and masks.
inline IndexPlan plan_index(const std::vector<IndexItem>& key, const Shape& shape,
                            const Shape& strides) {
    using Kind = IndexItem::Kind;
    // pass 1: count axes and advanced entries, find the ellipsis
    std::size_t used = 0, ellipses = 0, advanced = 0;
    bool only_integers = true;
    for (const IndexItem& item : key) {
        used += detail::consumed_axes(item);
        ellipses += item.kind == Kind::Ellipsis;
        advanced += detail::is_advanced(item.kind);
        only_integers &= item.kind == Kind::Integer;
    }
    if (ellipses > 1) throw std::out_of_range("an index can only have a single ellipsis ('...')");
    if (used > shape.size()) throw std::out_of_range("too many indices");

    // one mask of the whole shape over row-major storage is walked directly, without a table
    if (key.size() == 1 && key[0].kind == Kind::Mask && !shape.empty() && key[0].shape == shape &&
        detail::is_row_major(shape, strides))
        return detail::whole_mask_plan(key[0]);

    // pass 2: resolve every entry in key order; integers join the advanced entries when any exist
    IndexPlan plan;
    plan.is_element = only_integers && used == shape.size();
    std::vector<detail::Advanced> adv;
    // result axes before the advanced block and after it (the block goes first when separated)
    std::vector<PlanAxis> axes;
    std::size_t block_at = 0, last_advanced_item = 0, axis = 0;
    bool separated = false, seen_advanced = false;
    const auto note_advanced = [&](std::size_t item_number) {
        if (seen_advanced && last_advanced_item + 1 != item_number) separated = true;
        if (!seen_advanced) block_at = axes.size();
        seen_advanced = true;
        last_advanced_item = item_number;
    };
    const auto slice_axis = [&](const SliceKey& s) {
        const auto r = detail::normalize_slice(s, static_cast<std::int64_t>(shape[axis]));
        const auto stride = static_cast<std::int64_t>(strides[axis]);
        plan.base += r.start * stride;
        // a single position never moves, and a huge step times the stride could overflow
        axes.push_back(
            {static_cast<std::uint64_t>(r.count), r.count <= 1 ? 0 : s.step * stride, false});
        ++axis;
    };
    std::size_t number = 0;
    for (const IndexItem& item : key) {
        const auto stride = static_cast<std::int64_t>(axis < strides.size() ? strides[axis] : 0);
        switch (item.kind) {
            case Kind::Integer:
                if (advanced == 0) {
                    plan.base += detail::checked_index(item.index, axis, shape[axis]) * stride;
                } else {
                    note_advanced(number);
                    adv.push_back(
                        {Shape{}, {detail::checked_index(item.index, axis, shape[axis]) * stride}});
                }
                ++axis;
                break;
            case Kind::Slice: slice_axis(item.slice); break;
            case Kind::NewAxis: axes.push_back({1, 0, false}); break;
            case Kind::Ellipsis:
                for (std::size_t n = shape.size() - used; n > 0; --n) slice_axis(SliceKey{});
                break;
            case Kind::Indices: {
                const std::uint64_t n = detail::shape_product(item.shape);
                detail::Advanced a{item.shape, std::vector<std::int64_t>(n)};
                for (std::uint64_t q = 0; q < n; ++q)
                    a.offsets[q] =
                        detail::checked_index(item.indices[q], axis, shape[axis]) * stride;
                note_advanced(number);
                adv.push_back(std::move(a));
                ++axis;
                break;
            }
            case Kind::Mask:
                note_advanced(number);
                adv.push_back(detail::mask_offsets(item, axis, shape, strides));
                axis += item.shape.size();
                break;
        }
        ++number;
    }
    while (axis < shape.size()) slice_axis(SliceKey{});

    // pass 3: the advanced block becomes one table axis, placed where NumPy puts its dimensions
    Shape block;
    if (!adv.empty()) {
        block = detail::broadcast_advanced(adv);
        const auto at = static_cast<std::ptrdiff_t>(separated ? 0 : block_at);
        axes.insert(axes.begin() + at, PlanAxis{detail::shape_product(block), 0, true});
        plan.table = detail::advanced_table(adv, block);
    }
    for (const PlanAxis& a : axes) {
        if (a.from_table) {
            plan.shape.insert(plan.shape.end(), block.begin(), block.end());
            continue;
        }
        plan.shape.push_back(a.extent);
    }
    plan.axes = std::move(axes);
    return plan;
}

namespace detail {

/// Calls `line(offset, axis)` for every run of the innermost plan axis, in row-major result
/// order; `offset` is the storage offset of the run's origin. Nothing runs for an empty result.
template <class Line>
void for_each_plan_line(const IndexPlan& plan, Line&& line) {
    for (const PlanAxis& a : plan.axes)
        if (a.extent == 0) return;
    if (plan.axes.empty()) {
        line(plan.base, PlanAxis{1, 0, false});
        return;
    }
    const std::size_t outer = plan.axes.size() - 1;
    std::vector<std::uint64_t> index(outer, 0);
    const auto axis_offset = [&](std::size_t k, std::uint64_t i) {
        const PlanAxis& a = plan.axes[k];
        return a.from_table ? plan.table[i] : static_cast<std::int64_t>(i) * a.step;
    };
    std::int64_t offset = plan.base;
    for (std::size_t k = 0; k < outer; ++k) offset += axis_offset(k, 0);
    for (;;) {
        line(offset, plan.axes[outer]);
        std::size_t d = outer;
        for (;;) {
            if (d == 0) return;
            --d;
            offset -= axis_offset(d, index[d]);
            if (++index[d] < plan.axes[d].extent) {
                offset += axis_offset(d, index[d]);
                break;
            }
            index[d] = 0;
            offset += axis_offset(d, 0);
        }
    }
}

}  // namespace detail

/// New row-major array of the elements `plan` selects from `a` (the array the plan was made for).
template <class T>
Array<T> gather(const Array<T>& a, const IndexPlan& plan) {
    Array<T> out = Array<T>::with_shape(plan.shape);
    const T* src = a.data();
    T* dst = out.data();
    if (plan.whole) {
        // a branch-free compaction: every element is written, the position advances on true
        const std::uint8_t* m = plan.whole_mask;
        std::uint64_t k = 0;
        for (std::uint64_t i = 0; k < plan.selected; ++i) {
            dst[k] = Array<T>::load(src + i);
            k += m[i] != 0;
        }
        return out;
    }
    detail::for_each_plan_line(plan, [&](std::int64_t offset, const PlanAxis& inner) {
        const T* p = src + offset;
        const auto n = static_cast<std::int64_t>(inner.extent);
        if (inner.from_table) {
            for (std::int64_t j = 0; j < n; ++j)
                dst[j] = Array<T>::load(p + plan.table[std::size_t(j)]);
        } else if (inner.step == 1 && !std::is_same_v<T, bool>) {
            std::memcpy(dst, p, static_cast<std::size_t>(n) * sizeof(T));
        } else {
            for (std::int64_t j = 0; j < n; ++j) dst[j] = Array<T>::load(p + j * inner.step);
        }
        dst += n;
    });
    return out;
}

/// Writes `value` into every element `plan` selects from `a`.
template <class T>
void scatter_fill(Array<T>& a, const IndexPlan& plan, T value) {
    T* dst = a.data();
    if (plan.whole) {
        const std::uint8_t* m = plan.whole_mask;
        for (std::uint64_t i = 0; i < plan.masked; ++i) dst[i] = m[i] != 0 ? value : dst[i];
        return;
    }
    detail::for_each_plan_line(plan, [&](std::int64_t offset, const PlanAxis& inner) {
        T* p = dst + offset;
        const auto n = static_cast<std::int64_t>(inner.extent);
        if (inner.from_table) {
            for (std::int64_t j = 0; j < n; ++j) p[plan.table[std::size_t(j)]] = value;
        } else {
            for (std::int64_t j = 0; j < n; ++j) p[j * inner.step] = value;
        }
    });
}

/// Writes `values` into the elements `plan` selects from `a`, in row-major selection order (a
/// repeated index keeps the last value written). `values` must be broadcast to the plan's shape
/// by `broadcast_values` first: dense and row-major, one element per selected position.
template <class T>
void scatter(Array<T>& a, const IndexPlan& plan, const T* values) {
    T* dst = a.data();
    if (plan.whole) {
        const std::uint8_t* m = plan.whole_mask;
        std::uint64_t k = 0;
        for (std::uint64_t i = 0; k < plan.selected; ++i) {
            if (m[i] != 0) dst[i] = Array<T>::load(values + k++);
        }
        return;
    }
    detail::for_each_plan_line(plan, [&](std::int64_t offset, const PlanAxis& inner) {
        T* p = dst + offset;
        const auto n = static_cast<std::int64_t>(inner.extent);
        if (inner.from_table) {
            for (std::int64_t j = 0; j < n; ++j) p[plan.table[std::size_t(j)]] = values[j];
        } else if (inner.step == 1 && !std::is_same_v<T, bool>) {
            std::memmove(p, values, static_cast<std::size_t>(n) * sizeof(T));
        } else {
            for (std::int64_t j = 0; j < n; ++j) p[j * inner.step] = Array<T>::load(values + j);
        }
        values += n;
    });
}

/// Whether values of `from` broadcast to `to` (NumPy's rule for assignment: leading extents of 1
/// beyond the target's dimensions are dropped).
inline bool broadcasts_to(const Shape& from, const Shape& to) {
    std::size_t skip = 0;
    while (from.size() - skip > to.size()) {
        if (from[skip] != 1) return false;
        ++skip;
    }
    const std::size_t lead = to.size() - (from.size() - skip);
    for (std::size_t k = skip; k < from.size(); ++k)
        if (from[k] != 1 && from[k] != to[lead + k - skip]) return false;
    return true;
}

/// Row-major copy of `v` stretched to `shape`, which `broadcasts_to` accepted.
template <class T>
Array<T> broadcast_values(const Array<T>& v, const Shape& shape) {
    Array<T> out = Array<T>::with_shape(shape);
    if (out.size == 0) return out;
    const std::size_t extra = v.shape.size() > shape.size() ? v.shape.size() - shape.size() : 0;
    const std::size_t lead = shape.size() - (v.shape.size() - extra);
    Shape steps(shape.size(), 0);
    for (std::size_t k = extra; k < v.shape.size(); ++k)
        steps[lead + k - extra] = v.shape[k] == 1 ? 0 : v.strides[k];
    detail::map_row_major(v.data(), shape, steps, out.data(),
                          [](const T* p) { return Array<T>::load(p); });
    return out;
}

}  // namespace ferrowyn
