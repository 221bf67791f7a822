// The arithmetic and comparison operators of Array.

#include <nanobind/nanobind.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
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

}  // namespace

void bind_operators(nb::class_<FwnArray>& cls) {
    // As operators, nanobind answers NotImplemented for a None operand, which it refuses before
    // the body runs; every other object reaches the body.
    const nb::is_operator as_operator;
    cls.def("__add__", &forward_operator<ElementwiseOp::Add>, as_operator)
        .def("__radd__", &forward_operator<ElementwiseOp::Add>, as_operator)
        .def("__sub__", &forward_operator<ElementwiseOp::Sub>, as_operator)
        .def("__rsub__", &swapped_operator<ElementwiseOp::Sub>, as_operator)
        .def("__mul__", &forward_operator<ElementwiseOp::Mul>, as_operator)
        .def("__rmul__", &forward_operator<ElementwiseOp::Mul>, as_operator)
        .def("__truediv__", &forward_operator<ElementwiseOp::Div>, as_operator)
        .def("__rtruediv__", &swapped_operator<ElementwiseOp::Div>, as_operator)
        .def("__neg__", &negate, as_operator)
        .def("__eq__", &forward_operator<ElementwiseOp::Eq>, as_operator)
        .def("__ne__", &forward_operator<ElementwiseOp::Ne>, as_operator)
        .def("__matmul__", &matmul_dispatch, as_operator)
        .def(
            "__rmatmul__",
            [](nb::handle self, nb::handle other) { return matmul_dispatch(other, self); },
            as_operator);
}

}  // namespace ferrowyn::bindings
