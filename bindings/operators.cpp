// The arithmetic and comparison operators of Array and its reductions `sum`, `min`, `max`, `mean`.

#include <nanobind/nanobind.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

#include <ferrowyn/elementwise.hpp>
#include <ferrowyn/reduce.hpp>

#include "fwn_core.hpp"

namespace ferrowyn::bindings {

namespace {

/// Operation codes understood by the core's `elementwise`.
enum class Op : int { Add = 0, Sub = 1, Mul = 2, Div = 3, Eq = 4, Ne = 5 };

/// Element type both operands of `op` are converted to. Floating operands give f64 when the
/// other side is 64 bits wide (f64 or i64), else f32; integer and bool operands give i64 when
/// one is i64, else i32; division is f32 only for two f32 operands and f64 otherwise.
DTypeCode promote(DTypeCode left, DTypeCode right, Op op) {
    const int left_rank = promotion_rank(left);
    const int right_rank = promotion_rank(right);
    auto either = [&](DTypeCode code) { return left == code || right == code; };
    if (op == Op::Div) {
        return left == DTypeCode::Float32 && right == DTypeCode::Float32 ? DTypeCode::Float32
                                                                         : DTypeCode::Float64;
    }
    constexpr int highest_integer_rank = 2;  // i64: ranks above it are floating
    if (left_rank > highest_integer_rank || right_rank > highest_integer_rank) {
        return either(DTypeCode::Float64) || either(DTypeCode::Int64) ? DTypeCode::Float64
                                                                      : DTypeCode::Float32;
    }
    return either(DTypeCode::Int64) ? DTypeCode::Int64 : DTypeCode::Int32;
}

/// The operand's array as element type T: the array itself when its type already is T (no
/// copy), else a converted copy stored in `converted`.
template <class T>
const Array<T>& operand_as(const FwnArray& operand, std::optional<Array<T>>& converted) {
    if (const auto* same = std::get_if<Array<T>>(&operand.value)) return *same;
    converted = std::visit([](const auto& src) { return src.template astype<T>(); }, operand.value);
    return *converted;
}

/// `left op right` with both operands promoted; NotImplemented when either operand is neither an
/// array nor a Python bool, int or float. The operands are only read.
nb::object arith_dispatch(nb::handle left, nb::handle right, Op op) {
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
            auto result = elementwise(static_cast<int>(op), operand_as(a->get(), a_converted),
                                      operand_as(b->get(), b_converted));
            return std::visit([](auto& r) { return wrap_array(FwnArray{std::move(r)}); }, result);
        }
    });
}

/// `self op other`; also the reflected form of the commutative operators, which keeps the
/// operands in the order Python passes them.
template <Op op>
nb::object forward_operator(nb::handle self, nb::handle other) {
    return arith_dispatch(self, other, op);
}

/// Reflected form of a non-commutative operator: Python passes the right operand as `self`.
template <Op op>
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

enum class Reduction : std::uint8_t { Sum, Min, Max, Mean };

/// Message of a whole-array reduction of no elements, indexed by `Reduction`.
constexpr const char* empty_reduction_message[] = {"sum of empty array", "min of empty array",
                                                   "max of empty array", "mean of empty array"};

/// Whole-array reduction of a bool array, which the core does not provide: the count of true
/// elements (sum), all (min), any (max) or the fraction of true elements (mean). Elements are read
/// as bytes, so that any non-zero byte written through the buffer export counts as true.
template <Reduction r>
nb::object reduce_bool(const Array<bool>& a) {
    if (a.size == 0) throw std::logic_error(empty_reduction_message[static_cast<int>(r)]);
    const auto* first = reinterpret_cast<const unsigned char*>(a.data());
    const auto* last = first + a.size;
    auto is_true = [](unsigned char byte) { return byte != 0; };
    if constexpr (r == Reduction::Min) {
        return value_to_python(std::all_of(first, last, is_true));
    } else if constexpr (r == Reduction::Max) {
        return value_to_python(std::any_of(first, last, is_true));
    } else {
        std::uint64_t count = 0;
        for (const unsigned char* p = first; p != last; ++p) count += *p != 0;
        if constexpr (r == Reduction::Sum)
            return value_to_python(static_cast<std::int64_t>(count));
        else
            return value_to_python(static_cast<double>(count) / static_cast<double>(a.size));
    }
}

