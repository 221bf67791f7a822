// Indexing and assignment: Python keys become the core's key items (`plan_index` resolves them),
// reads gather the selection into a new array, assignments scatter values into the array's own
// storage once every check has passed.

#include <nanobind/nanobind.h>

#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <ferrowyn/indexing.hpp>

#include "fwn_core.hpp"

namespace ferrowyn::bindings {

namespace {

constexpr std::int64_t index_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t index_min = std::numeric_limits<std::int64_t>::min();

constexpr const char* bad_index_message =
    "only integers, slices (`:`), ellipsis (`...`), numpy.newaxis (`None`) and integer or "
    "boolean arrays are valid indices";

/// A key's items and the index arrays and masks they read, which stay alive (and in place) as
/// long as the key.
struct ParsedKey {
    std::vector<IndexItem> items;
    std::deque<FwnArray> held;
};

IndexItem slice_item(PyObject* item) {
    Py_ssize_t start, stop, step;
    if (PySlice_Unpack(item, &start, &stop, &step) < 0) throw nb::python_error();
    // With a negative step the unpacking stands in these extremes for a missing start or stop.
    // With a positive step they are ordinary values that clamp to the extent, as in Python
    // (`x[10**30:]` selects nothing).
    SliceKey s;
    s.start = start;
    s.stop = stop;
    s.step = step;
    s.has_start = !(step < 0 && start == index_max);
    s.has_stop = !(step < 0 && stop == index_min);
    return IndexItem::range(s);
}

/// An int outside 64 bits is no index, as in NumPy.
IndexItem integer_item(PyObject* item) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(item, &overflow);
    if (v == -1 && PyErr_Occurred()) throw nb::python_error();
    if (overflow != 0) throw nb::index_error(bad_index_message);
    return IndexItem::integer(static_cast<std::int64_t>(v));
}

/// An index array or mask read from `source`: integer arrays as i64, bool arrays as masks, both
/// row-major. An array of that type and order is read in place (the caller's key keeps it alive);
/// any other is converted into a copy that `key` holds.
IndexItem array_item(ParsedKey& key, const FwnArray& source) {
    return std::visit(
        [&](const auto& a) -> IndexItem {
            using T = element_of<decltype(a)>;
            if constexpr (std::is_floating_point_v<T>) {
                throw nb::index_error(
                    "arrays used as indices must be of integer (or boolean) type");
            } else {
                using Stored = std::conditional_t<std::is_same_v<T, bool>, bool, std::int64_t>;
                const Array<Stored>* read = nullptr;
                if constexpr (std::is_same_v<T, Stored>)
                    if (a.is_dense(Layout::RowMajor)) read = &a;
                if (!read)
                    read = &std::get<Array<Stored>>(
                        key.held.emplace_back(FwnArray{a.template astype<Stored>()}).value);
                if constexpr (std::is_same_v<Stored, bool>)
                    return IndexItem::bool_mask(
                        read->shape, reinterpret_cast<const std::uint8_t*>(read->data()));
                else
                    return IndexItem::index_array(read->shape, read->data());
            }
        },
        source.value);
}

/// An object with `__index__` (a NumPy integer, an IntEnum) as an integer.
IndexItem index_protocol_item(PyObject* item) {
    const nb::object index = nb::steal(calling_python([item] { return PyNumber_Index(item); }));
    if (!index.is_valid()) throw nb::python_error();
    return integer_item(index.ptr());
}

/// Whether a buffer exporter describes an array of one or more dimensions: a NumPy integer scalar
/// (no dimensions) is an integer index, a NumPy array an index array.
bool buffer_has_dimensions(PyObject* item) {
    Py_buffer view;
    if (calling_python([&] { return PyObject_GetBuffer(item, &view, PyBUF_RECORDS_RO); }) != 0)
        throw nb::python_error();
    const bool has = view.ndim > 0;
    PyBuffer_Release(&view);
    return has;
}

IndexItem parse_item(ParsedKey& key, nb::handle obj) {
    PyObject* item = obj.ptr();
    if (Py_TYPE(item) == &PySlice_Type) return slice_item(item);
    if (PyLong_Check(item)) return integer_item(item);
    if (item == Py_None) return IndexItem::new_axis();
    if (item == Py_Ellipsis) return IndexItem::ellipsis();
    if (is_array(obj)) return array_item(key, array_record(obj));
    if (PyIndex_Check(item) && !(PyObject_CheckBuffer(item) && buffer_has_dimensions(item)))
        return index_protocol_item(item);
    if (PyList_Check(item) || PyObject_CheckBuffer(item))
        return array_item(key, key.held.emplace_back(array_from_object(obj, std::nullopt)));
    throw nb::type_error(bad_index_message);
}

/// Key items from a Python key: a tuple gives one item per entry, anything else one item.
ParsedKey parse_key(nb::handle key) {
    ParsedKey parsed;
    PyObject* k = key.ptr();
    if (!PyTuple_Check(k)) {
        parsed.items.push_back(parse_item(parsed, key));
        return parsed;
    }
    const Py_ssize_t n = PyTuple_GET_SIZE(k);
    parsed.items.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i)
        parsed.items.push_back(parse_item(parsed, PyTuple_GET_ITEM(k, i)));
    return parsed;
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

/// The values of an assignment, row-major with one element per selected position: read in place
/// from an array of T and of the selection's shape (the caller's array, or a converted list that
/// `source` keeps alive), else from a converted, broadcast copy held in `owner`. Nothing when
/// `value` is a Python scalar, which `scalar` then holds.
template <class T>
const T* assignment_values(const FwnArray& self, nb::handle value, const IndexPlan& plan,
                           std::optional<Operand>& source, std::optional<Array<T>>& owner,
                           T& scalar) {
    if (scalar_kind(value) != ScalarKind::NotScalar) {
        scalar = scalar_to_element<T>(value, assignment_rules);
        return nullptr;
    }
    PyObject* v_obj = value.ptr();
    if (!is_array(value) && !PyObject_CheckBuffer(v_obj) && !PyList_Check(v_obj) &&
        !PyTuple_Check(v_obj))
        throw nb::type_error("assignment value must be a scalar or an array");
    source = dense_argument(value);
    const FwnArray& record = source->get();
    // An array assigned into itself (`a[1:] = a[:-1]`) is copied first, so that it reads the
    // old values.
    if (const auto* same = std::get_if<Array<T>>(&record.value);
        same && &record != &self && same->shape == plan.shape &&
        same->is_dense(Layout::RowMajor))
        return same->data();
    std::optional<Array<T>> converted;
    const Array<T>& v = operand_as<T>(record, converted);
    if (!broadcasts_to(v.shape, plan.shape))
        throw nb::value_error(("could not broadcast input array from shape " +
                               ferrowyn::detail::shape_text(v.shape) + " into shape " +
                               ferrowyn::detail::shape_text(plan.shape))
                                  .c_str());
    const bool ready = converted && v.shape == plan.shape && v.is_dense(Layout::RowMajor);
    owner = ready ? std::move(converted) : broadcast_values(v, plan.shape);
    return owner->data();
}

}  // namespace

