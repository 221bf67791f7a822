// Indexing and slicing of arrays: integer keys read or write one element, keys with slices copy a
// sub-array into a new row-major array.

#include <nanobind/nanobind.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include <ferrowyn/detail/strided_walk.hpp>

#include "fwn_core.hpp"

namespace ferrowyn::bindings {

namespace {

constexpr std::int64_t index_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t index_min = std::numeric_limits<std::int64_t>::min();

/// One key entry for one dimension: an integer index or a slice. A value-initialised spec
/// (`IndexSpec{}`) is the full slice that stands for a dimension the key does not mention.
struct IndexSpec {
    std::int64_t index;
    std::int64_t start;
    std::int64_t stop;
    std::int64_t step;
    bool is_integer;
    bool has_start;
    bool has_stop;
    bool has_step;
};

/// Exactly one spec per dimension. Ranks up to `inline_rank` are held in place and only the
/// specs in use are written, so that reading one element allocates and clears nothing.
class IndexSpecs {
    // Covers every rank in ordinary use; higher ranks fall back to the heap.
    static constexpr std::size_t inline_rank = 8;
    std::array<IndexSpec, inline_rank> m_inline;
    std::vector<IndexSpec> m_heap;
    std::size_t m_size;

public:
    explicit IndexSpecs(std::size_t n) : m_size(n) {
        if (n > inline_rank)
            m_heap.resize(n);
        else
            std::fill_n(m_inline.begin(), n, IndexSpec{});
    }
    std::size_t size() const { return m_size; }
    IndexSpec& operator[](std::size_t i) { return m_heap.empty() ? m_inline[i] : m_heap[i]; }
    const IndexSpec& operator[](std::size_t i) const {
        return m_heap.empty() ? m_inline[i] : m_heap[i];
    }
    bool has_slice() const {
        for (std::size_t i = 0; i < m_size; ++i)
            if (!(*this)[i].is_integer) return true;
        return false;
    }
};

/// Start, element count and step of a slice over one extent.
struct SliceRange {
    std::int64_t start;
    std::int64_t count;
    std::int64_t step;
};

IndexSpec slice_spec(PyObject* item) {
    Py_ssize_t start, stop, step;
    if (PySlice_Unpack(item, &start, &stop, &step) < 0) throw nb::python_error();
    // With a negative step the unpacking stands in these extremes for a missing start or stop.
    // With a positive step they are ordinary values that clamp to the extent, as in Python
    // (`x[10**30:]` selects nothing).
    IndexSpec s{};
    s.start = start;
    s.stop = stop;
    s.step = step;
    s.has_start = !(step < 0 && start == index_max);
    s.has_stop = !(step < 0 && stop == index_min);
    s.has_step = true;
    return s;
}

/// An int outside 64 bits saturates: it is then out of bounds for every extent.
IndexSpec integer_spec(PyObject* item) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(item, &overflow);
    if (v == -1 && PyErr_Occurred()) throw nb::python_error();
    IndexSpec s{};
    s.index = overflow > 0 ? index_max : overflow < 0 ? index_min : static_cast<std::int64_t>(v);
    s.is_integer = true;
    return s;
}

IndexSpec parse_item(PyObject* item) {
    if (Py_TYPE(item) == &PySlice_Type) return slice_spec(item);
    if (PyLong_Check(item)) return integer_spec(item);
    throw nb::type_error("indices must be integers or slices");
}

/// One spec per dimension from a key: a tuple gives one per item, anything else one; dimensions
/// the key leaves out get full slices. Every item is checked before the count.
/// \throws TypeError "indices must be integers or slices"; IndexError "too many indices"; the
///         interpreter's ValueError for a zero step.
IndexSpecs parse_index(nb::handle key, std::size_t ndim) {
    IndexSpecs specs(ndim);
    PyObject* k = key.ptr();
    if (!PyTuple_Check(k)) {
        IndexSpec s = parse_item(k);
        if (ndim == 0) throw nb::index_error("too many indices");
        specs[0] = s;
        return specs;
    }
    const auto n = static_cast<std::size_t>(PyTuple_GET_SIZE(k));
    for (std::size_t i = 0; i < n; ++i) {
        IndexSpec s = parse_item(PyTuple_GET_ITEM(k, static_cast<Py_ssize_t>(i)));
        if (i < ndim) specs[i] = s;
    }
    if (n > ndim) throw nb::index_error("too many indices");
    return specs;
}

/// Python's slice adjustment: clamps start and stop to the extent `n` and counts the positions.
SliceRange normalize_slice(const IndexSpec& spec, std::int64_t n) {
    const std::int64_t step = spec.has_step ? spec.step : 1;
    std::int64_t start, stop, count;
    if (step > 0) {
        start = spec.has_start ? spec.start : 0;
        stop = spec.has_stop ? spec.stop : n;
        if (start < 0) start += n;
        if (stop < 0) stop += n;
        start = std::clamp<std::int64_t>(start, 0, n);
        stop = std::clamp<std::int64_t>(stop, 0, n);
        // (span + step - 1) / step, without overflow for huge steps
        const std::int64_t span = stop > start ? stop - start : 0;
        count = span == 0 ? 0 : (span - 1) / step + 1;
    } else {
        start = spec.has_start ? spec.start : n - 1;
        stop = spec.has_stop ? spec.stop : -1;
        if (spec.has_start && start < 0) start += n;
        if (spec.has_stop && stop < 0) stop += n;
        start = std::clamp<std::int64_t>(start, -1, n - 1);
        stop = std::clamp<std::int64_t>(stop, -1, n - 1);
        count = start > stop ? (start - stop - 1) / -step + 1 : 0;
    }
    if (start < 0 || count == 0) start = 0;
    return {start, count, step};
}

/// An integer index made non-negative. \throws IndexError "index out of bounds".
std::int64_t checked_index(std::int64_t index, std::int64_t extent) {
    if (index < 0) index += extent;
    if (index < 0 || index >= extent) throw nb::index_error("index out of bounds");
    return index;
}

/// Storage position of the element an all-integer key names.
template <class T>
std::uint64_t element_position(const Array<T>& a, const IndexSpecs& specs) {
    std::uint64_t p = 0;
    for (std::size_t i = 0; i < specs.size(); ++i) {
        const auto extent = static_cast<std::int64_t>(a.shape[i]);
        p += static_cast<std::uint64_t>(checked_index(specs[i].index, extent)) * a.strides[i];
    }
    return p;
}

/// Copies `n` elements `step` apart, starting at `src`, to the contiguous `dst`. Forward and
/// reversed runs of adjacent elements take block copies, which the compiler vectorises.
template <class T>
void copy_line(const T* src, std::int64_t step, std::int64_t n, T* dst) {
    if constexpr (!std::is_same_v<T, bool>) {
        if (step == 1) {
            std::memcpy(dst, src, static_cast<std::size_t>(n) * sizeof(T));
            return;
        }
        if (step == -1) {
            std::reverse_copy(src - (n - 1), src + 1, dst);
            return;
        }
    }
    for (std::int64_t j = 0; j < n; ++j) dst[j] = Array<T>::load(src + j * step);
}

/// Row-major copy of the sub-array a key with slices selects. Integer dimensions are dropped;
/// each sliced dimension contributes its count.
/// \throws IndexError "index out of bounds".
template <class T>
Array<T> slice_copy(const Array<T>& a, const IndexSpecs& specs) {
    // pass 1: the offset of the first element, and the count and storage step of each kept axis
    std::int64_t base = 0;
    Shape counts;
    std::vector<ferrowyn::detail::WalkAxis<1>> axes;
    for (std::size_t i = 0; i < specs.size(); ++i) {
        const auto extent = static_cast<std::int64_t>(a.shape[i]);
        const auto stride = static_cast<std::int64_t>(a.strides[i]);
        if (specs[i].is_integer) {
            base += checked_index(specs[i].index, extent) * stride;
            continue;
        }
        const SliceRange r = normalize_slice(specs[i], extent);
        base += r.start * stride;
        counts.push_back(static_cast<std::uint64_t>(r.count));
        // A single position never moves, and a huge step times the stride could overflow.
        axes.push_back({counts.back(), {r.count == 1 ? 0 : r.step * stride}});
    }

    // pass 2: walk the result in row-major order, one contiguous output line per inner run;
    // every source position lies inside the array by construction of the ranges
    Array<T> out(counts, uninitialized);
    if (out.size == 0) return out;
    const ferrowyn::detail::WalkAxis<1> inner = axes.back();
    axes.pop_back();
    const T* src = a.data() + base;
    T* dst = out.data();
    const auto line = static_cast<std::int64_t>(inner.extent);
    ferrowyn::detail::for_each_line(axes, [&](const std::array<std::int64_t, 1>& offset) {
        copy_line(src + offset[0], inner.steps[0], line, dst);
        dst += line;
    });
    return out;
}

/// The registered `__getitem__` reached through the type's own slot, for every key the fast path
/// leaves alone.
binaryfunc registered_subscript = nullptr;

/// `a[i, j, ...]` with one in-bounds Python int per dimension (a bare int for one dimension), read
/// straight from storage: a new reference, or null with an error set. Anything else, and every
/// error, takes the registered routine, so that messages and exception kinds stay those of
/// `array_getitem`.
PyObject* fast_subscript(PyObject* self, PyObject* key) {
    if (!nb::inst_ready(self)) return registered_subscript(self, key);
    const FwnArray& record = *nb::inst_ptr<FwnArray>(self);
    PyObject* const* items = &key;
    Py_ssize_t count = 1;
    if (PyTuple_Check(key)) {
        items = &PyTuple_GET_ITEM(key, 0);
        count = PyTuple_GET_SIZE(key);
    }
    PyObject* result = std::visit(
        [&](const auto& a) -> PyObject* {
            if (a.ndim == 0 || static_cast<std::uint64_t>(count) != a.ndim) return nullptr;
            std::uint64_t p = 0;
            for (Py_ssize_t k = 0; k < count; ++k) {
                if (!PyLong_Check(items[k])) return nullptr;
                int overflow = 0;
                long long i = PyLong_AsLongLongAndOverflow(items[k], &overflow);
                const auto extent = static_cast<long long>(a.shape[k]);
                if (i < 0) i += extent;
                if (overflow != 0 || i < 0 || i >= extent) return nullptr;
                p += static_cast<std::uint64_t>(i) * a.strides[k];
            }
            return new_python_scalar(std::decay_t<decltype(a)>::load(a.data() + p));
        },
        record.value);
    if (result || PyErr_Occurred()) return result;
    return registered_subscript(self, key);
}

}  // namespace

