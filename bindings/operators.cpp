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

/// Python's symbol and NumPy's name of each operation, indexed by `ElementwiseOp`.
struct OpNames {
    // Written in error messages such as "unsupported operand dtypes for &".
    const char* symbol;
    // Written in the in-place cast error "cannot cast divide output from ...".
    const char* name;
};
// The rows must follow the order of ElementwiseOp's enumerators, since names_of indexes this table
// by the enumerator's integer value; a new operation needs its row at the same position.
constexpr OpNames op_names[] = {
    {"+", "add"},         {"-", "subtract"},       {"*", "multiply"},      {"/", "divide"},
    {"==", "equal"},      {"!=", "not_equal"},     {"<", "less"},          {"<=", "less_equal"},
    {">", "greater"},     {">=", "greater_equal"}, {"//", "floor_divide"}, {"%", "remainder"},
    {"**", "power"},      {"&", "bitwise_and"},    {"|", "bitwise_or"},    {"^", "bitwise_xor"},
    {"<<", "left_shift"}, {">>", "right_shift"},
};

const OpNames& names_of(ElementwiseOp op) { return op_names[static_cast<int>(op)]; }

// Treats every code ranked above i64 as floating, so this depends on the promotion ranks placing
// f32 and f64 above i64 and bool.
bool is_floating_code(DTypeCode code) {
    return promotion_rank(code) > ElementTraits<std::int64_t>::rank;
}

/// An operand of `op` as `as_operand` takes it; a bool scalar of &, | or ^ stays bool, so that
/// `mask & True` is a bool array.
std::optional<Operand> operator_operand(nb::handle obj, ElementwiseOp op) {
    // The second argument is true only for &, | and ^, which keeps a Python bool as a bool operand
    // so that bool & True stays bool.
    return as_operand(obj, is_bitwise(op));
}

/// Element type in which `op` computes: the promotion table's, except that &, | and ^ of two
/// bool operands stay bool.
/// \throws TypeError "unsupported operand dtypes for &: f64 and i32" for a bitwise operation or
///         a shift with a floating operand.
DTypeCode operation_type(ElementwiseOp op, DTypeCode left, DTypeCode right) {
    // Shifts share the floating check with the bitwise operations but not the bool rule below. For
    // example, bool << bool falls through to promote and computes in i32.
    if (is_bitwise(op) || is_shift(op)) {
        // For example, an f64 array & a Python int (i64) raises here before any element is read.
        if (is_floating_code(left) || is_floating_code(right))
            throw nb::type_error((std::string("unsupported operand dtypes for ") +
                                  names_of(op).symbol + ": " + dtype_name(left) + " and " +
                                  dtype_name(right))
                                     .c_str());
        // Both operands must be bool. bool & i32 goes to the promotion table and gives i32.
        if (is_bitwise(op) && left == DTypeCode::Bool && right == DTypeCode::Bool)
            return DTypeCode::Bool;
    }
    return promote(left, right, op);
}

/// `left op right` with both operands converted to `code`, as a new record.
FwnArray compute(ElementwiseOp op, DTypeCode code, const FwnArray& left, const FwnArray& right) {
    // visit_dtype calls the lambda with a tag whose type is the C++ element type of code, so each
    // operand is read as T.
    return visit_dtype(code, [&](auto tag) {
        using T = typename decltype(tag)::type;
        // These optionals are declared in this scope so that whatever operand_as places in them
        // lives until elementwise has finished with it.
        std::optional<Array<T>> left_converted, right_converted;
        auto result =
            elementwise(op, operand_as(left, left_converted), operand_as(right, right_converted));
        // The result is a variant because an operation may yield an element type other than T
        // (comparisons yield bool), so each alternative is wrapped as it is.
        return std::visit([](auto& r) { return FwnArray{std::move(r)}; }, result);
    });
}

