// Index keys (integers, slices with any bounds and step, new axes, ellipses, index arrays and
// masks) over arbitrary small shapes, for reading and for assignment, against a naive model that
// builds every selected multi-index by NumPy's rules: a key the model refuses must throw, and
// every gathered or written element must be the model's.

#include <cstdint>
#include <stdexcept>
#include <vector>

#include <ferrowyn/indexing.hpp>

#include "fuzz_util.hpp"

namespace {

using namespace ferrowyn;

/// A key item together with the storage its arrays point into.
struct FuzzItem {
    IndexItem::Kind kind;
    std::int64_t index = 0;
    SliceKey slice{};
    Shape shape{};
    std::vector<std::int64_t> indices{};
    std::vector<std::uint8_t> mask{};
};

// Multiplies the extents, so an empty shape counts as one element (a scalar) and any zero extent
// gives zero, e.g. {2, 0, 3} gives 0.
std::uint64_t count_of(const Shape& s) {
    std::uint64_t n = 1;
    for (auto e : s) n *= e;
    return n;
}

// Either end of the int64 range (one in six each) or a small value on either side of the extents,
// which are at most 4 here.
std::int64_t bound(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange<int>(0, 5)) {
        case 0: return std::numeric_limits<std::int64_t>::max();
        case 1: return std::numeric_limits<std::int64_t>::min() + 1;
        default: return in.ConsumeIntegralInRange<std::int64_t>(-6, 6);
    }
}

// Past the last axis the extent defaults to 3, so items beyond the shape still draw values.
// Integers and array entries come from [-e-1, e], one step out of range at each end: for e = 4
// that is -5 through 4.
FuzzItem fuzz_item(FuzzedDataProvider& in, const Shape& shape, std::size_t axis) {
    const std::uint64_t extent = axis < shape.size() ? shape[axis] : 3;
    const auto e = static_cast<std::int64_t>(extent);
    FuzzItem item{IndexItem::Kind::Slice};
    switch (in.ConsumeIntegralInRange<int>(0, 6)) {
        case 0:
            item.kind = IndexItem::Kind::Integer;
            item.index = in.ConsumeIntegralInRange<std::int64_t>(-e - 1, e);
            break;
        case 1: item.kind = IndexItem::Kind::NewAxis; break;
        case 2: item.kind = IndexItem::Kind::Ellipsis; break;
        case 3:
        case 4: {
            item.kind = IndexItem::Kind::Indices;
            const std::size_t ndim = in.ConsumeIntegralInRange<std::size_t>(0, 2);
            for (std::size_t k = 0; k < ndim; ++k)
                item.shape.push_back(in.ConsumeIntegralInRange<std::uint64_t>(0, 3));
            for (std::uint64_t q = 0; q < count_of(item.shape); ++q)
                item.indices.push_back(in.ConsumeIntegralInRange<std::int64_t>(-e - 1, e));
            break;
        }
        case 5: {
            item.kind = IndexItem::Kind::Mask;
            // A mask covers from none up to all the remaining axes and takes their extents; one
            // time in eight its first extent grows by one, a mismatch the model must refuse.
            const std::size_t rest = axis < shape.size() ? shape.size() - axis : 0;
            const std::size_t ndim = in.ConsumeIntegralInRange<std::size_t>(0, rest);
            for (std::size_t k = 0; k < ndim; ++k) item.shape.push_back(shape[axis + k]);
            if (ndim > 0 && in.ConsumeIntegralInRange<int>(0, 7) == 0) item.shape[0] += 1;
            for (std::uint64_t q = 0; q < count_of(item.shape); ++q)
                item.mask.push_back(in.ConsumeIntegral<std::uint8_t>() % 3);
            break;
        }
        default:
            item.slice.has_start = in.ConsumeBool();
            item.slice.has_stop = in.ConsumeBool();
            item.slice.start = bound(in);
            item.slice.stop = bound(in);
            item.slice.step = in.ConsumeIntegralInRange<std::int64_t>(-4, 4);
            // A zero step becomes 1 or the largest int64; the latter yields at most one position
            // per slice.
            if (item.slice.step == 0)
                item.slice.step = in.ConsumeBool() ? 1 : std::numeric_limits<std::int64_t>::max();
            break;
    }
    return item;
}

