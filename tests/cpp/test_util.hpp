#pragma once
// Type lists, tolerances and helpers shared by the C++ tests (global names, as in STYLE.md).

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <ferrowyn/array.hpp>

using AllTypes = ::testing::Types<float, double, std::int32_t, std::int64_t, bool>;
using NumericTypes = ::testing::Types<float, double, std::int32_t, std::int64_t>;
using FloatTypes = ::testing::Types<float, double>;

/// A table of sizes or counts: unsigned literals without a suffix on every entry.
using Sizes = std::initializer_list<std::uint64_t>;

template <class T>
constexpr double tolerance = 0;  // integers and bool: exact
template <>
constexpr double tolerance<float> = 1e-5;
template <>
constexpr double tolerance<double> = 1e-12;

/// Runs `f` and checks that it throws exactly `E` (not a type derived from it) with exactly
/// `message`.
template <class E, class F>
void expect_throw_message(F&& f, const std::string& message) {
    try {
        std::forward<F>(f)();
        ADD_FAILURE() << "expected " << typeid(E).name() << " \"" << message << "\", got none";
    } catch (const E& e) {
        EXPECT_EQ(typeid(e), typeid(E)) << "exception type " << typeid(e).name();
        EXPECT_EQ(std::string(e.what()), message);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "expected " << typeid(E).name() << " \"" << message << "\", got "
                      << typeid(e).name() << " \"" << e.what() << "\"";
    }
}

/// Equality of the bit patterns: tells -0.0 from 0.0 and lets NaN equal itself.
template <class T>
bool same_bits(T a, T b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

template <class T>
::testing::AssertionResult bits_equal(T actual, T expected) {
    if (same_bits(actual, expected)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "actual " << ::testing::PrintToString(actual)
                                         << ", expected " << ::testing::PrintToString(expected);
}

/// `bits_equal`, except that any two NaNs match: which of two NaNs an operation returns is the
/// compiler's choice of registers, so only where a NaN appears is a property of the code.
template <class T>
::testing::AssertionResult bits_equal_or_both_nan(T actual, T expected) {
    if constexpr (std::is_floating_point_v<T>) {
        if (actual != actual && expected != expected) return ::testing::AssertionSuccess();
    }
    return bits_equal(actual, expected);
}

/// Array of `shape` holding `values` in storage order.
template <class T>
ferrowyn::Array<T> make_array(ferrowyn::Shape shape, const std::vector<T>& values,
                              ferrowyn::Layout layout = ferrowyn::Layout::RowMajor) {
    ferrowyn::Array<T> a(std::move(shape), layout);
    EXPECT_EQ(a.size, values.size());
    for (std::uint64_t p = 0; p < a.size && p < values.size(); ++p) a.data()[p] = values[p];
    return a;
}

/// Deterministic value of type T: small integers (so that integer products stay exact and float
/// sums are exact), or, with `fractional`, floats of mixed signs and magnitudes.
template <class T>
class ValueSource {
public:
    explicit ValueSource(std::uint32_t seed) : m_engine(seed) {}

    T next(bool fractional = false) {
        if constexpr (std::is_same_v<T, bool>) {
            return (m_engine() & 1u) != 0;
        } else if constexpr (std::is_floating_point_v<T>) {
            if (!fractional)
                return static_cast<T>(std::uniform_int_distribution<int>(-50, 50)(m_engine));
            const double mantissa = std::uniform_real_distribution<double>(-1.0, 1.0)(m_engine);
            const int exponent = std::uniform_int_distribution<int>(-8, 12)(m_engine);
            return static_cast<T>(std::ldexp(mantissa, exponent));
        } else {
            return static_cast<T>(std::uniform_int_distribution<int>(-50, 50)(m_engine));
        }
    }

    ferrowyn::Array<T> array(ferrowyn::Shape shape, bool fractional = false,
                             ferrowyn::Layout layout = ferrowyn::Layout::RowMajor) {
        ferrowyn::Array<T> a(std::move(shape), layout);
        for (std::uint64_t p = 0; p < a.size; ++p) a.data()[p] = next(fractional);
        return a;
    }

    std::mt19937& engine() { return m_engine; }

private:
    std::mt19937 m_engine;
};

/// Row-major multi-index of position q over `shape` (written out again so that
/// expectations do not depend on the library).
inline std::vector<std::uint64_t> unravel(std::uint64_t q, const ferrowyn::Shape& shape) {
    std::vector<std::uint64_t> index(shape.size());
    for (std::uint64_t k = shape.size(); k-- > 0;) {
        index[k] = q % shape[k];
        q /= shape[k];
    }
    return index;
}