/// Whole-array reduction as a Python scalar, by the core for the numeric types.
template <Reduction r>
nb::object reduce_all(const FwnArray& self) {
    return std::visit(
        [](const auto& a) -> nb::object {
            if constexpr (std::is_same_v<element_of<decltype(a)>, bool>)
                return reduce_bool<r>(a);
            else if constexpr (r == Reduction::Sum)
                return value_to_python(a.sum());
            else if constexpr (r == Reduction::Min)
                return value_to_python(a.min());
            else if constexpr (r == Reduction::Max)
                return value_to_python(a.max());
            else
                return value_to_python(a.mean());
        },
        self.value);
}

/// `axis` counted from the end when negative. \throws IndexError "axis out of bounds".
std::uint64_t normalize_axis(std::int64_t axis, std::uint64_t ndim) {
    const auto n = static_cast<std::int64_t>(ndim);
    if (axis < 0) axis += n;
    if (axis < 0 || axis >= n) throw nb::index_error("axis out of bounds");
    return static_cast<std::uint64_t>(axis);
}

/// Reduction along one axis as a new array: the sum and the minimum or maximum keep the element
/// type, the mean is f64.
template <Reduction r>
FwnArray reduce_along(const FwnArray& self, std::int64_t axis) {
    return std::visit(
        [axis](const auto& a) -> FwnArray {
            using T = element_of<decltype(a)>;
            const std::uint64_t k = normalize_axis(axis, a.ndim);
            if constexpr (r == Reduction::Sum) {
                return FwnArray{a.reduce_axis(k, Add{}, T{})};
            } else if constexpr (r == Reduction::Min) {
                if (a.size == 0) throw std::logic_error("min_axis empty");
                return FwnArray{a.minmax_axis(k, true)};
            } else if constexpr (r == Reduction::Max) {
                if (a.size == 0) throw std::logic_error("max_axis empty");
                return FwnArray{a.minmax_axis(k, false)};
            } else {
                return FwnArray{a.mean_axis(k)};
            }
        },
        self.value);
}

template <Reduction r>
void def_reduction(nb::class_<FwnArray>& cls, const char* name) {
    cls.def(name, &reduce_all<r>);
    cls.def(name, &reduce_along<r>, nb::arg("axis"));
}

}  // namespace

void bind_operators(nb::class_<FwnArray>& cls) {
    def_reduction<Reduction::Sum>(cls, "sum");
    def_reduction<Reduction::Min>(cls, "min");
    def_reduction<Reduction::Max>(cls, "max");
    def_reduction<Reduction::Mean>(cls, "mean");

    // As operators, nanobind answers NotImplemented for a None operand, which it refuses before
    // the body runs; every other object reaches the body.
    const nb::is_operator as_operator;
    cls.def("__add__", &forward_operator<Op::Add>, as_operator)
        .def("__radd__", &forward_operator<Op::Add>, as_operator)
        .def("__sub__", &forward_operator<Op::Sub>, as_operator)
        .def("__rsub__", &swapped_operator<Op::Sub>, as_operator)
        .def("__mul__", &forward_operator<Op::Mul>, as_operator)
        .def("__rmul__", &forward_operator<Op::Mul>, as_operator)
        .def("__truediv__", &forward_operator<Op::Div>, as_operator)
        .def("__rtruediv__", &swapped_operator<Op::Div>, as_operator)
        .def("__neg__", &negate, as_operator)
        .def("__eq__", &forward_operator<Op::Eq>, as_operator)
        .def("__ne__", &forward_operator<Op::Ne>, as_operator);
}

}  // namespace ferrowyn::bindings