// --- the model -----------------------------------------------------------------------------------

/// An advanced entry of the model: its shape and, per consumed axis, the index at each of its
/// positions.
struct ModelArray {
    Shape shape;
    std::vector<std::vector<std::int64_t>> per_axis;
};

/// One expanded entry: a slice's positions, a new axis, a plain integer or an advanced entry.
struct ModelEntry {
    // Gap stands where an ellipsis was and yields no dimension; it only keeps array entries on
    // either side of it from counting as adjacent.
    enum { Positions, NewAxis, Integer, Advanced, Gap } kind;
    std::vector<std::int64_t> positions{};
    std::int64_t index = 0;
    ModelArray array{};
};

struct Model {
    // ok is false for a key that must be refused; shape and sources are then empty.
    bool ok = true;
    Shape shape;
    // Sources are kept in row-major order of the result shape.
    std::vector<std::vector<std::uint64_t>> sources;  // multi-index of each result element
};

// Clamps start and stop to the axis by the sign of the step. For example, n = 4, step -2, start -1
// and no stop give start 3 and stop -1, so positions 3 and 1.
std::vector<std::int64_t> slice_positions(const SliceKey& s, std::int64_t n) {
    // Python's definition of a slice, position by position
    std::vector<std::int64_t> out;
    const std::int64_t step = s.step;
    std::int64_t start, stop;
    if (step > 0) {
        start = !s.has_start  ? 0
                : s.start < 0 ? std::max<std::int64_t>(s.start + n, 0)
                              : std::min(s.start, n);
        stop = !s.has_stop  ? n
               : s.stop < 0 ? std::max<std::int64_t>(s.stop + n, 0)
                            : std::min(s.stop, n);
        for (std::int64_t i = start; i < stop; i += step) {
            out.push_back(i);
            // Once the step exceeds n no second position can be in range, and stopping here keeps
            // i += step from overflowing for a step near 2^63.
            if (step > n) break;
        }
    } else {
        start = !s.has_start  ? n - 1
                : s.start < 0 ? std::max<std::int64_t>(s.start + n, -1)
                              : std::min(s.start, n - 1);
        stop = !s.has_stop  ? -1
               : s.stop < 0 ? std::max<std::int64_t>(s.stop + n, -1)
                            : std::min(s.stop, n - 1);
        for (std::int64_t i = start; i > stop; i += step) {
            out.push_back(i);
            if (-step > n) break;
        }
    }
    return out;
}

// Adds one extent to a negative index in place and reports whether it then lies in [0, extent):
// with extent 4, -1 becomes 3, but -5 becomes -1 and fails.
bool in_range(std::int64_t& i, std::uint64_t extent) {
    const auto n = static_cast<std::int64_t>(extent);
    if (i < 0) i += n;
    return i >= 0 && i < n;
}

