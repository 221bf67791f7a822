// The creation functions: zeros, ones, empty, full and arange.

#include <nanobind/nanobind.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "fwn_core.hpp"

namespace ferrowyn::bindings {

namespace {

using namespace nb::literals;

// Selects the constant that constant_array writes. `empty` is bound with Zeros as well, so there
// is no third value for it.
enum class Fill : std::uint8_t { Zeros, Ones };

/// `zeros`, `ones` and `empty`: f64 unless a dtype is given.
FwnArray constant_array(nb::handle shape_obj, nb::handle dtype, Fill fill) {
    // The shape is parsed before the dtype, so when both are bad the shape error is the one
    // raised.
    Shape shape = parse_shape(shape_obj);
    // When parse_dtype yields no code (None, per the docs) the array is f64, e.g. zeros(2) gives
    // f64 zeros.
    const DTypeCode code = parse_dtype(dtype).value_or(DTypeCode::Float64);
    // visit_dtype calls the lambda with a tag for the chosen element type. Every branch wraps its
    // Array<T> in FwnArray, so all instantiations return one type.
    return visit_dtype(code, [&](auto tag) {
        using T = typename decltype(tag)::type;
        // Only the selected operand of ?: is evaluated, so `shape` is moved exactly once.
        return FwnArray{fill == Fill::Ones ? Array<T>::ones(std::move(shape))
                                           : Array<T>::zeros(std::move(shape))};
    });
}

/// Element type of `full` without a dtype: that of the fill value.
DTypeCode fill_code(ScalarKind kind) {
    // Float and Bool fill values keep their own types, and any other kind falls through to i64.
    // NotScalar never reaches here because full rejects it first.
    if (kind == ScalarKind::Float) return DTypeCode::Float64;
    if (kind == ScalarKind::Bool) return DTypeCode::Bool;
    return DTypeCode::Int64;
}

FwnArray full(nb::handle shape_obj, nb::handle fill, nb::handle dtype) {
    Shape shape = parse_shape(shape_obj);
    const ScalarKind kind = scalar_kind(fill);
    // This check runs before the dtype is parsed, so a non-scalar fill is reported even when the
    // dtype is also bad.
    if (kind == ScalarKind::NotScalar) throw nb::type_error("full(): fill value must be a scalar");
    // An explicit dtype overrides the fill's kind. For example, full(3, 7) gives i64, full(3, 2.5)
    // gives f64, and full(3, 2.0, dtype=i32) gives i32.
    const DTypeCode code = parse_dtype(dtype).value_or(fill_code(kind));
    return visit_dtype(code, [&](auto tag) {
        using T = typename decltype(tag)::type;
        // The fill value is converted before anything is allocated, so a value the dtype refuses
        // throws first. The errors are listed in full_doc, e.g. 2.5 for i32.
        const T value = scalar_to_element<T>(fill, fill_rules);
        // The storage is left uninitialised because the next line overwrites every element with
        // `value`.
        Array<T> a(std::move(shape), uninitialized);
        a.fill(value);
        return FwnArray{std::move(a)};
    });
}

/// True for an integer (Python's or NumPy's) equal to zero (a bool is not an integer here).
bool is_int_zero(nb::handle obj) {
    // Floats and bools return false here, so a float step of 0.0 is not refused. It reaches
    // float_range, where count stays 0 and the result is empty.
    if (scalar_kind(obj) != ScalarKind::Int) return false;
    // PyNumber_Index also accepts NumPy integers. nb::steal takes ownership of the new reference,
    // and a null result means a Python error is set.
    const nb::object index = nb::steal(calling_python([&] { return PyNumber_Index(obj.ptr()); }));
    if (!index.is_valid()) throw nb::python_error();
    int overflow = 0;
    // A nonzero overflow means the integer does not fit in long long, so it cannot be zero.
    const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    // A result of -1 is a failure only when an error is set; otherwise it is a genuine -1.
    if (v == -1 && PyErr_Occurred()) throw nb::python_error();
    return overflow == 0 && v == 0;
}

/// i × s + b for i = 0, 1, ... while the values lie before e in the step's direction.
FwnArray float_range(double b, double e, double s) {
    // 2^64: the first count that no extent can hold.
    constexpr double count_limit = 18446744073709551616.0;
    // Count stays 0 for a step pointing away from e, a zero or NaN step, or b == e; each of these
    // gives an empty array.
    double count = 0;
    if (!(s == 0)) {
        const double d = e - b;
        // ceil rounds a partial final step up. For b=0, e=1, s=0.25 the count is 4 (0, 0.25, 0.5,
        // 0.75); for s=0.3 it is ceil(3.33) = 4 (0, 0.3, 0.6, 0.9).
        if ((s > 0 && d > 0) || (s < 0 && d < 0)) count = std::ceil(d / s);
    }
    // The negated test also rejects a NaN or infinite count, e.g. an infinite distance over a
    // finite step.
    if (!(count < count_limit)) throw std::length_error("Array: shape too large");
    Array<double> a(Shape{static_cast<std::uint64_t>(count)}, uninitialized);
    double* out = a.data();
    // Each value is computed from i directly, not by adding s repeatedly, so rounding errors do
    // not accumulate along the array.
    for (std::uint64_t i = 0; i < a.size; ++i) out[i] = static_cast<double>(i) * s + b;
    return FwnArray{std::move(a)};
}

/// b + s × i for i = 0, 1, ... while the values lie before e in the step's direction.
FwnArray int_range(std::int64_t b, std::int64_t e, std::int64_t s) {
    // Distances and step magnitudes are taken in unsigned arithmetic: e − b needs 64 bits
    // without a sign when the bounds lie far apart.
    const auto ub = static_cast<std::uint64_t>(b), ue = static_cast<std::uint64_t>(e),
               us = static_cast<std::uint64_t>(s);
    std::uint64_t n = 0;
    // Subtracting 1 and then adding 1 performs a ceiling division. For b=1, e=10, s=3: (9 − 1) / 3
    // + 1 = 3, giving 1, 4, 7.
    if (s > 0 && e > b) n = (ue - ub - 1) / us + 1;
    // In unsigned arithmetic 0 − us is |s|, even for the most negative step, where signed negation
    // would overflow. For b=5, e=0, s=−2: (5 − 0 − 1) / 2 + 1 = 3, giving 5, 3, 1.
    if (s < 0 && e < b) n = (ub - ue - 1) / (0 - us) + 1;
    Array<std::int64_t> a(Shape{n}, uninitialized);
    std::int64_t* out = a.data();
    // Every stored value lies between b and e, so the wrapping sum is exact.
    std::uint64_t v = ub;
    // For a negative step, adding us wraps modulo 2^64, which subtracts |s|.
    for (std::uint64_t i = 0; i < n; ++i, v += us) out[i] = static_cast<std::int64_t>(v);
    return FwnArray{std::move(a)};
}

FwnArray arange(nb::handle start, nb::handle stop, nb::handle step) {
    // These own the default objects, so the handles built from them below stay valid until arange
    // returns.
    const nb::object zero = nb::int_(0), one = nb::int_(1);
    // In the one-argument form arange(n), stop is None, so n becomes the end and the start is 0.
    const nb::handle b = stop.is_none() ? nb::handle(zero) : start;
    const nb::handle e = stop.is_none() ? start : stop;
    const nb::handle s = step.is_none() ? nb::handle(one) : step;
    // Every argument's kind is checked before the zero-step test, so a non-number is reported as
    // TypeError ahead of ValueError.
    const ScalarKind kinds[] = {scalar_kind(b), scalar_kind(e), scalar_kind(s)};
    bool any_float = false;
    for (ScalarKind kind : kinds) {
        if (kind == ScalarKind::NotScalar) throw nb::type_error("arange arguments must be numbers");
        any_float |= kind == ScalarKind::Float;
    }
    // Only an integer zero step is refused; a float 0.0 step yields an empty f64 array.
    if (is_int_zero(s)) throw nb::value_error("arange step cannot be 0");
    // One float argument sends all three through double. For example, arange(0, 1, 0.25) gives
    // f64, not i64.
    if (any_float) return float_range(float_value(b), float_value(e), float_value(s));
    return int_range(int_value(b), int_value(e), int_value(s));
}

/// The shape and dtype arguments, as `zeros`, `ones` and `empty` take them.
constexpr const char* constant_rules =
    "`shape` is an int (Python's or NumPy's) or a list or tuple of them, any of them 0 for an "
    "array without elements; `()` gives a 0-d array of one element. `dtype` is a DType, float, "
    "int or bool, a NumPy dtype or scalar type, or a name such as 'float32', f64 when None. "
    "ValueError \"negative dimensions are not allowed\"; TypeError \"shape must be an int or a "
    "sequence of ints\" or \"dtype must be fw.f32, fw.f64, ...\".";

// Each constant function's docstring puts the shared constant_rules between its own summary and
// example.
std::string constant_doc(const char* summary, const char* example) {
    return docstring({summary, constant_rules, example});
}

constexpr const char* full_doc =
    "New array of the given shape with every element `fill_value`, a Python bool, int or\n"
    "float.\n"
    "\n"
    "Element type: `dtype` when given, otherwise f64 for a float fill, i64 for an int and\n"
    "bool for a bool. Integer dtypes take ints, bools and integral floats (TypeError \"cannot\n"
    "convert non-integral float to i32\" or \"... to i64\"; OverflowError \"2147483648 out of\n"
    "range for i32\" for an int the dtype cannot hold); the bool dtype takes only True or\n"
    "False (RuntimeError otherwise). TypeError \"full(): fill value must be a scalar\"; the\n"
    "shape errors of `zeros`.\n"
    "\n"
    ">>> fw.full((2, 2), 7)\n"
    "array([[7, 7], [7, 7]], dtype=i64)\n"
    ">>> fw.full(3, 2.0, dtype=fw.i32)\n"
    "array([2, 2, 2], dtype=i32)";

constexpr const char* arange_doc =
    "1-D array of evenly spaced values from `start` (0 when only one argument is given) up\n"
    "to, not including, `stop`, by `step` (1 when None).\n"
    "\n"
    "All ints (or bools) give i64 holding start + i * step exactly; any float gives f64\n"
    "holding i * step + start. There is no dtype argument: convert with astype. TypeError\n"
    "\"arange arguments must be numbers\"; ValueError \"arange step cannot be 0\" for an int step\n"
    "of 0. A range without values gives an empty array.\n"
    "\n"
    ">>> fw.arange(1, 10, 3)\n"
    "array([1, 4, 7], dtype=i64)\n"
    ">>> fw.arange(0.0, 1.0, 0.25)\n"
    "array([0.0, 0.25, 0.5, 0.75], dtype=f64)";

}  // namespace

void bind_creation(nb::module_& m) {
    // Every argument is converted by the routines here, None included, so each accepts None;
    // the signatures name them as plain objects.
    const auto constant = [](Fill fill) {
        // `fill` is captured by value, so each bound function keeps its own constant.
        return [fill](nb::handle shape, nb::handle dtype) {
            return constant_array(shape, dtype, fill);
        };
    };
    m.def("zeros", constant(Fill::Zeros), "shape"_a.none(), "dtype"_a = nb::none(),
          nb::sig("def zeros(shape: object, dtype: object | None = None) -> "
                  "ferrowyn._ferrowyn_nb.Array"),
          constant_doc("New array of the given shape with every element zero (False for bool).",
                       ">>> fw.zeros((2, 3), dtype=fw.i32)\n"
                       "array([[0, 0, 0], [0, 0, 0]], dtype=i32)")
              .c_str());
    m.def("ones", constant(Fill::Ones), "shape"_a.none(), "dtype"_a = nb::none(),
          nb::sig("def ones(shape: object, dtype: object | None = None) -> "
                  "ferrowyn._ferrowyn_nb.Array"),
          constant_doc("New array of the given shape with every element one (True for bool).",
                       ">>> fw.ones(3)\n"
                       "array([1.0, 1.0, 1.0], dtype=f64)")
              .c_str());
    // `empty` uses the same Zeros path as `zeros`, which is why its docstring says it is never
    // left uninitialised.
    m.def("empty", constant(Fill::Zeros), "shape"_a.none(), "dtype"_a = nb::none(),
          nb::sig("def empty(shape: object, dtype: object | None = None) -> "
                  "ferrowyn._ferrowyn_nb.Array"),
          constant_doc("New array of the given shape; the same as `zeros`: every element is "
                       "zero (False for bool), never left uninitialised.",
                       ">>> fw.empty(2, dtype=fw.bool)\n"
                       "array([False, False], dtype=bool)")
              .c_str());
    // .none() lets None reach full itself, so its own routines report the argument errors.
    m.def("full", &full, "shape"_a.none(), "fill_value"_a.none(), "dtype"_a = nb::none(),
          nb::sig("def full(shape: object, fill_value: object, dtype: object | None = None) -> "
                  "ferrowyn._ferrowyn_nb.Array"),
          full_doc);
    // stop and step default to None, which arange reads as the one-argument form and a step of 1.
    m.def("arange", &arange, "start"_a.none(), "stop"_a = nb::none(), "step"_a = nb::none(),
          nb::sig("def arange(start: object, stop: object | None = None, step: object | None = "
                  "None) -> ferrowyn._ferrowyn_nb.Array"),
          arange_doc);
}

}  // namespace ferrowyn::bindings
