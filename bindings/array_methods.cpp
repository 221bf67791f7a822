// The members of the Python class Array: properties, iteration, indexing entry points, the
// shape methods and the array API members with the class Device (its text forms are in
// printing.cpp).

#include <nanobind/make_iterator.h>
#include <nanobind/nanobind.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fwn_core.hpp"

namespace ferrowyn::bindings {

namespace {

constexpr const char* iterator_type_name = "ferrowyn_array_iterator";

/// Position in an array's storage; a pair of them drives `__iter__`.
struct FlatIter {
    const FwnArray* array;
    std::int64_t position;

    nb::object operator*() const {
        return std::visit(
            [&](const auto& a) {
                return element_to_python(a, static_cast<std::uint64_t>(position));
            },
            array->value);
    }
    FlatIter& operator++() {
        ++position;
        return *this;
    }
    bool operator==(const FlatIter& other) const {
        return array == other.array && position == other.position;
    }
};

template <class F>
decltype(auto) visit_array(const FwnArray& self, F&& f) {
    return std::visit(std::forward<F>(f), self.value);
}

const Shape& shape_of(const FwnArray& self) {
    return visit_array(self, [](const auto& a) -> const Shape& { return a.shape; });
}

std::uint64_t size_of(const FwnArray& self) {
    return visit_array(self, [](const auto& a) { return a.size; });
}

nb::tuple int_tuple(const Shape& values) {
    auto tuple = nb::steal<nb::tuple>(PyTuple_New(static_cast<Py_ssize_t>(values.size())));
    if (!tuple.is_valid()) throw nb::python_error();
    for (std::size_t k = 0; k < values.size(); ++k) {
        PyObject* item = PyLong_FromUnsignedLongLong(values[k]);
        if (!item) throw nb::python_error();
        PyTuple_SET_ITEM(tuple.ptr(), static_cast<Py_ssize_t>(k), item);
    }
    return tuple;
}

/// Walks the nesting of a row-major array of ndim >= 1 in storage order: `open(d, i)` starts the
/// sub-array at axis d that is item i of its parent, `row()` handles one innermost run of
/// shape.back() elements, `close(d)` ends a sub-array. Iterative, so any rank is safe.
template <class Open, class Row, class Close>
void walk_nested(const Shape& shape, Open&& open, Row&& row, Close&& close) {
    // Requires ndim >= 1: for an empty shape, `size() - 1` wraps around, which is why tolist
    // handles 0-d arrays before calling in. Trace for shape {2, 3}: open(0,0); open(1,0), row,
    // close(1); open(1,1), row, close(1); close(0).
    const std::size_t last = shape.size() - 1;
    // index[d] is the next child to open below the sub-array currently open at axis d; entries
    // deeper than d are reset each time their level is entered.
    std::vector<std::uint64_t> index(shape.size(), 0);
    std::size_t d = 0;
    // The outermost array has no parent, so it is opened as item 0 of axis 0 before the loop
    // starts.
    open(std::size_t{0}, std::uint64_t{0});
    for (;;) {
        // At the innermost axis the whole run goes to row() in one call and the sub-array closes
        // at once, so the loop never opens below `last`.
        if (d == last) {
            row();
        } else if (index[d] < shape[d]) {
            open(d + 1, index[d]);
            // The counter of the newly entered depth starts at 0, because it may hold a leftover
            // value from an earlier sibling.
            index[++d] = 0;
            continue;
        }
        // After closing, control moves up one level and the parent's child counter advances, so
        // the next pass either opens the next sibling or closes the parent.
        close(d);
        // Closing axis 0 ends the walk; there is no parent left to advance.
        if (d == 0) return;
        ++index[--d];
    }
}

/// Nested lists of Python scalars, built with the list API directly: the parent owns each list
/// from its creation on, so dropping the outermost list releases everything on failure.
template <class T>
nb::object nested_lists(const Array<T>& a) {
    // Only the outermost list needs an owner here, because each deeper list belongs to its parent
    // from the moment it is inserted.
    nb::object root;
    // Borrowed pointers to the list being filled at each depth; a child open overwrites the entry
    // of its depth.
    std::vector<PyObject*> open_lists(a.ndim, nullptr);
    // Flat storage index of the next element. Each row() call consumes shape.back() of them, so
    // the leaves come out in storage order.
    std::uint64_t next = 0;
    auto open = [&](std::size_t d, std::uint64_t item) {
        // The new list has shape[d] empty slots; each one is filled once, either by a child open
        // or by row().
        PyObject* list = PyList_New(static_cast<Py_ssize_t>(a.shape[d]));
        if (!list) throw nb::python_error();
        // The root is adopted by `root`. A deeper list is stolen into slot `item` of its parent
        // immediately, so an exception later on leaves no list without an owner.
        if (d == 0)
            root = nb::steal(list);
        else
            PyList_SET_ITEM(open_lists[d - 1], static_cast<Py_ssize_t>(item), list);
        open_lists[d] = list;
    };
    auto row = [&] {
        // The innermost run always fills the list opened at the last depth.
        PyObject* list = open_lists.back();
        const std::uint64_t n = a.shape.back();
        for (std::uint64_t i = 0; i < n; ++i)
            PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i),
                            element_to_python(a, next++).release().ptr());
    };
    // Closing needs no work, because a list is complete once its slots are filled.
    walk_nested(a.shape, open, row, [](std::size_t) {});
    // For ndim >= 1, open(0, 0) always runs, so `root` is set. Shape {2, 0} gives [[], []]: each
    // inner list has length 0, and row() stores nothing.
    return root;
}

