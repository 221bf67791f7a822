// Matrix products, norms and diagonals, and the `@` operator of Array.

#include <nanobind/nanobind.h>

#include <optional>
#include <utility>
#include <variant>

#include <ferrowyn/linalg.hpp>

#include "fwn_core.hpp"

namespace ferrowyn::bindings {

namespace {

using namespace nb::literals;

/// Messages of one product function, in the order its checks run.
struct ProductWords {
    const char* expected_arrays;
    const char* matching_dtypes;
    const char* no_bool;
};

constexpr ProductWords matvec_words{"matvec expected arrays", "matvec requires matching dtypes",
                                    "matvec does not support bool arrays"};
constexpr ProductWords dot_words{"dot expected arrays", "dot requires matching dtypes",
                                 "dot does not support bool arrays"};

/// Both arguments as operands, the first converted first.
/// \throws TypeError `words.expected_arrays` when either is neither an array nor a Python scalar;
///         `words.matching_dtypes` when their element types differ.
std::pair<Operand, Operand> operand_pair(nb::handle first, nb::handle second,
                                         const ProductWords& words) {
    std::optional<Operand> a = as_operand(first);
    if (!a) throw nb::type_error(words.expected_arrays);
    std::optional<Operand> b = as_operand(second);
    if (!b) throw nb::type_error(words.expected_arrays);
    if (a->get().code() != b->get().code()) throw nb::type_error(words.matching_dtypes);
    return {std::move(*a), std::move(*b)};
}

/// The array of element type T held by a record whose type the caller has checked.
template <class T>
const Array<T>& same_type(const FwnArray& record) {
    return std::get<Array<T>>(record.value);
}

nb::object matmul_function(nb::handle A, nb::handle B) {
    nb::object result = matmul_dispatch(A, B);
    if (result.is(nb::not_implemented())) throw nb::type_error("matmul expected arrays");
    return result;
}

nb::object matvec_function(nb::handle A, nb::handle x) {
    const auto [a, b] = operand_pair(A, x, matvec_words);
    return visit_numeric(a.get(), matvec_words.no_bool, [&](const auto& lhs) -> nb::object {
        using T = element_of<decltype(lhs)>;
        return wrap_array(FwnArray{matvec(lhs, same_type<T>(b.get()))});
    });
}

nb::object dot_function(nb::handle a, nb::handle b) {
    const auto [x, y] = operand_pair(a, b, dot_words);
    return visit_numeric(x.get(), dot_words.no_bool, [&](const auto& lhs) -> nb::object {
        using T = element_of<decltype(lhs)>;
        return value_to_python(dot(lhs, same_type<T>(y.get())));
    });
}

double norm_function(const FwnArray& a, int p) {
    return std::visit([p](const auto& arr) { return norm(arr, p); }, a.value);
}

nb::object diagonal_function(const FwnArray& A) {
    return std::visit([](const auto& arr) { return wrap_array(FwnArray{diagonal(arr)}); }, A.value);
}

nb::object diag_function(const FwnArray& d) {
    return std::visit([](const auto& arr) { return wrap_array(FwnArray{diag(arr)}); }, d.value);
}

}  // namespace

nb::object matmul_dispatch(nb::handle left, nb::handle right) {
    std::optional<Operand> a = as_operand(left);
    if (!a) return nb::not_implemented();
    std::optional<Operand> b = as_operand(right);
    if (!b) return nb::not_implemented();
    if (a->get().code() != b->get().code()) throw nb::type_error("matmul requires matching dtypes");
    return visit_numeric(a->get(), "matmul does not support bool arrays",
                         [&](const auto& lhs) -> nb::object {
                             using T = element_of<decltype(lhs)>;
                             const Array<T>& rhs = same_type<T>(b->get());
                             // Two vectors give their inner product; a vector on the left alone
                             // reaches the core product, which refuses it.
                             if (lhs.ndim == 1 && rhs.ndim == 1)
                                 return value_to_python(dot(lhs, rhs));
                             return wrap_array(FwnArray{matmul(lhs, rhs)});
                         });
}

void bind_products(nb::module_& m) {
    m.def("matmul", &matmul_function, "A"_a, "B"_a);
    m.def("matvec", &matvec_function, "A"_a, "x"_a);
    m.def("dot", &dot_function, "a"_a, "b"_a);
    m.def("norm", &norm_function, "a"_a, "p"_a = 2);
    m.def("diagonal", &diagonal_function, "A"_a);
    m.def("diag", &diag_function, "d"_a);
}

}  // namespace ferrowyn::bindings
