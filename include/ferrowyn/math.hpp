#pragma once
// Element-wise mathematical functions: the scalar functions of math/, the one table of the
// functions over arrays, and their compiled kernels (src/math*.cpp), chosen once per process as
// the GEMM's path is. Every path runs the same scalar code, so results never depend on the CPU,
// the vector width or the number of threads.

#include <array>
#include <cstdint>
#include <optional>
#include <type_traits>

#include <ferrowyn/array.hpp>
#include <ferrowyn/detail/element_types.hpp>
#include <ferrowyn/elementwise.hpp>
#include <ferrowyn/gemm.hpp>
#include <ferrowyn/math/bits.hpp>
#include <ferrowyn/math/exp_log.hpp>
#include <ferrowyn/math/hyperbolic.hpp>
#include <ferrowyn/math/logaddexp.hpp>
#include <ferrowyn/math/rounding.hpp>
#include <ferrowyn/math/trig.hpp>

namespace ferrowyn::math {

// The functions over arrays. Each is a functor with the Python name; `operator()` takes a float
// or a double. The integer rule of a function sets what integer and bool arrays give.

/// How integer and bool arrays go through a function.
enum class IntegerRule : std::uint32_t {
    /// Converted to f64 first (as NumPy does): the transcendental functions.
    ToDouble = 0,
    /// Computed in their own type by `integral(x)`: rounding, sign and square.
    Own = 1,
    /// A bool result whatever the value (`integral_answer`): the classification functions.
    Answer = 2,
};

/// The Python names of the functions.
namespace names {
inline constexpr char sqrt[] = "sqrt", exp[] = "exp", expm1[] = "expm1", log[] = "log",
                      log1p[] = "log1p", log2[] = "log2", log10[] = "log10", sin[] = "sin",
                      cos[] = "cos", tan[] = "tan", asin[] = "asin", acos[] = "acos",
                      atan[] = "atan", atan2[] = "atan2", sinh[] = "sinh", cosh[] = "cosh",
                      tanh[] = "tanh", asinh[] = "asinh", acosh[] = "acosh", atanh[] = "atanh",
                      logaddexp[] = "logaddexp", floor[] = "floor", ceil[] = "ceil",
                      trunc[] = "trunc", round[] = "round", isnan[] = "isnan", isinf[] = "isinf",
                      isfinite[] = "isfinite";
}  // namespace names

/// A function of real analysis, `F` for float and `D` for double arguments; integers and bool
/// are converted to f64.
template <const char* Name, float (*F)(float), double (*D)(double)>
struct Transcendental {
    static constexpr const char* name = Name;
    static constexpr IntegerRule integers = IntegerRule::ToDouble;
    float operator()(float x) const noexcept { return F(x); }
    double operator()(double x) const noexcept { return D(x); }
};

/// sin, cos and tan also have a straight-line `moderate` form, exact but for the elements where
/// `needs_wide_reduction` holds: the kernels run it over the whole line, then the full function
/// on those few elements.
template <const char* Name, float (*F)(float), double (*D)(double), float (*ModerateF)(float),
          double (*ModerateD)(double)>
struct Periodic : Transcendental<Name, F, D> {
    static float moderate(float x) noexcept { return ModerateF(x); }
    static double moderate(double x) noexcept { return ModerateD(x); }
};

/// A function of real analysis of two arguments.
template <const char* Name, float (*F)(float, float), double (*D)(double, double)>
struct BinaryTranscendental {
    static constexpr const char* name = Name;
    static constexpr IntegerRule integers = IntegerRule::ToDouble;
    float operator()(float a, float b) const noexcept { return F(a, b); }
    double operator()(double a, double b) const noexcept { return D(a, b); }
};

/// A rounding function: integers (and bool) stay as they are.
template <const char* Name, float (*F)(float), double (*D)(double)>
struct Rounding {
    static constexpr const char* name = Name;
    static constexpr IntegerRule integers = IntegerRule::Own;
    float operator()(float x) const noexcept { return F(x); }
    double operator()(double x) const noexcept { return D(x); }
    template <class T>
    static T integral(T x) noexcept {
        return x;
    }
};

using Sqrt = Transcendental<names::sqrt, sqrt, sqrt>;
using Exp = Transcendental<names::exp, exp, exp>;
using Expm1 = Transcendental<names::expm1, expm1, expm1>;
using Log = Transcendental<names::log, log, log>;
using Log1p = Transcendental<names::log1p, log1p, log1p>;
using Log2 = Transcendental<names::log2, log2, log2>;
using Log10 = Transcendental<names::log10, log10, log10>;
using Sin = Periodic<names::sin, sin, sin, sin_moderate, sin_moderate>;
using Cos = Periodic<names::cos, cos, cos, cos_moderate, cos_moderate>;
using Tan = Periodic<names::tan, tan, tan, tan_moderate, tan_moderate>;
using Asin = Transcendental<names::asin, asin, asin>;
using Acos = Transcendental<names::acos, acos, acos>;
using Atan = Transcendental<names::atan, atan, atan>;
/// atan2(y, x): the angle of the point (x, y).
using Atan2 = BinaryTranscendental<names::atan2, atan2, atan2>;
using Sinh = Transcendental<names::sinh, sinh, sinh>;
using Cosh = Transcendental<names::cosh, cosh, cosh>;
using Tanh = Transcendental<names::tanh, tanh, tanh>;
using Asinh = Transcendental<names::asinh, asinh, asinh>;
using Acosh = Transcendental<names::acosh, acosh, acosh>;
using Atanh = Transcendental<names::atanh, atanh, atanh>;
/// log(e^a + e^b).
using LogAddExp = BinaryTranscendental<names::logaddexp, logaddexp, logaddexp>;
using Floor = Rounding<names::floor, floor, floor>;
using Ceil = Rounding<names::ceil, ceil, ceil>;
using Trunc = Rounding<names::trunc, trunc, trunc>;
using Round = Rounding<names::round, round, round>;

/// -1, 0 or 1; bool stays itself (its sign is its value).
struct Sign {
    static constexpr const char* name = "sign";
    static constexpr IntegerRule integers = IntegerRule::Own;
    template <class T>
    T operator()(T x) const noexcept {
        return sign(x);
    }
    template <class T>
    static T integral(T x) noexcept {
        return static_cast<T>((x > T(0)) - (x < T(0)));
    }
};

/// x * x; integers wrap as the `*` operator does, and bool stays itself (x and x).
struct Square {
    static constexpr const char* name = "square";
    static constexpr IntegerRule integers = IntegerRule::Own;
    template <class T>
    T operator()(T x) const noexcept {
        return x * x;
    }
    template <class T>
    static T integral(T x) noexcept {
        if constexpr (std::is_same_v<T, bool>)
            return x;
        else
            return ferrowyn::detail::wrapping_mul(x, x);
    }
};

/// A classification function: a bool per element; integers are finite numbers, so every integer
/// gives `IntegralAnswer`.
template <const char* Name, bool (*F)(float), bool (*D)(double), bool IntegralAnswer>
struct Classification {
    static constexpr const char* name = Name;
    static constexpr IntegerRule integers = IntegerRule::Answer;
    static constexpr bool integral_answer = IntegralAnswer;
    bool operator()(float x) const noexcept { return F(x); }
    bool operator()(double x) const noexcept { return D(x); }
};

using IsNan = Classification<names::isnan, isnan, isnan, false>;
using IsInf = Classification<names::isinf, isinf, isinf, false>;
using IsFinite = Classification<names::isfinite, isfinite, isfinite, true>;

/// The functions of one floating argument and a result of its type, in the kernel tables' order.
using UnaryFunctions =
    TypeList<Sqrt, Exp, Expm1, Log, Log1p, Log2, Log10, Sin, Cos, Tan, Asin, Acos, Atan, Sinh, Cosh,
             Tanh, Asinh, Acosh, Atanh, Floor, Ceil, Trunc, Round, Sign, Square>;
/// The functions of one floating argument and a bool result.
using Predicates = TypeList<IsNan, IsInf, IsFinite>;
/// The functions of two floating arguments (broadcast against each other).
using BinaryFunctions = TypeList<Atan2, LogAddExp>;

namespace detail {

template <class Op, class L>
struct IndexIn;
template <class Op, class... Ops>
struct IndexIn<Op, TypeList<Ops...>> {
    static_assert((std::is_same_v<Op, Ops> || ...), "not a function of this list");
    static constexpr std::size_t value = [] {
        std::size_t i = 0;
        (void)((std::is_same_v<Op, Ops> || (++i, false)) || ...);
        return i;
    }();
};

template <class L>
struct CountOf;
template <class... Ops>
struct CountOf<TypeList<Ops...>> {
    static constexpr std::size_t value = sizeof...(Ops);
};

}  // namespace detail

/// Position of `Op` in its list `L`.
template <class Op, class L>
inline constexpr std::size_t index_in = detail::IndexIn<Op, L>::value;

/// The compiled kernels of one path for element type T, one per function of each list.
template <class T>
struct Kernels {
    /// y[i] = f(x[i]) for i < n; y and x do not overlap.
    using Unary = void (*)(const T* x, T* y, std::uint64_t n);
    using Predicate = void (*)(const T* x, bool* y, std::uint64_t n);
    /// y[i] = f(a[i], b[i]) for i < n.
    using Binary = void (*)(const T* a, const T* b, T* y, std::uint64_t n);
    std::array<Unary, detail::CountOf<UnaryFunctions>::value> unary;
    std::array<Predicate, detail::CountOf<Predicates>::value> predicates;
    std::array<Binary, detail::CountOf<BinaryFunctions>::value> binary;
};

/// The kernels of `select_gemm_backend()`'s path (FWN_GEMM_BACKEND forces it), chosen on the
/// first call.
template <class T>
const Kernels<T>& kernels();

/// The kernels of `choice`, its level lowered to what this CPU runs: for tests of every path.
template <class T>
const Kernels<T>& kernels_on(GemmChoice choice);

namespace detail {

/// Runs `line(begin, count)` over [0, n) in parts of the worker pool; the parts only change who
/// computes an element, never its value.
template <class Line>
void split_lines(std::uint64_t n, Line line) {
    const std::uint64_t parts = ferrowyn::detail::split_parts(n, n);
    const std::uint64_t length = ferrowyn::detail::part_length(n, parts);
    ferrowyn::detail::run_parts(parts, [&](std::uint64_t p) {
        const std::uint64_t begin = std::min(p * length, n);
        line(begin, std::min(length, n - begin));
    });
}

/// A dense row-major copy of `a` when it is not one already; `a` itself otherwise.
template <class T>
const Array<T>& row_major(const Array<T>& a, std::optional<Array<T>>& gathered) {
    if (a.is_dense(Layout::RowMajor)) return a;
    gathered = a.template astype<T>();
    return *gathered;
}

template <class Op, class T>
Array<T> own_type(const Array<T>& a) {
    return ferrowyn::detail::map_elements<T>(a, [](T x) { return Op::integral(x); });
}

}  // namespace detail

/// f(a) element by element as a new row-major array, for f in `UnaryFunctions` and a floating a,
/// through `table`'s kernel.
template <class Op, class T>
Array<T> apply_unary(const Kernels<T>& table, const Array<T>& a) {
    static_assert(is_floating<T>);
    std::optional<Array<T>> gathered;
    const Array<T>& x = detail::row_major(a, gathered);
    Array<T> out = Array<T>::with_shape(a.shape);
    const auto kernel = table.unary[index_in<Op, UnaryFunctions>];
    T* const results = out.data();  // once: `data()` marks the storage written
    detail::split_lines(out.size, [&](std::uint64_t begin, std::uint64_t count) {
        kernel(x.data() + begin, results + begin, count);
    });
    return out;
}

/// f(a) element by element as a new bool array, for f in `Predicates` and a floating a.
template <class Op, class T>
Array<bool> apply_predicate(const Kernels<T>& table, const Array<T>& a) {
    static_assert(is_floating<T>);
    std::optional<Array<T>> gathered;
    const Array<T>& x = detail::row_major(a, gathered);
    Array<bool> out = Array<bool>::with_shape(a.shape);
    const auto kernel = table.predicates[index_in<Op, Predicates>];
    bool* const results = out.data();  // once: `data()` marks the storage written
    detail::split_lines(out.size, [&](std::uint64_t begin, std::uint64_t count) {
        kernel(x.data() + begin, results + begin, count);
    });
    return out;
}

/// f(a, b) element by element, a and b broadcast against each other, as a new row-major array,
/// for f in `BinaryFunctions`. An operand of another shape is first written out at the result's
/// shape, so that the kernel runs one plain loop.
/// \throws std::invalid_argument "operands could not be broadcast together" for incompatible
///         shapes.
template <class Op, class T>
Array<T> apply_binary(const Kernels<T>& table, const Array<T>& a, const Array<T>& b) {
    static_assert(is_floating<T>);
    Array<T> out = Array<T>::with_shape(broadcast_shape(a.shape, b.shape));
    std::optional<Array<T>> left, right;
    const auto spread = [&](const Array<T>& x, std::optional<Array<T>>& copy) -> const Array<T>& {
        if (x.shape == out.shape) return detail::row_major(x, copy);
        copy = ferrowyn::detail::broadcast_apply<T>(x, out, [](T u, T) { return u; });
        return *copy;
    };
    const Array<T>& x = spread(a, left);
    const Array<T>& y = spread(b, right);
    const auto kernel = table.binary[index_in<Op, BinaryFunctions>];
    T* const results = out.data();  // once: `data()` marks the storage written
    detail::split_lines(out.size, [&](std::uint64_t begin, std::uint64_t count) {
        kernel(x.data() + begin, y.data() + begin, results + begin, count);
    });
    return out;
}

/// f(a) for any element type under Op's integer rule: floating arrays through the chosen
/// kernels; integers and bool converted to f64, kept in their type, or answered.
template <class Op, class T>
auto apply(const Array<T>& a) {
    if constexpr (is_floating<T>) {
        if constexpr (Op::integers == IntegerRule::Answer)
            return apply_predicate<Op>(kernels<T>(), a);
        else
            return apply_unary<Op>(kernels<T>(), a);
    } else if constexpr (Op::integers == IntegerRule::ToDouble) {
        return apply_unary<Op>(kernels<double>(), a.template astype<double>());
    } else if constexpr (Op::integers == IntegerRule::Own) {
        return detail::own_type<Op>(a);
    } else {
        Array<bool> out = Array<bool>::with_shape(a.shape);
        out.fill(Op::integral_answer);
        return out;
    }
}

}  // namespace ferrowyn::math