nb::object tolist(const FwnArray& self) {
    return visit_array(self, [](const auto& a) {
        // A 0-d array has no nesting level, so its one element is returned directly instead of
        // being wrapped in a list.
        return a.ndim == 0 ? element_to_python(a, 0) : nested_lists(a);
    });
}

// Only arrays with exactly one element pass, whatever their shape; an empty array also raises,
// despite the wording of the message.
bool truth(const FwnArray& self) {
    return visit_array(self, [](const auto& a) {
        using T = element_of<decltype(a)>;
        if (a.size != 1)
            throw nb::type_error(
                "the truth value of an array with more than one element is ambiguous");
        // `load` reads the single stored element, and convert_element<bool> applies the
        // element-to-bool rule that bool_doc describes.
        return convert_element<bool>(Array<T>::load(a.data()));
    });
}

FwnArray astype(const FwnArray& self, nb::handle dtype) {
    // An empty optional from parse_dtype becomes the TypeError below; per astype_doc, that is the
    // result for None.
    std::optional<DTypeCode> code = parse_dtype(dtype);
    if (!code) throw nb::type_error("astype() requires a dtype");
    // Per astype_doc, convert_to is documented to give a new array even when the element type
    // already matches.
    return convert_to(self, *code);
}

// Docstrings of the members registered here.

constexpr const char* dtype_doc =
    "Element type: the module's DType object itself (f32, f64, i32, i64 or bool).\n"
    "\n"
    ">>> fw.zeros(2, dtype=fw.i32).dtype is fw.i32\n"
    "True";

constexpr const char* shape_doc =
    "Extents as a tuple of ints, one per dimension.\n"
    "\n"
    ">>> fw.zeros((2, 3)).shape\n"
    "(2, 3)";

// Strides are counted in elements. For f64 of shape (2, 3), (3, 1) here corresponds to (24, 8)
// bytes in the buffer export.
constexpr const char* strides_doc =
    "Strides as a tuple of ints counted in elements, not bytes (the buffer export gives\n"
    "bytes).\n"
    "\n"
    ">>> fw.zeros((2, 3)).strides\n"
    "(3, 1)";

constexpr const char* ndim_doc =
    "Number of dimensions.\n"
    "\n"
    ">>> fw.zeros((2, 3)).ndim\n"
    "2";

constexpr const char* size_doc =
    "Total number of elements.\n"
    "\n"
    ">>> fw.zeros((2, 3)).size\n"
    "6";

constexpr const char* itemsize_doc =
    "Bytes per element: 4 for f32 and i32, 8 for f64 and i64, 1 for bool.\n"
    "\n"
    ">>> fw.zeros(3, dtype=fw.f32).itemsize\n"
    "4";

// The property itself also reports 'col-major' for any other layout value.
constexpr const char* layout_doc =
    "Memory order: 'row-major' for every array this module makes.\n"
    "\n"
    ">>> fw.zeros(3).layout\n"
    "'row-major'";

constexpr const char* len_doc =
    "Extent of the first dimension (1 for a zero-dimensional array).\n"
    "\n"
    ">>> len(fw.zeros((2, 3)))\n"
    "2";

