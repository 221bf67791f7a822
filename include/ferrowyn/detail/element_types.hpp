#pragma once
// Facts about the five element types: their codes, names, lists and arithmetic classes.

#include <cstdint>
#include <limits>
#include <type_traits>

namespace ferrowyn {

/// Element-type code carried by every array; the code space is wider than the five types in use.
enum class DTypeCode : std::uint32_t {
    Int32 = 3,
    Int64 = 4,
    Float32 = 16,
    Float64 = 17,
    Bool = 28
};

/// Per-type facts. There is no primary definition: an element type outside the five fails to
/// compile wherever it is used. `rank` orders the types for promotion: the operand of higher
/// rank decides the result type of a mixed operation.
template <class T>
struct ElementTraits;
template <>
struct ElementTraits<float> {
    static constexpr DTypeCode code = DTypeCode::Float32;
    static constexpr const char* name = "f32";
    static constexpr const char* format = "f";
    static constexpr int rank = 3;
};
template <>
struct ElementTraits<double> {
    static constexpr DTypeCode code = DTypeCode::Float64;
    static constexpr const char* name = "f64";
    static constexpr const char* format = "d";
    static constexpr int rank = 4;
};
template <>
struct ElementTraits<std::int32_t> {
    static constexpr DTypeCode code = DTypeCode::Int32;
    static constexpr const char* name = "i32";
    static constexpr const char* format = "i";
    static constexpr int rank = 1;
};
template <>
struct ElementTraits<std::int64_t> {
    static constexpr DTypeCode code = DTypeCode::Int64;
    static constexpr const char* name = "i64";
    static constexpr const char* format = "q";
    static constexpr int rank = 2;
};
template <>
struct ElementTraits<bool> {
    static constexpr DTypeCode code = DTypeCode::Bool;
    static constexpr const char* name = "bool";
    static constexpr const char* format = "?";
    static constexpr int rank = 0;
};

template <class... Ts>
struct TypeList {};

template <class T>
struct TypeTag {
    using type = T;
};

/// The five element types, in the order of the binding records' alternatives.
using ElementTypes = TypeList<float, double, std::int32_t, std::int64_t, bool>;
/// The element types with arithmetic: everything but bool.
using NumericTypes = TypeList<float, double, std::int32_t, std::int64_t>;

/// Calls `f(TypeTag<T>{})` for every T of the list, in order.
template <class F, class... Ts>
void for_each_type(TypeList<Ts...>, F&& f) {
    (f(TypeTag<Ts>{}), ...);
}

/// Arithmetic exists for the four numeric element types only.
template <class T>
inline constexpr bool is_numeric = ElementTraits<T>::rank > 0;
template <class T>
inline constexpr bool is_integer = is_numeric<T>&& std::is_integral_v<T>;
template <class T>
inline constexpr bool is_floating = std::is_floating_point_v<T>&& is_numeric<T>;

/// Machine epsilon of a floating element type: the gap between 1 and the next value.
template <class T>
inline constexpr T machine_epsilon = std::numeric_limits<T>::epsilon();

namespace detail {

/// Integer arithmetic runs in the unsigned type of the same width: it wraps by definition there,
/// where the signed operation would be undefined on overflow.
template <class T>
using wrap_type = std::make_unsigned_t<T>;

/// a + b, a - b and a * b with two's-complement wrap-around for integers, plain for floats.
template <class T>
constexpr T wrapping_add(T a, T b) noexcept {
    if constexpr (std::is_integral_v<T>)
        return static_cast<T>(
            static_cast<wrap_type<T>>(static_cast<wrap_type<T>>(a) + static_cast<wrap_type<T>>(b)));
    else
        return a + b;
}
template <class T>
constexpr T wrapping_sub(T a, T b) noexcept {
    if constexpr (std::is_integral_v<T>)
        return static_cast<T>(
            static_cast<wrap_type<T>>(static_cast<wrap_type<T>>(a) - static_cast<wrap_type<T>>(b)));
    else
        return a - b;
}
template <class T>
constexpr T wrapping_mul(T a, T b) noexcept {
    if constexpr (std::is_integral_v<T>)
        return static_cast<T>(
            static_cast<wrap_type<T>>(static_cast<wrap_type<T>>(a) * static_cast<wrap_type<T>>(b)));
    else
        return a * b;
}

}  // namespace detail
}  // namespace ferrowyn
