// The DType class and the translation between element-type codes, names, sizes and objects.

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fwn_core.hpp"

namespace ferrowyn::bindings {

// Looks the code up among ElementTypes by walking every element type. A code that none of them
// carries keeps the "unimplemented" sentinel, which dtype_object tests for.
const char* dtype_name(DTypeCode code) {
    const char* name = "unimplemented";
    for_each_type(ElementTypes{}, [&](auto tag) {
        using T = typename decltype(tag)::type;
        if (ElementTraits<T>::code == code) name = ElementTraits<T>::name;
    });
    return name;
}

std::size_t dtype_itemsize(DTypeCode code) {
    // Byte sizes over the whole code space, indexed by code.
    static constexpr std::uint8_t sizes[] = {1, 1, 2, 4,  8,  16, 32, 1, 1, 2,  4,  8,  16,  32, 1,
                                             2, 4, 8, 16, 32, 64, 2,  4, 8, 16, 32, 64, 128, 1,  1};
    // The code's integer value indexes the table directly. Any value at or past the table's end
    // throws instead of reading out of bounds.
    auto index = static_cast<std::uint32_t>(code);
    if (index >= std::size(sizes)) throw std::invalid_argument("Unknown DType");
    return sizes[index];
}

nb::object dtype_object(DTypeCode code) {
    const char* name = dtype_name(code);
    // A code with no element type has no module attribute, so it fails here with a TypeError
    // rather than an AttributeError from attr.
    if (std::string_view(name) == "unimplemented") throw nb::type_error("unsupported dtype");
    return nb::module_::import_(qualified_module_name).attr(name);
}

namespace {

/// TypeError text of every `dtype=` argument that names no element type.
constexpr const char* dtype_message =
    "dtype must be fw.f32, fw.f64, fw.i32, fw.i64 or fw.bool; float, int or bool; a NumPy dtype "
    "or scalar type of those; or one of 'float64', 'f8', 'float32', 'f4', 'int64', 'i8', "
    "'int32', 'i4', 'bool'";

// One spelling accepted for a dtype string, paired with the element type it selects.
struct DTypeAlias {
    std::string_view name;
    DTypeCode code;
};

/// Names of the element types as NumPy spells them: the dtype names, the short array-interface
/// codes, and "bool_", the name of NumPy's bool scalar type before NumPy 2.
constexpr DTypeAlias dtype_aliases[] = {
    {"float64", DTypeCode::Float64}, {"f8", DTypeCode::Float64},  {"float32", DTypeCode::Float32},
    {"f4", DTypeCode::Float32},      {"int64", DTypeCode::Int64}, {"i8", DTypeCode::Int64},
    {"int32", DTypeCode::Int32},     {"i4", DTypeCode::Int32},    {"bool", DTypeCode::Bool},
    {"bool_", DTypeCode::Bool},
};

/// Byte-order mark of the native order in NumPy's type strings ("<f8" on a little-endian host).
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr char native_order = '<';
#else
// Only this mark or "=" may precede a short code; the opposite order mark is never accepted.
constexpr char native_order = '>';
#endif

std::optional<DTypeCode> code_of_name(std::string_view name) {
    for (const DTypeAlias& alias : dtype_aliases)
        if (alias.name == name) return alias.code;
    return std::nullopt;
}

/// A type string: a name, or a short code behind "=" or the native byte-order mark.
std::optional<DTypeCode> code_of_string(std::string_view text) {
    // A leading mark is stripped and only a two-character short code may follow. "<f8" on a
    // little-endian host gives Float64, while "<float64" finds Float64 but fails the length check
    // and is refused.
    if (!text.empty() && (text[0] == '=' || text[0] == native_order)) {
        const std::optional<DTypeCode> code = code_of_name(text.substr(1));
        if (code && text.size() == 3) return code;
        return std::nullopt;
    }
    return code_of_name(text);
}

// substr clamps at the text's end, so a text shorter than the prefix compares unequal instead of
// throwing.
bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

/// The Python types float, int and bool, and NumPy's scalar types (numpy.float32, ...).
std::optional<DTypeCode> code_of_type(PyTypeObject* type) {
    // These are identity checks on the exact builtin types, so bool never matches PyLong_Type
    // here. A subclass of float falls through to the name test below.
    if (type == &PyFloat_Type) return DTypeCode::Float64;
    if (type == &PyLong_Type) return DTypeCode::Int64;
    if (type == &PyBool_Type) return DTypeCode::Bool;
    const std::string_view name = type->tp_name;
    constexpr std::string_view numpy_prefix = "numpy.";
    // NumPy scalar types report names such as "numpy.float32" or "numpy.bool_", whose tail is then
    // looked up in dtype_aliases.
    if (!starts_with(name, numpy_prefix)) return std::nullopt;
    return code_of_name(name.substr(numpy_prefix.size()));
}

/// A NumPy dtype object in native byte order, read through its `name` and `byteorder`.
std::optional<DTypeCode> code_of_numpy_dtype(nb::handle obj) {
    // A prefix test on the type name, so dtype subclasses whose type names continue after
    // "numpy.dtype" also pass to the attribute checks.
    if (!starts_with(Py_TYPE(obj.ptr())->tp_name, "numpy.dtype")) return std::nullopt;
    return calling_python([&]() -> std::optional<DTypeCode> {
        const nb::object name = nb::getattr(obj, "name", nb::none());
        const nb::object order = nb::getattr(obj, "byteorder", nb::none());
        if (!nb::isinstance<nb::str>(name) || !nb::isinstance<nb::str>(order)) return std::nullopt;
        const std::string_view byteorder = nb::borrow<nb::str>(order).c_str();
        // Only native ("=") or not-applicable ("|") byte order is accepted. A dtype carrying any
        // explicit order mark is refused even if its name matches.
        if (byteorder != "=" && byteorder != "|") return std::nullopt;
        return code_of_name(nb::borrow<nb::str>(name).c_str());
    });
}

std::optional<DTypeCode> code_of_object(nb::handle obj) {
    // The checks run in a fixed order: a DType instance, then a string, then a type object, and
    // last anything that may be a NumPy dtype.
    if (is_dtype(obj)) return nb::inst_ptr<FwnDType>(obj)->code;
    if (PyUnicode_Check(obj.ptr())) {
        Py_ssize_t length = 0;
        const char* text = PyUnicode_AsUTF8AndSize(obj.ptr(), &length);
        // PyUnicode_AsUTF8AndSize sets a Python error on failure. Clearing it lets the caller
        // raise its own TypeError instead.
        if (!text) {  // a string that UTF-8 cannot encode (lone surrogates) names nothing
            PyErr_Clear();
            return std::nullopt;
        }
        return code_of_string(std::string_view(text, static_cast<std::size_t>(length)));
    }
    if (PyType_Check(obj.ptr())) return code_of_type(reinterpret_cast<PyTypeObject*>(obj.ptr()));
    return code_of_numpy_dtype(obj);
}

}  // namespace

std::optional<DTypeCode> parse_dtype(nb::handle obj) {
    // None means no dtype was given and is the only input that yields an empty result. Every other
    // unrecognised object raises TypeError.
    if (obj.is_none()) return std::nullopt;
    const std::optional<DTypeCode> code = code_of_object(obj);
    if (!code) throw nb::type_error(dtype_message);
    return code;
}

int promotion_rank(DTypeCode code) {
    return visit_dtype(code,
                       [](auto tag) { return ElementTraits<typename decltype(tag)::type>::rank; });
}

// Both ranks are computed up front, so an unknown code fails in visit_dtype before any rule is
// chosen.
DTypeCode promote(DTypeCode left, DTypeCode right, ElementwiseOp op) {
    const int left_rank = promotion_rank(left);
    const int right_rank = promotion_rank(right);
    auto either = [&](DTypeCode code) { return left == code || right == code; };
    // Division yields Float32 only for Float32 / Float32. Float32 / Int32 or Int32 / Int32 both
    // give Float64.
    if (op == ElementwiseOp::Div) {
        return left == DTypeCode::Float32 && right == DTypeCode::Float32 ? DTypeCode::Float32
                                                                         : DTypeCode::Float64;
    }
    constexpr int highest_integer_rank = ElementTraits<std::int64_t>::rank;
    // When either side outranks Int64, Float64 or Int64 on either side forces Float64, so Float32
    // with Int64 gives Float64. Any other such pair gives Float32.
    if (left_rank > highest_integer_rank || right_rank > highest_integer_rank) {
        return either(DTypeCode::Float64) || either(DTypeCode::Int64) ? DTypeCode::Float64
                                                                      : DTypeCode::Float32;
    }
    // Neither side outranks Int64 here, so the result widens to Int64 only if one side is Int64.
    // Otherwise it is Int32, bool operands included.
    return either(DTypeCode::Int64) ? DTypeCode::Int64 : DTypeCode::Int32;
}

namespace {

constexpr const char* dtype_class_doc =
    "Element type of an array: one of the five module objects f32, f64, i32, i64 and bool\n"
    "(also named bool_). Python code cannot create others; compare them with == or `is`.\n"
    "\n"
    ">>> fw.array([1.0]).dtype\n"
    "dtype('f64')\n"
    ">>> fw.array([1.0]).dtype is fw.f64\n"
    "True";

constexpr const char* dtype_eq_doc =
    "`self == other`: True when other is the same element type. Any object is accepted; one\n"
    "that is not a DType compares unequal.\n"
    "\n"
    ">>> fw.f32 == fw.f32, fw.f32 == fw.f64, fw.f32 == 'f32'\n"
    "(True, False, False)";

constexpr const char* dtype_ne_doc =
    "`self != other`: the negation of ==, so any object that is not a DType differs.\n"
    "\n"
    ">>> fw.i32 != fw.i64, fw.i32 != 'i32'\n"
    "(True, True)";

constexpr const char* dtype_hash_doc =
    "The element-type code (f32 16, f64 17, i32 3, i64 4, bool 28), so that equal DTypes hash\n"
    "alike and serve as dict keys.\n"
    "\n"
    ">>> hash(fw.f64)\n"
    "17";

constexpr const char* dtype_repr_doc =
    "Text form \"dtype('<name>')\".\n"
    "\n"
    ">>> fw.i32\n"
    "dtype('i32')";

constexpr const char* dtype_name_doc =
    "Short name of the element type: 'f32', 'f64', 'i32', 'i64' or 'bool'.\n"
    "\n"
    ">>> fw.bool.name\n"
    "'bool'";

}  // namespace

// Equality and hashing both go through the element-type code, so equal DTypes hash alike.
void bind_dtype(nb::module_& m) {
    // As operators, a None operand (which nanobind refuses before the body runs) also gives
    // NotImplemented, so comparing with None is False like any other non-DType.
    nb::class_<FwnDType>(m, "DType", dtype_class_doc)
        .def(
            "__eq__",
            [](const FwnDType& self, nb::handle other) -> nb::object {
                // Returning NotImplemented lets Python try the other operand's method before
                // falling back to identity. That makes fw.f32 == 'f32' False instead of raising.
                if (!is_dtype(other)) return nb::not_implemented();
                return nb::bool_(self.code == nb::inst_ptr<FwnDType>(other)->code);
            },
            nb::is_operator(), dtype_eq_doc)
        .def(
            "__ne__",
            [](const FwnDType& self, nb::handle other) -> nb::object {
                if (!is_dtype(other)) return nb::not_implemented();
                return nb::bool_(self.code != nb::inst_ptr<FwnDType>(other)->code);
            },
            nb::is_operator(), dtype_ne_doc)
        .def(
            "__hash__", [](const FwnDType& self) { return static_cast<std::int64_t>(self.code); },
            dtype_hash_doc)
        .def(
            "__repr__",
            [](const FwnDType& self) {
                // A code without an element type prints as dtype('unimplemented') rather than
                // raising.
                return std::string("dtype('") + dtype_name(self.code) + "')";
            },
            dtype_repr_doc)
        .def_prop_ro(
            "name", [](const FwnDType& self) { return std::string(dtype_name(self.code)); },
            dtype_name_doc);
}

void add_dtype_objects(nb::module_& m) {
    for_each_type(ElementTypes{}, [&](auto tag) {
        using T = typename decltype(tag)::type;
        // Each element type becomes a module attribute under its traits name. dtype_object later
        // fetches these same attributes by name.
        m.attr(ElementTraits<T>::name) = nb::cast(FwnDType{ElementTraits<T>::code});
    });
}

}  // namespace ferrowyn::bindings