constexpr const char* bool_doc =
    "Truth of a one-element array: non-zero numbers, NaN and True are true. An array of any\n"
    "other size raises TypeError \"the truth value of an array with more than one element is\n"
    "ambiguous\".\n"
    "\n"
    ">>> bool(fw.array([0.0])), bool(fw.array([2]))\n"
    "(False, True)";

constexpr const char* iter_doc =
    "Iterator over every element in row-major order as Python scalars (float for f32 and f64,\n"
    "int for i32 and i64, bool for bool), not over sub-arrays; it keeps the array alive.\n"
    "\n"
    ">>> list(fw.array([[1, 2], [3, 4]]))\n"
    "[1, 2, 3, 4]";

constexpr const char* getitem_doc =
    "`a[key]`: one int per dimension reads one element as a Python scalar (float for f32 and\n"
    "f64, int for i32 and i64, bool for bool); any other key copies the selection into a new\n"
    "array of the same element type. Keys follow NumPy: ints (anything with `__index__`),\n"
    "slices, `None` (a new axis of extent 1), one `...`, integer arrays and bool masks\n"
    "(ferrowyn Arrays, lists, or buffers such as NumPy arrays). Index arrays broadcast\n"
    "together; their dimensions replace the indexed axes when the arrays are adjacent in the\n"
    "key and come first otherwise. A mask selects its true positions in row-major order.\n"
    "Negative indices count from the end. Raises IndexError \"index 5 is out of bounds for\n"
    "axis 0 with size 3\", \"too many indices\" or, for a mask of the wrong shape, \"boolean\n"
    "index did not match indexed array along axis 0; size of axis is 3 but size of\n"
    "corresponding boolean axis is 2\"; TypeError for any other kind of key.\n"
    "\n"
    ">>> a = fw.arange(6).reshape((2, 3))\n"
    ">>> a[1, -1]\n"
    "5\n"
    ">>> a[:, 1]\n"
    "array([1, 4], dtype=i64)\n"
    ">>> a[a == 4]\n"
    "array([4], dtype=i64)\n"
    ">>> a[[1, 0], [0, 2]]\n"
    "array([3, 2], dtype=i64)";

constexpr const char* setitem_doc =
    "`a[key] = value`: writes into the elements `a[key]` selects, in the array's own storage\n"
    "(exported buffers see the change). `value` is a Python scalar or array-like data that\n"
    "broadcasts to the selection's shape; with a repeated index the last value wins. A scalar\n"
    "converts as one element does: f32 and f64 take a bool, int or float; i32 and i64 take an\n"
    "int or bool (OverflowError \"2147483648 out of range for i32\" for an int outside the\n"
    "type; a float raises RuntimeError); bool takes only True or False. Array values of\n"
    "another element type convert as `astype` converts them (floats truncate toward zero\n"
    "into integers, f64 rounds to f32). Raises the errors of `a[key]`, ValueError \"could not\n"
    "broadcast input array from shape (2,) into shape (3,)\", TypeError \"assignment value\n"
    "must be a scalar or an array\"; a failed assignment leaves the array unchanged.\n"
    "\n"
    ">>> a = fw.zeros((2, 3), dtype=fw.i32)\n"
    ">>> a[0] = 7\n"
    ">>> a[:, 1:] = fw.array([1, 2], dtype=fw.i32)\n"
    ">>> a[a == 2] = -1\n"
    ">>> a\n"
    "array([[7, 1, -1], [0, 1, -1]], dtype=i32)";

constexpr const char* copy_doc =
    "New array with the same element type, shape and elements, independent of this one.\n"
    "\n"
    ">>> a = fw.array([1, 2])\n"
    ">>> b = a.copy()\n"
    ">>> b[0] = 9\n"
    ">>> a\n"
    "array([1, 2], dtype=i64)";

constexpr const char* astype_doc =
    "Copy converted to the element type `dtype` (a DType, float, int or bool, a NumPy dtype\n"
    "or scalar type, or a name such as 'float32'; a new array even when it is the same).\n"
    "Floats become integers by truncation toward zero (NaN, infinities and values out of\n"
    "range give the type's minimum); non-zero and NaN become True. Raises TypeError\n"
    "\"astype() requires a dtype\" for None and \"dtype must be fw.f32, fw.f64, ...\" for\n"
    "anything that names no element type.\n"
    "\n"
    ">>> fw.array([2.7, -2.7]).astype(fw.i32)\n"
    "array([2, -2], dtype=i32)";

