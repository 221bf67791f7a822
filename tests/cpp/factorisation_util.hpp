#pragma once
// References and helpers shared by the tests of the factorisations.

#include <cmath>
#include <cstdint>
#include <exception>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include <ferrowyn/array.hpp>

#include "test_util.hpp"

namespace factorisation_tests {

using ferrowyn::Array;
using ferrowyn::Layout;
using ferrowyn::Shape;

// ------------------------------------------------------------------------------------------------
// References: each test file writes its algorithm out literally, element by element through
// at(i, j), with the full scan of the upper triangle for the Jacobi pivot. The library must match
// them bit for bit. Their arithmetic:
// ------------------------------------------------------------------------------------------------

// Integer arithmetic wraps through the unsigned type of the same width.
template <class T>
T r_add(T a, T b) {
    if constexpr (std::is_integral_v<T>) {
        using U = std::make_unsigned_t<T>;
        return static_cast<T>(static_cast<U>(static_cast<U>(a) + static_cast<U>(b)));
    } else {
        return a + b;
    }
}
template <class T>
T r_sub(T a, T b) {
    if constexpr (std::is_integral_v<T>) {
        using U = std::make_unsigned_t<T>;
        return static_cast<T>(static_cast<U>(static_cast<U>(a) - static_cast<U>(b)));
    } else {
        return a - b;
    }
}
template <class T>
T r_mul(T a, T b) {
    if constexpr (std::is_integral_v<T>) {
        using U = std::make_unsigned_t<T>;
        return static_cast<T>(static_cast<U>(static_cast<U>(a) * static_cast<U>(b)));
    } else {
        return a * b;
    }
}
template <class T>
T r_div(T a, T b) {
    if constexpr (std::is_integral_v<T>) {
        if (b == T(-1)) return r_sub(T(0), a);
    }
    return a / b;
}
/// A double converted to T: truncation for integers (the values in these tests are in range).
template <class T>
T r_from_double(double x) {
    return static_cast<T>(x);
}

// ------------------------------------------------------------------------------------------------
// Helpers
// ------------------------------------------------------------------------------------------------

/// The same matrix stored in another layout.
template <class T>
Array<T> relayout(const Array<T>& A, Layout layout) {
    Array<T> out(A.shape, layout);
    for (std::uint64_t i = 0; i < A.shape[0]; ++i)
        for (std::uint64_t j = 0; j < A.shape[1]; ++j) out.at(i, j) = A.at(i, j);
    return out;
}

/// Matrix from rows of values.
template <class T>
Array<T> matrix(const std::vector<std::vector<double>>& rows) {
    Array<T> out(Shape{rows.size(), rows[0].size()});
    for (std::uint64_t i = 0; i < rows.size(); ++i)
        for (std::uint64_t j = 0; j < rows[i].size(); ++j)
            out.at(i, j) = static_cast<T>(rows[i][j]);
    return out;
}

/// Same shape and the same bits in every element (read logically, whatever the layouts).
template <class T>
::testing::AssertionResult same_array(const Array<T>& actual, const Array<T>& expected) {
    if (actual.shape != expected.shape)
        return ::testing::AssertionFailure()
               << "shape " << ::testing::PrintToString(actual.shape) << ", expected "
               << ::testing::PrintToString(expected.shape);
    if (actual.ndim == 2) {
        for (std::uint64_t i = 0; i < actual.shape[0]; ++i)
            for (std::uint64_t j = 0; j < actual.shape[1]; ++j)
                if (!same_bits(actual.at(i, j), expected.at(i, j)))
                    return ::testing::AssertionFailure()
                           << "element (" << i << ", " << j << ") is "
                           << ::testing::PrintToString(actual.at(i, j)) << ", expected "
                           << ::testing::PrintToString(expected.at(i, j));
    } else {
        for (std::uint64_t p = 0; p < actual.size; ++p)
            if (!same_bits(actual.data()[p], expected.data()[p]))
                return ::testing::AssertionFailure()
                       << "element " << p << " is " << ::testing::PrintToString(actual.data()[p])
                       << ", expected " << ::testing::PrintToString(expected.data()[p]);
    }
    return ::testing::AssertionSuccess();
}

/// Close within `tol` element by element.
template <class T>
::testing::AssertionResult near_array(const Array<T>& actual, const std::vector<double>& expected,
                                      double tol) {
    if (actual.size != expected.size())
        return ::testing::AssertionFailure() << "size " << actual.size;
    for (std::uint64_t p = 0; p < actual.size; ++p)
        if (!(std::fabs(static_cast<double>(actual.data()[p]) - expected[p]) <= tol))
            return ::testing::AssertionFailure()
                   << "element " << p << " is " << actual.data()[p] << ", expected " << expected[p];
    return ::testing::AssertionSuccess();
}

/// The message of the exception `f` throws, or "" when it returns.
template <class F>
std::string error_of(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

inline Array<double> diagonal_matrix(const std::vector<double>& d) {
    Array<double> out(Shape{d.size(), d.size()});
    for (std::uint64_t i = 0; i < d.size(); ++i) out.at(i, i) = d[i];
    return out;
}

}  // namespace factorisation_tests