/// `left op right` as a new array; NotImplemented when either operand is neither an array nor a
/// scalar. The operands are only read.
nb::object arith_dispatch(nb::handle left, nb::handle right, ElementwiseOp op) {
    // The left operand is converted first, and the right one is not looked at when the left one is
    // refused. Returning NotImplemented lets Python try the other side.
    std::optional<Operand> a = operator_operand(left, op);
    if (!a) return nb::not_implemented();
    std::optional<Operand> b = operator_operand(right, op);
    if (!b) return nb::not_implemented();
    // The result type is fixed before any computation, so a TypeError from operation_type leaves
    // nothing half done.
    const DTypeCode code = operation_type(op, a->get().code(), b->get().code());
    return wrap_array(compute(op, code, a->get(), b->get()));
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
    // For 10 - a, Python calls a.__rsub__(10) with self = a; swapping gives arith_dispatch(10, a),
    // which computes 10 - a rather than a - 10.
    return arith_dispatch(other, self, op);
}

/// `divmod(left, right)`: the floored quotient and the remainder, each a new array.
nb::object divmod_dispatch(nb::handle left, nb::handle right) {
    // The quotient decides NotImplemented for both results: the remainder uses the same operands,
    // so it is only computed once the quotient has succeeded. For example, divmod([7, -7], 3)
    // gives ([2, -3], [1, 2]).
    nb::object quotient = arith_dispatch(left, right, ElementwiseOp::FloorDiv);
    if (quotient.is(nb::not_implemented())) return quotient;
    return nb::make_tuple(quotient, arith_dispatch(left, right, ElementwiseOp::Mod));
}

// In-place operators.

/// Kind of an element type as in-place casting sees it: bool 0, integers 1, floating 2. A
/// result converts into an array of its own kind or a higher one (NumPy's same-kind rule).
int kind_of(DTypeCode code) {
    // Examples: bool gives 0, i32 and i64 give 1, f32 and f64 give 2.
    const int rank = promotion_rank(code);
    if (rank == ElementTraits<bool>::rank) return 0;
    return is_floating_code(code) ? 2 : 1;
}

/// Python's text for a shape: "(3,)", "(2, 3)", "()".
std::string shape_text(const Shape& shape) {
    // Examples: {3} gives "(3,)", {2, 3} gives "(2, 3)", an empty shape gives "()".
    std::string out = "(";
    for (std::size_t k = 0; k < shape.size(); ++k)
        out += (k ? ", " : "") + std::to_string(shape[k]);
    return out + (shape.size() == 1 ? ",)" : ")");
}

const Shape& shape_of(const FwnArray& a) {
    // Returns a reference into the record, so it is valid only while the array lives and is not
    // reassigned.
    return std::visit([](const auto& arr) -> const Shape& { return arr.shape; }, a.value);
}

/// \throws ValueError when `other` would broadcast `target` to another shape.
void check_output_shape(const FwnArray& target, const FwnArray& other) {
    const Shape& shape = shape_of(target);
    // For example, target (3,) with other (2, 3) broadcasts to (2, 3), which differs from (3,), so
    // this throws. Target (2, 3) with other (3,) stays (2, 3) and passes.
    const Shape broadcast = broadcast_shape(shape, shape_of(other));
    if (broadcast != shape)
        throw nb::value_error(("non-broadcastable output operand with shape " + shape_text(shape) +
                               " doesn't match the broadcast shape " + shape_text(broadcast))
                                  .c_str());
}

