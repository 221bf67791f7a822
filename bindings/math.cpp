// The element-wise mathematical functions of the module (sqrt, exp, sin, floor, isnan, atan2,
// ...), one binding per function of the core's tables.

#include <nanobind/nanobind.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <ferrowyn/math.hpp>

#include "fwn_core.hpp"

namespace ferrowyn::bindings {

using namespace nb::literals;

namespace {

/// The summary and the example of a function's docstring.
struct FunctionText {
    // Compared exactly against each operation's `Op::name` in `text_of`; a spelling that differs
    // leaves that function without a match, so building its docstring throws.
    std::string_view name;
    // The first paragraph of the docstring. The example below, in doctest form, becomes its last
    // paragraph.
    const char* summary;
    const char* example;
};

// Every operation that `def_all` binds needs an entry here. `text_of` scans the table in order and
// throws for a name it lacks, so adding a math operation means adding its text. If a name appears
// twice, only its first entry is used.
constexpr FunctionText function_texts[] = {
    {"sin", "Element-wise sine of an angle in radians.",
     ">>> fw.sin(fw.array([0.0, 1.0]))\n"
     "array([0.0, 0.8414709848078965], dtype=f64)"},
    {"cos", "Element-wise cosine of an angle in radians.",
     ">>> fw.cos(fw.array([0.0, 1.0]))\n"
     "array([1.0, 0.5403023058681398], dtype=f64)"},
    {"tan", "Element-wise tangent of an angle in radians.",
     ">>> fw.tan(fw.array([0.0, 1.0]))\n"
     "array([0.0, 1.5574077246549023], dtype=f64)"},
    {"asin", "Element-wise inverse sine, in radians; NaN outside [-1, 1].",
     ">>> fw.asin(fw.array([0.0, 1.0]))\n"
     "array([0.0, 1.5707963267948966], dtype=f64)"},
    {"acos", "Element-wise inverse cosine, in radians; NaN outside [-1, 1].",
     ">>> fw.acos(fw.array([1.0, 0.0]))\n"
     "array([0.0, 1.5707963267948966], dtype=f64)"},
    {"atan", "Element-wise inverse tangent, in radians.",
     ">>> fw.atan(fw.array([0.0, 1.0]))\n"
     "array([0.0, 0.7853981633974483], dtype=f64)"},
    {"atan2",
     "Element-wise angle of the point (x2, x1) in radians, in [-pi, pi], with the signed zeros of "
     "C99 (atan2(0.0, -0.0) is pi).",
     ">>> fw.atan2(fw.array([1.0, 0.0]), fw.array([1.0, -1.0]))\n"
     "array([0.7853981633974483, 3.141592653589793], dtype=f64)"},
    {"logaddexp",
     "Element-wise log(exp(x1) + exp(x2)) without overflow, x1 and x2 broadcast "
     "against each other (Python scalars as for the operators).",
     ">>> fw.logaddexp(fw.array([0.0, 1000.0]), fw.array([0.0, 1000.0]))\n"
     "array([0.6931471805599453, 1000.6931471805599], dtype=f64)"},
    {"exp", "Element-wise exponential e**x.",
     ">>> fw.exp(fw.array([0.0, 1.0]))\n"
     "array([1.0, 2.718281828459045], dtype=f64)"},
    {"expm1", "Element-wise exp(x) - 1, accurate for x near 0.",
     ">>> fw.expm1(fw.array([0.0, 1e-10]))\n"
     "array([0.0, 1.00000000005e-10], dtype=f64)"},
    {"log", "Element-wise natural logarithm: -inf at 0, NaN below 0.",
     ">>> fw.log(fw.array([1.0, 0.0]))\n"
     "array([0.0, -inf], dtype=f64)"},
    {"log1p", "Element-wise log(1 + x), accurate for x near 0.",
     ">>> fw.log1p(fw.array([0.0, 1e-10]))\n"
     "array([0.0, 9.999999999500001e-11], dtype=f64)"},
    {"log2", "Element-wise base-2 logarithm.",
     ">>> fw.log2(fw.array([8.0, 0.5]))\n"
     "array([3.0, -1.0], dtype=f64)"},
    {"log10", "Element-wise base-10 logarithm.",
     ">>> fw.log10(fw.array([1000.0, 0.1]))\n"
     "array([3.0, -1.0], dtype=f64)"},
    {"sinh", "Element-wise hyperbolic sine.",
     ">>> fw.sinh(fw.array([0.0, 1.0]))\n"
     "array([0.0, 1.1752011936438014], dtype=f64)"},
    {"cosh", "Element-wise hyperbolic cosine.",
     ">>> fw.cosh(fw.array([0.0, 1.0]))\n"
     "array([1.0, 1.5430806348152437], dtype=f64)"},
    {"tanh", "Element-wise hyperbolic tangent.",
     ">>> fw.tanh(fw.array([0.0, 1.0]))\n"
     "array([0.0, 0.7615941559557649], dtype=f64)"},
    {"asinh", "Element-wise inverse hyperbolic sine.",
     ">>> fw.asinh(fw.array([0.0, 1.0]))\n"
     "array([0.0, 0.881373587019543], dtype=f64)"},
    {"acosh", "Element-wise inverse hyperbolic cosine; NaN below 1.",
     ">>> fw.acosh(fw.array([1.0, 2.0]))\n"
     "array([0.0, 1.3169578969248168], dtype=f64)"},
    {"atanh", "Element-wise inverse hyperbolic tangent: -inf and inf at -1 and 1, NaN beyond.",
     ">>> fw.atanh(fw.array([0.0, 0.5]))\n"
     "array([0.0, 0.5493061443340549], dtype=f64)"},
    {"sqrt", "Element-wise square root, correctly rounded (the IEEE operation); NaN below 0.",
     ">>> fw.sqrt(fw.array([4.0, 2.0]))\n"
     "array([2.0, 1.4142135623730951], dtype=f64)"},
    {"floor", "Element-wise floor: the largest integer not above each element.",
     ">>> fw.floor(fw.array([-1.5, 0.5, 2.0]))\n"
     "array([-2.0, 0.0, 2.0], dtype=f64)"},
    {"ceil", "Element-wise ceiling: the smallest integer not below each element.",
     ">>> fw.ceil(fw.array([-1.5, 0.5, 2.0]))\n"
     "array([-1.0, 1.0, 2.0], dtype=f64)"},
    {"trunc", "Element-wise rounding towards zero.",
     ">>> fw.trunc(fw.array([-1.5, 0.5, 2.0]))\n"
     "array([-1.0, 0.0, 2.0], dtype=f64)"},
    {"round", "Element-wise rounding to the nearest integer, halfway cases to the even one.",
     ">>> fw.round(fw.array([0.5, 1.5, 2.5, -0.5]))\n"
     "array([0.0, 2.0, 2.0, -0.0], dtype=f64)"},
    {"sign", "Element-wise sign: -1, 0 or 1 (sign(-0.0) is 0.0 and sign(nan) is nan, as in NumPy).",
     ">>> fw.sign(fw.array([-3, 0, 2], dtype=fw.i32))\n"
     "array([-1, 0, 1], dtype=i32)"},
    {"square", "Element-wise square x * x; integers wrap as the * operator does.",
     ">>> fw.square(fw.array([1.5, -2.0]))\n"
     "array([2.25, 4.0], dtype=f64)"},
    {"isnan", "Element-wise test for NaN, as a bool array; integers and bool are never NaN.",
     ">>> fw.isnan(fw.array([1.0, float('nan')]))\n"
     "array([False, True], dtype=bool)"},
    {"isinf", "Element-wise test for an infinity of either sign, as a bool array.",
     ">>> fw.isinf(fw.array([1.0, float('-inf')]))\n"
     "array([False, True], dtype=bool)"},
    {"isfinite",
     "Element-wise test for a finite value (neither infinite nor NaN), as a bool "
     "array; integers and bool are always finite.",
     ">>> fw.isfinite(fw.array([1.0, float('inf'), float('nan')]))\n"
     "array([True, False, False], dtype=bool)"},
};

/// What each integer rule does with the element types.
const char* integer_rule_text(math::IntegerRule rule) {
    // `Answer` breaks out to the shared return below. That return is also what any value outside
    // the three enumerators reaches, so the function returns something on every path.
    switch (rule) {
        case math::IntegerRule::ToDouble:
            return "f32 gives f32 and f64 gives f64; integers and bool are converted to f64 first.";
        case math::IntegerRule::Own:
            return "Every element type is kept: f32 and f64 are rounded, integers and bool are "
                   "integral already (bool stays itself).";
        case math::IntegerRule::Answer: break;
    }
    return "The result is a bool array of x's shape.";
}

// The third docstring paragraph of each one-argument function. It matches `unary_function`:
// `as_array` passes an Array through unchanged and hands anything else to `fw.asarray`.
constexpr const char* argument_rules =
    "`x` is an Array of any shape and layout (0-d and empty included), read as it is, or "
    "anything fw.asarray takes (a Python scalar, nested lists, a buffer), converted first. The "
    "result is a new row-major array; the same bits on every CPU, vector width and thread "
    "count.";

// A linear search, run once per bound function while `bind_math` registers them, so its cost never
// reaches a call of the functions themselves.
const FunctionText& text_of(std::string_view name) {
    for (const FunctionText& text : function_texts)
        if (text.name == name) return text;
    // A table entry missing for a bound name makes `bind_math` throw here, rather than registering
    // that function with an empty docstring.
    throw std::logic_error("math function without a docstring");
}

// Matches `binary_function`: `as_operand` takes Arrays and Python scalars directly, `as_array`
// converts the rest, and `floating_type` picks the computing type.
constexpr const char* binary_argument_rules =
    "`x1` and `x2` are Arrays of any shapes that broadcast together and any layout, Python "
    "scalars (one-element arrays, as for the operators), or data fw.asarray converts. They are "
    "promoted as the operators promote them, integers and bool then to f64. The result is a new "
    "row-major array; the same bits "
    "on every CPU, vector width and thread count.";

template <class Op>
std::string function_doc(const char* rules) {
    const FunctionText& text = text_of(Op::name);
    // Paragraphs in order: summary, the rule for `Op::integers`, the argument rules, example. How
    // `docstring` joins them is its own business.
    return docstring({text.summary, integer_rule_text(Op::integers), rules, text.example});
}

/// `x` itself when it is an Array, else the Array that `fw.asarray(x)` makes of it (a Python
/// scalar gives a 0-d array).
nb::object as_array(nb::handle x) {
    // An Array gives a new reference to the same object, so its storage is read in place, with no
    // copy, whatever its layout.
    if (is_array(x)) return nb::borrow(x);
    // The module is imported by name on every call that needs conversion. What is accepted, and
    // the error for what is not, are those of the Python-level `fw.asarray`. A Python float such
    // as `2.0`, for example, becomes a 0-d array.
    return nb::module_::import_(qualified_module_name).attr("asarray")(x);
}

/// `Op(x)` as a new array; `x` is an Array (read in place) or data fw.asarray converts.
template <class Op>
nb::object unary_function(nb::handle x) {
    // Holding `array` for the whole visit keeps alive the record that `array_record` returns,
    // including an array that was just converted.
    const nb::object array = as_array(x);
    return std::visit(
        [](const auto& a) {
            // `without_python` gets the element count together with the work. The result's element
            // type is whatever `math::apply<Op>` produces for `a`'s element type.
            return wrap_array(FwnArray{without_python(a.size, [&] { return math::apply<Op>(a); })});
        },
        array_record(array).value);
}

/// The element type in which a two-argument function computes: the operators' promotion, then
/// f64 for integers and bool.
DTypeCode floating_type(DTypeCode left, DTypeCode right) {
    // Promotion follows the multiplication operator's rules. If `promote` gives, say, an integer
    // code for two integer arrays, that code is not f32, so the computation runs in f64.
    const DTypeCode code = promote(left, right, ElementwiseOp::Mul);
    // Only f32 is kept. Any other code (f64, an integer or bool) becomes f64, so the visit in
    // `binary_function` meets only float or double.
    return code == DTypeCode(ElementTraits<float>::code) ? code : ElementTraits<double>::code;
}

/// `Op(x1, x2)` broadcast, as a new array; each argument is an Array, a Python scalar (a
/// one-element array, as for the operators) or data fw.asarray converts.
template <class Op>
nb::object binary_function(nb::handle x1, nb::handle x2) {
    // `held` keeps a converted argument alive while its record is read.
    const auto take = [](nb::handle obj, nb::object& held) {
        // `as_operand` covers Arrays and Python scalars without importing anything. Only when it
        // yields nothing does the slower `fw.asarray` conversion run.
        std::optional<Operand> operand = as_operand(obj);
        if (operand) return std::move(*operand);
        // `held` owns the converted Array, so the Operand built from its record stays valid after
        // the lambda returns.
        held = as_array(obj);
        return Operand(array_record(held));
    };
    // Declared before the operands, these are destroyed after them, so each converted record
    // outlives the Operand that refers to it.
    nb::object held1, held2;
    // `x1` is taken before `x2`, so when both fail to convert, the error reported is `x1`'s.
    const Operand a = take(x1, held1);
    const Operand b = take(x2, held2);
    const DTypeCode code = floating_type(a.get().code(), b.get().code());
    return visit_dtype(code, [&](auto tag) -> nb::object {
        using T = typename decltype(tag)::type;
        if constexpr (is_floating<T>) {
            // `operand_as` gives either the operand's own array or a copy converted to `T` and
            // stored in these optionals. The copies must stay alive until the kernel below has
            // run.
            std::optional<Array<T>> left_converted, right_converted;
            const Array<T>& left = operand_as(a.get(), left_converted);
            const Array<T>& right = operand_as(b.get(), right_converted);
            // The size passed to `without_python` is the sum of the input sizes. Broadcasting of
            // the two shapes happens inside `apply_binary`.
            return wrap_array(FwnArray{without_python(left.size + right.size, [&] {
                return math::apply_binary<Op>(math::kernels<T>(), left, right);
            })});
        } else {
            // `visit_dtype` instantiates this lambda for every tag. Because `floating_type` only
            // gives f32 or f64, this branch is compiled but not reached from here.
            throw std::logic_error("floating_type gave an integer type");
        }
    });
}

// Appended to `def <name>` to form the signature that nanobind shows for the function, in place of
// one derived from the C++ types.
constexpr const char* unary_signature_tail =
    "(x: ferrowyn._ferrowyn_nb.Array | int | float | list[Any] | tuple[Any, ...]) -> "
    "ferrowyn._ferrowyn_nb.Array";

template <class Op>
void def_unary(nb::module_& m) {
    const std::string signature = std::string("def ") + Op::name + unary_signature_tail;
    // `.none()` lets `None` reach `unary_function` instead of nanobind rejecting it, so
    // `fw.asarray` decides what happens to it.
    m.def(Op::name, &unary_function<Op>, "x"_a.none(), nb::sig(signature.c_str()),
          function_doc<Op>(argument_rules).c_str());
}

template <class Op>
void def_binary(nb::module_& m) {
    // The same argument annotation as `unary_signature_tail`, written out for both parameters.
    const std::string signature =
        std::string("def ") + Op::name +
        "(x1: ferrowyn._ferrowyn_nb.Array | int | float | list[Any] | tuple[Any, ...], "
        "x2: ferrowyn._ferrowyn_nb.Array | int | float | list[Any] | tuple[Any, ...]) -> "
        "ferrowyn._ferrowyn_nb.Array";
    // Both arguments accept `None`, so `as_operand` and then `fw.asarray` decide what to do with
    // it.
    m.def(Op::name, &binary_function<Op>, "x1"_a.none(), "x2"_a.none(), nb::sig(signature.c_str()),
          function_doc<Op>(binary_argument_rules).c_str());
}

// Unary functions and predicates are both registered through `def_unary`, so predicates get the
// same argument rules. The folds bind each list in its order, unary functions first and binary
// last.
template <class... Us, class... Ps, class... Bs>
void def_all(nb::module_& m, TypeList<Us...>, TypeList<Ps...>, TypeList<Bs...>) {
    (def_unary<Us>(m), ...);
    (def_unary<Ps>(m), ...);
    (def_binary<Bs>(m), ...);
}

}  // namespace

void bind_math(nb::module_& m) {
    // Registering every operation of the core's three lists also checks that each has an entry in
    // `function_texts`; the first name without one makes this call throw.
    def_all(m, math::UnaryFunctions{}, math::Predicates{}, math::BinaryFunctions{});
}

}  // namespace ferrowyn::bindings