constexpr const char* tolist_doc =
    "Nested Python lists, one level per dimension, of Python scalars (float for f32 and f64,\n"
    "int for i32 and i64, bool for bool); a zero-dimensional array gives its one scalar.\n"
    "\n"
    ">>> fw.array([[1, 2], [3, 4]], dtype=fw.f32).tolist()\n"
    "[[1.0, 2.0], [3.0, 4.0]]";

constexpr const char* int_doc =
    "int() of a one-element array of any shape: its element converted as int() converts the\n"
    "Python scalar (floats truncate; NaN and infinities raise ValueError and OverflowError).\n"
    "Larger arrays raise TypeError \"only one-element arrays can be converted to Python\n"
    "scalars\".\n"
    "\n"
    ">>> int(fw.array([[2.9]]))\n"
    "2";

constexpr const char* float_doc =
    "float() of a one-element array of any shape: its element as a Python float. Larger\n"
    "arrays raise TypeError \"only one-element arrays can be converted to Python scalars\".\n"
    "\n"
    ">>> float(fw.array([3], dtype=fw.i32))\n"
    "3.0";

void bind_properties(nb::class_<FwnArray>& cls) {
    // dtype_object maps the code to the module's DType object, so `a.dtype is fw.i32` holds, as
    // dtype_doc shows.
    cls.def_prop_ro(
           "dtype", [](const FwnArray& self) { return dtype_object(self.code()); }, dtype_doc)
        .def_prop_ro(
            "shape", [](const FwnArray& self) { return int_tuple(shape_of(self)); }, shape_doc)
        .def_prop_ro(
            "strides",
            [](const FwnArray& self) {
                // Each access visits the variant again and builds a fresh tuple of the element
                // strides.
                return int_tuple(
                    visit_array(self, [](const auto& a) -> const Shape& { return a.strides; }));
            },
            strides_doc)
        .def_prop_ro(
            "ndim",
            [](const FwnArray& self) {
                return visit_array(self, [](const auto& a) { return a.ndim; });
            },
            ndim_doc)
        .def_prop_ro("size", [](const FwnArray& self) { return size_of(self); }, size_doc)
        .def_prop_ro(
            "itemsize", [](const FwnArray& self) { return dtype_itemsize(self.code()); },
            itemsize_doc)
        .def_prop_ro(
            "layout",
            [](const FwnArray& self) {
                Layout layout = visit_array(self, [](const auto& a) { return a.layout; });
                // Every layout other than RowMajor is reported as 'col-major'.
                return layout == Layout::RowMajor ? "row-major" : "col-major";
            },
            layout_doc);
    // Further shape-related properties are registered on the same class by bind_shape_properties.
    bind_shape_properties(cls);
}

void bind_protocols(nb::class_<FwnArray>& cls) {
    cls.def(
           "__len__",
           [](const FwnArray& self) {
               const Shape& shape = shape_of(self);
               // A 0-d array has no first axis; it reports length 1 instead of raising.
               return shape.empty() ? std::uint64_t{1} : shape[0];
           },
           len_doc)
        .def("__bool__", &truth, bool_doc)
        .def(
            "__iter__",
            [](const FwnArray& self) -> nb::object {
                // FlatIter keeps a raw pointer to self. keep_alive<0, 1> keeps self alive while
                // the returned iterator exists, so that pointer stays valid. The range is [0,
                // size), with the end iterator built at the array's size.
                return nb::make_iterator(nb::module_::import_(qualified_module_name),
                                         iterator_type_name, FlatIter{&self, 0},
                                         FlatIter{&self, static_cast<std::int64_t>(size_of(self))});
            },
            nb::keep_alive<0, 1>(), iter_doc)
        .def(
            "__getitem__",
            [](const FwnArray& self, nb::handle key) { return array_getitem(self, key); },
            nb::arg().none(), nb::sig("def __getitem__(self, arg: object, /) -> object"),
            getitem_doc)
        .def(
            "__setitem__",
            [](FwnArray& self, nb::handle key, nb::handle value) -> nb::object {
                // Returning None explicitly matches the signature, which declares an object
                // return.
                array_setitem(self, key, value);
                return nb::none();
            },
            nb::arg().none(), nb::arg().none(),
            nb::sig("def __setitem__(self, arg0: object, arg1: object, /) -> object"), setitem_doc);
    // The text forms (repr and str) are registered here, after the indexing protocols.
    bind_printing(cls);
}

