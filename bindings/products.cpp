// Matrix products, norms and diagonals, and the `@` operator of Array.

#include <nanobind/nanobind.h>

#include <variant>

#include <ferrowyn/linalg.hpp>

#include "fwn_core.hpp"

namespace ferrowyn::bindings {

namespace {

using namespace nb::literals;

// The missing "expected arrays" text pairs with matmul_function, which checks for NotImplemented
// from the dispatch and raises the TypeError itself; matmul_dispatch can thus hand a
// NotImplemented result back to its caller.
constexpr OperandWords matmul_words{nullptr, "matmul requires matching dtypes",
                                    "matmul does not support bool arrays"};
constexpr OperandWords matvec_words{"matvec expected arrays", "matvec requires matching dtypes",
                                    "matvec does not support bool arrays"};
constexpr OperandWords dot_words{"dot expected arrays", "dot requires matching dtypes",
                                 "dot does not support bool arrays"};

// Turns a NotImplemented result into TypeError "matmul expected arrays", since a plain function
// call has no other operand to try.
nb::object matmul_function(nb::handle A, nb::handle B) {
    nb::object result = matmul_dispatch(A, B);
    if (result.is(nb::not_implemented())) throw nb::type_error("matmul expected arrays");
    return result;
}

nb::object matvec_function(nb::handle A, nb::handle x) {
    // operands checks both arguments against matvec_words and calls the lambda with two typed
    // arrays of one element type; the summed element count of both goes to without_python along
    // with the core call.
    return operands<ScalarOperands>(matvec_words, A, x, [](const auto& a, const auto& v) {
        return wrap_array(FwnArray{without_python(a.size + v.size, [&] { return matvec(a, v); })});
    });
}

nb::object dot_function(nb::handle a, nb::handle b) {
    return operands<ScalarOperands>(dot_words, a, b, [](const auto& x, const auto& y) {
        // dot yields one element value, not an array, so value_to_python turns it into a Python
        // float for f32 and f64 or an int for i32 and i64.
        return value_to_python(without_python(x.size + y.size, [&] { return dot(x, y); }));
    });
}

// Visits every element type, so bool and integer arrays are accepted; checking p and the rank is
// left to the core norm, which raises the ValueErrors the doc string names.
double norm_function(const FwnArray& a, int p) {
    return std::visit([p](const auto& arr) { return norm(arr, p); }, a.value);
}

// The result keeps the element type of the input, so a bool matrix gives a bool diagonal.
nb::object diagonal_function(const FwnArray& A) {
    return std::visit([](const auto& arr) { return wrap_array(FwnArray{diagonal(arr)}); }, A.value);
}

// Builds the square matrix in the element type of `d`; for a length-n input the result is n by n.
nb::object diag_function(const FwnArray& d) {
    return std::visit([](const auto& arr) { return wrap_array(FwnArray{diag(arr)}); }, d.value);
}

constexpr const char* matvec_doc =
    "Matrix-vector product: A (..., m, k) times x of length k, or times a stack of vectors x\n"
    "(..., k) whose batch dimensions broadcast with A's, as a new array.\n"
    "\n"
    "Operands are Arrays or Python scalars. No promotion: both must have the same element\n"
    "type (TypeError \"matvec requires matching dtypes\"); bool is refused (\"matvec does not\n"
    "support bool arrays\") and any other object too (\"matvec expected arrays\"). Sums run in\n"
    "the element type (integers wrap). ValueError \"matvec: A must be >=2-D\" or for lengths\n"
    "that do not match.\n"
    "\n"
    ">>> fw.matvec(fw.array([[1, 2], [3, 4]]), fw.array([1, 1]))\n"
    "array([3, 7], dtype=i64)";

constexpr const char* dot_doc =
    "Inner product of two 1-D arrays as a Python scalar: a float for f32 and f64, an int for\n"
    "i32 and i64, summed in the element type (f32 in single precision, integers wrapping).\n"
    "\n"
    "Operands are Arrays or Python scalars (one-element arrays). No promotion: both must have\n"
    "the same element type (TypeError \"dot requires matching dtypes\"); bool is refused (\"dot\n"
    "does not support bool arrays\") and any other object too (\"dot expected arrays\").\n"
    "ValueError \"dot requires 1-D\" or \"dot size mismatch\".\n"
    "\n"
    ">>> fw.dot(fw.array([1.0, 2.0]), fw.array([3.0, 4.0]))\n"
    "11.0";

constexpr const char* norm_doc =
    "Vector norm of a 1-D array as a Python float: p=2 (the default) the Euclidean norm, p=1\n"
    "the sum of magnitudes, p=0 the largest magnitude (the infinity norm).\n"
    "\n"
    "Every element type is accepted; elements are converted to double first (bool counts 0 or\n"
    "1). `a` must be an Array (TypeError otherwise). ValueError \"norm requires 1-D\" or \"norm:\n"
    "only p=0(inf),1,2\".\n"
    "\n"
    ">>> fw.norm(fw.array([3.0, -4.0]))\n"
    "5.0\n"
    ">>> fw.norm(fw.array([3, -4]), p=0)\n"
    "4.0";

constexpr const char* diagonal_doc =
    "Main diagonal of a 2-D array, of length min(rows, cols), as a new 1-D array.\n"
    "\n"
    "Every element type is accepted and kept. `A` must be an Array (TypeError otherwise).\n"
    "ValueError \"diagonal requires 2-D\".\n"
    "\n"
    ">>> fw.diagonal(fw.array([[1, 2], [3, 4]]))\n"
    "array([1, 4], dtype=i64)";

constexpr const char* diag_doc =
    "Square matrix with the 1-D array `d` on its diagonal and zeros elsewhere.\n"
    "\n"
    "Every element type is accepted and kept (bool: False off the diagonal). `d` must be an\n"
    "Array (TypeError otherwise). ValueError \"diag requires 1-D\".\n"
    "\n"
    ">>> fw.diag(fw.array([1.0, 2.0]))\n"
    "array([[1.0, 0.0], [0.0, 2.0]], dtype=f64)";

}  // namespace

// The `@` path: both operands are checked as in matmul but with no "expected arrays" text, so a
// non-array operand yields NotImplemented rather than an error. Example: [1, 2] @ [3, 4] takes the
// 1-D branch and returns the Python int 11, while a 2-D by 1-D pair goes to the core matmul and
// returns a new Array.
nb::object matmul_dispatch(nb::handle left, nb::handle right) {
    return operands<ScalarOperands>(
        matmul_words, left, right, [](const auto& lhs, const auto& rhs) -> nb::object {
            // Two vectors give their inner product; a vector on the left alone reaches the core
            // product, which refuses it.
            const std::uint64_t elements = lhs.size + rhs.size;
            if (lhs.ndim == 1 && rhs.ndim == 1)
                return value_to_python(without_python(elements, [&] { return dot(lhs, rhs); }));
            return wrap_array(FwnArray{without_python(elements, [&] { return matmul(lhs, rhs); })});
        });
}

// Keyword names here ("A", "B", "x", "a", "b", "p", "d") are the ones Python callers use.
void bind_products(nb::module_& m) {
    m.def("matmul", &matmul_function, "A"_a, "B"_a, matmul_doc);
    m.def("matvec", &matvec_function, "A"_a, "x"_a, matvec_doc);
    m.def("dot", &dot_function, "a"_a, "b"_a, dot_doc);
    // p is an int, so the infinity norm is asked for with p=0, as the doc string says.
    m.def("norm", &norm_function, "a"_a, "p"_a = 2, norm_doc);
    m.def("diagonal", &diagonal_function, "A"_a, diagonal_doc);
    m.def("diag", &diag_function, "d"_a, diag_doc);
}

}  // namespace ferrowyn::bindings