// A first pass counts the axes the key consumes; new axes and ellipses consume none, while a mask
// consumes one axis per dimension. More than one ellipsis, or more consumed axes than the shape
// has, is refused before any entry is built.
Model model(const std::vector<FuzzItem>& key, const Shape& shape) {
    Model m;
    std::size_t used = 0, ellipses = 0, arrays = 0;
    for (const FuzzItem& it : key) {
        if (it.kind == IndexItem::Kind::Ellipsis) ++ellipses;
        if (it.kind == IndexItem::Kind::Integer || it.kind == IndexItem::Kind::Slice ||
            it.kind == IndexItem::Kind::Indices)
            ++used;
        if (it.kind == IndexItem::Kind::Mask) used += it.shape.size();
        if (it.kind == IndexItem::Kind::Indices || it.kind == IndexItem::Kind::Mask) ++arrays;
    }
    if (ellipses > 1 || used > shape.size()) return {false, {}, {}};
    std::vector<ModelEntry> entries;
    std::vector<std::size_t> entry_axis;  // first array axis of each entry
    std::size_t axis = 0;
    // Appends an entry selecting every position of the next unconsumed axis.
    const auto full = [&] {
        ModelEntry e{ModelEntry::Positions};
        for (std::uint64_t i = 0; i < shape[axis]; ++i) e.positions.push_back(std::int64_t(i));
        entries.push_back(e);
        entry_axis.push_back(axis++);
    };
    for (const FuzzItem& it : key) {
        switch (it.kind) {
            case IndexItem::Kind::Ellipsis:
                // an ellipsis separates index arrays even where it stands for no axis
                entries.push_back({ModelEntry::Gap});
                entry_axis.push_back(axis);
                // The ellipsis stands for exactly the axes the rest of the key leaves unconsumed.
                for (std::size_t n = shape.size() - used; n > 0; --n) full();
                break;
            case IndexItem::Kind::NewAxis:
                entries.push_back({ModelEntry::NewAxis});
                entry_axis.push_back(axis);
                break;
            case IndexItem::Kind::Slice: {
                ModelEntry e{ModelEntry::Positions};
                e.positions = slice_positions(it.slice, std::int64_t(shape[axis]));
                entries.push_back(e);
                entry_axis.push_back(axis++);
                break;
            }
            case IndexItem::Kind::Integer: {
                std::int64_t i = it.index;
                if (!in_range(i, shape[axis])) return {false, {}, {}};
                // arrays counts the whole key, so an integer anywhere in a key holding an index
                // array or a mask becomes a 0-d advanced entry and joins the broadcast, as NumPy
                // treats it.
                ModelEntry e{arrays ? ModelEntry::Advanced : ModelEntry::Integer};
                e.index = i;
                e.array = {Shape{}, {{i}}};
                entries.push_back(e);
                entry_axis.push_back(axis++);
                break;
            }
            case IndexItem::Kind::Indices: {
                ModelEntry e{ModelEntry::Advanced};
                e.array.shape = it.shape;
                e.array.per_axis.resize(1);
                for (std::int64_t i : it.indices) {
                    if (!in_range(i, shape[axis])) return {false, {}, {}};
                    e.array.per_axis[0].push_back(i);
                }
                entries.push_back(e);
                entry_axis.push_back(axis++);
                break;
            }
            // The true positions of the mask become one coordinate list per covered axis, forming
            // a 1-D array. For example, a {2, 2} mask with bytes 1, 0, 0, 2 gives count 2 and
            // coordinates {0, 1} and {0, 1}.
            case IndexItem::Kind::Mask: {
                for (std::size_t k = 0; k < it.shape.size(); ++k)
                    if (it.shape[k] != shape[axis + k]) return {false, {}, {}};
                ModelEntry e{ModelEntry::Advanced};
                e.array.per_axis.resize(it.shape.size());
                std::uint64_t count = 0;
                for (std::uint64_t q = 0; q < it.mask.size(); ++q) {
                    if (!it.mask[q]) continue;
                    ++count;
                    const auto idx = unravel(q, it.shape);
                    for (std::size_t k = 0; k < idx.size(); ++k)
                        e.array.per_axis[k].push_back(std::int64_t(idx[k]));
                }
                e.array.shape = Shape{count};
                entries.push_back(e);
                entry_axis.push_back(axis);
                axis += it.shape.size();
                break;
            }
        }
    }
    while (axis < shape.size()) full();

    // broadcast the advanced entries and find where their dimensions go
    Shape block;
    // Array shapes broadcast right-aligned: {2, 1} with {3} gives block {2, 3}, while {2} with {3}
    // is refused. separated is set when a non-advanced entry, a Gap included, lies between two
    // advanced entries.
    bool any = false, separated = false;
    std::size_t first = 0, last = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].kind != ModelEntry::Advanced) continue;
        if (any && last + 1 != i) separated = true;
        if (!any) first = i;
        any = true;
        last = i;
        const Shape& s = entries[i].array.shape;
        if (s.size() > block.size()) block.insert(block.begin(), s.size() - block.size(), 1);
        for (std::size_t k = 0; k < s.size(); ++k) {
            std::uint64_t& b = block[block.size() - s.size() + k];
            if (s[k] == b || s[k] == 1) continue;
            if (b != 1) return {false, {}, {}};
            b = s[k];
        }
    }
    // result dimensions: (entry, -1) for a plain dimension, block dims marked by the entry count
    std::vector<std::size_t> dims;
    // block_pos is the number of plain dimensions before the first advanced entry; when the
    // advanced entries are separated, the block moves to the front instead.
    std::size_t block_pos = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (any && i == first) block_pos = dims.size();
        if (entries[i].kind == ModelEntry::Positions || entries[i].kind == ModelEntry::NewAxis)
            dims.push_back(i);
    }
    if (separated) block_pos = 0;
    for (std::size_t i = 0; i < dims.size(); ++i) {
        if (any && i == block_pos) m.shape.insert(m.shape.end(), block.begin(), block.end());
        const ModelEntry& e = entries[dims[i]];
        m.shape.push_back(e.kind == ModelEntry::NewAxis ? 1 : e.positions.size());
    }
    // Appends the block when no plain dimension follows it.
    if (any && block_pos == dims.size()) m.shape.insert(m.shape.end(), block.begin(), block.end());

    // every result element's source multi-index
    for (std::uint64_t p = 0; p < count_of(m.shape); ++p) {
        const auto r = unravel(p, m.shape);
        std::vector<std::uint64_t> src(shape.size(), 0);
        std::vector<std::uint64_t> b(
            r.begin() + std::ptrdiff_t(any ? block_pos : 0),
            r.begin() + std::ptrdiff_t(any ? block_pos + block.size() : 0));
        std::size_t d = 0;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (any && d == block_pos) d += block.size();
            const ModelEntry& e = entries[i];
            switch (e.kind) {
                case ModelEntry::Positions:
                    src[entry_axis[i]] = std::uint64_t(e.positions[r[d++]]);
                    break;
                case ModelEntry::NewAxis: ++d; break;
                case ModelEntry::Gap: break;
                case ModelEntry::Integer: src[entry_axis[i]] = std::uint64_t(e.index); break;
                case ModelEntry::Advanced: {
                    std::uint64_t q = 0;
                    const Shape& s = e.array.shape;
                    for (std::size_t k = 0; k < s.size(); ++k)
                        q = q * s[k] + (s[k] == 1 ? 0 : b[b.size() - s.size() + k]);
                    for (std::size_t k = 0; k < e.array.per_axis.size(); ++k)
                        src[entry_axis[i] + k] = std::uint64_t(e.array.per_axis[k][q]);
                    break;
                }
            }
        }
        m.sources.push_back(src);
    }
    return m;
}