/// `self op= other`: computes `self op other` as the operator does, then writes the result,
/// converted to self's element type, into self's storage; returns self. Every check comes first,
/// so a refused operation leaves self unchanged. A scalar (a one-element operand that is not an
/// Array) fits any shape.
template <ElementwiseOp op>
nb::object inplace_operator(nb::handle self, nb::handle other) {
    // self must be an Array. Only other may be a scalar or a foreign object.
    if (!is_array(self)) return nb::not_implemented();
    std::optional<Operand> b = operator_operand(other, op);
    if (!b) return nb::not_implemented();
    FwnArray& target = array_record(self);
    // The type is computed exactly as the plain operator computes it, so a += b writes the value
    // that a + b would hold.
    const DTypeCode code = operation_type(op, target.code(), b->get().code());
    // For example, an i64 array /= 2 computes in f64 (kind 2 > 1) and is refused. An i32 array +=
    // 1 computes in i64 (same kind) and is allowed, narrowing back to i32 on write. A bool array
    // += 1 is refused.
    if (kind_of(code) > kind_of(target.code()))
        throw nb::type_error((std::string("cannot cast ") + names_of(op).name + " output from " +
                              dtype_name(code) + " to " + dtype_name(target.code()))
                                 .c_str());
    // A Python scalar arrives as a one-element operand of shape (1,). It skips the check, since
    // (1,) would otherwise stretch a target of shape () to (1,). A one-element Array is still
    // checked.
    if (is_array(other) || shape_of(b->get()) != Shape{1}) check_output_shape(target, b->get());
    // The result goes into a separate array before anything is written to self. A failure here
    // leaves self untouched, and a += a reads all of a before overwriting it.
    const FwnArray result = compute(op, code, target, b->get());
    // The outer visit picks self's stored element type, and the inner visit picks the result's.
    // assign_elements writes across the two types, converting each element.
    std::visit(
        [&](auto& dst) {
            std::visit([&](const auto& src) { assign_elements(dst, src); }, result.value);
        },
        target.value);
    // Returns a new reference to self, so Python rebinds the name to the same object, and buffers
    // exported from it see the new values.
    return nb::borrow(self);
}

// Unary operators.

/// `-a` as a multiplication by -1; a bool array is negated as i32 (0 and -1).
nb::object negate(nb::handle self) {
    if (!is_array(self)) return nb::not_implemented();
    return std::visit(
        [](const auto& a) {
            using T = element_of<decltype(a)>;
            // bool has no negation of its own, so it goes through i32: True becomes 1, and scaling
            // by -1 gives -1.
            if constexpr (std::is_same_v<T, bool>)
                return wrap_array(FwnArray{a.template astype<std::int32_t>().scale(-1)});
            else
                return wrap_array(FwnArray{a.scale(T(-1))});
        },
        array_record(self).value);
}

/// `+a`: a copy of the same element type.
nb::object positive(nb::handle self) {
    if (!is_array(self)) return nb::not_implemented();
    return std::visit(
        [](const auto& a) {
            // Converting to its own element type yields the fresh array, so +a never shares
            // storage with a.
            return wrap_array(FwnArray{a.template astype<element_of<decltype(a)>>()});
        },
        array_record(self).value);
}

/// `abs(a)`.
nb::object absolute_value(nb::handle self) {
    if (!is_array(self)) return nb::not_implemented();
    // Every element type takes the same path. The doc below gives the results for bool, -0.0 and
    // the most negative integer.
    return std::visit([](const auto& a) { return wrap_array(FwnArray{absolute(a)}); },
                      array_record(self).value);
}

/// `~a` on integers and bool.
nb::object invert_bits(nb::handle self) {
    if (!is_array(self)) return nb::not_implemented();
    // Bound here so that the floating branch can name the dtype in its message.
    const FwnArray& record = array_record(self);
    return std::visit(
        [&](const auto& a) -> nb::object {
            using T = element_of<decltype(a)>;
            // The floating branch only throws, so the lambda's return type is written out as
            // nb::object for the integer and bool branches to agree.
            if constexpr (std::is_floating_point_v<T>)
                throw nb::type_error(
                    (std::string("unsupported operand dtype for ~: ") + dtype_name(record.code()))
                        .c_str());
            else
                return wrap_array(FwnArray{invert(a)});
        },
        record.value);
}

/// What sets one operator's docstring apart; the operand and promotion rules are shared.
struct OperatorDoc {
    // The sentence that opens the docstring.
    const char* summary;
    // A doctest, shown after the shared operand rules.
    const char* example;
};

