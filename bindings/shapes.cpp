// The shape methods of Array: reshape, transpose, T and mT, squeeze, expand_dims, ravel and flatten.
// Every result is a new array.

#include <nanobind/nanobind.h>

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <ferrowyn/array.hpp>

#include "fwn_core.hpp"

namespace ferrowyn::bindings {

namespace {

/// A copy of `self` holding the same elements in row-major order under `shape` (same count).
FwnArray with_new_shape(const FwnArray& self, Shape shape) {
    // The lambda copies the typed array and reshapes only the copy, so self keeps its shape and
    // the result keeps its element type. No count check happens here: reshaped, squeezed, expanded
    // and flat_copy each build a shape whose extents multiply to the array's size before calling
    // this.
    return std::visit(
        [&](const auto& a) {
            auto out = a;
            out.reshape(std::move(shape));
            return FwnArray{std::move(out)};
        },
        self.value);
}

// The returned reference points into the array held by self, so it is valid only while self lives
// and is not reassigned.
const Shape& shape_of(const FwnArray& self) {
    return std::visit([](const auto& a) -> const Shape& { return a.shape; }, self.value);
}

// The element count of whichever typed array self holds, read through the variant.
std::uint64_t size_of(const FwnArray& self) {
    return std::visit([](const auto& a) { return a.size; }, self.value);
}

/// NumPy's spelling of a shape in messages: "(2,3)", "(4,)", "()"; an inferred extent shows as
/// "newaxis".
std::string shape_text(const Shape& shape, std::int64_t unknown) {
    // Traced: {2, 3} gives "(2,3)", {4} gives "(4,)" because a one-extent shape gets the trailing
    // comma, and {} gives "()". With unknown 1, {2, 1} prints as "(2,newaxis)". The default -1
    // matches no position, so every extent is printed as a number.
    std::string s = "(";
    for (std::uint64_t k = 0; k < shape.size(); ++k) {
        if (k != 0) s += ",";
        s += static_cast<std::int64_t>(k) == unknown ? "newaxis" : std::to_string(shape[k]);
    }
    return s + (shape.size() == 1 ? ",)" : ")");
}

/// Whether `item` is the int -1 (the extent to infer).
bool is_unknown_extent(nb::handle item) {
    // Any non-int object is never the unknown extent, so -1.0 or a string goes on to parse_shape
    // unchanged.
    if (!PyLong_Check(item.ptr())) return false;
    int overflow = 0;
    // A value too large for long long also returns -1, but with overflow set, so checking overflow
    // keeps such huge ints from counting as -1.
    return PyLong_AsLongLongAndOverflow(item.ptr(), &overflow) == -1 && overflow == 0;
}

/// The arguments of reshape as one shape object: `reshape(2, 3)`, `reshape((2, 3))`,
/// `reshape(shape=(2, 3))`. \throws TypeError for anything else.
nb::object shape_argument(const nb::args& args, const nb::kwargs& kwargs) {
    // The only keyword accepted is `shape`, and only with no positional arguments; mixing forms,
    // or any other keyword, falls through to the TypeError below.
    if (kwargs.size() == 1 && args.size() == 0 && kwargs.contains("shape")) return kwargs["shape"];
    if (kwargs.size() != 0) throw nb::type_error("reshape() takes the shape only");
    // A single positional argument is passed on as it is (an int, a tuple, a list or anything else
    // for parse_shape to judge).
    if (args.size() == 1) return args[0];
    if (args.size() == 0) throw nb::type_error("reshape() missing the shape");
    // Two or more positional arguments, as in reshape(2, 3), become the shape as the args tuple
    // itself.
    return nb::borrow<nb::object>(args);
}

/// Copy of `self` with the new shape; one extent may be -1, inferred from the element count.
FwnArray reshaped(const FwnArray& self, const nb::args& args, const nb::kwargs& kwargs) {
    // unknown holds the position of the -1 extent, or stays -1 when there is none; shape_text and
    // the size check below both depend on that convention.
    const nb::object shape_obj = shape_argument(args, kwargs);
    std::int64_t unknown = -1;
    nb::object known = shape_obj;
    // Only ints, lists and tuples are scanned for -1; any other object is handed to parse_shape as
    // it is.
    if (PyList_Check(shape_obj.ptr()) || PyTuple_Check(shape_obj.ptr()) ||
        PyLong_Check(shape_obj.ptr())) {
        nb::list items;
        // A bare int such as reshape(-1) becomes a one-item list, so it is scanned like a
        // sequence.
        if (PyLong_Check(shape_obj.ptr()))
            items.append(shape_obj);
        else
            for (nb::handle item : shape_obj) items.append(item);
        for (std::size_t k = 0; k < items.size(); ++k) {
            if (!is_unknown_extent(items[k])) continue;
            // A second -1 is refused as soon as it is seen.
            if (unknown >= 0) throw nb::value_error("can only specify one unknown dimension");
            unknown = static_cast<std::int64_t>(k);
            // Putting 1 in place of -1 lets parse_shape accept the shape and makes the product
            // below cover only the known extents.
            items[k] = nb::int_(1);
        }
        // The scanned items are turned back into a tuple. nb::steal takes ownership of the new
        // reference returned by PyList_AsTuple.
        known = nb::steal(PyList_AsTuple(items.ptr()));
    }
    Shape shape = parse_shape(known);
    const std::uint64_t n = size_of(self);
    std::uint64_t product = 1;
    bool overflow = false;
    // __builtin_mul_overflow reports wraparound, and one overflow anywhere marks the whole product
    // as too large to match any element count.
    for (std::uint64_t extent : shape)
        overflow |= __builtin_mul_overflow(product, extent, &product);
    // Without -1, the product must equal the element count exactly; for example, size 6 fits (2,
    // 3) but not (4,).
    bool fits = !overflow && product == n;
    if (unknown >= 0) {
        // With -1, the known extents must be non-zero and divide the count. For size 6 and (3,
        // -1), the product is 3 and 6 % 3 == 0, so the unknown extent becomes 2, giving (3, 2).
        // For (4, -1), 6 % 4 is 2, so the reshape fails. For (0, -1), the product is 0, which is
        // refused without dividing by it.
        fits = !overflow && product != 0 && n % product == 0;
        if (fits) shape[static_cast<std::uint64_t>(unknown)] = n / product;
    }
    // On failure, the unknown position still holds 1, but shape_text prints it as "newaxis", as in
    // "into shape (4,newaxis)".
    if (!fits)
        throw nb::value_error(("cannot reshape array of size " + std::to_string(n) +
                               " into shape " + shape_text(shape, unknown))
                                  .c_str());
    return with_new_shape(self, std::move(shape));
}

/// The axes of transpose: none (or None) reverses them; one tuple or list, or several ints,
/// give the permutation. \throws ValueError "axes don't match array", "repeated axis in
/// transpose", or an axis out of bounds.
std::vector<std::uint64_t> transpose_axes(const nb::args& args, std::uint64_t ndim) {
    // The axes are returned so that axis k of the result is axis axes[k] of self; transposed and
    // the T and mT properties consume this vector.
    std::vector<std::uint64_t> axes;
    if (args.size() == 0 || (args.size() == 1 && args[0].is_none())) {
        // The `k-- > 0` loop counts down from ndim - 1 to 0 without wrapping around below zero.
        // ndim 3 gives {2, 1, 0}, and ndim 0 gives an empty vector.
        for (std::uint64_t k = ndim; k-- > 0;) axes.push_back(k);
        return axes;
    }
    // Several positional ints, as in transpose(1, 0, 2), are read from the args tuple itself.
    nb::object items = nb::borrow<nb::object>(args);
    if (args.size() == 1 && (PyTuple_Check(args[0].ptr()) || PyList_Check(args[0].ptr())))
        items = nb::steal(PySequence_Tuple(args[0].ptr()));
    // The length is checked before any item is converted, so a wrong count reports "axes don't
    // match array" even when the items are also bad.
    if (nb::len(items) != ndim) throw nb::value_error("axes don't match array");
    std::vector<bool> seen(ndim, false);
    for (nb::handle item : items) {
        // The index from axis_index is used directly to index seen, which has ndim entries.
        const std::uint64_t k = axis_index(item, ndim, "axes must be ints");
        // With the length already equal to ndim and no axis repeated, the result is a permutation
        // of 0 to ndim - 1.
        if (seen[k]) throw nb::value_error("repeated axis in transpose");
        seen[k] = true;
        axes.push_back(k);
    }
    return axes;
}

FwnArray transposed(const FwnArray& self, const std::vector<std::uint64_t>& axes) {
    return std::visit(
        [&](const auto& a) {
            // For two dimensions, axes[0] == 1 can only mean the permutation {1, 0}, which takes
            // the dedicated transpose. The ndim test comes first, so axes[0] is never read from
            // the empty vector of a 0-D array.
            if (a.ndim == 2 && axes[0] == 1) return FwnArray{a.transpose()};
            return FwnArray{a.permute_axes(axes)};
        },
        self.value);
}

/// The axes named by an int or a tuple of ints, for an array of `ndim` dimensions.
/// \throws ValueError for a repeated axis or one out of bounds.
std::vector<bool> named_axes(nb::handle axis, std::uint64_t ndim) {
    // Each true entry of the mask marks a named axis; an empty tuple names no axis and leaves
    // every entry false.
    std::vector<bool> mask(ndim, false);
    const char* type_message = "axis must be an int or a tuple of ints";
    if (PyTuple_Check(axis.ptr())) {
        for (nb::handle item : nb::borrow<nb::tuple>(axis)) {
            const std::uint64_t k = axis_index(item, ndim, type_message);
            // Repeats are caught here, so a tuple yields as many true entries as it has items.
            if (mask[k]) throw nb::value_error("repeated axis");
            mask[k] = true;
        }
    } else {
        // A non-tuple is read as a single axis; axis_index gets the same type message, so a wrong
        // kind of object reports "axis must be an int or a tuple of ints".
        mask[axis_index(axis, ndim, type_message)] = true;
    }
    return mask;
}

FwnArray squeezed(const FwnArray& self, nb::handle axis) {
    const Shape& shape = shape_of(self);
    std::vector<bool> drop(shape.size(), false);
    // With None, every extent-1 axis is dropped; for example, (1, 3, 1) becomes (3,).
    if (axis.is_none()) {
        for (std::uint64_t k = 0; k < shape.size(); ++k) drop[k] = shape[k] == 1;
    } else {
        // Each named axis is checked for extent 1 before anything is dropped. For (1, 3, 1),
        // squeeze(0) gives (3, 1), while squeeze(1) raises.
        drop = named_axes(axis, shape.size());
        for (std::uint64_t k = 0; k < shape.size(); ++k)
            if (drop[k] && shape[k] != 1)
                throw nb::value_error(
                    "cannot select an axis to squeeze out which has size not equal to one");
    }
    // Dropping only extent-1 axes leaves the element count unchanged, which with_new_shape relies
    // on.
    Shape out;
    for (std::uint64_t k = 0; k < shape.size(); ++k)
        if (!drop[k]) out.push_back(shape[k]);
    return with_new_shape(self, std::move(out));
}

FwnArray expanded(const FwnArray& self, nb::handle axis) {
    const Shape& shape = shape_of(self);
    // count is the number of new axes; axis positions are counted in the result, whose dimension
    // count is the old one plus count.
    const std::uint64_t count = PyTuple_Check(axis.ptr()) ? nb::len(axis) : 1;
    // named_axes rejects repeats, so exactly count entries are true, and the remaining entries
    // equal shape.size(). This keeps shape[next++] within bounds.
    const std::vector<bool> inserted = named_axes(axis, shape.size() + count);
    Shape out;
    std::uint64_t next = 0;
    // Traced: for shape (2, 3) and axis (0, 2), the mask over 4 dimensions is {T, F, T, F}, which
    // gives (1, 2, 1, 3).
    for (bool is_new : inserted) out.push_back(is_new ? 1 : shape[next++]);
    return with_new_shape(self, std::move(out));
}

// Docstrings handed to nanobind in bind_shapes and bind_shape_properties; their `>>>` lines show
// calls with their results.
constexpr const char* reshape_doc =
    "Copy with a new shape holding the same number of elements, any element type. The shape\n"
    "is one int, a list or tuple of ints, or several ints (`a.reshape(2, 3)`); one extent may\n"
    "be -1, inferred from the element count. Raises ValueError \"cannot reshape array of size\n"
    "6 into shape (4,)\", \"can only specify one unknown dimension\" or \"dimensions must be\n"
    "positive\", TypeError \"shape must be an int or a sequence of ints\".\n"
    "\n"
    ">>> fw.arange(6).reshape((2, 3))\n"
    "array([[0, 1, 2], [3, 4, 5]], dtype=i64)\n"
    ">>> fw.arange(6).reshape(3, -1).shape, fw.arange(6).reshape(2, 3).reshape(-1).shape\n"
    "((3, 2), (6,))";

constexpr const char* transpose_doc =
    "Copy with the axes permuted, of the same element type: without arguments (or None) the\n"
    "axes reversed, else axis k of the result is axis `axes[k]` (negative counting from the\n"
    "end), given as one tuple or list or as several ints. A 1-D array comes back unchanged.\n"
    "Raises ValueError \"axes don't match array\", \"repeated axis in transpose\" or \"axis 2 is\n"
    "out of bounds for array of dimension 2\".\n"
    "\n"
    ">>> fw.array([[1, 2], [3, 4]]).transpose()\n"
    "array([[1, 3], [2, 4]], dtype=i64)\n"
    ">>> fw.zeros((2, 3, 4)).transpose(1, 0, 2).shape, fw.zeros((2, 3, 4)).transpose((2, 0, "
    "1)).shape\n"
    "((3, 2, 4), (4, 2, 3))";

constexpr const char* T_doc =
    "Copy with the axes reversed (`transpose()`): a transposed matrix, a 1-D array unchanged.\n"
    "\n"
    ">>> fw.array([[1, 2, 3]]).T\n"
    "array([[1], [2], [3]], dtype=i64)\n"
    ">>> fw.zeros((2, 3, 4)).T.shape\n"
    "(4, 3, 2)";

constexpr const char* squeeze_doc =
    "Copy without extent-1 axes: all of them for `axis` None, else the int or tuple of ints\n"
    "named, each of which must have extent 1 (ValueError \"cannot select an axis to squeeze\n"
    "out which has size not equal to one\").\n"
    "\n"
    ">>> a = fw.zeros((1, 3, 1))\n"
    ">>> a.squeeze().shape, a.squeeze(0).shape, a.squeeze((0, -1)).shape\n"
    "((3,), (3, 1), (3,))";

constexpr const char* expand_dims_doc =
    "Copy with new extent-1 axes at the positions `axis` names (an int or a tuple of ints,\n"
    "counted in the result's dimensions, negative from the end).\n"
    "\n"
    ">>> a = fw.zeros((2, 3))\n"
    ">>> a.expand_dims(0).shape, a.expand_dims(-1).shape, a.expand_dims((0, 2)).shape\n"
    "((1, 2, 3), (2, 3, 1), (1, 2, 1, 3))";

constexpr const char* ravel_doc =
    "1-D copy of the elements in row-major order.\n"
    "\n"
    ">>> fw.array([[1, 2], [3, 4]]).ravel()\n"
    "array([1, 2, 3, 4], dtype=i64)";

constexpr const char* flatten_doc =
    "1-D copy of the elements in row-major order (the same as `ravel`).\n"
    "\n"
    ">>> fw.array([[1, 2], [3, 4]]).T.flatten()\n"
    "array([1, 3, 2, 4], dtype=i64)";

constexpr const char* mT_doc =
    "Copy with the last two axes swapped: a stack of matrices, each transposed. Arrays of\n"
    "fewer than 2 dimensions raise ValueError \"mT needs an array of at least 2 dimensions\".\n"
    "\n"
    ">>> fw.array([[1, 2, 3]]).mT\n"
    "array([[1], [2], [3]], dtype=i64)\n"
    ">>> fw.zeros((2, 3, 4)).mT.shape\n"
    "(2, 4, 3)";

/// The axes in order with the last two swapped. \throws ValueError for fewer than 2 dimensions.
std::vector<std::uint64_t> matrix_transpose_axes(std::uint64_t ndim) {
    // mT is refused below two dimensions, before any axes are built.
    if (ndim < 2) throw nb::value_error("mT needs an array of at least 2 dimensions");
    std::vector<std::uint64_t> axes(ndim);
    for (std::uint64_t k = 0; k < ndim; ++k) axes[k] = k;
    // For ndim 3, this gives {0, 2, 1}. For ndim 2, it gives {1, 0}, which transposed sends to the
    // plain 2-D transpose.
    std::swap(axes[ndim - 2], axes[ndim - 1]);
    return axes;
}

// The one-extent shape {size} keeps the element count. ravel and flatten are both bound to this
// same function.
FwnArray flat_copy(const FwnArray& self) { return with_new_shape(self, Shape{size_of(self)}); }

}  // namespace

void bind_shape_properties(nb::class_<FwnArray>& cls) {
    // T passes an empty args tuple, which transpose_axes reads as reversing every axis.
    cls.def_prop_ro(
        "T",
        [](const FwnArray& self) {
            return transposed(self, transpose_axes(nb::args(), shape_of(self).size()));
        },
        T_doc)
        .def_prop_ro(
            "mT",
            [](const FwnArray& self) {
                // A 0-D or 1-D array raises from matrix_transpose_axes before transposed runs.
                return transposed(self, matrix_transpose_axes(shape_of(self).size()));
            },
            mT_doc);
}

void bind_shapes(nb::class_<FwnArray>& cls) {
    // reshape takes *args and **kwargs so that shape_argument can accept all three call forms.
    // nb::sig sets the signature text that Python sees for this method.
    cls.def("reshape", &reshaped,
            nb::sig("def reshape(self, *shape: object, **kwargs: object) "
                    "-> ferrowyn._ferrowyn_nb.Array"),
            reshape_doc)
        .def(
            "transpose",
            [](const FwnArray& self, const nb::args& axes) {
                // The variadic args go to transpose_axes unchanged, so transpose(),
                // transpose(None), transpose((1, 0)) and transpose(1, 0) are all told apart there.
                return transposed(self, transpose_axes(axes, shape_of(self).size()));
            },
            nb::sig("def transpose(self, *axes: int | tuple[int, ...] | list[int] | None) -> "
                    "ferrowyn._ferrowyn_nb.Array"),
            transpose_doc)
        .def("squeeze", &squeezed, nb::arg("axis").none() = nb::none(),
             nb::sig("def squeeze(self, axis: int | tuple[int, ...] | None = None) -> "
                     "ferrowyn._ferrowyn_nb.Array"),
             squeeze_doc)
        .def("expand_dims", &expanded, nb::arg("axis"),
             nb::sig("def expand_dims(self, axis: int | tuple[int, ...]) -> "
                     "ferrowyn._ferrowyn_nb.Array"),
             expand_dims_doc)
        .def("ravel", &flat_copy, ravel_doc)
        .def("flatten", &flat_copy, flatten_doc);
}

}  // namespace ferrowyn::bindings
