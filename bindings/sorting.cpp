// Sorting, unique values, nonzero, where, and joining arrays: concat and stack.

#include <nanobind/nanobind.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <ferrowyn/sort.hpp>

#include "fwn_core.hpp"

namespace ferrowyn::bindings {

namespace {

using namespace nb::literals;

// The TypeError message passed to every axis_index call in this file.
constexpr const char* axis_type_message = "axis must be an integer";

// Wraps the i64 results of argsort, unique and nonzero as Python arrays.
nb::object wrap(Array<std::int64_t>&& a) { return wrap_array(FwnArray{std::move(a)}); }

/// Element type two arrays are joined in: bool when both are bool, else the operators' promotion.
DTypeCode joined_type(DTypeCode left, DTypeCode right) {
    // Two bools are answered before promote is called, so promote never receives that pair.
    if (left == DTypeCode::Bool && right == DTypeCode::Bool) return DTypeCode::Bool;
    // Any other pair follows the Add rule of the element-wise operators, shared by where, concat
    // and stack.
    return promote(left, right, ElementwiseOp::Add);
}

// The unnamed fourth parameter receives `stable` and is ignored. The axis is resolved against x's
// dimension count before the variant is visited.
nb::object sort_function(const FwnArray& x, nb::handle axis, bool descending, bool) {
    const std::uint64_t k = axis_index(axis, ndim_of(x), axis_type_message);
    return std::visit(
        [&](const auto& a) {
            // without_python receives the element count and the sort as a callable. The result
            // keeps x's element type.
            return wrap_array(
                FwnArray{without_python(a.size, [&] { return sort(a, k, descending); })});
        },
        x.value);
}

nb::object argsort_function(const FwnArray& x, nb::handle axis, bool descending, bool) {
    const std::uint64_t k = axis_index(axis, ndim_of(x), axis_type_message);
    return std::visit(
        [&](const auto& a) {
            // The positions come back as Array<int64_t>, whatever the element type of x.
            return wrap(without_python(a.size, [&] { return argsort(a, k, descending); }));
        },
        x.value);
}

nb::object unique_function(const FwnArray& x, bool return_index, bool return_inverse,
                           bool return_counts) {
    return std::visit(
        [&](const auto& a) -> nb::object {
            // Only return_inverse is passed to unique; the index and counts fields are read from r
            // only when their own flags are set.
            auto r = without_python(a.size, [&] { return unique(a, return_inverse); });
            nb::object values = wrap_array(FwnArray{std::move(r.values)});
            // With no flags, the values come back as a bare array, not as a one-item tuple.
            if (!return_index && !return_inverse && !return_counts) return values;
            // The tuple order is fixed as values, index, inverse and counts, each present only
            // when its flag is set.
            nb::list parts;
            parts.append(values);
            if (return_index) parts.append(wrap(std::move(r.index)));
            if (return_inverse) parts.append(wrap(std::move(r.inverse)));
            if (return_counts) parts.append(wrap(std::move(r.counts)));
            return nb::tuple(parts);
        },
        x.value);
}

nb::object nonzero_function(const FwnArray& x) {
    return std::visit(
        [](const auto& a) -> nb::object {
            // One index array comes back per axis. The result is always a tuple, even for a 1-D
            // input.
            auto indices = without_python(a.size, [&] { return nonzero(a); });
            nb::list parts;
            for (auto& index : indices) parts.append(wrap(std::move(index)));
            return nb::tuple(parts);
        },
        x.value);
}

nb::object where_function(nb::handle condition, nb::handle x1, nb::handle x2) {
    // Operands are checked in order (condition, x1, x2), so the first unconvertible argument
    // raises the TypeError.
    const std::optional<Operand> c = as_operand(condition, true);
    if (!c) throw nb::type_error("where expected arrays");
    const std::optional<Operand> a = as_operand(x1, true);
    if (!a) throw nb::type_error("where expected arrays");
    const std::optional<Operand> b = as_operand(x2, true);
    if (!b) throw nb::type_error("where expected arrays");
    // mask_converted gives operand_as a place to keep a bool copy when the condition is not
    // already bool; mask may refer into it, so it must outlive mask.
    std::optional<Array<bool>> mask_converted;
    const Array<bool>& mask = operand_as(c->get(), mask_converted);
    // The result type comes from x1 and x2 only; the condition's type never takes part. Two bool
    // branches stay bool.
    const DTypeCode code = joined_type(a->get().code(), b->get().code());
    return visit_dtype(code, [&](auto tag) {
        using T = typename decltype(tag)::type;
        // As with the mask, these optionals hold converted copies that left and right may refer to
        // during the where call.
        std::optional<Array<T>> left_converted, right_converted;
        const Array<T>& left = operand_as(a->get(), left_converted);
        const Array<T>& right = operand_as(b->get(), right_converted);
        // The work estimate given to without_python is the sum of the three operands' element
        // counts.
        return wrap_array(FwnArray{without_python(mask.size + left.size + right.size,
                                                  [&] { return where(mask, left, right); })});
    });
}

/// The items of a list or tuple of arrays, held for the call.
/// \throws TypeError `message` for any other object or item.
std::vector<nb::object> array_items(nb::handle arrays, const char* message) {
    // A generator or other iterable is refused here; only list and tuple instances, subclasses
    // included, are accepted.
    if (!nb::isinstance<nb::list>(arrays) && !nb::isinstance<nb::tuple>(arrays))
        throw nb::type_error(message);
    std::vector<nb::object> items;
    for (nb::handle item : nb::borrow<nb::sequence>(arrays)) {
        // Every item is checked, so one non-array anywhere fails the whole call with the same
        // message.
        if (!is_array(item)) throw nb::type_error(message);
        // Each item is borrowed into a new reference, so the vector keeps the arrays alive for as
        // long as the caller holds it.
        items.push_back(nb::borrow(item));
    }
    return items;
}

/// `join(arrays, axis)` on the arrays held by `items`, converted to their joined element type.
template <class Join>
nb::object join_arrays(const std::vector<nb::object>& items, Join join) {
    // records points into the Python objects held by items, so items must outlive this call.
    std::vector<const FwnArray*> records;
    for (const nb::object& item : items) records.push_back(&array_record(item));
    // An empty list starts from Float64 and reaches join with no arrays. Otherwise the type is
    // folded over every record, the first included, so a single bool array stays bool.
    DTypeCode code = records.empty() ? DTypeCode::Float64 : records[0]->code();
    for (const FwnArray* r : records) code = joined_type(code, r->code());
    return visit_dtype(code, [&](auto tag) {
        using T = typename decltype(tag)::type;
        // converted is sized in advance and never grows, so pointers that operand_as returns into
        // its elements stay valid while arrays is filled.
        std::vector<std::optional<Array<T>>> converted(records.size());
        std::vector<const Array<T>*> arrays;
        std::uint64_t elements = 0;
        for (std::size_t k = 0; k < records.size(); ++k) {
            arrays.push_back(&operand_as(*records[k], converted[k]));
            // The total element count of all inputs is the work estimate passed to without_python.
            elements += arrays.back()->size;
        }
        return wrap_array(FwnArray{without_python(elements, [&] { return join(arrays); })});
    });
}

nb::object concat_function(nb::handle arrays, nb::handle axis) {
    std::vector<nb::object> items =
        array_items(arrays, "concat expected a list or tuple of arrays");
    // With axis None, each array is first copied to a 1-D array of its size, and the copies are
    // joined along axis 0. For example, [1, 2] and [0.5] become f64 [1.0, 2.0, 0.5].
    if (axis.is_none()) {
        // flat owns the new 1-D arrays, so the records that join_arrays takes from them stay alive
        // through the join.
        std::vector<nb::object> flat;
        for (const nb::object& item : items)
            flat.push_back(std::visit(
                [](const auto& a) {
                    auto copy = a;
                    copy.reshape(Shape{a.size});
                    return wrap_array(FwnArray{std::move(copy)});
                },
                array_record(item).value));
        return join_arrays(flat, [](const auto& list) { return concat(list, 0); });
    }
    // The axis is resolved against the first array's dimension count. An empty list uses 1, so
    // axis 0 or -1 passes the check and the empty list reaches the join.
    const std::uint64_t ndim = items.empty() ? 1 : ndim_of(array_record(items[0]));
    // A 0-D first array is refused before the axis check, so it reports this message rather than
    // an axis error.
    if (ndim == 0) throw nb::value_error("zero-dimensional arrays cannot be concatenated");
    const std::uint64_t k = axis_index(axis, ndim, axis_type_message);
    return join_arrays(items, [k](const auto& list) { return concat(list, k); });
}

nb::object stack_function(nb::handle arrays, nb::handle axis) {
    std::vector<nb::object> items = array_items(arrays, "stack expected a list or tuple of arrays");
    // stack inserts a new axis, so positions range over ndim + 1 places; for 1-D inputs, axis may
    // be -2 to 1. An empty list uses ndim 0, leaving only position 0 (or -1).
    const std::uint64_t ndim = items.empty() ? 0 : ndim_of(array_record(items[0]));
    const std::uint64_t k = axis_index(axis, ndim + 1, axis_type_message);
    return join_arrays(items, [k](const auto& list) { return stack(list, k); });
}

constexpr const char* sort_doc =
    "Sorted copy of `x` along `axis` (the last by default), ascending or, with\n"
    "descending=True, descending. The sort is always stable: equal elements keep their order\n"
    "in either direction, and -0.0 equals 0.0. NaN comes last ascending and first descending.\n"
    "`stable` is accepted for the array API and changes nothing.\n"
    "\n"
    "Every element type is accepted and kept. ValueError \"axis 1 is out of bounds for array\n"
    "of dimension 1\"; TypeError \"axis must be an integer\".\n"
    "\n"
    ">>> fw.sort(fw.array([3, 1, 2]))\n"
    "array([1, 2, 3], dtype=i64)\n"
    ">>> fw.sort(fw.array([[2.0, 1.0], [0.5, 4.0]]), axis=0, descending=True)\n"
    "array([[2.0, 4.0], [0.5, 1.0]], dtype=f64)";

constexpr const char* argsort_doc =
    "Positions along `axis` that sort `x` as `sort` does (stable, NaN last ascending and\n"
    "first descending), as a new i64 array of x's shape. `stable` changes nothing.\n"
    "\n"
    "Every element type is accepted. ValueError \"axis 1 is out of bounds for array of\n"
    "dimension 1\"; TypeError \"axis must be an integer\".\n"
    "\n"
    ">>> fw.argsort(fw.array([3.0, 1.0, 3.0, 2.0]))\n"
    "array([1, 3, 0, 2], dtype=i64)\n"
    ">>> fw.argsort(fw.array([3.0, 1.0, 3.0, 2.0]), descending=True)\n"
    "array([0, 2, 3, 1], dtype=i64)";

constexpr const char* unique_doc =
    "Sorted unique values of the flattened `x`. Each flag adds an i64 array to a tuple, in\n"
    "this order after the values: the flat position of each value's first occurrence, for\n"
    "every element of x its value's position among the values (in x's shape), and the count\n"
    "of each value. Without flags the values alone are returned. Every NaN is a value of its\n"
    "own; -0.0 and 0.0 are one value.\n"
    "\n"
    "Every element type is accepted and kept.\n"
    "\n"
    ">>> fw.unique(fw.array([3, 1, 3, 2]))\n"
    "array([1, 2, 3], dtype=i64)\n"
    ">>> fw.unique(fw.array([3, 1, 3]), return_inverse=True, return_counts=True)\n"
    "(array([1, 3], dtype=i64), array([1, 0, 1], dtype=i64), array([1, 2], dtype=i64))";

constexpr const char* nonzero_doc =
    "Indices of the non-zero elements (NaN and True count), one i64 array per axis, in\n"
    "row-major order, as a tuple. A zero-dimensional array is read as its one-element 1-D\n"
    "array.\n"
    "\n"
    "Every element type is accepted.\n"
    "\n"
    ">>> fw.nonzero(fw.array([[0, 2], [3, 0]]))\n"
    "(array([0, 1], dtype=i64), array([1, 0], dtype=i64))";

constexpr const char* where_doc =
    "Element-wise choice: x1 where `condition` is true (non-zero), else x2, over the\n"
    "broadcast shape of the three. x1 and x2 meet in the operators' promoted element type\n"
    "(two bool operands stay bool).\n"
    "\n"
    "Operands are Arrays or Python scalars (one-element arrays); anything else raises\n"
    "TypeError \"where expected arrays\". Shapes that do not broadcast raise ValueError.\n"
    "\n"
    ">>> fw.where(fw.array([True, False, True]), fw.array([1, 2, 3]), 0)\n"
    "array([1, 0, 3], dtype=i64)";

constexpr const char* concat_doc =
    "The arrays, a list or tuple, joined along `axis` as a new array; their shapes must agree\n"
    "on every other axis. axis=None joins the flattened arrays. The result has the element\n"
    "type of the operators' promotion over all of them (bool only when all are bool).\n"
    "\n"
    "TypeError \"concat expected a list or tuple of arrays\"; ValueError \"need at least one\n"
    "array to concatenate\", \"zero-dimensional arrays cannot be concatenated\", for a bad axis,\n"
    "or for shapes that disagree.\n"
    "\n"
    ">>> fw.concat([fw.array([[1, 2]]), fw.array([[3, 4]])])\n"
    "array([[1, 2], [3, 4]], dtype=i64)\n"
    ">>> fw.concat([fw.array([1, 2]), fw.array([0.5])], axis=None)\n"
    "array([1.0, 2.0, 0.5], dtype=f64)";

constexpr const char* stack_doc =
    "The arrays of one shape, a list or tuple, joined along a new axis at position `axis`\n"
    "(from -ndim-1 to ndim) as a new array, in the operators' promoted element type.\n"
    "\n"
    "TypeError \"stack expected a list or tuple of arrays\"; ValueError \"need at least one\n"
    "array to stack\", \"all input arrays must have the same shape\", or for a bad axis.\n"
    "\n"
    ">>> fw.stack([fw.array([1, 2]), fw.array([3, 4])], axis=1)\n"
    "array([[1, 3], [2, 4]], dtype=i64)";

}  // namespace

void bind_sorting(nb::module_& m) {
    // sort and argsort default to the last axis, ascending. `stable` is accepted but never read.
    m.def("sort", &sort_function, "x"_a, "axis"_a = -1, "descending"_a = false, "stable"_a = true,
          nb::sig("def sort(x: Array, axis: SupportsIndex = -1, descending: builtins.bool = False, "
                  "stable: builtins.bool = True) -> Array"),
          sort_doc);
    m.def("argsort", &argsort_function, "x"_a, "axis"_a = -1, "descending"_a = false,
          "stable"_a = true,
          nb::sig("def argsort(x: Array, axis: SupportsIndex = -1, descending: builtins.bool = "
                  "False, stable: builtins.bool = True) -> Array"),
          argsort_doc);
    m.def("unique", &unique_function, "x"_a, "return_index"_a = false, "return_inverse"_a = false,
          "return_counts"_a = false,
          nb::sig("def unique(x: Array, return_index: builtins.bool = False, return_inverse: "
                  "builtins.bool = False, return_counts: builtins.bool = False) -> Array | "
                  "tuple[Array, ...]"),
          unique_doc);
    m.def("nonzero", &nonzero_function, "x"_a,
          nb::sig("def nonzero(x: Array) -> tuple[Array, ...]"), nonzero_doc);
    m.def("where", &where_function, "condition"_a, "x1"_a, "x2"_a,
          nb::sig("def where(condition: _Operand, x1: _Operand, x2: _Operand) -> Array"),
          where_doc);
    // Only concat marks its axis .none(), so None reaches concat_function as the flatten request;
    // stack's axis has no such marking.
    m.def("concat", &concat_function, "arrays"_a, "axis"_a.none() = 0,
          nb::sig("def concat(arrays: list[Array] | tuple[Array, ...], axis: SupportsIndex | "
                  "None = 0) -> Array"),
          concat_doc);
    m.def("stack", &stack_function, "arrays"_a, "axis"_a = 0,
          nb::sig("def stack(arrays: list[Array] | tuple[Array, ...], axis: SupportsIndex = 0) "
                  "-> Array"),
          stack_doc);
}

}  // namespace ferrowyn::bindings