/// Indexed by `ElementwiseOp`.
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
    {"`a < b` (also `b > a`): element-wise less-than as a new bool array, compared in the "
     "promoted element type; every ordered comparison with NaN is False.",
     ">>> fw.array([1, 2, 3]) < 2\n"
     "array([True, False, False], dtype=bool)"},
    {"`a <= b` (also `b >= a`): element-wise less-or-equal as a new bool array, compared in the "
     "promoted element type; every ordered comparison with NaN is False.",
     ">>> fw.array([1.0, 2.0]) <= fw.array([[1.5], [1.0]])\n"
     "array([[True, False], [True, False]], dtype=bool)"},
    {"`a > b` (also `b < a`): element-wise greater-than as a new bool array, compared in the "
     "promoted element type; every ordered comparison with NaN is False.",
     ">>> 2 < fw.array([1, 2, 3])\n"
     "array([False, False, True], dtype=bool)"},
    {"`a >= b` (also `b <= a`): element-wise greater-or-equal as a new bool array, compared in "
     "the promoted element type; every ordered comparison with NaN is False.",
     ">>> fw.array([1.5, float('nan')]) >= 1\n"
     "array([True, False], dtype=bool)"},
    {"`a // b` (also `b // a`, with the operands in that order): element-wise floor division in "
     "the promoted element type, the quotient rounded toward minus infinity. An integer "
     "division by zero, and the most negative integer divided by -1, give 0 (as the integer "
     "quotient of the core's division does); floating operands give NumPy's floor_divide "
     "(x // 0.0 is x / 0.0).",
     ">>> fw.array([7, -7]) // 2\n"
     "array([3, -4], dtype=i64)"},
    {"`a % b` (also `b % a`, with the operands in that order): element-wise remainder of the "
     "floor division in the promoted element type; a non-zero result has the sign of the "
     "divisor. Where `//` gives 0 for integers, `%` gives 0 too; floating operands give "
     "NumPy's remainder (x % 0.0 is NaN).",
     ">>> fw.array([7, -7]) % 3\n"
     "array([1, 2], dtype=i64)"},
    {"`a ** b` (also `b ** a`, with the operands in that order): element-wise power in the "
     "promoted element type. Integers multiply in their type and wrap; a negative integer "
     "exponent raises ValueError \"Integers to negative integer powers are not allowed.\". "
     "Floating operands use C's pow.",
     ">>> fw.array([2, 3]) ** 2\n"
     "array([4, 9], dtype=i64)"},
    {"`a & b` (also `b & a`): element-wise bitwise and of integer or bool operands; two bool "
     "operands (a Python bool included) give bool, others the promoted integer type. A "
     "floating operand raises TypeError \"unsupported operand dtypes for &: f64 and i32\".",
     ">>> fw.array([True, False]) & True\n"
     "array([True, False], dtype=bool)"},
    {"`a | b` (also `b | a`): element-wise bitwise or of integer or bool operands; two bool "
     "operands (a Python bool included) give bool, others the promoted integer type. A "
     "floating operand raises TypeError \"unsupported operand dtypes for |: f64 and i32\".",
     ">>> fw.array([12, 3]) | 5\n"
     "array([13, 7], dtype=i64)"},
    {"`a ^ b` (also `b ^ a`): element-wise bitwise exclusive or of integer or bool operands; "
     "two bool operands (a Python bool included) give bool, others the promoted integer type. "
     "A floating operand raises TypeError \"unsupported operand dtypes for ^: f64 and i32\".",
     ">>> fw.array([True, False]) ^ fw.array([True, True])\n"
     "array([False, True], dtype=bool)"},
    {"`a << b` (also `b << a`, with the operands in that order): element-wise left shift in "
     "the promoted integer type (bool counts as i32); bits shifted out are lost, and a count "
     "that is negative or not below the width of the type (32 or 64) gives 0. A floating "
     "operand raises TypeError \"unsupported operand dtypes for <<: f64 and i64\".",
     ">>> 1 << fw.array([0, 3], dtype=fw.i32)\n"
     "array([1, 8], dtype=i64)"},
    {"`a >> b` (also `b >> a`, with the operands in that order): element-wise arithmetic right "
     "shift in the promoted integer type (bool counts as i32); a count that is negative or not "
     "below the width of the type gives -1 for a negative value and 0 otherwise. A floating "
     "operand raises TypeError \"unsupported operand dtypes for >>: f64 and i64\".",
     ">>> fw.array([-8, 8]) >> 2\n"
     "array([-2, 2], dtype=i64)"},
};