void bind_shape_methods(nb::class_<FwnArray>& cls) {
    // Returning self by value gives nanobind a FwnArray to wrap as a new Python object, distinct
    // from the original one.
    cls.def("copy", [](const FwnArray& self) { return self; }, copy_doc)
        .def("astype", &astype, nb::arg("dtype").none(),
             nb::sig("def astype(self, dtype: object) -> ferrowyn._ferrowyn_nb.Array"), astype_doc);
    // Shape methods from bind_shapes are registered between astype and tolist on the same class.
    bind_shapes(cls);
    cls.def("tolist", &tolist, tolist_doc);
}

/// The only element of a one-element array of any shape as a Python scalar, passed through
/// `to_python_type` (PyNumber_Long or PyNumber_Float), as `int(x)` or `float(x)` of that scalar.
template <PyObject* (*to_python_type)(PyObject*)>
nb::object only_element_as(const FwnArray& self) {
    // The size test runs inside the visit, so any one-element shape is accepted; for example,
    // [[2.9]] gives 2 under int().
    nb::object element = std::visit(
        [](const auto& a) {
            if (a.size != 1)
                throw nb::type_error("only one-element arrays can be converted to Python scalars");
            return element_to_python(a, 0);
        },
        self.value);
    // Both PyNumber_Long and PyNumber_Float return a new reference, or NULL with an error set;
    // nb::steal adopts the new reference.
    PyObject* converted = to_python_type(element.ptr());
    if (!converted) throw nb::python_error();  // int() of NaN or an infinity
    return nb::steal(converted);
}

/// The one device arrays live on: the host's memory.
struct FwnDevice {};

// Apart from None, this is the only api_version that `__array_namespace__` accepts, and it is also
// quoted in the error text.
constexpr const char* array_api_version = "2021.12";

constexpr const char* device_class_doc =
    "The device an array's elements live on: the host's memory, the only one. `Array.device`\n"
    "gives it; every Device equals every other.\n"
    "\n"
    ">>> fw.zeros(2).device\n"
    "Device('cpu')\n"
    ">>> fw.zeros(2).device == fw.ones(3).device\n"
    "True";

constexpr const char* device_repr_doc =
    "The device's name in a call: Device('cpu').\n"
    "\n"
    ">>> repr(fw.zeros(1).device)\n"
    "\"Device('cpu')\"";

constexpr const char* device_eq_doc =
    "True for another Device (there is one), False for anything else.\n"
    "\n"
    ">>> fw.zeros(1).device == fw.zeros(1).device, fw.zeros(1).device == 'cpu'\n"
    "(True, False)";

constexpr const char* device_ne_doc =
    "The negation of `==`.\n"
    "\n"
    ">>> fw.zeros(1).device != fw.zeros(1).device\n"
    "False";

constexpr const char* device_doc =
    "The Device the elements live on: the host's memory.\n"
    "\n"
    ">>> fw.zeros(3).device\n"
    "Device('cpu')";

constexpr const char* to_device_doc =
    "Copy of the array on `device`: \"cpu\" or a Device (the only device there is). Other\n"
    "devices raise ValueError \"unknown device 'cuda'; arrays live on 'cpu'\", a `stream`\n"
    "other than None ValueError \"to_device takes no stream on the cpu\".\n"
    "\n"
    ">>> a = fw.array([1, 2])\n"
    ">>> a.to_device(\"cpu\"), a.to_device(a.device) is a\n"
    "(array([1, 2], dtype=i64), False)";

constexpr const char* array_namespace_doc =
    "The module `ferrowyn.array_api`: the functions of the Python array API standard\n"
    "(version 2021.12) for these arrays. `api_version` is None or \"2021.12\"; others raise\n"
    "ValueError \"unsupported api_version '2022.12'; ferrowyn.array_api implements 2021.12\".\n"
    "\n"
    ">>> xp = fw.zeros(2).__array_namespace__()\n"
    ">>> xp.__name__, xp.__array_api_version__\n"
    "('ferrowyn.array_api', '2021.12')";

