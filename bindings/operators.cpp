// The arithmetic and comparison operators of Array.

#include <nanobind/nanobind.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <ferrowyn/elementwise.hpp>

#include "fwn_core.hpp"

namespace ferrowyn::bindings {

namespace {

/// `left op right` with both operands promoted; NotImplemented when either operand is neither an
/// array nor a Python bool, int or float. The operands are only read.
nb::object arith_dispatch(nb::handle left, nb::handle right, ElementwiseOp op) {
    std::optional<Operand> a = as_operand(left);
    if (!a) return nb::not_implemented();
    std::optional<Operand> b = as_operand(right);
    if (!b) return nb::not_implemented();
    const DTypeCode target = promote(a->get().code(), b->get().code(), op);
    return visit_dtype(target, [&](auto tag) -> nb::object {
        using T = typename decltype(tag)::type;
        // Promotion never yields bool, and the core has no bool arithmetic.
        if constexpr (std::is_same_v<T, bool>) {
            throw std::logic_error("unreachable");
        } else {
            std::optional<Array<T>> a_converted, b_converted;
            auto result = elementwise(op, operand_as(a->get(), a_converted),
                                      operand_as(b->get(), b_converted));
            return std::visit([](auto& r) { return wrap_array(FwnArray{std::move(r)}); }, result);
        }
    });
}

/// `self op other`; also the reflected form of the commutative operators, which keeps the
/// operands in the order Python passes them.
template <ElementwiseOp op>
nb::object forward_operator(nb::handle self, nb::handle other) {
    return arith_dispatch(self, other, op);
}

/// Reflected form of a non-commutative operator: Python passes the right operand as `self`.
template <ElementwiseOp op>
nb::object swapped_operator(nb::handle self, nb::handle other) {
    return arith_dispatch(other, self, op);
}

/// `-a` as a multiplication by -1; a bool array is negated as i32 (0 and -1).
nb::object negate(nb::handle self) {
    if (!is_array(self)) return nb::not_implemented();
    return std::visit(
        [](const auto& a) {
            using T = element_of<decltype(a)>;
            if constexpr (std::is_same_v<T, bool>)
                return wrap_array(FwnArray{a.template astype<std::int32_t>().scale(-1)});
            else
                return wrap_array(FwnArray{a.scale(T(-1))});
        },
        array_record(self).value);
}

/// What sets one operator's docstring apart; the operand and promotion rules are shared.
struct OperatorDoc {
    const char* summary;
    const char* example;
};

/// Indexed by `ElementwiseOp`: add, sub, mul, div, eq, ne.
constexpr OperatorDoc operator_docs[] = {
    {"`a + b` (also `b + a`): element-wise sum in the promoted element type (integers wrap).",
     ">>> fw.array([1, 2], dtype=fw.i32) + 1\n"
     "array([2, 3], dtype=i64)"},
    {"`a - b` (also `b - a`, with the operands in that order): element-wise difference in the "
     "promoted element type (integers wrap).",
     ">>> 10 - fw.array([1.5, 2.0])\n"
     "array([8.5, 8.0], dtype=f64)"},
    {"`a * b` (also `b * a`): element-wise product in the promoted element type (integers "
     "wrap).",
     ">>> fw.array([1.0, 2.0], dtype=fw.f32) * fw.array([[1.0], [3.0]], dtype=fw.f32)\n"
     "array([[1.0, 2.0], [3.0, 6.0]], dtype=f32)"},
    {"`a / b` (also `b / a`, with the operands in that order): element-wise quotient, always "
     "floating: f32 when both operands are f32, f64 otherwise (integers are converted first). "
     "Division by zero follows IEEE arithmetic (inf or nan).",
     ">>> fw.array([1, 2]) / 4\n"
     "array([0.25, 0.5], dtype=f64)"},
    {"`a == b`: element-wise equality as a new bool array, compared in the promoted element "
     "type. An operand that is neither an Array nor a Python scalar makes Python fall back to "
     "identity, which gives False.",
     ">>> fw.array([1, 2]) == 1\n"
     "array([True, False], dtype=bool)"},
    {"`a != b`: element-wise inequality as a new bool array, compared in the promoted element "
     "type (NaN differs from everything). An operand that is neither an Array nor a Python "
     "scalar makes Python fall back to identity, which gives True.",
     ">>> fw.array([1.0, 2.0]) != fw.array([1.0, 3.0])\n"
     "array([False, True], dtype=bool)"},
};

/// Operands and promotion, as every two-operand operator takes them.
constexpr const char* operator_rules =
    "Operands: Arrays and Python bools, ints and floats (one-element i32, i64 and f64 arrays), "
    "broadcast against each other (ValueError \"broadcast: incompatible shapes\" when they do "
    "not fit); any other operand gives NotImplemented, so that Python tries the other side or "
    "raises TypeError. Both are converted to one element type first: bool with bool or i32 "
    "gives i32; i64 with bool, i32 or i64 gives i64; f32 with bool, i32 or f32 gives f32; f32 "
    "with i64, and f64 with anything, give f64.";

std::string operator_doc(ElementwiseOp op) {
    const OperatorDoc& d = operator_docs[static_cast<int>(op)];
    return docstring({d.summary, operator_rules, d.example});
}

constexpr const char* neg_doc =
    "`-a`: element-wise negation as a new array of the same element type (integers wrap); a\n"
    "bool array gives an i32 array of 0 and -1.\n"
    "\n"
    ">>> -fw.array([True, False])\n"
    "array([-1, 0], dtype=i32)";

}  // namespace

void bind_operators(nb::class_<FwnArray>& cls) {
    // As operators, nanobind answers NotImplemented for a None operand, which it refuses before
    // the body runs; every other object reaches the body.
    const nb::is_operator as_operator;
    const std::string add_doc = operator_doc(ElementwiseOp::Add),
                      sub_doc = operator_doc(ElementwiseOp::Sub),
                      mul_doc = operator_doc(ElementwiseOp::Mul),
                      div_doc = operator_doc(ElementwiseOp::Div),
                      eq_doc = operator_doc(ElementwiseOp::Eq),
                      ne_doc = operator_doc(ElementwiseOp::Ne);
    cls.def("__add__", &forward_operator<ElementwiseOp::Add>, as_operator, add_doc.c_str())
        .def("__radd__", &forward_operator<ElementwiseOp::Add>, as_operator, add_doc.c_str())
        .def("__sub__", &forward_operator<ElementwiseOp::Sub>, as_operator, sub_doc.c_str())
        .def("__rsub__", &swapped_operator<ElementwiseOp::Sub>, as_operator, sub_doc.c_str())
        .def("__mul__", &forward_operator<ElementwiseOp::Mul>, as_operator, mul_doc.c_str())
        .def("__rmul__", &forward_operator<ElementwiseOp::Mul>, as_operator, mul_doc.c_str())
        .def("__truediv__", &forward_operator<ElementwiseOp::Div>, as_operator, div_doc.c_str())
        .def("__rtruediv__", &swapped_operator<ElementwiseOp::Div>, as_operator,
             div_doc.c_str())
        .def("__neg__", &negate, as_operator, neg_doc)
        .def("__eq__", &forward_operator<ElementwiseOp::Eq>, as_operator, eq_doc.c_str())
        .def("__ne__", &forward_operator<ElementwiseOp::Ne>, as_operator, ne_doc.c_str())
        .def("__matmul__", &matmul_dispatch, as_operator, matmul_doc)
        .def(
            "__rmatmul__",
            [](nb::handle self, nb::handle other) { return matmul_dispatch(other, self); },
            as_operator, matmul_doc);
}

}  // namespace ferrowyn::bindings