/// Operands and promotion, as every two-operand operator takes them.
constexpr const char* operator_rules =
    "Operands: Arrays and Python bools, ints and floats (one-element i32, i64 and f64 arrays), "
    "and objects that stand for them, such as NumPy scalars (a NumPy bool as a bool; else, "
    "without a length, an object with __index__ as an int, one with __float__ as a float), "
    "and NumPy arrays, converted as `fw.asarray` converts them; they are broadcast against each "
    "other (ValueError \"broadcast: incompatible shapes\" "
    "when they do not fit). Any other operand gives NotImplemented, so that Python tries the "
    "other side or raises TypeError. Both are converted to one element type first: bool with "
    "bool or i32 gives i32; i64 with bool, i32 or i64 gives i64; f32 with bool, i32 or f32 "
    "gives f32; f32 with i64, and f64 with anything, give f64.";

// Like op_names, operator_docs is indexed by the enumerator's integer value, so its rows must
// follow ElementwiseOp's order.
std::string operator_doc(ElementwiseOp op) {
    const OperatorDoc& d = operator_docs[static_cast<int>(op)];
    // Each binary operator's docstring is its own summary, then the shared operand rules, then its
    // own example.
    return docstring({d.summary, operator_rules, d.example});
}

/// Example of an in-place operator: `left op= 2` gives `result`.
struct InplaceExample {
    // The operation whose in-place method receives this example.
    ElementwiseOp op;
    // The Python list literal that `a` is built from in the doctest.
    const char* left;
    // The text the doctest shows for `a` after `a op= 2`.
    const char* result;
};

std::string inplace_doc(const InplaceExample& e) {
    const OpNames& n = names_of(e.op);
    const std::string symbol = n.symbol;
    // The error texts quoted here mirror the messages raised by inplace_operator and
    // check_output_shape, so a change to those messages must be repeated here.
    return docstring(
        {"`a " + symbol + "= b`: computes `a " + symbol +
             " b` as that operator does, and writes the result, converted to a's element "
             "type, into a's own storage (so memoryviews and other exported buffers see it); "
             "`a` stays the same object with the same element type and shape.",
         std::string("The result's element type must convert to a's by kind (bool, then "
                     "integers, then floats): otherwise TypeError \"cannot cast ") +
             n.name +
             " output from f64 to i64\" (with the types at hand). b broadcasts to a's "
             "shape; an operand that would stretch a raises ValueError \"non-broadcastable "
             "output operand with shape (3,) doesn't match the broadcast shape (2, 3)\". A "
             "refused operation leaves a unchanged; an operand that is neither an Array nor a "
             "scalar gives NotImplemented.",
         ">>> a = fw.array(" + std::string(e.left) + ")\n>>> a " + symbol + "= 2\n>>> a\n" +
             e.result});
}

// bind_inplace searches this table by op, so row order does not matter. An operation without a
// row, such as every comparison, gets no in-place method.
constexpr InplaceExample inplace_examples[] = {
    {ElementwiseOp::Add, "[6, 7]", "array([8, 9], dtype=i64)"},
    {ElementwiseOp::Sub, "[6, 7]", "array([4, 5], dtype=i64)"},
    {ElementwiseOp::Mul, "[6, 7]", "array([12, 14], dtype=i64)"},
    {ElementwiseOp::Div, "[6.0, 7.0]", "array([3.0, 3.5], dtype=f64)"},
    {ElementwiseOp::FloorDiv, "[6, 7]", "array([3, 3], dtype=i64)"},
    {ElementwiseOp::Mod, "[6, 7]", "array([0, 1], dtype=i64)"},
    {ElementwiseOp::Pow, "[6, 7]", "array([36, 49], dtype=i64)"},
    {ElementwiseOp::And, "[6, 7]", "array([2, 2], dtype=i64)"},
    {ElementwiseOp::Or, "[6, 7]", "array([6, 7], dtype=i64)"},
    {ElementwiseOp::Xor, "[6, 7]", "array([4, 5], dtype=i64)"},
    {ElementwiseOp::Shl, "[6, 7]", "array([24, 28], dtype=i64)"},
    {ElementwiseOp::Shr, "[6, 7]", "array([1, 1], dtype=i64)"},
};

