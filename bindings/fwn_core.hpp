#pragma once
// Binding records, element-type dispatch and the helpers that every binding source shares.

#include <nanobind/nanobind.h>

#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include <ferrowyn/ferrowyn.hpp>

namespace ferrowyn::bindings {

namespace nb = nanobind;

/// Name under which the module is imported; `dtype_object` and the iterator type look it up.
inline constexpr const char* qualified_module_name = "ferrowyn._ferrowyn_nb";

template <class L>
struct ArrayVariant;
template <class... Ts>
struct ArrayVariant<TypeList<Ts...>> {
    using type = std::variant<Array<Ts>...>;
};

/// Record behind the Python class `Array`: exactly one typed core array.
struct FwnArray {
    ArrayVariant<ElementTypes>::type value;

    DTypeCode code() const {
        return std::visit([](const auto& a) { return a.dtype; }, value);
    }
};

/// Record behind the Python class `DType`.
struct FwnDType {
    DTypeCode code;
};

/// Element type of an `Array<T>` (or of a const reference to one).
template <class A>
using element_of = typename std::decay_t<A>::value_type;

namespace detail {
template <class F, class... Ts>
decltype(auto) visit_dtype_in(DTypeCode code, F& f, TypeList<Ts...>) {
    using R = decltype(f(TypeTag<float>{}));
    if constexpr (std::is_void_v<R>) {
        if (!((ElementTraits<Ts>::code == code && (f(TypeTag<Ts>{}), true)) || ...))
            throw nb::type_error("unsupported dtype");
    } else {
        std::optional<R> result;
        if (!((ElementTraits<Ts>::code == code && (result.emplace(f(TypeTag<Ts>{})), true)) || ...))
            throw nb::type_error("unsupported dtype");
        return R(std::move(*result));
    }
}
}  // namespace detail

/// Calls `f(TypeTag<T>{})` for the element type T whose code is `code`.
/// \throws TypeError "unsupported dtype" for a code outside the five.
template <class F>
decltype(auto) visit_dtype(DTypeCode code, F&& f) {
    return detail::visit_dtype_in(code, f, ElementTypes{});
}

enum class ScalarKind : std::uint8_t { NotScalar, Bool, Int, Float };

/// Short name of a code ("f32", ...), "unimplemented" for codes outside the five.
const char* dtype_name(DTypeCode code);
/// Bytes per element over the whole code space. \throws std::invalid_argument "Unknown DType".
std::size_t dtype_itemsize(DTypeCode code);
/// The module's `DType` object for a code (a new reference).
nb::object dtype_object(DTypeCode code);
/// None gives nothing, a `DType` its code; anything else raises TypeError.
std::optional<DTypeCode> parse_dtype(nb::handle obj);
/// bool 0, i32 1, i64 2, f32 3, f64 4.
int promotion_rank(DTypeCode code);

bool is_array(nb::handle obj);
/// The record of an object for which `is_array` holds.
FwnArray& array_record(nb::handle obj);
ScalarKind scalar_kind(nb::handle obj);

/// One-element array of shape (1): bool as i32, int as i64, float as f64.
FwnArray scalar_to_array(nb::handle obj);

/// Operand of a two-operand operation: an array's own record, read in place, or the one-element
/// array made from a Python scalar.
class Operand {
    const FwnArray* m_borrowed = nullptr;
    std::optional<FwnArray> m_owned;

public:
    explicit Operand(const FwnArray& borrowed) : m_borrowed(&borrowed) {}
    explicit Operand(FwnArray&& owned) : m_owned(std::move(owned)) {}
    const FwnArray& get() const { return m_borrowed ? *m_borrowed : *m_owned; }
};

/// An array or a Python scalar as an operand; nothing for any other object.
std::optional<Operand> as_operand(nb::handle obj);

/// Copy of `a` with every element converted to `code`. \throws TypeError "unsupported dtype".
FwnArray convert_to(const FwnArray& a, DTypeCode code);

/// New Python `Array` owning `a`.
nb::object wrap_array(FwnArray&& a);

// Python scalars to element values. A value that cannot be converted raises RuntimeError, the
// error of a failed conversion.
std::int64_t int_value(nb::handle obj);
double float_value(nb::handle obj);
bool bool_value(nb::handle obj);

/// Python float, int or bool holding `x`.
template <class T>
nb::object value_to_python(T x) {
    PyObject* obj;
    if constexpr (std::is_same_v<T, bool>)
        obj = PyBool_FromLong(x);
    else if constexpr (std::is_integral_v<T>)
        obj = PyLong_FromLongLong(x);
    else
        obj = PyFloat_FromDouble(static_cast<double>(x));
    if (!obj) throw nb::python_error();
    return nb::steal(obj);
}

/// Python scalar for element p of `a`: float, int or bool.
/// \throws std::out_of_range "Array index out of bounds" when p is not below the size.
template <class T>
nb::object element_to_python(const Array<T>& a, std::uint64_t p) {
    if (p >= a.size) throw std::out_of_range("Array index out of bounds");
    return value_to_python(Array<T>::load(a.data() + p));
}

// Conversion of Python data (convert.cpp).
FwnArray array_from_object(nb::handle obj, std::optional<DTypeCode> code);
/// An int or a list or tuple of positive ints as a shape.
Shape parse_shape(nb::handle obj);

// Buffer export (buffer.cpp), installed in the `Array` type's buffer slots.
int array_getbuffer(PyObject* exporter, Py_buffer* view, int flags);
void array_releasebuffer(PyObject* exporter, Py_buffer* view);

// Indexing (indexing.cpp).
nb::object array_getitem(const FwnArray& self, nb::handle key);
void array_setitem(FwnArray& self, nb::handle key, nb::handle value);

// Registration of each area, called by the module initialisation in order.
void bind_array(nb::class_<FwnArray>& cls);
void bind_operators(nb::class_<FwnArray>& cls);
void bind_convert(nb::module_& m);
/// The classes `CsrMatrix` and `CscMatrix` (sparse.cpp).
void bind_sparse_classes(nb::module_& m);
/// matmul, matvec, dot, norm, diagonal, diag (products.cpp).
void bind_products(nb::module_& m);
/// lu, solve, inv, inverse, det, determinant, rank, qr, cholesky, eig, svd (decompositions.cpp).
void bind_decompositions(nb::module_& m);
/// cg_solve (sparse.cpp).
void bind_sparse_solver(nb::module_& m);

}  // namespace ferrowyn::bindings