/// `device` as given to to_device: "cpu" or a Device. \throws ValueError for any other.
void check_cpu_device(nb::handle device) {
    // Any Device instance is accepted, since all of them stand for the host.
    if (nb::isinstance<FwnDevice>(device)) return;
    // Only a str equal to "cpu" is accepted. Any other value's repr goes into the message, so
    // 'cuda' gives "unknown device 'cuda'; arrays live on 'cpu'".
    if (nb::isinstance<nb::str>(device) && device.equal(nb::str("cpu"))) return;
    throw nb::value_error((std::string("unknown device ") + nb::repr(device).c_str() +
                           "; arrays live on 'cpu'")
                              .c_str());
}

nb::object array_namespace(nb::handle api_version) {
    // Anything other than None or the exact string "2021.12" is rejected, including non-str
    // values, whose repr appears in the message.
    if (!api_version.is_none() &&
        !(nb::isinstance<nb::str>(api_version) && api_version.equal(nb::str(array_api_version))))
        throw nb::value_error((std::string("unsupported api_version ") +
                               nb::repr(api_version).c_str() + "; ferrowyn.array_api implements " +
                               array_api_version)
                                  .c_str());
    // The module is imported on every call; Python's module cache returns the same module object
    // each time.
    return nb::module_::import_("ferrowyn.array_api");
}

}  // namespace

void bind_array_api_members(nb::module_& m, nb::class_<FwnArray>& cls) {
    // Device holds no state, so `__eq__` is true for any Device. The constant hash of 0 keeps
    // hashing consistent with that equality.
    nb::class_<FwnDevice>(m, "Device", device_class_doc)
        .def("__repr__", [](const FwnDevice&) { return "Device('cpu')"; }, device_repr_doc)
        .def(
            "__eq__",
            [](const FwnDevice&, nb::handle other) { return nb::isinstance<FwnDevice>(other); },
            nb::sig("def __eq__(self, other: object, /) -> bool"), device_eq_doc)
        .def(
            "__ne__",
            [](const FwnDevice&, nb::handle other) { return !nb::isinstance<FwnDevice>(other); },
            nb::sig("def __ne__(self, other: object, /) -> bool"), device_ne_doc)
        .def("__hash__", [](const FwnDevice&) { return 0; });
    // Each access wraps a new FwnDevice, so two accesses compare equal with `==` but may be
    // different objects.
    cls.def_prop_ro("device", [](const FwnArray&) { return FwnDevice{}; }, device_doc)
        .def(
            "to_device",
            [](const FwnArray& self, nb::handle device, nb::handle stream) {
                // The device is checked before the stream, so a bad device is reported even when a
                // stream is also given.
                check_cpu_device(device);
                if (!stream.is_none())
                    throw nb::value_error("to_device takes no stream on the cpu");
                // Returning self by value produces a new Array object, so `a.to_device(a.device)
                // is a` is False, as to_device_doc shows.
                return self;
            },
            nb::arg().none(), nb::kw_only(), nb::arg("stream").none() = nb::none(),
            nb::sig("def to_device(self, device: str | Device, /, *, stream: None = None) "
                    "-> ferrowyn._ferrowyn_nb.Array"),
            to_device_doc)
        .def(
            "__array_namespace__",
            [](const FwnArray&, nb::handle api_version) { return array_namespace(api_version); },
            nb::kw_only(), nb::arg("api_version").none() = nb::none(),
            nb::sig("def __array_namespace__(self, /, *, api_version: str | None = None) "
                    "-> types.ModuleType"),
            array_namespace_doc);
}

// These conversions are not part of bind_array, so they take effect only when this function is
// also called on the class.
void bind_scalar_conversions(nb::class_<FwnArray>& cls) {
    // Without these, int() and float() would parse the exported buffer's bytes as text.
    cls.def("__int__", &only_element_as<PyNumber_Long>, int_doc)
        .def("__float__", &only_element_as<PyNumber_Float>, float_doc);
}

// Properties come first, then protocols, then shape methods; the printing members and shape
// properties are registered through the nested binders. Device, to_device and the scalar
// conversions need their own calls.
void bind_array(nb::class_<FwnArray>& cls) {
    bind_properties(cls);
    bind_protocols(cls);
    bind_shape_methods(cls);
}

}  // namespace ferrowyn::bindings