// Matches negate: bool goes through i32, other types keep their own type.
constexpr const char* neg_doc =
    "`-a`: element-wise negation as a new array of the same element type (integers wrap); a\n"
    "bool array gives an i32 array of 0 and -1.\n"
    "\n"
    ">>> -fw.array([True, False])\n"
    "array([-1, 0], dtype=i32)";

// The docstring of positive.
constexpr const char* pos_doc =
    "`+a`: a copy of the array, of the same element type.\n"
    "\n"
    ">>> +fw.array([1.5, -2.0])\n"
    "array([1.5, -2.0], dtype=f64)";

// The docstring of absolute_value.
constexpr const char* abs_doc =
    "`abs(a)`: element-wise absolute value as a new array of the same element type. The most\n"
    "negative integer stays itself (integers wrap, as in NumPy); -0.0 gives 0.0; bool is\n"
    "copied.\n"
    "\n"
    ">>> abs(fw.array([-3, 4], dtype=fw.i32))\n"
    "array([3, 4], dtype=i32)";

// Matches invert_bits, whose floating branch raises the quoted TypeError.
constexpr const char* invert_doc =
    "`~a`: element-wise bitwise not as a new array of the same element type; for bool the\n"
    "logical not. A floating array raises TypeError \"unsupported operand dtype for ~: f64\".\n"
    "\n"
    ">>> ~fw.array([0, -1, 5])\n"
    "array([-1, 0, -6], dtype=i64)\n"
    ">>> ~fw.array([True, False])\n"
    "array([False, True], dtype=bool)";

// Shared by __divmod__ and __rdivmod__, which swaps its operands before calling divmod_dispatch.
constexpr const char* divmod_doc =
    "`divmod(a, b)` (also `divmod(b, a)`, with the operands in that order): the tuple\n"
    "`(a // b, a % b)` of two new arrays, with the operands and rules of `//` and `%`.\n"
    "\n"
    ">>> divmod(fw.array([7, -7]), 3)\n"
    "(array([2, -3], dtype=i64), array([1, 2], dtype=i64))";

// The getter bound at the end of bind_operators returns void, which reaches Python as None.
constexpr const char* array_ufunc_doc =
    "None: NumPy (and libraries that follow its array-ufunc protocol) then defer to this\n"
    "class, so that `numpy_scalar * a` reaches __rmul__ and gives an Array. `np.asarray(a)`\n"
    "and the buffer protocol are unaffected; NumPy's ufuncs called on an Array directly raise\n"
    "TypeError.\n"
    "\n"
    ">>> fw.Array.__array_ufunc__ is None\n"
    "True";

/// Binds `name` (the forward form) and `rname` (the reflected one) of a binary operator.
template <ElementwiseOp op, bool commutative>
void bind_pair(nb::class_<FwnArray>& cls, const char* name, const char* rname) {
    const nb::is_operator as_operator;
    // One docstring serves both forms, since both compute the same operation with the operands in
    // written order.
    const std::string doc = operator_doc(op);
    cls.def(name, &forward_operator<op>, as_operator, doc.c_str());
    // A commutative operator's reflected form reuses the forward function. For b + a, Python calls
    // a.__radd__(b), which computes a + b, and the sum is the same either way.
    if constexpr (commutative)
        cls.def(rname, &forward_operator<op>, as_operator, doc.c_str());
    else
        cls.def(rname, &swapped_operator<op>, as_operator, doc.c_str());
}

template <ElementwiseOp op>
void bind_inplace(nb::class_<FwnArray>& cls, const char* name) {
    // A linear scan of the twelve-row table, done once per operator when the module is set up.
    for (const InplaceExample& e : inplace_examples)
        if (e.op == op)
            cls.def(name, &inplace_operator<op>, nb::is_operator(), inplace_doc(e).c_str());
}

}  // namespace