void install_fast_subscript(nb::handle array_type) {
    PyMappingMethods* mapping = reinterpret_cast<PyTypeObject*>(array_type.ptr())->tp_as_mapping;
    registered_subscript = mapping->mp_subscript;
    mapping->mp_subscript = fast_subscript;
}

nb::object array_getitem(const FwnArray& self, nb::handle key) {
    return std::visit(
        [&](const auto& a) -> nb::object {
            const IndexSpecs specs = parse_index(key, a.ndim);
            if (specs.has_slice()) return wrap_array(FwnArray{slice_copy(a, specs)});
            return element_to_python(a, element_position(a, specs));
        },
        self.value);
}

void array_setitem(FwnArray& self, nb::handle key, nb::handle value) {
    std::visit(
        [&](auto& a) {
            using T = element_of<decltype(a)>;
            const IndexSpecs specs = parse_index(key, a.ndim);
            if (specs.has_slice()) throw nb::type_error("slice assignment is not supported yet");
            if (scalar_kind(value) == ScalarKind::NotScalar)
                throw nb::type_error("assignment value must be a scalar");
            const std::uint64_t p = element_position(a, specs);
            a.data()[p] = scalar_to_element<T>(value, assignment_rules);
        },
        self.value);
}

}  // namespace ferrowyn::bindings
