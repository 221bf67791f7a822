// The reductions of Array (sum, prod, min, max, mean, std, var, any, all, argmin, argmax) over the
// whole array or a set of axes, and the running sums and products cumsum and cumprod.

#include <nanobind/nanobind.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <ferrowyn/elementwise.hpp>
#include <ferrowyn/reduce.hpp>

#include "fwn_core.hpp"

namespace ferrowyn::bindings {

namespace {

// Each enumerator's value indexes `reduction_name`, so the enum and that array must keep the same
// order; `reduce` and `def_reduction` choose their code paths from it at compile time.
enum class Reduction : std::uint8_t {
    Sum,
    Min,
    Max,
    Mean,
    Prod,
    Std,
    Var,
    Any,
    All,
    Argmin,
    Argmax
};

/// Python name of each reduction, indexed by `Reduction`.
constexpr const char* reduction_name[] = {"sum", "min", "max", "mean",   "prod",  "std",
                                          "var", "any", "all", "argmin", "argmax"};

/// Whether a reduction has no value for no elements (it raises instead).
constexpr bool needs_elements(Reduction r) {
    // Only min, max, argmin and argmax qualify; sum, prod, mean, var, std, any and all have a
    // value for no elements (0, 1, NaN, False, True).
    return r == Reduction::Min || r == Reduction::Max || r == Reduction::Argmin ||
           r == Reduction::Argmax;
}

// True for an empty mask, so a 0-d array with an empty `axis` tuple counts as a whole-array
// reduction.
bool reduced_all(const std::vector<bool>& mask) {
    for (bool reduced : mask)
        if (!reduced) return false;
    return true;
}

/// Product of the extents whose flag in `mask` equals `reduced`.
std::uint64_t count_of(const Shape& shape, const std::vector<bool>& mask, bool reduced) {
    // Starting at 1 makes an empty selection count one element: for shape (2, 0, 3) and mask
    // {true, false, true}, the reduced count is 2*3 = 6 and the kept count is 0; with every axis
    // reduced, the kept count is 1.
    std::uint64_t n = 1;
    for (std::uint64_t k = 0; k < shape.size(); ++k)
        if (mask[k] == reduced) n *= shape[k];
    return n;
}

/// NumPy's message for an axis outside the array.
[[noreturn]] void axis_out_of_bounds(std::int64_t axis, std::uint64_t ndim) {
    // The axis as the caller gave it is reported, not its normalised value: -4 on a 3-d array
    // reads "axis -4 is out of bounds for array of dimension 3".
    throw nb::value_error(("axis " + std::to_string(axis) +
                           " is out of bounds for array of dimension " + std::to_string(ndim))
                              .c_str());
}

/// The `axis` argument of a reduction: None, an int, or (where `tuples`) a tuple of ints.
struct AxisChoice {
    // Always holds ndim flags, one per axis, indexed by the normalised axis number.
    std::vector<bool> mask;  ///< reduced axes
    bool whole = false;      ///< None, or a tuple naming every axis
    bool single = false;     ///< one int: the result keeps shape (1) where no axis remains
};

// With `tuples` false (argmin and argmax), a tuple takes the int path, and `axis_index` rejects it
// with the shorter TypeError message. The mask starts all true for None and all false otherwise,
// so an empty tuple reduces no axis unless the array is 0-d.
AxisChoice parse_axis(nb::handle axis, std::uint64_t ndim, bool tuples) {
    const char* type_message =
        tuples ? "axis must be None, an int or a tuple of ints" : "axis must be None or an int";
    AxisChoice c;
    c.mask.assign(ndim, axis.is_none());
    if (axis.is_none()) {
        c.whole = true;
        return c;
    }
    if (tuples && PyTuple_Check(axis.ptr())) {
        for (nb::handle item : nb::borrow<nb::tuple>(axis)) {
            const std::uint64_t k = axis_index(item, ndim, type_message);
            // Duplicates are found after normalisation, so (1, -1) on a 2-d array is refused as
            // well as (1, 1).
            if (c.mask[k]) throw nb::value_error("duplicate value in 'axis'");
            c.mask[k] = true;
        }
    } else {
        // An int axis sets `single` even when it names the only axis: for a 1-d array, axis=0
        // gives mask {true}, `whole` true and `single` true.
        c.mask[axis_index(axis, ndim, type_message)] = true;
        c.single = true;
    }
    // A tuple naming every axis, such as (0, 1) on a 2-d array, becomes a whole reduction and so
    // yields a Python scalar.
    c.whole = reduced_all(c.mask);
    return c;
}

/// Refuses what NumPy's functions pass on but this library does not take: `out` and `dtype`
/// other than None. \throws TypeError "sum: out must be None".
void check_unsupported(const char* name, nb::handle dtype, nb::handle out) {
    // `dtype` is checked before `out`, so a call with both set reports `dtype`.
    if (!dtype.is_none())
        throw nb::type_error((std::string(name) + ": dtype must be None").c_str());
    if (!out.is_none()) throw nb::type_error((std::string(name) + ": out must be None").c_str());
}

/// \throws ValueError "ddof must be non-negative".
std::uint64_t checked_ddof(std::int64_t ddof) {
    // The sign check comes before the unsigned cast, so -1 cannot turn into 2^64 - 1.
    if (ddof < 0) throw nb::value_error("ddof must be non-negative");
    return static_cast<std::uint64_t>(ddof);
}

/// Reduction r of `a` over the axes of `mask` by the core (the result of `reduction_result`).
template <Reduction r, class T>
auto reduce_axes(const Array<T>& a, const std::vector<bool>& mask, std::uint64_t ddof) {
    // Only the branch for r is instantiated, so each reduction deduces its own return type: T for
    // sum, an f64 array for mean, var and std.
    if constexpr (r == Reduction::Sum)
        return sum_axes(a, mask);
    else if constexpr (r == Reduction::Prod)
        return prod_axes(a, mask);
    else if constexpr (r == Reduction::Min)
        return extreme_axes<true>(a, mask);
    else if constexpr (r == Reduction::Max)
        return extreme_axes<false>(a, mask);
    else if constexpr (r == Reduction::Mean)
        return mean_axes(a, mask);
    else if constexpr (r == Reduction::Var)
        return var_axes(a, mask, ddof);
    else if constexpr (r == Reduction::Std) {
        // Std reuses the variance array and takes the square root of each element in place.
        Array<double> v = var_axes(a, mask, ddof);
        for (double& x : v) x = std::sqrt(x);
        return v;
    } else if constexpr (r == Reduction::Any)
        return truth_axes<true>(a, mask);
    else if constexpr (r == Reduction::All)
        return truth_axes<false>(a, mask);
    else if constexpr (r == Reduction::Argmin)
        return arg_extreme_axes<true>(a, mask);
    else
        return arg_extreme_axes<false>(a, mask);
}

/// Whole-array reduction r of `a` as a one-element array, 0-d. Numeric sum, min, max and mean
/// take the chunked whole-array routines of the core (their results depend only on the array and
/// the thread count); the others fold over every axis.
template <Reduction r, class T>
auto reduce_whole_array(const Array<T>& a, std::uint64_t ddof) {
    // This all-true mask is used only by the fallback branch, which folds over every axis.
    std::vector<bool> mask(a.ndim, true);
    // Bool arrays, and every reduction other than sum, min, max and mean, skip the chunked
    // routines and take the fallback branch.
    if constexpr (is_numeric<T> && (r == Reduction::Sum || r == Reduction::Min ||
                                    r == Reduction::Max || r == Reduction::Mean)) {
        using R = std::conditional_t<r == Reduction::Mean, double, T>;
        // A 0-d shape holds exactly one element, which the selected whole-array routine fills.
        Array<R> out = Array<R>::with_shape(Shape{});
        if constexpr (r == Reduction::Sum)
            out.data()[0] = a.sum();
        else if constexpr (r == Reduction::Min)
            out.data()[0] = a.min();
        else if constexpr (r == Reduction::Max)
            out.data()[0] = a.max();
        else
            out.data()[0] = a.mean();
        return out;
    } else {
        return reduce_axes<r>(a, mask, ddof);
    }
}

/// Reduction r as NumPy's method gives it: with `axis` None (or naming every axis) a Python
/// scalar, else a new array of the kept extents; `keepdims` keeps every reduced axis as extent 1.
template <Reduction r>
nb::object reduce(const FwnArray& self, nb::handle axis, bool keepdims, std::uint64_t ddof) {
    return std::visit(
        [&](const auto& a) -> nb::object {
            // Argmin and argmax accept only None or an int, so their axis errors use the shorter
            // type message.
            const bool tuples = r != Reduction::Argmin && r != Reduction::Argmax;
            const AxisChoice c = parse_axis(axis, a.ndim, tuples);
            if constexpr (needs_elements(r)) {
                // The error needs both an empty reduced part and a non-empty kept part. For shape
                // (0, 3), axis=0 gives a reduced count of 0 and a kept count of 3, so it raises;
                // axis=1 gives a reduced count of 3, so the result is an empty array of shape
                // (0,). With axis None the kept count is 1, so any empty array raises.
                if (count_of(a.shape, c.mask, true) == 0 && count_of(a.shape, c.mask, false) != 0)
                    throw nb::value_error(
                        (std::string(reduction_name[static_cast<int>(r)]) + " of empty array")
                            .c_str());
            }
            // An int axis reduces serially, as it always has, even where it names the only axis.
            auto out = c.whole && !c.single ? reduce_whole_array<r>(a, ddof)
                                            : reduce_axes<r>(a, c.mask, ddof);
            // Keepdims wins over the scalar case: `sum(keepdims=True)` on shape (2, 3) reshapes
            // the one-element 0-d result to (1, 1) and returns an array, and axis=1 turns shape
            // (2,) into (2, 1).
            if (keepdims) {
                Shape kept(a.ndim);
                for (std::uint64_t k = 0; k < a.ndim; ++k) kept[k] = c.mask[k] ? 1 : a.shape[k];
                out.reshape(std::move(kept));
            } else if (c.whole && !c.single) {
                return value_to_python(out.data()[0]);
            } else if (out.ndim == 0) {
                out.reshape(Shape{1});
            }
            // Every non-scalar result is wrapped in a new FwnArray and cast to a Python object.
            return nb::cast(FwnArray{std::move(out)});
        },
        self.value);
}

/// Running sums (cumsum) or products of the flattened array (`axis` None) or along one axis;
/// bool counts as i64, the numeric types keep theirs (integers wrap).
template <class Op>
FwnArray cumulative(const FwnArray& self, nb::handle axis) {
    return std::visit(
        [&](const auto& a) -> FwnArray {
            // With axis None, a copy of the array is reshaped to one dimension of `size` elements,
            // shape (2, 2) to (4,), and accumulated along axis 0; the input keeps its shape.
            if (axis.is_none()) {
                auto flat = a;
                flat.reshape(Shape{a.size});
                return FwnArray{cumulate<Op>(flat, 0)};
            }
            // `axis_index` normalises a negative axis and rejects tuples, floats and out-of-range
            // values, so a 0-d array with any int axis raises the out-of-bounds ValueError.
            return FwnArray{
                cumulate<Op>(a, axis_index(axis, a.ndim, "axis must be None or an int"))};
        },
        self.value);
}

// Signatures: NumPy's argument order, so that its functions (np.sum(a) calls
// a.sum(axis=None, out=None), np.mean(a) a.mean(axis=None, dtype=None, out=None)) reach these.

constexpr const char* axis_type = "int | tuple[int, ...] | None";

// For example, signature("sum", true, true, false, true, "Any") gives "def sum(self, axis: int |
// tuple[int, ...] | None = None, dtype: None = None, out: None = None, keepdims: bool = False) ->
// Any". The parameter order must match the `nb::arg` list of the bound lambda.
std::string signature(const char* name, bool tuples, bool dtype, bool ddof, bool keepdims,
                      const char* result) {
    std::string s = std::string("def ") + name +
                    "(self, axis: " + (tuples ? axis_type : "int | None") + " = None";
    if (dtype) s += ", dtype: None = None";
    s += ", out: None = None";
    if (ddof) s += ", ddof: int = 0";
    if (keepdims) s += ", keepdims: bool = False";
    return s + ") -> " + result;
}

/// What sets one member's docstring apart from the others'.
struct MemberDoc {
    const char* summary;
    const char* types;
    const char* example;
};

constexpr const char* axis_paragraph =
    "With `axis` None (or a tuple naming every axis) the result is a Python scalar; with an int "
    "or a tuple of ints (negative counting from the end; ValueError \"axis 2 is out of bounds "
    "for array of dimension 2\" outside, \"duplicate value in 'axis'\" for a repeated one) a new "
    "array without the reduced axes, of shape (1,) where an int axis leaves none; `keepdims` "
    "keeps the reduced axes with extent 1. Each result element takes its elements in row-major "
    "order of the reduced axes. `dtype` and `out` are accepted as None only (TypeError "
    "otherwise), so that NumPy's np.sum, np.mean and the like work on arrays.";

// Docstring sections in order: summary, type rules, the axis paragraph (or the short argmin and
// argmax form), then the example.
std::string member_doc(const MemberDoc& d, bool tuples) {
    return docstring({d.summary, d.types,
                      tuples ? axis_paragraph
                             : "`axis` is None (the flat index into the row-major elements) or an "
                               "int (negative counting from the end; ValueError outside); "
                               "`keepdims` and `out` as for `sum`.",
                      d.example});
}

// Binds one of three lambdas whose parameters depend on r: std and var take dtype and ddof, sum,
// prod and mean take dtype, and the rest take only axis, out and keepdims. Each `nb::arg` list
// follows its lambda's parameter order.
template <Reduction r>
void def_reduction(nb::class_<FwnArray>& cls, const MemberDoc& d) {
    const char* name = reduction_name[static_cast<int>(r)];
    constexpr bool tuples = r != Reduction::Argmin && r != Reduction::Argmax;
    constexpr bool with_dtype = r == Reduction::Sum || r == Reduction::Prod ||
                                r == Reduction::Mean || r == Reduction::Std || r == Reduction::Var;
    constexpr bool with_ddof = r == Reduction::Std || r == Reduction::Var;
    // Every reduction takes `keepdims` and is typed as returning Any, because the result is a
    // scalar or an array depending on `axis`.
    const std::string sig = signature(name, tuples, with_dtype, with_ddof, true, "Any");
    const std::string doc = member_doc(d, tuples);
    // Every with_ddof reduction also has with_dtype set, so this case must be tested first, or std
    // and var would bind without ddof.
    if constexpr (with_ddof) {
        cls.def(
            name,
            [name](const FwnArray& self, nb::handle axis, nb::handle dtype, nb::handle out,
                   std::int64_t ddof, bool keepdims) {
                // The unsupported arguments and ddof are checked before the axis is parsed, so a
                // TypeError on dtype or out comes before any axis error.
                check_unsupported(name, dtype, out);
                return reduce<r>(self, axis, keepdims, checked_ddof(ddof));
            },
            nb::arg("axis").none() = nb::none(), nb::arg("dtype").none() = nb::none(),
            nb::arg("out").none() = nb::none(), nb::arg("ddof") = 0, nb::arg("keepdims") = false,
            nb::sig(sig.c_str()), doc.c_str());
    } else if constexpr (with_dtype) {
        cls.def(
            name,
            [name](const FwnArray& self, nb::handle axis, nb::handle dtype, nb::handle out,
                   bool keepdims) {
                check_unsupported(name, dtype, out);
                return reduce<r>(self, axis, keepdims, 0);
            },
            nb::arg("axis").none() = nb::none(), nb::arg("dtype").none() = nb::none(),
            nb::arg("out").none() = nb::none(), nb::arg("keepdims") = false, nb::sig(sig.c_str()),
            doc.c_str());
    } else {
        cls.def(
            name,
            [name](const FwnArray& self, nb::handle axis, nb::handle out, bool keepdims) {
                // These reductions have no dtype parameter, so None is passed for it and only
                // `out` can be refused.
                check_unsupported(name, nb::none(), out);
                return reduce<r>(self, axis, keepdims, 0);
            },
            nb::arg("axis").none() = nb::none(), nb::arg("out").none() = nb::none(),
            nb::arg("keepdims") = false, nb::sig(sig.c_str()), doc.c_str());
    }
}

// Running sums and products take an int or None axis and a None-only dtype and out, but no
// keepdims, and return a new Array.
template <class Op>
void def_cumulative(nb::class_<FwnArray>& cls, const char* name, const char* doc) {
    const std::string sig =
        signature(name, false, true, false, false, "ferrowyn._ferrowyn_nb.Array");
    cls.def(
        name,
        [name](const FwnArray& self, nb::handle axis, nb::handle dtype, nb::handle out) {
            check_unsupported(name, dtype, out);
            return cumulative<Op>(self, axis);
        },
        nb::arg("axis").none() = nb::none(), nb::arg("dtype").none() = nb::none(),
        nb::arg("out").none() = nb::none(), nb::sig(sig.c_str()), doc);
}

constexpr const char* sum_types =
    "Sums are taken in the element type (an i32 sum wraps at 32 bits, an f32 sum rounds to "
    "float32 at every step); bool counts its true elements (i64). Whole-array sums of 100,000 "
    "elements or more are chunked over the worker pool in a fixed order. An empty sum is 0.";

constexpr const char* extreme_types =
    "The element type is kept; for bool min is logical and, max logical or. A NaN first element "
    "gives NaN, later NaNs are ignored, and of equal values the first wins, at every size and on "
    "any number of workers. No elements: ValueError \"min of empty array\".";

constexpr const char* moment_types =
    "Always f64: the sum in the element type (bool: the number of true elements) divided by the "
    "count; no elements give NaN (without a warning).";

}  // namespace

// Floats are refused explicitly, and other objects must support __index__, which Python bools do
// (True gives axis 1). A negative value is counted from the end: -1 with ndim 3 gives 2, while -4
// gives -1 and raises with -4 in the message.
std::uint64_t axis_index(nb::handle item, std::uint64_t ndim, const char* type_message) {
    if (PyFloat_Check(item.ptr()) || !PyIndex_Check(item.ptr())) throw nb::type_error(type_message);
    const nb::object number =
        nb::steal(calling_python([&] { return PyNumber_Index(item.ptr()); }));
    // An error raised by the object's own __index__ passes to the caller unchanged.
    if (!number.is_valid()) nb::raise_python_error();
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    // A value beyond the long long range is reported as a TypeError, not as an out-of-bounds axis.
    if (overflow != 0) throw nb::type_error(type_message);
    const auto n = static_cast<std::int64_t>(ndim);
    const std::int64_t axis = value < 0 ? value + n : value;
    if (axis < 0 || axis >= n) axis_out_of_bounds(value, ndim);
    return static_cast<std::uint64_t>(axis);
}

// Registers the eleven reductions and the two running operations on the Array class; each
// docstring example is written to match the results these bindings give.
void bind_reductions(nb::class_<FwnArray>& cls) {
    def_reduction<Reduction::Sum>(
        cls, {"Sum of the elements, over the whole array or the axes named by `axis`.", sum_types,
              ">>> a = fw.array([[1, 2], [3, 4]])\n"
              ">>> a.sum(), a.sum(0), a.sum((0, 1))\n"
              "(10, array([4, 6], dtype=i64), 10)\n"
              ">>> a.sum(axis=1, keepdims=True)\n"
              "array([[3], [7]], dtype=i64)"});
    def_reduction<Reduction::Prod>(
        cls, {"Product of the elements, over the whole array or the axes named by `axis`.",
              "Taken in the element type (integers wrap); bool multiplies in i64. An empty "
              "product is 1.",
              ">>> fw.array([[1, 2], [3, 4]]).prod(), fw.array([[1, 2], [3, 4]]).prod(0)\n"
              "(24, array([3, 8], dtype=i64))"});
    def_reduction<Reduction::Min>(cls, {"Smallest element, over the whole array or the axes "
                                        "named by `axis`.",
                                        extreme_types,
                                        ">>> a = fw.array([[3, 1], [2, 4]])\n"
                                        ">>> a.min(), a.min(axis=1)\n"
                                        "(1, array([1, 2], dtype=i64))"});
    def_reduction<Reduction::Max>(cls, {"Largest element, over the whole array or the axes "
                                        "named by `axis`.",
                                        extreme_types,
                                        ">>> a = fw.array([[3, 1], [2, 4]])\n"
                                        ">>> a.max(), a.max(-1)\n"
                                        "(4, array([3, 4], dtype=i64))"});
    def_reduction<Reduction::Mean>(
        cls, {"Arithmetic mean, over the whole array or the axes named by `axis`.", moment_types,
              ">>> a = fw.array([[1, 2], [3, 4]], dtype=fw.i32)\n"
              ">>> a.mean(), a.mean(0)\n"
              "(2.5, array([2.0, 3.0], dtype=f64))"});
    def_reduction<Reduction::Var>(
        cls, {"Variance, over the whole array or the axes named by `axis`: the squared "
              "deviations from `mean` summed in f64 and divided by n - ddof.",
              "Always f64; no elements give NaN, n <= ddof an infinity or NaN. ValueError "
              "\"ddof must be non-negative\".",
              ">>> a = fw.array([[1.0, 2.0], [3.0, 5.0]])\n"
              ">>> a.var(), a.var(axis=0, ddof=1)\n"
              "(2.1875, array([2.0, 4.5], dtype=f64))"});
    def_reduction<Reduction::Std>(cls, {"Standard deviation: the square root of `var`.",
                                        "Always f64, with the rules of `var`.",
                                        ">>> fw.array([1.0, 3.0]).std()\n"
                                        "1.0"});
    def_reduction<Reduction::Any>(cls,
                                  {"Whether any element is true (non-zero; NaN counts as true).",
                                   "A bool, or a bool array along axes; no elements give False.",
                                   ">>> a = fw.array([[0, 1], [0, 0]])\n"
                                   ">>> a.any(), a.any(axis=1)\n"
                                   "(True, array([True, False], dtype=bool))"});
    def_reduction<Reduction::All>(cls,
                                  {"Whether every element is true (non-zero; NaN counts as true).",
                                   "A bool, or a bool array along axes; no elements give True.",
                                   ">>> a = fw.array([[0, 1], [2, 3]])\n"
                                   ">>> a.all(), a.all(axis=0)\n"
                                   "(False, array([False, True], dtype=bool))"});
    def_reduction<Reduction::Argmin>(
        cls, {"Index of the smallest element, by the rule of `min`.",
              "An int, or an i64 array along an axis: the element `min` returns, the first of "
              "equal values, 0 when the first element is NaN. No elements: ValueError \"argmin of "
              "empty array\".",
              ">>> a = fw.array([[3, 1], [0, 4]])\n"
              ">>> a.argmin(), a.argmin(axis=0)\n"
              "(2, array([1, 0], dtype=i64))"});
    def_reduction<Reduction::Argmax>(
        cls, {"Index of the largest element, by the rule of `max`.",
              "An int, or an i64 array along an axis, with the rules of `argmin`.",
              ">>> a = fw.array([[3, 1], [0, 4]])\n"
              ">>> a.argmax(), a.argmax(axis=1)\n"
              "(3, array([0, 1], dtype=i64))"});
    // The `Add` and `Multiply` types choose the operation that `cumulate` applies.
    def_cumulative<Add>(
        cls, "cumsum",
        "Running sums: of the row-major elements when `axis` is None (a 1-D result), else along\n"
        "that axis (an int; negative counts from the end), of the input's shape. Sums in the\n"
        "element type of `sum` (bool counts in i64). `dtype` and `out` are accepted as None only.\n"
        "\n"
        ">>> a = fw.array([[1, 2], [3, 4]])\n"
        ">>> a.cumsum(), a.cumsum(axis=0)\n"
        "(array([1, 3, 6, 10], dtype=i64), array([[1, 2], [4, 6]], dtype=i64))");
    def_cumulative<Multiply>(cls, "cumprod",
                             "Running products, with the rules of `cumsum`.\n"
                             "\n"
                             ">>> fw.array([[1, 2], [3, 4]]).cumprod(1)\n"
                             "array([[1, 2], [3, 12]], dtype=i64)");
}

}  // namespace ferrowyn::bindings