void bind_operators(nb::class_<FwnArray>& cls) {
    // As operators, nanobind answers NotImplemented for a None operand, which it refuses before
    // the body runs; every other object reaches the body.
    const nb::is_operator as_operator;
    using Op = ElementwiseOp;
    // &, | and ^ commute, but their reflected forms swap the operands back so that an error
    // names the operand types in the order they were written.
    bind_pair<Op::Add, true>(cls, "__add__", "__radd__");
    // Subtraction and the other non-commutative operators pass false, so their reflected forms go
    // through swapped_operator.
    bind_pair<Op::Sub, false>(cls, "__sub__", "__rsub__");
    bind_pair<Op::Mul, true>(cls, "__mul__", "__rmul__");
    bind_pair<Op::Div, false>(cls, "__truediv__", "__rtruediv__");
    bind_pair<Op::FloorDiv, false>(cls, "__floordiv__", "__rfloordiv__");
    bind_pair<Op::Mod, false>(cls, "__mod__", "__rmod__");
    // Only the two-operand form is bound, so the function takes self and other only.
    bind_pair<Op::Pow, false>(cls, "__pow__", "__rpow__");
    bind_pair<Op::And, false>(cls, "__and__", "__rand__");
    bind_pair<Op::Or, false>(cls, "__or__", "__ror__");
    bind_pair<Op::Xor, false>(cls, "__xor__", "__rxor__");
    bind_pair<Op::Shl, false>(cls, "__lshift__", "__rlshift__");
    bind_pair<Op::Shr, false>(cls, "__rshift__", "__rrshift__");
    // Python reflects a comparison into its mirror (`2 < a` calls `a.__gt__(2)`).
    const std::string eq_doc = operator_doc(Op::Eq), ne_doc = operator_doc(Op::Ne),
                      lt_doc = operator_doc(Op::Lt), le_doc = operator_doc(Op::Le),
                      gt_doc = operator_doc(Op::Gt), ge_doc = operator_doc(Op::Ge);
    // Comparisons get no reflected names, because Python itself calls the mirrored method of the
    // Array operand.
    cls.def("__eq__", &forward_operator<Op::Eq>, as_operator, eq_doc.c_str())
        .def("__ne__", &forward_operator<Op::Ne>, as_operator, ne_doc.c_str())
        .def("__lt__", &forward_operator<Op::Lt>, as_operator, lt_doc.c_str())
        .def("__le__", &forward_operator<Op::Le>, as_operator, le_doc.c_str())
        .def("__gt__", &forward_operator<Op::Gt>, as_operator, gt_doc.c_str())
        .def("__ge__", &forward_operator<Op::Ge>, as_operator, ge_doc.c_str());
    // Each call here needs a matching row in inplace_examples, or bind_inplace binds nothing for
    // it.
    bind_inplace<Op::Add>(cls, "__iadd__");
    bind_inplace<Op::Sub>(cls, "__isub__");
    bind_inplace<Op::Mul>(cls, "__imul__");
    bind_inplace<Op::Div>(cls, "__itruediv__");
    bind_inplace<Op::FloorDiv>(cls, "__ifloordiv__");
    bind_inplace<Op::Mod>(cls, "__imod__");
    bind_inplace<Op::Pow>(cls, "__ipow__");
    bind_inplace<Op::And>(cls, "__iand__");
    bind_inplace<Op::Or>(cls, "__ior__");
    bind_inplace<Op::Xor>(cls, "__ixor__");
    bind_inplace<Op::Shl>(cls, "__ilshift__");
    bind_inplace<Op::Shr>(cls, "__irshift__");
    // __rdivmod__ and __rmatmul__ swap their operands in a lambda, as swapped_operator does, so
    // the computation keeps the order the operands were written in.
    cls.def("__neg__", &negate, as_operator, neg_doc)
        .def("__pos__", &positive, as_operator, pos_doc)
        .def("__abs__", &absolute_value, as_operator, abs_doc)
        .def("__invert__", &invert_bits, as_operator, invert_doc)
        .def("__divmod__", &divmod_dispatch, as_operator, divmod_doc)
        .def(
            "__rdivmod__",
            [](nb::handle self, nb::handle other) { return divmod_dispatch(other, self); },
            as_operator, divmod_doc)
        .def("__matmul__", &matmul_dispatch, as_operator, matmul_doc)
        .def(
            "__rmatmul__",
            [](nb::handle self, nb::handle other) { return matmul_dispatch(other, self); },
            as_operator, matmul_doc)
        .def_prop_ro_static(
            "__array_ufunc__", [](nb::handle) {}, array_ufunc_doc);
}

}  // namespace ferrowyn::bindings