void install_fast_subscript(nb::handle array_type) {
    PyMappingMethods* mapping = reinterpret_cast<PyTypeObject*>(array_type.ptr())->tp_as_mapping;
    registered_subscript = mapping->mp_subscript;
    mapping->mp_subscript = fast_subscript;
}

nb::object array_getitem(const FwnArray& self, nb::handle key) {
    const ParsedKey parsed = parse_key(key);
    return std::visit(
        [&](const auto& a) -> nb::object {
            using T = element_of<decltype(a)>;
            const IndexPlan plan = plan_index(parsed.items, a.shape, a.strides);
            if (plan.is_element) return value_to_python(Array<T>::load(a.data() + plan.base));
            return wrap_array(FwnArray{without_python(ferrowyn::detail::shape_product(plan.shape),
                                                      [&] { return gather(a, plan); })});
        },
        self.value);
}

void array_setitem(FwnArray& self, nb::handle key, nb::handle value) {
    const ParsedKey parsed = parse_key(key);
    std::visit(
        [&](auto& a) {
            using T = element_of<decltype(a)>;
            const IndexPlan plan = plan_index(parsed.items, a.shape, a.strides);
            T scalar{};
            std::optional<Operand> source;
            std::optional<Array<T>> owner;
            const T* values = assignment_values(self, value, plan, source, owner, scalar);
            const std::uint64_t n = ferrowyn::detail::shape_product(plan.shape);
            without_python(n, [&] {
                if (values)
                    scatter(a, plan, values);
                else
                    scatter_fill(a, plan, scalar);
            });
        },
        self.value);
}

}  // namespace ferrowyn::bindings