// --- the check -----------------------------------------------------------------------------------

template <class T>
std::uint64_t offset_of(const Array<T>& a, const std::vector<std::uint64_t>& idx) {
    // Strides are counted in elements, since the result indexes data() directly.
    std::uint64_t off = 0;
    for (std::size_t k = 0; k < idx.size(); ++k) off += idx[k] * a.strides[k];
    return off;
}

template <class T>
void run(FuzzedDataProvider& in) {
    // Up to three axes with extents 0 to 4, so empty arrays and scalars both occur.
    Shape shape;
    const std::size_t ndim = in.ConsumeIntegralInRange<std::size_t>(0, 3);
    for (std::size_t k = 0; k < ndim; ++k)
        shape.push_back(in.ConsumeIntegralInRange<std::uint64_t>(0, 4));
    Array<T> a = Array<T>::with_shape(shape);
    for (T& x : a) x = fuzz_value<T>(in);

    std::vector<FuzzItem> fuzzed;
    const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, 4);
    std::size_t axis = 0;
    for (std::size_t i = 0; i < n; ++i) {
        fuzzed.push_back(fuzz_item(in, shape, axis));
        // The axis advances by one for every non-mask item, new axes and ellipses included, so it
        // only steers which extents items are drawn against.
        axis += fuzzed.back().kind == IndexItem::Kind::Mask ? fuzzed.back().shape.size() : 1;
    }
    std::vector<IndexItem> key;
    for (const FuzzItem& f : fuzzed) {
        // The item points into the vectors of fuzzed, which therefore must stay alive and
        // unchanged while key is in use.
        IndexItem item{f.kind, f.index, f.slice, f.shape, f.indices.data(), f.mask.data()};
        key.push_back(item);
    }
    const Model m = model(fuzzed, shape);
    // A refused key must make plan_index throw std::out_of_range; returning normally reaches
    // fuzz_fail.
    if (!m.ok) {
        try {
            (void)plan_index(key, a.shape, a.strides);
        } catch (const std::out_of_range&) {
            return;
        }
        fuzz_fail(__FILE__, __LINE__, "a key the model refuses was planned");
    }
    const IndexPlan plan = plan_index(key, a.shape, a.strides);
    FUZZ_CHECK(plan.shape == m.shape);

    // reading
    const Array<T> got = gather(a, plan);
    FUZZ_CHECK(got.shape == m.shape);
    for (std::uint64_t p = 0; p < got.size; ++p)
        FUZZ_CHECK(same_bits(got.data()[p], a.data()[offset_of(a, m.sources[p])]));
    // A plan marked as a single element must have exactly one source, and base must be that
    // element's offset.
    if (plan.is_element)
        FUZZ_CHECK(m.sources.size() == 1 && plan.base == std::int64_t(offset_of(a, m.sources[0])));

    // assignment of values of the selection's shape, or broadcast from a shorter shape
    Shape vshape(
        m.shape.begin() + std::ptrdiff_t(in.ConsumeIntegralInRange<std::size_t>(0, m.shape.size())),
        m.shape.end());
    for (auto& e : vshape)
        if (in.ConsumeIntegralInRange<int>(0, 3) == 0) e = 1;
    Array<T> v = Array<T>::with_shape(vshape);
    for (T& x : v) x = fuzz_value<T>(in);
    FUZZ_CHECK(broadcasts_to(v.shape, plan.shape));
    const Array<T> full = broadcast_values(v, plan.shape);
    Array<T> expected = a;
    // The expected result is written in row-major order, so where repeated indices select the same
    // element, the last write wins, and scatter must agree.
    for (std::uint64_t p = 0; p < m.sources.size(); ++p) {
        std::uint64_t q = 0;
        const auto r = unravel(p, m.shape);
        for (std::size_t k = 0; k < vshape.size(); ++k)
            q = q * vshape[k] + (vshape[k] == 1 ? 0 : r[r.size() - vshape.size() + k]);
        expected.data()[offset_of(a, m.sources[p])] = v.data()[q];
    }
    Array<T> b = a;
    // scatter reads the broadcast copy, which holds one value per selected element.
    scatter(b, plan, full.data());
    for (std::uint64_t p = 0; p < a.size; ++p)
        FUZZ_CHECK(same_bits(b.data()[p], expected.data()[p]));

    // assignment of one value
    const T value = fuzz_value<T>(in);
    Array<T> c = a;
    expected = a;
    for (const auto& src : m.sources) expected.data()[offset_of(a, src)] = value;
    scatter_fill(c, plan, value);
    for (std::uint64_t p = 0; p < a.size; ++p)
        FUZZ_CHECK(same_bits(c.data()[p], expected.data()[p]));
}

}  // namespace

// Chooses an element type from ElementTypes with the first input bytes, then runs one keyed read
// and two assignments with it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    with_fuzzed_type(in, ElementTypes{}, [&](auto tag) { run<typename decltype(tag)::type>(in); });
    return 0;
}
